#pragma once
// The cryptographic providers of the backup layer over OpenSSL's EVP routines: AES in ECB and
// CBC mode without padding of its own (CBC with a zero vector), PBKDF2 with HMAC-SHA256 and
// HMAC-SHA1, the AES key unwrap of RFC 3394, Base64 and the system's random source.
//
// Decryption in CBC mode removes the PKCS #7 padding afterwards by a lenient rule: a last byte
// P with 1 <= P <= 16 and P below the output's size must be repeated P times ("Padding is
// invalid."), and the output is cut by P; any other last byte leaves the output as it is.
//
// Every routine is safe to call from any thread at once.

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/Streams.h"

using TBytes = std::vector<uint8_t>;

enum TAESCipherMode { ECB = 0, CBC = 1 };

// A failure of the cipher library or of the data handed to it (a key of a wrong length, an
// input that is not a whole number of blocks, a bad padding).
class ECryptoError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TAESEncryptionProvider {
 public:
  // The whole input, whose length must be a multiple of 16; no padding is added.
  void EncryptStream(TStream& AInputStream, const TBytes& AKey, TAESCipherMode AMode, TStream& AOutputStream);
  void EncryptFile(const std::string& AInputFilename, const TBytes& AKey, TAESCipherMode AMode,
                   const std::string& AOutputFilename);
  TBytes EncryptBuffer(const TBytes& AInputBuffer, const TBytes& AKey, TAESCipherMode AMode);
};

class TAESDecryptionProvider {
 public:
  // The whole input (a multiple of 16 bytes); in CBC mode the padding is removed afterwards.
  // The output stream must be readable and resizable for that (a file or memory stream).
  void DecryptStream(TStream& AInputStream, const TBytes& AKey, TAESCipherMode AMode, TStream& AOutputStream);
  // The output file is made anew, replacing one that is there.
  void DecryptFile(const std::string& AInputFilename, const TBytes& AKey, TAESCipherMode AMode,
                   const std::string& AOutputFilename);
  TBytes DecryptBuffer(const TBytes& AInputBuffer, const TBytes& AKey, TAESCipherMode AMode);
  // Decryption only, padding left in place.
  TBytes DecryptBufferRaw(const TBytes& AInputBuffer, const TBytes& AKey, TAESCipherMode AMode);
};

// The padding rule above: ATail holds the last bytes (up to 16) of a plain text of ATotalSize
// bytes; answers how many bytes to cut off its end.
std::size_t PKCS7PaddingToCut(const uint8_t* ATail, std::size_t ATailSize, uint64_t ATotalSize);

// Asked now and then during long work; true stops it with EAbort.
using TCancelCheck = std::function<bool()>;

class TPBKDF2KeyDerivationProvider {
 public:
  // PBKDF2-HMAC-SHA256 of the password's UTF-8 bytes, 32 bytes. ACancel, when given, is asked
  // between chunks of iterations (some 50 ms apart); true ends the derivation with EAbort.
  TBytes GenerateKeyWithSha256(const std::string& APassword, const TBytes& ASalt, uint32_t AIterations,
                               const TCancelCheck& ACancel = {});
  // PBKDF2-HMAC-SHA1 over raw key bytes, 32 bytes; ACancel as above.
  TBytes GenerateKeyWithSha1(const TBytes& ARoundOneKey, const TBytes& ASalt, uint32_t AIterations,
                             const TCancelCheck& ACancel = {});
};

// RFC 3394's default initial value, A6A6A6A6A6A6A6A6.
inline const TBytes kAESKeyWrapDefaultIV = {0xA6, 0xA6, 0xA6, 0xA6, 0xA6, 0xA6, 0xA6, 0xA6};

// RFC 3394 key unwrap with AES (ECB) as the block function. Whole 64-bit words are used,
// trailing bytes ignored; fewer than three words raise. Answers the n-1 plain words, or empty
// when the integrity value does not come out as the default one (a wrong key).
TBytes AESKeyUnwrap(const TBytes& AKek, const TBytes& AWrapped);
// The inverse, for writing backups (fixtures, tests): AKey a multiple of 8 bytes, at least 16.
TBytes AESKeyWrap(const TBytes& AKek, const TBytes& AKey);

std::string Base64Encode(const TBytes& AData);
// Raises ECryptoError for text that is not Base64 with padding.
TBytes Base64Decode(const std::string& AText);

// ACount bytes from the system's random source; raises when it cannot give them.
TBytes RandomBytes(std::size_t ACount);
// SHA-256 and SHA-1 digests.
TBytes Sha256(const void* AData, std::size_t ASize);
TBytes Sha1(const void* AData, std::size_t ASize);

// Wipes a secret in place before it is freed.
void Cleanse(std::string& ASecret);
void Cleanse(TBytes& ASecret);
