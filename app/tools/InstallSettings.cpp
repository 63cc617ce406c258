// Install step: writes the lines "name type value" of a settings file into the machine hive
// under "Software\ZTL\Lyrabox\8", or the key given after the file (type "string" or "dword"; blank lines and
// lines starting with
// "#" are skipped). Values are never printed: they include the storage keys.
//
//   ly_install_settings <settings file> [<key>]
//
// With --shared-folder it makes the update checker's shared data folder, "ZTL/Kestrun" in the
// common data folder, writable by the desktop's users: owned by the group named (say "users"),
// group-writable and set-group-ID, so the news files that any of them writes keep that group and
// the next one may replace them. A sticky folder would not do: there one user cannot rename over
// another's file. No step follows a symbolic link.
//
//   ly_install_settings --shared-folder <group>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/ProductConstants.h"
#include "platform/Registry.h"
#include "platform/SpecialFolders.h"

namespace {

// Opens (makes, mode 0755) the folder AName in AParent without following a link; -1 with errno.
int OpenOrMakeFolder(int AParent, const char* AName) {
  if (::mkdirat(AParent, AName, 0755) != 0 && errno != EEXIST) return -1;
  return ::openat(AParent, AName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

int MakeSharedFolder(const char* AProgram, const std::string& AGroup) {
  std::vector<char> buffer(16384);
  group entry{};
  group* found = nullptr;
  if (::getgrnam_r(AGroup.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) {
    std::fprintf(stderr, "%s: there is no group \"%s\"\n", AProgram, AGroup.c_str());
    return 1;
  }
  const gid_t gid = found->gr_gid;
  const std::string common =
      platform::Folders::GetSpecialFolder(platform::Folders::TSpecialFolder::CommonAppData, false);
  const int base = ::open(common.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (base < 0) {
    std::fprintf(stderr, "%s: %s: %s\n", AProgram, common.c_str(), std::strerror(errno));
    return 1;
  }
  const int ztl = OpenOrMakeFolder(base, "ZTL");
  const int error = errno;
  ::close(base);
  if (ztl < 0) {
    std::fprintf(stderr, "%s: %sZTL: %s\n", AProgram, common.c_str(), std::strerror(error));
    return 1;
  }
  const int folder = OpenOrMakeFolder(ztl, "Kestrun");
  int result = 0;
  if (folder < 0 || ::fchown(folder, static_cast<uid_t>(-1), gid) != 0 || ::fchmod(folder, 02775) != 0) {
    std::fprintf(stderr, "%s: %sZTL/Kestrun cannot be made the group's: %s\n", AProgram, common.c_str(),
                 std::strerror(errno));
    result = 1;
  } else {
    // News files from before: the group's too, so its members may read and replace them.
    for (const char* name : {"ZTLNews.dat", "OldNews.dat"}) {
      const int file = ::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      if (file < 0) continue;
      struct stat info {};
      if (::fstat(file, &info) == 0 && S_ISREG(info.st_mode) &&
          (::fchown(file, static_cast<uid_t>(-1), gid) != 0 ||
           ::fchmod(file, (info.st_mode & 0777) | 0664) != 0)) {
        std::fprintf(stderr, "%s: %s cannot be made the group's: %s\n", AProgram, name, std::strerror(errno));
        result = 1;
      }
      ::close(file);
    }
  }
  if (folder >= 0) ::close(folder);
  ::close(ztl);
  if (result == 0) std::printf("%sZTL/Kestrun is shared by the group %s\n", common.c_str(), AGroup.c_str());
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--shared-folder") return MakeSharedFolder(argv[0], argv[2]);
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: %s <settings file> [<key>]\n       %s --shared-folder <group>\n", argv[0],
                 argv[0]);
    return 2;
  }
  std::ifstream in(argv[1]);
  if (!in) {
    std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[1]);
    return 1;
  }
  using namespace platform::Registry;
  try {
    auto key =
        OpenKey(THive::LocalMachine, argc == 3 ? argv[2] : kProductSettingsKey, TAccess::ReadWrite, true);
    if (!key) {
      std::fprintf(stderr, "%s: the machine settings cannot be written\n", argv[0]);
      return 1;
    }
    std::string line;
    int number = 0, written = 0;
    while (std::getline(in, line)) {
      ++number;
      const auto first = line.find_first_not_of(" \t\r");
      if (first == std::string::npos || line[first] == '#') continue;
      std::istringstream fields(line);
      std::string name, type, value;
      fields >> name >> type;
      std::getline(fields >> std::ws, value);
      while (!value.empty() && (value.back() == '\r' || value.back() == ' ')) value.pop_back();
      if (name.empty() || value.empty()) {
        std::fprintf(stderr, "%s: line %d: expected \"name type value\"\n", argv[1], number);
        return 1;
      }
      if (type == "string") {
        key->WriteString(name, value);
      } else if (type == "dword") {
        key->WriteDWord(name, static_cast<std::uint32_t>(std::stoul(value)));
      } else {
        std::fprintf(stderr, "%s: line %d: unknown type \"%s\"\n", argv[1], number, type.c_str());
        return 1;
      }
      std::printf("%s written\n", name.c_str());
      ++written;
    }
    return written > 0 ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
    return 1;
  }
}
