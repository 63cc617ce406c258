/*
 * Adds copied track files and the device's playlists to the iTunes library through its automation
 * interface. Execute ends any running iTunes, connects, waits until automation is available, and
 * runs each step through Invoke. Invoke repeats a step from its start when automation drops away
 * during it, and stops when iTunes quits or the user cancels. A track index by file location and a
 * playlist index by persistent id let a repeated run reuse what the library already has. The
 * caller's TiTunesImportState remembers which playlists earlier runs made or adopted. Progress,
 * current item and outcome sit behind fSync so another thread can poll them during Execute.
 */
#include "transfer/iTunesImporter.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <filesystem>

#include "model/ListErrors.h"
#include "model/LyMusicDatabase.h"
#include "platform/Abort.h"
#include "platform/TextUtils.h"

namespace fs = std::filesystem;

namespace {

constexpr char kiTunesImageName[] = "iTunes.exe";

// Formats in two passes: vsnprintf into nothing measures the length, then writes into a string of
// that size. The first pass uses a copy because a va_list cannot be reused once consumed. size()+1
// leaves room for the terminator vsnprintf writes. A format error or empty result gives an empty
// string.
std::string FormatText(const char* AFormat, va_list AArgs) {
  va_list copy;
  va_copy(copy, AArgs);
  const int length = std::vsnprintf(nullptr, 0, AFormat, copy);
  va_end(copy);
  if (length <= 0) return {};
  std::string text(static_cast<std::size_t>(length), '\0');
  std::vsnprintf(text.data(), text.size() + 1, AFormat, AArgs);
  return text;
}

// Reinterprets the bits as unsigned for %llX, so a negative persistent id prints as its 64-bit
// pattern without a sign.
unsigned long long Hex(int64_t AId) { return static_cast<unsigned long long>(AId); }

// Compares image names without regard to case; also handed to the terminator as its check that the
// pid still belongs to iTunes.
bool IsiTunesProcess(const platform::Processes::TProcessInfo& AProcess) {
  return platform::Text::SameTextIgnoreCase(AProcess.Name, kiTunesImageName);
}

// The device's rating as iTunes keeps it (0..100), or -1 when the device's value makes no sense.
int32_t iTunesRating(int32_t ARating) {
  // Example: a device rating of 3 becomes 60, a rating of 60 stays 60, and 7 or 50 give -1.
  if (ARating >= 0 && ARating <= 5) return ARating * 20;
  if (ARating == 20 || ARating == 40 || ARating == 60 || ARating == 80 || ARating == 100) return ARating;
  return -1;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

void TiTunesLibState::Clear() {
  fExistingPlaylistIndex.clear();
  fExistingPlaylists.clear();
}

// The index holds raw pointers into fExistingPlaylists, which owns the objects. A second playlist
// with the same persistent id throws EListError; the new object is freed without entering either
// container.
void TiTunesLibState::AddPlaylist(std::unique_ptr<TiTunesLibPlaylist> APlaylist) {
  auto [entry, inserted] = fExistingPlaylistIndex.try_emplace(APlaylist->PersistentId(), APlaylist.get());
  if (!inserted) throw EListError("Duplicates not allowed");
  fExistingPlaylists.push_back(std::move(APlaylist));
}

TiTunesLibPlaylist* TiTunesLibState::PlaylistsByPersistentId(int64_t APersistentId) const {
  // Null when no playlist with that id was indexed.
  auto it = fExistingPlaylistIndex.find(APersistentId);
  return it == fExistingPlaylistIndex.end() ? nullptr : it->second;
}

// ---------------------------------------------------------------------------------------------

TiTunesImporter::TiTunesImporter(std::shared_ptr<IDebugLog> ADebugLog,
                                 std::shared_ptr<IOptionsPersist> AOptionsPersist,
                                 const std::vector<std::unique_ptr<TTrackMetaData>>& ATracks,
                                 const TLyObjectList<TPlaylist>& APlaylists, TiTunesImportState& AImportState)
    : fApartment(std::make_shared<TComApartment>()),
      fiTunes(std::make_unique<TiTunesLib>(fApartment)),
      fTracks(ATracks),
      fPlaylists(APlaylists),
      fImportState(AImportState),
      fTotalItemsToProcess(static_cast<int64_t>(ATracks.size()) * 2 + APlaylists.Count()),
      fDebugLog(std::move(ADebugLog)),
      fOptionsPersist(std::move(AOptionsPersist)),
      fTerminator(
          [](pid_t APid, const std::function<bool(const platform::Processes::TProcessInfo&)>& ACheck) {
            return platform::Processes::TerminateProcess(APid, ACheck);
          }) {
  // Automation switching off or on, iTunes quitting and iTunes about to ask the user to quit all
  // reach the importer here. The last two both end the run by cancelling and disconnecting.
  fiTunes->SetOnComCallsDisabled([this](TiTunesLib&, int32_t AReason) { HandleComCallsDisabled(AReason); });
  fiTunes->SetOnComCallsEnabled([this](TiTunesLib&) { HandleComCallsEnabled(); });
  fiTunes->SetOnQuitting([this](TiTunesLib&) { HandleShuttingDown(); });
  fiTunes->SetOnAboutToPromptUserToQuit([this](TiTunesLib&) { HandleShuttingDown(); });
}

TiTunesImporter::~TiTunesImporter() = default;

void TiTunesImporter::Execute() {
  // connected keeps the final disconnect from running when the failure came before ConnectTo.
  // installed tells a missing iTunes apart from a class-not-registered error on an installed one.
  bool connected = false;
  bool installed = false;
  try {
    if (fOptionsPersist) fOptionsPersist->Load(fOptions);
    // Without iTunes there is nothing to shut down; no process is looked at.
    installed = CoiTunesApp::Installed();
    if (installed) ShutdowniTunes();
    // Covers the case where no iTunes process was found, since ShutdowniTunes checks cancel only
    // after ending a process.
    CheckCancelled();
    fiTunes->ConnectTo(CoiTunesApp::Create());
    connected = true;
    WaitForComApi();
    // The order matters. The playlist index must exist before SyncImportState drops remembered
    // playlists gone from the library. Tracks are imported before their properties are set and
    // before playlists refer to them.
    Invoke(&TiTunesImporter::BuildPlaylistIndex);
    Invoke(&TiTunesImporter::BuildTrackIndex);
    Invoke(&TiTunesImporter::SyncImportState);
    Invoke(&TiTunesImporter::WriteDiagnosticData);
    Invoke(&TiTunesImporter::ImportTracks);
    Invoke(&TiTunesImporter::UpdateTrackProperties);
    Invoke(&TiTunesImporter::ImportPlaylists);
    // A cancel that arrives after the last step returned still marks the run cancelled.
    if (Cancelled())
      SetOutcome(iioCancelled);
    else
      SetOutcome(iioImported);
  } catch (const EOleSysError& E) {
    LogException(E);
    if (fDebugLog && E.ErrorCode() != REGDB_E_CLASSNOTREG)
      fDebugLog->WriteLine("HRESULT = " + std::to_string(E.ErrorCode()));
    // REGDB_E_CLASSNOTREG means not installed only when Installed() agreed; otherwise it is a
    // failure. Any error after a cancel is reported as a cancel.
    if (!installed && E.ErrorCode() == REGDB_E_CLASSNOTREG)
      SetOutcome(iioNotInstalled, E.what());
    else if (Cancelled())
      SetOutcome(iioCancelled);
    else
      SetOutcome(iioFailed, E.what());
  } catch (const platform::EAbort& E) {
    LogException(E);
    SetOutcome(iioCancelled);
  } catch (const std::exception& E) {
    LogException(E);
    SetOutcome(Cancelled() ? iioCancelled : iioFailed, E.what());
  }
  // Connected() is asked as well because the quitting handlers may already have disconnected.
  if (connected && fiTunes->Connected()) {
    WriteLine("Disconnecting iTunes server");
    fiTunes->Disconnect();
  }
}

void TiTunesImporter::Cancel() {
  // The flag is atomic, since the main thread calls this while the task thread reads it; the wake
  // lets a WaitDispatching on the task thread look at its condition again.
  fCancelled.store(true);
  fApartment->Wake();
}

int32_t TiTunesImporter::GetPercentComplete() const {
  // Readers take the shared lock; the task thread's setters take the exclusive one.
  std::shared_lock lock(fSync);
  return fPercentComplete;
}

std::string TiTunesImporter::GetCurrentItemName() const {
  std::shared_lock lock(fSync);
  return fCurrentItemName;
}

TiTunesImportOutcome TiTunesImporter::Outcome() const {
  std::shared_lock lock(fSync);
  return fOutcome;
}

std::string TiTunesImporter::OutcomeText() const {
  std::shared_lock lock(fSync);
  return fOutcomeText;
}

void TiTunesImporter::SetOutcome(TiTunesImportOutcome AOutcome, std::string AText) {
  std::unique_lock lock(fSync);
  fOutcome = AOutcome;
  fOutcomeText = std::move(AText);
}

// The held application object. Once iTunes has gone (it quit) nothing starts it again: the run
// ends instead.
std::shared_ptr<IiTunes> TiTunesImporter::App() {
  if (!fiTunes->Connected()) platform::Abort();
  return fiTunes->DefaultInterface();
}

void TiTunesImporter::CheckCancelled() {
  if (Cancelled()) platform::Abort();
}

// A running iTunes would hold its library while we add to it: it is ended first, and the run
// waits (bounded) until it is gone, so the new connection does not reach the dying one.
void TiTunesImporter::ShutdowniTunes() {
  // fProcessList, when set, replaces the platform's process list.
  for (const auto& process : fProcessList ? fProcessList() : platform::Processes::ListProcesses()) {
    if (!IsiTunesProcess(process)) continue;
    WriteLine("Terminating iTunes process...");
    const int result = fTerminator(process.Pid, IsiTunesProcess);
    if (result == ESRCH || result == ECANCELED) continue;  // gone, or the pid is another program's now
    bool gone = false;
    // The run waits only after a successful termination request. It dispatches messages while it
    // waits, up to fShutdownTimeout, for the pid to disappear or a cancel.
    if (result == 0) {
      const auto deadline = std::chrono::steady_clock::now() + fShutdownTimeout;
      fApartment->WaitDispatching([&] {
        gone = !platform::Processes::IsRunning(process.Pid);
        return gone || Cancelled() || std::chrono::steady_clock::now() >= deadline;
      });
    }
    CheckCancelled();
    // When the process outlived the wait or could not be ended, the window is told the user must
    // close iTunes; the run still goes on to connect.
    if (!gone && fOnUserMustCloseiTunes) fOnUserMustCloseiTunes(*this);
  }
}

void TiTunesImporter::WaitForComApi() {
  if (fOnWaitingForComApi) fOnWaitingForComApi(*this);
  // The wait also ends on cancel or disconnect, so callers must test both afterwards, as Invoke
  // does.
  fApartment->WaitDispatching([this] { return ComApiAvailable() || Cancelled() || !fiTunes->Connected(); });
}

void TiTunesImporter::Invoke(TStep AStep) {
  // An abort always propagates. A step that throws while automation is unavailable is logged and
  // started again after the next wait.
  while (fiTunes->Connected() && !Cancelled()) {
    WaitForComApi();
    if (!fiTunes->Connected() || Cancelled()) break;
    try {
      (this->*AStep)();
      return;
    } catch (const platform::EAbort&) {
      throw;
    } catch (const std::exception& E) {
      LogException(E);
      // Automation went away during the step (a dialog): the step is done again from its start
      // once it is back. When iTunes quit meanwhile, the loop ends; anything else is a real error.
      if (ComApiAvailable() && fiTunes->Connected() && !Cancelled()) throw;
    }
  }
  // A cancel, including the one HandleShuttingDown makes, ends the run through platform::Abort. A
  // plain disconnect returns as if the step had finished.
  CheckCancelled();
}

int64_t TiTunesImporter::PersistentId(const std::shared_ptr<IITObject>& AObject) {
  auto application = App();
  const uint32_t high = static_cast<uint32_t>(application->ITObjectPersistentIDHigh(AObject));
  const uint32_t low = static_cast<uint32_t>(application->ITObjectPersistentIDLow(AObject));
  // The halves are cast to unsigned first so a negative low half cannot spill over the high half:
  // high 0x1 and low 0xFFFFFFFF give 0x1FFFFFFFF.
  return static_cast<int64_t>((static_cast<uint64_t>(high) << 32) | low);
}

void TiTunesImporter::BuildPlaylistIndex() {
  WriteLine("Populating dictionary of existing playlists in the iTunes library");
  // Cleared first because Invoke may rerun this step from its start, and AddPlaylist throws on an
  // id already present.
  fExistingState.Clear();
  auto playlists = App()->LibrarySource()->Playlists();
  const int32_t count = playlists->Count();
  // The automation collections are indexed from 1 to Count.
  for (int32_t i = 1; i <= count; ++i) {
    auto playlist = playlists->Item(i);
    if (!playlist) continue;
    const int64_t id = PersistentId(playlist);
    fExistingState.AddPlaylist(std::make_unique<TiTunesLibPlaylist>(playlist, id));
  }
}

void TiTunesImporter::BuildTrackIndex() {
  WriteLine("Populating dictionary of existing tracks in the iTunes library");
  auto tracks = App()->LibraryPlaylist()->Tracks();
  const int32_t count = tracks->Count();
  for (int32_t i = 1; i <= count; ++i) {
    auto track = std::dynamic_pointer_cast<IITFileOrCDTrack>(tracks->Item(i));
    if (!track) continue;
    // try_emplace keeps the first track seen for a location, so a rerun leaves entries alone;
    // ImportTrack looks paths up by exact string.
    fTracksByFilename.try_emplace(track->Location(), track);
  }
}

void TiTunesImporter::SyncImportState() {
  // Walks backwards because entries are removed by index while walking. Playlists deleted from the
  // library are forgotten, so they are no longer matched by their old id.
  for (int i = fImportState.ImportedPlaylistCount() - 1; i >= 0; --i) {
    const int64_t id = fImportState.GetImportedPlaylists(i)->PersistentId();
    if (!fExistingState.HasPlaylist(id)) fImportState.RemoveImportedPlaylist(id);
  }
}

void TiTunesImporter::WriteDiagnosticData() {
  if (!fOptions.fDetailedTransferLogging) return;
  WriteLineFmt("iTunes version: %s", App()->Version().c_str());
  for (int i = 0; i < fExistingState.PlaylistCount(); ++i) {
    const TiTunesLibPlaylist* playlist = fExistingState.Playlists(i);
    WriteLineFmt("Existing iTunes playlist: Name = %s Id = 0x%llX", playlist->Playlist()->Name().c_str(),
                 Hex(playlist->PersistentId()));
  }
  for (int i = 0; i < fImportState.ImportedPlaylistCount(); ++i) {
    const TImportediTunesPlaylist* playlist = fImportState.GetImportedPlaylists(i);
    WriteLineFmt("Previously imported playlist: Name = %s Id = 0x%llX", playlist->Name().c_str(),
                 Hex(playlist->PersistentId()));
  }
}

void TiTunesImporter::ImportTracks() {
  WriteLine("Importing tracks into iTunes");
  // Resets this phase's count to 0 so a step repeated by Invoke does not count its tracks twice;
  // the phase runs up to the track count.
  SetProcessed(0);
  for (const auto& track : fTracks) {
    CheckCancelled();
    try {
      ImportTrack(*track);
    } catch (const platform::EAbort&) {
      throw;
    } catch (const std::exception& E) {
      if (!ComApiAvailable()) throw;  // the wrapper repeats the step
      LogException(E);
    }
    StepProcessed();
  }
}

std::shared_ptr<IITFileOrCDTrack> TiTunesImporter::ImportTrack(TTrackMetaData& ATrack) {
  const std::string path = ATrack.TargetFilename;
  WriteLineFmt("Processing file: %s", path.c_str());
  std::error_code error;
  // A missing or unnamed copy yields no library track, so later phases leave it out.
  if (path.empty() || !fs::exists(path, error)) {
    WriteLine("File does not exist");
    return nullptr;
  }
  SetCurrentItemName(path);
  // A file already in the library is reused, not added again. It is not put in
  // fImportedTracksBySourceFilename, so UpdateTrackProperties leaves its properties alone.
  if (auto it = fTracksByFilename.find(path); it != fTracksByFilename.end()) {
    WriteLine("File already exists in the iTunes library");
    return it->second;
  }
  // Finds files added earlier in this run, e.g. by ImportTracks before a playlist item refers to
  // the same file.
  if (auto it = fImportedTracksBySourceFilename.find(path); it != fImportedTracksBySourceFilename.end()) {
    WriteLine("File has already been imported");
    return it->second;
  }

  WriteLine("Attempting AddFile");
  // A failing AddFile while automation is up is logged and treated like a null operation, which
  // falls through to conversion. While automation is down, the exception goes up for Invoke to
  // repeat the step.
  std::shared_ptr<IITOperationStatus> operation;
  try {
    operation = App()->LibraryPlaylist()->AddFile(path);
  } catch (const platform::EAbort&) {
    throw;
  } catch (const std::exception& E) {
    if (!ComApiAvailable()) throw;
    LogException(E);
  }
  if (operation) {
    auto track = WaitForOperation(operation);
    if (!track) {
      WriteLine("File was not added to the library");
      return nullptr;
    }
    WriteLineFmt("File added to library at: %s", track->Location().c_str());
    fImportedTracksBySourceFilename[path] = track;
    return track;
  }

  // The fallback for a file AddFile would not take; the converted track is recorded under the same
  // source path.
  WriteLine("File cannot be added, attempting conversion");
  WriteLine("Attempting ConvertFile2");
  std::shared_ptr<IITConvertOperationStatus> conversion;
  try {
    conversion = App()->ConvertFile2(path);
  } catch (const platform::EAbort&) {
    throw;
  } catch (const std::exception& E) {
    if (!ComApiAvailable()) throw;
    LogException(E);
  }
  if (!conversion) {
    WriteLine("File cannot be converted");
    return nullptr;
  }
  auto track = WaitForOperation(conversion);
  if (!track) {
    WriteLine("File was not added to the library - conversion not successful");
    return nullptr;
  }
  WriteLine("Conversion successful, added to library");
  fImportedTracksBySourceFilename[path] = track;
  return track;
}

// Polls the operation until it has ended (or the user cancels, or iTunes goes); gives the one
// file track it added, or none.
std::shared_ptr<IITFileOrCDTrack> TiTunesImporter::WaitForOperation(
    const std::shared_ptr<IITOperationStatus>& AOperation) {
  // Sleeps in slices of fPollInterval while dispatching messages, and checks cancel and the
  // connection after each slice.
  while (AOperation->InProgress()) {
    const auto until = std::chrono::steady_clock::now() + fPollInterval;
    fApartment->WaitDispatching([&] { return Cancelled() || std::chrono::steady_clock::now() >= until; });
    CheckCancelled();
    if (!fiTunes->Connected()) platform::Abort();
    if (fOnWaitingForOperation) fOnWaitingForOperation(*this);
  }
  auto tracks = AOperation->Tracks();
  // No result, or more than one resulting track, counts as not added.
  if (!tracks || tracks->Count() != 1) return nullptr;
  return std::dynamic_pointer_cast<IITFileOrCDTrack>(tracks->Item(1));
}

void TiTunesImporter::UpdateTrackProperties() {
  // This phase counts on from the track count up to twice it.
  SetProcessed(static_cast<int64_t>(fTracks.size()));
  for (const auto& item : fTracks) {
    CheckCancelled();
    auto it = fImportedTracksBySourceFilename.find(item->TargetFilename);
    // Only tracks this run added get the device's rating, play and skip counts, volume adjustment
    // and bookmark flag.
    if (it != fImportedTracksBySourceFilename.end() && item->TrackData) {
      try {
        const TLyTrack& source = *item->TrackData;
        IITFileOrCDTrack& track = *it->second;
        const char* path = item->TargetFilename.c_str();
        int32_t rating = iTunesRating(source.Rating());
        if (rating < 0) {
          WriteLineFmt(
              "Track \"%s\" has an invalid ratings value \"%d\". The ratings value in iTunes will be set to zero.",
              path, source.Rating());
          rating = 0;
        }
        track.SetRating(rating);
        WriteLineFmt("Track \"%s\" iTunes Rating Value: %d DB %d COMP", path, source.Rating(),
                     track.Rating());
        track.SetPlayedCount(source.PlayCount());
        track.SetSkippedCount(source.SkipCount());
        track.SetVolumeAdjustment(source.VolumeOffset());
        // The bookmark flag is written as -1 for on and 0 for off.
        track.SetRememberBookmark(source.RememberBookmark() ? -1 : 0);
      } catch (const platform::EAbort&) {
        throw;
      } catch (const std::exception& E) {
        if (!ComApiAvailable()) throw;
        LogException(E);
      }
    }
    StepProcessed();
  }
}

void TiTunesImporter::ImportPlaylists() {
  WriteLine("Importing playlists into iTunes");
  // Playlist progress starts after both track phases, one step per top-level playlist; children
  // share their parent's step.
  SetProcessed(static_cast<int64_t>(fTracks.size()) * 2);
  for (const TPlaylist* playlist : fPlaylists) {
    CheckCancelled();
    try {
      ImportPlaylist(*playlist, nullptr);
    } catch (const platform::EAbort&) {
      throw;
    } catch (const std::exception& E) {
      if (!ComApiAvailable()) throw;
      LogException(E);
    }
    StepProcessed();
  }
}

std::shared_ptr<IITUserPlaylist> TiTunesImporter::ImportPlaylist(const TPlaylist& APlaylist,
                                                                 IITUserPlaylist* AParent) {
  WriteLineFmt("Processing playlist: %s", APlaylist.Name().c_str());
  SetCurrentItemName(APlaylist.Name());
  // A playlist named Podcasts, in any letter case, is skipped together with its children.
  if (platform::Text::SameTextIgnoreCase(APlaylist.Name(), "Podcasts")) return nullptr;
  CheckCancelled();

  // A playlist with children becomes a folder; a folder's own items are not added.
  const bool folder = APlaylist.ChildPlaylists().Count() > 0;
  std::shared_ptr<IITUserPlaylist> playlist;
  // The lookup order is: one this run made for the same device id, then a matching library
  // playlist, then a new one under AParent or at the top level.
  if (auto it = fImportedPlaylists.find(APlaylist.Id()); it != fImportedPlaylists.end())
    playlist = it->second;
  if (!playlist) playlist = FindExistingPlaylist(APlaylist.Name(), folder);
  if (!playlist) {
    std::shared_ptr<IITPlaylist> created;
    if (AParent)
      created = folder ? AParent->CreateFolder(APlaylist.Name()) : AParent->CreatePlaylist(APlaylist.Name());
    else
      created = folder ? App()->CreateFolder(APlaylist.Name()) : App()->CreatePlaylist(APlaylist.Name());
    playlist = std::dynamic_pointer_cast<IITUserPlaylist>(created);
    if (!playlist)
      throw EOleSysError("iTunes did not create the playlist \"" + APlaylist.Name() + "\"", E_FAIL);
    const std::string name = playlist->Name();
    const int64_t id = PersistentId(playlist);
    WriteLineFmt("iTunes Playlist added: Name = %s Id = 0x%llX", name.c_str(), Hex(id));
    // Remembering the id lets a later run match this playlist in FindExistingPlaylist whatever it
    // then holds.
    if (!fImportState.ContainsImportedPlaylist(id))
      fImportState.AddImportedPlaylist(std::make_unique<TImportediTunesPlaylist>(name, id));
    fImportedPlaylists[APlaylist.Id()] = playlist;
  }

  if (!folder) {
    // Read once and used for the log lines of every item.
    const int64_t playlistId = PersistentId(playlist);
    for (const TPlaylistItem* item : APlaylist.Items()) {
      CheckCancelled();
      // Items without a track are skipped. ImportTrack returns the library track already present
      // or added earlier, so items rarely cause new adds.
      if (!item->Track) continue;
      try {
        auto track = ImportTrack(*item->Track);
        if (track) AddTrackToPlaylist(*playlist, playlistId, track);
      } catch (const platform::EAbort&) {
        throw;
      } catch (const std::exception& E) {
        if (!ComApiAvailable()) throw;
        LogException(E);
      }
    }
  } else {
    // Each child is created inside this folder's playlist object.
    for (const TPlaylist* child : APlaylist.ChildPlaylists()) ImportPlaylist(*child, playlist.get());
  }
  return playlist;
}

void TiTunesImporter::AddTrackToPlaylist(IITUserPlaylist& APlaylist, int64_t APlaylistId,
                                         const std::shared_ptr<IITFileOrCDTrack>& ATrack) {
  const std::string location = ATrack->Location();
  const int64_t trackId = PersistentId(ATrack);
  auto tracks = APlaylist.Tracks();
  const int32_t count = tracks ? tracks->Count() : 0;
  // A track whose location is already in the playlist, compared without case, is not added again,
  // so a rerun does not duplicate entries.
  for (int32_t i = 1; i <= count; ++i) {
    auto held = std::dynamic_pointer_cast<IITFileOrCDTrack>(tracks->Item(i));
    if (held && platform::Text::SameTextIgnoreCase(held->Location(), location)) {
      WriteLineFmt(
          "Playlist (Name = %s Id = 0x%llX) already contains track (Id = 0x%llX File = %s) - do not add",
          APlaylist.Name().c_str(), Hex(APlaylistId), Hex(trackId), location.c_str());
      return;
    }
  }
  WriteLineFmt("Adding track (Id = 0x%llX File = %s) to playlist (Name = %s Id = 0x%llX)", Hex(trackId),
               location.c_str(), APlaylist.Name().c_str(), Hex(APlaylistId));
  APlaylist.AddTrack(ATrack);
}

// A library playlist of that name the import made before, or an empty plain user playlist of
// the same kind (adopted and remembered from now on).
std::shared_ptr<IITUserPlaylist> TiTunesImporter::FindExistingPlaylist(const std::string& AName,
                                                                       bool AFolder) {
  // Names match without case, and the first qualifying playlist wins.
  for (int i = 0; i < fExistingState.PlaylistCount(); ++i) {
    const TiTunesLibPlaylist* candidate = fExistingState.Playlists(i);
    auto playlist = std::dynamic_pointer_cast<IITUserPlaylist>(candidate->Playlist());
    if (!playlist || !platform::Text::SameTextIgnoreCase(playlist->Name(), AName)) continue;
    const int64_t id = candidate->PersistentId();
    // A playlist the import made or adopted before matches whatever its kind or contents.
    if (fImportState.ContainsImportedPlaylist(id)) {
      WriteLineFmt("Existing iTunes playlist match - previously imported: Name = %s Id = 0x%llX",
                   playlist->Name().c_str(), Hex(id));
      return playlist;
    }
    const bool isFolder = playlist->SpecialKind() == ITUserPlaylistSpecialKindFolder;
    // Otherwise only a non-smart playlist of the same kind, with no tracks, is adopted; a user's
    // filled playlist of that name is not taken over.
    if (playlist->Smart() || isFolder != AFolder) continue;
    auto tracks = playlist->Tracks();
    if (tracks && tracks->Count() > 0) continue;
    fImportState.AddImportedPlaylist(std::make_unique<TImportediTunesPlaylist>(playlist->Name(), id));
    WriteLineFmt("Existing iTunes playlist match: Name = %s Id = 0x%llX", playlist->Name().c_str(), Hex(id));
    return playlist;
  }
  return nullptr;
}

void TiTunesImporter::HandleComCallsDisabled(int32_t AReason) {
  WriteLineFmt("iTunes COM calls disabled: %d", AReason);
  // Any disabling marks automation unavailable; Invoke and the per-item handlers read that flag to
  // retry instead of failing.
  fComApiAvailable.store(false);
  if (AReason == ITCOMDisabledReasonQuitting)
    HandleShuttingDown();
  else if (AReason == ITCOMDisabledReasonDialog && fOnBlockedByiTunesDialog)
    fOnBlockedByiTunesDialog(*this);
}

void TiTunesImporter::HandleComCallsEnabled() {
  WriteLine("iTunes COM calls enabled");
  fComApiAvailable.store(true);
}

void TiTunesImporter::HandleShuttingDown() {
  WriteLine("iTunes is shutting down");
  // Cancel first so the steps stop; disconnecting then makes App() abort and ends the waits that
  // test the connection.
  Cancel();
  fiTunes->Disconnect();
}

void TiTunesImporter::SetCurrentItemName(const std::string& AName) {
  std::unique_lock lock(fSync);
  fCurrentItemName = AName;
}

void TiTunesImporter::SetProcessed(int64_t ACount) {
  {
    std::unique_lock lock(fSync);
    fTotalItemsProcessed = ACount;
  }
  ReportProgress();
}

void TiTunesImporter::StepProcessed() {
  {
    std::unique_lock lock(fSync);
    ++fTotalItemsProcessed;
  }
  ReportProgress();
}

void TiTunesImporter::ReportProgress() {
  int32_t percent = 0;
  std::string item;
  {
    std::unique_lock lock(fSync);
    // The total is twice the track count plus the top-level playlists, and the percent is rounded
    // to nearest. E.g. 10 tracks and 3 playlists give 23 items; after 12 items, (1200 + 11) / 23
    // gives 52.
    fPercentComplete = fTotalItemsToProcess > 0
                           ? static_cast<int32_t>((fTotalItemsProcessed * 100 + fTotalItemsToProcess / 2) /
                                                  fTotalItemsToProcess)
                           : 0;
    percent = fPercentComplete;
    item = fCurrentItemName;
  }
  // Outside the lock, so a handler may read the progress back.
  if (fOnProgress) fOnProgress(*this, percent, item);
}

void TiTunesImporter::WriteLine(const std::string& AText) {
  // fOptions is loaded only at Execute's start, so lines written before that follow whatever
  // fOptions held then.
  if (fOptions.fDetailedTransferLogging && fDebugLog) fDebugLog->WriteLine(AText);
}

void TiTunesImporter::WriteLineFmt(const char* AFormat, ...) {
  if (!fOptions.fDetailedTransferLogging || !fDebugLog) return;
  va_list args;
  va_start(args, AFormat);
  const std::string text = FormatText(AFormat, args);
  va_end(args);
  fDebugLog->WriteLine(text);
}

void TiTunesImporter::LogException(const std::exception& E) {
  if (!fDebugLog) return;
  if (const auto* error = dynamic_cast<const EOleSysError*>(&E)) {
    // iTunes missing is a state of the machine, not a fault: one line says so.
    if (error->ErrorCode() == REGDB_E_CLASSNOTREG) {
      fDebugLog->WriteLine(std::string("iTunes is not installed: ") + E.what() +
                           " (HRESULT = " + std::to_string(error->ErrorCode()) + ")");
      return;
    }
    // Other automation errors get their code on a line of its own before the full exception.
    fDebugLog->WriteLine("EOleSysError.ErrorCode = " + std::to_string(error->ErrorCode()));
  }
  fDebugLog->WriteException(E, true, true);
}
