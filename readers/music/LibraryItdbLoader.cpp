/*
 * Turns a device's Library.itdb set into the device's music database. Load checks the location
 * translator, falls back to a do-nothing progress, then runs two steps: LoadLibraryItdb downloads
 * the three files to temporary copies and reads them into a TLibraryItdb, and LoadLyDevice builds
 * genres, artists and albums, then tracks, then playlists from it. Tracks are indexed by item id
 * so that playlists can find their entries, and playlists are nested only once all of them exist.
 */
#include "readers/music/LibraryItdbLoader.h"

#include <stdexcept>
#include <unordered_map>

#include "foundation/BasicExceptions.h"
#include "foundation/IOUtils.h"
#include "foundation/PathUtils.h"
#include "model/IdGenerator.h"
#include "readers/TempDatabaseCopies.h"

TLibraryItdbLoader::TLibraryItdbLoader(TLyDevice* ADevice, std::shared_ptr<IDebugLog> ADebugLog)
    : fDevice(ADevice), fDebugLog(std::move(ADebugLog)) {}

void TLibraryItdbLoader::Load(const std::string& ALibraryFilename, const std::string& ALocationsFilename,
                              const std::string& ADynamicFilename,
                              const std::shared_ptr<ILyProgress>& AProgress,
                              const TTranslateTrackLocationEvent& AOnTranslateLocation) {
  if (!AOnTranslateLocation) throw std::invalid_argument("AOnTranslateLocation cannot be nil");
  TLyProgressPlacebo placebo;
  // A null AProgress is allowed: the placebo takes the calls and lives until Load returns.
  ILyProgress& progress = AProgress ? *AProgress : placebo;
  TLibraryItdb data;
  progress.SetProgressIndeterminate();
  progress.SetCurrentTask("Loading database");
  progress.SetCurrentItem("");
  LoadLibraryItdb(ALibraryFilename, ALocationsFilename, ADynamicFilename, progress, data);
  LoadLyDevice(data, progress, AOnTranslateLocation);
}

void TLibraryItdbLoader::LoadLibraryItdb(const std::string& ALibraryFilename,
                                         const std::string& ALocationsFilename,
                                         const std::string& ADynamicFilename, ILyProgress& AProgress,
                                         TLibraryItdb& AData) {
  // If any of the three files is missing, data stays empty and LoadLyDevice adds no tracks or
  // playlists.
  if (!fDevice->FileExists(ALibraryFilename) || !fDevice->FileExists(ADynamicFilename) ||
      !fDevice->FileExists(ALocationsFilename))
    return;
  // The copies outlive the reader, which is destroyed first at the end of this method.
  TTempDatabaseCopies copies;
  const std::string library = copies.Add("Library", ".itdb");
  const std::string dynamic = copies.Add("Dynamic", ".itdb");
  const std::string locations = copies.Add("Locations", ".itdb");
  AProgress.SetCurrentTask("Downloading database files");
  // The device is mounted at its root before the downloads.
  fDevice->MountPath("");
  fDevice->DownloadFile(ALibraryFilename, library);
  fDevice->DownloadFile(ADynamicFilename, dynamic);
  fDevice->DownloadFile(ALocationsFilename, locations);
  AProgress.SetCurrentTask("Loading database");
  // The constructor takes the dynamic file before the locations file, so this order matches it.
  TLibraryItdbDb reader(library, dynamic, locations);
  reader.Load(AData);
  // Each warning is one cut file; the loaded data keeps them too, so LoadLyDevice can tolerate
  // lost items.
  for (const std::string& warning : AData.Warnings()) fDebugLog->WriteLine(warning);
}

void TLibraryItdbLoader::LoadLyDevice(const TLibraryItdb& AData, ILyProgress& AProgress,
                                      const TTranslateTrackLocationEvent& AOnTranslateLocation) {
  TLyMusicDatabase& music = *fDevice->GetMusicDatabase();
  AProgress.SetCurrentTask("Loading genres, artists, and albums");
  // Every item's names are added before any track is resolved, so the resolver has seen all names
  // first.
  TLyTrackEntityResolver entities(music, AddUnknownEntities(music));
  for (const TLibraryItdbItem& item : AData.Items())
    entities.AddNames(item.Genre.Name, item.Artist, item.Album);

  AProgress.SetCurrentTask("Loading tracks");
  std::unordered_map<int64_t, TLyTrack*> tracks;
  tracks.reserve(AData.Items().size());
  for (const TLibraryItdbItem& item : AData.Items()) {
    auto track = std::make_unique<TLyTrack>(item.Id, item.Title);
    entities.Resolve(*track, item.Genre.Name, item.Artist, item.Album);
    // The translator turns the stored location into the track's source filename; it was checked to
    // be set in Load.
    track->SetSourceFilename(AOnTranslateLocation(item.Location));
    track->SetNativeId(item.Id);
    track->SetNativeDatabaseId(item.Id);
    track->SetFileSize(item.FileSize);
    track->SetComposer(item.Composer);
    // The 64-bit values are narrowed to int32 by these casts.
    track->SetDurationInMs(static_cast<int32_t>(item.TotalTimeMs));
    track->SetDiscTrackNumber(static_cast<int32_t>(item.TrackNumber));
    track->SetDiscTrackTotal(static_cast<int32_t>(item.TrackCount));
    track->SetPlayCount(static_cast<int32_t>(item.PlayCount));
    track->SetRating(static_cast<int32_t>(item.Rating));
    track->SetBpm(static_cast<int32_t>(item.Bpm));
    track->SetBitRate(static_cast<int32_t>(item.BitRate));
    track->SetComment(item.Comment);
    track->SetVolumeOffset(static_cast<int32_t>(item.RelativeVolume));
    track->SetRememberBookmark(false);
    track->SetAlbumDiscNumber(1);
    track->SetAlbumDiscTotal(1);
    track->SetSkipCount(0);
    // The first flag that is set decides.
    TLyTrackKind kind = tkUnknown;
    // For example an item with both IsSong and IsMovie becomes tkMusic; a home video maps to
    // tkMovie as well.
    if (item.IsSong)
      kind = tkMusic;
    else if (item.IsMovie)
      kind = tkMovie;
    else if (item.IsRingtone)
      kind = tkRingtone;
    else if (item.IsPodcast)
      kind = tkPodcast;
    else if (item.IsTvShow)
      kind = tkTvShow;
    else if (item.IsAudiobook)
      kind = tkAudioBook;
    else if (item.IsMusicVideo)
      kind = tkMusicVideo;
    else if (item.IsITunesU)
      kind = tkiTunesU;
    else if (item.IsVoiceMemo)
      kind = tkVoiceMemo;
    else if (item.IsHomeVideo)
      kind = tkMovie;
    track->SetKind(kind);
    // Only items with no flag set get their media kind logged.
    if (kind == tkUnknown) LogUnknownMediaType(*fDebugLog, item.MediaKind, *track);
    // Pids are unique, since AddItem rejects duplicates, so each id maps to its one track.
    tracks.try_emplace(item.Id, track.get());
    music.Tracks()->Add(std::move(track));
  }

  AProgress.SetCurrentTask("Loading playlists");
  TLyPlaylistList& playlists = *music.Playlists();
  std::unordered_map<const TLibraryItdbContainer*, TLyPlaylist*> made;
  std::vector<std::pair<TLyPlaylist*, TLyPlaylist*>> parents;
  std::vector<TLyTrack*> entries;
  for (const auto& container : AData.Containers()) {
    auto playlist = std::make_unique<TLyPlaylist>(container->fId, container->fName);
    TLyPlaylist* p = playlist.get();
    // The primary container is matched by id; it becomes the master and its smart flag is not set.
    if (AData.PrimaryContainer() && AData.PrimaryContainer()->fId == container->fId) {
      p->SetIsMaster(true);
      playlists.SetMaster(p);
    } else {
      p->SetIsSmart(container->fIsSmart);
    }
    playlists.Add(std::move(playlist));
    made.emplace(container.get(), p);
    entries.clear();
    entries.reserve(container->fItems.size());
    for (const int64_t id : container->fItems) {
      const auto track = tracks.find(id);
      // Truncated is true when any of the three files was cut, so entries from any lost part are
      // skipped; otherwise a missing track raises.
      if (track == tracks.end() && AData.Truncated()) continue;  // lost with the cut part of the file
      if (track == tracks.end())
        throw ELibraryItdbError(
            FormatText("Library.itdb: container %lld holds item %lld, which is not a track",
                       static_cast<long long>(container->fId), static_cast<long long>(id)));
      entries.push_back(track->second);
    }
    FillPlaylistItems(*p, entries);
  }
  // A second pass, because a parent may come after its child in Containers(); by now every
  // container is in made.
  for (const auto& container : AData.Containers())
    parents.emplace_back(made.at(container.get()),
                         container->fParent ? made.at(container->fParent) : nullptr);
  // Each pair holds a playlist and its parent, null for the top level, in container order.
  NestPlaylists(playlists, parents);
}
