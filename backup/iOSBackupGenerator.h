#pragma once
// Backups of devices before iOS 5, made by the platform's own backup tool: an existing backup of
// the device in the platform's backup folder is moved aside, the tool writes a new one, which is
// renamed to the program's folder (the UDID with a suffix), and the user's backup is put back.
//
// The tool does not exist on this platform, so no candidate is found and the run fails as it
// would on a machine without it; the logic is complete for a tool that is there. The tool is
// started with an argument vector; one that overruns its time is killed and reaped before the
// user's backup is restored; a non-zero exit fails the run.

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "device/IMobileDeviceBackup.h"
#include "foundation/IDebugLog.h"

class EiOSBackupException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TiOSBackupGenerator : public IiOSBackupGenerator {
 public:
  explicit TiOSBackupGenerator(std::shared_ptr<IDebugLog> ADebugLog);

  std::string GetBackupLocation(const std::string& ADeviceUUID, const std::string& APathExtension) override;
  std::string ExecuteBackup(const std::string& ADeviceUUID, const std::string& APathExtension,
                            uint32_t ATimeout) override;

  // The full names where the tool may be, in search order (by default the program-files folders
  // that exist, each with "Apple/Mobile Device Support/AppleMobileBackup.exe").
  void SetPossibleBackupExeLocations(std::vector<std::string> AValue) {
    fPossibleBackupExeLocations = std::move(AValue);
  }
  const std::vector<std::string>& PossibleBackupExeLocations() const { return fPossibleBackupExeLocations; }
  // The platform's backup root, with "/": roaming application data + "Apple Computer/MobileSync/Backup/".
  void SetBackupRoot(std::string AValue);
  const std::string& BackupRoot() const { return fBackupRoot; }

 private:
  std::shared_ptr<IDebugLog> fDebugLog;
  std::string fBackupExeLocation;
  std::vector<std::string> fPossibleBackupExeLocations;
  std::string fDeviceBackupFolder;
  std::string fTargetFolder;
  std::string fBackupRoot;
};
