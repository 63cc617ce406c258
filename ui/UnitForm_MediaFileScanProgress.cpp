/*
 * The window shown during a media file scan: two status lines and a busy indicator. The Cancel
 * button only sets fCancelled, which the base class lets any thread read. Closing the window still
 * waits for its owner's EndShowModal.
 */
#include "ui/UnitForm_MediaFileScanProgress.h"

#include <QGridLayout>

TForm_MediaFileScanProgress::TForm_MediaFileScanProgress(QWidget* AOwner) : TForm_ProgressBase(AOwner) {
  setWindowTitle(QStringLiteral("Media File Scan Progress"));

  Label_CurrentTask = new QLabel(QStringLiteral("Current Task:"), this);
  StaticText_CurrentTaskDescription = new TLyElidedLabel(this);
  Label_CurrentItemName = new QLabel(QStringLiteral("Current Item Name:"), this);
  StaticText_CurrentItemFilename = new TLyElidedLabel(this);
  StaticText_CurrentItemFilename->SetEllipsis(etPath);
  AdvSmoothCircularProgress_File = new TLyBusyIndicator(this);
  Button_Cancel = new QPushButton(QStringLiteral("Cancel"), this);
  Button_Cancel->setAutoDefault(false);

  auto* layout = new QGridLayout(this);
  layout->setContentsMargins(12, 12, 12, 12);
  layout->setHorizontalSpacing(12);
  layout->setVerticalSpacing(4);
  layout->addWidget(Label_CurrentTask, 0, 0);
  layout->addWidget(StaticText_CurrentTaskDescription, 1, 0);
  layout->addWidget(Label_CurrentItemName, 2, 0);
  layout->addWidget(StaticText_CurrentItemFilename, 3, 0);
  // The indicator spans rows 0 to 3 in the second column.
  layout->addWidget(AdvSmoothCircularProgress_File, 0, 1, 4, 1, Qt::AlignRight | Qt::AlignVCenter);
  layout->setRowMinimumHeight(4, 6);
  layout->addWidget(Button_Cancel, 5, 0, 1, 2, Qt::AlignRight);
  layout->setColumnStretch(0, 1);
  // The width is fixed at 440. The height comes from the layout's hint at construction.
  setFixedSize(440, layout->sizeHint().height());

  // The window stays open after this; the scan has to notice the flag.
  connect(Button_Cancel, &QPushButton::clicked, this, [this] { fCancelled = true; });
}

void TForm_MediaFileScanProgress::SetStatusTextLine1(const std::string& AText) {
  StaticText_CurrentTaskDescription->setText(QString::fromStdString(AText));
  // repaint paints at once instead of scheduling a paint, so the text shows even while the main
  // thread is busy.
  StaticText_CurrentTaskDescription->repaint();
}

void TForm_MediaFileScanProgress::SetStatusTextLine2(const std::string& AText) {
  StaticText_CurrentItemFilename->setText(QString::fromStdString(AText));
  StaticText_CurrentItemFilename->repaint();
}
