#include "readers/music/MusicLoaderShared.h"

#include <cstdint>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "readers/music/PlaylistTrees.h"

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

bool LinkSubPlaylist(TLyPlaylist& AParent, TLyPlaylist& APlaylist) {
  // The links made so far hold no cycle, so the walk up from the parent ends.
  for (const TLyPlaylist* ancestor = &AParent; ancestor; ancestor = ancestor->Parent())
    if (ancestor == &APlaylist) return false;
  AParent.SubPlaylists()->Add(&APlaylist);
  APlaylist.SetParent(&AParent);
  return true;
}

namespace {

// The index of each playlist of the nesting in ATrees; empty when the trees cannot stand for
// the nesting: a playlist listed twice, or one already linked before (then its tree reaches
// beyond these sets).
std::unordered_map<const TLyPlaylist*, uint32_t> IndexPlaylists(
    const std::vector<std::pair<TLyPlaylist*, TLyPlaylist*>>& AParents, TPlaylistTrees& ATrees) {
  std::unordered_map<const TLyPlaylist*, uint32_t> index;
  index.reserve(AParents.size());
  ATrees.Reserve(AParents.size());
  const auto unlinked = [](const TLyPlaylist* APlaylist) {
    return !APlaylist->Parent() && APlaylist->SubPlaylists()->GetCount() == 0;
  };
  for (const auto& [playlist, parent] : AParents)
    if (!unlinked(playlist) || !index.emplace(playlist, ATrees.Add()).second) return {};
  for (const auto& [playlist, parent] : AParents)
    if (parent && !index.count(parent)) {
      if (!unlinked(parent)) return {};
      index.emplace(parent, ATrees.Add());
    }
  return index;
}

}  // namespace

void NestPlaylists(TLyPlaylistList& APlaylists,
                   const std::vector<std::pair<TLyPlaylist*, TLyPlaylist*>>& AParents) {
  // A link is left out when the playlist is its parent's ancestor already. Walking up from the
  // parent for each link costs the depth of the tree, quadratic for a deep chain. Here each
  // playlist comes once and unlinked, so when its link is made it heads a tree of its own, and it
  // is an ancestor of the parent exactly when the two are in one tree.
  TPlaylistTrees trees;
  const auto index = IndexPlaylists(AParents, trees);
  std::unordered_set<const TLyPlaylist*> nested;
  nested.reserve(AParents.size());
  for (const auto& [playlist, parent] : AParents) {
    if (!parent) continue;
    if (index.empty()) {
      LinkSubPlaylist(*parent, *playlist);
      continue;
    }
    const uint32_t own = index.at(playlist), parents = index.at(parent);
    if (trees.SameTree(own, parents)) continue;  // the parent is the playlist or below it
    parent->SubPlaylists()->Add(playlist);
    playlist->SetParent(parent);
    trees.Join(own, parents);
    nested.insert(playlist);
  }
  if (index.empty())
    for (const auto& [playlist, parent] : AParents)
      if (playlist->Parent()) nested.insert(playlist);
  // One pass over the list: extracting them one by one searched the list for each.
  if (!nested.empty())
    APlaylists.ExtractIf([&nested](const TLyPlaylist* APlaylist) { return nested.count(APlaylist) != 0; });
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
