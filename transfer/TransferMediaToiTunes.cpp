/*
 * Runs the iTunes transfer on the task's thread. The base's track transfer first copies the
 * tracks, then a TiTunesImporter adds them to iTunes; the importer is built over the same track
 * list, playlists and import state. The importer's events are relayed to the window on the main
 * thread. Two atomic flags switch progress, current item and cancel over to the importer once the
 * import starts.
 */
#include "transfer/TransferMediaToiTunes.h"

#include "platform/Abort.h"
#include "platform/MainThread.h"

// A null APlaylists becomes an empty list, because the importer keeps a reference to *fPlaylists.
// fTracks, fPlaylists and fImportState are declared before fImporter, so they exist when the
// importer is built over them.
TTransferMediaToiTunes::TTransferMediaToiTunes(TLyDevice* ADevice, std::shared_ptr<IDebugLog> ADebugLog,
                                               std::shared_ptr<IOptionsPersist> AOptionsPersist,
                                               std::shared_ptr<IMediaFileTagExtractor> AMetaDataExtractor,
                                               TMetaDataList<TTrackMetaData> ATracks,
                                               std::unique_ptr<TLyObjectList<TPlaylist>> APlaylists,
                                               std::shared_ptr<IiTunesTransferStatePersist> AStatePersist,
                                               const std::string& APath)
    : TCustomMediaTransfer(ADevice, ADebugLog, AOptionsPersist, std::move(AMetaDataExtractor), APath),
      fTracks(std::move(ATracks)),
      fPlaylists(APlaylists ? std::move(APlaylists) : std::make_unique<TLyObjectList<TPlaylist>>()),
      fStatePersist(std::move(AStatePersist)),
      fImporter(
          std::make_unique<TiTunesImporter>(ADebugLog, AOptionsPersist, fTracks, *fPlaylists, fImportState)) {
  // The importer raises these on the task thread. The first two are relayed to the window on the
  // main thread. Progress only updates the item name, since the percent is read from the importer
  // itself while fImporting is set.
  fImporter->SetOnBlockedByiTunesDialog(
      [this](TiTunesImporter&) { RaiseOnMainThread(fOnBlockedByiTunesDialog); });
  fImporter->SetOnUserMustCloseiTunes(
      [this](TiTunesImporter&) { RaiseOnMainThread(fOnUserMustCloseiTunes); });
  fImporter->SetOnProgress(
      [this](TiTunesImporter&, int32_t, const std::string& AItemName) { SetCurrentItemName(AItemName); });
  // The total counts tracks only; the import's work shows through the importer's own percent.
  SetTotalItemsToTransfer(static_cast<int64_t>(fTracks.size()));
  SetTotalItemsTransferred(0);
}

// The thread has ended before this runs (the base waits for it), so the importer is idle.
TTransferMediaToiTunes::~TTransferMediaToiTunes() = default;

std::string TTransferMediaToiTunes::GetCurrentItemName() const {
  // Atomic because the main thread polls this while the task thread flips the flag.
  return fImporting.load() ? fImporter->GetCurrentItemName() : TCustomMediaTransfer::GetCurrentItemName();
}

int32_t TTransferMediaToiTunes::GetTotalProgressPercent() const {
  return fImporting.load() ? fImporter->GetPercentComplete()
                           : TCustomMediaTransfer::GetTotalProgressPercent();
}

void TTransferMediaToiTunes::Cancel() {
  if (fImportStarted.load())
    fImporter->Cancel();
  else
    TCustomMediaTransfer::Cancel();
}

void TTransferMediaToiTunes::ExecuteInternal() {
  try {
    SendToiTunes();
  } catch (const std::exception& E) {
    RunFailed(E);
  }
}

void TTransferMediaToiTunes::SendToiTunes() {
  if (!fStatePersist) throw std::logic_error("No store for the iTunes import state");
  // A state that cannot be loaded ends the run before anything is copied, and is not saved.
  fStatePersist->Load(fImportState);
  // The import reads each track's TargetFilename and skips files that do not exist, so it starts
  // only once the copy has returned.
  try {
    CopyTracksToPC();
    ImportIntoiTunes();
  } catch (const std::exception& E) {
    RunFailed(E);
  }
  fStatePersist->Save(fImportState);
}

void TTransferMediaToiTunes::CopyTracksToPC() { TransferTrackItems(fTracks); }

void TTransferMediaToiTunes::ImportIntoiTunes() {
  // The copies are on the computer now: the import goes on without the device.
  if (GetTaskCancelled()) platform::Abort();
  RaiseOnMainThread(fOnBeforeTransferToiTunes);
  // Set before fImporting and never cleared, so any later Cancel reaches the importer.
  fImportStarted.store(true);
  fImporting.store(true);
  try {
    SetCurrentTask("Importing into iTunes");
    SetCurrentItemName("");
    WriteLine("Before ImportItems");
    WriteLineFmt("Track count = %d; Playlist(top level) count = %d", static_cast<int>(fTracks.size()),
                 fPlaylists->Count());
    fImporter->Execute();
  } catch (...) {
    fImporting.store(false);
    RaiseOnMainThread(fOnAfterTransferToiTunes);
    throw;
  }
  fImporting.store(false);
  RaiseOnMainThread(fOnAfterTransferToiTunes);
}

void TTransferMediaToiTunes::RaiseOnMainThread(const TNotifyEvent& AEvent) {
  if (!AEvent) return;
  try {
    // Capturing by reference works because Synchronize waits until the handler has run.
    platform::MainThread::Synchronize([&] { AEvent(*this); });
  } catch (const std::exception& E) {
    // A failing handler is the window's problem; the transfer goes on.
    WriteException(E);
  }
}
