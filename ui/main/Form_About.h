#pragma once
// The about window: the program's version.

#include <QLabel>
#include <QPushButton>

#include "ui/framework/FormBase.h"

class TForm_About : public TForm_Base {
  Q_OBJECT
 public:
  explicit TForm_About(QWidget* AOwner = nullptr);

  QLabel* Image_Logo;
  QLabel* Label_Version;
  QLabel* Label_VersionValue;
  QLabel* Image_ZtlLogo;
  QLabel* Label_Notice;
  QPushButton* Button_Close;  // closes with mrClose; Enter and Escape press it

 protected:
  void keyPressEvent(QKeyEvent* AEvent) override;
};
