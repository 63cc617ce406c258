/*
 * Shows a media-file scan's two status lines in the shared task rows, with a Cancel button below
 * them. SetStatusTextLine1 and SetStatusTextLine2 only store their strings and mark the refresh
 * changed. Apply, called by the refresh, copies both strings into the labels.
 */
#include "ui/framework/Form_MediaFileScanProgress.h"

#include <QGridLayout>

#include "ui/framework/ProgressRefresh.h"

TForm_MediaFileScanProgress::TForm_MediaFileScanProgress(QWidget* AOwner) : TForm_ProgressBase(AOwner) {
  setWindowTitle(QStringLiteral("Media File Scan Progress"));

  QGridLayout* layout =
      CreateTaskLines(Label_CurrentTask, StaticText_CurrentTaskDescription, Label_CurrentItemName,
                      StaticText_CurrentItemFilename, AdvSmoothCircularProgress_File);
  Button_Cancel = CreateCancelButton();
  layout->addWidget(Button_Cancel, 5, 0, 1, 2, Qt::AlignRight);
  layout->setColumnStretch(0, 1);
  setFixedSize(440, layout->sizeHint().height());
  // Apply writes to the labels built above, so the refresh is created after them.
  fRefresh = new TProgressRefresh(this, [this] { Apply(); });
}

void TForm_MediaFileScanProgress::TaskStarted() {
  BeginShowModal();
  fRefresh->Start();
}

void TForm_MediaFileScanProgress::TaskFinished() {
  // The refresh stops before the modal state ends, so nothing more is applied to a closing window.
  fRefresh->Stop();
  EndShowModal();
}

void TForm_MediaFileScanProgress::Apply() {
  StaticText_CurrentTaskDescription->setText(QString::fromStdString(fLine1));
  StaticText_CurrentItemFilename->setText(QString::fromStdString(fLine2));
}

void TForm_MediaFileScanProgress::SetStatusTextLine1(const std::string& AText) {
  fLine1 = AText;
  fRefresh->Changed();
}

void TForm_MediaFileScanProgress::SetStatusTextLine2(const std::string& AText) {
  fLine2 = AText;
  fRefresh->Changed();
}
