#pragma once
// What every transfer task shares: a thread that walks a list of items and writes each to a file
// on the computer, publishing its status lines, percentages and counters for the main thread to
// poll; options and file-type filters read when the thread starts; the target folder per content
// kind; the cancel flag; detailed logging; and the shared steps of the concrete tasks (target
// folder of a kind, a free file name, the duplicate rule for tracks, the track item loop).
//
// Every file is written under a temporary name beside its target and renamed when complete: a
// cancelled or failed copy leaves nothing behind.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "foundation/IDebugLog.h"
#include "foundation/IOptionsPersist.h"
#include "foundation/InterfacedThread.h"
#include "foundation/LyProgress.h"
#include "foundation/Options.h"
#include "model/IMediaFileExtractors.h"
#include "model/TransferTypes.h"
#include "transfer/CopyDestination.h"
#include "transfer/IMediaTransferTasks.h"

class TLyDevice;

// The items of a task, owned by it.
template <class T>
using TMetaDataList = std::vector<std::unique_ptr<T>>;

// A millisecond tick count that wraps like any 32-bit counter.
using TTickSource = std::function<uint32_t()>;
uint32_t TransferTickCount();

// A sorted, duplicate-free list of extensions, compared without regard to case. Entries are read
// as people type them: "mp3" and "*.mp3" are ".mp3", and "*" (or "*.*") stands for every file.
class TFileTypeList {
 public:
  // Splits at each ";" (pieces are neither trimmed nor split at blanks).
  void SetDelimitedText(const std::string& AText);
  void Clear() {
    fItems.clear();
    fEveryFile = false;
  }
  bool Empty() const { return fItems.empty(); }
  bool Contains(const std::string& AExtension) const;
  // Whether an entry stood for every file (it is not in the list).
  bool EveryFile() const { return fEveryFile; }

 private:
  std::vector<std::string> fItems;
  bool fEveryFile = false;
};

class TCustomMediaTransfer : public TIntefacedThread, public virtual IMediaTransferAsyncTask {
 public:
  TCustomMediaTransfer(TLyDevice* ADevice, std::shared_ptr<IDebugLog> ADebugLog,
                       std::shared_ptr<IOptionsPersist> AOptionsPersist,
                       std::shared_ptr<IMediaFileTagExtractor> AMetaDataExtractor,
                       const std::string& APathOverride);
  ~TCustomMediaTransfer() override;

  // IAsyncTask
  bool GetTaskCancelled() const override { return fCancelled.load(); }
  bool GetTaskFinished() const override { return Finished(); }
  void StartTask() override { Start(); }
  void CancelTask() override { Cancel(); }
  // IMediaTransferAsyncTask
  std::string GetCurrentItemName() const override;
  std::string GetCurrentTask() const override;
  int32_t GetItemProgressPercent() const override;
  int32_t GetTotalProgressPercent() const override;
  int64_t GetTotalTracksTransferred() const override;
  int64_t GetTotalImagesTransferred() const override;
  int64_t GetTotalFilesTransferred() const override;
  int64_t GetTotalItemsTransferred() const override;
  void SetItemProgressPercent(int32_t AValue) override;
  int64_t GetTotalItemsFailed() const override;
  int64_t GetTotalItemsSkipped() const override;
  int64_t GetTotalItemsFiltered() const override;
  std::vector<std::string> GetFailureReasons() const override;
  int64_t GetTotalItemsFailedWithReason() const override;
  std::vector<std::string> GetNotices() const override;
  bool GetDeviceDisconnected() const override;
  std::vector<std::string> GetFailedItems() const override;

  // How many failure reasons, and how many notices, are kept for the user: enough to name every
  // item of a copy that went wrong in places; the log has them all.
  static constexpr std::size_t kKeptFailureReasons = 100;

  // Set by the factory before the task starts.
  std::string fPathMusic, fPathVideos, fPathPodcasts, fPathPhotos, fPathAudioBooks, fPathRingtones,
      fPathVoiceMemos, fPathFiles, fPathApplications, fPathContacts, fPathChats, fPathVoicemails, fPathNotes;
  TMediaTypes fMediaTypes;

  // Shared steps, public so they can be exercised on their own; all run on the task's thread.
  void LoadOptions();
  bool FileTypePassesFilter(const std::string& APath) const;
  // The folder of a kind, with a trailing "/". Raises for kinds without a folder and for an
  // empty folder.
  std::string GetPathForMediaType(TMediaType AMediaType) const;
  void OverridePaths(const std::string& APath);
  // AFilename, or the first free "name(n).ext" for n = 2, 3, ... beside it.
  std::string MakeFilenameUnique(const std::string& AFilename) const;
  // What a file already at a track's target holds.
  enum class TExistingTrack {
    Other,     // another recording, or one not proven to be this track: kept, never taken for it
    Same,      // this track, as good as the device's copy or better: kept as it is
    SameWorse  // this track with a lower bit rate, or the same and shorter: to be replaced
  };
  // AFile holds ATrack when its tags name the same title, artist, album and track number, the
  // same disc where both the file and the device's database carry one, and a length within 2 s
  // of the track's; or when it holds the very bytes of the track's file. A file whose tags cannot
  // be read is never worse. Deletes nothing.
  TExistingTrack JudgeExistingTrack(const TLyTrack& ATrack, const std::string& AFile);
  // The track item loop: filters, names, applies the duplicate rule and downloads each track;
  // stops with the silent abort when cancelled. The duplicate rule and "already exists" are for
  // files that were there before the copy: a name this copy wrote goes to the next track numbered.
  void TransferTrackItems(const TMetaDataList<TTrackMetaData>& ATracks);
  // The destination's file system as the copy sees it (tests answer as other disks would).
  void SetDestinationFilesystem(std::shared_ptr<ICopyDestinationFilesystem> AFilesystem);
  // The names this run wrote and the folders it met.
  TCopyDestination& Destination() { return fDestination; }

  void SetCurrentTask(const std::string& AText);
  void SetCurrentItemName(const std::string& AText);
  void SetTotalItemsToTransfer(int64_t AValue);
  void SetTotalItemsTransferred(int64_t AValue);
  void IncTotalItemsToTransfer(int64_t AValue);
  void IncTotalItemsTransferred();
  void IncTotalTracksTransferred();
  void IncTotalImagesTransferred();
  void IncTotalFilesTransferred();
  int64_t GetTotalItemsToTransfer() const;

  // Progress lines for detailed transfer logging only.
  void WriteLine(const std::string& AText);
  void WriteLineFmt(const char* AFormat, ...) __attribute__((format(printf, 2, 3)));
  // A short exception report, always written.
  void WriteException(const std::exception& E);
  // AItem (a name the user knows it by) could not be written: counted, its reason kept, logged.
  // A cancel is no failure and is not logged. With ATarget, the file the item was to become, a
  // reason that names the hidden file it was written under names ATarget instead. When the
  // destination went away, raises EDestinationGone: that ends the run, the rest failing with it.
  void ItemFailed(const std::string& AItem, const std::exception& E, const std::string& ATarget = {});
  // The run itself stopped on E (a folder that cannot be used, a service that is missing): the
  // items it did not reach count as failed, with E as their reason. A cancel is no failure.
  void RunFailed(const std::exception& E);
  // An item passed over because its target is already there.
  void ItemSkipped();
  // A track passed over by the file type filter.
  void ItemFiltered();
  // AItem was copied, but ANotice tells what did not come with it: kept for the user and logged.
  // Nothing is kept once the task was cancelled.
  void ItemNoticed(const std::string& AItem, const std::string& ANotice);
  // Expected conditions (a missing file, a full disk, a device that stopped answering, a service
  // that is not installed) take one log line; anything else a full report.
  void LogFailure(const std::exception& E);

  const TOptions& Options() const { return fOptions; }
  TLyDevice* Device() const { return fDevice; }
  // The clock of the download progress adapters.
  const TTickSource& TickSource() const { return fTickSource; }

 protected:
  void Execute() override;
  virtual void ExecuteInternal() = 0;
  virtual void Cancel() { fCancelled.store(true); }
  // Raises the silent abort when the task was cancelled, and ends the run (the rest failing)
  // when the device went away or the folder chosen for the copy is no longer the one it was.
  void CheckCancelled();

  TLyDevice* fDevice;
  std::shared_ptr<IDebugLog> fDebugLog;
  std::shared_ptr<IOptionsPersist> fOptionsPersist;
  std::shared_ptr<IMediaFileTagExtractor> fMediaFileTagExtractor;
  std::string fPathOverride;
  std::atomic<bool> fCancelled{false};

 private:
  mutable std::shared_mutex fProgressSync;
  int64_t fTotalItemsToTransfer = 0;
  int64_t fTotalItemsTransferred = 0;
  int64_t fTotalTracksTransferred = 0;
  int64_t fTotalImagesTransferred = 0;
  int64_t fTotalFilesTransferred = 0;
  int64_t fTotalItemsFailed = 0;
  int64_t fTotalItemsSkipped = 0;
  int64_t fTotalItemsFiltered = 0;
  int64_t fTotalItemsFailedWithReason = 0;
  std::vector<std::string> fFailureReasons;
  std::vector<std::string> fFailedItems;
  std::vector<std::string> fNotices;
  std::string fCurrentItemName;
  std::string fCurrentTask;
  int32_t fItemProgressPercent = 0;
  TOptions fOptions;
  TFileTypeList fFileTypeFilter;
  TFileTypeList fFileTypeExcludeFilter;
  TTickSource fTickSource;
  std::shared_ptr<ICopyDestinationFilesystem> fDestinationFilesystem = SystemCopyDestinationFilesystem();
  TCopyDestination fDestination;

  // Whether AFile holds the very bytes of the device's ASource.
  bool SameBytesAsSource(const std::string& ASource, const std::string& AFile);
  // Downloads the track to the name numbered AFirst of AName or the next free one (or over
  // AReplace, a worse file there before); false when it failed or was cancelled.
  bool DownloadTrack(TTrackMetaData& ATrack, const TLyBuiltFilename& AName, int AFirst, bool AReplace);
};

// AReason with each hidden file a target is written under (".ly….part") named by ATarget.
std::string ReasonNamingTarget(const std::string& AReason, const std::string& ATarget);

// Whether E is a condition of the machine or the device rather than a fault of the program.
bool IsExpectedTransferFailure(const std::exception& E);

// Reports a download's progress to its task as the item percentage, about once a second, and
// answers the task's cancel flag.
class TDeviceFileDownloadProgressAdapter : public TLyProgressPlacebo {
 public:
  explicit TDeviceFileDownloadProgressAdapter(IMediaTransferAsyncTask& ATransferTask,
                                              TTickSource ATickSource = {});
  bool Cancelled() override { return fTransferTask.GetTaskCancelled(); }
  void SetProgressDeterminate(int32_t AMax) override;
  void StepProgress() override;

 private:
  IMediaTransferAsyncTask& fTransferTask;
  TTickSource fTickSource;
  int32_t fItemMax = 0;
  int32_t fItemPos = 0;
  uint32_t fLastUpdate = 0;
};

enum TCopyProgressResult { PROGRESS_CONTINUE, PROGRESS_CANCEL };

// Progress of a plain file copy: at most one report a second across all tasks; the percentage
// of bytes copied goes to the task, and a cancelled task stops the copy. A copy of no bytes is
// complete.
TCopyProgressResult CopyProgressRoutine(int64_t ATotalFileSize, int64_t ATotalBytesTransferred,
                                        IMediaTransferAsyncTask& ATask);
// The clock of CopyProgressRoutine (tests); an empty source restores the system's.
void SetCopyProgressTickSource(TTickSource ASource);

// Copies ASource to a new temporary file in ATargetFolder (made beforehand), reporting
// through CopyProgressRoutine; returns that file's name. A cancelled or failed copy removes it and
// raises.
std::string CopyFileToTemporary(const std::string& ASource, const std::string& ATargetFolder,
                                IMediaTransferAsyncTask& ATask);
// A new empty file in AFolder to write a target's content into before it is renamed into place.
std::string CreateTemporaryBeside(const std::string& AFolder);
// The folder part of a file name, with its trailing "/".
std::string ExtractFilePath(const std::string& AFilename);
