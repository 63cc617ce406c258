#pragma once
// The transfer tasks as their callers see them: a background copy of device content whose
// status lines, percentages and counters the main thread polls while the task's thread writes
// them. The getters are safe to call from any thread.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "foundation/IAsyncTask.h"

inline constexpr char IID_IMediaTransferAsyncTask[] = "{56CA5CC3-2EAA-4679-8375-4B80D182AAC7}";
inline constexpr char IID_ITransferFilesToPcTask[] = "{543815AA-1D98-4FFB-AFC9-02766241A384}";
inline constexpr char IID_IExtractFilesFromBackup[] = "{D281A138-D805-4945-B208-74445B1F0F71}";
inline constexpr char IID_ITransferMediaToPcTask[] = "{B2C22BB1-EC4E-47E0-8E88-246A55D510A0}";
inline constexpr char IID_ITransferMediaToiTunesTask[] = "{05865868-0D2C-414B-B3D4-17576F16E01F}";

class IMediaTransferAsyncTask : public IAsyncTask {
 public:
  // Second status line: the item at hand.
  virtual std::string GetCurrentItemName() const = 0;
  // First status line: what the task is doing.
  virtual std::string GetCurrentTask() const = 0;
  virtual int32_t GetItemProgressPercent() const = 0;
  virtual int32_t GetTotalProgressPercent() const = 0;
  virtual int64_t GetTotalTracksTransferred() const = 0;
  virtual int64_t GetTotalImagesTransferred() const = 0;
  virtual int64_t GetTotalFilesTransferred() const = 0;
  virtual int64_t GetTotalItemsTransferred() const = 0;
  virtual void SetItemProgressPercent(int32_t AValue) = 0;
  // Items that could not be written, items passed over because their target was already there,
  // and the reasons of the first failures ("item: reason"); final once the task has finished.
  virtual int64_t GetTotalItemsFailed() const { return 0; }
  virtual int64_t GetTotalItemsSkipped() const { return 0; }
  // Tracks passed over by the file type filter; final once the task has finished.
  virtual int64_t GetTotalItemsFiltered() const { return 0; }
  virtual std::vector<std::string> GetFailureReasons() const { return {}; }
  // How many of the failed items those reasons account for (one reason may stand for every item
  // a run did not reach).
  virtual int64_t GetTotalItemsFailedWithReason() const {
    return static_cast<int64_t>(GetFailureReasons().size());
  }
  // Items that were copied but not all that goes with them was made (a voicemail whose MP3
  // could not be made), each "item: what happened"; final once the task has finished.
  virtual std::vector<std::string> GetNotices() const { return {}; }
  // The device went away during the task: the items left were not copied.
  virtual bool GetDeviceDisconnected() const { return false; }
  // The first items that failed, by the names their failure reasons give them.
  virtual std::vector<std::string> GetFailedItems() const { return {}; }
};

// What the user is told at the end of a task in which items failed, were copied with a notice or
// were passed over by the file type filter: how many were copied, how many failed, how many the
// filter passed over, the first reasons, the notices and where the log is. When the device went away, that is
// said once, and the first items not copied are named without the device's errors. Empty when all went well
// or the task was cancelled.
std::string TransferOutcomeText(const IMediaTransferAsyncTask& ATask, const std::string& ALogFilename);

// The task kinds add nothing; a task class implements its kind beside the shared base, which the
// virtual inheritance lets one implementation of the operations serve.

// Files and folders of the device's file system, copied under their device-relative paths.
class ITransferFilesToPcTask : public virtual IMediaTransferAsyncTask {};

// Files taken out of the device's backup.
class IExtractFilesFromBackup : public virtual IMediaTransferAsyncTask {};

// Tracks, recordings, photos, contacts, conversations, voicemails and notes into folders.
class ITransferMediaToPcTask : public virtual IMediaTransferAsyncTask {};

// How the import into iTunes of a send-to-iTunes task ended.
enum TiTunesImportOutcome {
  iioNotRun,  // the import did not start (the copy was cancelled or failed before it)
  iioImported,
  iioNotInstalled,  // iTunes is not installed: the tracks were copied, not imported
  iioCancelled,     // cancelled, or iTunes quit
  iioFailed         // an error ended the import (GetImportOutcomeText has it)
};

// Tracks copied into a folder and then imported into iTunes with the device's playlists. The
// four events run on the main thread while the task waits; set them before the task starts.
class ITransferMediaToiTunesTask : public virtual IMediaTransferAsyncTask {
 public:
  using TNotifyEvent = std::function<void(ITransferMediaToiTunesTask& ASender)>;

  virtual TNotifyEvent GetOnAfterTransferToiTunes() const = 0;
  virtual void SetOnAfterTransferToiTunes(TNotifyEvent AEvent) = 0;
  virtual TNotifyEvent GetOnBeforeTransferToiTunes() const = 0;
  virtual void SetOnBeforeTransferToiTunes(TNotifyEvent AEvent) = 0;
  virtual TNotifyEvent GetOnBlockedByiTunesDialog() const = 0;
  virtual void SetOnBlockedByiTunesDialog(TNotifyEvent AEvent) = 0;
  virtual TNotifyEvent GetOnUserMustCloseiTunes() const = 0;
  virtual void SetOnUserMustCloseiTunes(TNotifyEvent AEvent) = 0;

  // After the task has finished: whether the copied tracks reached iTunes.
  virtual TiTunesImportOutcome GetImportOutcome() const = 0;
  virtual std::string GetImportOutcomeText() const = 0;
};
