#include "FakeiTunes.h"

#include <algorithm>

namespace fake_itunes {

namespace {

// HRESULT thrown from Enter once a quit script has fired.
constexpr HRESULT kServerUnavailable = static_cast<HRESULT>(0x800706BA);

// Widens the fake tracks to the IITTrack interface through the vector's range constructor.
std::vector<std::shared_ptr<IITTrack>> AsTracks(const std::vector<std::shared_ptr<TFakeTrack>>& ATracks) {
  return {ATracks.begin(), ATracks.end()};
}

}  // namespace

// Tracks

int32_t TFakeTrack::Rating() {
  fApp.Enter("Track.Rating");
  return fRating;
}
void TFakeTrack::SetRating(int32_t AValue) {
  fApp.Enter("Track.SetRating");
  // iTunes keeps whole stars' worth of 20.
  fRating = std::clamp(AValue, 0, 100);
  ++fPropertyWrites;
}
void TFakeTrack::SetPlayedCount(int32_t AValue) {
  fApp.Enter("Track.SetPlayedCount");
  fPlayedCount = AValue;
  ++fPropertyWrites;
}
void TFakeTrack::SetVolumeAdjustment(int32_t AValue) {
  fApp.Enter("Track.SetVolumeAdjustment");
  fVolumeAdjustment = AValue;
  ++fPropertyWrites;
}
std::string TFakeTrack::Location() {
  fApp.Enter("Track.Location");
  return fLocation;
}
void TFakeTrack::SetSkippedCount(int32_t AValue) {
  fApp.Enter("Track.SetSkippedCount");
  fSkippedCount = AValue;
  ++fPropertyWrites;
}
void TFakeTrack::SetRememberBookmark(int16_t AValue) {
  fApp.Enter("Track.SetRememberBookmark");
  fRememberBookmark = AValue;
  ++fPropertyWrites;
}

int32_t TFakeTrackCollection::Count() {
  fApp.Enter("Tracks.Count");
  return static_cast<int32_t>(fTracks.size());
}
// Indices are 1-based: Item(1) returns fTracks[0], while 0 or Count()+1 throws.
std::shared_ptr<IITTrack> TFakeTrackCollection::Item(int32_t AIndex) {
  fApp.Enter("Tracks.Item");
  if (AIndex < 1 || AIndex > static_cast<int32_t>(fTracks.size()))
    throw EOleSysError("Invalid index", E_FAIL);
  return fTracks[static_cast<std::size_t>(AIndex - 1)];
}

// Playlists

std::string TFakeUserPlaylist::Name() {
  fApp.Enter("Playlist.Name");
  return fName;
}
std::shared_ptr<IITTrackCollection> TFakeUserPlaylist::Tracks() {
  fApp.Enter("Playlist.Tracks");
  // Returns a new snapshot, so tracks added later do not appear in a collection fetched earlier.
  return std::make_shared<TFakeTrackCollection>(fApp, AsTracks(fTracks));
}
bool TFakeUserPlaylist::Smart() {
  fApp.Enter("Playlist.Smart");
  return fSmart;
}
ITUserPlaylistSpecialKind TFakeUserPlaylist::SpecialKind() {
  fApp.Enter("Playlist.SpecialKind");
  return fKind;
}
std::shared_ptr<IITPlaylist> TFakeUserPlaylist::CreatePlaylist(const std::string& AName) {
  fApp.Enter("Folder.CreatePlaylist");
  if (fKind != ITUserPlaylistSpecialKindFolder) throw EOleSysError("Not a folder", E_FAIL);
  // The child is also appended to the application's flat playlist list; only fParent records the
  // nesting.
  return fApp.AddUserPlaylist(AName, false, ITUserPlaylistSpecialKindNone, this);
}
std::shared_ptr<IITPlaylist> TFakeUserPlaylist::CreateFolder(const std::string& AName) {
  fApp.Enter("Folder.CreateFolder");
  if (fKind != ITUserPlaylistSpecialKindFolder) throw EOleSysError("Not a folder", E_FAIL);
  return fApp.AddUserPlaylist(AName, false, ITUserPlaylistSpecialKindFolder, this);
}
// Only this fake's own tracks are accepted. The same track can be added twice, since nothing
// checks for duplicates.
void TFakeUserPlaylist::AddTrack(const std::shared_ptr<IITObject>& ATrack) {
  fApp.Enter("Playlist.AddTrack");
  auto track = std::dynamic_pointer_cast<TFakeTrack>(ATrack);
  if (!track) throw EOleSysError("Not a track", E_FAIL);
  // Folders and smart playlists take no tracks.
  if (fKind == ITUserPlaylistSpecialKindFolder || fSmart)
    throw EOleSysError("The playlist takes no tracks", E_FAIL);
  fTracks.push_back(track);
}

std::string TFakeLibraryPlaylist::Name() {
  fApp.Enter("Library.Name");
  return "Library";
}
std::shared_ptr<IITTrackCollection> TFakeLibraryPlaylist::Tracks() {
  fApp.Enter("Library.Tracks");
  return std::make_shared<TFakeTrackCollection>(fApp, AsTracks(fApp.LibraryTracks()));
}
std::shared_ptr<IITOperationStatus> TFakeLibraryPlaylist::AddFile(const std::string& AFilePath) {
  fApp.Enter("AddFile");
  // A refused path returns null and adds no track. Otherwise the library track exists at once,
  // while the operation keeps reporting progress.
  if (fApp.fRefused.count(AFilePath)) return nullptr;
  return std::make_shared<TFakeOperation>(fApp, fApp.fAddPolls, fApp.AddLibraryTrack(AFilePath));
}

// fAddRunning, when set, decides alone. Otherwise, with fAddPolls of 2, the polls answer true,
// true, then false from then on.
bool TFakeOperation::InProgress() {
  fApp.Enter("Operation.InProgress");
  if (fApp.fAddRunning) return fApp.fAddRunning();
  if (fPollsLeft == 0) return false;
  --fPollsLeft;
  return true;
}
std::shared_ptr<IITTrackCollection> TFakeOperation::Tracks() {
  fApp.Enter("Operation.Tracks");
  // Null only for an operation built without a track.
  if (!fTrack) return nullptr;
  return std::make_shared<TFakeTrackCollection>(fApp, std::vector<std::shared_ptr<IITTrack>>{fTrack});
}

std::shared_ptr<IITPlaylistCollection> TFakeSource::Playlists() {
  fApp.Enter("Source.Playlists");
  return fApp.LibrarySourcePlaylists();
}

int32_t TFakePlaylistCollection::Count() {
  fApp.Enter("Playlists.Count");
  return static_cast<int32_t>(fPlaylists.size());
}
std::shared_ptr<IITPlaylist> TFakePlaylistCollection::Item(int32_t AIndex) {
  fApp.Enter("Playlists.Item");
  if (AIndex < 1 || AIndex > static_cast<int32_t>(fPlaylists.size()))
    throw EOleSysError("Invalid index", E_FAIL);
  return fPlaylists[static_cast<std::size_t>(AIndex - 1)];
}

// The application

TFakeiTunes::TFakeiTunes()
    : fSource(std::make_shared<TFakeSource>(*this)), fLibrary(std::make_shared<TFakeLibraryPlaylist>(*this)) {
  fSource->fPersistentId = NextId();
  fLibrary->fPersistentId = NextId();
}

// Builds a fresh collection with the library playlist first, followed by every user playlist,
// nested ones included, in creation order. Entering is left to the Source.Playlists caller.
std::shared_ptr<IITPlaylistCollection> TFakeiTunes::LibrarySourcePlaylists() {
  std::vector<std::shared_ptr<IITPlaylist>> all{fLibrary};
  all.insert(all.end(), fPlaylists.begin(), fPlaylists.end());
  return std::make_shared<TFakePlaylistCollection>(*this, std::move(all));
}

std::shared_ptr<IITSource> TFakeiTunes::LibrarySource() {
  Enter("LibrarySource");
  return fSource;
}
std::shared_ptr<IITLibraryPlaylist> TFakeiTunes::LibraryPlaylist() {
  Enter("LibraryPlaylist");
  return fLibrary;
}
std::string TFakeiTunes::Version() {
  Enter("Version");
  return "12.0.0.0";
}
std::shared_ptr<IITPlaylist> TFakeiTunes::CreatePlaylist(const std::string& AName) {
  Enter("CreatePlaylist");
  return AddUserPlaylist(AName);
}
std::shared_ptr<IITPlaylist> TFakeiTunes::CreateFolder(const std::string& AName) {
  Enter("CreateFolder");
  return AddUserPlaylist(AName, false, ITUserPlaylistSpecialKindFolder);
}
std::shared_ptr<IITConvertOperationStatus> TFakeiTunes::ConvertFile2(const std::string& AFilePath) {
  Enter("ConvertFile2");
  // Only paths listed in fConvertible convert, and the new library track's location is the path
  // with ".m4a" appended.
  if (!fConvertible.count(AFilePath)) return nullptr;
  return std::make_shared<TFakeOperation>(*this, fAddPolls, AddLibraryTrack(AFilePath + ".m4a"));
}
int32_t TFakeiTunes::ITObjectPersistentIDHigh(const std::shared_ptr<IITObject>& AObject) {
  Enter("ITObjectPersistentIDHigh");
  auto object = std::dynamic_pointer_cast<TFakeObject>(AObject);
  if (!object) throw EOleSysError("Not an object of this library", E_FAIL);
  // Takes the upper 32 bits reinterpreted as signed: for 0x8000000100000001 the upper half
  // 0x80000001 becomes -2147483647.
  return static_cast<int32_t>(static_cast<uint32_t>(object->fPersistentId >> 32));
}
int32_t TFakeiTunes::ITObjectPersistentIDLow(const std::shared_ptr<IITObject>& AObject) {
  Enter("ITObjectPersistentIDLow");
  auto object = std::dynamic_pointer_cast<TFakeObject>(AObject);
  if (!object) throw EOleSysError("Not an object of this library", E_FAIL);
  // Keeps the low 32 bits, so the same id gives 1.
  return static_cast<int32_t>(static_cast<uint32_t>(object->fPersistentId));
}

void TFakeiTunes::Advise(const std::shared_ptr<TComApartment>& AApartment, IiTunesEventSink* ASink) {
  fApartment = AApartment;
  fSink = ASink;
  // Idle waits of the connected thread are when a dialog gets closed.
  fApartment->SetOnIdle([weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self || !self->fDisabled || self->fQuit) return;
    // With AIdleWaits 2, the first idle wait leaves 1 and returns, and the second re-enables and
    // posts id 7. With 0, the count goes to -1 and the first idle wait re-enables.
    if (--self->fIdleWaitsLeft > 0) return;
    self->fDisabled = false;
    self->Post(7, {});
  });
}

// A sink other than the advised one is ignored; the matching sink also removes the idle hook.
void TFakeiTunes::Unadvise(IiTunesEventSink* ASink) {
  if (fSink != ASink) return;
  fSink = nullptr;
  if (fApartment) fApartment->SetOnIdle({});
}

void TFakeiTunes::Post(int32_t ADispId, std::vector<int64_t> AParams) {
  // Without an apartment or a sink nothing is queued. A script that fires before Advise still sets
  // the flags but sends no notification.
  if (!fApartment || !fSink) return;
  fApartment->Post([weak = weak_from_this(), sink = fSink, ADispId, params = std::move(AParams)] {
    auto self = weak.lock();
    // A notification queued before the sink went away is not delivered.
    if (self && self->fSink == sink) sink->InvokeEvent(ADispId, params);
  });
}

// Scripts match the exact occurrence count kept by Enter. Rejected calls are counted too, so later
// occurrences include them.
void TFakeiTunes::DisableBefore(const std::string& ACall, int AOccurrence, int AReason, int AIdleWaits) {
  fScripts.push_back({ACall, AOccurrence, false, AReason, AIdleWaits});
}

void TFakeiTunes::QuitBefore(const std::string& ACall, int AOccurrence, int ADispId) {
  fScripts.push_back({ACall, AOccurrence, true, ADispId, 0});
}

void TFakeiTunes::Enter(const std::string& ACall) {
  fCalls.push_back(ACall);
  // The call is logged and counted before any script runs or any throw happens.
  const int occurrence = ++fCallCounts[ACall];
  for (const TScript& script : fScripts) {
    if (script.Call != ACall || script.Occurrence != occurrence) continue;
    if (script.Quit) {
      fQuit = true;
      Post(script.Value, {});
    } else {
      fDisabled = true;
      fIdleWaitsLeft = script.IdleWaits;
      // Posts dispatch id 6, with the script's reason as the only parameter.
      Post(6, {script.Value});
    }
  }
  // Notifications reach the caller while it is inside a call to us, before the call returns.
  if (fApartment) fApartment->Dispatch();
  // Quit is checked before disabled. Once set, fQuit makes every later Enter throw, and the idle
  // callback never re-enables after a quit.
  if (fQuit) throw EOleSysError("The RPC server is unavailable", kServerUnavailable);
  if (fDisabled) throw EOleSysError("Call was rejected by callee", RPC_E_CALL_REJECTED);
}

uint64_t TFakeiTunes::NextId() {
  const uint64_t id = fNextId;
  // Adding 0x100000001 advances both halves by one: 0x8000000100000001 is followed by
  // 0x8000000200000002.
  fNextId += 0x100000001ULL;
  return id;
}

std::shared_ptr<TFakeTrack> TFakeiTunes::AddLibraryTrack(const std::string& ALocation) {
  auto track = std::make_shared<TFakeTrack>(*this, ALocation);
  track->fPersistentId = NextId();
  fTracks.push_back(track);
  return track;
}

std::shared_ptr<TFakeUserPlaylist> TFakeiTunes::AddUserPlaylist(const std::string& AName, bool ASmart,
                                                                ITUserPlaylistSpecialKind AKind,
                                                                TFakeUserPlaylist* AParent) {
  auto playlist = std::make_shared<TFakeUserPlaylist>(*this, AName, ASmart, AKind);
  playlist->fPersistentId = NextId();
  playlist->fParent = AParent;
  fPlaylists.push_back(playlist);
  return playlist;
}

// Removes every playlist with that name, not just the first.
void TFakeiTunes::DeletePlaylist(const std::string& AName) {
  fPlaylists.erase(std::remove_if(fPlaylists.begin(), fPlaylists.end(),
                                  [&](const auto& APlaylist) { return APlaylist->fName == AName; }),
                   fPlaylists.end());
}

int TFakeiTunes::CallCount(const std::string& ACall) const {
  auto it = fCallCounts.find(ACall);
  return it == fCallCounts.end() ? 0 : it->second;
}

// Nested playlists are shown as "Parent/Child" using only the direct parent's name.
std::vector<std::string> TFakeiTunes::UserPlaylistNames() const {
  std::vector<std::string> names;
  for (const auto& playlist : fPlaylists)
    names.push_back(playlist->fParent ? playlist->fParent->fName + "/" + playlist->fName : playlist->fName);
  return names;
}

// Returns the first playlist with that name, or null.
std::shared_ptr<TFakeUserPlaylist> TFakeiTunes::FindPlaylist(const std::string& AName) const {
  for (const auto& playlist : fPlaylists)
    if (playlist->fName == AName) return playlist;
  return nullptr;
}

std::vector<std::string> TFakeiTunes::TrackLocations(const TFakeUserPlaylist& APlaylist) const {
  std::vector<std::string> locations;
  for (const auto& track : APlaylist.fTracks) locations.push_back(track->fLocation);
  return locations;
}

std::shared_ptr<TFakeTrack> TFakeiTunes::FindTrack(const std::string& ALocation) const {
  for (const auto& track : fTracks)
    if (track->fLocation == ALocation) return track;
  return nullptr;
}

}  // namespace fake_itunes
