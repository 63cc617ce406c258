/*
 * Runs a full backup of an attached device through libimobiledevice's mobilebackup2 service into
 * the folder `<root>/<udid>/`. ExecuteBackup checks its inputs and opens the device, lockdown,
 * notification proxy, AFC and backup clients into a TDeviceHandles. BackupRun takes the device's
 * sync lock, empties the old backup, builds the Info.plist tree, asks for a forced full backup and
 * hands control to MessageLoop. MessageLoop dispatches each device-link message through
 * FindMessageKind to an On… handler, and every path the device names passes through LocalPath.
 * fUploadedFilesBySource and fUploadedFilesByTarget follow each received file through later moves
 * and copies so that Finish can write FileMap.plist. fOutcome moves from Running to Completed,
 * Failed or Cancelled, and only Completed leaves a FileMap.plist behind.
 */
#include "backup/MobileDeviceBackup2.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>
#include <vector>

#include "backup/AppleMobileDeviceBackupFileAccess.h"
#include "backup/BackupFileMap.h"
#include "backup/BackupPropertyLists.h"
#include "backup/Crypto.h"
#include "backup/iOSBackupDecrypt.h"
#include "backup/iOSBackupGenerator.h"
#include "device/ios/libimobiledeviceStream.h"
#include "foundation/BasicExceptions.h"
#include "foundation/IOUtils.h"
#include "model/LyDevice.h"
#include "platform/Abort.h"
#include "platform/CopyTree.h"
#include "platform/DateTimeUtils.h"
#include "platform/RemoveTree.h"
#include "platform/TextUtils.h"

namespace fs = std::filesystem;

namespace {

// The client label passed to the lockdown handshake and to the installation proxy and springboard
// service starts.
constexpr char kLabel[] = "Lyrabox";
// The byte after each block's length, as SendFile writes it and HandleUploadFiles reads it: 12
// marks file data, 11 an error text and 0 the closing success block.
constexpr uint8_t kCodeFileData = 12;
constexpr uint8_t kCodeError = 11;
constexpr uint8_t kCodeSuccess = 0;
// 64 MiB. ReadDeviceFile answers nullopt for any device file that grows past this while it is
// being read.
constexpr int64_t kMaxDeviceFileSize = 64 * 1024 * 1024;

// The names looked up under /iTunes_Control/iTunes/ for the "iTunes Files" dictionary of
// Info.plist. A name the device lacks is left out of that dictionary.
const char* const kiTunesFiles[] = {"ApertureAlbumPrefs", "IC-Info.sidb",     "IC-Info.sidv",
                                    "PhotosFolderAlbums", "PhotosFolderName", "PhotosFolderPrefs",
                                    "VoiceMemos.plis",    "iPhotoAlbumPrefs", "iTunesApplicationIDs",
                                    "iTunesPrefs",        "iTunesPrefs.plist"};

// Decodes four bytes as a big-endian unsigned value; for example, the bytes 00 00 01 02 give 258.
// The caller must supply at least four bytes.
uint32_t ReadBE32(const char* AData) {
  const auto* p = reinterpret_cast<const uint8_t*>(AData);
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// The inverse of ReadBE32: 258 is written as 00 00 01 02 into the first four bytes of AData.
void WriteBE32(uint32_t AValue, char* AData) {
  AData[0] = static_cast<char>(AValue >> 24);
  AData[1] = static_cast<char>(AValue >> 16);
  AData[2] = static_cast<char>(AValue >> 8);
  AData[3] = static_cast<char>(AValue);
}

// rfind with a start of 0 can only match at the very beginning, so this is a prefix test. An empty
// prefix always matches.
bool StartsWith(const std::string& AText, const std::string& APrefix) { return AText.rfind(APrefix, 0) == 0; }

// The key of a received device path in FileMap.plist, or nullopt for paths left out.
std::optional<std::string> FileMapKey(std::string APath) {
  // Traced examples: "/.b/6/Media/x" loses 5 characters and becomes "/Media/x", and "/.ba/x" loses
  // 4 and becomes "/x". "/mobile/Containers/Data/Application/A" loses "/mobile" and becomes
  // "/Containers/Data/Application/A". Any other path is kept as given.
  if (StartsWith(APath, "/var/tmp/")) return std::nullopt;
  if (StartsWith(APath, "/.b/6/") || StartsWith(APath, "/.b/7/"))
    APath.erase(0, 5);
  else if (StartsWith(APath, "/.ba/"))
    APath.erase(0, 4);
  if (StartsWith(APath, "/mobile/Containers/Data/Application/")) APath.erase(0, 7);
  return APath;
}

// The space available to an unprivileged user is f_bavail blocks of f_frsize bytes each; for
// example, 1000 blocks of 4096 bytes give 4,096,000. A failing statvfs gives nullopt, and
// OnGetFreeDiskSpace then ends the run.
std::optional<uint64_t> DefaultFreeSpace(const std::string& APath) {
  struct statvfs info {};
  if (::statvfs(APath.c_str(), &info) != 0) return std::nullopt;
  return static_cast<uint64_t>(info.f_bavail) * static_cast<uint64_t>(info.f_frsize);
}

}  // namespace

// What the connection step opens, released in reverse order by the destructor.
struct TMobileDeviceBackup2::TDeviceHandles {
  // The destructor needs this pointer to free every other handle, so it must be set before any of
  // them is filled.
  ILibiMobileDeviceApi* Api = nullptr;
  // Each handle stays null until it is opened, and the connection code resets a handle to null
  // when its creation fails. The destructor therefore frees only what was actually made.
  idevice_t Device = nullptr;
  lockdownd_client_t Lockdown = nullptr;
  np_client_t Notifications = nullptr;
  afc_client_t Afc = nullptr;
  mobilebackup2_client_t Backup = nullptr;

  // Frees the handles in the reverse of the order in which ExecuteBackup opens them: the backup
  // client first and the device last.
  ~TDeviceHandles() {
    if (Backup) Api->mobilebackup2_client_free(Backup);
    if (Afc) Api->afc_client_free(Afc);
    if (Notifications) Api->np_client_free(Notifications);
    if (Lockdown) Api->lockdown_client_free(Lockdown);
    if (Device) Api->idevice_free(Device);
  }
};

// Sleeping and free-space queries are kept as callables. Lock waits, receive retries and
// OnGetFreeDiskSpace all go through fSleep and fFreeSpace rather than calling the system directly.
TMobileDeviceBackup2::TMobileDeviceBackup2(ILibiMobileDeviceApi* AApi, TLibPListApi* APListApi,
                                           std::shared_ptr<IDebugLog> ADebugLog)
    : fApi(AApi),
      fDebugLog(std::move(ADebugLog)),
      fPListApi(APListApi),
      fPersist(std::make_unique<TPropertyListPersist>(APListApi)),
      fSleep([](uint32_t AMs) { std::this_thread::sleep_for(std::chrono::milliseconds(AMs)); }),
      fFreeSpace(DefaultFreeSpace) {}

TMobileDeviceBackup2::~TMobileDeviceBackup2() = default;

// Does nothing when no debug log was given.
void TMobileDeviceBackup2::Log(const std::string& AText) const {
  if (fDebugLog) fDebugLog->WriteLine(AText);
}

// Answers true only when BackupRun does. Every exception from connecting or from the run is caught
// here, written to the debug log and turned into false.
bool TMobileDeviceBackup2::ExecuteBackup(const std::string& ADeviceUuid, const std::string& ARootPath,
                                         TGetBackupPassword AGetPasswordFunc) {
  try {
    // The identifier becomes a folder name below the root, so it is refused whenever
    // IsSafeDeviceUdid rejects it.
    if (!IsSafeDeviceUdid(ADeviceUuid)) {
      Log("Refusing a backup for the device identifier \"" + ADeviceUuid + "\"");
      return false;
    }
    // Only an absolute root is accepted.
    if (ARootPath.empty() || ARootPath.front() != '/') {
      Log("Refusing a backup into the folder \"" + ARootPath + "\"");
      return false;
    }
    fUdid = ADeviceUuid;
    fRootPath = ARootPath;
    // A trailing slash is added when missing, so a root of "/backups" gives fRootPath "/backups/"
    // and fDeviceFolder "/backups/<udid>/".
    if (fRootPath.empty() || fRootPath.back() != '/') fRootPath += '/';
    fDeviceFolder = fRootPath + fUdid + "/";
    // Kept for ExportKeyCache, which asks for the password only after the backup has been
    // received.
    fGetPassword = std::move(AGetPasswordFunc);
    // The old backup is emptied first: through a link that would empty whatever it points to.
    if (platform::Files::IsSymbolicLink(fDeviceFolder)) {
      Log("Refusing a backup into \"" + fDeviceFolder + "\": the folder is a symbolic link");
      return false;
    }

    // Declared before any handle is opened, so every early return below frees exactly the handles
    // made up to that point.
    TDeviceHandles handles;
    handles.Api = fApi;
    // On failure the handle is reset to null, so the destructor does not free a device that was
    // never opened.
    int status = fApi->idevice_new(&handles.Device, fUdid.c_str());
    if (status != 0) {
      handles.Device = nullptr;
      Log(FormatText("idevice_new failed (%s): %d", fUdid.c_str(), status));
      return false;
    }
    status = fApi->lockdown_client_new_with_handshake(handles.Device, &handles.Lockdown, kLabel);
    if (status != 0) {
      handles.Lockdown = nullptr;
      Log(FormatText("lockdown_client_new_with_handshake failed: %d", status));
      return false;
    }
    // Starts one lockdown service, with the escrow bag when AEscrow is set, and passes its
    // descriptor to AMakeClient. The descriptor is freed on both paths, and the lambda answers
    // true only when the service started and the client was made.
    auto startService = [&](const char* AName, bool AEscrow, auto&& AMakeClient) -> bool {
      lockdownd_service_descriptor_t service = nullptr;
      int result = AEscrow ? fApi->lockdown_start_service_with_escrow_bag(handles.Lockdown, AName, &service)
                           : fApi->lockdown_start_service(handles.Lockdown, AName, &service);
      if (result != 0) {
        Log(FormatText(AEscrow ? "lockdown_start_service_with_escrow_bag (%s) failed: %d"
                               : "lockdown_start_service (%s) failed: %d",
                       AName, result));
        if (service) fApi->lockdown_service_descriptor_free(service);
        return false;
      }
      const bool made = AMakeClient(service);
      if (service) fApi->lockdown_service_descriptor_free(service);
      return made;
    };
    // The notification proxy carries the syncWillStart, syncLockRequest, syncDidStart and
    // syncDidFinish notices.
    if (!startService("com.apple.mobile.notification_proxy", false,
                      [&](lockdownd_service_descriptor_t AService) {
                        int result = fApi->np_client_new(handles.Device, AService, &handles.Notifications);
                        if (result != 0) {
                          handles.Notifications = nullptr;
                          Log(FormatText("np_client_new failed: %d", result));
                        }
                        return result == 0;
                      }))
      return false;
    // AFC serves the sync lock file and the device files that are copied into Info.plist.
    if (!startService("com.apple.afc", false, [&](lockdownd_service_descriptor_t AService) {
          int result = fApi->afc_client_new(handles.Device, AService, &handles.Afc);
          if (result != 0) {
            handles.Afc = nullptr;
            Log(FormatText("afc_client_new failed: %d", result));
          }
          return result == 0;
        }))
      return false;
    // Only the backup service is started with the escrow bag.
    if (!startService("com.apple.mobilebackup2", true, [&](lockdownd_service_descriptor_t AService) {
          int result = fApi->mobilebackup2_client_new(handles.Device, AService, &handles.Backup);
          if (result != 0) {
            handles.Backup = nullptr;
            Log(FormatText("mobilebackup2_client_new failed: %d", result));
          }
          return result == 0;
        }))
      return false;
    return BackupRun(handles);
  } catch (const std::exception& error) {
    if (fDebugLog) fDebugLog->WriteException(error, true, true);
    return false;
  }
}

// Runs in this order: notify, open the lock file, take the lock, clear the old backup, exchange
// versions, build Info, send the request, run the message loop and finish. The closing steps
// further down run for every outcome once the lock has been taken.
bool TMobileDeviceBackup2::BackupRun(TDeviceHandles& AHandles) {
  Log("Ready to begin sync lock process");
  int status = fApi->np_post_notification(AHandles.Notifications, "com.apple.itunes-mobdev.syncWillStart");
  if (status != 0) {
    Log(FormatText("np_post_notification failed: %d", status));
    return false;
  }
  uint64_t lockFile = 0;
  // The lock file is opened read-write because an exclusive AFC lock is taken on it below.
  status = fApi->afc_file_open(AHandles.Afc, "/com.apple.itunes.lock_sync", AFC_FOPEN_RW, &lockFile);
  if (status != 0) {
    Log(FormatText("afc_file_open failed: %d", status));
    return false;
  }
  // When the lock cannot be taken, TakeSyncLock has already unlocked and closed the file, so this
  // returns without closing it a second time.
  if (!TakeSyncLock(AHandles, lockFile)) return false;

  // MessageLoop keeps running only while the outcome stays Running.
  fOutcome = TOutcome::Running;
  try {
    // Records from an earlier run on the same object must not reach this run's FileMap.plist.
    fUploadedFilesBySource.clear();
    fUploadedFilesByTarget.clear();
    Log("Remove existing backup");
    RemoveDeviceFolder();

    Log("Ready to begin backup process");
    // Versions 2.0 and 2.1 are offered. A failed exchange is only logged, and the run goes on to
    // send its request.
    double localVersions[2] = {2.0, 2.1};
    double remoteVersion = 0;
    status = fApi->mobilebackup2_version_exchange(AHandles.Backup, localVersions, 2, &remoteVersion);
    if (status == 0)
      Log(FormatText("Negotiated version: %f", remoteVersion));
    else
      Log(FormatText("mobilebackup2_version_exchange failed: %d", status));

    // Built before the request is sent; a missing build version or device name throws here and
    // ends the run as Failed.
    std::unique_ptr<TPropertyList> info = BuildInfoPList(AHandles);

    TPropertyList options;
    // ForceFullBackup makes the device send everything rather than only its changes.
    options.GetAsDictionary().AddBoolean("ForceFullBackup", true);
    plist_t nativeOptions = options.SaveToNative();
    status =
        fApi->mobilebackup2_send_request(AHandles.Backup, "Backup", fUdid.c_str(), nullptr, nativeOptions);
    // The native options are freed whatever the send returned.
    options.FreeNativePropertyList(nativeOptions);
    if (status != 0) {
      Log(FormatText("mobilebackup2_send_message failed: %d", status));
      fOutcome = TOutcome::Failed;
    } else {
      try {
        MessageLoop(AHandles);
      } catch (const std::exception& error) {
        // A handler's error ends the loop; what was received is still written out below.
        fOutcome = TOutcome::Failed;
        if (fDebugLog) fDebugLog->WriteException(error, true, true);
      }
      // Runs after the loop even when it failed, so Info.plist is written for every run that got
      // this far. Its own exceptions land in the outer catch.
      Finish(AHandles, *info);
    }
  } catch (const std::exception& error) {
    fOutcome = TOutcome::Failed;
    if (fDebugLog) fDebugLog->WriteException(error, true, true);
  }
  // Any outcome but Completed, including a throw inside Finish, removes FileMap.plist so that no
  // map survives a bad run.
  if (fOutcome != TOutcome::Completed) {
    // Also when finishing itself failed: only a good run leaves a FileMap.plist.
    try {
      RemoveFileMap();
    } catch (const std::exception& error) {
      if (fDebugLog) fDebugLog->WriteException(error, true, true);
    }
  }

  Log("Completing backup process");
  // Unlocking, closing and posting syncDidFinish happen whatever the outcome, and their return
  // values are ignored.
  fApi->afc_file_lock(AHandles.Afc, lockFile, AFC_LOCK_UN);
  fApi->afc_file_close(AHandles.Afc, lockFile);
  fApi->np_post_notification(AHandles.Notifications, "com.apple.itunes-mobdev.syncDidFinish");
  return fOutcome == TOutcome::Completed;
}

// Posts the lock request, then tries an exclusive lock up to kLockAttempts times with kLockPauseMs
// pauses between tries, so N attempts give at most N-1 pauses. Any error other than "would block"
// stops at once. On success it posts syncDidStart and leaves the file open and locked for
// BackupRun.
bool TMobileDeviceBackup2::TakeSyncLock(TDeviceHandles& AHandles, uint64_t ALockFile) {
  fApi->np_post_notification(AHandles.Notifications, "com.apple.itunes-mobdev.syncLockRequest");
  for (int attempt = 1; attempt <= kLockAttempts; ++attempt) {
    const int status = fApi->afc_file_lock(AHandles.Afc, ALockFile, AFC_LOCK_EX);
    if (status == 0) {
      fApi->np_post_notification(AHandles.Notifications, "com.apple.itunes-mobdev.syncDidStart");
      return true;
    }
    if (status != AFC_E_OP_WOULD_BLOCK) {
      Log(FormatText("Error attempting to lock for sync: %d", status));
      break;
    }
    if (attempt == kLockAttempts) {
      Log("Timeout attempting to lock for sync");
      break;
    }
    fSleep(kLockPauseMs);
  }
  // Every failure path unlocks and closes the lock file here, so the caller must not close it
  // again.
  fApi->afc_file_lock(AHandles.Afc, ALockFile, AFC_LOCK_UN);
  fApi->afc_file_close(AHandles.Afc, ALockFile);
  return false;
}

// RemoveTreeAt takes fUdid apart below fRootPath; a folder that is already gone counts as success.
// Any other failure is only logged, and the run goes on into whatever is left.
void TMobileDeviceBackup2::RemoveDeviceFolder() {
  const int error = platform::Files::RemoveTreeAt(fRootPath, fUdid);
  if (error == 0 || error == ENOENT) return;
  Log("Removing the previous backup failed: " + std::string(std::strerror(error)));
  // Whatever is left, a FileMap.plist of an earlier run must not pass for this run's.
  if (::unlink((fDeviceFolder + "FileMap.plist").c_str()) != 0 && errno != ENOENT)
    throw std::system_error(errno, std::generic_category(), fDeviceFolder + "FileMap.plist");
}

// Creates each prefix that ends before a '/' in turn. Traced on "/a/b/c/": the prefixes are "/a",
// "/a/b", "/a/b/c" and finally "/a/b/c/" itself, when find gives npos. Levels that already exist
// keep their own modes.
void TMobileDeviceBackup2::MakeFolder(const std::string& AFolder) const {
  // Each missing level is made 0700: backups hold personal data.
  std::string path;
  std::size_t position = 0;
  while (position != std::string::npos) {
    position = AFolder.find('/', position + 1);
    path = AFolder.substr(0, position);
    // An empty prefix is skipped; this happens only when AFolder itself is empty.
    if (path.empty()) continue;
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
      throw std::system_error(errno, std::generic_category(), path);
  }
  // EEXIST is also returned when a file stands at a level, so the final stat makes sure the end
  // result is a directory.
  struct stat info {};
  if (::stat(AFolder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
    throw std::system_error(ENOTDIR, std::generic_category(), AFolder);
}

// Maps a path named by the device to a host path, for example "<udid>/Manifest.plist" to fRootPath
// + "<udid>/Manifest.plist". Anything MakeSafeRelativeHostPath rejects, and any result outside the
// device's own folder such as "other/x", throws EBackupRunError. Handlers call it on every path
// before they act on any of them.
std::string TMobileDeviceBackup2::LocalPath(const std::string& ARelative) const {
  std::string safe;
  try {
    safe = MakeSafeRelativeHostPath(ARelative);
  } catch (const std::exception&) {
    throw EBackupRunError("The device named a path outside its backup: " + ARelative);
  }
  if (safe != fUdid && !StartsWith(safe, fUdid + "/"))
    throw EBackupRunError("The device named a path outside its backup: " + ARelative);
  return fRootPath + safe;
}

// Calls fOnProgress at most once per 500 ms for the same stream of items. An empty item, or an
// empty previous item, always reports at once, so phase changes are never swallowed. A cancel
// answer sets fCancelled once, and the handlers check that flag after each call.
void TMobileDeviceBackup2::Progress(const std::string& AItem) {
  if (!fOnProgress) return;
  const auto now = std::chrono::steady_clock::now();
  const bool due = !lLastProgressTime || now - *lLastProgressTime > std::chrono::milliseconds(500) ||
                   now < *lLastProgressTime || AItem.empty() || lLastProgressItem.empty();
  if (!due) return;
  lLastProgressTime = now;
  lLastProgressItem = AItem;
  bool cancel = false;
  fOnProgress(this, fCurrentOperation, cancel, AItem, fUploadBatchReceivedSize, fUploadBatchExpectedSize,
              fPercentComplete);
  if (cancel && !fCancelled) {
    Log("Received abort signal. Terminating.");
    fCancelled = true;
  }
}

// -- Info.plist ---------------------------------------------------------------------------------

std::unique_ptr<TPropertyList> TMobileDeviceBackup2::BuildInfoPList(TDeviceHandles& AHandles) {
  // Order matters: AddApplications returns the installed bundle identifiers that AddDeviceValues
  // writes as "Installed Applications".
  auto info = std::make_unique<TPropertyList>(plrntDictionary, fPersist.get());
  TPropertyListDictionary& dict = info->GetAsDictionary();
  const std::vector<std::string> installed = AddApplications(AHandles, dict);
  AddDeviceValues(AHandles, dict, installed);
  AddDeviceFiles(AHandles, dict);
  AddiTunesValues(AHandles, dict);
  return info;
}

// A null domain or key asks lockdown for a whole domain, or for all of its values. The answer is
// null when the device gives nothing. The native plist is freed even when the conversion throws.
std::unique_ptr<TPropertyListNode> TMobileDeviceBackup2::LockdownValue(TDeviceHandles& AHandles,
                                                                       const char* ADomain,
                                                                       const char* AKey) {
  plist_t native = nullptr;
  fApi->lockdown_get_value(AHandles.Lockdown, ADomain, AKey, &native);
  if (!native) return nullptr;
  std::unique_ptr<TPropertyListNode> value;
  try {
    value = fPersist->LoadFromNative(native);
  } catch (...) {
    fPListApi->plist_free(native);
    throw;
  }
  fPListApi->plist_free(native);
  return value;
}

// With no installation proxy, the empty "Applications" dictionary and an empty list are returned.
// The springboard service is optional and only supplies icons.
std::vector<std::string> TMobileDeviceBackup2::AddApplications(TDeviceHandles& AHandles,
                                                               TPropertyListDictionary& AInfo) {
  // The user's applications, with icons when the springboard service starts.
  TPropertyListDictionary& applications = AInfo.AddDictionary("Applications")->GetAsDictionary();
  std::vector<std::string> installed;
  instproxy_client_t installer = nullptr;
  if (fApi->instproxy_client_start_service(AHandles.Device, &installer, kLabel) != 0 || !installer)
    return installed;
  sbservices_client_t springboard = nullptr;
  if (fApi->sbservices_client_start_service(AHandles.Device, &springboard, kLabel) != 0)
    springboard = nullptr;
  plist_t options = fApi->instproxy_client_options_new();
  // Lists only applications of type "User".
  if (options) fApi->instproxy_client_options_add(options, "ApplicationType", "User", nullptr);
  plist_t apps = nullptr;
  const int status = fApi->instproxy_browse(installer, options, &apps);
  if (options) fApi->instproxy_client_options_free(options);
  if (status == 0 && apps) {
    std::unique_ptr<TPropertyListNode> list = fPersist->LoadFromNative(apps);
    fPListApi->plist_free(apps);
    // Only an array answer is walked; any other shape leaves "Applications" empty.
    if (list->NodeType() == plntArray)
      for (TPropertyListNode* app : list->GetAsArray())
        if (std::optional<std::string> bundleId = AddApplication(applications, *app, springboard))
          installed.push_back(std::move(*bundleId));
  } else if (apps) {
    fPListApi->plist_free(apps);
  }
  if (springboard) fApi->sbservices_client_free(springboard);
  fApi->instproxy_client_free(installer);
  return installed;
}

// Adds an entry only for a dictionary with a string CFBundleIdentifier, an ApplicationSINF and an
// iTunesMetadata. A bundle identifier already present is skipped, so it is not reported as
// installed twice.
std::optional<std::string> TMobileDeviceBackup2::AddApplication(TPropertyListDictionary& AApplications,
                                                                const TPropertyListNode& AApp,
                                                                sbservices_client_t ASpringboard) {
  if (AApp.NodeType() != plntDictionary) return std::nullopt;
  const TPropertyListDictionary& appDict = AApp.GetAsDictionary();
  TPropertyListNode *id = nullptr, *sinf = nullptr, *metadata = nullptr;
  if (!appDict.TryGetValue("CFBundleIdentifier", id) || !appDict.TryGetValue("ApplicationSINF", sinf) ||
      !appDict.TryGetValue("iTunesMetadata", metadata) || id->NodeType() != plntString)
    return std::nullopt;
  const std::string bundleId = id->GetAsString();
  if (AApplications.KeyExists(bundleId)) return std::nullopt;
  TPropertyListDictionary& entry = AApplications.AddDictionary(bundleId)->GetAsDictionary();
  entry.Add("ApplicationSINF", sinf->Copy());
  entry.Add("iTunesMetadata", metadata->Copy());
  char* png = nullptr;
  uint64_t size = 0;
  // The icon is added only when springboard is present and the call succeeded. Any returned buffer
  // is freed regardless of status.
  if (ASpringboard && fApi->sbservices_get_icon_pngdata(ASpringboard, bundleId.c_str(), &png, &size) == 0 &&
      png) {
    entry.AddData("PlaceholderIcon")->GetAsData().SetData(png, static_cast<int64_t>(size));
  }
  if (png) fApi->free_mem(png);
  return bundleId;
}

// All lockdown values are fetched in one query. BuildVersion and DeviceName are required; every
// other value is copied only when the device gives it.
void TMobileDeviceBackup2::AddDeviceValues(TDeviceHandles& AHandles, TPropertyListDictionary& AInfo,
                                           const std::vector<std::string>& AInstalled) {
  const std::unique_ptr<TPropertyListNode> values = LockdownValue(AHandles, nullptr, nullptr);
  auto value = [&](const char* AKey) -> TPropertyListNode* {
    TPropertyListNode* node = nullptr;
    if (values && values->NodeType() == plntDictionary && values->GetAsDictionary().TryGetValue(AKey, node))
      return node;
    return nullptr;
  };
  TPropertyListNode* buildVersion = value("BuildVersion");
  TPropertyListNode* deviceName = value("DeviceName");
  if (!buildVersion || !deviceName)
    throw EBackupRunError("The device does not give its build version and name.");
  AInfo.Add("Build Version", buildVersion->Copy());
  AInfo.Add("Device Name", deviceName->Copy());
  // The device name serves as both "Device Name" and "Display Name".
  AInfo.Add("Display Name", deviceName->Copy());
  AInfo.AddString("GUID", fUdid);
  if (auto* node = value("IntegratedCircuitCardIdentity")) AInfo.Add("ICCID", node->Copy());
  if (auto* node = value("InternationalMobileEquipmentIdentity")) AInfo.Add("IMEI", node->Copy());
  TPropertyListArray& installedArray = AInfo.AddArray("Installed Applications")->GetAsArray();
  for (const std::string& id : AInstalled) installedArray.AddString(id);
  // The backup date is the local time at which Info is built, not when the backup ends.
  AInfo.AddDate("Last Backup Date", platform::DateTime::NowLocal());
  if (auto* node = value("MobileEquipmentIdentifier")) AInfo.Add("MEID", node->Copy());
  if (auto* node = value("PhoneNumber")) AInfo.Add("Phone Number", node->Copy());
  if (auto* node = value("ProductType")) AInfo.Add("Product Type", node->Copy());
  if (auto* node = value("ProductVersion")) AInfo.Add("Product Version", node->Copy());
  if (auto* node = value("SerialNumber")) AInfo.Add("Serial Number", node->Copy());
  AInfo.AddString("Target Identifier", fUdid);
  AInfo.AddString("Target Type", "Device");
  AInfo.AddString("Unique Identifier", fUdid);
}

// The file-info query tells a missing file apart from a failed read: a missing file answers
// nullopt without a log entry. Read errors are logged, and both they and files over
// kMaxDeviceFileSize give nullopt.
std::optional<std::vector<uint8_t>> TMobileDeviceBackup2::ReadDeviceFile(TDeviceHandles& AHandles,
                                                                         const std::string& APath) {
  char** fileInfo = nullptr;
  if (fApi->afc_get_file_info(AHandles.Afc, APath.c_str(), &fileInfo) != 0 || !fileInfo) return std::nullopt;
  fApi->afc_dictionary_free(fileInfo);
  try {
    TlibimobiledeviceStream stream(fApi, AFC_FOPEN_RDONLY, APath, AHandles.Afc);
    std::vector<uint8_t> bytes;
    char buffer[kChunkSize];
    for (;;) {
      const int64_t got = stream.Read(buffer, sizeof buffer);
      if (got <= 0) break;
      // With the limit at 64 MiB, a file whose bytes pass 67,108,864 is dropped whole rather than
      // cut short.
      if (static_cast<int64_t>(bytes.size()) + got > kMaxDeviceFileSize) return std::nullopt;
      bytes.insert(bytes.end(), buffer, buffer + got);
    }
    return bytes;
  } catch (const std::exception& error) {
    Log("Reading " + APath + " from the device failed: " + error.what());
    return std::nullopt;
  }
}

// Device files that are absent or unreadable are left out, while the "iTunes Files" dictionary is
// always present.
void TMobileDeviceBackup2::AddDeviceFiles(TDeviceHandles& AHandles, TPropertyListDictionary& AInfo) {
  if (auto books = ReadDeviceFile(AHandles, "/Books/iBooksData2.plist"))
    AInfo.AddData("iBooks Data 2")->GetAsData().SetData(*books);
  TPropertyListDictionary& itunesFiles = AInfo.AddDictionary("iTunes Files")->GetAsDictionary();
  for (const char* name : kiTunesFiles)
    if (auto bytes = ReadDeviceFile(AHandles, std::string("/iTunes_Control/iTunes/") + name))
      itunesFiles.AddData(name)->GetAsData().SetData(*bytes);
}

// A missing "iTunes Settings" becomes an empty dictionary, and a missing minimum version becomes
// "10.0.1".
void TMobileDeviceBackup2::AddiTunesValues(TDeviceHandles& AHandles, TPropertyListDictionary& AInfo) {
  if (std::unique_ptr<TPropertyListNode> settings = LockdownValue(AHandles, "com.apple.iTunes", nullptr))
    AInfo.Add("iTunes Settings", std::move(settings));
  else
    AInfo.AddDictionary("iTunes Settings");
  if (std::unique_ptr<TPropertyListNode> minimum =
          LockdownValue(AHandles, "com.apple.mobile.iTunes", "MinITunesVersion"))
    AInfo.Add("Minimum iTunes Version", std::move(minimum));
  else
    AInfo.AddString("Minimum iTunes Version", "10.0.1");
}

// -- message loop -------------------------------------------------------------------------------

void TMobileDeviceBackup2::MessageLoop(TDeviceHandles& AHandles) {
  // The size and count counters start from zero for each run of the loop.
  fUploadBatchExpectedSize = fUploadBatchReceivedSize = fUploadTotalReceivedSize = fUploadTotalFileCount = 0;
  // Counts consecutive empty receives only; any received message sets it back to zero.
  int failures = 0;
  while (fOutcome == TOutcome::Running) {
    // Cancellation is checked both before and after Progress, because the progress callback can
    // set fCancelled.
    if (fCancelled) break;
    SetOperation("Polling for next operation");
    Progress("");
    if (fCancelled) break;
    plist_t message = nullptr;
    char* name = nullptr;
    const int status = fApi->mobilebackup2_receive_message(AHandles.Backup, &message, &name);
    // A failed status is only logged; whether a message arrived is what decides what happens next.
    if (status != 0) Log(FormatText("mobilebackup2_receive_message failed: %d", status));
    std::string messageName = name ? name : "";
    if (name) fApi->free_mem(name);
    // No message means a pause of kReceiveRetryMs. After kReceiveAttempts empty receives in a row,
    // the run fails.
    if (!message) {
      ++failures;
      Log(FormatText("Device %s not ready yet - retry in 2 seconds", fUdid.c_str()));
      fSleep(kReceiveRetryMs);
      if (failures >= kReceiveAttempts) {
        Log("Retry attempts exhausted. Terminating.");
        fOutcome = TOutcome::Failed;
      }
      continue;
    }
    failures = 0;
    std::unique_ptr<TPropertyListNode> root;
    try {
      root = fPersist->LoadFromNative(message);
    } catch (...) {
      fPListApi->plist_free(message);
      throw;
    }
    fPListApi->plist_free(message);
    // An empty or non-array message is logged and skipped without ending the run.
    if (root->NodeType() != plntArray || root->GetAsArray().Count() == 0) {
      Log("Unhandled data link message received: " + messageName);
      continue;
    }
    // When the library gives no name, the first element of the array is used as the message name.
    if (messageName.empty() && root->GetAsArray()[0]->NodeType() == plntString)
      messageName = root->GetAsArray()[0]->GetAsString();
    // A handler's false ends the loop as Cancelled or Failed, unless the handler has already set
    // the outcome itself, as OnProcessMessage does with Completed.
    if (!HandleMessage(AHandles, messageName, root->GetAsArray()) && fOutcome == TOutcome::Running)
      fOutcome = fCancelled ? TOutcome::Cancelled : TOutcome::Failed;
  }
  // A cancel seen anywhere turns any outcome but Failed, including Completed, into Cancelled.
  if (fCancelled && fOutcome != TOutcome::Failed) fOutcome = TOutcome::Cancelled;
}

namespace {

// Answers null past the end of the array instead of indexing out of range.
const TPropertyListNode* Element(const TPropertyListArray& AMessage, int AIndex) {
  return AIndex < AMessage.Count() ? AMessage[AIndex] : nullptr;
}

// A missing or non-string element throws EBackupRunError, which ends the loop as Failed.
std::string ElementString(const TPropertyListArray& AMessage, int AIndex) {
  const TPropertyListNode* node = Element(AMessage, AIndex);
  if (!node || node->NodeType() != plntString) throw EBackupRunError("A backup message lacks a path.");
  return node->GetAsString();
}

}  // namespace

// What the run does with each device-link message: the handler, and where the message carries
// the device's overall progress (-1: nowhere).
struct TMobileDeviceBackup2::TMessageKind {
  // Compared against the message name, which is the library's name or the array's first string.
  std::string_view Name;
  // The index of the element that holds the device's overall percentage, read by
  // NoteOverallProgress.
  int ProgressIndex;
  // Answering false ends MessageLoop.
  bool (TMobileDeviceBackup2::*Handler)(TDeviceHandles& AHandles, const TPropertyListArray& AMessage);
};

// A linear search of a fixed table. The "MoveFiles" and "RemoveFiles" names share their handlers
// with the "Items" forms, and an unknown name answers null.
const TMobileDeviceBackup2::TMessageKind* TMobileDeviceBackup2::FindMessageKind(std::string_view AName) {
  static constexpr TMessageKind kKinds[] = {
      {"DLMessageDownloadFiles", 3, &TMobileDeviceBackup2::OnDownloadFiles},
      {"DLMessageGetFreeDiskSpace", -1, &TMobileDeviceBackup2::OnGetFreeDiskSpace},
      {"DLMessageMoveItems", 3, &TMobileDeviceBackup2::OnMoveItems},
      {"DLMessageMoveFiles", 3, &TMobileDeviceBackup2::OnMoveItems},
      {"DLMessageCreateDirectory", -1, &TMobileDeviceBackup2::OnCreateDirectory},
      {"DLMessageUploadFiles", 2, &TMobileDeviceBackup2::OnUploadFiles},
      {"DLMessageRemoveItems", 3, &TMobileDeviceBackup2::OnRemoveItems},
      {"DLMessageRemoveFiles", 3, &TMobileDeviceBackup2::OnRemoveItems},
      {"DLMessageCopyItem", -1, &TMobileDeviceBackup2::OnCopyItem},
      {"DLContentsOfDirectory", -1, &TMobileDeviceBackup2::OnContentsOfDirectory},
      {"DLMessageDisconnect", -1, &TMobileDeviceBackup2::OnDisconnect},
      {"DLMessageProcessMessage", -1, &TMobileDeviceBackup2::OnProcessMessage},
  };
  for (const TMessageKind& kind : kKinds)
    if (kind.Name == AName) return &kind;
  return nullptr;
}

// An unknown message is logged and ignored, and answering true keeps the loop running.
bool TMobileDeviceBackup2::HandleMessage(TDeviceHandles& AHandles, const std::string& AName,
                                         const TPropertyListArray& AMessage) {
  const TMessageKind* kind = FindMessageKind(AName);
  if (!kind) {
    Log("Unhandled data link message received: " + AName);
    return true;
  }
  if (kind->ProgressIndex >= 0) NoteOverallProgress(AMessage, kind->ProgressIndex);
  return (this->*kind->Handler)(AHandles, AMessage);
}

// Requires at least four elements, so indexes 2 and 3 are in range. A percentage of zero is
// ignored, keeping the last non-zero value.
void TMobileDeviceBackup2::NoteOverallProgress(const TPropertyListArray& AMessage, int AIndex) {
  if (AMessage.Count() < 4) return;
  const TPropertyListNode* node = AMessage[AIndex];
  if (node->NodeType() == plntReal || node->NodeType() == plntUnsignedInteger) {
    const double percent = node->GetAsReal();
    if (percent != 0) fPercentComplete = percent;
  }
}

// The device asks for files from the computer. The empty status follows only after every file and
// the terminating zero have been sent.
bool TMobileDeviceBackup2::OnDownloadFiles(TDeviceHandles& AHandles, const TPropertyListArray& AMessage) {
  SetOperation("Uploading files to device");
  bool proceed = true;
  HandleDownloadFiles(AHandles, AMessage, proceed);
  if (!proceed) return false;
  SendEmptyStatus(AHandles);
  return true;
}

// A cancel, like a failed statvfs, answers nullopt and ends the run. The reply's payload is a bare
// unsigned integer, not a dictionary.
bool TMobileDeviceBackup2::OnGetFreeDiskSpace(TDeviceHandles& AHandles, const TPropertyListArray&) {
  SetOperation("Calculating free space on computer");
  Progress("");
  const std::optional<uint64_t> free = fCancelled ? std::nullopt : fFreeSpace(fRootPath);
  if (!free) {
    Log("Could not calculate free disk space. Terminating.");
    return false;
  }
  std::unique_ptr<TPropertyListNode> number =
      std::make_unique<TPropertyListNode>(plntUnsignedInteger, fPersist.get());
  number->SetAsUnsignedInteger(*free);
  plist_t native = fPersist->SaveToNative(*number);
  const int status = fApi->mobilebackup2_send_status_response(AHandles.Backup, 0, nullptr, native);
  fPersist->FreeNativePropertyList(native);
  if (status != 0) {
    Log(FormatText("mobilebackup2_send_status_response failed - DLMessageGetFreeDiskSpace: %d", status));
    return false;
  }
  return true;
}

// The dictionary maps each source to its target. The first pass checks every path through
// LocalPath before the second pass moves anything, so a bad path throws with nothing moved. A
// cancel between moves leaves the earlier moves in place.
bool TMobileDeviceBackup2::OnMoveItems(TDeviceHandles& AHandles, const TPropertyListArray& AMessage) {
  SetOperation("Moving files on computer");
  const TPropertyListNode* pairs = Element(AMessage, 1);
  if (pairs && pairs->NodeType() == plntDictionary) {
    // Every path is checked before anything moves.
    std::vector<std::pair<std::string, std::string>> moves;
    for (const auto& pair : pairs->GetAsDictionary()) {
      if (pair.Value->NodeType() != plntString) throw EBackupRunError("A move lacks its target.");
      moves.emplace_back(pair.Key, pair.Value->GetAsString());
      LocalPath(pair.Key);
      LocalPath(moves.back().second);
    }
    for (const auto& [source, target] : moves) {
      Progress(source);
      if (fCancelled) return false;
      MoveItem(LocalPath(source), LocalPath(target));
    }
  }
  SendEmptyStatus(AHandles);
  return true;
}

// Replies with a status that carries no payload, unlike the other handlers, which send an empty
// dictionary.
bool TMobileDeviceBackup2::OnCreateDirectory(TDeviceHandles& AHandles, const TPropertyListArray& AMessage) {
  SetOperation("Creating folders on computer");
  const std::string folder = ElementString(AMessage, 1);
  const std::string local = LocalPath(folder);
  Progress(folder);
  if (fCancelled) return false;
  MakeFolder(local);
  SendStatus(AHandles, nullptr);
  return true;
}

// The status is sent only when the transfer was not cancelled; a cancelled run ends the loop
// instead.
bool TMobileDeviceBackup2::OnUploadFiles(TDeviceHandles& AHandles, const TPropertyListArray& AMessage) {
  SetOperation("Downloading files to computer");
  HandleUploadFiles(AHandles, AMessage);
  if (fCancelled) return false;
  SendEmptyStatus(AHandles);
  Log(FormatText("%u file(s) received", static_cast<unsigned>(fUploadTotalFileCount)));
  return true;
}

// Non-string and blank entries are skipped. Every remaining path is checked before any removal
// starts.
bool TMobileDeviceBackup2::OnRemoveItems(TDeviceHandles& AHandles, const TPropertyListArray& AMessage) {
  SetOperation("Removing temp items from computer");
  const TPropertyListNode* items = Element(AMessage, 1);
  if (items && items->NodeType() == plntArray) {
    std::vector<std::string> paths;
    for (const TPropertyListNode* item : items->GetAsArray()) {
      if (item->NodeType() != plntString ||
          platform::Text::IsBlank(item->GetAsString(), platform::Text::kBlanksAndLineBreaks))
        continue;
      paths.push_back(item->GetAsString());
      LocalPath(paths.back());
    }
    for (const std::string& path : paths) {
      Progress(path);
      if (fCancelled) return false;
      RemoveItem(LocalPath(path));
    }
  }
  SendEmptyStatus(AHandles);
  return true;
}

// Both paths are checked before anything is copied.
bool TMobileDeviceBackup2::OnCopyItem(TDeviceHandles& AHandles, const TPropertyListArray& AMessage) {
  SetOperation("Copying files on computer");
  const std::string source = ElementString(AMessage, 1);
  const std::string target = ElementString(AMessage, 2);
  const std::string localSource = LocalPath(source), localTarget = LocalPath(target);
  Progress(source);
  if (fCancelled) return false;
  CopyItem(localSource, localTarget);
  SendEmptyStatus(AHandles);
  return true;
}

// The listing goes back as the status payload; its count covers non-folders only.
bool TMobileDeviceBackup2::OnContentsOfDirectory(TDeviceHandles& AHandles,
                                                 const TPropertyListArray& AMessage) {
  SetOperation("Listing folder contents");
  const std::string folder = ElementString(AMessage, 1);
  const std::string local = LocalPath(folder);
  Progress(folder);
  if (fCancelled) return false;
  Log("List items in " + local);
  int files = 0;
  std::unique_ptr<TPropertyList> listing = ListFolder(local, files);
  Log(FormatText("%d items found", files));
  SendStatus(AHandles, listing.get());
  return true;
}

// A disconnect always ends the run as Failed.
bool TMobileDeviceBackup2::OnDisconnect(TDeviceHandles&, const TPropertyListArray&) {
  Log("DLMessageDisconnect received. Terminating.");
  fOutcome = TOutcome::Failed;
  return false;
}

// Ends the loop whatever it carries. A missing ErrorCode, or one that is not an unsigned integer,
// counts as 0 and gives Completed; an ErrorCode of 17 gives Failed.
bool TMobileDeviceBackup2::OnProcessMessage(TDeviceHandles&, const TPropertyListArray& AMessage) {
  Log("DLMessageProcessMessage received. Terminating.");
  SetOperation("Processing message");
  Progress("");
  if (fCancelled) return false;
  uint64_t errorCode = 0;
  const TPropertyListNode* payload = Element(AMessage, 1);
  if (payload && payload->NodeType() == plntDictionary) {
    const TPropertyListDictionary& dict = payload->GetAsDictionary();
    TPropertyListNode *code = nullptr, *description = nullptr, *content = nullptr;
    if (dict.TryGetValue("ErrorCode", code) && code->NodeType() == plntUnsignedInteger)
      errorCode = code->GetAsUnsignedInteger();
    // A code of 0 is the device saying all went well: nothing to report.
    if (code && errorCode != 0 && dict.TryGetValue("ErrorDescription", description))
      Log(FormatText("Error: %d - %s", static_cast<int>(errorCode), description->ToString().c_str()));
    if (dict.TryGetValue("Content", content)) Log(content->ToString());
  }
  fOutcome = errorCode == 0 ? TOutcome::Completed : TOutcome::Failed;
  return false;
}

// Sends a status with an empty dictionary as its payload.
void TMobileDeviceBackup2::SendEmptyStatus(TDeviceHandles& AHandles) {
  const TPropertyList empty(plrntDictionary, fPersist.get());
  SendStatus(AHandles, &empty);
}

// Always sends status code 0. A failed send is only logged and does not end the run.
void TMobileDeviceBackup2::SendStatus(TDeviceHandles& AHandles, const TPropertyList* APayload, const char*) {
  plist_t native = APayload ? APayload->SaveToNative() : nullptr;
  const int status = fApi->mobilebackup2_send_status_response(AHandles.Backup, 0, nullptr, native);
  if (native) fPersist->FreeNativePropertyList(native);
  if (status != 0) Log(FormatText("mobilebackup2_send_status_response failed: %d", status));
}

// -- sending files ------------------------------------------------------------------------------

void TMobileDeviceBackup2::SendAll(TDeviceHandles& AHandles, const void* AData, uint32_t ACount,
                                   const std::string& AWhat) {
  uint32_t sent = 0;
  const int status =
      fApi->mobilebackup2_send_raw(AHandles.Backup, static_cast<const char*>(AData), ACount, &sent);
  if (status != 0) {
    Log(FormatText("mobilebackup2_send_raw failed %s: %d", AWhat.c_str(), status));
    throw EBackupRunError("The connection to the device is gone.");
  }
  if (sent != ACount) {
    Log(FormatText("mobilebackup2_send_raw failed - %s - did not send all bytes: %u of %u", AWhat.c_str(),
                   sent, ACount));
    throw EBackupRunError("The connection to the device is gone.");
  }
}

// Checks every requested name through LocalPath first, then sends each file, and closes the list
// with four zero bytes. On cancel it returns with AContinue false and without the terminating
// zero.
void TMobileDeviceBackup2::HandleDownloadFiles(TDeviceHandles& AHandles, const TPropertyListArray& AMessage,
                                               bool& AContinue) {
  const TPropertyListNode* names = Element(AMessage, 1);
  std::vector<std::string> list;
  if (names && names->NodeType() == plntArray)
    for (const TPropertyListNode* name : names->GetAsArray()) {
      if (name->NodeType() != plntString) continue;
      list.push_back(name->GetAsString());
      LocalPath(list.back());
    }
  for (const std::string& name : list) {
    Progress(name);
    if (fCancelled) {
      AContinue = false;
      return;
    }
    SendFile(AHandles, name);
  }
  const char zero[4] = {0, 0, 0, 0};
  SendAll(AHandles, zero, 4, "terminating zero");
}

// Wire format: a 4-byte big-endian name length, the name, then blocks made of a 4-byte length
// (data size + 1), a code byte and the data, ended by a block of length 1 with code 0. A 10-byte
// file, for example, goes as 00 00 00 0B 0C plus 10 bytes, then 00 00 00 01 00.
void TMobileDeviceBackup2::SendFile(TDeviceHandles& AHandles, const std::string& AName) {
  const std::string local = LocalPath(AName);
  Log("Device wants to receive file: " + local);
  // Five bytes: four for a block length and one for the block code.
  char header[5];
  WriteBE32(static_cast<uint32_t>(AName.size()), header);
  SendAll(AHandles, header, 4, "filename length (" + AName + ")");
  SendAll(AHandles, AName.data(), static_cast<uint32_t>(AName.size()), "filename text (" + AName + ")");
  // When the device asks for Status.plist and none exists, an empty binary dictionary is written
  // first so there is something to send.
  if (platform::Text::SameTextIgnoreCase(local, fDeviceFolder + "Status.plist") && !SafeFileExists(local)) {
    MakeFolder(fDeviceFolder);
    TPropertyList status(plrntDictionary, fPersist.get());
    status.SaveToFileBinary(local);
  }
  // Opened without waiting: a pipe standing at the name would otherwise hold the run until
  // something wrote to it. Only a regular file is sent, and only one inside the device's folder:
  // each folder on the way is opened below the one before and no link is followed, so a link
  // planted in the backup while it runs sends nothing from outside.
  const std::string inside = local.substr(std::min(local.size(), fDeviceFolder.size()));
  std::string last;
  // OpenParentAt returns a negative errno on failure and fills `last` with the final name on
  // success.
  const int parent = inside.empty() ? -EISDIR : platform::Files::OpenParentAt(fDeviceFolder, inside, last);
  if (parent < 0) throw std::system_error(-parent, std::generic_category(), local);
  const int fd = ::openat(parent, last.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  // errno is taken before close, which could change it.
  const int openError = errno;
  ::close(parent);
  if (fd < 0) throw std::system_error(openError, std::generic_category(), local);
  // Closes the file on every way out, exceptions included.
  struct TCloser {
    int fd;
    ~TCloser() { ::close(fd); }
  } closer{fd};
  struct stat opened {};
  if (::fstat(fd, &opened) != 0) throw std::system_error(errno, std::generic_category(), local);
  if (!S_ISREG(opened.st_mode))
    throw std::system_error(S_ISDIR(opened.st_mode) ? EISDIR : EINVAL, std::generic_category(),
                            local + " is not a file");
  std::vector<char> buffer(kChunkSize);
  bool sentAny = false;
  for (;;) {
    // A read interrupted by a signal is simply repeated.
    ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), local);
    }
    // An empty file still gets one data block of length 1 with no bytes. A later read of zero
    // bytes ends the loop without adding another block.
    if (got == 0 && sentAny) break;
    WriteBE32(static_cast<uint32_t>(got) + 1, header);
    header[4] = static_cast<char>(kCodeFileData);
    SendAll(AHandles, header, 5, "file data length (" + AName + ")");
    if (got > 0) SendAll(AHandles, buffer.data(), static_cast<uint32_t>(got), "file data (" + AName + ")");
    sentAny = true;
    if (got == 0) break;
  }
  WriteBE32(1, header);
  header[4] = static_cast<char>(kCodeSuccess);
  SendAll(AHandles, header, 5, "success code (" + AName + ")");
  Log("Sent file \"" + local + "\" to device as: " + AName);
}

// -- receiving files ----------------------------------------------------------------------------

void TMobileDeviceBackup2::ReceiveExact(TDeviceHandles& AHandles, char* ABuffer, uint32_t ACount,
                                        const char* AWhat) {
  // Reads until exactly ACount bytes have arrived, asking for at most kChunkSize bytes per call.
  // After kMaxSilentRawReads empty answers in a row it throws; any received byte resets that
  // count.
  uint32_t done = 0;
  int silent = 0;
  while (done < ACount) {
    uint32_t got = 0;
    const uint32_t ask = std::min(ACount - done, kChunkSize);
    const int status = fApi->mobilebackup2_receive_raw(AHandles.Backup, ABuffer + done, ask, &got);
    if (status != 0) {
      Log(FormatText("mobilebackup2_receive_raw - %s - failed: %d", AWhat, status));
      throw EBackupRunError("The connection to the device is gone.");
    }
    if (got == 0) {
      // The library waits for a while before it answers with nothing; a long silence is a
      // device that is gone.
      if (++silent >= kMaxSilentRawReads) {
        Log(FormatText("mobilebackup2_receive_raw - %s - did not receive all bytes: %u of %u", AWhat, done,
                       ACount));
        throw EBackupRunError("The connection to the device is gone.");
      }
      continue;
    }
    silent = 0;
    done += got;
  }
}

// Reads the 4-byte length the same way ReceiveExact does. A length of 0 ends the file list with
// the outcome left unchanged. A length over kMaxFilenameLength also answers nullopt, but sets
// Failed.
std::optional<std::string> TMobileDeviceBackup2::ReceiveName(TDeviceHandles& AHandles) {
  char lengthBytes[4];
  uint32_t done = 0;
  int silent = 0;
  while (done < 4) {
    uint32_t got = 0;
    const int status = fApi->mobilebackup2_receive_raw(AHandles.Backup, lengthBytes + done, 4 - done, &got);
    if (status != 0) {
      Log(FormatText("mobilebackup2_receive_raw - filename length failed: %d", status));
      throw EBackupRunError("The connection to the device is gone.");
    }
    if (got == 0) {
      Log("mobilebackup2_receive_raw - Device not ready, retry");
      if (++silent >= kMaxSilentRawReads) throw EBackupRunError("The connection to the device is gone.");
      continue;
    }
    silent = 0;
    done += got;
  }
  const uint32_t length = ReadBE32(lengthBytes);
  if (length == 0) return std::nullopt;
  if (length > kMaxFilenameLength) {
    Log(FormatText("Maximum filename length (%d) exceeded: %u", static_cast<int>(kMaxFilenameLength),
                   length));
    // The list ends here, and with it the run: what follows on the connection is out of step.
    fOutcome = TOutcome::Failed;
    return std::nullopt;
  }
  std::string name(length, '\0');
  ReceiveExact(AHandles, name.data(), length, "filename");
  return name;
}

// The device sends pairs of names (the device path, then the backup path), each followed by the
// file's blocks, until a zero name length. The expected batch size comes from element 3 and is 0
// when that element is missing.
void TMobileDeviceBackup2::HandleUploadFiles(TDeviceHandles& AHandles, const TPropertyListArray& AMessage) {
  const TPropertyListNode* expected = Element(AMessage, 3);
  fUploadBatchExpectedSize =
      expected && (expected->NodeType() == plntUnsignedInteger || expected->NodeType() == plntReal)
          ? expected->GetAsUnsignedInteger()
          : 0;
  fUploadBatchReceivedSize = 0;
  std::vector<char> buffer(kChunkSize);
  while (!fCancelled) {
    const std::optional<std::string> devicePath = ReceiveName(AHandles);
    if (!devicePath) break;
    const std::optional<std::string> backupPath = ReceiveName(AHandles);
    // Each file is written under its backup path; the device path is what gets recorded for
    // FileMap.plist.
    if (!backupPath) break;
    Progress(*devicePath);
    const std::string local = LocalPath(*backupPath);
    // Whatever stands at the name goes first, looked at but never opened or followed, and the
    // file is then made new: a pipe or a link put there meanwhile neither holds the run nor
    // takes the device's data. A folder stays, and the file then cannot be made.
    struct stat existing {};
    // lstat does not follow a link, so a link or pipe at the name is removed rather than opened.
    // The arguments to DeleteFile are its own retry settings.
    if (::lstat(local.c_str(), &existing) == 0 && !S_ISDIR(existing.st_mode)) {
      Log("Removing existing file: " + local);
      if (const int error = DeleteFile(local, 10, 1000); error != 0 && error != ENOENT)
        throw std::system_error(error, std::generic_category(), local);
    }
    // O_EXCL together with O_NOFOLLOW makes creation fail if anything has reappeared at the name.
    // The mode is 0600.
    const int fd = ::open(local.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), local);
    bool keep = true;
    try {
      char header[4];
      // A first length of 0 means no blocks at all, and the file is kept empty.
      ReceiveExact(AHandles, header, 4, "file data length");
      uint32_t length = ReadBE32(header);
      uint8_t code = 0;
      if (length != 0) {
        ReceiveExact(AHandles, reinterpret_cast<char*>(&code), 1, "file data code length");
      }
      while (length != 0 && code == kCodeFileData) {
        // The data is length - 1 bytes. A length of 32769, for example, gives 32768 bytes, read in
        // chunks of at most kChunkSize.
        uint32_t left = length - 1;
        while (left > 0) {
          const uint32_t chunk = std::min(left, kChunkSize);
          ReceiveExact(AHandles, buffer.data(), chunk, "file chunk");
          if (::write(fd, buffer.data(), chunk) != static_cast<ssize_t>(chunk))
            throw std::system_error(errno, std::generic_category(), local);
          left -= chunk;
          fUploadBatchReceivedSize += chunk;
          fUploadTotalReceivedSize += chunk;
          Progress(*devicePath);
          if (fCancelled) break;
        }
        // On cancel the partly written file stays on disk, but it is neither recorded nor counted,
        // and HandleUploadFiles returns at once.
        if (fCancelled) {
          keep = false;
          break;
        }
        ReceiveExact(AHandles, header, 4, "file data length");
        length = ReadBE32(header);
        if (length == 0) break;
        ReceiveExact(AHandles, reinterpret_cast<char*>(&code), 1, "file data code length");
      }
      // A block with a code other than data and length 1, such as the success block, carries no
      // bytes and needs nothing more read.
      if (keep && length > 1) {
        // An error block, or a block of a kind we do not know: its bytes are read to stay in step.
        if (length - 1 > kMaxMessageBlockSize) {
          Log(FormatText("A block of %u bytes with code %u exceeds the limit of %u bytes", length - 1,
                         static_cast<unsigned>(code), kMaxMessageBlockSize));
          throw EBackupRunError("The device sent a block the backup protocol does not allow.");
        }
        std::string rest(length - 1, '\0');
        ReceiveExact(AHandles, rest.data(), length - 1, "get error message");
        if (code == kCodeError) Log("Received error message from device: " + rest);
      }
    } catch (...) {
      ::close(fd);
      throw;
    }
    ::close(fd);
    // Reached only after a cancel.
    if (!keep) return;
    RecordUpload(*devicePath, local);
    ++fUploadTotalFileCount;
  }
}

// -- local items --------------------------------------------------------------------------------

void TMobileDeviceBackup2::RecordUpload(const std::string& ADevicePath, const std::string& ALocalFile) {
  // Keeps the two maps as inverses of each other. For example, if A→x exists and B→x is recorded,
  // A is dropped from bySource. If A→y exists and A→z is recorded, y is dropped from byTarget.
  auto bySource = fUploadedFilesBySource.find(ADevicePath);
  auto byTarget = fUploadedFilesByTarget.find(ALocalFile);
  if (byTarget != fUploadedFilesByTarget.end() && byTarget->second != ADevicePath)
    fUploadedFilesBySource.erase(byTarget->second);
  if (bySource != fUploadedFilesBySource.end() && bySource->second != ALocalFile)
    fUploadedFilesByTarget.erase(bySource->second);
  fUploadedFilesBySource[ADevicePath] = ALocalFile;
  fUploadedFilesByTarget[ALocalFile] = ADevicePath;
}

void TMobileDeviceBackup2::RecordMove(const std::string& ASource, const std::string& ATarget) {
  // Only a file that was received in this run is tracked; moving anything else changes no record.
  auto it = fUploadedFilesByTarget.find(ASource);
  if (it == fUploadedFilesByTarget.end()) return;
  const std::string devicePath = it->second;
  fUploadedFilesByTarget.erase(it);
  // The device path now points at the target. Any other device path that pointed at the target is
  // dropped by RecordUpload.
  RecordUpload(devicePath, ATarget);
}

// APath must begin with fRootPath, as LocalPath's results do; the remainder is taken apart
// relative to the root.
void TMobileDeviceBackup2::RemoveItem(const std::string& APath) {
  // Taken apart below the root without following links, so nothing outside can be reached. A
  // missing item is no error.
  const int error = platform::Files::RemoveTreeAt(fRootPath, APath.substr(fRootPath.size()));
  if (error != 0 && error != ENOENT) throw std::system_error(error, std::generic_category(), APath);
}

// A missing source is ignored. A file replaces its target, with a folder removed whole and
// anything else deleted. A folder replaces whatever stands at the target. Any other kind of item
// stays where it is and changes no record.
void TMobileDeviceBackup2::MoveItem(const std::string& ASource, const std::string& ATarget) {
  struct stat info {};
  if (::lstat(ASource.c_str(), &info) != 0) return;
  if (S_ISREG(info.st_mode)) {
    struct stat target {};
    if (::lstat(ATarget.c_str(), &target) == 0) {
      if (S_ISDIR(target.st_mode))
        RemoveItem(ATarget);
      else if (int error = DeleteFile(ATarget, 10, 1000); error != 0 && error != ENOENT)
        throw std::system_error(error, std::generic_category(), ATarget);
    }
    if (::rename(ASource.c_str(), ATarget.c_str()) != 0)
      throw std::system_error(errno, std::generic_category(), ASource + " -> " + ATarget);
    RecordMove(ASource, ATarget);
  } else if (S_ISDIR(info.st_mode)) {
    struct stat target {};
    if (::lstat(ATarget.c_str(), &target) == 0) RemoveItem(ATarget);
    if (::rename(ASource.c_str(), ATarget.c_str()) != 0)
      throw std::system_error(errno, std::generic_category(), ASource + " -> " + ATarget);
    RecordFolderMove(ASource, ATarget);
  }
}

// The records are gathered first because RecordMove changes the map during the walk. For example,
// "/r/u/A/f" with source "/r/u/A" and target "/r/u/B" becomes "/r/u/B/f".
void TMobileDeviceBackup2::RecordFolderMove(const std::string& ASource, const std::string& ATarget) {
  // The files received into the folder now count under its new name.
  const std::string prefix = ASource + "/";
  std::vector<std::pair<std::string, std::string>> moved;
  for (const auto& [local, devicePath] : fUploadedFilesByTarget)
    if (StartsWith(local, prefix)) moved.emplace_back(local, ATarget + "/" + local.substr(prefix.size()));
  for (const auto& [from, to] : moved) RecordMove(from, to);
}

// A missing source and any item that is neither a folder nor a regular file are ignored. The
// records of copied files move to the copy, so FileMap.plist names the copy.
void TMobileDeviceBackup2::CopyItem(const std::string& ASource, const std::string& ATarget) {
  struct stat info {};
  if (::lstat(ASource.c_str(), &info) != 0) return;
  if (S_ISDIR(info.st_mode)) {
    Log("Copy directory from \"" + ASource + "\" to \"" + ATarget + "\"");
    // Copied over an existing target as a file is; inside the root, no link followed or copied.
    struct stat target {};
    if (::lstat(ATarget.c_str(), &target) == 0) RemoveItem(ATarget);
    const int error = platform::Files::CopyTreeAt(fRootPath, ASource.substr(fRootPath.size()),
                                                  ATarget.substr(fRootPath.size()));
    if (error != 0) throw std::system_error(error, std::generic_category(), ASource + " -> " + ATarget);
    RecordFolderMove(ASource, ATarget);
    return;
  }
  if (!S_ISREG(info.st_mode)) return;
  if (int error = CopyFile(ASource, ATarget, 1, 0); error != 0)
    throw std::system_error(error, std::generic_category(), ASource + " -> " + ATarget);
  RecordMove(ASource, ATarget);
}

// One dictionary entry per name. Because lstat is used, anything that is not a folder, links
// included, is listed as DLFileTypeRegular and counted as a file. An iteration error ends the
// listing quietly. Modification dates keep whole seconds only.
std::unique_ptr<TPropertyList> TMobileDeviceBackup2::ListFolder(const std::string& AFolder, int& AFileCount) {
  auto listing = std::make_unique<TPropertyList>(plrntDictionary, fPersist.get());
  AFileCount = 0;
  std::error_code error;
  for (fs::directory_iterator it(AFolder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    struct stat info {};
    if (::lstat(it->path().c_str(), &info) != 0) continue;
    TPropertyListDictionary& entry = listing->GetAsDictionary().AddDictionary(name)->GetAsDictionary();
    const bool folder = S_ISDIR(info.st_mode);
    entry.AddString("DLFileType", folder ? "DLFileTypeDirectory" : "DLFileTypeRegular");
    entry.AddUnsignedInteger("DLFileSize", static_cast<uint64_t>(info.st_size));
    entry.AddDate("DLFileModificationDate",
                  platform::DateTime::FromUnixSeconds(static_cast<double>(info.st_mtim.tv_sec)));
    if (!folder) ++AFileCount;
  }
  return listing;
}

// -- finishing ----------------------------------------------------------------------------------

void TMobileDeviceBackup2::Finish(TDeviceHandles&, const TPropertyList& AInfo) {
  // The folder is made first because the device may never have created it.
  MakeFolder(fDeviceFolder);
  // Info.plist is written for every outcome.
  AInfo.SaveToFileXml(fDeviceFolder + "Info.plist");
  // A FileMap.plist the device sent of its own is never taken for ours: see BackupRun.
  if (fOutcome != TOutcome::Completed) return;
  // FileMap.plist is written before the key cache, which is only attempted after a completed run.
  WriteFileMap();
  ExportKeyCache(AInfo, fGetPassword);
}

// Entries are skipped when FileMapKey leaves the path out, when the local file lies outside the
// device folder, or when the file no longer exists. Each value is stored relative to the device
// folder.
void TMobileDeviceBackup2::WriteFileMap() {
  TBackupFileMap map;
  for (const auto& [devicePath, local] : fUploadedFilesBySource) {
    const std::optional<std::string> key = FileMapKey(devicePath);
    if (!key || !StartsWith(local, fDeviceFolder) || !SafeFileExists(local)) continue;
    map.Set(*key, local.substr(fDeviceFolder.size()));
  }
  map.Save(fDeviceFolder + "FileMap.plist");
}

// Goes through RemoveItem, so a missing map is no error.
void TMobileDeviceBackup2::RemoveFileMap() { RemoveItem(fDeviceFolder + "FileMap.plist"); }

// Does nothing unless Manifest.plist exists, a password callback was given, the device name is not
// empty, and the manifest has IsEncrypted set to true. The key cache is written as fkc.plist in
// the device folder, and the password is cleansed on every way out of the try.
void TMobileDeviceBackup2::ExportKeyCache(const TPropertyList& AInfo, TGetBackupPassword& AGetPassword) {
  const std::string manifest = fDeviceFolder + "Manifest.plist";
  TPropertyListNode* nameNode = nullptr;
  if (!SafeFileExists(manifest) || !AGetPassword ||
      !AInfo.GetAsDictionary().TryGetValue("Device Name", nameNode))
    return;
  const std::string deviceName = nameNode->ToString();
  if (deviceName.empty()) return;
  TPropertyList manifestList(plrntDictionary, fPersist.get());
  LoadBackupPropertyList(manifestList, manifest, kMaxBackupManifestSize);
  TPropertyListNode* encrypted = nullptr;
  if (manifestList.NodeType() != plntDictionary ||
      !manifestList.GetAsDictionary().TryGetValue("IsEncrypted", encrypted) ||
      encrypted->NodeType() != plntBoolean || !encrypted->GetAsBoolean())
    return;
  // A wrong password is asked again until the user gives none.
  for (;;) {
    // The password is asked for by device name; an empty answer stops without a key cache.
    std::string password = AGetPassword(deviceName);
    if (password.empty()) return;
    SetOperation("Decrypting backup manifest...");
    if (fOnProgress) {
      bool ignored = false;
      fOnProgress(this, fCurrentOperation, ignored, "This may take several minutes to complete.",
                  fUploadBatchReceivedSize, fUploadBatchExpectedSize, fPercentComplete);
    }
    // The derivation can take minutes: the progress window's Cancel, asked a few times a second,
    // stops it.
    auto lastAsked = std::chrono::steady_clock::now();
    // Asks fOnProgress at most every 200 ms, so the derivation's frequent checks stay cheap.
    TCancelCheck cancelled = [&] {
      if (!fOnProgress) return false;
      const auto now = std::chrono::steady_clock::now();
      if (now - lastAsked < std::chrono::milliseconds(200)) return false;
      lastAsked = now;
      bool cancel = false;
      fOnProgress(this, fCurrentOperation, cancel, "This may take several minutes to complete.",
                  fUploadBatchReceivedSize, fUploadBatchExpectedSize, fPercentComplete);
      return cancel;
    };
    try {
      TiOSBackupDecryptClient::ExecuteExportManifestToPropList(
          fDeviceFolder, password, fDeviceFolder + "fkc.plist", fDebugLog, cancelled);
      Cleanse(password);
      return;
    } catch (const EAbort&) {
      Cleanse(password);
      Log("Decrypting the backup manifest was cancelled; the backup is kept without its key cache.");
      return;
    } catch (const EBackupPasswordError& error) {
      Cleanse(password);
      Log(error.what());
    } catch (const std::exception& error) {
      Cleanse(password);
      if (fDebugLog) {
        fDebugLog->WriteCurrentStackTrace();
        fDebugLog->WriteException(error, true, true);
      }
      return;
    }
  }
}

// -- factory ------------------------------------------------------------------------------------

std::unique_ptr<IMobileDeviceBackup2> TMobileDeviceBackupFactory::CreateMobileDeviceBackup2(
    ILibiMobileDeviceApi* AApi, TLibPListApi* APListApi, std::shared_ptr<IDebugLog> ADebugLog) {
  // The object made here owns no device connection until ExecuteBackup runs.
  return std::make_unique<TMobileDeviceBackup2>(AApi, APListApi, std::move(ADebugLog));
}

// The generator receives only the debug log.
std::unique_ptr<IiOSBackupGenerator> TMobileDeviceBackupFactory::CreateiOSBackupGenerator(
    std::shared_ptr<IDebugLog> ADebugLog) {
  return std::make_unique<TiOSBackupGenerator>(std::move(ADebugLog));
}
