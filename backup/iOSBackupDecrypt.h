#pragma once
// Encrypted device backups: the key bag of Manifest.plist, the encrypted manifest database, the
// per-file keys and the key cache "fkc.plist" with which single files are decrypted later
// without the backup password.
//
// Key bag: records of a 4-byte tag, a 4-byte big-endian length and the value. Class keys begin
// with a "UUID" record after the bag's own; only class keys wrapped with the password-derived key
// (WRAP 2) are unlocked. The password is derived from its UTF-8 bytes.
//
// Key cache: a binary property list keyed by file id, each entry {"id", "d", "rp"} plus "tk"
// (the file key encrypted with the installation's cache key, AES-256-CBC, zero vector, no
// padding) and "sz" (the plain size the manifest records) when the file has them. The cache key
// comes from a random secret of this installation (see BackupKeyCacheSecretFilename), never from
// a constant; the cache holds a check value of it, so a cache made with another secret is
// recognised and not used.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "backup/Crypto.h"
#include "backup/Nullable.h"
#include "foundation/IDebugLog.h"

class TPropertyList;
class TPropertyListNode;
class TSQLiteDatabase;

// The backup password does not unlock the key bag (no class key unwraps).
class EBackupPasswordError : public std::runtime_error {
 public:
  EBackupPasswordError() : std::runtime_error("The backup password is not correct.") {}
};

// A damaged key bag, manifest or record.
class EBackupFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TProtectionClassKey {
 public:
  int32_t CLAS = 0;
  TBytes UUID;
  TNullable<int32_t> WRAP;
  TNullable<int32_t> KTYP;
  TBytes WPKY;
  std::map<std::string, TBytes> Attributes;  // the record's other tags ("PBKY", ...)
  TBytes Key;                                // empty until unlocked
};

class TKeyBag {
 public:
  // Parses at once; EBackupFormatError for a record running past the end, a repeated class, a
  // bag attribute given twice or a tag given twice inside one class record (each class record
  // has its own), more class records than a device writes (256), or "Unexpected KeyBag Type: N"
  // for a type above 3.
  explicit TKeyBag(const TBytes& AKeyBagData);
  ~TKeyBag();
  TKeyBag(const TKeyBag&) = delete;
  TKeyBag& operator=(const TKeyBag&) = delete;

  // Derives the password keys ("DPSL"/"DPIC", then "SALT"/"ITER") and unwraps every WRAP 2 class
  // key. Raises EBackupFormatError for a missing attribute or an iteration count beyond
  // 100,000,000 (DPIC) or 1,000,000 (ITER), and EBackupPasswordError when no class key unwraps.
  // ACancel is asked during the derivations and before each unwrap; true ends them with EAbort.
  void Unlock(const std::string& APassword, const TCancelCheck& ACancel = {});
  // Unwraps a key with a class key; EBackupFormatError for an unknown or locked class, and
  // EBackupFormatError when the unwrap fails.
  TBytes UnwrapEncryptionKeyForProtectionClass(int32_t AProtectionClass, const TBytes& AWrappedKey) const;

  const TNullable<int32_t>& Type() const { return fTYPE; }
  const TNullable<int32_t>& Wrap() const { return fWRAP; }
  const TBytes& UUID() const { return fUUID; }
  const std::map<std::string, TBytes>& Attributes() const { return fAttributes; }
  const std::map<int32_t, TProtectionClassKey>& Keys() const { return fKeys; }

 private:
  void Parse(const TBytes& AData);
  uint32_t AttributeInteger(const std::string& ATag) const;
  const TBytes& Attribute(const std::string& ATag) const;

  TAESDecryptionProvider fAesDecryption;
  TPBKDF2KeyDerivationProvider fPbkdf2;
  std::map<std::string, TBytes> fAttributes;
  std::map<int32_t, TProtectionClassKey> fKeys;
  TNullable<int32_t> fTYPE;
  TNullable<int32_t> fWRAP;
  TBytes fUUID;
};

struct TiOSDecryptFileData {
  std::string fFileId;
  std::string fDomain;
  std::string fRelativePath;
  std::string fKey;               // Base64 of the plain file key; empty when the file has none
  std::optional<uint64_t> fSize;  // the plain size the record gives
};

// The key cache's secret: 32 random bytes made on first use, kept 0600 in the user's
// configuration folder ("ZTL/Lyrabox/BackupKeyCache.key"), written aside and renamed.
std::string BackupKeyCacheSecretFilename();
// The AES-256 key that protects the "tk" entries, derived from the secret; made on first use.
TBytes BackupKeyCacheKey();
// The check value of a cache key stored in fkc.plist under kKeyCacheCheckEntry.
TBytes BackupKeyCacheCheckValue(const TBytes& ACacheKey);
inline constexpr char kKeyCacheCheckEntry[] = "$KeyCheck";

class TiOSBackupDecryptClient {
 public:
  // For decrypting single files with a known key.
  TiOSBackupDecryptClient();
  explicit TiOSBackupDecryptClient(const std::string& ASourceBackupPath);
  // Also a private working folder (removed with the client) for the decrypted manifest.
  TiOSBackupDecryptClient(const std::string& ASourceBackupPath, const std::string& ASourceBackupPassword,
                          std::shared_ptr<IDebugLog> ADebugLog = nullptr);
  ~TiOSBackupDecryptClient();
  TiOSBackupDecryptClient(const TiOSBackupDecryptClient&) = delete;
  TiOSBackupDecryptClient& operator=(const TiOSBackupDecryptClient&) = delete;

  // Writes the key cache (binary property list, 0600) to AOutputFilename through a temporary
  // file beside it: nothing is written when the backup does not open.
  void ExportManifestToPropList(const std::string& AOutputFilename);
  // Decrypts the backup file of AFileId with the plain key into AOutputFilename.
  void ExtractFile(const std::string& AFileId, const TBytes& AKey, const std::string& AOutputFilename);
  // By relative path through the manifest: nothing is written when no row or no key.
  void ExtractFile(const std::string& ASourceFilename, const std::string& AOutputFilename);
  // With a Base64 key from the key cache (decrypted with the cache key unless ANoXForm). When
  // AExpectedSize is given, a plain text of another size raises and leaves no output.
  void ExtractFile(const std::string& ASourceBackupPath, const std::string& AFileId,
                   const std::string& AFileKeyBase64, const std::string& AOutputFilename, bool ANoXForm,
                   std::optional<uint64_t> AExpectedSize = std::nullopt);

  // ACancel is asked during the key derivation (EAbort when it answers true).
  void SetCancelCheck(TCancelCheck ACancel) { fCancel = std::move(ACancel); }

  static void ExecuteExportManifestToPropList(const std::string& ASourceBackupPath,
                                              const std::string& ASourceBackupPassword,
                                              const std::string& AOutputFilename,
                                              std::shared_ptr<IDebugLog> ADebugLog = nullptr,
                                              TCancelCheck ACancel = {});
  static void ExecuteDecrypt(const std::string& ASourceBackupPath, const std::string& AFileId,
                             const std::string& AFileKeyBase64, const std::string& AOutputFilename,
                             bool ANoXForm, std::optional<uint64_t> AExpectedSize = std::nullopt);
  static void ExecuteDecrypt(const std::string& ASourceBackupPath, const std::string& ASourceBackupPassword,
                             const std::string& ASourceFilename, const std::string& AOutputFilename);

  // The file of a file id in a backup folder: "<folder>/<first two>/<id>", or the flat
  // "<folder>/<id>" of older backups when only that exists. The id must be 40 lower-case hex
  // digits (EBackupFormatError otherwise), so it never leaves the folder.
  static std::string BackupFileOfId(const std::string& ABackupPath, const std::string& AFileId);
  static bool IsFileId(const std::string& AFileId);

 private:
  void EnsureInitialized();
  // The file key of an archived manifest record (none without "EncryptionKey"), and its size.
  std::optional<TBytes> FileKeyOfRecord(const TPropertyListNode& ARoot, std::optional<uint64_t>& ASize) const;

  std::string fWorkingPath;
  std::string fDecryptedManifestFilename;
  TAESEncryptionProvider fAesEncryption;
  TAESDecryptionProvider fAesDecryption;
  TPBKDF2KeyDerivationProvider fKeyGen;
  std::unique_ptr<TSQLiteDatabase> fManifestDb;
  std::string fSourceBackupPath;
  std::string fSourceBackupPassword;
  std::unique_ptr<TKeyBag> fKeyBag;
  bool fInitialized = false;
  std::unique_ptr<TPropertyList> fManifestPropList;
  std::shared_ptr<IDebugLog> fDebugLog;
  TCancelCheck fCancel;
};
