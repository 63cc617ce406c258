/*
 * Keeps the playlists of earlier iTunes imports in two structures that must agree. A vector owns
 * them in insertion order, and a hash map points from each persistent identifier to the same
 * object. Adding indexes first and appends second, undoing the index if the append throws.
 * Removing drops the index entry, then finds the owner by pointer.
 */
#include "model/TransferTypes.h"

#include <algorithm>

#include "model/ListErrors.h"

void TiTunesImportState::AddImportedPlaylist(std::unique_ptr<TImportediTunesPlaylist> AItem) {
  if (!AItem) throw std::invalid_argument("No playlist to add");
  auto [entry, inserted] = fImportedPlaylistIndex.try_emplace(AItem->PersistentId(), AItem.get());
  if (!inserted) throw EListError("Duplicates not allowed");  // AItem frees the playlist
  try {
    fImportedPlaylists.push_back(std::move(AItem));
  } catch (...) {
    // Without this erase the map would keep a pointer the vector never took; AItem then frees the
    // playlist as the exception leaves.
    fImportedPlaylistIndex.erase(entry);
    throw;
  }
}

bool TiTunesImportState::ContainsImportedPlaylist(int64_t APersistentId) const {
  return fImportedPlaylistIndex.count(APersistentId) != 0;
}

TImportediTunesPlaylist* TiTunesImportState::GetImportedPlaylistsByPersistentId(int64_t AId) const {
  auto it = fImportedPlaylistIndex.find(AId);
  return it == fImportedPlaylistIndex.end() ? nullptr : it->second;
}

TImportediTunesPlaylist* TiTunesImportState::GetImportedPlaylists(int AIndex) const {
  if (AIndex < 0 || AIndex >= ImportedPlaylistCount()) throw EArgumentOutOfRangeException();
  return fImportedPlaylists[static_cast<std::size_t>(AIndex)].get();
}

void TiTunesImportState::RemoveImportedPlaylist(int64_t APersistentId) {
  auto entry = fImportedPlaylistIndex.find(APersistentId);
  if (entry == fImportedPlaylistIndex.end()) return;
  TImportediTunesPlaylist* playlist = entry->second;
  fImportedPlaylistIndex.erase(entry);
  auto it = std::find_if(fImportedPlaylists.begin(), fImportedPlaylists.end(),
                         [playlist](const auto& AItem) { return AItem.get() == playlist; });
  // The pointer came from the map, so the match is by object identity; the unique_ptr erased here
  // frees the playlist.
  if (it != fImportedPlaylists.end()) fImportedPlaylists.erase(it);
}

void TiTunesImportState::Clear() {
  // The map goes first, so it never holds pointers to playlists the vector has already freed.
  fImportedPlaylistIndex.clear();
  fImportedPlaylists.clear();
}
