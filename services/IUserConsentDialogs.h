#pragma once
// The two questions of the consent manager, as the user interface puts them. Both are called
// on the main thread only and block until the user has answered.

#include <cstdint>
#include <string>

// Dialog results the consent manager tests; any other value (0: closed without a button)
// counts as a refusal.
inline constexpr int32_t kConsentDialogResultYes = 6;
inline constexpr int32_t kConsentDialogResultOk = 1;

class IUserConsentDialogs {
 public:
  virtual ~IUserConsentDialogs() = default;
  // A yes/no question with a "remember my choice" box; returns the dialog's result and sets
  // ARememberChoice to the state of the box.
  virtual int32_t ShowConfirmation(const std::string& AMessage, bool& ARememberChoice) = 0;
  // A password prompt; returns the dialog's result and hands over what was typed in APassword.
  virtual int32_t ShowPasswordRequest(const std::string& AMessage, std::string& APassword) = 0;
};
