/*
 * Implements the device object's backups, its backup browsing trees, its application list, and its
 * screenshot, icon and file-system listing features on top of one shared connection. Backups
 * follow one of two paths by major system version. Before 5, a generator tool writes the backup.
 * From 5 on, a MobileDeviceBackup2 client does, and only with user consent. The backup folder is
 * computed once and cached in fBackupPath; a failed backup clears it and sets fBackupFailed.
 * Navigator nodes hold callbacks that rebuild their trees from the backup's FileMap.plist, either
 * whole or for one application container.
 */
#include "device/ios/libimobiledeviceDevice.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <unordered_map>

#include "device/DirectoryEnumeratorClientStringList.h"
#include "device/ios/libimobiledeviceApplicationBundlesLoader.h"
#include "device/plist/LibPList.h"
#include "foundation/IOUtils.h"
#include "foundation/PathUtils.h"
#include "model/LyDevice.h"
#include "platform/DateTimeUtils.h"
#include "platform/MainThread.h"

namespace fs = std::filesystem;

namespace {

// A local file's size and dates, as the backup tree shows them (local time; the birth time where
// the file system keeps one, else the last change).
bool ReadLocalFileAttributes(const std::string& APath, TLyPathInfo& AInfo) {
  // stx_mask reports which fields were really filled, so the birth time is used only when the file
  // system supplied it.
  struct statx attributes {};
  if (statx(AT_FDCWD, APath.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &attributes) != 0) return false;
  AInfo.Size = static_cast<int64_t>(attributes.stx_size);
  const auto toLocal = [](const struct statx_timestamp& ATime) {
    // Seconds and nanoseconds are joined into one fractional Unix time, e.g. tv_sec 10 and tv_nsec
    // 500000000 give 10.5.
    return platform::DateTime::UtcToLocal(
        platform::DateTime::FromUnixSeconds(static_cast<double>(ATime.tv_sec) + ATime.tv_nsec / 1e9));
  };
  AInfo.ModifiedDate = toLocal(attributes.stx_mtime);
  AInfo.CreationDate =
      (attributes.stx_mask & STATX_BTIME) ? toLocal(attributes.stx_btime) : AInfo.ModifiedDate;
  return true;
}

}  // namespace

TlibimobiledeviceDevice::TlibimobiledeviceDevice(ILibiMobileDeviceApi* AApi, TLibPListApi* APListApi,
                                                 std::shared_ptr<IDebugLog> ADebugLog,
                                                 const TlibimobiledeviceDeviceServices& AServices,
                                                 TlibimobiledeviceSleep ASleep)
    : fApi(AApi),
      fConnection(std::make_unique<TlibimobiledeviceConnection>(AApi, APListApi, ADebugLog, ASleep)),
      fDebugLog(ADebugLog),
      fPListApi(APListApi),
      fBackupFactory(AServices.BackupFactory),
      fSleep(std::move(ASleep)) {
  // The information and file-system objects hold the raw connection pointer, so they must be gone
  // before fConnection; the destructor resets them first.
  fInformation = std::make_unique<TlibimobiledeviceInfo>(APListApi, fDebugLog, fConnection.get(), AApi);
  fFileSystem = std::make_unique<TlibimobiledeviceFileSystem>(AApi, fConnection.get());
  fRootBackupPathNavigatorNode = std::make_unique<TLyBackupPathInfoNavigatorNode>(
      [this](TLyBackupPathInfoNavigatorNode* ANode) { BuildBackupNavigators(ANode); });
  // Both services come from optional factories; a missing factory leaves the holder empty, and the
  // methods that use it then return early.
  if (AServices.UserConsentManager) fUserConsentManager.Attach(AServices.UserConsentManager());
  if (AServices.BackupFileAccess) fBackupFileAccess.Attach(AServices.BackupFileAccess());
}

// Teardown runs in dependency order. Services are detached first, then the navigators, whose
// callbacks capture this, then the objects that point into the connection, and the connection
// last.
TlibimobiledeviceDevice::~TlibimobiledeviceDevice() {
  fUserConsentManager.Detach();
  fBackupFileAccess.Detach();
  fRootBackupPathNavigatorNode.reset();
  fAppRootPathNavigators.clear();
  fFileSystem.reset();
  fInformation.reset();
  fConnection.reset();
}

std::string TlibimobiledeviceDevice::GetMobileDeviceBackup2TargetPath() {
  return GetCurrentUserLocalAppDataPath() + "ZTL/Lyrabox/iOSBackups/";
}

// -- backup -------------------------------------------------------------------------------------

std::string TlibimobiledeviceDevice::GetBackupPath() {
  // Cached; MarkBackupFailed empties it so the next call computes it again.
  if (!fBackupPath.empty()) return fBackupPath;
  // The UDID names the folder: it must be one safe element.
  const std::string udid = MakeSafeRelativeHostPath(GetDeviceUdid());
  // A sanitised UDID that comes out empty or still contains a separator could name a folder
  // outside the backup root, so it raises instead.
  if (udid.empty() || udid.find('/') != std::string::npos) throw ELyUnsafeDevicePath(GetDeviceUdid());
  // Pre-5 backups live where the generator tool puts them, or in the MobileSync folder with the
  // same suffix when there is no factory; newer ones go under this program's own backup root.
  if (GetProductVersionMajor() < 5) {
    if (fBackupFactory)
      fBackupPath = fBackupFactory->CreateiOSBackupGenerator(fDebugLog)->GetBackupLocation(
          udid, kiOSBackupGeneratorSuffix);
    else
      fBackupPath = GetCurrentUserAppDataPath() + "Apple Computer/MobileSync/Backup/" + udid +
                    kiOSBackupGeneratorSuffix + "/";
  } else {
    fBackupPath = GetMobileDeviceBackup2TargetPath() + udid + "/";
  }
  return fBackupPath;
}

// After a failure it answers false, so callers that ask first do not start the same failing backup
// again.
bool TlibimobiledeviceDevice::BackupNeeded() {
  if (fBackupFailed) return false;
  const std::string path = GetBackupPath();
  // A folder without FileMap.plist counts as no backup.
  return !SafeDirectoryExists(path) || !SafeFileExists(path + "FileMap.plist");
}

bool TlibimobiledeviceDevice::TryBackupDevice(ILyProgress* AProgress) {
  if (GetProductVersionMajor() < 5) return TryBackupDevicePreiOS5();
  return TryBackupDeviceiOS5Up(AProgress);
}

void TlibimobiledeviceDevice::MarkBackupFailed() {
  fBackupFailed = true;
  fBackupPath.clear();
}

bool TlibimobiledeviceDevice::TryBackupDevicePreiOS5() {
  if (!fBackupFactory) {
    fDebugLog->WriteLine("No backup tool is available for this device");
    return false;
  }
  try {
    std::unique_ptr<IiOSBackupGenerator> generator = fBackupFactory->CreateiOSBackupGenerator(fDebugLog);
    const std::string folder =
        generator->ExecuteBackup(GetDeviceUdid(), kiOSBackupGeneratorSuffix, kiOSBackupGeneratorTimeout);
    if (folder.empty()) {
      // No backup was made, whatever the tool said.
      fDebugLog->WriteLine("The backup tool made no backup folder");
      MarkBackupFailed();
      return false;
    }
    fBackupPath = folder;
    return true;
  } catch (const std::exception& E) {
    fDebugLog->WriteException(E, true, true);
    MarkBackupFailed();
    return false;
  }
}

bool TlibimobiledeviceDevice::TryBackupDeviceiOS5Up(ILyProgress* AProgress) {
  // Missing consent or a missing factory returns false without MarkBackupFailed, so BackupNeeded
  // keeps answering true.
  std::shared_ptr<IUserConsentManager> consent = fUserConsentManager.Get();
  if (!consent || !consent->CanBackupDevices()) return false;
  consent.reset();  // not kept across the backup: the service may be going away meanwhile
  if (!fBackupFactory) {
    fDebugLog->WriteLine("No backup client is available for this device");
    return false;
  }
  try {
    std::unique_ptr<IMobileDeviceBackup2> client =
        fBackupFactory->CreateMobileDeviceBackup2(fApi, fPListApi, fDebugLog);
    if (AProgress) {
      AProgress->SetSupportsCancel(true);
      AProgress->SetCurrentItemEllipsis(etEnd);
      // Each update is run on the main thread and waits for it. The cancel flag is copied in and
      // back out so a cancel seen there reaches the backup client.
      client->SetOnProgress([AProgress](void*, const std::string& AOperation, bool& ACancel,
                                        const std::string& AItem, uint64_t AReceived, uint64_t AExpected,
                                        double APercentComplete) {
        bool cancel = ACancel;
        platform::MainThread::Synchronize([&] {
          ShowBackupProgress(*AProgress, AOperation, cancel, AItem, AReceived, AExpected, APercentComplete);
        });
        ACancel = cancel;
      });
    }
    const bool result = client->ExecuteBackup(
        GetDeviceUdid(), GetMobileDeviceBackup2TargetPath(),
        [this](const std::string& ADeviceName) -> std::string {
          std::shared_ptr<IUserConsentManager> manager = fUserConsentManager.Get();
          return manager ? manager->RequestDeviceBackupPassword(ADeviceName) : std::string();
        });
    // The client is destroyed before the result is acted on.
    client.reset();
    if (!result) MarkBackupFailed();
    return result;
  } catch (const std::exception& E) {
    fDebugLog->WriteException(E, true, true);
    MarkBackupFailed();
    return false;
  }
}

void TlibimobiledeviceDevice::ShowBackupProgress(ILyProgress& AProgress, const std::string& AOperation,
                                                 bool& ACancel, const std::string& AItem, uint64_t AReceived,
                                                 uint64_t AExpected, double APercentComplete) {
  // Zero or negative means the total is unknown; values above 100 are capped.
  if (APercentComplete > 0)
    // Rounded to the nearest whole number, ties to even (37.5 -> 38, 36.5 -> 36).
    AProgress.SetProgressPosition(100,
                                  static_cast<int32_t>(std::nearbyint(std::min(APercentComplete, 100.0))));
  else
    AProgress.SetProgressIndeterminate();
  if (AExpected == 0 || AReceived == 0) {
    AProgress.SetTaskProgressVisible(false);
  } else {
    // The product is formed in 128 bits so AReceived times 100 cannot overflow. For example 50 of
    // 200 gives 25, and 300 of 200 is capped at 100.
    const unsigned __int128 percent = static_cast<unsigned __int128>(AReceived) * 100 / AExpected;
    AProgress.SetProgressPositionTask(100, static_cast<int32_t>(percent > 100 ? 100 : percent));
  }
  AProgress.SetCurrentTask(AOperation);
  AProgress.SetCurrentItem(AItem);
  // Only ever sets the flag; a cancel already requested by the client is never cleared here.
  if (AProgress.Cancelled()) ACancel = true;
}

std::string TlibimobiledeviceDevice::CacheCopyOfBackupFile(const std::string& ADeviceFilename) {
  std::shared_ptr<IAppleMobileDeviceBackupFileAccess> access = fBackupFileAccess.Get();
  // No backup-access service yields an empty path.
  if (!access) return {};
  return access->CacheCopyOfBackupFile(GetDeviceUdid(), ADeviceFilename);
}

// -- applications -------------------------------------------------------------------------------

void TlibimobiledeviceDevice::LoadApplications() {
  TlibimobiledeviceApplicationBundlesLoader loader(fPListApi, fApi, fDebugLog, fConnection.get(), fSleep);
  fApplicationBundles.clear();
  loader.Load(GetDeviceUdid(), fApplicationBundles);
  fAppRootPathNavigators.clear();
  // One navigator per application container; applications without a container get none.
  for (const auto& bundle : fApplicationBundles) {
    const std::string container = bundle->BackupContainer();
    if (container.empty()) continue;
    if (fAppRootPathNavigators.contains(container)) {
      // Two applications cannot share one data container; the second gets no navigator.
      fDebugLog->WriteLineFmt("Application %s shares the backup container %s; no backup navigator for it",
                              bundle->ApplicationId().c_str(), container.c_str());
      continue;
    }
    fAppRootPathNavigators[container] = std::make_unique<TLyBackupPathInfoNavigatorNode>(
        container, [this](TLyBackupPathInfoNavigatorNode* ANode) { BuildBackupNavigatorsForApp(ANode); });
  }
}

TLyBackupPathInfoNavigatorNode* TlibimobiledeviceDevice::GetBackupPathAppRootNavigator(
    const std::string& ABackupContainer) {
  const auto it = fAppRootPathNavigators.find(ABackupContainer);
  // Null for a container that has no navigator.
  return it == fAppRootPathNavigators.end() ? nullptr : it->second.get();
}

// -- backup trees -------------------------------------------------------------------------------

void TlibimobiledeviceDevice::LoadFileMapIntoDictionary(const std::string& AFilename,
                                                        std::map<std::string, std::string>& ADictionary) {
  ADictionary.clear();
  TPropertyListPersist persist(fPListApi);
  // The load is bounded by kMaxBackupIndexSize; a root that is not a dictionary leaves the map
  // empty.
  std::unique_ptr<TPropertyListNode> root = persist.LoadFromFile(AFilename, kMaxBackupIndexSize);
  if (root->NodeType() != plntDictionary) return;
  const std::string backupPath = GetBackupPath();
  std::error_code error;
  const fs::path backupRoot = fs::weakly_canonical(backupPath, error);
  for (const auto& pair : root->GetAsDictionary()) {
    // Keys with non-scalar values or with dot elements are dropped.
    if (!pair.Value->IsScalar() || HasDotElement(pair.Key)) continue;
    const std::string entry = SlashSeparatedLocation(pair.Value->ToString());
    std::string relative;
    try {
      // Entries the sanitiser rejects or reduces to nothing are skipped, not fatal.
      relative = MakeSafeRelativeHostPath(entry);
    } catch (const ELyUnsafeDevicePath&) {
      continue;
    }
    if (relative.empty()) continue;
    const std::string local = backupPath + relative;
    // A link inside the backup may not lead a transfer to some other file of the computer.
    const fs::path resolved = fs::weakly_canonical(local, error);
    if (error) continue;
    const auto [rootEnd, unused] =
        std::mismatch(backupRoot.begin(), backupRoot.end(), resolved.begin(), resolved.end());
    // Containment is checked element by element. Root /r/b accepts /r/b/x/y, since every root
    // element matches. It rejects /r/c/y, where the mismatch stops before the root's end.
    if (rootEnd != backupRoot.end()) continue;
    // Stores the unresolved local path under the device key.
    ADictionary[pair.Key] = local;
  }
}

void TlibimobiledeviceDevice::BuildBackupNavigators(TLyBackupPathInfoNavigatorNode* ANode) {
  // The tree is rebuilt from scratch; with no file map it stays empty.
  ANode->Clear();
  const std::string fileMap = GetBackupPath() + "FileMap.plist";
  if (SafeFileExists(fileMap)) {
    std::map<std::string, std::string> map;
    LoadFileMapIntoDictionary(fileMap, map);
    BuildTree(ANode, map, {});
  }
}

void TlibimobiledeviceDevice::BuildBackupNavigatorsForApp(TLyBackupPathInfoNavigatorNode* ANode) {
  // The container is read first and the node then emptied. Without a container or a file map it
  // stays empty.
  const std::string container = ANode->AppContainer();
  ANode->Clear();
  const std::string fileMap = GetBackupPath() + "FileMap.plist";
  if (container.empty() || !SafeFileExists(fileMap)) return;
  std::map<std::string, std::string> map;
  LoadFileMapIntoDictionary(fileMap, map);
  BuildTree(ANode, map, container);
}

void TlibimobiledeviceDevice::BuildTree(TLyBackupPathInfoNavigatorNode* ANode,
                                        const std::map<std::string, std::string>& AMap,
                                        const std::string& AContainer) {
  // Maps each "/a/b" prefix to its node so a directory shared by many files is added once per
  // build.
  std::unordered_map<std::string, TLyBackupPathInfoNavigatorNode*> made;
  for (const auto& [fullKey, localFile] : AMap) {
    std::string key = fullKey;
    if (!AContainer.empty()) {
      // Only keys longer than the container and starting with it belong to the application. The
      // container is stripped, so container "C" and key "C/Documents/x" leave "/Documents/x".
      if (key.size() <= AContainer.size() || key.compare(0, AContainer.size(), AContainer) != 0) continue;
      key.erase(0, AContainer.size());
    }
    std::vector<std::string> parts;
    // Splits on '/', dropping empty pieces: "//a///b" gives a and b. When at reaches the end, next
    // equals the size, nothing is added and at passes the end.
    for (std::size_t at = 0; at <= key.size();) {
      const std::size_t next = std::min(key.find('/', at), key.size());
      if (next > at) parts.push_back(key.substr(at, next - at));
      at = next + 1;
    }
    if (parts.empty()) continue;
    // The whole key as it is formed from its parts: the prefix that names the file itself.
    std::string whole;
    for (const auto& part : parts) whole += "/" + part;

    TLyPathInfo fileInfo;
    fileInfo.Name = parts.back();
    fileInfo.FullDevicePath = whole;
    fileInfo.FullPath = localFile;
    fileInfo.BackupContainer = AContainer;
    // Attributes are read before any node is added, so a missing backup file leaves no stray
    // directory nodes.
    if (!ReadLocalFileAttributes(localFile, fileInfo)) {
      // A file the map names but the backup lacks is left out; the rest of the tree is built.
      fDebugLog->WriteLineFmt("Backup file missing for %s: %s", fullKey.c_str(), localFile.c_str());
      continue;
    }

    TLyBackupPathInfoNavigatorNode* parent = ANode;
    std::string prefix;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      prefix += "/" + parts[i];
      // An existing prefix is reused as the parent and nothing new is added.
      if (const auto it = made.find(prefix); it != made.end()) {
        parent = it->second;
        continue;
      }
      const bool isFile = i + 1 == parts.size();
      TLyPathInfo info;
      if (isFile) {
        info = fileInfo;
      } else {
        info.Name = parts[i];
        info.FullDevicePath = prefix;
        info.IsDirectory = true;
        info.BackupContainer = AContainer;
      }
      TLyBackupPathInfoNavigatorNode* node = parent->AddChild(info);
      // A file appears both as a child node and in its parent's Files list.
      if (isFile) parent->Files().Add(info);
      made[prefix] = node;
      parent = node;
    }
  }
  // Every level by name.
  std::vector<TLyBackupPathInfoNavigatorNode*> pending{ANode};
  while (!pending.empty()) {
    TLyBackupPathInfoNavigatorNode* node = pending.back();
    pending.pop_back();
    std::sort(node->Children().begin(), node->Children().end(), TLyBackupPathInfoNavigatorNodeComparer());
    for (const auto& child : node->Children()) pending.push_back(child.get());
  }
}

// -- images and listings ------------------------------------------------------------------------

bool TlibimobiledeviceDevice::WriteImage(const std::string& AFilename, const char* AData, uint64_t ASize) {
  const std::string folder = fs::path(AFilename).parent_path().string();
  // Missing parent folders are created first; failure raises instead of answering false.
  if (!folder.empty() && !platform::Folders::ForceDirectories(folder))
    throw std::runtime_error("Cannot create folder " + folder);
  std::ofstream out(AFilename, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("Cannot create file " + AFilename);
  out.write(AData, static_cast<std::streamsize>(ASize));
  // Closing flushes the stream, so a write failure that only shows at flush is caught by the next
  // check.
  out.close();
  if (!out) throw std::runtime_error("Cannot write file " + AFilename);
  return true;
}

bool TlibimobiledeviceDevice::SaveImageFromDevice(const std::string& AFilename,
                                                  const std::function<bool(char*&, uint64_t&)>& AFetch) {
  char* image = nullptr;
  uint64_t size = 0;
  try {
    // No image is no picture: nothing written, and no success reported.
    const bool written = AFetch(image, size) && image && size > 0 && WriteImage(AFilename, image, size);
    // The buffer came from the library and is released through fApi on both the success and the
    // exception path.
    if (image) fApi->free_mem(image);
    return written;
  } catch (const std::exception& E) {
    if (image) fApi->free_mem(image);
    fDebugLog->WriteException(E, true, true);
    return false;
  }
}

bool TlibimobiledeviceDevice::TakeDeviceScreenshot(const std::string& AFilename) {
  return SaveImageFromDevice(AFilename, [this](char*& AImage, uint64_t& ASize) {
    // Without a screenshot client no library call is made and the fetch reports failure.
    return fConnection->ScreenshotServiceClient() &&
           fApi->screenshotr_take_screenshot(fConnection->ScreenshotServiceClient(), &AImage, &ASize) ==
               SCREENSHOTR_E_SUCCESS;
  });
}

bool TlibimobiledeviceDevice::ExportAppIconToFile(const std::string& ABundleId,
                                                  const std::string& AFilename) {
  return SaveImageFromDevice(AFilename, [&](char*& AImage, uint64_t& ASize) {
    // Without a springboard client no library call is made and the fetch reports failure.
    return fConnection->SpringboardServicesClient() &&
           fApi->sbservices_get_icon_pngdata(fConnection->SpringboardServicesClient(), ABundleId.c_str(),
                                             &AImage, &ASize) == SBSERVICES_E_SUCCESS;
  });
}

void TlibimobiledeviceDevice::DumpFilesystemToStringList(std::vector<std::string>& AList) {
  TDirectoryEnumeratorClientStringList listing(true);
  // The whole device tree is listed from the root and appended to AList; existing entries are
  // kept.
  fFileSystem->EnumeratePath("/", listing);
  const std::vector<std::string>& items = listing.Items();
  AList.insert(AList.end(), items.begin(), items.end());
}
