#include "ui/framework/SendToiTunes.h"

#include "transfer/MediaTransferController.h"
#include "ui/framework/MediaTransferRunner.h"

namespace {

// The folder as the user knows it: without the trailing "/" the picker added.
std::string ShownFolder(std::string AFolder) {
  if (AFolder.size() > 1 && AFolder.back() == '/') AFolder.pop_back();
  return AFolder;
}

}  // namespace

std::string iTunesImportOutcomeMessage(TiTunesImportOutcome AOutcome, const std::string& AText,
                                       const std::string& AFolder) {
  const std::string where = "The tracks were copied to:\n\n" + ShownFolder(AFolder);
  switch (AOutcome) {
    case iioNotInstalled:
      return "iTunes is not installed on this computer, so the tracks were not imported into iTunes.\n\n" +
             where;
    case iioCancelled:
      return "The import into iTunes was cancelled before it was complete.\n\n" + where;
    case iioFailed:
      return "Lyrabox was unable to import the tracks into iTunes." +
             (AText.empty() ? std::string() : "\n\n" + AText) + "\n\n" + where;
    case iioNotRun:
    case iioImported:
      break;
  }
  return {};
}

bool RunSendToiTunes(QWidget* AOwner, const std::string& AStartFolder, const TMakeiTunesTask& AMakeTask,
                     const std::shared_ptr<IDebugLog>& ADebugLog) {
  std::shared_ptr<ITransferMediaToiTunesTask> task;
  std::string folder;
  std::string copyOutcome;
  const bool chosen = RunMediaTransfer<TSendToiTunesMediaTransferController, ITransferMediaToiTunesTask>(
      AOwner, "Select destination folder", AStartFolder,
      [&](const std::string& AFolder) {
        folder = AFolder;
        task = AMakeTask(AFolder);
        return task;
      },
      ADebugLog, &copyOutcome);
  if (!task) return chosen;
  const TiTunesImportOutcome outcome = task->GetImportOutcome();
  std::string message = iTunesImportOutcomeMessage(outcome, task->GetImportOutcomeText(), folder);
  // The copy's failures and the import's outcome make one box.
  if (!copyOutcome.empty()) message = message.empty() ? copyOutcome : copyOutcome + "\n\n" + message;
  if (message.empty()) return chosen;
  if (outcome == iioFailed || !copyOutcome.empty())
    MessageBoxWarnOK(message);
  else
    MessageBoxInfoOK(message);
  return chosen;
}
