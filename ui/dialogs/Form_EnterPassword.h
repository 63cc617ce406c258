#pragma once
// A password prompt. The caller writes the request into LabelPasswordRequest, shows the dialog
// and then reads fDialogResult (mrOk, mrCancel, or 0 when it was closed without a button) and
// EditPassword. Enter presses OK, Escape presses Cancel.

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "ui/framework/FormBase.h"

class TForm_EnterPassword : public TForm_Base {
  Q_OBJECT
 public:
  explicit TForm_EnterPassword(QWidget* AOwner = nullptr);

  TModalResult fDialogResult = mrNone;

  QLabel* LabelPasswordRequest;
  QLabel* LabelPassword;
  QLineEdit* EditPassword;  // shows every character as "*"
  QPushButton* ButtonOk;
  QPushButton* ButtonCancel;

 protected:
  void showEvent(QShowEvent* AEvent) override;
  void keyPressEvent(QKeyEvent* AEvent) override;
};
