/*
 * Sets up the bases of the docked forms: services come from the program's container or from the
 * caller, and each form becomes a plain child widget. A close is routed by state: a modal form
 * keeps TForm_Base's handling, any other form closes as a plain widget, and a device form drops
 * its data first. Copies to the computer go through RunMediaTransfer.
 */
#include "ui/framework/FormContentBase.h"

#include <QAction>
#include <QCloseEvent>
#include <QPushButton>

#include "transfer/IMediaTransferFactory.h"
#include "transfer/IiTunesTransferStatePersist.h"
#include "transfer/MediaTransferController.h"
#include "ui/framework/MediaTransferRunner.h"
#include "ui/framework/UiServices.h"

// The two optional services are checked with IsRegistered first, so a missing registration yields
// null.
TForm_ContentBase::TForm_ContentBase(QWidget* AOwner)
    : TForm_ContentBase(AOwner, GetUiServiceContainer().Resolve<IDebugLog>(),
                        GetUiServiceContainer().Resolve<IOptionsPersist>(),
                        GetUiServiceContainer().IsRegistered<IMediaTransferFactory>()
                            ? GetUiServiceContainer().Resolve<IMediaTransferFactory>()
                            : nullptr,
                        GetUiServiceContainer().IsRegistered<IiTunesTransferStatePersist>()
                            ? GetUiServiceContainer().Resolve<IiTunesTransferStatePersist>()
                            : nullptr) {}

TForm_ContentBase::TForm_ContentBase(QWidget* AOwner, std::shared_ptr<IDebugLog> ADebugLog,
                                     std::shared_ptr<IOptionsPersist> AOptionsPersist,
                                     std::shared_ptr<IMediaTransferFactory> AMediaTransferFactory,
                                     std::shared_ptr<IiTunesTransferStatePersist> AiTunesTransferStatePersist)
    : TForm_Base(AOwner),
      fDebugLog(std::move(ADebugLog)),
      fOptionsPersist(std::move(AOptionsPersist)),
      fMediaTransferFactory(std::move(AMediaTransferFactory)),
      fiTunesTransferStatePersist(std::move(AiTunesTransferStatePersist)) {
  // Docked into a panel of the main window, not a window of its own.
  setWindowFlags(Qt::Widget);
}

TForm_ContentBase::~TForm_ContentBase() = default;

void TForm_ContentBase::closeEvent(QCloseEvent* AEvent) {
  if (IsModal()) {
    TForm_Base::closeEvent(AEvent);
    return;
  }
  // QWidget's handler is called directly, bypassing both QDialog's and TForm_Base's.
  QWidget::closeEvent(AEvent);
}

QPushButton* TForm_ContentBase::NewActionButton(QAction* AAction) {
  auto* button = new QPushButton(AAction->text(), this);
  connect(button, &QPushButton::clicked, AAction, &QAction::trigger);
  // The lambda is bound to the button's lifetime, so it stops once the button is destroyed. The
  // next line sets the initial state, which the changed signal alone would not.
  connect(AAction, &QAction::changed, button,
          [button, AAction] { button->setEnabled(AAction->isEnabled()); });
  button->setEnabled(AAction->isEnabled());
  return button;
}

void TForm_ContentBase::RunCopyToPc(
    const std::string& AStartFolder,
    const std::function<std::shared_ptr<ITransferMediaToPcTask>(const std::string& AFolder)>& AMakeTask) {
  RunMediaTransfer<TCopyToPcMediaTransferController, ITransferMediaToPcTask>(
      this, "Select destination folder", AStartFolder, AMakeTask, fDebugLog);
}

void TForm_ContentWithDeviceBase::closeEvent(QCloseEvent* AEvent) {
  // ClearData runs on every close, even one that the modal state then ignores.
  ClearData();
  TForm_ContentBase::closeEvent(AEvent);
}
