// What a machine set up by scripts/bootstrap.sh must hold for the program to reach its libraries
// and devices: every library of the platform's table (the names the bindings ask for) loads, and
// the daemons through which iPhones are reached and classic iPods ejected are installed. A package
// dropped from scripts/packages.txt fails here.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "platform/DynamicLibraries.h"

namespace {

bool IsExecutable(const std::string& APath) {
  struct stat info {};
  return ::stat(APath.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & S_IXUSR);
}

TEST(RuntimeLibraries, EveryLibraryOfTheTableLoadsUnderTheNameTheProgramAsksFor) {
  const std::vector<std::string> table = platform::Libraries::MappedLibraryNames();
  ASSERT_FALSE(table.empty());
  for (const char* name : {"libimobiledevice-1.0.dll", "libplist-2.0.dll", "sqlite3.dll", "avformat-59.dll",
                           "SDL2.dll", "Magick.Native-Q16-x86.dll", "libheif.so.1"})
    EXPECT_NE(std::find(table.begin(), table.end(), name), table.end()) << name;
  for (const std::string& name : table) {
    SCOPED_TRACE(name);
    if (platform::Libraries::IsUnavailableLibrary(name)) continue;  // QuickTime: not on this system
    std::string error;
    void* handle = platform::Libraries::LoadLibrary(name, error);
    EXPECT_NE(handle, nullptr) << platform::Libraries::ResolveLibraryName(name) << ": " << error;
    // Kept loaded, as the program keeps them: what a library allocates while it loads would
    // otherwise be left without an owner when it is unloaded, and the leak checker reports it.
  }
}

TEST(RuntimeLibraries, TheDaemonThatReachesiPhonesIsInstalled) {
  std::vector<std::string> places = {"/usr/sbin/usbmuxd", "/sbin/usbmuxd", "/usr/bin/usbmuxd",
                                     "/lib/systemd/system/usbmuxd.service",
                                     "/usr/lib/systemd/system/usbmuxd.service"};
  if (const char* path = std::getenv("PATH")) {
    std::istringstream folders(path);
    for (std::string folder; std::getline(folders, folder, ':');)
      if (!folder.empty()) places.push_back(folder + "/usbmuxd");
  }
  bool found = false;
  for (const std::string& place : places) {
    struct stat info {};
    if (place.size() > 8 && place.compare(place.size() - 8, 8, ".service") == 0)
      found = found || (::stat(place.c_str(), &info) == 0 && S_ISREG(info.st_mode));
    else
      found = found || IsExecutable(place);
  }
  EXPECT_TRUE(found) << "usbmuxd is not installed (scripts/packages.txt)";
}

TEST(RuntimeLibraries, TheDiskServiceThatEjectsiPodsIsInstalled) {
  // Eject asks the service over the system bus, which starts it from its activation file.
  struct stat info {};
  EXPECT_EQ(::stat("/usr/share/dbus-1/system-services/org.freedesktop.UDisks2.service", &info), 0)
      << "udisks2 is not installed (scripts/packages.txt)";
  EXPECT_TRUE(IsExecutable("/usr/libexec/udisks2/udisksd"))
      << "udisks2 is not installed (scripts/packages.txt)";
}

}  // namespace
