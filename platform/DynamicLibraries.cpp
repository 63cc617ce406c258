#include "platform/DynamicLibraries.h"

#include <dlfcn.h>

#include <array>
#include <mutex>
#include <utility>

#include "platform/TextUtils.h"

namespace platform::Libraries {
namespace {

struct TLibraryMapping {
  const char* Requested;
  const char* Soname;  // nullptr: not available on this system
};

// Debian 12's sonames. FFmpeg is 5.1 there.
constexpr std::array<TLibraryMapping, 13> kLibraries{{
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
    {"QTMLClient.dll", nullptr},
}};

const TLibraryMapping* Find(const std::string& AName) {
  for (const auto& mapping : kLibraries)
    if (Text::SameTextIgnoreCase(AName, mapping.Requested)) return &mapping;
  return nullptr;
}

std::mutex gDlErrorMutex;  // dlerror's text is per thread in glibc, but keep load+error paired

}  // namespace

std::string ResolveLibraryName(const std::string& AName) {
  const TLibraryMapping* mapping = Find(AName);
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
  if (IsUnavailableLibrary(AName)) {
    AError = AName + ": library not installed";
    return nullptr;
  }
  std::lock_guard lock(gDlErrorMutex);
  void* handle = dlopen(ResolveLibraryName(AName).c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* error = dlerror();
    AError = error ? error : (AName + ": cannot be loaded");
  }
  return handle;
}

void* GetProcAddress(void* AHandle, const char* ARoutine) {
  if (!AHandle || !ARoutine) return nullptr;
  return dlsym(AHandle, ARoutine);
}

void FreeLibrary(void* AHandle) {
  if (AHandle) dlclose(AHandle);
}

}  // namespace platform::Libraries
