#pragma once
// Runs one transfer command of a content view: asks for the target folder, makes the task
// through the caller's factory call, wraps it in the controller of its kind with the transfer
// progress window and a keep-awake service, and runs it; everything is released on every path.

#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "foundation/IDebugLog.h"
#include "foundation/PathUtils.h"
#include "foundation/ThreadExecutionState.h"
#include "platform/Abort.h"
#include "platform/ProductConstants.h"
#include "platform/ProgramEnding.h"
#include "ui/framework/Form_MediaTransferProgress.h"
#include "ui/framework/MessageBoxes.h"

// The log file a transfer's outcome box points the user to.
inline std::string TransferLogFilename() {
  return GetCurrentUserLocalAppDataPath() + kProductLogsFolder + "DebugLog.txt";
}

// Runs the task AMakeTask answers (null: nothing to do) behind the transfer progress window.
// Errors are logged and shown; a cancelled transfer ends quietly. When items failed, one box
// says how the transfer went; with AOutcomeText given, its text is handed back to be shown by the
// caller instead (together with what the caller has to say).
template <class TController, class TTask>
void RunMediaTransferTask(QWidget* AOwner, const std::function<std::shared_ptr<TTask>()>& AMakeTask,
                          const std::shared_ptr<IDebugLog>& ADebugLog, std::string* AOutcomeText = nullptr) {
  try {
    // The window is a plain child of the owner while the task runs; the view pointer does not
    // own it, the unique_ptr does.
    std::unique_ptr<TForm_MediaTransferProgress> window =
        std::make_unique<TForm_MediaTransferProgress>(AOwner);
    std::shared_ptr<IMediaTransferView> view(std::shared_ptr<void>(),
                                             static_cast<IMediaTransferView*>(window.get()));
    std::shared_ptr<TTask> task = AMakeTask();
    if (!task) return;
    TController controller(task, view, std::make_shared<TThreadExecutionState>());
    {
      const platform::Ending::TWaitingWork waiting("a copy from the device");
      controller.Execute();
    }
    window.reset();
    const std::string outcome = TransferOutcomeText(*task, TransferLogFilename());
    if (AOutcomeText)
      *AOutcomeText = outcome;
    else if (!outcome.empty())
      MessageBoxWarnOK(outcome);
  } catch (const EAbort&) {
  } catch (const std::exception& e) {
    if (ADebugLog) ADebugLog->WriteException(e, true, true);
    MessageBoxErrorOK(e.what());
  }
}

// AMakeTask gets the chosen folder (with a trailing "/") and answers the task, or null when
// there is nothing to do. Returns false when the user cancelled the folder choice.
template <class TController, class TTask>
bool RunMediaTransfer(QWidget* AOwner, const std::string& ATitle, std::string AStartFolder,
                      const std::function<std::shared_ptr<TTask>(const std::string& AFolder)>& AMakeTask,
                      const std::shared_ptr<IDebugLog>& ADebugLog, std::string* AOutcomeText = nullptr) {
  if (!GetDirectory(AOwner, AStartFolder, ATitle)) return false;
  RunMediaTransferTask<TController, TTask>(
      AOwner, [&AMakeTask, &AStartFolder] { return AMakeTask(AStartFolder); }, ADebugLog, AOutcomeText);
  return true;
}
