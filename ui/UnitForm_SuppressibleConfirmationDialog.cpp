/*
 * A Yes/No confirmation with a "Remember my choice" check box. The buttons store their answer in
 * fDialogResult and also end the modal state with it. Every showing resets the result, the
 * captions, the check box and the focus, so a reused dialog starts clean.
 */
#include "ui/UnitForm_SuppressibleConfirmationDialog.h"

#include <QHBoxLayout>
#include <QStyle>
#include <QVBoxLayout>

namespace {

// A fixed width makes long messages wrap instead of widening the dialog.
constexpr int kMessageWidth = 340;

QLabel* MakeMessageLabel(QWidget* AParent) {
  auto* label = new QLabel(AParent);
  label->setWordWrap(true);
  label->setTextFormat(Qt::PlainText);
  label->setFixedWidth(kMessageWidth);
  // Keeps room for three lines of text however short the message is.
  label->setMinimumHeight(3 * label->fontMetrics().lineSpacing());
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  return label;
}

}  // namespace

TForm_SuppressibleConfirmationDialog::TForm_SuppressibleConfirmationDialog(QWidget* AOwner)
    : TForm_Base(AOwner) {
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  ImageIcon = new QLabel(this);
  // The question icon is taken from the current style at 32 by 32 pixels.
  ImageIcon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxQuestion).pixmap(32, 32));
  LabelMessage = MakeMessageLabel(this);
  CheckBoxRememberChoice = new QCheckBox(this);
  LabelRememberMyChoice = new QLabel(this);
  ButtonYes = new QPushButton(this);
  ButtonNo = new QPushButton(this);
  ButtonYes->setDefault(true);
  // No never becomes the default by taking focus, so Enter answers Yes.
  ButtonNo->setAutoDefault(false);

  auto* message = new QHBoxLayout;
  message->addWidget(ImageIcon, 0, Qt::AlignTop);
  message->addSpacing(10);
  message->addWidget(LabelMessage, 1);
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(CheckBoxRememberChoice);
  // The caption is a separate label, not the check box's own text.
  bottom->addWidget(LabelRememberMyChoice);
  bottom->addStretch(1);
  bottom->addWidget(ButtonYes);
  bottom->addWidget(ButtonNo);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(14, 14, 14, 14);
  layout->addLayout(message, 1);
  layout->addSpacing(10);
  layout->addLayout(bottom);
  // The dialog takes its layout's size hint and cannot be resized.
  layout->setSizeConstraint(QLayout::SetFixedSize);

  connect(ButtonYes, &QPushButton::clicked, this, [this] {
    fDialogResult = mrYes;
    SetModalResult(mrYes);
  });
  connect(ButtonNo, &QPushButton::clicked, this, [this] {
    fDialogResult = mrNo;
    SetModalResult(mrNo);
  });
}

void TForm_SuppressibleConfirmationDialog::showEvent(QShowEvent* AEvent) {
  fDialogResult = mrNone;
  setWindowTitle(QStringLiteral("Confirmation"));
  ButtonYes->setText(QStringLiteral("Yes"));
  ButtonNo->setText(QStringLiteral("No"));
  LabelRememberMyChoice->setText(QStringLiteral("Remember my choice"));
  // Unchecked on every showing, so a choice made the previous time does not carry over.
  CheckBoxRememberChoice->setChecked(false);
  ButtonYes->setFocus();
  TForm_Base::showEvent(AEvent);
}
