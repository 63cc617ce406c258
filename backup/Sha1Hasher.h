#pragma once
// SHA-1 of a buffer or of a text's UTF-8 bytes, and its hexadecimal forms: upper case where the
// digest is kept as a value, lower case where it names a file inside a backup (devices write
// those names in lower case).

#include <array>
#include <cstdint>
#include <string>

using TSHA1Digest = std::array<uint8_t, 20>;

class TSha1Hasher {
 public:
  static TSHA1Digest CalcHash(const void* ABuf, int64_t ABufSize);
  static TSHA1Digest CalcHash(const std::string& AValue);
  // 40 hexadecimal digits, 0-9 and A-F.
  static std::string CalcHashToHex(const std::string& AValue);
  // 40 hexadecimal digits, 0-9 and a-f: the name of a file in a backup.
  static std::string CalcHashToHexLower(const std::string& AValue);
};
