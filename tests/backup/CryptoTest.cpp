// The cryptographic providers against published test vectors, and the padding rule.

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>

#include "backup/Crypto.h"
#include "backup/Sha1Hasher.h"
#include "foundation/Streams.h"
#include "platform/Abort.h"
#include "platform/TempFiles.h"
#include "tests/backup/fixtures/BackupBuilder.h"

namespace {

// Parses pairs of hex digits, either case. An odd final digit is ignored, so "0A1" gives {0x0A}. A
// pair that is not hex makes std::stoi throw.
TBytes Hex(const std::string& AText) {
  TBytes bytes;
  for (std::size_t i = 0; i + 1 < AText.size(); i += 2)
    bytes.push_back(static_cast<uint8_t>(std::stoi(AText.substr(i, 2), nullptr, 16)));
  return bytes;
}

// Copies the characters as bytes, with no terminator.
TBytes Bytes(const std::string& AText) { return TBytes(AText.begin(), AText.end()); }

// ACount must not exceed the size of ABytes.
TBytes Prefix(const TBytes& ABytes, std::size_t ACount) {
  return TBytes(ABytes.begin(), ABytes.begin() + ACount);
}

}  // namespace

// A 256-bit key is wrapped under a 256-bit key-encryption key. The wrapped form is 40 bytes, eight
// more than the key.
TEST(CryptoTest, KeyUnwrapAndWrapFollowRfc3394Section4_6) {
  const TBytes kek = Hex("000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F");
  const TBytes key = Hex("00112233445566778899AABBCCDDEEFF000102030405060708090A0B0C0D0E0F");
  const TBytes wrapped =
      Hex("28C9F404C4B810F4CBCCB35CFB87F8263F5786E2D80ED326CBC7F0E71A99F43BFB988B9B7A02DD21");
  EXPECT_EQ(AESKeyWrap(kek, key), wrapped);
  EXPECT_EQ(AESKeyUnwrap(kek, wrapped), key);
  // Another key gives no key at all, not garbage.
  TBytes otherKek = kek;
  // Flipping one bit of the key-encryption key makes the integrity check fail, so unwrapping gives
  // an empty result.
  otherKek[0] ^= 1;
  EXPECT_TRUE(AESKeyUnwrap(otherKek, wrapped).empty());
  // Bytes beyond the last whole word are ignored; fewer than three words are refused.
  TBytes ragged = wrapped;
  // 41 bytes: five whole 8-byte words plus one stray byte.
  ragged.push_back(0x55);
  EXPECT_EQ(AESKeyUnwrap(kek, ragged), key);
  // 16 bytes are only two words.
  EXPECT_THROW(AESKeyUnwrap(kek, Prefix(wrapped, 16)), ECryptoError);
}

// Each result is compared on the first Expected.size() / 2 bytes. For example, 40 hex digits check
// 20 bytes and the 50-digit case checks 25, while every key itself is 32 bytes long.
TEST(CryptoTest, Pbkdf2FollowsRfc6070AndRfc7914) {
  TPBKDF2KeyDerivationProvider kdf;
  struct TCase {
    std::string Password, Salt;
    uint32_t Iterations;
    std::string Expected;  // a prefix of the 32-byte key
  };
  const TCase sha1[] = {
      {"password", "salt", 1, "0c0420aeb2698345cf5eac70bf2d83c965ad8ee6"},
      {"password", "salt", 4096, "4b26e5f19ecd8cad1b1bff6b7839d8b12183b633"},
      {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096,
       "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
  };
  for (const TCase& c : sha1) {
    const TBytes key = kdf.GenerateKeyWithSha1(Bytes(c.Password), Bytes(c.Salt), c.Iterations);
    ASSERT_EQ(key.size(), 32u);
    EXPECT_EQ(Prefix(key, c.Expected.size() / 2), Hex(c.Expected)) << c.Password << "/" << c.Iterations;
  }
  const TCase sha256[] = {
      {"passwd", "salt", 1, "55a1fa4ae808556f7f2768adb58865222bdc39ffaea92a38ec66276b6d81d7a5"},
      {"Password", "NaCl", 80000, "4ddc1f9a8753e5b38e315758593ec76038f07aaabca1c6f932638d0b67bc52f2"},
  };
  for (const TCase& c : sha256)
    EXPECT_EQ(kdf.GenerateKeyWithSha256(c.Password, Bytes(c.Salt), c.Iterations), Hex(c.Expected))
        << c.Password;
}

// The chunked derivation must give the same 32 bytes as OpenSSL's single PKCS5_PBKDF2_HMAC call
// for both digests.
TEST(CryptoTest, Pbkdf2InChunksGivesTheLibrarysBytesAndStopsWhenCancelled) {
  TPBKDF2KeyDerivationProvider kdf;
  const TBytes salt = Bytes("salt of twenty bytes");
  // Around the chunk boundaries (65,536 rounds), and an empty password.
  const std::pair<uint32_t, std::string> cases[] = {{1, ""}, {2, "pw"}, {65536, "pw"}, {65537, ""}};
  for (const auto& [rounds, password] : cases) {
    {
      uint8_t expected256[32], expected1[32];
      ASSERT_EQ(PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                                  static_cast<int>(salt.size()), static_cast<int>(rounds), EVP_sha256(), 32,
                                  expected256),
                1);
      ASSERT_EQ(PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                                  static_cast<int>(salt.size()), static_cast<int>(rounds), EVP_sha1(), 32,
                                  expected1),
                1);
      // Worked through: 65537 rounds give (65537 − 1) / 65536 = 1, so three checks, while 1, 2 and
      // 65536 rounds give none.
      int asked = 0;
      const TCancelCheck never = [&] { return ++asked, false; };
      EXPECT_EQ(kdf.GenerateKeyWithSha256(password, salt, rounds, never),
                TBytes(expected256, expected256 + 32))
          << rounds;
      EXPECT_EQ(kdf.GenerateKeyWithSha1(Bytes(password), salt, rounds, never),
                TBytes(expected1, expected1 + 32))
          << rounds;
      // Asked once per whole chunk after the first, for each of SHA-1's two blocks.
      EXPECT_EQ(asked, static_cast<int>((rounds - 1) / 65536) * 3) << rounds;
    }
  }
  // A cancel ends the derivation at the next chunk, however many rounds are left.
  int asked = 0;
  // Returns true on its second call, which is the first check that cancels.
  const TCancelCheck secondTime = [&] { return ++asked == 2; };
  // At 0x7FFFFFFF rounds, finishing would take a long time, so the EAbort shows the derivation
  // stopped at the second check. The count of 2 shows it asked no more after the cancel.
  EXPECT_THROW(kdf.GenerateKeyWithSha256("pw", salt, 0x7FFFFFFF, secondTime), EAbort);
  EXPECT_EQ(asked, 2);
}

TEST(CryptoTest, PasswordsOutsideAsciiAreDerivedFromTheirUtf8Bytes) {
  TPBKDF2KeyDerivationProvider kdf;
  const TBytes salt = Bytes("salt");
  // The password includes two-byte UTF-8 sequences.
  const TBytes utf8 = kdf.GenerateKeyWithSha256("gr\xC3\xBC\xC3\x9F", salt, 2);
  EXPECT_EQ(utf8, Hex("bb740e87bd076ee2a38b9ec230438f1a2f9ea451190d5fca54cad58f23843432"));
  // A password with question marks in place of those sequences derives a different key.
  EXPECT_NE(utf8, kdf.GenerateKeyWithSha256("gr??", salt, 2));
}

TEST(CryptoTest, AesEcbAndCbcFollowSp800_38A) {
  const TBytes key = Hex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
  const TBytes plain =
      Hex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e5130c81c46a35ce411e5fbc1191a0a52ef"
          "f69f2445df4f9b17ad2b417be66c3710");
  const TBytes ecb =
      Hex("f3eed1bdb5d2a03c064b5a7e3db181f8591ccb10d410ed26dc5ba74a31362870b6ed21b99ca6f4f9f153e7b1beafed1d"
          "23304b7a39f9f3ff067d8d8f9e24ecc7");
  TAESEncryptionProvider encryption;
  TAESDecryptionProvider decryption;
  // ECB is checked in both directions on four blocks, with no padding added or removed.
  EXPECT_EQ(encryption.EncryptBuffer(plain, key, ECB), ecb);
  EXPECT_EQ(decryption.DecryptBuffer(ecb, key, ECB), plain);

  // F.2.5 uses the vector 000102..0F; with our zero vector the same chain follows from a first
  // block that has the vector folded in.
  TBytes folded = plain;
  // XORing the first block with 0..15 gives the same first cipher block as the published vector
  // applied to the plain block.
  for (int i = 0; i < 16; ++i) folded[i] ^= static_cast<uint8_t>(i);
  const TBytes cbc =
      Hex("f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d39f23369a9d9bacfa530e26304231461"
          "b2eb05e2c39be9fcda6c19078c6a9d1b");
  EXPECT_EQ(encryption.EncryptBuffer(folded, key, CBC), cbc);
  // The raw call keeps all 64 decrypted bytes, leaving the last plain byte, 0x10, out of any
  // padding check.
  EXPECT_EQ(decryption.DecryptBufferRaw(cbc, key, CBC), folded);

  // Streams and files give the same bytes.
  TMemoryStream in, out;
  in.WriteBuffer(folded.data(), static_cast<int64_t>(folded.size()));
  in.Seek(0, TSeekOrigin::soBeginning);
  // The stream is read from position 0, where the previous line left it.
  encryption.EncryptStream(in, key, CBC, out);
  TBytes streamed(static_cast<std::size_t>(out.GetSize()));
  out.Seek(0, TSeekOrigin::soBeginning);
  out.ReadBuffer(streamed.data(), static_cast<int64_t>(streamed.size()));
  EXPECT_EQ(streamed, cbc);

  const std::string source = platform::Temp::CreateTempFile(".bin");
  const std::string target = platform::Temp::CreateTempFile(".bin");
  fixtures::TBackupBuilder::WriteBytes(source, std::string(cbc.begin(), cbc.end()));
  // The file is decrypted in ECB mode, so it is checked only against the buffer path in the same
  // mode, not against a published vector.
  decryption.DecryptFile(source, key, ECB, target);
  EXPECT_EQ(Bytes(fixtures::TBackupBuilder::ReadBytes(target)), decryption.DecryptBuffer(cbc, key, ECB));
}

TEST(CryptoTest, BadKeysAndRaggedInputsAreErrors) {
  TAESEncryptionProvider encryption;
  // Rejected cases, in order: a 31-byte key, a 17-byte input that is not a whole number of 16-byte
  // blocks, and a mode value outside the modes.
  EXPECT_THROW(encryption.EncryptBuffer(TBytes(16), TBytes(31), CBC), ECryptoError);
  EXPECT_THROW(encryption.EncryptBuffer(TBytes(17), TBytes(32), CBC), ECryptoError);
  EXPECT_THROW(encryption.EncryptBuffer(TBytes(16), TBytes(32), static_cast<TAESCipherMode>(2)),
               ECryptoError);
  TAESDecryptionProvider decryption;
  const std::string source = platform::Temp::CreateTempFile(".bin");
  fixtures::TBackupBuilder::WriteBytes(source, std::string(33, 'x'));
  // A 33-byte file is not a whole number of blocks.
  EXPECT_THROW(decryption.DecryptFile(source, TBytes(32), CBC, source + ".out"), ECryptoError);
}

TEST(CryptoTest, PaddingIsRemovedOnlyWhenItIsWellFormed) {
  struct TCase {
    const char* Name;
    TBytes Plain;      // what the cipher text holds
    // EncryptBuffer adds no padding here, since each decryption is compared straight against the
    // leading bytes of Plain.
    std::size_t Kept;  // bytes left after decryption, or 0 with Invalid
    bool Invalid;
  };
  // Builds AData bytes of 'a' followed by ARepeat copies of ALast. For example, block(13, 3, 3) is
  // 16 bytes ending 3, 3, 3, of which 13 are kept.
  auto block = [](std::size_t AData, uint8_t ALast, std::size_t ARepeat) {
    TBytes bytes(AData, 'a');
    bytes.insert(bytes.end(), ARepeat, ALast);
    return bytes;
  };
  const TCase cases[] = {
      {"valid 3", block(13, 3, 3), 13, false},
      {"valid 16, a whole block", block(16, 16, 16), 16, false},
      {"last byte 0 keeps everything", block(15, 0, 1), 16, false},
      {"last byte 17 keeps everything", block(15, 17, 1), 16, false},
      {"padding the size of the output keeps everything", block(0, 16, 16), 16, false},
      {"a wrong byte inside the padding",
       [] {
         // The last byte 3 claims three padding bytes, but the first of those three is 2.
         TBytes b(13, 'a');
         b.push_back(2);
         b.push_back(3);
         b.push_back(3);
         return b;
       }(),
       0, true},
  };
  const TBytes key(32, 7);
  TAESEncryptionProvider encryption;
  TAESDecryptionProvider decryption;
  for (const TCase& c : cases) {
    const TBytes cipher = encryption.EncryptBuffer(c.Plain, key, CBC);
    const std::string source = platform::Temp::CreateTempFile(".enc");
    const std::string target = platform::Temp::CreateTempFile(".dec");
    fixtures::TBackupBuilder::WriteBytes(source, std::string(cipher.begin(), cipher.end()));
    // The buffer and file paths must both refuse the damaged padding.
    if (c.Invalid) {
      EXPECT_THROW(decryption.DecryptBuffer(cipher, key, CBC), ECryptoError) << c.Name;
      EXPECT_THROW(decryption.DecryptFile(source, key, CBC, target), ECryptoError) << c.Name;
      continue;
    }
    EXPECT_EQ(decryption.DecryptBuffer(cipher, key, CBC), Prefix(c.Plain, c.Kept)) << c.Name;
    decryption.DecryptFile(source, key, CBC, target);
    EXPECT_EQ(Bytes(fixtures::TBackupBuilder::ReadBytes(target)), Prefix(c.Plain, c.Kept)) << c.Name;
  }
}

TEST(CryptoTest, Base64RoundTripsAndRefusesDamage) {
  // The lengths 0 to 3 cover every remainder modulo 3, and the bytes from 0xF0 are outside ASCII.
  for (std::size_t n : {0u, 1u, 2u, 3u, 32u}) {
    TBytes data(n);
    for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<uint8_t>(0xF0 + i);
    EXPECT_EQ(Base64Decode(Base64Encode(data)), data) << n;
  }
  EXPECT_EQ(Base64Encode(Bytes("fo")), "Zm8=");
  // Input without its padding character is refused.
  EXPECT_THROW(Base64Decode("Zm8"), ECryptoError);
  // A character outside the base64 alphabet is refused.
  EXPECT_THROW(Base64Decode("Z!8="), ECryptoError);
}

TEST(Sha1HasherTest, DigestsAndTheirTwoHexForms) {
  // FIPS 180-4's examples.
  EXPECT_EQ(TSha1Hasher::CalcHashToHex("abc"), "A9993E364706816ABA3E25717850C26C9CD0D89D");
  // The digest of empty input, in upper-case hex.
  EXPECT_EQ(TSha1Hasher::CalcHashToHex(""), "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709");
  EXPECT_EQ(TSha1Hasher::CalcHashToHexLower("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  // Text is hashed as UTF-8; the name of a backup file is domain, "-" and relative path.
  EXPECT_EQ(TSha1Hasher::CalcHashToHexLower("HomeDomain-Library/SMS/sms.db"),
            "3d0d7e5fb2ce288813306e4d4636395e047a3d28");
  const TSHA1Digest digest = TSha1Hasher::CalcHash("\xC3\xA9");
  // The string overload and the pointer-and-length overload give the same digest for these two
  // bytes.
  EXPECT_EQ(digest, TSha1Hasher::CalcHash("\xC3\xA9", 2));
}
