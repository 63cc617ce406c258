#include "ui/framework/Form_MediaFileScanProgress.h"

#include <QGridLayout>

TForm_MediaFileScanProgress::TForm_MediaFileScanProgress(QWidget* AOwner) : TForm_ProgressBase(AOwner) {
  setWindowTitle(QStringLiteral("Media File Scan Progress"));

  QGridLayout* layout =
      CreateTaskLines(Label_CurrentTask, StaticText_CurrentTaskDescription, Label_CurrentItemName,
                      StaticText_CurrentItemFilename, AdvSmoothCircularProgress_File);
  Button_Cancel = CreateCancelButton();
  layout->addWidget(Button_Cancel, 5, 0, 1, 2, Qt::AlignRight);
  layout->setColumnStretch(0, 1);
  setFixedSize(440, layout->sizeHint().height());
}

void TForm_MediaFileScanProgress::SetStatusTextLine1(const std::string& AText) {
  StaticText_CurrentTaskDescription->setText(QString::fromStdString(AText));
  StaticText_CurrentTaskDescription->repaint();
}

void TForm_MediaFileScanProgress::SetStatusTextLine2(const std::string& AText) {
  StaticText_CurrentItemFilename->setText(QString::fromStdString(AText));
  StaticText_CurrentItemFilename->repaint();
}
