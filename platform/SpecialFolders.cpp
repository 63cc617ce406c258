/*
 * Works out the program's standard folders from environment variables and the user's
 * user-dirs.dirs file, falling back to fixed places under the home folder, and returns each with a
 * trailing "/". GetSpecialFolder picks a path for each enum value and then, when asked, creates it
 * through ForceDirectories. ForcePrivateDirectories makes each missing folder with mkdir at mode
 * 0700 instead. The program path is read from the /proc/self/exe link.
 */
#include "platform/SpecialFolders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace platform::Folders {
namespace fs = std::filesystem;
namespace {

std::string Env(const char* AName) {
  const char* value = std::getenv(AName);
  return value ? std::string(value) : std::string();
}

std::string Home() {
  std::string home = Env("HOME");
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  return home.empty() ? std::string("/") : home;
}

std::string EnvOr(const char* AName, const std::string& ADefault) {
  std::string value = Env(AName);
  // XDG says relative values are invalid and must be ignored.
  return (value.empty() || value[0] != '/') ? ADefault : value;
}

// Reads XDG_<AKey>_DIR from the user's user-dirs.dirs; empty when not configured.
std::string XdgUserDir(const std::string& AKey) {
  const std::string config = EnvOr("XDG_CONFIG_HOME", Home() + "/.config");
  std::ifstream in(config + "/user-dirs.dirs");
  const std::string prefix = "XDG_" + AKey + "_DIR=";
  std::string line;
  while (std::getline(in, line)) {
    // Only lines that start with the prefix count, e.g. "XDG_MUSIC_DIR=" for "MUSIC"; the first
    // such line decides.
    if (line.rfind(prefix, 0) != 0) continue;
    std::string value = line.substr(prefix.size());
    // "\"$HOME/Music\"" loses its quotes here, and the next line turns "$HOME/Music" into Home() +
    // "/Music".
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    if (value.rfind("$HOME", 0) == 0) value = Home() + value.substr(5);
    // A value still not absolute after the expansion counts as not configured.
    if (value.empty() || value[0] != '/') return {};
    // The desktop sets unused folders to $HOME itself; that is not a folder of its own.
    if (IncludeTrailingPathDelimiter(fs::path(value).lexically_normal().string()) ==
        IncludeTrailingPathDelimiter(fs::path(Home()).lexically_normal().string()))
      return {};
    return value;
  }
  return {};
}

}  // namespace

std::string IncludeTrailingPathDelimiter(const std::string& APath) {
  if (APath.empty() || APath.back() == '/') return APath;
  return APath + "/";
}

bool ForceDirectories(const std::string& APath) {
  if (APath.empty()) return false;
  std::error_code ec;
  // Errors are ignored; the answer comes from is_directory, so a folder that another process made
  // meanwhile still counts.
  fs::create_directories(APath, ec);
  return fs::is_directory(APath, ec);
}

bool ForcePrivateDirectories(const std::string& APath) {
  if (APath.empty()) return false;
  // Made from the top down, each missing folder at once with its final mode: there is no moment
  // in which another user could open one.
  fs::path built;
  // Iterating "/a/b/" yields "/", "a", "b" and an empty last part, so built grows "/", "/a",
  // "/a/b". EEXIST lets folders that were already there pass.
  for (const fs::path& part : fs::path(APath)) {
    built /= part;
    if (part.empty() || part == "/") continue;
    if (::mkdir(built.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat info {};
  if (::stat(APath.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
  // Only this user's folder is narrowed. Masking with 0700 keeps the owner bits and drops the type
  // bits: 040755 becomes 0700. A failed chmod still answers true.
  if ((info.st_mode & 077) != 0 && info.st_uid == ::geteuid()) ::chmod(APath.c_str(), info.st_mode & 0700);
  return true;
}

std::string GetSpecialFolder(TSpecialFolder AFolder, bool ACreate) {
  std::string path;
  switch (AFolder) {
    case TSpecialFolder::LocalAppData:
      path = EnvOr("XDG_DATA_HOME", Home() + "/.local/share");
      break;
    case TSpecialFolder::RoamingAppData:
      path = EnvOr("XDG_CONFIG_HOME", Home() + "/.config");
      break;
    case TSpecialFolder::CommonAppData:
      path = EnvOr("LY_COMMON_APPDATA", "/var/lib");
      break;
    case TSpecialFolder::Profile:
      path = Home();
      break;
    case TSpecialFolder::Documents: {
      path = XdgUserDir("DOCUMENTS");
      if (path.empty()) path = Home() + "/Documents";
      break;
    }
    case TSpecialFolder::Music:
      path = XdgUserDir("MUSIC");
      break;
    case TSpecialFolder::Pictures:
      path = XdgUserDir("PICTURES");
      break;
    case TSpecialFolder::Videos:
      path = XdgUserDir("VIDEOS");
      break;
    case TSpecialFolder::ProgramFilesCommon:
    case TSpecialFolder::ProgramFilesCommonX86:
      // Returns before the shared tail, so nothing is created.
      return {};
  }
  if (path.empty()) return {};
  std::error_code ec;
  // A missing folder is still returned, with "/", when ACreate is false; when ACreate is true and
  // it cannot be made, the answer is empty.
  if (!fs::is_directory(path, ec)) {
    if (!ACreate || !ForceDirectories(path))
      return ACreate ? std::string() : IncludeTrailingPathDelimiter(path);
  }
  return IncludeTrailingPathDelimiter(path);
}

std::string GetTempPath() { return IncludeTrailingPathDelimiter(EnvOr("TMPDIR", "/tmp")); }

std::string GetProgramPath() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : exe.string();
}

std::string GetProgramFolder() {
  const std::string exe = GetProgramPath();
  if (exe.empty()) return {};
  // "/usr/bin/ly" gives "/usr/bin/".
  return IncludeTrailingPathDelimiter(fs::path(exe).parent_path().string());
}

}  // namespace platform::Folders
