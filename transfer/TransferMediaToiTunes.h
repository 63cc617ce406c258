#pragma once
// Device tracks into the iTunes library: the tracks are first copied into folders on the
// computer exactly as a media transfer does, then imported with the device's playlists. The
// import state is loaded before and saved after, whatever became of the copy and the import.
// While the import runs, its progress, current item and cancel stand in for the task's own.

#include <atomic>
#include <memory>
#include <string>

#include "transfer/IiTunesTransferStatePersist.h"
#include "transfer/MediaTransfer.h"
#include "transfer/iTunesImporter.h"

class TTransferMediaToiTunes : public TCustomMediaTransfer, public ITransferMediaToiTunesTask {
 public:
  // The playlists' items refer to entries of ATracks.
  TTransferMediaToiTunes(TLyDevice* ADevice, std::shared_ptr<IDebugLog> ADebugLog,
                         std::shared_ptr<IOptionsPersist> AOptionsPersist,
                         std::shared_ptr<IMediaFileTagExtractor> AMetaDataExtractor,
                         TMetaDataList<TTrackMetaData> ATracks,
                         std::unique_ptr<TLyObjectList<TPlaylist>> APlaylists,
                         std::shared_ptr<IiTunesTransferStatePersist> AStatePersist,
                         const std::string& APath);
  ~TTransferMediaToiTunes() override;

  std::string GetCurrentItemName() const override;
  int32_t GetTotalProgressPercent() const override;

  TNotifyEvent GetOnAfterTransferToiTunes() const override { return fOnAfterTransferToiTunes; }
  void SetOnAfterTransferToiTunes(TNotifyEvent AEvent) override {
    fOnAfterTransferToiTunes = std::move(AEvent);
  }
  TNotifyEvent GetOnBeforeTransferToiTunes() const override { return fOnBeforeTransferToiTunes; }
  void SetOnBeforeTransferToiTunes(TNotifyEvent AEvent) override {
    fOnBeforeTransferToiTunes = std::move(AEvent);
  }
  TNotifyEvent GetOnBlockedByiTunesDialog() const override { return fOnBlockedByiTunesDialog; }
  void SetOnBlockedByiTunesDialog(TNotifyEvent AEvent) override {
    fOnBlockedByiTunesDialog = std::move(AEvent);
  }
  TNotifyEvent GetOnUserMustCloseiTunes() const override { return fOnUserMustCloseiTunes; }
  void SetOnUserMustCloseiTunes(TNotifyEvent AEvent) override { fOnUserMustCloseiTunes = std::move(AEvent); }

  TiTunesImportOutcome GetImportOutcome() const override { return fImporter->Outcome(); }
  std::string GetImportOutcomeText() const override { return fImporter->OutcomeText(); }

  const TMetaDataList<TTrackMetaData>& Tracks() const { return fTracks; }
  const TLyObjectList<TPlaylist>& Playlists() const { return *fPlaylists; }
  // The import engine (tests adjust its polling and what it sees of running processes).
  TiTunesImporter& Importer() { return *fImporter; }

 protected:
  void ExecuteInternal() override;
  void Cancel() override;

 private:
  void SendToiTunes();
  void CopyTracksToPC();
  void ImportIntoiTunes();
  // Runs AEvent with the task as sender on the main thread, waiting until it has run.
  void RaiseOnMainThread(const TNotifyEvent& AEvent);

  TMetaDataList<TTrackMetaData> fTracks;
  std::unique_ptr<TLyObjectList<TPlaylist>> fPlaylists;
  TiTunesImportState fImportState;
  std::shared_ptr<IiTunesTransferStatePersist> fStatePersist;
  std::unique_ptr<TiTunesImporter> fImporter;
  std::atomic<bool> fImporting{false};
  // From the import's start on, a cancel is the import's: the copy is over, and a window that
  // keeps asking after the import ended must not turn the run into a cancelled copy.
  std::atomic<bool> fImportStarted{false};
  TNotifyEvent fOnAfterTransferToiTunes;
  TNotifyEvent fOnBeforeTransferToiTunes;
  TNotifyEvent fOnBlockedByiTunesDialog;
  TNotifyEvent fOnUserMustCloseiTunes;
};
