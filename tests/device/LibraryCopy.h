#pragma once
// Copies of the installed iOS device library for loader tests: the path of the installed library,
// and a copy that lacks one exported routine.

#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "device/ios/LibiMobileDeviceApi.h"
#include "platform/DynamicLibraries.h"
#include "platform/TempFiles.h"

inline std::string InstalledLibraryPath() {
  void* handle = dlopen(platform::Libraries::ResolveLibraryName(kLibiMobileDeviceLibraryName).c_str(),
                        RTLD_NOW | RTLD_LOCAL);
  if (!handle) return {};
  link_map* map = nullptr;
  std::string path;
  if (dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map) path = map->l_name;
  dlclose(handle);
  return path;
}

// A copy of the installed library in which the exported name ARoutine is renamed (its last
// letter replaced), so the copy loads but lacks that routine.
inline std::string CopyLibraryWithout(const std::string& ARoutine) {
  std::ifstream in(InstalledLibraryPath(), std::ios::binary);
  std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (image.size() < sizeof(Elf64_Ehdr)) return {};
  Elf64_Ehdr header;
  std::memcpy(&header, image.data(), sizeof header);
  std::size_t renamed = 0;
  for (int i = 0; i < header.e_shnum; ++i) {
    Elf64_Shdr symbols;
    std::memcpy(&symbols, image.data() + header.e_shoff + i * header.e_shentsize, sizeof symbols);
    if (symbols.sh_type != SHT_DYNSYM) continue;
    Elf64_Shdr strings;
    std::memcpy(&strings, image.data() + header.e_shoff + symbols.sh_link * header.e_shentsize,
                sizeof strings);
    const std::string wanted = std::string(1, '\0') + ARoutine + '\0';
    const std::size_t begin = strings.sh_offset;
    const std::size_t end = begin + strings.sh_size;
    for (std::size_t at = image.find(wanted, begin); at != std::string::npos && at + wanted.size() <= end;
         at = image.find(wanted, at + 1)) {
      image[at + ARoutine.size()] = 'X';
      ++renamed;
    }
  }
  if (renamed != 1) return {};
  const std::string path = platform::Temp::CreateTempFile(".so", "libimobiledevice-partial");
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(image.data(), static_cast<std::streamsize>(image.size()));
  out.close();
  chmod(path.c_str(), 0700);
  return path;
}
