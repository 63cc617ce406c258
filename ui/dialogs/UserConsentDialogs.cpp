/*
 * Runs each consent question as a modal dialog parented to the main window. The user's input goes
 * back through the reference arguments, and the function returns the dialog's result, which is 0
 * when the dialog was closed without a button.
 */
#include "ui/dialogs/UserConsentDialogs.h"

#include "ui/dialogs/Form_EnterPassword.h"
#include "ui/dialogs/Form_SuppressibleConfirmationDialog.h"
#include "ui/framework/UiServices.h"

// The results are returned unchanged, so the consent interface's constants must equal the dialog's
// values, and this check fails the build when they differ.
static_assert(kConsentDialogResultYes == mrYes && kConsentDialogResultOk == mrOk);

int32_t TUserConsentDialogs::ShowConfirmation(const std::string& AMessage, bool& ARememberChoice) {
  TForm_SuppressibleConfirmationDialog dialog(GetApplicationMainForm());
  dialog.LabelMessage->setText(QString::fromStdString(AMessage));
  dialog.ShowModal();
  ARememberChoice = dialog.CheckBoxRememberChoice->isChecked();
  return dialog.fDialogResult;
}

int32_t TUserConsentDialogs::ShowPasswordRequest(const std::string& AMessage, std::string& APassword) {
  TForm_EnterPassword dialog(GetApplicationMainForm());
  dialog.LabelPasswordRequest->setText(QString::fromStdString(AMessage));
  dialog.ShowModal();
  APassword = dialog.EditPassword->text().toStdString();
  dialog.EditPassword->clear();
  return dialog.fDialogResult;
}
