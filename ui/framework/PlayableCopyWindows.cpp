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
    if (fForm->IsModal()) fForm->EndShowModal();
  }

  // The window outlives every use of its face: the copy ends before the window is closed.
  std::shared_ptr<ILyProgress> Progress() override {
    return std::shared_ptr<ILyProgress>(std::shared_ptr<void>(), static_cast<ILyProgress*>(fForm.get()));
  }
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
