#pragma once
// The folders the program keeps its data in, mapped onto the XDG layout.
// Every folder returned ends with "/" (an empty result means the machine has no such folder).

#include <string>

namespace platform::Folders {

enum class TSpecialFolder {
  LocalAppData,          // $XDG_DATA_HOME, else ~/.local/share
  RoamingAppData,        // $XDG_CONFIG_HOME, else ~/.config
  CommonAppData,         // $LY_COMMON_APPDATA, else /var/lib
  Profile,               // $HOME
  Documents,             // XDG documents folder, else ~/Documents
  Music,                 // XDG music folder (empty when the user has none configured)
  Pictures,              // XDG pictures folder (empty when none configured)
  Videos,                // XDG videos folder (empty when none configured)
  ProgramFilesCommon,    // no counterpart on Linux: always empty
  ProgramFilesCommonX86  // no counterpart on Linux: always empty
};

// The folder, created with its parents when ACreate and missing; empty when there is none.
std::string GetSpecialFolder(TSpecialFolder AFolder, bool ACreate);

// $TMPDIR, else /tmp.
std::string GetTempPath();

// The folder of the running program (from /proc/self/exe).
std::string GetProgramFolder();
std::string GetProgramPath();

// Adds a trailing "/" to a non-empty path that lacks one.
std::string IncludeTrailingPathDelimiter(const std::string& APath);

// Creates the folder and its parents (mode 0755 before umask); true when it exists afterwards.
bool ForceDirectories(const std::string& APath);
// The same for folders that hold what only the user may read: every folder it makes is 0700, and
// the folder itself is made 0700 when it was wider. Folders that were there keep their mode.
bool ForcePrivateDirectories(const std::string& APath);

}  // namespace platform::Folders
