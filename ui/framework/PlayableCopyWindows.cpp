/*
 * Supplies the media layer's copy-progress window maker with windows built on the generic progress
 * form. Each copy gets its own form with Cancel, showing the task and item it was made with. Show
 * centres it on the main window and shows it modally, and the caller pumps its messages. Close
 * ends it, and so does destruction.
 */
#include "ui/framework/PlayableCopyWindows.h"

#include <memory>

#include "media/IPlayableCopyProgress.h"
#include "ui/framework/Form_GenericProgress.h"
#include "ui/framework/UiServices.h"

namespace {

class TPlayableCopyWindow final : public IPlayableCopyProgressWindow {
 public:
  TPlayableCopyWindow(const std::string& ATask, const std::string& AItem)
      : fForm(new TForm_GenericProgress(nullptr)) {
    fForm->SetSupportsCancel(true);
    fForm->SetCurrentTask(ATask);
    fForm->SetCurrentItem(AItem);
  }
  ~TPlayableCopyWindow() override {
    // Destruction ends the modal state as well, so a window dropped without Close leaves no modal
    // session. Close and the destructor both test IsModal first, so the second one to run does
    // nothing.
    if (fForm->IsModal()) fForm->EndShowModal();
  }

  // Shared with the window: a copy called off while its read is stuck may report into it after
  // the window has gone.
  std::shared_ptr<ILyProgress> Progress() override { return fForm->Progress(); }
  void Show() override {
    CenterWindowOn(fForm.get());
    fForm->BeginShowModal();
  }
  void HandleMessages() override { fForm->HandleMessage(); }
  void Close() override {
    if (fForm->IsModal()) fForm->EndShowModal();
  }

 private:
  std::unique_ptr<TForm_GenericProgress> fForm;
};

}  // namespace

void InstallPlayableCopyWindows() {
  SetPlayableCopyProgressWindowMaker([](const std::string& ATask, const std::string& AItem) {
    return std::make_unique<TPlayableCopyWindow>(ATask, AItem);
  });
}

void UninstallPlayableCopyWindows() { SetPlayableCopyProgressWindowMaker(nullptr); }
