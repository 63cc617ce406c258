/*
 * A password prompt with OK and Cancel. The buttons record their answer in fDialogResult and also
 * end the modal state with it. Every showing resets the result, the captions and the focus. Escape
 * is routed through the Cancel button so it produces the same result.
 */
#include "ui/UnitForm_EnterPassword.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QProxyStyle>
#include <QVBoxLayout>

namespace {

// A fixed width makes long requests wrap instead of widening the dialog.
constexpr int kMessageWidth = 340;

// Masks a password edit with "*" whatever the application's style uses.
class TAsteriskPasswordStyle : public QProxyStyle {
 public:
  int styleHint(StyleHint AHint, const QStyleOption* AOption, const QWidget* AWidget,
                QStyleHintReturn* AReturn) const override {
    // Returned as the character code of '*'.
    if (AHint == SH_LineEdit_PasswordCharacter) return '*';
    return QProxyStyle::styleHint(AHint, AOption, AWidget, AReturn);
  }
};

QLabel* MakeMessageLabel(QWidget* AParent) {
  auto* label = new QLabel(AParent);
  label->setWordWrap(true);
  label->setTextFormat(Qt::PlainText);
  label->setFixedWidth(kMessageWidth);
  // Keeps room for three lines of text however short the request is.
  label->setMinimumHeight(3 * label->fontMetrics().lineSpacing());
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  return label;
}

}  // namespace

TForm_EnterPassword::TForm_EnterPassword(QWidget* AOwner) : TForm_Base(AOwner) {
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  LabelPasswordRequest = MakeMessageLabel(this);
  LabelPassword = new QLabel(this);
  EditPassword = new QLineEdit(this);
  // The proxy style is parented to the edit so that it is deleted along with it.
  auto* mask = new TAsteriskPasswordStyle;
  mask->setParent(EditPassword);
  EditPassword->setStyle(mask);
  EditPassword->setEchoMode(QLineEdit::Password);
  LabelPassword->setBuddy(EditPassword);
  ButtonOk = new QPushButton(this);
  ButtonCancel = new QPushButton(this);
  ButtonOk->setDefault(true);
  // Cancel never becomes the default by taking focus, so Enter keeps answering OK.
  ButtonCancel->setAutoDefault(false);

  auto* password = new QHBoxLayout;
  password->addWidget(LabelPassword);
  password->addWidget(EditPassword, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(ButtonOk);
  buttons->addWidget(ButtonCancel);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(14, 14, 14, 14);
  layout->addWidget(LabelPasswordRequest);
  layout->addSpacing(6);
  layout->addLayout(password);
  layout->addSpacing(10);
  layout->addLayout(buttons);
  // The dialog takes its layout's size hint and cannot be resized.
  layout->setSizeConstraint(QLayout::SetFixedSize);

  connect(ButtonOk, &QPushButton::clicked, this, [this] {
    fDialogResult = mrOk;
    SetModalResult(mrOk);
  });
  connect(ButtonCancel, &QPushButton::clicked, this, [this] {
    fDialogResult = mrCancel;
    SetModalResult(mrCancel);
  });
}

// fDialogResult is reset on each showing, so a reused dialog does not report an answer from the
// previous time.
void TForm_EnterPassword::showEvent(QShowEvent* AEvent) {
  fDialogResult = mrNone;
  setWindowTitle(QStringLiteral("Enter Password"));
  ButtonOk->setText(QStringLiteral("OK"));
  ButtonCancel->setText(QStringLiteral("Cancel"));
  LabelPassword->setText(QStringLiteral("Password"));
  // Puts the cursor in the edit so typing goes straight into the password.
  EditPassword->setFocus();
  TForm_Base::showEvent(AEvent);
}

void TForm_EnterPassword::keyPressEvent(QKeyEvent* AEvent) {
  // Cancel is the cancel button: Escape presses it (the close box leaves the result at 0).
  if (AEvent->key() == Qt::Key_Escape && AEvent->modifiers() == Qt::NoModifier) {
    // Escape is consumed here, so the base class never sees it.
    ButtonCancel->click();
    return;
  }
  TForm_Base::keyPressEvent(AEvent);
}
