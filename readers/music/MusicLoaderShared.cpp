#include "readers/music/MusicLoaderShared.h"

#include <cstdint>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "readers/music/PlaylistNesting.h"

bool TryTrackKindFromMediaKind(int64_t AMediaKind, TLyTrackKind& AKind) {
  switch (AMediaKind) {
    case 0:
    case 1:
    case 96:
      AKind = tkMusic;
      return true;
    case 2:
    case 512:
    case 515:
      AKind = tkMovie;
      return true;
    case 4:
      AKind = tkPodcast;
      return true;
    case 6:
      AKind = tkVideoPodcast;
      return true;
    case 8:
      AKind = tkAudioBook;
      return true;
    case 32:
    case 33:
      AKind = tkMusicVideo;
      return true;
    case 64:
    case 1024:
    case 8192:
      AKind = tkTvShow;
      return true;
    case 16384:
      AKind = tkRingtone;
      return true;
    case 1048577:
      AKind = tkVoiceMemo;
      return true;
    default:
      AKind = tkUnknown;
      return false;
  }
}

void LogUnknownMediaType(IDebugLog& ADebugLog, int64_t AMediaKind, const TLyTrack& ATrack) {
  auto nameOf = [](const TLyIdentifiableNamedEntity* AEntity) {
    return AEntity ? AEntity->Name().c_str() : "";
  };
  // The stored value is a 32-bit number on every source.
  const int32_t kind = static_cast<int32_t>(AMediaKind);
  ADebugLog.WriteLineFmt("Unknown Media Type: %d (0x%X) - Genre:%s; Artist:%s; Album:%s; Title:%s", kind,
                         static_cast<unsigned>(kind), nameOf(ATrack.Genre()), nameOf(ATrack.Artist()),
                         nameOf(ATrack.Album()), ATrack.Name().c_str());
}

void FillPlaylistItems(TLyPlaylist& APlaylist, const std::vector<TLyTrack*>& ATracks) {
  TLyPlaylistItemList& items = *APlaylist.Items();
  items.Reserve(items.AllItems().size() + ATracks.size());
  std::shared_ptr<ILyDataListEditor<TLyPlaylistItem>> editor = items.BeginUpdate();
  try {
    for (std::size_t j = 0; j < ATracks.size(); ++j)
      if (ATracks[j]) editor->Add(std::make_unique<TLyPlaylistItem>(ATracks[j], static_cast<int32_t>(j)));
  } catch (...) {
    try {
      items.EndUpdate();
    } catch (...) {
      // The first failure is the one to report.
    }
    throw;
  }
  items.EndUpdate();
}

void NestPlaylists(TLyPlaylistList& APlaylists,
                   const std::vector<std::pair<TLyPlaylist*, TLyPlaylist*>>& AParents) {
  // Every playlist named by an index. A playlist linked before (by an earlier nesting) keeps that
  // link as its first, and so do the parents above it, so a cycle through them is seen too.
  std::unordered_map<TLyPlaylist*, uint32_t> index;
  std::vector<TLyPlaylist*> playlists;
  const auto indexOf = [&index, &playlists](TLyPlaylist* APlaylist) {
    const auto [it, added] = index.emplace(APlaylist, static_cast<uint32_t>(playlists.size()));
    if (added) playlists.push_back(APlaylist);
    return it->second;
  };
  std::vector<TPlaylistLink> links;
  std::unordered_set<const TLyPlaylist*> walked;
  const auto earlierLinks = [&](TLyPlaylist* APlaylist) {
    for (TLyPlaylist* at = APlaylist; at && at->Parent() && walked.insert(at).second; at = at->Parent())
      links.push_back({indexOf(at), indexOf(at->Parent())});
  };
  for (const auto& [playlist, parent] : AParents) {
    earlierLinks(playlist);
    earlierLinks(parent);
  }
  for (const auto& [playlist, parent] : AParents) {
    const uint32_t own = indexOf(playlist);
    if (parent) links.push_back({own, indexOf(parent)});
  }
  const TPlaylistNesting nesting = NestPlaylistLinks(playlists.size(), links);

  // A playlist that moves leaves its former parent's list; one whose parent stays is listed there.
  std::vector<bool> listed(playlists.size(), false);
  bool anyNested = false;
  for (std::size_t i = 0; i < playlists.size(); ++i) {
    TLyPlaylist* playlist = playlists[i];
    TLyPlaylist* parent =
        nesting.Parents[i] == TPlaylistNesting::kNone ? nullptr : playlists[nesting.Parents[i]];
    anyNested = anyNested || parent;
    if (playlist->Parent() == parent) {
      listed[i] = parent != nullptr;
      continue;
    }
    if (playlist->Parent()) playlist->Parent()->SubPlaylists()->Extract(playlist);
    playlist->SetParent(parent);
  }
  for (const std::size_t kept : nesting.Kept) {
    const TPlaylistLink& link = links[kept];
    if (!listed[link.Child]) playlists[link.Parent]->SubPlaylists()->Add(playlists[link.Child]);
  }
  // One pass over the list: extracting them one by one searched the list for each.
  if (anyNested)
    APlaylists.ExtractIf([](const TLyPlaylist* APlaylist) { return APlaylist->Parent() != nullptr; });
}

TLyUnknownEntities AddUnknownEntities(TLyMusicDatabase& AMusic, std::optional<int64_t> AId) {
  const auto idOf = [AId] { return AId ? *AId : TIdGenerator::NewId(); };
  auto genre = std::make_unique<TLyIdentifiableNamedEntity>(idOf(), kUnknownEntityName);
  auto artist = std::make_unique<TLyIdentifiableNamedEntity>(idOf(), kUnknownEntityName);
  auto album = std::make_unique<TLyAlbum>(idOf(), kUnknownEntityName);
  const TLyUnknownEntities unknown{genre.get(), artist.get(), album.get()};
  AMusic.Genres()->Add(std::move(genre));
  AMusic.Artists()->Add(std::move(artist));
  AMusic.Albums()->Add(std::move(album));
  return unknown;
}

TLyTrackEntityResolver::TLyTrackEntityResolver(TLyMusicDatabase& AMusic, const TLyUnknownEntities& AUnknown)
    : fUnknown(AUnknown), fGenres(*AMusic.Genres()), fArtists(*AMusic.Artists()), fAlbums(*AMusic.Albums()) {}

void TLyTrackEntityResolver::AddNames(const std::string& AGenre, const std::string& AArtist,
                                      const std::string& AAlbum) {
  fGenres.AddIfMissing(AGenre);
  fArtists.AddIfMissing(AArtist);
  fAlbums.AddIfMissing(AAlbum);
}

void TLyTrackEntityResolver::Resolve(TLyTrack& ATrack, const std::string& AGenre, const std::string& AArtist,
                                     const std::string& AAlbum) const {
  // A blank name has no entity: such a track gets the placeholder.
  TLyIdentifiableNamedEntity* genre = fGenres.Find(AGenre);
  TLyIdentifiableNamedEntity* artist = fArtists.Find(AArtist);
  TLyAlbum* album = fAlbums.Find(AAlbum);
  ATrack.SetGenre(genre ? genre : fUnknown.Genre);
  ATrack.SetArtist(artist ? artist : fUnknown.Artist);
  ATrack.SetAlbum(album ? album : fUnknown.Album);
}

TLyUnknownEntities FindOrAddUnknownEntities(TLyMusicDatabase& AMusic) {
  // The placeholder of this load: the one with identifier -1, else the one an earlier load of
  // this database added under the name (the Library.itdb and iTunesDB loads give theirs fresh
  // identifiers), so the user never sees two "Unknown" entries of one kind.
  const auto findOrAdd = [](auto& AList, auto*& AEntity) {
    if (AList.TryGetValue(-1, AEntity)) return;
    for (auto* entity : AList)
      if (entity->Name() == kUnknownEntityName) {
        AEntity = entity;
        return;
      }
    using TEntity = std::remove_pointer_t<std::remove_reference_t<decltype(AEntity)>>;
    auto added = std::make_unique<TEntity>(-1, kUnknownEntityName);
    AEntity = added.get();
    AList.Add(std::move(added));
  };
  TLyUnknownEntities unknown;
  findOrAdd(*AMusic.Genres(), unknown.Genre);
  findOrAdd(*AMusic.Artists(), unknown.Artist);
  findOrAdd(*AMusic.Albums(), unknown.Album);
  return unknown;
}
