/*
 * Builds the shared pieces of the small question dialogs: window flags, a fixed-width message
 * label, a self-sizing layout and answer buttons that end the modal run.
 */
#include "ui/framework/DialogParts.h"

namespace {
constexpr int kMessageWidth = 340;
}  // namespace

void SetDialogWindowFlags(QWidget* ADialog) {
  ADialog->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint);
}

QLabel* MakeDialogMessageLabel(QWidget* AParent) {
  auto* label = new QLabel(AParent);
  label->setWordWrap(true);
  label->setTextFormat(Qt::PlainText);
  label->setFixedWidth(kMessageWidth);
  // The minimum height follows the font's line spacing, not a fixed pixel count.
  label->setMinimumHeight(3 * label->fontMetrics().lineSpacing());
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  return label;
}

QVBoxLayout* MakeDialogLayout(QWidget* ADialog) {
  auto* layout = new QVBoxLayout(ADialog);
  layout->setContentsMargins(14, 14, 14, 14);
  layout->setSizeConstraint(QLayout::SetFixedSize);
  return layout;
}

void ConnectAnswerButton(TForm_Base* AForm, QPushButton* AButton, TModalResult AValue,
                         TModalResult& AResult) {
  // AResult is captured by reference, so the variable must outlive every click of the button.
  QObject::connect(AButton, &QPushButton::clicked, AForm, [AForm, AValue, &AResult] {
    AResult = AValue;
    AForm->SetModalResult(AValue);
  });
}
