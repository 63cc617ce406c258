#pragma once
// What the program asks of a live iOS device's identity: its lockdown values, read once on the
// first question and kept (the device as it was when first asked), its UDID and the version
// numbers the content readers choose their database formats by.

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "device/ios/LibiMobileDeviceApi.h"
#include "device/ios/libimobiledeviceConnection.h"
#include "device/plist/LibPListApi.h"
#include "foundation/IDebugLog.h"
#include "platform/TextUtils.h"

class TlibimobiledeviceInfo {
 public:
  using TDeviceValues = std::map<std::string, std::string, platform::Text::TLessIgnoreCase>;

  TlibimobiledeviceInfo(TLibPListApi* APListApi, std::shared_ptr<IDebugLog> ADebugLog,
                        TlibimobiledeviceConnection* AConnection, ILibiMobileDeviceApi* AlibimobiledeviceApi);

  // Reads the values (a failure is logged and leaves none), then the identifiers.
  void Load();

  // The value of a key in any letter case; a missing key raises EListError "Item not found".
  std::string GetDeviceValues(const std::string& AKey);
  std::string GetDeviceName();
  std::string GetProductVersion();
  // The first and second number of the product version: 1 for an empty version, -1 for a part
  // that is not a number; a missing part raises EListError.
  int32_t GetProductVersionMajor();
  int32_t GetProductVersionMinor();
  // The connection's UDID, and its first 16 characters.
  std::string GetDeviceIdentifier();
  std::string GetFirewireId();
  // Adds (or replaces) every key and value in ADictionary.
  void GetAllDeviceValues(std::map<std::string, std::string>& ADictionary);

  bool Loaded() const { return fLoaded; }

 private:
  void LoadIfNeeded();
  void LoadDeviceValues();
  int32_t GetProductVersionSubValue(int AIndex);

  ILibiMobileDeviceApi* flibimobiledeviceApi;  // not owned
  TLibPListApi* fPListApi;                     // not owned
  TlibimobiledeviceConnection* fConnection;    // not owned
  TDeviceValues fDeviceValues;
  std::string fDeviceIdentifier;
  std::string fFirewireId;
  bool fLoaded = false;
  std::shared_ptr<IDebugLog> fDebugLog;
};
