#pragma once
// How an iOS device has itself backed up. The device layer declares what it needs of a backup
// run; the backup layer implements it and the composition root hands the maker in.
//
// Two kinds of run: the program's own backup client for iOS 5 and later, which speaks the
// device's backup protocol into a device folder under a root, and the platform's backup tool for
// older devices, whose folder the program takes over under a suffix.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "foundation/IDebugLog.h"

class ILibiMobileDeviceApi;
class TLibPListApi;
class IUserConsentManager;
class IAppleMobileDeviceBackupFileAccess;

// A backup client's progress, on the client's thread: the sender (the client), the operation
// text, the cancel flag (set it to ask the client to stop), the item text, bytes received and
// expected in the current batch (expected 0 when unknown), and the device's overall percent.
using TMobileDeviceBackupProgress =
    std::function<void(void* ASender, const std::string& AOperation, bool& ACancel, const std::string& AItem,
                       uint64_t AReceived, uint64_t AExpected, double APercentComplete)>;
// The password of an encrypted backup, asked with the device's name; "" for none.
using TGetBackupPassword = std::function<std::string(const std::string& ADeviceName)>;

// One full backup over the device's backup protocol (iOS 5 and later). One client, one backup.
class IMobileDeviceBackup2 {
 public:
  virtual ~IMobileDeviceBackup2() = default;
  // May be left empty.
  virtual void SetOnProgress(TMobileDeviceBackupProgress AValue) = 0;
  // Backs the device up into ARootPath (trailing "/") + ADeviceUuid + "/". True when the
  // connection and services were set up and the user did not cancel; errors are logged and
  // answer false. AGetPasswordFunc may be empty: an encrypted backup then gets no key cache.
  virtual bool ExecuteBackup(const std::string& ADeviceUuid, const std::string& ARootPath,
                             TGetBackupPassword AGetPasswordFunc) = 0;
};

// One backup by the platform's backup tool (devices before iOS 5).
class IiOSBackupGenerator {
 public:
  virtual ~IiOSBackupGenerator() = default;
  // The program's backup folder of the device for that suffix (trailing "/"); nothing checked.
  virtual std::string GetBackupLocation(const std::string& ADeviceUUID,
                                        const std::string& APathExtension) = 0;
  // Runs the tool for at most ATimeout ms and answers the program's backup folder of the device,
  // or "" when the tool's backup root does not exist; raises when the tool fails.
  virtual std::string ExecuteBackup(const std::string& ADeviceUUID, const std::string& APathExtension,
                                    uint32_t ATimeout) = 0;
};

// Makes the backup runners over a device's bindings.
class IMobileDeviceBackupFactory {
 public:
  virtual ~IMobileDeviceBackupFactory() = default;
  virtual std::unique_ptr<IMobileDeviceBackup2> CreateMobileDeviceBackup2(
      ILibiMobileDeviceApi* AApi, TLibPListApi* APListApi, std::shared_ptr<IDebugLog> ADebugLog) = 0;
  virtual std::unique_ptr<IiOSBackupGenerator> CreateiOSBackupGenerator(
      std::shared_ptr<IDebugLog> ADebugLog) = 0;
};

// What an iOS device takes from the composition root when it is made. Each resolver may be
// empty or answer null (the service is not registered); the device then does without it. The
// device holds neither service beyond its own life nor keeps one alive past its destruction.
struct TlibimobiledeviceDeviceServices {
  std::function<std::shared_ptr<IUserConsentManager>()> UserConsentManager;
  std::function<std::shared_ptr<IAppleMobileDeviceBackupFileAccess>()> BackupFileAccess;
  std::shared_ptr<IMobileDeviceBackupFactory> BackupFactory;
};

// The suffix the program gives its own copy of a backup made by the platform's tool.
inline constexpr char kiOSBackupGeneratorSuffix[] = "-LY";
// How long the platform's tool may run.
inline constexpr uint32_t kiOSBackupGeneratorTimeout = 1800000;
