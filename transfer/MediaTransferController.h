#pragma once
// Runs one transfer task from the main thread behind the transfer progress window: the generic
// task loop, with the task's status lines and its item and total percentages copied into the
// window at each progress turn. One kind per task interface; a controller serves one task once.

#include <memory>

#include "foundation/AsyncTaskController.h"
#include "foundation/IThreadExecutionStateService.h"
#include "transfer/IMediaTransferTasks.h"
#include "transfer/IMediaTransferView.h"

class TMediaTransferController : public TAsyncTaskController {
 public:
  TMediaTransferController(std::shared_ptr<IMediaTransferAsyncTask> ATask,
                           std::shared_ptr<IMediaTransferView> AView,
                           std::shared_ptr<IThreadExecutionStateService> AThreadExecutionStateService);

 protected:
  void TaskFinished() override {}
  void UpdateProgress() override;

  std::shared_ptr<IMediaTransferAsyncTask> fMediaTask;
  std::shared_ptr<IMediaTransferView> fMediaView;
  // Cleared while a kind's task reports its progress some other way.
  bool fCanUpdateProgress = true;
};

class TCopyToPcFileTransferController : public TMediaTransferController {
 public:
  TCopyToPcFileTransferController(std::shared_ptr<ITransferFilesToPcTask> ATask,
                                  std::shared_ptr<IMediaTransferView> AView,
                                  std::shared_ptr<IThreadExecutionStateService> AThreadExecutionStateService)
      : TMediaTransferController(std::move(ATask), std::move(AView),
                                 std::move(AThreadExecutionStateService)) {}
};

class TExtractFilesFromBackupController : public TMediaTransferController {
 public:
  TExtractFilesFromBackupController(
      std::shared_ptr<IExtractFilesFromBackup> ATask, std::shared_ptr<IMediaTransferView> AView,
      std::shared_ptr<IThreadExecutionStateService> AThreadExecutionStateService)
      : TMediaTransferController(std::move(ATask), std::move(AView),
                                 std::move(AThreadExecutionStateService)) {}
};

class TCopyToPcMediaTransferController : public TMediaTransferController {
 public:
  TCopyToPcMediaTransferController(std::shared_ptr<ITransferMediaToPcTask> ATask,
                                   std::shared_ptr<IMediaTransferView> AView,
                                   std::shared_ptr<IThreadExecutionStateService> AThreadExecutionStateService)
      : TMediaTransferController(std::move(ATask), std::move(AView),
                                 std::move(AThreadExecutionStateService)) {}
};

// The send-to-iTunes kind: once the import starts the bars are no longer fed (the total bar shows
// activity until the import has ended), and iTunes's dialogs are shown to the user.
class TSendToiTunesMediaTransferController : public TMediaTransferController {
 public:
  TSendToiTunesMediaTransferController(
      std::shared_ptr<ITransferMediaToiTunesTask> ATask, std::shared_ptr<IMediaTransferView> AView,
      std::shared_ptr<IThreadExecutionStateService> AThreadExecutionStateService);
  ~TSendToiTunesMediaTransferController() override;

 private:
  void HandleBeforeImportIntoiTunes(ITransferMediaToiTunesTask& ASender);
  void HandleAfterImportIntoiTunes(ITransferMediaToiTunesTask& ASender);
  void HandleBlockedByiTunesDialog(ITransferMediaToiTunesTask& ASender);
  void HandleUserMustCloseiTunes(ITransferMediaToiTunesTask& ASender);

  std::shared_ptr<ITransferMediaToiTunesTask> fiTunesTask;
};
