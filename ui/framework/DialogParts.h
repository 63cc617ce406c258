#pragma once
// Parts of the program's small question dialogs (a message, a row of answer buttons).

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/framework/FormBase.h"
#include "ui/framework/ModalResults.h"

// A title bar with a close box and no other window buttons.
void SetDialogWindowFlags(QWidget* ADialog);
// The message: plain text wrapped at a fixed width, at least three lines high.
QLabel* MakeDialogMessageLabel(QWidget* AParent);
// The dialog's own layout: even margins, and the window sized to what it holds.
QVBoxLayout* MakeDialogLayout(QWidget* ADialog);
// AButton answers AValue: it goes to AResult and ends the modal run of AForm.
void ConnectAnswerButton(TForm_Base* AForm, QPushButton* AButton, TModalResult AValue, TModalResult& AResult);
