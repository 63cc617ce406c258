#pragma once
// The checker's automatic start: the desktop entry "ZTLKestrun.desktop" in the system's autostart
// folder, which only root may change.

#include <string>

namespace checker {

// $LY_AUTOSTART_DIR, else "/etc/xdg/autostart/"; ends with "/".
std::string AutostartFolder();
std::string AutostartEntryPath();
// Deletes the entry; a missing entry counts as removed. False when it could not be deleted.
bool RemoveAutostartEntry(const std::string& APath);
// The message shown when the entry could not be removed, naming it.
std::string AutostartRemovalFailedText(const std::string& APath);

inline constexpr const char* kAutostartQuestion =
    "This will prevent the ZTL Application Updater from running when \r\n"
    "your system starts up.  You will NOT be notified with new versions \r\n"
    "become availble.\r\n\r\n"
    "Is this correct?";
inline constexpr const char* kAlsoCloseQuestion =
    "Would you like to also close this instance of the \r\nZTL Application Updater at this time?";

}  // namespace checker
