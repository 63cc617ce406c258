/*
 * Talks to systemd over the system bus with sd-bus, and writes description drop-ins for units.
 * TSystemdServiceManager opens one bus connection in its constructor and uses it for every call
 * until it is destroyed. Each query first turns the unit name into an object path with LoadUnit,
 * then reads string properties of that object, and Fail turns any failed call into an
 * ESetupServiceError. The wait helpers see only the ISetupServiceManager interface and poll
 * GetServiceState. UnitNameFor checks and completes a name before it is used on the bus or in a
 * path.
 */
#include "setuputil/SetupServices.h"

#include <sys/stat.h>
#include <systemd/sd-bus.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include "foundation/Streams.h"

namespace ztlsetup {

namespace {

using namespace std::chrono_literals;

// The bus name, the manager's object path and the two interfaces of systemd's D-Bus API that the
// calls below address.
constexpr const char* kSystemd = "org.freedesktop.systemd1";
constexpr const char* kManagerPath = "/org/freedesktop/systemd1";
constexpr const char* kManagerInterface = "org.freedesktop.systemd1.Manager";
constexpr const char* kUnitInterface = "org.freedesktop.systemd1.Unit";
constexpr auto kStatePoll = 15ms;
// UnitNameFor checks this limit on the full name, with any added ".service" counted.
constexpr std::size_t kUnitNameMax = 255;

// Only these suffixes count as a unit type. A name ending in any other suffix, such as "foo.bar",
// gets ".service" added and becomes "foo.bar.service".
constexpr std::array<std::string_view, 11> kUnitTypes{
    "service", "socket", "target", "device", "mount", "automount", "swap", "timer", "path", "slice", "scope"};

// Bytes of 0x80 and above fall outside every range and are refused.
bool IsUnitNameCharacter(char C) {
  return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9') ||
         std::strchr(":-_.\\@", C) != nullptr;
}

// Frees what sd-bus hands out on every path.
struct TBusError {
  sd_bus_error Value = SD_BUS_ERROR_NULL;
  ~TBusError() { sd_bus_error_free(&Value); }
};
struct TBusMessage {
  sd_bus_message* Value = nullptr;
  ~TBusMessage() { sd_bus_message_unref(Value); }
};

// The bus error's name and message are used when set; otherwise AResult is a negated errno, such
// as -EACCES, and strerror(-AResult) describes it.
[[noreturn]] void Fail(const std::string& AWhat, int AResult, const sd_bus_error& AError) {
  std::string text = AWhat + ": ";
  if (sd_bus_error_is_set(&AError))
    text += std::string(AError.name) + (AError.message ? std::string(" ") + AError.message : std::string());
  else
    text += std::strerror(-AResult);
  throw ESetupServiceError(text);
}

class TSystemdServiceManager : public ISetupServiceManager {
 public:
  TSystemdServiceManager() {
    const int r = sd_bus_open_system(&fBus);
    if (r < 0) {
      fBus = nullptr;
      throw ESetupServiceError(std::string("cannot reach the system bus: ") + std::strerror(-r));
    }
    // No password prompt may appear in the middle of an installation: a request the caller has
    // no right to make is refused instead.
    sd_bus_set_allow_interactive_authorization(fBus, 0);
  }
  ~TSystemdServiceManager() override { sd_bus_flush_close_unref(fBus); }

  // A unit without a file still loads with state "not-found". Any other load state, "masked" or
  // "error" among them, counts as existing.
  bool ServiceExists(const std::string& AUnit) override { return LoadState(LoadUnit(AUnit)) != "not-found"; }

  TServiceState GetServiceState(const std::string& AUnit) override {
    const std::string path = LoadUnit(AUnit);
    if (LoadState(path) == "not-found") return TServiceState::ssNotFound;
    const std::string active = UnitProperty(path, "ActiveState");
    if (active == "active") return TServiceState::ssRunning;
    // A failed unit counts as stopped. Transitional states such as "activating" or "deactivating"
    // give ssOther, so the waits keep polling through them.
    if (active == "inactive" || active == "failed") return TServiceState::ssStopped;
    return TServiceState::ssOther;
  }

  // StartUnit and StopUnit only queue a job and return its path, which is not read here.
  // Completion is seen only by polling the state.
  void StartService(const std::string& AUnit) override { QueueJob("StartUnit", AUnit); }
  void StopService(const std::string& AUnit) override { QueueJob("StopUnit", AUnit); }

  void ReloadConfiguration() override {
    TBusError error;
    TBusMessage reply;
    // The empty signature sends no arguments. The call blocks until the manager answers.
    const int r = sd_bus_call_method(fBus, kSystemd, kManagerPath, kManagerInterface, "Reload", &error.Value,
                                     &reply.Value, "");
    if (r < 0) Fail("Reload", r, error.Value);
  }

 private:
  // The unit's object, loading its configuration when it is not loaded yet (GetUnit would fail
  // for an installed unit nobody has used). A unit without a file still gets an object, whose
  // load state is "not-found".
  std::string LoadUnit(const std::string& AUnit) {
    TBusError error;
    TBusMessage reply;
    int r = sd_bus_call_method(fBus, kSystemd, kManagerPath, kManagerInterface, "LoadUnit", &error.Value,
                               &reply.Value, "s", AUnit.c_str());
    if (r < 0) Fail("LoadUnit " + AUnit, r, error.Value);
    const char* path = nullptr;
    // path points into the reply message, so it is copied into the returned string before reply
    // unrefs the message at scope exit. A failed read leaves error unset, so Fail reports
    // strerror.
    r = sd_bus_message_read(reply.Value, "o", &path);
    if (r < 0) Fail("LoadUnit " + AUnit, r, error.Value);
    return path;
  }

  std::string LoadState(const std::string& APath) { return UnitProperty(APath, "LoadState"); }

  std::string UnitProperty(const std::string& APath, const char* AName) {
    TBusError error;
    char* value = nullptr;
    const int r = sd_bus_get_property_string(fBus, kSystemd, APath.c_str(), kUnitInterface, AName,
                                             &error.Value, &value);
    if (r < 0) Fail(std::string(AName) + " of " + APath, r, error.Value);
    // sd_bus_get_property_string hands back a malloc'd string, so it is copied first and then
    // freed.
    std::string result(value);
    std::free(value);
    return result;
  }

  void QueueJob(const char* AMethod, const std::string& AUnit) {
    TBusError error;
    TBusMessage reply;
    const int r = sd_bus_call_method(fBus, kSystemd, kManagerPath, kManagerInterface, AMethod, &error.Value,
                                     &reply.Value, "ss", AUnit.c_str(), "replace");
    if (r < 0) Fail(std::string(AMethod) + " " + AUnit, r, error.Value);
  }

  sd_bus* fBus = nullptr;
};

}  // namespace

std::unique_ptr<ISetupServiceManager> CreateSystemdServiceManager() {
  return std::make_unique<TSystemdServiceManager>();
}

std::optional<std::string> UnitNameFor(std::string_view AServiceName) {
  if (AServiceName.empty() || AServiceName.find("..") != std::string_view::npos) return std::nullopt;
  if (!std::all_of(AServiceName.begin(), AServiceName.end(), IsUnitNameCharacter)) return std::nullopt;
  std::string unit(AServiceName);
  const std::size_t dot = unit.rfind('.');
  const bool hasType =
      dot != std::string::npos && std::find(kUnitTypes.begin(), kUnitTypes.end(),
                                            std::string_view(unit).substr(dot + 1)) != kUnitTypes.end();
  // "foo" becomes "foo.service" and "backup.timer" stays as it is. ".service" has its dot at 0 and
  // is refused.
  if (!hasType)
    unit += ".service";
  else if (dot == 0)
    return std::nullopt;  // a type without a name
  // The check comes after the suffix is added: 250 bytes plus ".service" gives 258, which is
  // refused.
  if (unit.size() > kUnitNameMax) return std::nullopt;
  return unit;
}

bool WaitForServiceState(ISetupServiceManager& AManager, const std::string& AUnit, TServiceState AWanted,
                         std::chrono::milliseconds ATimeout) {
  const auto deadline = std::chrono::steady_clock::now() + ATimeout;
  for (;;) {
    if (AManager.GetServiceState(AUnit) == AWanted) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    // The sleep is cut to the time left, so a look still falls at or just after the deadline. A
    // timeout of 0 gives exactly one look.
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(kStatePoll, deadline - now));
  }
}

bool StopServiceAndWait(ISetupServiceManager& AManager, const std::string& AUnit,
                        std::chrono::milliseconds ATimeout) {
  // A unit that is already stopped, or failed, gets no stop job at all.
  if (AManager.GetServiceState(AUnit) == TServiceState::ssStopped) return true;
  AManager.StopService(AUnit);
  return WaitForServiceState(AManager, AUnit, TServiceState::ssStopped, ATimeout);
}

bool StartServiceAndWait(ISetupServiceManager& AManager, const std::string& AUnit,
                         std::chrono::milliseconds ATimeout) {
  if (AManager.GetServiceState(AUnit) == TServiceState::ssRunning) return true;
  AManager.StartService(AUnit);
  return WaitForServiceState(AManager, AUnit, TServiceState::ssRunning, ATimeout);
}

std::string GetUnitConfigurationFolder() {
  // An empty variable counts as unset.
  if (const char* folder = std::getenv("LY_SYSTEMD_UNIT_DIR"); folder && *folder) return folder;
  return "/etc/systemd/system";
}

std::string DescriptionDropIn(std::string_view ADescription) {
  std::string text;
  text.reserve(ADescription.size());
  // Example: "a\r\nb%c" becomes "a b%%c", because "\r\n" gives one blank and "%" is doubled.
  for (std::size_t i = 0; i < ADescription.size(); ++i) {
    const auto byte = static_cast<unsigned char>(ADescription[i]);
    if (byte == '\r' || byte == '\n') {
      // Only a break right after another break is merged. A break that follows any other byte adds
      // its own blank.
      const bool follows = i > 0 && (ADescription[i - 1] == '\r' || ADescription[i - 1] == '\n');
      if (!follows) text += ' ';  // a run of line breaks is one blank
    } else if (byte == 0xC2 && i + 1 < ADescription.size() &&
               static_cast<unsigned char>(ADescription[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(ADescription[i + 1]) <= 0x9F) {
      ++i;  // U+0080..U+009F, the second set of control characters
    } else if (byte < 0x20 || byte == 0x7F) {
      // dropped
    } else if (byte == '%') {
      text += "%%";
    } else {
      text += static_cast<char>(byte);
    }
  }
  return "[Unit]\nDescription=" + text + "\n";
}

void WriteServiceDescription(const std::string& AFolder, const std::string& AUnit,
                             std::string_view ADescription) {
  // This avoids a double slash, so "/etc/systemd/system/" and "foo.service" give
  // "/etc/systemd/system/foo.service.d".
  const bool slash = !AFolder.empty() && AFolder.back() == '/';
  const std::string dropIns = AFolder + (slash ? "" : "/") + AUnit + ".d";
  if (::mkdir(dropIns.c_str(), 0755) != 0) {
    const int error = errno;
    struct stat st {};
    // An existing directory is accepted, so a second run succeeds. An existing file of that name
    // throws with EEXIST.
    if (error != EEXIST || ::stat(dropIns.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
      throw std::system_error(error, std::generic_category(), "mkdir " + dropIns);
  }
  const std::string content = DescriptionDropIn(ADescription);
  TReplacingFileStream file(dropIns + "/50-description.conf", 0644);
  if (file.Write(content.data(), static_cast<int64_t>(content.size())) !=
      static_cast<int64_t>(content.size()))
    throw std::system_error(EIO, std::generic_category(), "write " + file.TargetFileName());
  // Commit is reached only after the whole content was written; a short write throws before it.
  file.Commit();
}

}  // namespace ztlsetup
