#pragma once
// The backup client for iOS 5 and later: opens the device's backup service, takes the sync lock,
// asks for a full backup and serves the device's device-link messages (receiving, sending,
// listing, moving, copying and removing items in the device's folder under the backups root),
// then writes Info.plist, the program's FileMap.plist (device path -> file, relative to the
// device folder, "/" separators, kept as XML so large maps stay fast to write and read) and, for
// an encrypted backup, the key cache.
//
// Untrusted input: the UDID must be hex digits and "-" before it names a folder, and every path
// a message names must lie inside the device's folder; a bad one ends the run as failed. A run
// answers true only when the device closed it with error code 0 and nothing failed or was
// cancelled; only then is FileMap.plist written (the device trusts it to mean "a backup is
// there"). Folders are made 0700; deletions are real and stay inside the device folder.
//
// Runs on the caller's thread; progress and password callbacks run there too.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "device/IMobileDeviceBackup.h"
#include "device/ios/LibiMobileDeviceApi.h"
#include "device/plist/LibPList.h"
#include "device/plist/LibPListApi.h"
#include "foundation/IDebugLog.h"

class TMobileDeviceBackup2 : public IMobileDeviceBackup2 {
 public:
  TMobileDeviceBackup2(ILibiMobileDeviceApi* AApi, TLibPListApi* APListApi,
                       std::shared_ptr<IDebugLog> ADebugLog);
  ~TMobileDeviceBackup2() override;

  void SetOnProgress(TMobileDeviceBackupProgress AValue) override { fOnProgress = std::move(AValue); }
  bool ExecuteBackup(const std::string& ADeviceUuid, const std::string& ARootPath,
                     TGetBackupPassword AGetPasswordFunc) override;

  // The waits between receive attempts (2000 ms) and between sync-lock attempts.
  using TSleepFunc = std::function<void(uint32_t AMilliseconds)>;
  void SetSleep(TSleepFunc AValue) { fSleep = std::move(AValue); }
  // Free bytes for the caller on the volume of a path; nullopt when unknown.
  using TFreeSpaceFunc = std::function<std::optional<uint64_t>(const std::string& APath)>;
  void SetFreeSpace(TFreeSpaceFunc AValue) { fFreeSpace = std::move(AValue); }

  // Attempts of the sync lock, the pause between two, and the receives in a row that may get
  // nothing before the device counts as gone.
  static constexpr int kLockAttempts = 50;
  static constexpr uint32_t kLockPauseMs = 200;
  static constexpr int kReceiveAttempts = 11;
  static constexpr uint32_t kReceiveRetryMs = 2000;
  static constexpr int kMaxSilentRawReads = 10;
  static constexpr uint32_t kMaxFilenameLength = 4096;
  static constexpr uint32_t kChunkSize = 32768;
  // An error or status block is a message, read whole into memory: a longer one is no message
  // and ends the run.
  static constexpr uint32_t kMaxMessageBlockSize = 4 * 1024 * 1024;

 private:
  enum class TOutcome { Running, Completed, Failed, Cancelled };
  struct TDeviceHandles;

  bool BackupRun(TDeviceHandles& AHandles);
  bool TakeSyncLock(TDeviceHandles& AHandles, uint64_t ALockFile);
  void RemoveDeviceFolder();
  std::unique_ptr<TPropertyList> BuildInfoPList(TDeviceHandles& AHandles);
  // A lockdown value (nullptr for the whole domain or key), or nullptr when the device has none.
  std::unique_ptr<TPropertyListNode> LockdownValue(TDeviceHandles& AHandles, const char* ADomain,
                                                   const char* AKey);
  // Info.plist's parts, added in the order the file lists them.
  std::vector<std::string> AddApplications(TDeviceHandles& AHandles, TPropertyListDictionary& AInfo);
  // The bundle identifier of an application entry taken into AApplications, nullopt when left out.
  std::optional<std::string> AddApplication(TPropertyListDictionary& AApplications,
                                            const TPropertyListNode& AApp, sbservices_client_t ASpringboard);
  void AddDeviceValues(TDeviceHandles& AHandles, TPropertyListDictionary& AInfo,
                       const std::vector<std::string>& AInstalled);
  // A device file of at most 64 MB; nullopt when missing, larger or unreadable.
  std::optional<std::vector<uint8_t>> ReadDeviceFile(TDeviceHandles& AHandles, const std::string& APath);
  void AddDeviceFiles(TDeviceHandles& AHandles, TPropertyListDictionary& AInfo);
  void AddiTunesValues(TDeviceHandles& AHandles, TPropertyListDictionary& AInfo);
  void MessageLoop(TDeviceHandles& AHandles);
  bool HandleMessage(TDeviceHandles& AHandles, const std::string& AName, const TPropertyListArray& AMessage);
  // The handlers of the device-link messages, one per message name: false ends the loop.
  struct TMessageKind;
  static const TMessageKind* FindMessageKind(std::string_view AName);
  void NoteOverallProgress(const TPropertyListArray& AMessage, int AIndex);
  bool OnDownloadFiles(TDeviceHandles& AHandles, const TPropertyListArray& AMessage);
  bool OnGetFreeDiskSpace(TDeviceHandles& AHandles, const TPropertyListArray& AMessage);
  bool OnMoveItems(TDeviceHandles& AHandles, const TPropertyListArray& AMessage);
  bool OnCreateDirectory(TDeviceHandles& AHandles, const TPropertyListArray& AMessage);
  bool OnUploadFiles(TDeviceHandles& AHandles, const TPropertyListArray& AMessage);
  bool OnRemoveItems(TDeviceHandles& AHandles, const TPropertyListArray& AMessage);
  bool OnCopyItem(TDeviceHandles& AHandles, const TPropertyListArray& AMessage);
  bool OnContentsOfDirectory(TDeviceHandles& AHandles, const TPropertyListArray& AMessage);
  bool OnDisconnect(TDeviceHandles& AHandles, const TPropertyListArray& AMessage);
  bool OnProcessMessage(TDeviceHandles& AHandles, const TPropertyListArray& AMessage);
  void Finish(TDeviceHandles& AHandles, const TPropertyList& AInfo);

  void HandleDownloadFiles(TDeviceHandles& AHandles, const TPropertyListArray& AMessage, bool& AContinue);
  void SendFile(TDeviceHandles& AHandles, const std::string& AName);
  void HandleUploadFiles(TDeviceHandles& AHandles, const TPropertyListArray& AMessage);
  std::optional<std::string> ReceiveName(TDeviceHandles& AHandles);
  // Reads exactly ACount bytes: short reads go on; a failed or long-silent connection raises.
  void ReceiveExact(TDeviceHandles& AHandles, char* ABuffer, uint32_t ACount, const char* AWhat);
  void SendAll(TDeviceHandles& AHandles, const void* AData, uint32_t ACount, const std::string& AWhat);
  void MoveItem(const std::string& ASource, const std::string& ATarget);
  void CopyItem(const std::string& ASource, const std::string& ATarget);
  void RemoveItem(const std::string& APath);
  std::unique_ptr<TPropertyList> ListFolder(const std::string& AFolder, int& AFileCount);
  void SendStatus(TDeviceHandles& AHandles, const TPropertyList* APayload, const char* AContext = nullptr);
  void SendEmptyStatus(TDeviceHandles& AHandles);
  void WriteFileMap();
  void RemoveFileMap();
  void ExportKeyCache(const TPropertyList& AInfo, TGetBackupPassword& AGetPassword);

  // The local path of a relative path the device names: inside the device folder, or raises.
  std::string LocalPath(const std::string& ARelative) const;
  void RecordUpload(const std::string& ADevicePath, const std::string& ALocalFile);
  void RecordMove(const std::string& ASource, const std::string& ATarget);
  // RecordMove for every received file below the folder ASource.
  void RecordFolderMove(const std::string& ASource, const std::string& ATarget);
  void MakeFolder(const std::string& AFolder) const;
  void Progress(const std::string& AItem);
  void Log(const std::string& AText) const;
  void SetOperation(const std::string& AText) { fCurrentOperation = AText; }

  ILibiMobileDeviceApi* fApi;  // not owned
  bool fCancelled = false;
  std::string fCurrentOperation;
  std::shared_ptr<IDebugLog> fDebugLog;
  TMobileDeviceBackupProgress fOnProgress;
  TLibPListApi* fPListApi;  // not owned
  std::unique_ptr<TPropertyListPersist> fPersist;
  std::unordered_map<std::string, std::string> fUploadedFilesBySource;
  std::unordered_map<std::string, std::string> fUploadedFilesByTarget;
  uint64_t fUploadBatchExpectedSize = 0;
  uint64_t fUploadBatchReceivedSize = 0;
  uint64_t fUploadTotalReceivedSize = 0;
  uint64_t fUploadTotalFileCount = 0;
  double fPercentComplete = 0;
  std::string lLastProgressItem;
  std::optional<std::chrono::steady_clock::time_point> lLastProgressTime;

  std::string fUdid;
  std::string fRootPath;
  std::string fDeviceFolder;
  TOutcome fOutcome = TOutcome::Running;
  TSleepFunc fSleep;
  TFreeSpaceFunc fFreeSpace;
  TGetBackupPassword fGetPassword;
};

// A failure that ends a backup run as failed: a path outside the device folder, a connection
// that is gone.
class EBackupRunError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Makes the backup runners for the device layer.
class TMobileDeviceBackupFactory : public IMobileDeviceBackupFactory {
 public:
  std::unique_ptr<IMobileDeviceBackup2> CreateMobileDeviceBackup2(
      ILibiMobileDeviceApi* AApi, TLibPListApi* APListApi, std::shared_ptr<IDebugLog> ADebugLog) override;
  std::unique_ptr<IiOSBackupGenerator> CreateiOSBackupGenerator(
      std::shared_ptr<IDebugLog> ADebugLog) override;
};
