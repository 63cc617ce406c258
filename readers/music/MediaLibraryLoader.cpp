#include "readers/music/MediaLibraryLoader.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "foundation/IOUtils.h"
#include "foundation/PathUtils.h"
#include "model/IdGenerator.h"
#include "platform/Abort.h"
#include "readers/TempDatabaseCopies.h"
#include "readers/music/MusicLoaderShared.h"

namespace {

template <class TReader>
std::unique_ptr<TMediaLibraryBase> MakeReader(const std::string& AFilename) {
  return std::make_unique<TReader>(AFilename);
}

// Product versions from Major.FromMinor on, up to the next row of the same major, read with
// Create's schema; a major with no row reads with the newest.
struct TProductVersionRow {
  int Major, FromMinor;
  std::unique_ptr<TMediaLibraryBase> (*Create)(const std::string&);
};
constexpr TProductVersionRow kProductVersions[] = {
    {5, 0, &MakeReader<TMediaLibraryiOS5>}, {6, 0, &MakeReader<TMediaLibraryiOS6>},
    {7, 0, &MakeReader<TMediaLibraryiOS7>}, {7, 1, &MakeReader<TMediaLibraryiOS7_1>},
    {8, 0, &MakeReader<TMediaLibraryiOS8>}, {8, 4, &MakeReader<TMediaLibraryiOS8_4>},
    {9, 0, &MakeReader<TMediaLibraryiOS9>},
};

}  // namespace

std::unique_ptr<TMediaLibraryBase> CreateMediaLibraryForProductVersion(int AMajor, int AMinor,
                                                                       const std::string& AFilename) {
  const TProductVersionRow* match = nullptr;
  for (const TProductVersionRow& row : kProductVersions)
    if (row.Major == AMajor && (!match || row.FromMinor <= AMinor)) match = &row;
  return match ? match->Create(AFilename) : MakeReader<TMediaLibraryiOS10>(AFilename);
}

TMediaLibraryLoader::TMediaLibraryLoader(TLyDevice* ADevice, std::shared_ptr<IDebugLog> ADebugLog)
    : fDevice(ADevice), fDebugLog(std::move(ADebugLog)) {}

void TMediaLibraryLoader::Load(const std::string& ADatabaseFilename,
                               const std::shared_ptr<ILyProgress>& AProgress) {
  TLyProgressPlacebo placebo;
  ILyProgress& progress = AProgress ? *AProgress : placebo;
  try {
    progress.SetProgressIndeterminate();
    progress.SetCurrentTask("Downloading database files");
    progress.SetCurrentItem("");
    TTempDatabaseCopies copies;
    const std::string copy = copies.Add("MediaLibrary", ".sqlitedb");
    fDevice->MountPath("");
    fDevice->DownloadFile(ADatabaseFilename, copy);
    for (const char* suffix : {"-shm", "-wal"}) {
      // No stale companion may lie beside the copy: it would be taken for the database's.
      if (fDevice->FileExists(ADatabaseFilename + suffix))
        fDevice->DownloadFile(ADatabaseFilename + suffix, copy + suffix);
      else
        DeleteFile(copy + suffix, 1, 0);
    }
    std::unique_ptr<TMediaLibraryBase> reader = CreateMediaLibraryLoader(copy);
    if (!reader) return;
    LoadFrom(*reader, progress);
  } catch (const EAbort&) {
    throw;  // a cancelled load is no failure to log
  } catch (const std::exception& e) {
    fDebugLog->WriteException(e, true, true);
  }
}

void TMediaLibraryLoader::LoadFrom(TMediaLibraryBase& AReader, ILyProgress& AProgress) {
  TLyMusicDatabase& music = *fDevice->GetMusicDatabase();
  TMediaLibraryDictionary names;

  const TLyUnknownEntities unknown = AddUnknownEntities(music, -1);

  // The loader's own id maps: the lists' lookups rebuild their index after every addition.
  std::unordered_map<int64_t, TLyIdentifiableNamedEntity*> genres, artists;
  std::unordered_map<int64_t, TLyAlbum*> albums;
  AProgress.SetCurrentTask("Loading genres");
  AReader.LoadGenres(names);
  for (const auto& [id, name] : names.Items()) {
    auto entity = std::make_unique<TLyIdentifiableNamedEntity>(id, name);
    genres.try_emplace(id, entity.get());
    music.Genres()->Add(std::move(entity));
  }
  AProgress.SetCurrentTask("Loading artists");
  names.Clear();
  AReader.LoadArtists(names);
  for (const auto& [id, name] : names.Items()) {
    auto entity = std::make_unique<TLyIdentifiableNamedEntity>(id, name);
    artists.try_emplace(id, entity.get());
    music.Artists()->Add(std::move(entity));
  }
  AProgress.SetCurrentTask("Loading albums");
  names.Clear();
  AReader.LoadAlbums(names);
  for (const auto& [id, name] : names.Items()) {
    auto entity = std::make_unique<TLyAlbum>(id, name);
    albums.try_emplace(id, entity.get());
    music.Albums()->Add(std::move(entity));
  }

  AProgress.SetCurrentTask("Loading tracks");
  names.Clear();
  AReader.LoadBaseLocations(names);
  // Each row becomes its track as it is read, its texts moved over.
  AReader.ForEachItem([&](TMediaLibraryItem& item) {
    auto track = std::make_unique<TLyTrack>(item.Pid, std::move(item.Title));
    const auto genre = genres.find(item.GenreId);
    track->SetGenre(genre != genres.end() ? genre->second : unknown.Genre);
    const auto artist = artists.find(item.ArtistPid);
    track->SetArtist(artist != artists.end() ? artist->second : unknown.Artist);
    const auto album = albums.find(item.AlbumPid);
    track->SetAlbum(album != albums.end() ? album->second : unknown.Album);
    const std::string* basePath = names.Find(item.BaseLocationId);
    track->SetSourceFilename(basePath ? BuildAndTranslateLocation(*basePath, item.Location) : "//");
    track->SetFileSize(item.FileSize);
    // Truncated toward zero; a value out of range (a damaged row) becomes 0 rather than undefined.
    const double duration = std::trunc(item.TotalTimeMs);
    const bool inRange =
        duration >= std::numeric_limits<int32_t>::min() && duration <= std::numeric_limits<int32_t>::max();
    track->SetDurationInMs(inRange ? static_cast<int32_t>(duration) : 0);
    track->SetDiscTrackNumber(item.TrackNumber);
    track->SetDiscTrackTotal(item.TrackCount);
    track->SetAlbumDiscNumber(item.DiscNumber);
    track->SetAlbumDiscTotal(item.DiscCount);
    track->SetPlayCount(item.PlayCountUser);
    track->SetSkipCount(item.SkipCountUser);
    track->SetRating(item.UserRating / 20);  // 0-100 becomes 0-5
    track->SetBpm(item.Bpm);
    track->SetBitRate(static_cast<int32_t>(static_cast<uint32_t>(item.BitRate)));
    track->SetComment(std::move(item.Comment));
    track->SetVolumeOffset(0);
    TLyTrackKind kind;
    if (!TryTrackKindFromMediaKind(item.MediaKind, kind))
      LogUnknownMediaType(*fDebugLog, item.MediaKind, *track);
    track->SetKind(kind);
    if (track->SourceFilename() == "//") return;  // no file: the track is dropped
    music.Tracks()->Add(std::move(track));
  });

  AProgress.SetCurrentTask("Loading playlists");
  LoadPlaylists(AReader, music);
}

void TMediaLibraryLoader::LoadPlaylists(TMediaLibraryBase& AReader, TLyMusicDatabase& AMusic) {
  std::vector<TMediaLibraryContainer> containers;
  AReader.LoadContainers(containers);
  const int64_t primaryId = AReader.LoadPrimaryContainerId();
  TLyPlaylistList& playlists = *AMusic.Playlists();

  std::vector<TLyPlaylist*> made;
  std::unordered_map<int64_t, TLyPlaylist*> byId;
  made.reserve(containers.size());
  for (const TMediaLibraryContainer& container : containers) {
    auto playlist = std::make_unique<TLyPlaylist>(container.Pid, container.Name);
    TLyPlaylist* p = playlist.get();
    if (container.Pid == primaryId) {
      p->SetIsMaster(true);
      playlists.SetMaster(p);
    } else {
      p->SetIsSmart(container.IsFiltered || container.IsLimited || container.IsDynamic || container.IsGenius);
    }
    playlists.Add(std::move(playlist));
    made.push_back(p);
    byId.try_emplace(container.Pid, p);
  }
  if (!playlists.Master()) {
    fDebugLog->WriteLineFmt("Master playlist not found: PrimaryContainerId = %d (0x%X)",
                            static_cast<int32_t>(primaryId), static_cast<unsigned>(primaryId));
    fDebugLog->WriteLine("Creating a surrogate master playlist");
    auto master = std::make_unique<TLyPlaylist>(TIdGenerator::NewId(), "");
    master->SetIsMaster(true);
    playlists.SetMaster(master.get());
    playlists.Add(std::move(master));
  }

  std::vector<std::pair<TLyPlaylist*, TLyPlaylist*>> parents;
  parents.reserve(containers.size());
  for (std::size_t i = 0; i < containers.size(); ++i) {
    const auto parent = byId.find(containers[i].ParentPid);
    parents.emplace_back(made[i], parent != byId.end() ? parent->second : nullptr);
  }
  NestPlaylists(playlists, parents);

  // The tracks by pid, sorted side by side: a node per track of a hash map costs more to make
  // than the lookups save. A pid seen twice keeps its first track.
  std::vector<std::pair<int64_t, TLyTrack*>> tracks;
  tracks.reserve(static_cast<std::size_t>(AMusic.Tracks()->GetCount()));
  for (TLyTrack* track : *AMusic.Tracks()) tracks.emplace_back(track->Id(), track);
  std::stable_sort(tracks.begin(), tracks.end(),
                   [](const auto& ALeft, const auto& ARight) { return ALeft.first < ARight.first; });
  auto findTrack = [&tracks](int64_t APid) -> TLyTrack* {
    const auto at = std::lower_bound(tracks.begin(), tracks.end(), APid,
                                     [](const auto& AEntry, int64_t AKey) { return AEntry.first < AKey; });
    return at != tracks.end() && at->first == APid ? at->second : nullptr;
  };
  // The entries of every playlist that shows its own, read together.
  std::vector<std::size_t> leaves;
  std::vector<int64_t> leafPids;
  for (std::size_t i = 0; i < containers.size(); ++i) {
    const TLyPlaylist* playlist = made[i];
    if (playlist->SubPlaylists()->GetCount() > 0) continue;  // a folder shows its children's entries
    // The master playlist's entries are replaced by every track below: reading its own entries
    // first (and indexing them) would be work thrown away.
    if (playlist == playlists.Master()) continue;
    leaves.push_back(i);
    leafPids.push_back(containers[i].Pid);
  }
  std::vector<std::vector<int64_t>> lists = AReader.LoadContainerItems(leafPids);
  std::vector<TLyTrack*> entries;
  for (std::size_t leaf = 0; leaf < leaves.size(); ++leaf) {
    entries.clear();
    entries.reserve(lists[leaf].size());
    for (const int64_t pid : lists[leaf]) entries.push_back(findTrack(pid));
    std::vector<int64_t>().swap(lists[leaf]);  // read once: its memory goes as the playlist fills
    FillPlaylistItems(*made[leaves[leaf]], entries);
  }

  // Folders become the concatenation of their sub-playlists.
  for (TLyPlaylist* playlist : playlists) playlist->LoadSubPlaylistItemsIntoSelf();

  // The master playlist holds every track, by artist.
  TLyPlaylist& master = *playlists.Master();
  TLyPlaylistItemList& items = *master.Items();
  std::shared_ptr<ILyDataListEditor<TLyPlaylistItem>> editor = items.BeginUpdate();
  try {
    editor->Clear();
    items.Reserve(static_cast<std::size_t>(AMusic.Tracks()->GetCount()));
    int32_t index = 0;
    for (TLyTrack* track : *AMusic.Tracks()) editor->Add(std::make_unique<TLyPlaylistItem>(track, index++));
  } catch (...) {
    try {
      items.EndUpdate();
    } catch (...) {
    }
    throw;
  }
  items.EndUpdate();
  items.SortByArtistAsc();
  items.ResetDisplayOrderOnItems();
  items.ReserveSortRoom();
}
