// The installer's entry points. Each one catches everything: the installer gets false (or its
// outputs untouched), never an exception across the C boundary.

#include "setuputil/ZTLSetup.h"

#include <chrono>
#include <string>

#include "foundation/ProcessUtils.h"
#include "setuputil/SetupClipboard.h"
#include "setuputil/SetupPrograms.h"
#include "setuputil/SetupServices.h"
#include "setuputil/SetupVersion.h"

namespace {

using namespace ztlsetup;

constexpr auto kClipboardTimeout = std::chrono::milliseconds(1000);

// The installer passes its timeouts as unsigned counts of milliseconds (-1 is the longest wait).
std::chrono::milliseconds ServiceTimeout(int32_t ATimeout) {
  return std::chrono::milliseconds(static_cast<uint32_t>(ATimeout));
}

// Runs AWork on a valid unit name with a fresh connection to the service manager.
template <typename TWork>
bool WithService(const char* AServiceName, TWork AWork) noexcept {
  try {
    if (!AServiceName) return false;
    const auto unit = UnitNameFor(AServiceName);
    if (!unit) return false;
    const auto manager = CreateSystemdServiceManager();
    return AWork(*manager, *unit);
  } catch (...) {
    return false;
  }
}

}  // namespace

extern "C" {

bool TerminateProgram(const char* AProgramId, uint32_t ATimeout) {
  try {
    return AProgramId && ztlsetup::TerminateProgram(AProgramId, ATimeout);
  } catch (...) {
    return false;
  }
}

bool ProcessIsRunning(const char* APath) {
  try {
    if (!APath) return false;
    std::string name(APath);
    name.erase(0, name.rfind('/') + 1);
    return !name.empty() && ::ProcessIsRunning(name);
  } catch (...) {
    return false;
  }
}

bool GetVersionNumbersFromStr(const char* AText, int32_t* AMajor, int32_t* AMinor, int32_t* ARelease,
                              int32_t* ABuild) {
  try {
    if (!AText || !AMajor || !AMinor || !ARelease || !ABuild) return false;
    return ztlsetup::GetVersionNumbersFromStr(AText, *AMajor, *AMinor, *ARelease, *ABuild);
  } catch (...) {
    return false;
  }
}

bool ServiceIsStopped(const char* AServiceName) {
  return WithService(AServiceName, [](ISetupServiceManager& AManager, const std::string& AUnit) {
    return AManager.GetServiceState(AUnit) == TServiceState::ssStopped;
  });
}

bool ServiceIsRunning(const char* AServiceName) {
  return WithService(AServiceName, [](ISetupServiceManager& AManager, const std::string& AUnit) {
    return AManager.GetServiceState(AUnit) == TServiceState::ssRunning;
  });
}

bool StopService(const char* AServiceName, int32_t ATimeout) {
  return WithService(AServiceName, [&](ISetupServiceManager& AManager, const std::string& AUnit) {
    return StopServiceAndWait(AManager, AUnit, ServiceTimeout(ATimeout));
  });
}

bool StartService(const char* AServiceName, int32_t ATimeout) {
  return WithService(AServiceName, [&](ISetupServiceManager& AManager, const std::string& AUnit) {
    return StartServiceAndWait(AManager, AUnit, ServiceTimeout(ATimeout));
  });
}

bool ServiceExists(const char* AServiceName) {
  return WithService(AServiceName, [](ISetupServiceManager& AManager, const std::string& AUnit) {
    return AManager.ServiceExists(AUnit);
  });
}

bool AddServiceDescription(const char* AServiceName, const char* ADescription) {
  try {
    if (!AServiceName || !ADescription) return false;
    const auto unit = UnitNameFor(AServiceName);
    if (!unit) return false;
    WriteServiceDescription(GetUnitConfigurationFolder(), *unit, ADescription);
  } catch (...) {
    return false;
  }
  // The description is in place; whether systemd has read it yet does not change that.
  try {
    CreateSystemdServiceManager()->ReloadConfiguration();
  } catch (...) {
  }
  return true;
}

// An installer here has no window procedures to replace: pasting into its fields already works.
void SubclassControl(void*) {}
void ReClassControl(void*) {}

void GetClipboardText(char* ABuffer, int32_t* ALength) {
  try {
    if (!ABuffer || !ALength || *ALength < 1) return;
    if (const auto text = ReadClipboardText(kClipboardTimeout)) CopyTextToBuffer(*text, ABuffer, ALength);
  } catch (...) {
  }
}

}  // extern "C"
