#pragma once
// A yes/no question with a "Remember my choice" box. The caller writes the question into
// LabelMessage, shows the dialog and then reads fDialogResult (mrYes, mrNo, or 0 when it was
// closed without a button) and the box.

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

#include "ui/framework/FormBase.h"

class TForm_SuppressibleConfirmationDialog : public TForm_Base {
  Q_OBJECT
 public:
  explicit TForm_SuppressibleConfirmationDialog(QWidget* AOwner = nullptr);

  TModalResult fDialogResult = mrNone;

  QLabel* ImageIcon;
  QLabel* LabelMessage;
  QCheckBox* CheckBoxRememberChoice;
  QLabel* LabelRememberMyChoice;
  QPushButton* ButtonYes;  // the default button
  QPushButton* ButtonNo;

 protected:
  void showEvent(QShowEvent* AEvent) override;
};
