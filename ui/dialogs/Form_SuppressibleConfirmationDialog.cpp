/*
 * Builds a yes/no question: the style's question icon, a message label, a check box beside its
 * caption, and Yes and No buttons that record mrYes or mrNo in fDialogResult. showEvent clears
 * both the result and the check box on every show, so each run starts with nothing remembered, and
 * a caller reads both only after the modal run ends.
 */
#include "ui/dialogs/Form_SuppressibleConfirmationDialog.h"

#include <QHBoxLayout>
#include <QStyle>
#include <QVBoxLayout>

#include "ui/framework/DialogParts.h"

TForm_SuppressibleConfirmationDialog::TForm_SuppressibleConfirmationDialog(QWidget* AOwner)
    : TForm_Base(AOwner) {
  SetDialogWindowFlags(this);
  ImageIcon = new QLabel(this);
  // A 32 x 32 picture of the style in force, taken once at construction, so a later style change
  // does not alter it.
  ImageIcon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxQuestion).pixmap(32, 32));
  LabelMessage = MakeDialogMessageLabel(this);
  CheckBoxRememberChoice = new QCheckBox(this);
  LabelRememberMyChoice = new QLabel(this);
  LabelRememberMyChoice->setBuddy(CheckBoxRememberChoice);  // names the box; a click still does not toggle it
  ButtonYes = new QPushButton(this);
  ButtonNo = new QPushButton(this);
  ButtonYes->setDefault(true);
  ButtonNo->setAutoDefault(false);

  auto* message = new QHBoxLayout;
  // Aligned to the top so that a message of several lines grows downward beside the icon; the
  // message takes all the spare width.
  message->addWidget(ImageIcon, 0, Qt::AlignTop);
  message->addSpacing(10);
  message->addWidget(LabelMessage, 1);
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(CheckBoxRememberChoice);
  bottom->addWidget(LabelRememberMyChoice);
  bottom->addStretch(1);
  bottom->addWidget(ButtonYes);
  bottom->addWidget(ButtonNo);
  auto* layout = MakeDialogLayout(this);
  layout->addLayout(message, 1);
  layout->addSpacing(10);
  layout->addLayout(bottom);

  ConnectAnswerButton(this, ButtonYes, mrYes, fDialogResult);
  ConnectAnswerButton(this, ButtonNo, mrNo, fDialogResult);
}

void TForm_SuppressibleConfirmationDialog::showEvent(QShowEvent* AEvent) {
  fDialogResult = mrNone;
  setWindowTitle(QStringLiteral("Confirmation"));
  ButtonYes->setText(QStringLiteral("Yes"));
  ButtonNo->setText(QStringLiteral("No"));
  LabelRememberMyChoice->setText(QStringLiteral("Remember my choice"));
  CheckBoxRememberChoice->setChecked(false);
  // Yes has the focus as well as being the default, so both Enter and Space answer Yes.
  ButtonYes->setFocus();
  TForm_Base::showEvent(AEvent);
}
