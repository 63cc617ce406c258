#pragma once
// What the three music database loaders (media library, Library.itdb, iTunesDB) share: the
// location callback, the table from stored media kinds to track kinds, and the bookkeeping that
// keeps a large library's load linear (lookups of entities by name and id that do not rebuild a
// list's index after every addition).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "foundation/IDebugLog.h"
#include "model/IdGenerator.h"
#include "model/LyMusicDatabase.h"
#include "platform/TextUtils.h"

// Turns a track location stored in a device's music database into the device path under which
// the device's file access reads the file.
using TTranslateTrackLocationEvent = std::function<std::string(const std::string& ALocation)>;

// The genre, artist and album named "Unknown" that a music load adds first; tracks whose tags
// cannot be resolved point to them. Each gets AId when given (the media library and the XML
// database use -1), else a fresh identifier.
struct TLyUnknownEntities {
  TLyIdentifiableNamedEntity* Genre = nullptr;
  TLyIdentifiableNamedEntity* Artist = nullptr;
  TLyAlbum* Album = nullptr;
};
TLyUnknownEntities AddUnknownEntities(TLyMusicDatabase& AMusic, std::optional<int64_t> AId = std::nullopt);

// The track kind of a stored media kind (media library "media_kind", iTunesDB media type);
// false for a value the table does not know.
bool TryTrackKindFromMediaKind(int64_t AMediaKind, TLyTrackKind& AKind);

// "Unknown Media Type: %d (0x%X) - Genre:%s; Artist:%s; Album:%s; Title:%s"
void LogUnknownMediaType(IDebugLog& ADebugLog, int64_t AMediaKind, const TLyTrack& ATrack);

// The entities of one name list (genres, artists or albums) by exact name, seeded with what the
// list holds, so that adding many names stays linear.
template <class TEntity, class TList>
class TLyEntityNameLookup {
 public:
  explicit TLyEntityNameLookup(TList& AList) : fList(AList) {
    for (TEntity* entity : AList) fByName.try_emplace(entity->Name(), entity);
  }
  TEntity* Find(const std::string& AName) const {
    const auto it = fByName.find(AName);
    return it == fByName.end() ? nullptr : it->second;
  }
  // Adds an entity of that exact name with a fresh identifier unless the name is blank or
  // already there.
  void AddIfMissing(const std::string& AName);

 private:
  TList& fList;
  std::unordered_map<std::string, TEntity*> fByName;
};

template <class TEntity, class TList>
void TLyEntityNameLookup<TEntity, TList>::AddIfMissing(const std::string& AName) {
  if (platform::Text::IsBlank(AName) || fByName.count(AName)) return;
  auto entity = std::make_unique<TEntity>(TIdGenerator::NewId(), AName);
  TEntity* added = entity.get();
  fList.Add(std::move(entity));
  fByName.emplace(AName, added);
}

// The genre, artist and album of tracks by exact name, with the "Unknown" placeholders for a
// name that is blank or was never added. One per load; lookups stay linear on large libraries.
class TLyTrackEntityResolver {
 public:
  TLyTrackEntityResolver(TLyMusicDatabase& AMusic, const TLyUnknownEntities& AUnknown);
  // Adds an entity for each name that is not blank and not there yet.
  void AddNames(const std::string& AGenre, const std::string& AArtist, const std::string& AAlbum);
  // Points the track at the entities of those names, or at the placeholders.
  void Resolve(TLyTrack& ATrack, const std::string& AGenre, const std::string& AArtist,
               const std::string& AAlbum) const;

 private:
  TLyUnknownEntities fUnknown;
  TLyEntityNameLookup<TLyIdentifiableNamedEntity, TLyGenreList> fGenres;
  TLyEntityNameLookup<TLyIdentifiableNamedEntity, TLyArtistList> fArtists;
  TLyEntityNameLookup<TLyAlbum, TLyAlbumList> fAlbums;
};

// The placeholders for later additions (ringtones): those with identifier -1 (as the media
// library load makes them), else those an earlier load added by name, else new ones with -1.
TLyUnknownEntities FindOrAddUnknownEntities(TLyMusicDatabase& AMusic);

// Fills a playlist's entries in one batch (closed on every path): one entry per track, at its
// position in ATracks; positions holding no track are skipped but still counted.
void FillPlaylistItems(TLyPlaylist& APlaylist, const std::vector<TLyTrack*>& ATracks);

// Makes each playlist its parent's sub-playlist and takes it out of the top-level list (the list
// keeps it alive). AParents pairs each playlist with the playlist it names as parent (null for
// none), in the source's order; the nesting rule of PlaylistNesting.h decides (a playlist named
// twice goes below its last parent; a cycle's last link is left out).
void NestPlaylists(TLyPlaylistList& APlaylists,
                   const std::vector<std::pair<TLyPlaylist*, TLyPlaylist*>>& AParents);
