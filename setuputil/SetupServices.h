#pragma once
// Services for the installer: systemd units, asked over the system bus.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ztlsetup {

// A failed or refused request to the service manager, with the manager's own message.
class ESetupServiceError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class TServiceState { ssNotFound, ssStopped, ssRunning, ssOther };

// What the service exports need of the system's service manager. Every call throws
// ESetupServiceError when the manager cannot be reached or answers with an error.
class ISetupServiceManager {
 public:
  virtual ~ISetupServiceManager() = default;
  virtual bool ServiceExists(const std::string& AUnit) = 0;
  virtual TServiceState GetServiceState(const std::string& AUnit) = 0;
  // Queue the start or stop of a unit, replacing whatever job the unit has; returns at once.
  virtual void StartService(const std::string& AUnit) = 0;
  virtual void StopService(const std::string& AUnit) = 0;
  // Re-reads the unit files and their drop-ins.
  virtual void ReloadConfiguration() = 0;
};

// systemd over sd-bus on the system bus (DBUS_SYSTEM_BUS_ADDRESS moves it). Requests never ask for
// interactive authorisation: what the caller may not do is refused. Throws ESetupServiceError when
// the bus cannot be opened.
std::unique_ptr<ISetupServiceManager> CreateSystemdServiceManager();

// The unit a service name means: a name without a unit-type suffix gets ".service". Empty when
// the name cannot be a unit name (empty, a character systemd does not allow in one -- "/" and
// control characters among them --, "..", an empty name before the suffix, over 255 bytes).
std::optional<std::string> UnitNameFor(std::string_view AServiceName);

// Waits for AUnit to reach AWanted, asking every 15 ms on a monotonic clock, up to ATimeout.
bool WaitForServiceState(ISetupServiceManager& AManager, const std::string& AUnit, TServiceState AWanted,
                         std::chrono::milliseconds ATimeout);

// Stops (starts) the unit unless it is stopped (running) already and waits for it. True when
// the last look found it stopped (running).
bool StopServiceAndWait(ISetupServiceManager& AManager, const std::string& AUnit,
                        std::chrono::milliseconds ATimeout);
bool StartServiceAndWait(ISetupServiceManager& AManager, const std::string& AUnit,
                         std::chrono::milliseconds ATimeout);

// The folder of the system's own unit files and drop-ins: $LY_SYSTEMD_UNIT_DIR (a setting; tests
// use a folder of their own), else "/etc/systemd/system".
std::string GetUnitConfigurationFolder();

// The drop-in that gives a unit its description. Line breaks become one blank, other control
// characters go, and "%" is doubled (systemd expands "%x" specifiers), so the text stays one
// value of one line.
std::string DescriptionDropIn(std::string_view ADescription);

// Writes DescriptionDropIn(ADescription) as "<AFolder>/<AUnit>.d/50-description.conf", making the
// drop-in folder when needed; the file is written aside and renamed into place. Throws on failure.
void WriteServiceDescription(const std::string& AFolder, const std::string& AUnit,
                             std::string_view ADescription);

}  // namespace ztlsetup
