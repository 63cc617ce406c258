#pragma once
// The start-up picture: no border, always on top, centred on the main window, until the first
// device scan is complete.

#include "ui/framework/FormBase.h"

class TForm_Splash : public TForm_Base {
  Q_OBJECT
 public:
  explicit TForm_Splash(QWidget* AOwner);

 protected:
  void paintEvent(QPaintEvent* AEvent) override;
  // The user cannot close it; the main window ends it.
  void reject() override {}
};
