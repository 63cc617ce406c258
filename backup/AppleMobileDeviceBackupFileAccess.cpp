/*
 * Gives local copies of files from a device's backup folder under a backups root. The UDID is
 * checked first. Manifest.plist then decides between a plain copy and a decryption that uses the
 * keys in fkc.plist, and FileMap.plist turns a device path into the backup's file. FileMap.plist
 * and fkc.plist are parsed once per device and kept in two maps, each under its own shared mutex,
 * until the file's time, size or inode changes. Decrypted files are written to a temporary file
 * beside the target and renamed into place. A plain copy made by CacheCopyOfBackupFile also leaves
 * a copy under the device file's short name in the device's folder.
 */
#include "backup/AppleMobileDeviceBackupFileAccess.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <system_error>

#include "backup/BackupFileMap.h"
#include "backup/BackupPropertyLists.h"
#include "backup/iOSBackupDecrypt.h"
#include "device/plist/LibPList.h"
#include "foundation/IOUtils.h"
#include "foundation/PathUtils.h"
#include "model/LyDevice.h"
#include "platform/TempFiles.h"
#include "platform/TextUtils.h"

namespace {

// The text after the last ADelimiter, or all of APath when there is none: "a/b/c.db" gives "c.db",
// "c.db" stays "c.db", and "a/" gives an empty string.
std::string LastPart(const std::string& APath, char ADelimiter) {
  std::size_t slash = APath.rfind(ADelimiter);
  return slash == std::string::npos ? APath : APath.substr(slash + 1);
}

// The folder part with its trailing slash, so a temporary file can be made beside AFilename:
// "out/x.db" gives "out/", and a bare "x.db" gives "./".
std::string FolderOf(const std::string& AFilename) {
  std::size_t slash = AFilename.rfind('/');
  return slash == std::string::npos ? std::string("./") : AFilename.substr(0, slash + 1);
}

// Turns CopyFile's nonzero error number into a std::system_error that names both files, so a
// failed plain copy raises instead of answering false.
void CopyOrRaise(const std::string& ASource, const std::string& ADest) {
  int error = CopyFile(ASource, ADest, 1, 0);
  if (error != 0)
    throw std::system_error(error, std::generic_category(), "Cannot copy " + ASource + " to " + ADest);
}

// Files of the backup itself, which a short-name copy must never replace.
bool IsBackupOwnFile(const std::string& AName) {
  using platform::Text::SameTextIgnoreCase;
  // The prefix test ignores case, so "manifest.db" counts as well as "Manifest.plist"; any
  // two-character hex name such as "3d" is refused too.
  return platform::Text::StartsWithIgnoreCase(AName, "Manifest") ||
         SameTextIgnoreCase(AName, "Status.plist") || SameTextIgnoreCase(AName, "Info.plist") ||
         SameTextIgnoreCase(AName, "FileMap.plist") || SameTextIgnoreCase(AName, "fkc.plist") ||
         TiOSBackupDecryptClient::IsFileId(AName) ||
         (AName.size() == 2 && std::isxdigit(static_cast<unsigned char>(AName[0])) &&
          std::isxdigit(static_cast<unsigned char>(AName[1])));
}

}  // namespace

std::string GetiOSBackupsRoot() { return GetCurrentUserLocalAppDataPath() + "ZTL/Lyrabox/iOSBackups/"; }

// These are the only characters allowed to reach a path, so a UDID such as "../x" gives no folder
// at all; "00008030-001A" passes, while "" and "ab_c" fail.
bool IsSafeDeviceUdid(const std::string& AUdid) {
  if (AUdid.empty()) return false;
  for (char c : AUdid)
    if (!std::isxdigit(static_cast<unsigned char>(c)) && c != '-') return false;
  return true;
}

TAppleMobileDeviceBackupFileAccess::TAppleMobileDeviceBackupFileAccess(std::shared_ptr<IDebugLog> ADebugLog,
                                                                       std::string ABackupsRoot)
    : fDebugLog(std::move(ADebugLog)), fBackupsRoot(std::move(ABackupsRoot)) {
  // The slash is added once here so GetDeviceBackupPath can simply append. An empty root stays
  // empty and means GetiOSBackupsRoot() at every lookup.
  if (!fBackupsRoot.empty() && fBackupsRoot.back() != '/') fBackupsRoot += '/';
}

TAppleMobileDeviceBackupFileAccess::~TAppleMobileDeviceBackupFileAccess() {
  try {
    // An exception escaping a destructor would end the program, so a std::exception from a handler
    // is logged and anything else is dropped.
    fOnDestroying.Invoke(this);
  } catch (const std::exception& error) {
    if (fDebugLog) fDebugLog->WriteLine(std::string("OnDestroying handler failed: ") + error.what());
  } catch (...) {
  }
}

std::string TAppleMobileDeviceBackupFileAccess::GetDeviceBackupPath(const std::string& ADeviceUdid) const {
  if (!IsSafeDeviceUdid(ADeviceUdid)) return {};
  // For root "/b/" and UDID "ab-12" this gives "/b/ab-12/".
  return (fBackupsRoot.empty() ? GetiOSBackupsRoot() : fBackupsRoot) + ADeviceUdid + "/";
}

// Answers 0 when the UDID is unsafe, the manifest is absent or not a dictionary, or it lacks
// "IsEncrypted"; callers treat 0 as no usable backup. A damaged manifest raises through
// LoadBackupPropertyList instead.
int TAppleMobileDeviceBackupFileAccess::GetBackupEncryptionState(const std::string& ADeviceUdid) {
  const std::string folder = GetDeviceBackupPath(ADeviceUdid);
  if (folder.empty()) return 0;
  const std::string manifest = folder + "Manifest.plist";
  if (!SafeFileExists(manifest)) return 0;
  TPropertyList list;
  LoadBackupPropertyList(list, manifest, kMaxBackupManifestSize);
  if (list.NodeType() != plntDictionary) return 0;
  TPropertyListNode* node = nullptr;
  if (!list.GetAsDictionary().TryGetValue("IsEncrypted", node)) return 0;
  // Only a boolean true means encrypted (1); false, and a value of any other type, counts as plain
  // (2).
  return node->NodeType() == plntBoolean && node->GetAsBoolean() ? 1 : 2;
}

template <typename T, typename TLoad>
std::shared_ptr<const T> TAppleMobileDeviceBackupFileAccess::GetCachedList(std::shared_mutex& ALock,
                                                                           TCache<T>& ACache,
                                                                           const std::string& ADeviceUdid,
                                                                           const std::string& AName,
                                                                           TLoad ALoad) {
  const std::string folder = GetDeviceBackupPath(ADeviceUdid);
  if (folder.empty()) return nullptr;
  const std::string filename = folder + AName;
  struct stat info {};
  // A missing file, or a folder under that name, gives nullptr without consulting the cache, so
  // absence is never stored.
  if (::stat(filename.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return nullptr;
  // Nanoseconds as one number: tv_sec 5 and tv_nsec 250 give 5000000250. Compared together with
  // size and inode, this notices a file that is replaced or rewritten within the same second.
  const int64_t modified = int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  auto current = [&](const TCachedList<T>& AEntry) {
    return AEntry.ModifiedNs == modified && AEntry.Size == info.st_size && AEntry.Inode == info.st_ino;
  };
  {
    // Fast path: readers share the lock and return the kept list while the file still matches.
    std::shared_lock read(ALock);
    auto it = ACache.find(ADeviceUdid);
    if (it != ACache.end() && current(it->second)) return it->second.List;
  }
  std::unique_lock write(ALock);
  // Looked up again under the exclusive lock, because another thread may have loaded the list
  // after the shared lock was released; this way a changed file is parsed once.
  auto it = ACache.find(ADeviceUdid);
  if (it != ACache.end() && current(it->second)) return it->second.List;
  // The load runs under the exclusive lock, so other callers of this cache wait for it. A list
  // already handed out stays valid through its shared_ptr even when a reload replaces the entry.
  std::shared_ptr<const T> list = ALoad(filename);
  if (!list) {
    // A refused load drops any older entry, so a stale list is not answered next time.
    ACache.erase(ADeviceUdid);
    return nullptr;
  }
  // The stat values are the ones taken before loading. If the file changed meanwhile, the next
  // call sees a mismatch and reloads.
  TCachedList<T>& entry = ACache[ADeviceUdid];
  entry.List = list;
  entry.ModifiedNs = modified;
  entry.Size = info.st_size;
  entry.Inode = info.st_ino;
  return list;
}

std::shared_ptr<const TBackupFileMap> TAppleMobileDeviceBackupFileAccess::GetFileMap(
    const std::string& ADeviceUdid) {
  return GetCachedList(fMREWSMaps, fMaps, ADeviceUdid, "FileMap.plist", [](const std::string& AFilename) {
    return std::shared_ptr<const TBackupFileMap>(TBackupFileMap::Load(AFilename));
  });
}

std::shared_ptr<const TPropertyList> TAppleMobileDeviceBackupFileAccess::GetFileKeyMap(
    const std::string& ADeviceUdid) {
  return GetCachedList(
      fMREWSKeyMaps, fFileKeyMaps, ADeviceUdid, "fkc.plist",
      [this, &ADeviceUdid](const std::string& AFilename) -> std::shared_ptr<const TPropertyList> {
        auto list = std::make_shared<TPropertyList>();
        LoadBackupPropertyList(*list, AFilename, kMaxBackupIndexSize);
        if (list->NodeType() != plntDictionary) return nullptr;
        // A cache made with another installation's secret opens with garbage:
        // not used, not kept.
        TPropertyListNode* check = nullptr;
        // The key is wiped right after the comparison, whether it matched or not.
        TBytes key = BackupKeyCacheKey();
        const bool matches = list->GetAsDictionary().TryGetValue(kKeyCacheCheckEntry, check) &&
                             check->NodeType() == plntData &&
                             check->GetAsData().GetData() == BackupKeyCacheCheckValue(key);
        Cleanse(key);
        if (matches) return list;
        if (fDebugLog) fDebugLog->WriteLine("The backup key cache of " + ADeviceUdid + " does not open here");
        return nullptr;
      });
}

std::string TAppleMobileDeviceBackupFileAccess::GetFileInBackup(const std::string& ADeviceUdid,
                                                                const std::string& ADeviceFilename) {
  std::shared_ptr<const TBackupFileMap> map = GetFileMap(ADeviceUdid);
  if (!map) return {};
  // The lookup ignores A-Z case, through TBackupFileMap's hash and equality.
  const std::string* value = map->Find(ADeviceFilename);
  if (!value) return {};
  std::string relative;
  try {
    // A stored value that would lead out of the device folder raises ELyUnsafeDevicePath; it is
    // logged and not followed.
    relative = MakeSafeRelativeHostPath(*value);
  } catch (const ELyUnsafeDevicePath&) {
    if (fDebugLog)
      fDebugLog->WriteLine("FileMap.plist of " + ADeviceUdid +
                           " points outside the backup: " + ADeviceFilename);
    return {};
  }
  if (relative.empty()) return {};
  // Existence is checked last, so a map entry whose file was deleted answers empty rather than a
  // path.
  const std::string file = GetDeviceBackupPath(ADeviceUdid) + relative;
  return SafeFileExists(file) ? file : std::string();
}

bool TAppleMobileDeviceBackupFileAccess::DecryptToFile(const std::string& ADeviceUdid,
                                                       const std::string& AFileId,
                                                       const std::string& ALocalFilename) {
  std::shared_ptr<const TPropertyList> keys = GetFileKeyMap(ADeviceUdid);
  // A missing key cache, or an id that IsFileId refuses, answers false before any key lookup.
  if (!keys || !TiOSBackupDecryptClient::IsFileId(AFileId)) return false;
  TPropertyListNode* entry = nullptr;
  if (!keys->GetAsDictionary().TryGetValue(AFileId, entry) || entry->NodeType() != plntDictionary)
    return false;
  TPropertyListNode* tk = nullptr;
  if (!entry->GetAsDictionary().TryGetValue("tk", tk) || tk->NodeType() != plntData) return false;
  std::optional<uint64_t> size;
  TPropertyListNode* sz = nullptr;
  // The "sz" entry is passed on only when it is an unsigned integer; otherwise ExecuteDecrypt gets
  // no size.
  if (entry->GetAsDictionary().TryGetValue("sz", sz) && sz->NodeType() == plntUnsignedInteger)
    size = sz->GetAsUnsignedInteger();
  // The key travels as Base64 text and is wiped afterwards, on both the success path and the
  // failure path.
  std::string key = Base64Encode(tk->GetAsData().GetData());
  // Made in ALocalFilename's folder so that the rename below stays on one filesystem, where it
  // replaces the target in one step; ALocalFilename is never seen half-written.
  const std::string temporary =
      platform::Temp::CreateTempFile(".tmp", ".lybackup-", FolderOf(ALocalFilename));
  try {
    TiOSBackupDecryptClient::ExecuteDecrypt(GetDeviceBackupPath(ADeviceUdid), AFileId, key, temporary, false,
                                            size);
    Cleanse(key);
    // A failure here or in the decryption goes to the catch, which wipes the key, removes the
    // temporary file and raises again; false comes only from the checks above.
    if (::rename(temporary.c_str(), ALocalFilename.c_str()) != 0)
      throw std::system_error(errno, std::generic_category(), ALocalFilename);
  } catch (...) {
    Cleanse(key);
    ::unlink(temporary.c_str());
    throw;
  }
  return true;
}

void TAppleMobileDeviceBackupFileAccess::LeaveShortNameCopy(const std::string& ADeviceUdid,
                                                            const std::string& ADeviceFilename,
                                                            const std::string& AFileInBackup,
                                                            const std::string& ALocalFilename) {
  // The last part of the device path: "Library/SMS/sms.db" gives "sms.db".
  const std::string shortName = LastPart(ADeviceFilename, '/');
  // Empty, "." and ".." would name the folder or its parent, and the backup's own files must not
  // be overwritten.
  if (shortName.empty() || shortName == "." || shortName == ".." || IsBackupOwnFile(shortName)) return;
  const std::string target = GetDeviceBackupPath(ADeviceUdid) + shortName;
  struct stat info {};
  // lstat rather than stat, so a symbolic link at the target is seen as a link and left alone
  // instead of being followed.
  const bool exists = ::lstat(target.c_str(), &info) == 0;
  if (exists && !S_ISREG(info.st_mode)) return;  // a folder or link stays
  // The copy left by an earlier read of the same backup file (its size and time, which the copy
  // is given) stays: a large database is not copied twice on every load.
  struct stat source {};
  // Compared with the backup's file rather than with ALocalFilename, because the copy's times are
  // set from the backup's file below.
  const bool sourceKnown = ::stat(AFileInBackup.c_str(), &source) == 0;
  if (exists && sourceKnown && info.st_size == source.st_size &&
      info.st_mtim.tv_sec == source.st_mtim.tv_sec && info.st_mtim.tv_nsec == source.st_mtim.tv_nsec)
    return;
  // The reader works on its own copy: a backup folder the user may read but not write still
  // gives its files, only without the short-name copy.
  if (const int error = CopyFile(ALocalFilename, target, 1, 0); error != 0) {
    if (fDebugLog)
      fDebugLog->WriteLine("Cannot leave a copy of " + shortName +
                           " in the backup folder: " + std::generic_category().message(error));
    return;
  }
  // Gives the copy the backup file's access and modification times, so the size-and-time test
  // above matches on the next load. If utimensat fails, that is unchecked and only costs a later
  // re-copy.
  if (sourceKnown) {
    const struct timespec times[2] = {source.st_atim, source.st_mtim};
    ::utimensat(AT_FDCWD, target.c_str(), times, 0);
  }
}

bool TAppleMobileDeviceBackupFileAccess::CacheCopyOfBackupFile(const std::string& ADeviceUdid,
                                                               const std::string& ADeviceFilename,
                                                               const std::string& ALocalFilename) {
  // Both answers are needed. An unknown state (0), or a device path missing from FileMap.plist,
  // answers false.
  const int state = GetBackupEncryptionState(ADeviceUdid);
  const std::string fileInBackup = GetFileInBackup(ADeviceUdid, ADeviceFilename);
  if (fileInBackup.empty() || state == 0) return false;
  // Plain backup: a failed copy raises. The short-name copy follows only a good copy, and its own
  // failures are only logged.
  if (state == 2) {
    CopyOrRaise(fileInBackup, ALocalFilename);
    LeaveShortNameCopy(ADeviceUdid, ADeviceFilename, fileInBackup, ALocalFilename);
    return true;
  }
  // Encrypted backup: the backup file's name is its file id for the key lookup. No short-name copy
  // is left, so the plain text stays out of the backup folder.
  return DecryptToFile(ADeviceUdid, LastPart(fileInBackup, '/'), ALocalFilename);
}

std::string TAppleMobileDeviceBackupFileAccess::CacheCopyOfBackupFile(const std::string& ADeviceUdid,
                                                                      const std::string& ADeviceFilename) {
  // The extension is kept only when it is "." followed by letters and digits: "a/b.sqlite" gives
  // ".sqlite", while "a/.profile" and "a/x.d-b" give none.
  const std::string extension = [&] {
    // A dot-file's name is no extension.
    const std::string_view name = ExtractPathName(ADeviceFilename);
    std::string ext(ExtractPathExt(name));
    if (ext.empty() || ext.size() == name.size()) return std::string();
    for (char c : ext.substr(1))
      if (!std::isalnum(static_cast<unsigned char>(c))) return std::string();
    return ext;
  }();
  // The caller owns the returned file and must delete it. On false, or on an exception, the file
  // is removed here.
  const std::string temporary = platform::Temp::CreateTempFile(extension, "lybk");
  try {
    if (CacheCopyOfBackupFile(ADeviceUdid, ADeviceFilename, temporary)) return temporary;
  } catch (...) {
    ::unlink(temporary.c_str());
    throw;
  }
  ::unlink(temporary.c_str());
  return {};
}

bool TAppleMobileDeviceBackupFileAccess::Extract(const std::string& ADeviceUdid,
                                                 const std::string& AFilenameInBackup,
                                                 const std::string& ALocalFilename) {
  // AFilenameInBackup must start with this device's folder and contain no dot element after that
  // prefix, so ".../UDID/../other/x" is refused before any file is touched.
  const std::string folder = GetDeviceBackupPath(ADeviceUdid);
  if (folder.empty() || AFilenameInBackup.compare(0, folder.size(), folder) != 0 ||
      HasDotElement(AFilenameInBackup.substr(folder.size())))
    return false;
  // Same 0/1/2 meaning as in CacheCopyOfBackupFile, but no short-name copy is left here.
  const int state = GetBackupEncryptionState(ADeviceUdid);
  if (state == 0) return false;
  if (state == 2) {
    if (!SafeFileExists(AFilenameInBackup)) return false;
    CopyOrRaise(AFilenameInBackup, ALocalFilename);
    return true;
  }
  return DecryptToFile(ADeviceUdid, LastPart(AFilenameInBackup, '/'), ALocalFilename);
}
