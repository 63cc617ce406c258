#pragma once
// The transfer tasks as their callers see them: a background copy of device content whose
// status lines, percentages and counters the main thread polls while the task's thread writes
// them. The getters are safe to call from any thread.

#include <cstdint>
#include <string>

#include "foundation/UnitCode_IAsyncTask.h"

inline constexpr char IID_IMediaTransferAsyncTask[] = "{56CA5CC3-2EAA-4679-8375-4B80D182AAC7}";
inline constexpr char IID_ITransferFilesToPcTask[] = "{543815AA-1D98-4FFB-AFC9-02766241A384}";
inline constexpr char IID_IExtractFilesFromBackup[] = "{D281A138-D805-4945-B208-74445B1F0F71}";
inline constexpr char IID_ITransferMediaToPcTask[] = "{B2C22BB1-EC4E-47E0-8E88-246A55D510A0}";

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
};

// The task kinds add nothing; a task class implements its kind beside the shared base, which the
// virtual inheritance lets one implementation of the operations serve.

// Files and folders of the device's file system, copied under their device-relative paths.
class ITransferFilesToPcTask : public virtual IMediaTransferAsyncTask {};

// Files taken out of the device's backup.
class IExtractFilesFromBackup : public virtual IMediaTransferAsyncTask {};

// Tracks, recordings, photos, contacts, conversations, voicemails and notes into folders.
class ITransferMediaToPcTask : public virtual IMediaTransferAsyncTask {};
