/*
 * A bare download window: one bar and Cancel. The Cancel click only sets fCancelled, which the
 * download loop reads through Cancelled(). UpdateProgress sets the bar's range and position on
 * each call.
 */
#include "ui/framework/Form_UpdateDownloadProgress.h"

#include <QVBoxLayout>

TForm_UpdateDownloadProgress::TForm_UpdateDownloadProgress(QWidget* AOwner) : TForm_ProgressBase(AOwner) {
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  setWindowTitle(QStringLiteral("Download Progress"));

  ProgressBar_Download = new TLyProgressBar(this);
  Button_Cancel = new QPushButton(QStringLiteral("Cancel"), this);
  Button_Cancel->setAutoDefault(false);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(12, 12, 12, 12);
  layout->setSpacing(10);
  layout->addWidget(ProgressBar_Download);
  layout->addWidget(Button_Cancel, 0, Qt::AlignRight);
  setFixedSize(380, layout->sizeHint().height());

  connect(Button_Cancel, &QPushButton::clicked, this, [this] { fCancelled = true; });
}

void TForm_UpdateDownloadProgress::UpdateProgress(int32_t AMax, int32_t APos) {
  ProgressBar_Download->SetMax(AMax);
  ProgressBar_Download->SetPosition(APos);
  // Painted now rather than queued, since the download loop holds the main thread and no event
  // would paint it.
  ProgressBar_Download->repaint();
}
