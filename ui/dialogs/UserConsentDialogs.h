#pragma once
// The consent manager's questions as the program's dialogs, owned by the main window.

#include "services/IUserConsentDialogs.h"

class TUserConsentDialogs : public IUserConsentDialogs {
 public:
  int32_t ShowConfirmation(const std::string& AMessage, bool& ARememberChoice) override;
  // The edit is emptied once its text has been taken.
  int32_t ShowPasswordRequest(const std::string& AMessage, std::string& APassword) override;
};
