#pragma once
// Puts tracks already copied to the computer into the iTunes library, rebuilds the device's
// playlists there and carries each track's rating, play and skip counts, volume adjustment and
// remember-position flag over. Playlists it creates (or adopts) are remembered in the import
// state, so a later import reuses them and never adds a file twice.
//
// Runs on the caller's thread (the transfer task's). iTunes suspends automation while it shows a
// modal dialog: a step that fails then is repeated once automation is back, which is harmless
// because every step finds what it did before in the dictionaries and the import state. Every
// wait ends when the user cancels or iTunes goes away.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/IDebugLog.h"
#include "foundation/IOptionsPersist.h"
#include "model/ObjectList.h"
#include "model/TransferTypes.h"
#include "platform/Processes.h"
#include "transfer/IMediaTransferTasks.h"
#include "transfer/iTunesLib.h"

// One playlist of the iTunes library.
class TiTunesLibPlaylist {
 public:
  TiTunesLibPlaylist(std::shared_ptr<IITPlaylist> APlaylist, int64_t APersistentId)
      : fPlaylist(std::move(APlaylist)), fPersistentId(APersistentId) {}
  const std::shared_ptr<IITPlaylist>& Playlist() const { return fPlaylist; }
  int64_t PersistentId() const { return fPersistentId; }

 private:
  std::shared_ptr<IITPlaylist> fPlaylist;
  int64_t fPersistentId;
};

// The library's playlists in library order, indexed by persistent identifier.
class TiTunesLibState {
 public:
  void Clear();
  // A second playlist with an identifier already there raises EListError.
  void AddPlaylist(std::unique_ptr<TiTunesLibPlaylist> APlaylist);
  bool HasPlaylist(int64_t APersistentId) const { return fExistingPlaylistIndex.count(APersistentId) != 0; }
  TiTunesLibPlaylist* Playlists(int AIndex) const {
    return fExistingPlaylists[static_cast<std::size_t>(AIndex)].get();
  }
  // Null when absent.
  TiTunesLibPlaylist* PlaylistsByPersistentId(int64_t APersistentId) const;
  int PlaylistCount() const { return static_cast<int>(fExistingPlaylists.size()); }

 private:
  std::unordered_map<int64_t, TiTunesLibPlaylist*> fExistingPlaylistIndex;
  std::vector<std::unique_ptr<TiTunesLibPlaylist>> fExistingPlaylists;
};

class TiTunesImporter {
 public:
  using TProgressEvent =
      std::function<void(TiTunesImporter& ASender, int32_t APercent, const std::string& AItemName)>;
  using TNotifyEvent = std::function<void(TiTunesImporter& ASender)>;
  using TTerminator =
      std::function<int(pid_t, const std::function<bool(const platform::Processes::TProcessInfo&)>&)>;

  // The lists and the state belong to the caller and must outlive the importer.
  TiTunesImporter(std::shared_ptr<IDebugLog> ADebugLog, std::shared_ptr<IOptionsPersist> AOptionsPersist,
                  const std::vector<std::unique_ptr<TTrackMetaData>>& ATracks,
                  const TLyObjectList<TPlaylist>& APlaylists, TiTunesImportState& AImportState);
  ~TiTunesImporter();
  TiTunesImporter(const TiTunesImporter&) = delete;
  TiTunesImporter& operator=(const TiTunesImporter&) = delete;

  // The whole import; never raises (errors are logged).
  void Execute();
  // Any thread: the run stops at the next item boundary, and any wait ends.
  void Cancel();
  bool Cancelled() const { return fCancelled.load(); }
  int32_t GetPercentComplete() const;
  std::string GetCurrentItemName() const;
  TiTunesImportOutcome Outcome() const;
  // The logged text of the error that ended the run, when it failed.
  std::string OutcomeText() const;

  // All run on the importer's thread.
  void SetOnProgress(TProgressEvent AEvent) { fOnProgress = std::move(AEvent); }
  void SetOnBlockedByiTunesDialog(TNotifyEvent AEvent) { fOnBlockedByiTunesDialog = std::move(AEvent); }
  void SetOnUserMustCloseiTunes(TNotifyEvent AEvent) { fOnUserMustCloseiTunes = std::move(AEvent); }
  void SetOnWaitingForComApi(TNotifyEvent AEvent) { fOnWaitingForComApi = std::move(AEvent); }
  void SetOnWaitingForOperation(TNotifyEvent AEvent) { fOnWaitingForOperation = std::move(AEvent); }

  // Tests: the pause between polls of a running add or conversion (100 ms), and the call that
  // kills a process.
  void SetPollInterval(std::chrono::milliseconds AInterval) { fPollInterval = AInterval; }
  void SetTerminator(TTerminator ATerminator) { fTerminator = std::move(ATerminator); }
  // Tests: the processes looked at for a running iTunes (all of them by default).
  void SetProcessList(std::function<std::vector<platform::Processes::TProcessInfo>()> AList) {
    fProcessList = std::move(AList);
  }

 private:
  using TStep = void (TiTunesImporter::*)();

  std::shared_ptr<IiTunes> App();
  void ShutdowniTunes();
  void WaitForComApi();
  bool ComApiAvailable() const { return fComApiAvailable.load(); }
  void Invoke(TStep AStep);
  void CheckCancelled();
  // Rethrows the current item error when automation went away, so the step is repeated.
  void ItemFailed(const std::exception& E);

  void BuildPlaylistIndex();
  void BuildTrackIndex();
  void SyncImportState();
  void WriteDiagnosticData();
  void ImportTracks();
  void UpdateTrackProperties();
  void ImportPlaylists();

  std::shared_ptr<IITFileOrCDTrack> ImportTrack(TTrackMetaData& ATrack);
  std::shared_ptr<IITFileOrCDTrack> WaitForOperation(const std::shared_ptr<IITOperationStatus>& AOperation);
  std::shared_ptr<IITUserPlaylist> ImportPlaylist(const TPlaylist& APlaylist, IITUserPlaylist* AParent);
  std::shared_ptr<IITUserPlaylist> FindExistingPlaylist(const std::string& AName, bool AFolder);
  void AddTrackToPlaylist(IITUserPlaylist& APlaylist, int64_t APlaylistId,
                          const std::shared_ptr<IITFileOrCDTrack>& ATrack);
  int64_t PersistentId(const std::shared_ptr<IITObject>& AObject);

  void HandleComCallsDisabled(int32_t AReason);
  void HandleComCallsEnabled();
  void HandleShuttingDown();

  void SetCurrentItemName(const std::string& AName);
  void SetProcessed(int64_t ACount);
  void StepProcessed();
  void ReportProgress();
  void WriteLine(const std::string& AText);
  void WriteLineFmt(const char* AFormat, ...) __attribute__((format(printf, 2, 3)));
  void LogException(const std::exception& E);
  void SetOutcome(TiTunesImportOutcome AOutcome, std::string AText = {});

  std::shared_ptr<TComApartment> fApartment;
  std::unique_ptr<TiTunesLib> fiTunes;
  const std::vector<std::unique_ptr<TTrackMetaData>>& fTracks;
  const TLyObjectList<TPlaylist>& fPlaylists;
  TiTunesImportState& fImportState;
  TiTunesLibState fExistingState;
  std::unordered_map<std::string, std::shared_ptr<IITFileOrCDTrack>> fTracksByFilename;
  std::unordered_map<std::string, std::shared_ptr<IITFileOrCDTrack>> fImportedTracksBySourceFilename;
  std::unordered_map<int64_t, std::shared_ptr<IITUserPlaylist>> fImportedPlaylists;
  TNotifyEvent fOnWaitingForComApi;
  std::atomic<bool> fCancelled{false};
  TNotifyEvent fOnWaitingForOperation;
  mutable std::shared_mutex fSync;
  std::string fCurrentItemName;
  int32_t fPercentComplete = 0;
  TProgressEvent fOnProgress;
  int64_t fTotalItemsToProcess;
  int64_t fTotalItemsProcessed = 0;
  std::atomic<bool> fComApiAvailable{true};
  TNotifyEvent fOnBlockedByiTunesDialog;
  std::shared_ptr<IDebugLog> fDebugLog;
  TNotifyEvent fOnUserMustCloseiTunes;
  TOptions fOptions;
  std::shared_ptr<IOptionsPersist> fOptionsPersist;

  TiTunesImportOutcome fOutcome = iioNotRun;
  std::string fOutcomeText;
  std::chrono::milliseconds fPollInterval{100};
  std::chrono::milliseconds fShutdownTimeout{10000};
  TTerminator fTerminator;
  std::function<std::vector<platform::Processes::TProcessInfo>()> fProcessList;
};
