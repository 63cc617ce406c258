/*
 * Copies the device's iTunesDB to a temporary file, parses it into a TiTunesDb and builds the
 * device's music database from those records. Load sets up progress and hands off to LoadiTunesDb,
 * which downloads and parses, and then to LoadLyDevice. LoadLyDevice works in a fixed order:
 * entity names first, then tracks kept in a map by their iTunesDB id, then playlists whose items
 * are looked up in that map, and last the nesting, which needs every playlist built before it can
 * link them.
 */
#include "readers/music/iTunesDbLoader.h"

#include <stdexcept>
#include <unordered_map>

#include "foundation/BasicExceptions.h"
#include "foundation/BinaryStreamReader.h"
#include "foundation/IOUtils.h"
#include "foundation/PathUtils.h"
#include "model/IdGenerator.h"
#include "readers/TempDatabaseCopies.h"

TiTunesDbLoader::TiTunesDbLoader(TLyDevice* ADevice, std::shared_ptr<IDebugLog> ADebugLog)
    : fDevice(ADevice), fDebugLog(std::move(ADebugLog)) {}

void TiTunesDbLoader::Load(const std::string& ADatabaseFilename,
                           const std::shared_ptr<ILyProgress>& AProgress,
                           const TTranslateTrackLocationEvent& AOnTranslateLocation) {
  // Checked before anything is downloaded, because every track's location goes through this
  // callback.
  if (!AOnTranslateLocation) throw std::invalid_argument("AOnTranslateLocation cannot be nil");
  TLyProgressPlacebo placebo;
  // A null progress is replaced by a local placebo, so the steps below can report without checking
  // for null.
  ILyProgress& progress = AProgress ? *AProgress : placebo;
  TiTunesDb data;
  progress.SetProgressIndeterminate();
  progress.SetCurrentTask("Loading database");
  progress.SetCurrentItem("");
  LoadiTunesDb(ADatabaseFilename, progress, data);
  LoadLyDevice(data, progress, AOnTranslateLocation);
}

void TiTunesDbLoader::LoadiTunesDb(const std::string& ADatabaseFilename, ILyProgress& AProgress,
                                   TiTunesDb& AData) {
  // Declared before the parser so that it outlives the parser, whose reader keeps the copy open
  // until the parser is freed.
  TTempDatabaseCopies copies;
  const std::string copy = copies.Add("iTunesDB", ".itdb");
  AProgress.SetCurrentTask("Downloading database files");
  fDevice->MountPath("");
  fDevice->DownloadFile(ADatabaseFilename, copy);
  AProgress.SetCurrentTask("Loading database");
  // The parser owns the reader, which owns the file: freeing the parser closes it.
  TiTunesDbParser parser(
      std::make_unique<TBinaryStreamReader>(std::make_unique<TFileStream>(copy, TFileMode::fmOpenRead)));
  parser.Load(AData);
  // Warnings are written only after Load returns; if Load throws, none of them reach the log.
  if (fDebugLog)
    for (const std::string& warning : AData.Warnings()) fDebugLog->WriteLine(warning);
}

void TiTunesDbLoader::LoadLyDevice(const TiTunesDb& AData, ILyProgress& AProgress,
                                   const TTranslateTrackLocationEvent& AOnTranslateLocation) {
  TLyMusicDatabase& music = *fDevice->GetMusicDatabase();
  AProgress.SetCurrentTask("Loading genres, artists, and albums");
  // Every track's names are added before the first Resolve call below.
  TLyTrackEntityResolver entities(music, AddUnknownEntities(music));
  for (const TiTunesDbTrack& t : AData.Tracks()) entities.AddNames(t.Genre, t.Artist, t.Album);

  AProgress.SetCurrentTask("Loading tracks");
  std::unordered_map<int64_t, TLyTrack*> tracks;
  tracks.reserve(AData.Tracks().size());
  // A track's pointer stays valid after the unique_ptr moves into music.Tracks(), because only
  // ownership moves, not the object, so the map can hand it to playlists.
  for (const TiTunesDbTrack& t : AData.Tracks()) {
    auto track = std::make_unique<TLyTrack>(t.TrackId, t.Title);
    entities.Resolve(*track, t.Genre, t.Artist, t.Album);
    track->SetSourceFilename(AOnTranslateLocation(t.Filename));
    track->SetNativeId(t.TrackId);
    track->SetNativeDatabaseId(t.DatabaseId);
    track->SetFileSize(t.FileSize);
    track->SetComposer(t.Composer);
    track->SetDurationInMs(static_cast<int32_t>(t.TrackLength));
    track->SetDiscTrackNumber(static_cast<int32_t>(t.TrackNumber));
    track->SetDiscTrackTotal(static_cast<int32_t>(t.TotalTracks));
    track->SetAlbumDiscNumber(static_cast<int32_t>(t.DiscNumber));
    track->SetAlbumDiscTotal(static_cast<int32_t>(t.TotalDiscs));
    track->SetSkipCount(static_cast<int32_t>(t.SkipCount));
    track->SetPlayCount(t.PlayCount);
    track->SetRating(t.Rating);  // the stored 0-100, not divided
    track->SetBpm(t.Bpm);
    track->SetBitRate(static_cast<int32_t>(t.BitRate));
    track->SetComment(t.Comment);
    track->SetVolumeOffset(t.VolumeAdjustment);
    TLyTrackKind kind;
    if (!TryTrackKindFromMediaKind(t.MediaType, kind)) LogUnknownMediaType(*fDebugLog, t.MediaType, *track);
    track->SetKind(kind);
    // try_emplace keeps the first pointer for an id; AddTrack already refuses duplicate ids, so
    // each id maps to exactly one track.
    tracks.try_emplace(t.TrackId, track.get());
    music.Tracks()->Add(std::move(track));
  }

  AProgress.SetCurrentTask("Loading playlists");
  TLyPlaylistList& playlists = *music.Playlists();
  std::unordered_map<const TiTunesDbPlaylist*, TLyPlaylist*> made;
  std::vector<TLyTrack*> entries;
  for (const auto& source : AData.Playlists()) {
    auto playlist = std::make_unique<TLyPlaylist>(source->fId, source->fName);
    TLyPlaylist* p = playlist.get();
    // The master is matched by id, and the smart flag is not copied onto it.
    if (AData.MasterPlaylist() && AData.MasterPlaylist()->fId == source->fId) {
      p->SetIsMaster(true);
      playlists.SetMaster(p);
    } else {
      p->SetIsSmart(source->fIsSmart);
    }
    playlists.Add(std::move(playlist));
    // Maps each source record to the playlist built from it, so that parent links can be
    // translated once every playlist exists.
    made.emplace(source.get(), p);
    entries.clear();
    entries.reserve(source->fItems.size());
    int missing = 0;
    // Items {5, 9, 5} with no track 9 give entries {t5, t5} and missing 1: duplicates are kept and
    // the order is unchanged.
    for (const int32_t id : source->fItems) {
      const auto track = tracks.find(id);
      if (track == tracks.end())
        ++missing;  // an entry left over from a track the device has since deleted
      else
        entries.push_back(track->second);
    }
    if (missing > 0 && fDebugLog)
      fDebugLog->WriteLine(FormatText(
          "The iTunesDB playlist %lld holds %d entries of tracks that are not there: they are left out",
          static_cast<long long>(source->fId), missing));
    FillPlaylistItems(*p, entries);
  }
  std::vector<std::pair<TLyPlaylist*, TLyPlaylist*>> parents;
  parents.reserve(AData.Playlists().size());
  // Every source was added to made above. A parent that is not among AData's playlists would make
  // at throw std::out_of_range.
  for (const auto& source : AData.Playlists())
    parents.emplace_back(made.at(source.get()), source->fParent ? made.at(source->fParent) : nullptr);
  // Pairs go in as (child, parent) in file order; a null parent marks a top-level playlist.
  NestPlaylists(playlists, parents);
  // The master playlist is what the device shows first: its first sort is prepared here, on the
  // loader's thread, as the other loaders do.
  if (TLyPlaylist* master = playlists.Master()) master->Items()->ReserveSortRoom();
}
