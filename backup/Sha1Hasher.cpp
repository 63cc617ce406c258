/*
 * Computes SHA-1 with OpenSSL's one-shot EVP_Digest and writes the 20-byte digest as 40
 * hexadecimal digits. The digit table handed to ToHex sets the case, and the string overloads hash
 * the text's bytes as stored.
 */
#include "backup/Sha1Hasher.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace {

// Each byte gives two digits, high nibble first: 0x3A gives "3A" with the upper-case table.
std::string ToHex(const TSHA1Digest& ADigest, const char* ADigits) {
  std::string text;
  text.reserve(40);
  for (uint8_t byte : ADigest) {
    text += ADigits[byte >> 4];
    text += ADigits[byte & 0x0F];
  }
  return text;
}

}  // namespace

TSHA1Digest TSha1Hasher::CalcHash(const void* ABuf, int64_t ABufSize) {
  if (ABufSize < 0 || (ABufSize > 0 && !ABuf)) throw std::invalid_argument("SHA-1 of a negative size");
  TSHA1Digest digest{};
  unsigned int size = 0;
  // For an empty buffer EVP_Digest gets a pointer to this byte instead of a possibly null one;
  // with a size of 0 the byte is never hashed.
  static const uint8_t kNothing = 0;
  if (EVP_Digest(ABufSize ? ABuf : &kNothing, static_cast<std::size_t>(ABufSize), digest.data(), &size,
                 EVP_sha1(), nullptr) != 1)
    throw std::runtime_error("SHA-1 failed");
  return digest;
}

TSHA1Digest TSha1Hasher::CalcHash(const std::string& AValue) {
  return CalcHash(AValue.data(), static_cast<int64_t>(AValue.size()));
}

std::string TSha1Hasher::CalcHashToHex(const std::string& AValue) {
  return ToHex(CalcHash(AValue), "0123456789ABCDEF");
}

std::string TSha1Hasher::CalcHashToHexLower(const std::string& AValue) {
  return ToHex(CalcHash(AValue), "0123456789abcdef");
}
