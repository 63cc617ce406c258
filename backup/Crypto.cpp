/*
 * Runs AES in ECB or CBC mode over buffers, streams and files through OpenSSL's EVP interface with
 * the library's padding off, so every input must be whole 16-byte blocks. Encryption adds no
 * padding; CBC decryption strips PKCS#7 padding afterwards through PKCS7PaddingToCut. The file
 * also provides PBKDF2 over HMAC with a cancel check, AES key wrap and unwrap, Base64, random
 * bytes, SHA-1, SHA-256, and Cleanse, which wipes secrets before clearing them.
 */
#include "backup/Crypto.h"

#include <fcntl.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <system_error>

#include "platform/Abort.h"
#include "platform/Base64.h"

namespace {

constexpr std::size_t kFileChunk = 1 << 20;

struct TCipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ACtx) const { EVP_CIPHER_CTX_free(ACtx); }
};
using TCipherCtx = std::unique_ptr<EVP_CIPHER_CTX, TCipherCtxFree>;

// The key length picks the variant: 16, 24 or 32 bytes give AES-128, -192 or -256. Any other
// length, such as 20, raises.
const EVP_CIPHER* SelectCipher(std::size_t AKeySize, TAESCipherMode AMode) {
  if (AMode != ECB && AMode != CBC) throw ECryptoError("Unsupported AES cipher mode.");
  switch (AKeySize) {
    case 16:
      return AMode == ECB ? EVP_aes_128_ecb() : EVP_aes_128_cbc();
    case 24:
      return AMode == ECB ? EVP_aes_192_ecb() : EVP_aes_192_cbc();
    case 32:
      return AMode == ECB ? EVP_aes_256_ecb() : EVP_aes_256_cbc();
    default:
      throw ECryptoError("Invalid AES key length: " + std::to_string(AKeySize));
  }
}

// A cipher context in the given direction, zero vector, no padding of the library's own.
TCipherCtx MakeCipher(const TBytes& AKey, TAESCipherMode AMode, bool AEncrypt) {
  const EVP_CIPHER* cipher = SelectCipher(AKey.size(), AMode);
  TCipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) throw ECryptoError("EVP_CIPHER_CTX_new failed");
  // CBC starts from an all-zero IV on every call; ECB takes none.
  static const uint8_t kZeroIV[16] = {};
  if (EVP_CipherInit_ex(ctx.get(), cipher, nullptr, AKey.data(), AMode == CBC ? kZeroIV : nullptr,
                        AEncrypt ? 1 : 0) != 1)
    throw ECryptoError("EVP_CipherInit_ex failed");
  // With padding on, the library would add or strip a block itself; here decryption strips it
  // separately and encryption expects input that is already whole blocks.
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  return ctx;
}

// ASize is cast to int, so one call must stay within int's range.
std::size_t Update(EVP_CIPHER_CTX* ACtx, const uint8_t* AIn, std::size_t ASize, uint8_t* AOut) {
  int written = 0;
  if (EVP_CipherUpdate(ACtx, AOut, &written, AIn, static_cast<int>(ASize)) != 1)
    throw ECryptoError("EVP_CipherUpdate failed");
  return static_cast<std::size_t>(written);
}

void Finish(EVP_CIPHER_CTX* ACtx) {
  // Room for the library's final output; with padding off, a good call writes nothing.
  uint8_t tail[32];
  int written = 0;
  // Without padding a partial last block is the library's error.
  if (EVP_CipherFinal_ex(ACtx, tail, &written) != 1 || written != 0)
    throw ECryptoError("The input is not a whole number of AES blocks.");
}

TBytes RunBuffer(const TBytes& AInput, const TBytes& AKey, TAESCipherMode AMode, bool AEncrypt) {
  // Checked before the library is called, so a ragged buffer gives the same message as a ragged
  // stream or file.
  if (AInput.size() % 16 != 0) throw ECryptoError("The input is not a whole number of AES blocks.");
  TCipherCtx ctx = MakeCipher(AKey, AMode, AEncrypt);
  TBytes out(AInput.size());
  // Empty input skips Update; Finish still runs and the answer is empty.
  if (!AInput.empty()) Update(ctx.get(), AInput.data(), AInput.size(), out.data());
  Finish(ctx.get());
  return out;
}

void RunStream(TStream& AIn, TStream& AOut, const TBytes& AKey, TAESCipherMode AMode, bool AEncrypt) {
  TCipherCtx ctx = MakeCipher(AKey, AMode, AEncrypt);
  // The output is one block longer than the input chunk, because the library may release a block
  // held back from the previous call together with this chunk's blocks.
  std::vector<uint8_t> in(kFileChunk), out(kFileChunk + 16);
  int64_t total = 0;
  for (;;) {
    int64_t got = AIn.Read(in.data(), static_cast<int64_t>(in.size()));
    if (got <= 0) break;
    total += got;
    // Whole blocks come out; the library keeps a ragged rest for the next call.
    std::size_t written = Update(ctx.get(), in.data(), static_cast<std::size_t>(got), out.data());
    AOut.WriteBuffer(out.data(), static_cast<int64_t>(written));
  }
  // Counted here because the library reports a leftover partial block only at Finish.
  if (total % 16 != 0) throw ECryptoError("The input is not a whole number of AES blocks.");
  Finish(ctx.get());
}

// Cuts the padding off the end of a stream that holds the whole plain text.
void RemovePadding(TStream& AOut) {
  const int64_t size = AOut.GetSize();
  // A stream of 0 or 1 bytes is left as it is, matching PKCS7PaddingToCut's own limit.
  if (size <= 1) return;
  uint8_t tail[16];
  const int64_t count = std::min<int64_t>(size, 16);
  AOut.Seek(size - count, TSeekOrigin::soBeginning);
  if (AOut.Read(tail, count) != count) throw ECryptoError("Failed to read padding.");
  const std::size_t cut =
      PKCS7PaddingToCut(tail, static_cast<std::size_t>(count), static_cast<uint64_t>(size));
  if (cut > 0) AOut.SetSize(size - static_cast<int64_t>(cut));
  // Left at the end, so the stream's position is as it was after writing.
  AOut.Seek(0, TSeekOrigin::soEnd);
}

// Closes the descriptor on leaving scope, including when an exception unwinds.
struct TFd {
  int fd = -1;
  ~TFd() {
    if (fd >= 0) ::close(fd);
  }
};

[[noreturn]] void ThrowErrno(const std::string& AWhat) {
  throw std::system_error(errno, std::generic_category(), AWhat);
}

void WriteAll(int AFd, const uint8_t* AData, std::size_t ASize, const std::string& AName) {
  while (ASize > 0) {
    // write may take less than asked. The loop advances by what it took and retries after an
    // interrupting signal.
    ssize_t n = ::write(AFd, AData, ASize);
    if (n < 0) {
      if (errno == EINTR) continue;
      ThrowErrno(AName);
    }
    AData += n;
    ASize -= static_cast<std::size_t>(n);
  }
}

// Runs the cipher from one file into another through a 1 MiB buffer; answers the output size
// (before any padding is removed) and leaves the output open in AOut.
int64_t RunFile(const std::string& AInput, const std::string& AOutput, const TBytes& AKey,
                TAESCipherMode AMode, bool AEncrypt, TFd& AOut) {
  TCipherCtx ctx = MakeCipher(AKey, AMode, AEncrypt);
  TFd in;
  in.fd = ::open(AInput.c_str(), O_RDONLY | O_CLOEXEC);
  if (in.fd < 0) ThrowErrno(AInput);
  // Created or truncated with mode 0600. It stays open through AOut so DecryptFile can read and
  // truncate the padding afterwards.
  AOut.fd = ::open(AOutput.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (AOut.fd < 0) ThrowErrno(AOutput);
  std::vector<uint8_t> buffer(kFileChunk), out(kFileChunk + 16);
  std::size_t pending = 0;  // bytes in buffer not yet a whole block
  int64_t total = 0;
  for (;;) {
    // New bytes go after the pending partial block; pending is under 16, so there is always room.
    ssize_t n = ::read(in.fd, buffer.data() + pending, buffer.size() - pending);
    if (n < 0) {
      if (errno == EINTR) continue;
      ThrowErrno(AInput);
    }
    if (n == 0) break;
    std::size_t have = pending + static_cast<std::size_t>(n);
    // Only whole blocks reach the cipher: have 1000 gives whole 992, and the last 8 bytes move to
    // the front for the next read; have 1008 gives whole 1008 and pending 0.
    std::size_t whole = have - have % 16;
    if (whole > 0) {
      Update(ctx.get(), buffer.data(), whole, out.data());
      WriteAll(AOut.fd, out.data(), whole, AOutput);
      total += static_cast<int64_t>(whole);
    }
    pending = have - whole;
    if (pending > 0) std::memmove(buffer.data(), buffer.data() + whole, pending);
  }
  if (pending != 0) throw ECryptoError("The input is not a whole number of AES blocks.");
  Finish(ctx.get());
  // The bytes written, which is the output size before any padding is removed.
  return total;
}

}  // namespace

// The last byte names the pad length. A value outside 1..16, or one not smaller than the whole
// size, counts as no padding and gives 0. Otherwise each of the last pad bytes must equal it: a
// tail ending 05 05 05 05 05 gives 5, and one ending 05 05 04 05 05 raises.
std::size_t PKCS7PaddingToCut(const uint8_t* ATail, std::size_t ATailSize, uint64_t ATotalSize) {
  if (ATotalSize <= 1 || ATailSize == 0) return 0;
  const uint8_t pad = ATail[ATailSize - 1];
  if (pad < 1 || pad > 16 || pad >= ATotalSize) return 0;
  // The tail must hold the whole pad; the callers pass the last 16 bytes or the whole buffer.
  if (pad > ATailSize) throw ECryptoError("Failed to read padding.");
  for (std::size_t i = ATailSize - pad; i < ATailSize; ++i)
    if (ATail[i] != pad) throw ECryptoError("Padding is invalid.");
  return pad;
}

void TAESEncryptionProvider::EncryptStream(TStream& AInputStream, const TBytes& AKey, TAESCipherMode AMode,
                                           TStream& AOutputStream) {
  RunStream(AInputStream, AOutputStream, AKey, AMode, true);
}

void TAESEncryptionProvider::EncryptFile(const std::string& AInputFilename, const TBytes& AKey,
                                         TAESCipherMode AMode, const std::string& AOutputFilename) {
  TFd out;
  RunFile(AInputFilename, AOutputFilename, AKey, AMode, true, out);
}

TBytes TAESEncryptionProvider::EncryptBuffer(const TBytes& AInputBuffer, const TBytes& AKey,
                                             TAESCipherMode AMode) {
  return RunBuffer(AInputBuffer, AKey, AMode, true);
}

void TAESDecryptionProvider::DecryptStream(TStream& AInputStream, const TBytes& AKey, TAESCipherMode AMode,
                                           TStream& AOutputStream) {
  RunStream(AInputStream, AOutputStream, AKey, AMode, false);
  // Only CBC output is unpadded; ECB output stays exactly as decrypted.
  if (AMode == CBC) RemovePadding(AOutputStream);
}

void TAESDecryptionProvider::DecryptFile(const std::string& AInputFilename, const TBytes& AKey,
                                         TAESCipherMode AMode, const std::string& AOutputFilename) {
  TFd out;
  int64_t size = RunFile(AInputFilename, AOutputFilename, AKey, AMode, false, out);
  // ECB output, and an output of 0 or 1 bytes, is kept as written.
  if (AMode != CBC || size <= 1) return;
  uint8_t tail[16];
  int64_t count = std::min<int64_t>(size, 16);
  // pread reads at an offset without moving the descriptor, which is then truncated in place.
  if (::pread(out.fd, tail, static_cast<std::size_t>(count), size - count) != count)
    throw ECryptoError("Failed to read padding.");
  const std::size_t cut =
      PKCS7PaddingToCut(tail, static_cast<std::size_t>(count), static_cast<uint64_t>(size));
  if (cut > 0 && ::ftruncate(out.fd, size - static_cast<int64_t>(cut)) != 0) ThrowErrno(AOutputFilename);
}

TBytes TAESDecryptionProvider::DecryptBuffer(const TBytes& AInputBuffer, const TBytes& AKey,
                                             TAESCipherMode AMode) {
  TBytes out = RunBuffer(AInputBuffer, AKey, AMode, false);
  // The whole output serves as the tail: 32 bytes ending in four bytes of 04 become 28.
  if (AMode == CBC) out.resize(out.size() - PKCS7PaddingToCut(out.data(), out.size(), out.size()));
  return out;
}

TBytes TAESDecryptionProvider::DecryptBufferRaw(const TBytes& AInputBuffer, const TBytes& AKey,
                                                TAESCipherMode AMode) {
  return RunBuffer(AInputBuffer, AKey, AMode, false);
}

namespace {

struct TMacFree {
  void operator()(EVP_MAC* AMac) const { EVP_MAC_free(AMac); }
  void operator()(EVP_MAC_CTX* ACtx) const { EVP_MAC_CTX_free(ACtx); }
};

// Iterations between two questions to the cancel check: some 50 ms of work.
constexpr uint32_t kIterationsPerChunk = 1u << 16;

// PBKDF2 (RFC 8018) over the library's HMAC, computed the way the library computes it (one MAC
// context re-initialised per iteration), so it gives the bytes of one PKCS5_PBKDF2_HMAC call at
// the same speed; ACancel is asked between chunks of iterations and stops the work with EAbort.
TBytes Pbkdf2(const char* ADigest, const uint8_t* APassword, std::size_t APasswordSize, const TBytes& ASalt,
              uint32_t AIterations, std::size_t AKeySize, const TCancelCheck& ACancel, const char* AFailure) {
  // Iteration counts from 1 to 0x7FFFFFFF are accepted.
  if (AIterations == 0 || AIterations > 0x7FFFFFFF) throw ECryptoError(AFailure);
  std::unique_ptr<EVP_MAC, TMacFree> mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
  std::unique_ptr<EVP_MAC_CTX, TMacFree> ctx(mac ? EVP_MAC_CTX_new(mac.get()) : nullptr);
  if (!ctx) throw ECryptoError(AFailure);
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("digest", const_cast<char*>(ADigest), 0),
                         OSSL_PARAM_construct_end()};
  // EVP_MAC_init needs a key pointer even when the password has no bytes.
  static const uint8_t kNoKey = 0;  // an empty password is still a key (of no bytes)
  if (EVP_MAC_init(ctx.get(), APasswordSize ? APassword : &kNoKey, APasswordSize, params) != 1)
    throw ECryptoError(AFailure);
  // 20 bytes for SHA-1 and 32 for SHA-256; this decides how many blocks a key needs.
  const std::size_t macSize = EVP_MAC_CTX_get_mac_size(ctx.get());
  uint8_t u[EVP_MAX_MD_SIZE];
  uint8_t t[EVP_MAX_MD_SIZE];
  TBytes key(AKeySize);
  std::size_t done = 0;
  bool ok = macSize > 0 && macSize <= sizeof(u);
  // Each block starts from the HMAC of the salt and the big-endian block counter, so block 1 uses
  // 00 00 00 01.
  for (uint32_t block = 1; ok && done < AKeySize; ++block) {
    const uint8_t counter[4] = {uint8_t(block >> 24), uint8_t(block >> 16), uint8_t(block >> 8),
                                uint8_t(block)};
    std::size_t got = 0;
    // Initialising with no key reuses the password key set above.
    ok = EVP_MAC_init(ctx.get(), nullptr, 0, nullptr) == 1 &&
         EVP_MAC_update(ctx.get(), ASalt.data(), ASalt.size()) == 1 &&
         EVP_MAC_update(ctx.get(), counter, 4) == 1 && EVP_MAC_final(ctx.get(), u, &got, sizeof(u)) == 1;
    std::memcpy(t, u, macSize);
    for (uint32_t round = 1; ok && round < AIterations; ++round) {
      // Checked every 65536 rounds. The partial results and the key are wiped before EAbort.
      if (round % kIterationsPerChunk == 0 && ACancel && ACancel()) {
        OPENSSL_cleanse(u, sizeof(u));
        OPENSSL_cleanse(t, sizeof(t));
        Cleanse(key);
        throw EAbort();
      }
      // Each round takes the HMAC of the previous round's output and XORs it into the block result
      // t.
      ok = EVP_MAC_init(ctx.get(), nullptr, 0, nullptr) == 1 && EVP_MAC_update(ctx.get(), u, macSize) == 1 &&
           EVP_MAC_final(ctx.get(), u, &got, sizeof(u)) == 1;
      for (std::size_t i = 0; i < macSize; ++i) t[i] ^= u[i];
    }
    // A 32-byte key from SHA-1 takes two blocks, 20 bytes from block 1 and 12 from block 2;
    // SHA-256 needs one.
    const std::size_t take = std::min(macSize, AKeySize - done);
    std::memcpy(key.data() + done, t, take);
    done += take;
  }
  OPENSSL_cleanse(u, sizeof(u));
  OPENSSL_cleanse(t, sizeof(t));
  // A failed library call set ok to false and ended both loops; the key is wiped before AFailure
  // is raised.
  if (!ok) {
    Cleanse(key);
    throw ECryptoError(AFailure);
  }
  return key;
}

}  // namespace

TBytes TPBKDF2KeyDerivationProvider::GenerateKeyWithSha256(const std::string& APassword, const TBytes& ASalt,
                                                           uint32_t AIterations,
                                                           const TCancelCheck& ACancel) {
  // The password's bytes are used as they are, and the key is 32 bytes.
  return Pbkdf2("SHA256", reinterpret_cast<const uint8_t*>(APassword.data()), APassword.size(), ASalt,
                AIterations, 32, ACancel, "PBKDF2 (SHA-256) failed");
}

TBytes TPBKDF2KeyDerivationProvider::GenerateKeyWithSha1(const TBytes& ARoundOneKey, const TBytes& ASalt,
                                                         uint32_t AIterations, const TCancelCheck& ACancel) {
  // The first round's key serves as the password here; the result is again 32 bytes.
  return Pbkdf2("SHA1", ARoundOneKey.data(), ARoundOneKey.size(), ASalt, AIterations, 32, ACancel,
                "PBKDF2 (SHA-1) failed");
}

namespace {

// Big-endian: the bytes 01 02 03 04 05 06 07 08 give 0x0102030405060708.
uint64_t LoadBE64(const uint8_t* AData) {
  uint64_t value = 0;
  for (int i = 0; i < 8; ++i) value = (value << 8) | AData[i];
  return value;
}

void StoreBE64(uint64_t AValue, uint8_t* AData) {
  for (int i = 7; i >= 0; --i) {
    AData[i] = static_cast<uint8_t>(AValue);
    AValue >>= 8;
  }
}

}  // namespace

// The first 8-byte word is the integrity value and the rest are key words. Bytes past a multiple
// of 8 are ignored; 40 bytes give n = 4 and a 32-byte key.
TBytes AESKeyUnwrap(const TBytes& AKek, const TBytes& AWrapped) {
  const std::size_t words = AWrapped.size() / 8;
  if (words < 3) throw ECryptoError("The wrapped key is too short.");
  const std::size_t n = words - 1;
  uint64_t a = LoadBE64(AWrapped.data());
  std::vector<uint64_t> r(n + 1);
  for (std::size_t i = 1; i <= n; ++i) r[i] = LoadBE64(AWrapped.data() + 8 * i);
  TCipherCtx ctx = MakeCipher(AKek, ECB, false);
  uint8_t block[16], out[16];
  // Six passes run backwards, j from 5 to 0 and i from n to 1, undoing the wrap's steps in reverse
  // order; t = n*j + i is XORed into A before each decryption.
  for (int j = 5; j >= 0; --j) {
    for (std::size_t i = n; i >= 1; --i) {
      uint64_t t = static_cast<uint64_t>(n) * static_cast<uint64_t>(j) + i;
      StoreBE64(a ^ t, block);
      StoreBE64(r[i], block + 8);
      Update(ctx.get(), block, 16, out);
      a = LoadBE64(out);
      r[i] = LoadBE64(out + 8);
    }
  }
  OPENSSL_cleanse(block, sizeof block);
  OPENSSL_cleanse(out, sizeof out);
  TBytes key;
  // The integrity value must come back as the fixed initial value; if it does not, an empty key is
  // answered instead of an error.
  if (a != 0xA6A6A6A6A6A6A6A6ULL) return key;
  key.resize(8 * n);
  for (std::size_t i = 1; i <= n; ++i) StoreBE64(r[i], key.data() + 8 * (i - 1));
  OPENSSL_cleanse(r.data(), r.size() * sizeof(uint64_t));
  return key;
}

TBytes AESKeyWrap(const TBytes& AKek, const TBytes& AKey) {
  // At least two 8-byte words are needed; a 32-byte key wraps into 40 bytes.
  if (AKey.size() < 16 || AKey.size() % 8 != 0) throw ECryptoError("A wrapped key is a multiple of 8 bytes.");
  const std::size_t n = AKey.size() / 8;
  uint64_t a = 0xA6A6A6A6A6A6A6A6ULL;
  std::vector<uint64_t> r(n + 1);
  for (std::size_t i = 1; i <= n; ++i) r[i] = LoadBE64(AKey.data() + 8 * (i - 1));
  TCipherCtx ctx = MakeCipher(AKek, ECB, true);
  uint8_t block[16], out[16];
  for (int j = 0; j <= 5; ++j) {
    for (std::size_t i = 1; i <= n; ++i) {
      StoreBE64(a, block);
      StoreBE64(r[i], block + 8);
      Update(ctx.get(), block, 16, out);
      // The step counter n*j + i is XORed into A after each encryption, the reverse of the unwrap.
      a = LoadBE64(out) ^ (static_cast<uint64_t>(n) * static_cast<uint64_t>(j) + i);
      r[i] = LoadBE64(out + 8);
    }
  }
  TBytes wrapped(8 * (n + 1));
  StoreBE64(a, wrapped.data());
  for (std::size_t i = 1; i <= n; ++i) StoreBE64(r[i], wrapped.data() + 8 * i);
  return wrapped;
}

std::string Base64Encode(const TBytes& AData) {
  return platform::Base64::Encode64(
      std::string_view(reinterpret_cast<const char*>(AData.data()), AData.size()));
}

TBytes Base64Decode(const std::string& AText) {
  // Only padded Base64 is accepted; anything else raises.
  std::optional<std::string> text = platform::Base64::Decode64(AText, platform::Base64::TDecoding::Padded);
  if (!text) throw ECryptoError("Invalid Base64 text.");
  TBytes data(text->begin(), text->end());
  // The text may be a key.
  Cleanse(*text);
  return data;
}

TBytes RandomBytes(std::size_t ACount) {
  TBytes data(ACount);
  // A count of 0 answers an empty buffer without calling the generator.
  if (ACount > 0 && RAND_priv_bytes(data.data(), static_cast<int>(ACount)) != 1)
    throw ECryptoError("The system's random source gave no bytes.");
  return data;
}

TBytes Sha256(const void* AData, std::size_t ASize) {
  TBytes digest(32);
  unsigned int size = 0;
  if (EVP_Digest(AData, ASize, digest.data(), &size, EVP_sha256(), nullptr) != 1)
    throw ECryptoError("SHA-256 failed");
  return digest;
}

TBytes Sha1(const void* AData, std::size_t ASize) {
  TBytes digest(20);
  unsigned int size = 0;
  if (EVP_Digest(AData, ASize, digest.data(), &size, EVP_sha1(), nullptr) != 1)
    throw ECryptoError("SHA-1 failed");
  return digest;
}

// The bytes are overwritten before clear, which does not zero memory itself. The string ends
// empty, so wiping it again is harmless.
void Cleanse(std::string& ASecret) {
  if (!ASecret.empty()) OPENSSL_cleanse(ASecret.data(), ASecret.size());
  ASecret.clear();
}

void Cleanse(TBytes& ASecret) {
  if (!ASecret.empty()) OPENSSL_cleanse(ASecret.data(), ASecret.size());
  ASecret.clear();
}
