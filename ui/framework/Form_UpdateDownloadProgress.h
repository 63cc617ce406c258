#pragma once

#include <QPushButton>

#include "ui/framework/FormProgressBase.h"
#include "ui/framework/LyProgressWidgets.h"

// The window of an update download, driven by the download loop on the main thread.
class TForm_UpdateDownloadProgress : public TForm_ProgressBase {
  Q_OBJECT
 public:
  explicit TForm_UpdateDownloadProgress(QWidget* AOwner = nullptr);

  void UpdateProgress(int32_t AMax, int32_t APos);
  bool Cancelled() const { return fCancelled; }

  TLyProgressBar* ProgressBar_Download;
  QPushButton* Button_Cancel;
};
