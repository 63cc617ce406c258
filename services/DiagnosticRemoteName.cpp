/*
 * Builds the remote name of a diagnostic package from a per-user installation id, a hashed machine
 * id and a local timestamp. The installation id is read from the user's settings and is made and
 * written only when it is missing, empty or holds '~', the name's separator.
 */
#include "services/DiagnosticRemoteName.h"

#include <systemd/sd-id128.h>

#include <cstdio>
#include <mutex>

#include "platform/ProductConstants.h"
#include "platform/Registry.h"

namespace {

// Our application id for the machine-specific hash (fixed for this program).
constexpr sd_id128_t kAppId = SD_ID128_MAKE(6b, 2e, 91, 0c, 47, d8, 4f, 3a, 9e, 15, c2, 70, 88, a4, 5d, e1);
constexpr char kInstallationIdValue[] = "InstallationId";

// A random 128-bit id written as a hyphenated UUID; if no randomness is available, this raises.
std::string NewUuid() {
  sd_id128_t id;
  if (sd_id128_randomize(&id) < 0) throw std::runtime_error("No random identifier could be made");
  char text[SD_ID128_UUID_STRING_MAX];
  return sd_id128_to_uuid_string(id, text);
}

}  // namespace

std::string GetInstallationId() {
  // Keeps two threads of this process from each writing a different new id.
  static std::mutex lock;
  std::lock_guard guard(lock);
  using namespace platform::Registry;
  auto key = OpenKey(THive::CurrentUser, kProductSettingsKey, TAccess::ReadWrite, true);
  if (!key) throw std::runtime_error("The user's settings cannot be written");
  if (key->GetValueType(kInstallationIdValue) == TValueType::String) {
    std::string id = key->ReadString(kInstallationIdValue);
    if (!id.empty() && id.find('~') == std::string::npos) return id;
  }
  const std::string id = NewUuid();
  key->WriteString(kInstallationIdValue, id);
  return id;
}

std::string GetComputerId() {
  sd_id128_t id;
  // The same value on every call for one machine; "unknown-computer" when it cannot be read.
  if (sd_id128_get_machine_app_specific(kAppId, &id) < 0) return "unknown-computer";
  char text[SD_ID128_STRING_MAX];
  return sd_id128_to_string(id, text);
}

std::string BuildDiagnosticRemoteName(TDateTime ALocalTime) {
  const auto p = platform::DateTime::Decode(ALocalTime);
  char stamp[64];
  // The year is zero-padded to four digits, the other fields to two.
  std::snprintf(stamp, sizeof stamp, "%.4d%.2d%.2d-%.2d-%.2d-%.2d", p.Year, p.Month, p.Day, p.Hour, p.Minute,
                p.Second);
  return GetInstallationId() + "~" + GetComputerId() + "~" + stamp + ".lytp";
}
