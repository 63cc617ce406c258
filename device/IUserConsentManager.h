#pragma once
// The user's consent to full device backups, and the password of an encrypted backup.

#include <string>

#include "foundation/MultiCastEvents.h"

inline constexpr char IID_IUserConsentManager[] = "{139803B1-373B-4DF4-942C-FB06BB4BA4B3}";

class IUserConsentManager {
 public:
  virtual ~IUserConsentManager() = default;
  // Whether a full device backup may be made; asks the user when no answer is known. Any thread.
  virtual bool CanBackupDevices() = 0;
  // The password the user typed, or "" when the request was not confirmed. The device name is
  // not shown. Any thread.
  virtual std::string RequestDeviceBackupPassword(const std::string& ADeviceName) = 0;
  // Forgets the remembered answer, in memory and in the registry.
  virtual void ResetState() = 0;
  // Raised with the manager as sender when it is destroyed, before it frees anything, so that
  // holders of plain references can drop them.
  virtual TMultiCastEvent<>& GetOnDestroying() = 0;
};
