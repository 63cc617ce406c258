/*
 * Decrypts encrypted device backups. TKeyBag parses the manifest's key bag of tag-length-value
 * records, derives a key from the password with two PBKDF2 passes and unwraps the per-class keys.
 * TiOSBackupDecryptClient::EnsureInitialized loads Manifest.plist, unlocks the bag and decrypts
 * Manifest.db into a private temporary folder, where the file records are then read. The manifest
 * export stores each file's key encrypted under a key derived from a per-user secret file. The
 * static ExecuteDecrypt reverses that to decrypt a single file by id without the password. Keys
 * and passwords are overwritten with Cleanse after use.
 */
#include "backup/iOSBackupDecrypt.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <system_error>
#include <tuple>

#include "backup/BackupPropertyLists.h"
#include "device/plist/LibPList.h"
#include "foundation/PathUtils.h"
#include "platform/Abort.h"
#include "platform/RemoveTree.h"
#include "platform/SpecialFolders.h"
#include "platform/TempFiles.h"
#include "sqlite/SQLite3.h"

namespace {

constexpr std::size_t kCacheSecretSize = 32;

// Big-endian 32-bit read: the bytes 00 00 27 10 give 10000.
uint32_t ReadBE32(const uint8_t* AData) {
  return (uint32_t(AData[0]) << 24) | (uint32_t(AData[1]) << 16) | (uint32_t(AData[2]) << 8) |
         uint32_t(AData[3]);
}

// Key-derivation rounds a key bag may ask for: devices write DPIC 10,000,000 and ITER 10,000;
// ten times those and more is refused, so a damaged or hostile bag cannot keep the computer busy
// for hours.
constexpr uint32_t kMaxDpic = 100000000;
constexpr uint32_t kMaxIter = 1000000;
// Devices write one class record per protection class, a few dozen at most; each record costs an
// unwrap at the unlock.
constexpr std::size_t kMaxClassRecords = 256;

std::string JoinPath(const std::string& AFolder, const std::string& AName) {
  return platform::Folders::IncludeTrailingPathDelimiter(AFolder) + AName;
}

// The object an archived reference points at, or nullptr.
const TPropertyListNode* ArchivedObject(const TPropertyListArray& AObjects,
                                        const TPropertyListNode& AReference) {
  // A reference must be a unique-identifier node whose value indexes $objects; an index at or past
  // the array's count gives nullptr.
  if (AReference.NodeType() != plntUniqueIdentifier) return nullptr;
  uint64_t index = AReference.GetAsUniqueIdentifier();
  if (index >= static_cast<uint64_t>(AObjects.Count())) return nullptr;
  return AObjects[static_cast<int>(index)];
}

// The padding rule keeps a block that is all padding when it is the whole output (an empty
// file); with the recorded size known, such a whole pad is cut as well. Any other difference
// from the recorded size is damage.
bool MatchRecordedSize(const std::string& AFilename, uint64_t AExpectedSize) {
  // A file that cannot be stat'ed counts as not matching.
  struct stat info {};
  if (::stat(AFilename.c_str(), &info) != 0) return false;
  const uint64_t size = static_cast<uint64_t>(info.st_size);
  if (size == AExpectedSize) return true;
  // Only 1 to 16 surplus bytes can be padding. For a recorded size of 100, a 116-byte file needs
  // sixteen bytes of value 16 at offset 100, and a 105-byte file needs five bytes of value 5. A
  // file smaller than 100 bytes or larger than 116 bytes fails.
  if (size < AExpectedSize || size - AExpectedSize > 16) return false;
  const uint8_t pad = static_cast<uint8_t>(size - AExpectedSize);
  uint8_t tail[16];
  // The file is opened read-write because a matching pad is cut off in place.
  const int fd = ::open(AFilename.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  // A short pread leaves whole false, and ftruncate runs only when every tail byte equals the pad
  // length.
  bool whole = ::pread(fd, tail, pad, static_cast<off_t>(AExpectedSize)) == pad;
  for (uint8_t i = 0; whole && i < pad; ++i) whole = tail[i] == pad;
  whole = whole && ::ftruncate(fd, static_cast<off_t>(AExpectedSize)) == 0;
  ::close(fd);
  return whole;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Key bag

TKeyBag::TKeyBag(const TBytes& AKeyBagData) { Parse(AKeyBagData); }

// Every unwrapped class key is overwritten when the bag goes away.
TKeyBag::~TKeyBag() {
  for (auto& [clas, key] : fKeys) Cleanse(key.Key);
}

// A record is a 4-byte tag, a 4-byte big-endian length and that many value bytes. The first UUID
// names the bag, and each later UUID opens a class record that runs to the next UUID or to the
// end. Before the first class record, tags other than TYPE, the first UUID and the first WRAP
// become bag attributes, and a repeated one is an error.
void TKeyBag::Parse(const TBytes& AData) {
  std::optional<TProtectionClassKey> current;
  std::set<std::string> currentTags;  // the tags seen in the class record being read
  bool haveUUID = false;
  // Files the record being read under its CLAS. It refuses the 257th record and a class number
  // seen twice, then clears the tag set used for the next record.
  auto storeCurrent = [&] {
    if (!current) return;
    if (fKeys.size() >= kMaxClassRecords)
      throw EBackupFormatError("The key bag holds more than " + std::to_string(kMaxClassRecords) +
                               " class records.");
    if (!fKeys.emplace(current->CLAS, std::move(*current)).second)
      throw EBackupFormatError("The key bag holds class " + std::to_string(current->CLAS) + " twice.");
    current.reset();
    currentTags.clear();
  };
  std::size_t pos = 0;
  while (pos < AData.size()) {
    // Fewer than 8 bytes left cannot hold a tag and a length, so trailing bytes are an error and
    // are not ignored.
    if (AData.size() - pos < 8) throw EBackupFormatError("The key bag ends inside a record.");
    std::string tag(reinterpret_cast<const char*>(AData.data() + pos), 4);
    // The length is read as signed, so a value with the top bit set is negative. Like zero, it
    // gives an empty value and pos moves past the 8 header bytes only.
    int32_t length = static_cast<int32_t>(ReadBE32(AData.data() + pos + 4));
    pos += 8;
    TBytes value;
    if (length > 0) {
      // The length is checked against the bytes still unread, so pos never passes the end of the
      // data.
      if (static_cast<std::size_t>(length) > AData.size() - pos)
        throw EBackupFormatError("The key bag record \"" + tag + "\" runs past its end.");
      value.assign(AData.begin() + static_cast<std::ptrdiff_t>(pos),
                   AData.begin() + static_cast<std::ptrdiff_t>(pos) + length);
      pos += static_cast<std::size_t>(length);
    }
    // Only a 4-byte value is read as a number; a value of any other length gives -1.
    int32_t number = value.size() == 4 ? static_cast<int32_t>(ReadBE32(value.data())) : -1;

    if (tag == "TYPE") {
      if (number > 3) throw EBackupFormatError("Unexpected KeyBag Type: " + std::to_string(number));
      fTYPE.SetValue(number);
    } else if (tag == "UUID" && !haveUUID) {
      fUUID = value;
      haveUUID = true;
    } else if (tag == "WRAP" && !fWRAP.HasValue()) {
      fWRAP.SetValue(number);
    } else if (tag == "UUID") {
      storeCurrent();
      current.emplace();
      current->UUID = value;
    } else if (current) {
      // Every class record carries its own attributes (a public key "PBKY", say): only a tag
      // repeated inside one record is damage.
      if (!currentTags.insert(tag).second)
        throw EBackupFormatError("The key bag's class record holds \"" + tag + "\" twice.");
      // WRAP and KTYP are read as numbers, WPKY is kept as the wrapped key bytes, and any other
      // tag stays in the record's Attributes.
      if (tag == "WRAP")
        current->WRAP.SetValue(number);
      else if (tag == "CLAS")
        current->CLAS = number;
      else if (tag == "KTYP")
        current->KTYP.SetValue(number);
      else if (tag == "WPKY")
        current->WPKY = value;
      else
        current->Attributes.emplace(tag, value);
    } else if (!fAttributes.emplace(tag, value).second) {
      throw EBackupFormatError("The key bag holds the attribute \"" + tag + "\" twice.");
    }
  }
  storeCurrent();
}

// Looks only in the bag-level attributes, not in class records, and throws EBackupFormatError when
// the tag is absent.
const TBytes& TKeyBag::Attribute(const std::string& ATag) const {
  auto it = fAttributes.find(ATag);
  if (it == fAttributes.end()) throw EBackupFormatError("The key bag lacks \"" + ATag + "\".");
  return it->second;
}

// The attribute must be exactly four bytes; the result is its big-endian value.
uint32_t TKeyBag::AttributeInteger(const std::string& ATag) const {
  const TBytes& value = Attribute(ATag);
  if (value.size() != 4) throw EBackupFormatError("The key bag's \"" + ATag + "\" is not a number.");
  return ReadBE32(value.data());
}

// The password goes through PBKDF2-SHA256 with DPSL and DPIC rounds, and that result through
// PBKDF2-SHA1 with SALT and ITER rounds. The second key unwraps every class key whose WRAP is 2.
// An empty unwrap result counts as failure, and the call throws EBackupPasswordError only when no
// class unlocks at all.
void TKeyBag::Unlock(const std::string& APassword, const TCancelCheck& ACancel) {
  uint32_t iterations1 = AttributeInteger("DPIC");
  const TBytes& salt1 = Attribute("DPSL");
  uint32_t iterations2 = AttributeInteger("ITER");
  const TBytes& salt2 = Attribute("SALT");
  // Both round counts are checked before any derivation starts, so an oversized count fails at
  // once.
  for (const auto& [tag, count, limit] :
       {std::tuple<const char*, uint32_t, uint32_t>{"DPIC", iterations1, kMaxDpic},
        {"ITER", iterations2, kMaxIter}})
    if (count > limit)
      throw EBackupFormatError("The key bag asks for " + std::to_string(count) +
                               " key-derivation rounds (\"" + tag + "\"), more than the " +
                               std::to_string(limit) + " allowed.");
  TBytes key1 = fPbkdf2.GenerateKeyWithSha256(APassword, salt1, iterations1, ACancel);
  TBytes key2;
  // If the second derivation throws, key1 is still overwritten before the exception passes on.
  try {
    key2 = fPbkdf2.GenerateKeyWithSha1(key1, salt2, iterations2, ACancel);
  } catch (...) {
    Cleanse(key1);
    throw;
  }
  Cleanse(key1);
  int unlocked = 0;
  for (auto& [clas, classKey] : fKeys) {
    // Cancellation is checked before each unwrap, and key2 is overwritten before EAbort is thrown.
    if (ACancel && ACancel()) {
      Cleanse(key2);
      throw EAbort();
    }
    // Records without a wrapped key or with a WRAP other than 2 stay locked, and
    // UnwrapEncryptionKeyForProtectionClass later refuses them as locked.
    if (classKey.WPKY.empty() || !classKey.WRAP.HasValue() || classKey.WRAP.Value() != 2) continue;
    if (classKey.WPKY.size() < 24) continue;  // too short to be a wrapped key; stays locked
    classKey.Key = AESKeyUnwrap(key2, classKey.WPKY);
    if (!classKey.Key.empty()) ++unlocked;
  }
  Cleanse(key2);
  // Classes that fail to unwrap while others succeed stay locked without an error here.
  if (unlocked == 0) throw EBackupPasswordError();
}

// Unwraps a file key or the manifest key with its class key. It throws EBackupFormatError for an
// unknown class, a locked class, a wrapped key under 24 bytes, or an unwrap that yields nothing.
TBytes TKeyBag::UnwrapEncryptionKeyForProtectionClass(int32_t AProtectionClass,
                                                      const TBytes& AWrappedKey) const {
  auto it = fKeys.find(AProtectionClass);
  if (it == fKeys.end())
    throw EBackupFormatError("The key bag has no protection class " + std::to_string(AProtectionClass) + ".");
  if (it->second.Key.empty())
    throw EBackupFormatError("Protection class " + std::to_string(AProtectionClass) + " is locked.");
  if (AWrappedKey.size() < 24) throw EBackupFormatError("The wrapped key is too short.");
  TBytes key = AESKeyUnwrap(it->second.Key, AWrappedKey);
  if (key.empty()) throw EBackupFormatError("The key does not unwrap with its protection class.");
  return key;
}

// ---------------------------------------------------------------------------------------------
// Key-cache secret

std::string BackupKeyCacheSecretFilename() {
  // The secret file lives below the current user's application-data folder; LoadOrMakeSecret
  // creates the missing folders.
  return GetCurrentUserAppDataPath() + "ZTL/Lyrabox/BackupKeyCache.key";
}

namespace {

// The buffer is one byte longer than the secret, so a file longer than 32 bytes reads 33 bytes and
// is refused along with a shorter one. O_NOFOLLOW makes a symbolic link at the final path fail to
// open. On a refusal the buffer is overwritten and false is returned.
bool ReadSecret(const std::string& AFilename, TBytes& ASecret) {
  int fd = ::open(AFilename.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  ASecret.assign(kCacheSecretSize + 1, 0);
  ssize_t n = ::read(fd, ASecret.data(), ASecret.size());
  ::close(fd);
  if (n != static_cast<ssize_t>(kCacheSecretSize)) {
    Cleanse(ASecret);
    return false;
  }
  ASecret.resize(kCacheSecretSize);
  return true;
}

// Returns the existing 32-byte secret, or makes a random one, writes it to a temporary file in the
// same folder, fsyncs it and links it under the final name.
TBytes LoadOrMakeSecret() {
  const std::string filename = BackupKeyCacheSecretFilename();
  TBytes secret;
  if (ReadSecret(filename, secret)) return secret;
  // The folder is everything up to and including the last '/'.
  const std::string folder = filename.substr(0, filename.rfind('/') + 1);
  platform::Folders::ForceDirectories(folder);
  secret = RandomBytes(kCacheSecretSize);
  const std::string temporary = platform::Temp::CreateTempFile(".tmp", ".lykey-", folder);  // 0600
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CLOEXEC);
  bool written = fd >= 0 &&
                 ::write(fd, secret.data(), secret.size()) == static_cast<ssize_t>(secret.size()) &&
                 ::fsync(fd) == 0;
  // errno is saved here because close can change it.
  int error = errno;
  if (fd >= 0) ::close(fd);
  if (!written) {
    ::unlink(temporary.c_str());
    Cleanse(secret);
    throw std::system_error(error, std::generic_category(), "Cannot write the backup key-cache secret");
  }
  // link() never replaces: when another process made the secret meanwhile, both use that one.
  if (::link(temporary.c_str(), filename.c_str()) != 0) {
    TBytes existing;
    // When the name already exists and holds a readable secret, that secret is returned and the
    // fresh one is discarded.
    if (errno == EEXIST && ReadSecret(filename, existing)) {
      ::unlink(temporary.c_str());
      Cleanse(secret);
      return existing;
    }
    // A damaged secret file is replaced; caches made with it are rebuilt.
    if (::rename(temporary.c_str(), filename.c_str()) != 0) {
      error = errno;
      ::unlink(temporary.c_str());
      Cleanse(secret);
      throw std::system_error(error, std::generic_category(), "Cannot keep the backup key-cache secret");
    }
    return secret;
  }
  ::unlink(temporary.c_str());
  return secret;
}

}  // namespace

// The cache key is PBKDF2-SHA256 of the 32 secret bytes, used as the passphrase, with
// kAESKeyWrapDefaultIV as the salt and 10 rounds. The same secret gives the same key each time,
// which lets ExtractFile decrypt keys that ExportManifestToPropList encrypted.
TBytes BackupKeyCacheKey() {
  TBytes secret = LoadOrMakeSecret();
  std::string passPhrase(secret.begin(), secret.end());
  Cleanse(secret);
  TPBKDF2KeyDerivationProvider pbkdf2;
  TBytes key = pbkdf2.GenerateKeyWithSha256(passPhrase, kAESKeyWrapDefaultIV, 10);
  Cleanse(passPhrase);
  return key;
}

// SHA-256 of the fixed label followed by the cache key, cut to its first 16 bytes. The export
// stores this value under kKeyCacheCheckEntry, and the key itself is never written.
TBytes BackupKeyCacheCheckValue(const TBytes& ACacheKey) {
  static const std::string kLabel = "Lyrabox backup key cache";
  TBytes input(kLabel.begin(), kLabel.end());
  input.insert(input.end(), ACacheKey.begin(), ACacheKey.end());
  TBytes digest = Sha256(input.data(), input.size());
  Cleanse(input);
  digest.resize(16);
  return digest;
}

// ---------------------------------------------------------------------------------------------
// Client

TiOSBackupDecryptClient::TiOSBackupDecryptClient() = default;

// This constructor leaves fManifestPropList unset, so EnsureInitialized refuses. It also makes no
// working folder.
TiOSBackupDecryptClient::TiOSBackupDecryptClient(const std::string& ASourceBackupPath)
    : fManifestDb(std::make_unique<TSQLiteDatabase>()), fSourceBackupPath(ASourceBackupPath) {}

TiOSBackupDecryptClient::TiOSBackupDecryptClient(const std::string& ASourceBackupPath,
                                                 const std::string& ASourceBackupPassword,
                                                 std::shared_ptr<IDebugLog> ADebugLog)
    : fManifestDb(std::make_unique<TSQLiteDatabase>()),
      fSourceBackupPath(ASourceBackupPath),
      fSourceBackupPassword(ASourceBackupPassword),
      fManifestPropList(std::make_unique<TPropertyList>()),
      fDebugLog(std::move(ADebugLog)) {
  // Each client made with a password gets its own temporary folder for the decrypted Manifest.db;
  // the destructor removes it.
  fWorkingPath = platform::Temp::CreateTempFolder("lybackup-");
  fDecryptedManifestFilename = fWorkingPath + "Manifest.db";
}

// The database is disconnected before the folder that holds its file is removed.
TiOSBackupDecryptClient::~TiOSBackupDecryptClient() {
  Cleanse(fSourceBackupPassword);
  if (fManifestDb) fManifestDb->Disconnect();
  fManifestDb.reset();
  fKeyBag.reset();
  if (!fWorkingPath.empty()) {
    platform::Files::RemoveTree(fWorkingPath);
  }
}

// A file id is exactly 40 lower-case hexadecimal digits. It is checked before it becomes part of a
// path, so no separator or ".." can get in.
bool TiOSBackupDecryptClient::IsFileId(const std::string& AFileId) {
  if (AFileId.size() != 40) return false;
  for (char c : AFileId)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// Files are stored under a two-digit subfolder ("0a/0a1b…") or flat in the backup folder. The
// nested path is tried first, then the flat one. When neither exists the nested path is returned,
// and opening it is what fails.
std::string TiOSBackupDecryptClient::BackupFileOfId(const std::string& ABackupPath,
                                                    const std::string& AFileId) {
  if (!IsFileId(AFileId)) throw EBackupFormatError("Not a backup file id: \"" + AFileId + "\"");
  std::string nested = JoinPath(ABackupPath, AFileId.substr(0, 2) + "/" + AFileId);
  struct stat info {};
  if (::stat(nested.c_str(), &info) == 0) return nested;
  std::string flat = JoinPath(ABackupPath, AFileId);
  if (::stat(flat.c_str(), &info) == 0) return flat;
  return nested;
}

// Runs its steps once per client, in order: the key bag must be unlocked before the manifest key
// unwraps, and Manifest.db must be decrypted before it is opened.
void TiOSBackupDecryptClient::EnsureInitialized() {
  if (fInitialized) return;
  if (!fManifestPropList) throw EBackupFormatError("The backup was opened without a password.");
  LoadBackupPropertyList(*fManifestPropList, JoinPath(fSourceBackupPath, "Manifest.plist"),
                         kMaxBackupManifestSize);
  // An XML copy of Manifest.plist is written into the source backup folder itself.
  fManifestPropList->SaveToFileXml(JoinPath(fSourceBackupPath, "Manifest-xml.plist"));
  const TPropertyListDictionary& manifest = fManifestPropList->GetAsDictionary();

  TPropertyListNode* node = nullptr;
  if (!manifest.TryGetValue("BackupKeyBag", node) || node->NodeType() != plntData)
    throw EBackupFormatError("The backup manifest has no key bag.");
  fKeyBag = std::make_unique<TKeyBag>(node->GetAsData().GetData());

  if (!manifest.TryGetValue("ManifestKey", node) || node->NodeType() != plntData ||
      node->GetAsData().Size() < 4)
    throw EBackupFormatError("Failed to read Maifest Key Class");
  TBytes manifestKeyData = node->GetAsData().GetData();
  // ManifestKey starts with its protection class as a little-endian 32-bit number, unlike the key
  // bag's big-endian lengths: 03 00 00 00 gives class 3. The wrapped key follows.
  int32_t manifestClass =
      static_cast<int32_t>(manifestKeyData[0] | (manifestKeyData[1] << 8) | (manifestKeyData[2] << 16) |
                           (uint32_t(manifestKeyData[3]) << 24));
  TBytes wrappedManifestKey(manifestKeyData.begin() + 4, manifestKeyData.end());
  if (wrappedManifestKey.size() < 24) throw EBackupFormatError("Failed to read Maifest Key");

  fKeyBag->Unlock(fSourceBackupPassword, fCancel);
  TBytes manifestKey = fKeyBag->UnwrapEncryptionKeyForProtectionClass(manifestClass, wrappedManifestKey);

  std::string encrypted = JoinPath(fSourceBackupPath, "Manifest.db");
  try {
    fAesDecryption.DecryptFile(encrypted, manifestKey, CBC, fDecryptedManifestFilename);
  } catch (...) {
    Cleanse(manifestKey);
    throw;
  }
  Cleanse(manifestKey);
  // The decrypted manifest must exist before the database is opened.
  struct stat info {};
  if (::stat(fDecryptedManifestFilename.c_str(), &info) != 0)
    throw EBackupFormatError("Failed to decrypt manifest.");

  // Made from the backup's own file: read as a file from outside.
  fManifestDb->ConnectUntrusted(fDecryptedManifestFilename, true);
  // The count touches the FILES table before fInitialized is set. If it throws, the client stays
  // uninitialized and the next call starts over.
  TSQLiteQuery test(fManifestDb.get());
  test.Open("SELECT COUNT(*) FROM FILES");
  test.ExecuteScalar();
  fInitialized = true;
}

// The record is a keyed archive: $top's root references the file object in $objects. Size fills
// ASize when it is an unsigned integer, and EncryptionKey references an object whose NS.data holds
// the key. nullopt means the record has no key; any other gap throws EBackupFormatError.
std::optional<TBytes> TiOSBackupDecryptClient::FileKeyOfRecord(const TPropertyListNode& ARoot,
                                                               std::optional<uint64_t>& ASize) const {
  const TPropertyListDictionary& archive = ARoot.GetAsDictionary();
  TPropertyListNode* objectsNode = nullptr;
  TPropertyListNode* topNode = nullptr;
  if (!archive.TryGetValue("$objects", objectsNode) || !archive.TryGetValue("$top", topNode))
    throw EBackupFormatError("The file record is not an archive.");
  const TPropertyListArray& objects = objectsNode->GetAsArray();
  TPropertyListNode* rootReference = nullptr;
  if (!topNode->GetAsDictionary().TryGetValue("root", rootReference))
    throw EBackupFormatError("The file record has no root.");
  const TPropertyListNode* root = ArchivedObject(objects, *rootReference);
  if (!root) throw EBackupFormatError("The file record's root is out of range.");
  const TPropertyListDictionary& record = root->GetAsDictionary();
  TPropertyListNode* value = nullptr;
  if (record.TryGetValue("Size", value) && value->NodeType() == plntUnsignedInteger)
    ASize = value->GetAsUnsignedInteger();
  if (!record.TryGetValue("EncryptionKey", value)) return std::nullopt;
  const TPropertyListNode* keyObject = ArchivedObject(objects, *value);
  if (!keyObject) throw EBackupFormatError("The file record's key is out of range.");
  TPropertyListNode* data = nullptr;
  if (!keyObject->GetAsDictionary().TryGetValue("NS.data", data))
    throw EBackupFormatError("The file record's key has no data.");
  TBytes keyData = data->GetAsData().GetData();
  TPropertyListNode* classNode = nullptr;
  if (!record.TryGetValue("ProtectionClass", classNode))
    throw EBackupFormatError("The file record has no class.");
  if (keyData.size() < 4) throw EBackupFormatError("The file record's key is too short.");
  // The first four bytes of NS.data are skipped; the class comes from the record's
  // ProtectionClass.
  TBytes wrapped(keyData.begin() + 4, keyData.end());
  return fKeyBag->UnwrapEncryptionKeyForProtectionClass(
      static_cast<int32_t>(classNode->GetAsUnsignedInteger()), wrapped);
}

// Writes one entry per file id: id, domain, relative path, the file key encrypted with the cache
// key as "tk", and the size as "sz". Rows without a file blob or with a malformed id are skipped.
// A key that cannot be had leaves the entry without "tk".
void TiOSBackupDecryptClient::ExportManifestToPropList(const std::string& AOutputFilename) {
  EnsureInitialized();
  TBytes cacheKey = BackupKeyCacheKey();
  TPropertyList cache;
  TPropertyListDictionary& entries = cache.GetAsDictionary();
  {
    TSQLiteQuery query(fManifestDb.get());
    query.Open("SELECT fileID, domain, relativePath, file FROM FILES ORDER BY domain, relativePath");
    for (query.MoveFirst(); !query.Eof(); query.Next()) {
      TBytes blob = query.GetFieldByName("file").AsBlobArray();
      if (blob.empty()) continue;
      TiOSDecryptFileData data;
      data.fFileId = query.GetFieldByName("fileID").AsString();
      data.fDomain = query.GetFieldByName("domain").AsString();
      data.fRelativePath = query.GetFieldByName("relativePath").AsString();
      if (!IsFileId(data.fFileId)) {
        if (fDebugLog) fDebugLog->WriteLine("Backup manifest row skipped, not a file id: " + data.fFileId);
        continue;
      }
      try {
        TPropertyList record;
        record.LoadFromBuffer(std::string_view(reinterpret_cast<const char*>(blob.data()), blob.size()),
                              kMaxBackupRecordSize);
        std::optional<TBytes> key = FileKeyOfRecord(*record.Copy(), data.fSize);
        if (key) {
          data.fKey = Base64Encode(*key);
          Cleanse(*key);
        }
      } catch (const std::exception& error) {
        // A locked or unknown class, or a damaged record: the file stays listed without a key.
        if (fDebugLog)
          fDebugLog->WriteLine("No key for backup file " + data.fFileId + " (" + data.fDomain + "-" +
                               data.fRelativePath + "): " + error.what());
      }
      // Rows come sorted by domain and path, so for a repeated id the first such row is kept.
      if (entries.KeyExists(data.fFileId)) continue;
      TPropertyListNode* entryNode = entries.AddDictionary(data.fFileId);
      TPropertyListDictionary& entry = entryNode->GetAsDictionary();
      entry.AddString("id", data.fFileId);
      entry.AddString("d", data.fDomain);
      entry.AddString("rp", data.fRelativePath);
      if (!data.fKey.empty()) {
        // The key was stored in Base64 in data.fKey above; decoding it here gives the raw bytes
        // that are encrypted for the cache.
        TBytes plainKey = Base64Decode(data.fKey);
        Cleanse(data.fKey);
        // Keys of other lengths are padded to a block with zeros; only 32-byte keys occur.
        if (plainKey.size() % 16 != 0) plainKey.resize((plainKey.size() / 16 + 1) * 16, 0);
        entry.AddData("tk")->GetAsData().SetData(fAesEncryption.EncryptBuffer(plainKey, cacheKey, CBC));
        Cleanse(plainKey);
      }
      if (data.fSize) entry.AddUnsignedInteger("sz", *data.fSize);
    }
  }
  // The check value is added after all file entries.
  entries.AddData(kKeyCacheCheckEntry)->GetAsData().SetData(BackupKeyCacheCheckValue(cacheKey));
  Cleanse(cacheKey);
  // Written aside (0600) and renamed into place.
  cache.SaveToFileBinary(AOutputFilename);
  ::chmod(AOutputFilename.c_str(), 0600);
}

void TiOSBackupDecryptClient::ExtractFile(const std::string& AFileId, const TBytes& AKey,
                                          const std::string& AOutputFilename) {
  // Decrypts one backup file with an already plain file key.
  fAesDecryption.DecryptFile(BackupFileOfId(fSourceBackupPath, AFileId), AKey, CBC, AOutputFilename);
}

// Finds the first row whose relativePath matches. It returns without writing anything when there
// is no row, the blob is empty or the record has no key.
void TiOSBackupDecryptClient::ExtractFile(const std::string& ASourceFilename,
                                          const std::string& AOutputFilename) {
  EnsureInitialized();
  TSQLiteQuery query(fManifestDb.get());
  query.Open(
      "SELECT fileID, domain, relativePath, file FROM FILES WHERE relativePath = :path "
      "ORDER BY domain, relativePath LIMIT 1");
  query.SetParamValue("path", ASourceFilename);
  query.MoveFirst();
  if (query.Eof()) return;
  TBytes blob = query.GetFieldByName("file").AsBlobArray();
  if (blob.empty()) return;
  std::string fileId = query.GetFieldByName("fileID").AsString();
  TPropertyList record;
  record.LoadFromBuffer(std::string_view(reinterpret_cast<const char*>(blob.data()), blob.size()),
                        kMaxBackupRecordSize);
  std::optional<uint64_t> size;
  std::optional<TBytes> key = FileKeyOfRecord(*record.Copy(), size);
  if (!key) return;
  ExtractFile(fileId, *key, AOutputFilename);
  Cleanse(*key);
}

// The key arrives in Base64. Unless ANoXForm is set, it is a "tk" value from the manifest export
// and is first decrypted with this user's cache key, so it works only with a cache made from the
// same secret file.
void TiOSBackupDecryptClient::ExtractFile(const std::string& ASourceBackupPath, const std::string& AFileId,
                                          const std::string& AFileKeyBase64,
                                          const std::string& AOutputFilename, bool ANoXForm,
                                          std::optional<uint64_t> AExpectedSize) {
  TBytes key = Base64Decode(AFileKeyBase64);
  if (!ANoXForm) {
    TBytes cacheKey = BackupKeyCacheKey();
    TBytes plain = fAesDecryption.DecryptBufferRaw(key, cacheKey, CBC);
    Cleanse(cacheKey);
    Cleanse(key);
    key = std::move(plain);
  }
  try {
    fAesDecryption.DecryptFile(BackupFileOfId(ASourceBackupPath, AFileId), key, CBC, AOutputFilename);
  } catch (...) {
    Cleanse(key);
    throw;
  }
  Cleanse(key);
  // When a recorded size is given and the output neither matches it nor shrinks to it, the output
  // is deleted and the call throws.
  if (AExpectedSize && !MatchRecordedSize(AOutputFilename, *AExpectedSize)) {
    ::unlink(AOutputFilename.c_str());
    throw EBackupFormatError("The decrypted backup file " + AFileId + " does not have its recorded size.");
  }
}

// A one-shot export; the temporary client's destructor removes its working folder.
void TiOSBackupDecryptClient::ExecuteExportManifestToPropList(const std::string& ASourceBackupPath,
                                                              const std::string& ASourceBackupPassword,
                                                              const std::string& AOutputFilename,
                                                              std::shared_ptr<IDebugLog> ADebugLog,
                                                              TCancelCheck ACancel) {
  TiOSBackupDecryptClient client(ASourceBackupPath, ASourceBackupPassword, std::move(ADebugLog));
  client.SetCancelCheck(std::move(ACancel));
  client.ExportManifestToPropList(AOutputFilename);
}

// Needs no password and makes no working folder: it decrypts one file from a key taken from the
// export.
void TiOSBackupDecryptClient::ExecuteDecrypt(const std::string& ASourceBackupPath, const std::string& AFileId,
                                             const std::string& AFileKeyBase64,
                                             const std::string& AOutputFilename, bool ANoXForm,
                                             std::optional<uint64_t> AExpectedSize) {
  TiOSBackupDecryptClient client;
  client.ExtractFile(ASourceBackupPath, AFileId, AFileKeyBase64, AOutputFilename, ANoXForm, AExpectedSize);
}

// Decrypts by relative path with the password. The client is built with no debug log, and it
// writes nothing when no keyed row matches.
void TiOSBackupDecryptClient::ExecuteDecrypt(const std::string& ASourceBackupPath,
                                             const std::string& ASourceBackupPassword,
                                             const std::string& ASourceFilename,
                                             const std::string& AOutputFilename) {
  TiOSBackupDecryptClient client(ASourceBackupPath, ASourceBackupPassword);
  client.ExtractFile(ASourceFilename, AOutputFilename);
}
