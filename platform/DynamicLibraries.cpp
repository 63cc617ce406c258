/*
 * Maps the library file names the program asks for to this system's shared objects through a fixed
 * table. It then loads them with dlopen, or checks for their files without loading them. Find is
 * the table lookup behind ResolveLibraryName, IsUnavailableLibrary and LoadLibrary. LibraryExists
 * walks the folders that LibraryFolders gathers and tests each candidate's ELF header with
 * IsLoadableFile. The loader configuration, with its includes followed, is read once and cached
 * for the process, while LD_LIBRARY_PATH is read again on every call.
 */
#include "platform/DynamicLibraries.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <glob.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "platform/TextUtils.h"

namespace platform::Libraries {
namespace {

// One table row: the name asked for, matched without regard to case, and the soname loaded in its
// place.
struct TLibraryMapping {
  const char* Requested;
  const char* Soname;  // nullptr: not available on this system
};

// Debian 12's sonames. FFmpeg is 5.1 there.
constexpr std::array<TLibraryMapping, 14> kLibraries{{
    {"libimobiledevice-1.0.dll", "libimobiledevice-1.0.so.6"},
    {"libplist-2.0.dll", "libplist-2.0.so.3"},
    {"sqlite3.dll", "libsqlite3.so.0"},
    {"avcodec-59.dll", "libavcodec.so.59"},
    {"avformat-59.dll", "libavformat.so.59"},
    {"avutil-57.dll", "libavutil.so.57"},
    {"swscale-6.dll", "libswscale.so.6"},
    {"swresample-4.dll", "libswresample.so.4"},
    {"avfilter-8.dll", "libavfilter.so.8"},
    {"avdevice-59.dll", "libavdevice.so.59"},
    {"SDL2.dll", "libSDL2-2.0.so.0"},
    {"Magick.Native-Q16-x86.dll", "libMagickWand-6.Q16.so.6"},
    {"libheif.so.1", "libheif.so.1"},
    {"QTMLClient.dll", nullptr},
}};

// Linear search in table order: the first matching row wins, and nullptr means the name is not in
// the table.
const TLibraryMapping* Find(const std::string& AName) {
  for (const auto& mapping : kLibraries)
    if (Text::SameTextIgnoreCase(AName, mapping.Requested)) return &mapping;
  return nullptr;
}

std::mutex gDlErrorMutex;  // dlerror's text is per thread in glibc, but keep load+error paired

// A readable ELF file of this process's word size.
bool IsLoadableFile(const std::string& APath) {
  // Reads only the first EI_NIDENT bytes. A short read, missing ELF magic or another word size
  // counts as not loadable.
  const int fd = ::open(APath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  unsigned char ident[EI_NIDENT] = {};
  const bool read = ::read(fd, ident, sizeof ident) == static_cast<ssize_t>(sizeof ident);
  ::close(fd);
  return read && ident[EI_MAG0] == ELFMAG0 && ident[EI_MAG1] == ELFMAG1 && ident[EI_MAG2] == ELFMAG2 &&
         ident[EI_MAG3] == ELFMAG3 && ident[EI_CLASS] == (sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32);
}

// The folders a configuration file of the dynamic loader names, its includes followed.
void ReadLoaderConfig(const std::string& AFile, std::vector<std::string>& AFolders,
                      std::set<std::string>& ASeen, int ADepth) {
  // The depth limit and the set of files already read stop include cycles; a file included twice
  // is read only the first time.
  if (ADepth > 8 || !ASeen.insert(AFile).second) return;
  std::ifstream in(AFile);
  std::string line;
  while (std::getline(in, line)) {
    // Cuts everything from the first '#' and trims blanks, so comment-only lines come out empty
    // and are skipped.
    line = line.substr(0, line.find('#'));
    line = std::string(Text::Trim(line, " \t\r"));
    if (line.empty()) continue;
    // An include line needs a blank or tab after the word. Since the line is trimmed, text always
    // follows, so the search below finds where the pattern starts.
    if (line.rfind("include", 0) == 0 && line.size() > 7 && (line[7] == ' ' || line[7] == '\t')) {
      std::string pattern = line.substr(line.find_first_not_of(" \t", 7));
      if (!pattern.empty() && pattern.front() != '/')
        pattern = AFile.substr(0, AFile.rfind('/') + 1) + pattern;
      glob_t found{};
      // glob sorts its matches by default, so included files are read in name order; a pattern
      // with no match adds nothing.
      if (::glob(pattern.c_str(), 0, nullptr, &found) == 0)
        for (std::size_t i = 0; i < found.gl_pathc; ++i)
          ReadLoaderConfig(found.gl_pathv[i], AFolders, ASeen, ADepth + 1);
      ::globfree(&found);
    } else if (line.front() == '/') {
      // Only absolute paths are taken as folders; any other line is ignored.
      AFolders.push_back(line);
    }
  }
}

std::vector<std::string> LibraryFolders() {
  std::vector<std::string> folders;
  if (const char* path = std::getenv("LD_LIBRARY_PATH")) {
    std::string list = path;
    // Splits on ':' or ';' and skips empty pieces, so "/a::/b" gives /a and /b. Running while
    // start <= size also takes the piece after the last separator.
    for (std::size_t start = 0; start <= list.size();) {
      std::size_t end = list.find_first_of(":;", start);
      if (end == std::string::npos) end = list.size();
      if (end > start) folders.push_back(list.substr(start, end - start));
      start = end + 1;
    }
  }
  // The loader's configuration is read once: the start-up check asks for several libraries in
  // turn, and the file does not change while the program runs.
  static const std::vector<std::string> configured = [] {
    std::vector<std::string> result;
    std::set<std::string> seen;
    ReadLoaderConfig("/etc/ld.so.conf", result, seen, 0);
    // The standard folders come after the configured ones, so they are searched last.
    for (const char* folder : {"/lib", "/usr/lib", "/lib64", "/usr/lib64"}) result.emplace_back(folder);
    return result;
  }();
  // LD_LIBRARY_PATH folders come first, then the cached configuration.
  folders.insert(folders.end(), configured.begin(), configured.end());
  return folders;
}

}  // namespace

std::string ResolveLibraryName(const std::string& AName) {
  const TLibraryMapping* mapping = Find(AName);
  // A row without a soname, or a name not in the table, returns AName as it is.
  if (mapping && mapping->Soname) return mapping->Soname;
  return AName;
}

bool IsUnavailableLibrary(const std::string& AName) {
  const TLibraryMapping* mapping = Find(AName);
  return mapping && !mapping->Soname;
}

std::vector<std::string> MappedLibraryNames() {
  std::vector<std::string> names;
  for (const auto& mapping : kLibraries) names.emplace_back(mapping.Requested);
  return names;
}

void* LoadLibrary(const std::string& AName, std::string& AError) {
  // Names the table marks unavailable fail before dlopen is called.
  if (IsUnavailableLibrary(AName)) {
    AError = AName + ": library not installed";
    return nullptr;
  }
  // Held across dlopen and dlerror so that the message read belongs to this call.
  std::lock_guard lock(gDlErrorMutex);
  void* handle = dlopen(ResolveLibraryName(AName).c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* error = dlerror();
    // Uses its own message when dlerror gives none.
    AError = error ? error : (AName + ": cannot be loaded");
  }
  return handle;
}

bool LibraryExists(const std::string& AName) {
  if (IsUnavailableLibrary(AName)) return false;
  const std::string name = ResolveLibraryName(AName);
  if (name.empty()) return false;
  // A name with a slash is a path and is checked alone. A bare name is tried in each folder in
  // turn, stopping at the first loadable file.
  if (name.find('/') != std::string::npos) return IsLoadableFile(name);
  for (const std::string& folder : LibraryFolders())
    if (IsLoadableFile(folder + "/" + name)) return true;
  return false;
}

void* GetProcAddress(void* AHandle, const char* ARoutine) {
  // A null handle or routine name gives nullptr without calling dlsym.
  if (!AHandle || !ARoutine) return nullptr;
  return dlsym(AHandle, ARoutine);
}

void FreeLibrary(void* AHandle) {
  // A null handle is ignored.
  if (AHandle) dlclose(AHandle);
}

}  // namespace platform::Libraries
