#pragma once
// Small helpers for the drivers' seeds.

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace fuzz {

// The bytes of a file a fixture builder wrote, the file removed.
inline std::string ReadAndRemove(const std::string& APath) {
  std::string bytes;
  {
    std::ifstream in(APath, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::remove(APath.c_str());
  return bytes;
}

inline std::string BE32(uint32_t AValue) {
  return {char(AValue >> 24), char(AValue >> 16), char(AValue >> 8), char(AValue)};
}

}  // namespace fuzz
