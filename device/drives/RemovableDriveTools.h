#pragma once
// Ejecting a removable drive: every mounted file system of its disk is unmounted, then the whole
// disk is ejected (or powered off where it cannot be ejected), through the system's disk service
// (UDisks2 on the system bus).

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "foundation/BasicExceptions.h"

// Why an ejection failed, as a user can act on it.
enum class TEjectFailureCause {
  NoSystemBus,    // the system's message bus cannot be reached
  NoDiskService,  // nobody serves the disk service on it
  DiskNotKnown,   // the service knows no disk for the drive
  InUse,          // a file system of the disk is still in use
  Other,          // the service refused for another reason, or the drive could not be looked at
};

class EEjectableDeviceNotFound : public std::runtime_error {
 public:
  EEjectableDeviceNotFound() : std::runtime_error("Matching device not found.") {}
};

// "[<class>.<method>]: Eject request failed. Return=<code> Veto=<type> "<veto name>" (<message>
// <code>)". The code is the errno the refusal maps to, the veto name the service's error name.
class EEjectRequestFailure : public ELastWindowsError {
 public:
  // The cause follows from the veto name unless given (no bus: there is no service to name one).
  EEjectRequestFailure(uint32_t AResult, const std::string& AMethod, const std::string& AClassName,
                       const std::string& AVetoName, uint32_t AVetoType, const std::string& AErrorMessage,
                       std::optional<TEjectFailureCause> ACause = std::nullopt);
  uint32_t Result() const { return fResult; }
  const std::string& VetoName() const { return fVetoName; }
  uint32_t VetoType() const { return fVetoType; }
  // The service's (or the system's) own words.
  const std::string& ErrorMessage() const { return fErrorMessage; }
  TEjectFailureCause Cause() const { return fCause; }

 private:
  uint32_t fResult;
  std::string fVetoName;
  uint32_t fVetoType;
  std::string fErrorMessage;
  TEjectFailureCause fCause;
};

// The cause of a failure that IRemovableDriveEjector::Eject raised.
TEjectFailureCause EjectFailureCauseOf(const std::exception& AError);

class IRemovableDriveEjector {
 public:
  virtual ~IRemovableDriveEjector() = default;
  // Ejects the disk that holds the file system mounted at ADrivePath.
  virtual void Eject(const std::string& ADrivePath) = 0;
};

class TEjectRemovableDrive : public IRemovableDriveEjector {
 public:
  static constexpr char kClassName[] = "TEjectRemovableDrive";

  // Raises EEjectableDeviceNotFound when the service knows no disk for the drive,
  // EEjectRequestFailure when it cannot be asked or refuses, std::system_error when the drive
  // itself cannot be looked at.
  void Eject(const std::string& ADrivePath) override;
  static void Execute(const std::string& ADrivePath) { TEjectRemovableDrive().Eject(ADrivePath); }
};
