/*
 * Builds a password prompt: a request label, a masked edit with its caption, and OK and Cancel
 * buttons that record their answer in fDialogResult through ConnectAnswerButton. showEvent clears
 * the result and sets the texts each time the dialog appears, so a caller reads the result only
 * after the modal run ends. keyPressEvent sends a plain Escape through the Cancel button, so the
 * key and a click record the same answer.
 */
#include "ui/dialogs/Form_EnterPassword.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QProxyStyle>
#include <QVBoxLayout>

#include "ui/framework/DialogParts.h"

namespace {

// Masks a password edit with "*" whatever the application's style uses.
class TAsteriskPasswordStyle : public QProxyStyle {
 public:
  // Only the password-character hint is replaced. Every other hint goes to the wrapped style, so
  // in all other respects the edit looks like the rest of the application.
  int styleHint(StyleHint AHint, const QStyleOption* AOption, const QWidget* AWidget,
                QStyleHintReturn* AReturn) const override {
    if (AHint == SH_LineEdit_PasswordCharacter) return '*';
    return QProxyStyle::styleHint(AHint, AOption, AWidget, AReturn);
  }
};

}  // namespace

TForm_EnterPassword::TForm_EnterPassword(QWidget* AOwner) : TForm_Base(AOwner) {
  SetDialogWindowFlags(this);
  LabelPasswordRequest = MakeDialogMessageLabel(this);
  LabelPassword = new QLabel(this);
  EditPassword = new QLineEdit(this);
  // The style is parented to the edit so that it is deleted with the edit; QWidget::setStyle does
  // not take ownership of the style it is given.
  auto* mask = new TAsteriskPasswordStyle;
  mask->setParent(EditPassword);
  EditPassword->setStyle(mask);
  EditPassword->setEchoMode(QLineEdit::Password);
  LabelPassword->setBuddy(EditPassword);
  ButtonOk = new QPushButton(this);
  ButtonCancel = new QPushButton(this);
  // OK is the default button, so Enter presses it. Cancel is kept from becoming the default when
  // it has the focus, so Enter never answers Cancel.
  ButtonOk->setDefault(true);
  ButtonCancel->setAutoDefault(false);

  auto* password = new QHBoxLayout;
  password->addWidget(LabelPassword);
  password->addWidget(EditPassword, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(ButtonOk);
  buttons->addWidget(ButtonCancel);
  auto* layout = MakeDialogLayout(this);
  layout->addWidget(LabelPasswordRequest);
  layout->addSpacing(6);
  layout->addLayout(password);
  layout->addSpacing(10);
  layout->addLayout(buttons);

  ConnectAnswerButton(this, ButtonOk, mrOk, fDialogResult);
  ConnectAnswerButton(this, ButtonCancel, mrCancel, fDialogResult);
}

void TForm_EnterPassword::showEvent(QShowEvent* AEvent) {
  // Reset on every show, so that a result from an earlier run of the same object does not survive
  // a close by the window's close box.
  fDialogResult = mrNone;
  setWindowTitle(QStringLiteral("Enter Password"));
  ButtonOk->setText(QStringLiteral("OK"));
  ButtonCancel->setText(QStringLiteral("Cancel"));
  LabelPassword->setText(QStringLiteral("Password"));
  EditPassword->setFocus();
  TForm_Base::showEvent(AEvent);
}

void TForm_EnterPassword::keyPressEvent(QKeyEvent* AEvent) {
  // Cancel is the cancel button: Escape presses it (the close box leaves the result at 0).
  if (AEvent->key() == Qt::Key_Escape && AEvent->modifiers() == Qt::NoModifier) {
    // Clicking the button, rather than closing the window directly, records mrCancel through the
    // same connection as a mouse click. Escape with any modifier held goes on to the base class
    // instead.
    ButtonCancel->click();
    return;
  }
  TForm_Base::keyPressEvent(AEvent);
}
