/*
 * Locates the checker's autostart desktop entry, deletes it, and builds the failure message that
 * splits the entry's path into folder and file name.
 */
#include "checker/Autostart.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace checker {

std::string AutostartFolder() {
  const char* folder = std::getenv("LY_AUTOSTART_DIR");
  // An unset or empty variable falls back to the default, so result is never empty and back()
  // below is valid.
  std::string result = folder && *folder ? folder : "/etc/xdg/autostart/";
  if (result.back() != '/') result += '/';
  return result;
}

std::string AutostartEntryPath() { return AutostartFolder() + "ZTLKestrun.desktop"; }

bool RemoveAutostartEntry(const std::string& APath) {
  // An entry already gone (ENOENT) counts as removed; errno is read only after unlink failed.
  return ::unlink(APath.c_str()) == 0 || errno == ENOENT;
}

std::string AutostartRemovalFailedText(const std::string& APath) {
  // With no slash, rfind gives npos and npos + 1 wraps to 0, so the folder part is empty and the
  // whole path is the file name.
  const auto slash = APath.rfind('/');
  return "The auto-run setting could not be removed.  This is most likely \r\n"
         "because the program does not have permission to modify the system \r\n"
         "autostart folder where the setting is stored.  You can either \r\n"
         "restart the ZTL Application Updater running it with an administrator \r\n"
         "level account and perform this operation again, or you can disable \r\n"
         "the setting yourself by editing the following folder:\r\n"
         "    " +
         APath.substr(0, slash + 1) + "\r\nand removing the file named \"" + APath.substr(slash + 1) +
         "\" from it.";
}

}  // namespace checker
