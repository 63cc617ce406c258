#include "device/ios/libimobiledeviceInfo.h"

#include <charconv>
#include <utility>
#include <vector>

#include "device/plist/LibPList.h"
#include "foundation/BasicExceptions.h"
#include "model/ListErrors.h"
#include "platform/OwnedHandle.h"

namespace {

constexpr const char* kItemNotFound = "Item not found";

// Only dots separate; "" has no part at all, "9." has an empty second part.
std::vector<std::string> SplitVersion(const std::string& AVersion) {
  std::vector<std::string> parts;
  if (AVersion.empty()) return parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = AVersion.find('.', start);
    parts.push_back(AVersion.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) return parts;
    start = dot + 1;
  }
}

int32_t ToIntDef(const std::string& AText, int32_t ADefault) {
  int32_t value = 0;
  const char* first = AText.data();
  const char* last = first + AText.size();
  if (first != last && *first == '+') ++first;
  const auto [end, error] = std::from_chars(first, last, value);
  if (first == last || error != std::errc() || end != last) return ADefault;
  return value;
}

}  // namespace

TlibimobiledeviceInfo::TlibimobiledeviceInfo(TLibPListApi* APListApi, std::shared_ptr<IDebugLog> ADebugLog,
                                             TlibimobiledeviceConnection* AConnection,
                                             ILibiMobileDeviceApi* AlibimobiledeviceApi)
    : flibimobiledeviceApi(AlibimobiledeviceApi),
      fPListApi(APListApi),
      fConnection(AConnection),
      fDebugLog(std::move(ADebugLog)) {}

void TlibimobiledeviceInfo::Load() {
  LoadDeviceValues();
  fDeviceIdentifier = fConnection->DeviceUuid();
  fFirewireId = fDeviceIdentifier.substr(0, 16);
  fLoaded = true;
}

void TlibimobiledeviceInfo::LoadIfNeeded() {
  if (!fLoaded) Load();
}

void TlibimobiledeviceInfo::LoadDeviceValues() {
  fDeviceValues.clear();
  try {
    plist_t raw = nullptr;
    const lockdownd_error_t status =
        flibimobiledeviceApi->lockdown_get_value(fConnection->LockdownClient(), nullptr, nullptr, &raw);
    auto node = platform::OwnedBy(raw, [this](plist_t A) { fPListApi->plist_free(A); });
    if (status != LOCKDOWN_E_SUCCESS) {
      fDebugLog->WriteLineFmt("lockdown_get_value failed: %d", static_cast<int>(status));
      return;
    }
    std::map<std::string, std::string> values;
    {
      TPropertyListPersist persist(fPListApi);
      TPropertyList list(plrntDictionary, &persist);
      list.LoadFromNative(node.get());
      TPropertyList::ExportScalarValues(list, values);
    }
    node.reset();
    for (auto& [key, value] : values) fDeviceValues[key] = std::move(value);
  } catch (const std::exception& E) {
    fDeviceValues.clear();
    fDebugLog->WriteException(E, true, true);
  }
}

std::string TlibimobiledeviceInfo::GetDeviceValues(const std::string& AKey) {
  LoadIfNeeded();
  const auto it = fDeviceValues.find(AKey);
  if (it == fDeviceValues.end()) throw EListError(kItemNotFound);
  return it->second;
}

std::string TlibimobiledeviceInfo::GetDeviceName() { return GetDeviceValues("devicename"); }

std::string TlibimobiledeviceInfo::GetProductVersion() { return GetDeviceValues("productversion"); }

int32_t TlibimobiledeviceInfo::GetProductVersionMajor() { return GetProductVersionSubValue(0); }

int32_t TlibimobiledeviceInfo::GetProductVersionMinor() { return GetProductVersionSubValue(1); }

int32_t TlibimobiledeviceInfo::GetProductVersionSubValue(int AIndex) {
  const std::vector<std::string> parts = SplitVersion(GetProductVersion());
  if (parts.empty()) return 1;
  if (AIndex < 0 || static_cast<std::size_t>(AIndex) >= parts.size())
    throw EListError(FormatText("List index out of bounds (%d)", AIndex));
  return ToIntDef(parts[static_cast<std::size_t>(AIndex)], -1);
}

std::string TlibimobiledeviceInfo::GetDeviceIdentifier() {
  LoadIfNeeded();
  return fDeviceIdentifier;
}

std::string TlibimobiledeviceInfo::GetFirewireId() {
  LoadIfNeeded();
  return fFirewireId;
}

void TlibimobiledeviceInfo::GetAllDeviceValues(std::map<std::string, std::string>& ADictionary) {
  LoadIfNeeded();
  for (const auto& [key, value] : fDeviceValues) ADictionary[key] = value;
}
