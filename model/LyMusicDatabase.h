#pragma once
// The media library of one device in memory: tracks, the genres, artists and albums they refer
// to, and the playlists with their ordered entries, folders included. The music readers fill it
// on a loader thread; the views and transfers read it on the main thread afterwards.
//
// Ownership: the database owns every track, genre, artist, album and playlist (also the
// playlists a reader moved out of the top-level list into a folder); playlists own their
// entries; entries, tracks and folders only refer to other objects.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/BlockPool.h"
#include "model/EnumSet.h"
#include "model/LyDataSearch.h"
#include "model/LyDeviceDatabase.h"
#include "model/LyIdentifiableNamedEntityList.h"
#include "model/SortKeys.h"

enum TLyTrackKind {
  tkUnknown = 0,
  tkMusic = 1,
  tkAudioBook = 2,
  tkMovie = 3,
  tkMusicVideo = 4,
  tkTvShow = 5,
  tkPodcast = 6,
  tkVideoPodcast = 7,
  tkRingtone = 8,
  tkVoiceMemo = 9,
  tkiTunesU = 10
};

// Bit n stands for the kind with value n.
using TLyTrackKinds = TLyEnumSet<TLyTrackKind, uint16_t>;

// The placeholder's name for a genre, artist or album a track does not have.
inline constexpr char kUnknownEntityName[] = "Unknown";

class TLyAlbum : public TLyIdentifiableNamedEntity {
 public:
  using TLyIdentifiableNamedEntity::TLyIdentifiableNamedEntity;

  // A local copy of the album's artwork; empty until somebody makes one.
  const std::string& CachedArtworkFilename() const { return fCachedArtworkFilename; }
  void SetCachedArtworkFilename(std::string AValue) { fCachedArtworkFilename = std::move(AValue); }

 private:
  std::string fCachedArtworkFilename;
};

// One track; its name is the title. Readers make it with the entity constructor and set the
// fields; everything is 0, empty, absent or tkUnknown until then. In a music database the genre,
// artist and album are entities of the same database (readers use placeholders when the source
// has none).
class TLyTrack : public TLyIdentifiableNamedEntity {
 public:
  using TLyIdentifiableNamedEntity::TLyIdentifiableNamedEntity;

  // A library holds a hundred thousand tracks, made by a loader thread and freed together: they
  // live in the block pool (foundation/BlockPool.h), in large blocks, rather than in one heap
  // allocation each, which on a loader thread grew its heap a page at a time.
  static void* operator new(std::size_t ASize) { return TLyBlockPool::Allocate(ASize, alignof(TLyTrack)); }
  static void operator delete(void* APointer, std::size_t ASize) noexcept {
    TLyBlockPool::Free(APointer, ASize);
  }

  int64_t NativeId() const { return fNativeId; }
  void SetNativeId(int64_t AValue) { fNativeId = AValue; }
  int64_t NativeDatabaseId() const { return fNativeDatabaseId; }
  void SetNativeDatabaseId(int64_t AValue) { fNativeDatabaseId = AValue; }
  // The track's file, as a device path.
  const std::string& SourceFilename() const { return fSourceFilename; }
  void SetSourceFilename(std::string AValue) { fSourceFilename = std::move(AValue); }
  int64_t FileSize() const { return fFileSize; }
  void SetFileSize(int64_t AValue) { fFileSize = AValue; }
  TLyIdentifiableNamedEntity* Genre() const { return fGenre; }
  void SetGenre(TLyIdentifiableNamedEntity* AValue) { fGenre = AValue; }
  TLyIdentifiableNamedEntity* Artist() const { return fArtist; }
  void SetArtist(TLyIdentifiableNamedEntity* AValue) { fArtist = AValue; }
  TLyAlbum* Album() const { return fAlbum; }
  void SetAlbum(TLyAlbum* AValue) { fAlbum = AValue; }
  const std::string& Composer() const { return fComposer; }
  void SetComposer(std::string AValue) { fComposer = std::move(AValue); }
  int32_t DurationInMs() const { return fDurationInMs; }
  void SetDurationInMs(int32_t AValue) { fDurationInMs = AValue; }
  int32_t DiscTrackNumber() const { return fDiscTrackNumber; }
  void SetDiscTrackNumber(int32_t AValue) { fDiscTrackNumber = AValue; }
  int32_t DiscTrackTotal() const { return fDiscTrackTotal; }
  void SetDiscTrackTotal(int32_t AValue) { fDiscTrackTotal = AValue; }
  int32_t AlbumDiscNumber() const { return fAlbumDiscNumber; }
  void SetAlbumDiscNumber(int32_t AValue) { fAlbumDiscNumber = AValue; }
  int32_t AlbumDiscTotal() const { return fAlbumDiscTotal; }
  void SetAlbumDiscTotal(int32_t AValue) { fAlbumDiscTotal = AValue; }
  bool RememberBookmark() const { return fRememberBookmark; }
  void SetRememberBookmark(bool AValue) { fRememberBookmark = AValue; }
  int32_t PlayCount() const { return fPlayCount; }
  void SetPlayCount(int32_t AValue) { fPlayCount = AValue; }
  int32_t SkipCount() const { return fSkipCount; }
  void SetSkipCount(int32_t AValue) { fSkipCount = AValue; }
  // 0 to 5 from most readers; the iTunesDB reader keeps the database's byte (0 to 100).
  int32_t Rating() const { return fRating; }
  void SetRating(int32_t AValue) { fRating = AValue; }
  int32_t Bpm() const { return fBpm; }
  void SetBpm(int32_t AValue) { fBpm = AValue; }
  int32_t BitRate() const { return fBitRate; }
  void SetBitRate(int32_t AValue) { fBitRate = AValue; }
  const std::string& Comment() const { return fComment; }
  void SetComment(std::string AValue) { fComment = std::move(AValue); }
  int32_t VolumeOffset() const { return fVolumeOffset; }
  void SetVolumeOffset(int32_t AValue) { fVolumeOffset = AValue; }
  TLyTrackKind Kind() const { return fKind; }
  void SetKind(TLyTrackKind AValue) { fKind = AValue; }

 private:
  int64_t fNativeId = 0;
  int64_t fNativeDatabaseId = 0;
  std::string fSourceFilename;
  int64_t fFileSize = 0;
  TLyIdentifiableNamedEntity* fGenre = nullptr;   // not owned
  TLyIdentifiableNamedEntity* fArtist = nullptr;  // not owned
  TLyAlbum* fAlbum = nullptr;                     // not owned
  std::string fComposer;
  int32_t fDurationInMs = 0;
  int32_t fDiscTrackNumber = 0;
  int32_t fDiscTrackTotal = 0;
  int32_t fAlbumDiscNumber = 0;
  int32_t fAlbumDiscTotal = 0;
  bool fRememberBookmark = false;
  int32_t fPlayCount = 0;
  int32_t fSkipCount = 0;
  int32_t fRating = 0;
  int32_t fBpm = 0;
  int32_t fBitRate = 0;
  std::string fComment;
  int32_t fVolumeOffset = 0;
  TLyTrackKind fKind = tkUnknown;
};

class TLyTrackList : public TLyIdentifiableNamedEntityList<TLyTrack> {};
// Tracks that the music database owns, picked for a task (a selection to transfer).
using TLyTrackRefList = TLyIdentifiableNamedEntityRefList<TLyTrack>;

// One entry of a playlist: a track at a position. A fresh identifier and an empty name.
class TLyPlaylistItem : public TLyIdentifiableNamedEntity {
 public:
  // ATrack may be absent; the entry never frees it.
  TLyPlaylistItem(TLyTrack* ATrack, int32_t ADisplayOrderIndex);

  // Made and freed by the playlist, as many as the library's tracks and more: in the block pool
  // as the tracks are.
  static void* operator new(std::size_t ASize) {
    return TLyBlockPool::Allocate(ASize, alignof(TLyPlaylistItem));
  }
  static void operator delete(void* APointer, std::size_t ASize) noexcept {
    TLyBlockPool::Free(APointer, ASize);
  }

  int32_t DisplayOrderIndex() const { return fDisplayOrderIndex; }
  void SetDisplayOrderIndex(int32_t AValue) { fDisplayOrderIndex = AValue; }
  TLyTrack* Track() const { return fTrack; }
  // The place of the entry's title among the titles of its list, written by the list when it
  // ranks them (TLyPlaylistItemList::ReserveSortRoom) and read by it only while that ranking
  // stands.
  uint32_t TitleRank() const { return fTitleRank; }
  void SetTitleRank(uint32_t AValue) { fTitleRank = AValue; }

 private:
  int32_t fDisplayOrderIndex;
  uint32_t fTitleRank = 0;  // fills the room before fTrack: the entry grows none
  TLyTrack* fTrack;         // not owned
};

enum TLyPlaylistItemsSortColumn { scDisplayOrder = 0, scTitle = 1, scArtist = 2, scAlbum = 3, scGenre = 4 };
enum TLyPlaylistItemsSortDirection { sdAsc = 0, sdDesc = 1 };

// Orders playlist entries by a column, ascending or descending (descending swaps the operands).
// Texts compare ordinally by UTF-16 code units, numbers by value. An entry without a track, or a
// track without a genre, artist or album, compares as empty texts and zeros, so the order stays a
// strict weak ordering whatever the device delivered.
class TLyPlaylistItemListSorter {
 public:
  TLyPlaylistItemListSorter(TLyPlaylistItemsSortColumn ASortColumn,
                            TLyPlaylistItemsSortDirection ASortDirection)
      : fSortColumn(ASortColumn), fSortDirection(ASortDirection) {}

  // <0, 0 or >0.
  int Compare(const TLyPlaylistItem* ALeft, const TLyPlaylistItem* ARight) const;
  int operator()(const TLyPlaylistItem* ALeft, const TLyPlaylistItem* ARight) const {
    return Compare(ALeft, ARight);
  }

  TLyPlaylistItemsSortColumn SortColumn() const { return fSortColumn; }
  TLyPlaylistItemsSortDirection SortDirection() const { return fSortDirection; }

 private:
  const TLyPlaylistItemsSortColumn fSortColumn;
  const TLyPlaylistItemsSortDirection fSortDirection;
};

// Indexes the genre, artist and album name and the title of each entry's track.
class TLyPlaylistItemIndexer : public TLyDataIndexer<TLyPlaylistItem> {
 public:
  void GetValuesToIndex(const std::vector<TLyPlaylistItem*>& AItems,
                        TLyDataIndexTextList<TLyPlaylistItem>& AStrings) override;
};

// The entries of a playlist: searchable, sorted by a column after every filtering, and narrowed
// to a set of track kinds (an empty set shows every kind; entries without a track always show).
class TLyPlaylistItemList : public TLySearchableDataList<TLyPlaylistItem> {
 public:
  TLyPlaylistItemList();

  TLyPlaylistItemsSortColumn SortColumn() const { return fSortColumn; }
  TLyPlaylistItemsSortDirection SortDirection() const { return fSortDirection; }
  TLyTrackKinds TrackKinds() const { return fTrackKinds; }
  // Re-applies the filter (search, sort, kinds) when the set changes; nothing otherwise.
  void SetTrackKinds(TLyTrackKinds AValue);

  void DoSort();
  // Drops entries of other kinds from the view; they stay in the list.
  void RemoveItemsNotInTrackKinds();
  // Numbers the entries 0, 1, 2 ... in their current view order.
  void ResetDisplayOrderOnItems();

  // Sort the current view only; the search and the kind filter are not re-applied.
  void SortByDisplayOrderAsc() { SortBy(scDisplayOrder, sdAsc); }
  void SortByDisplayOrderDesc() { SortBy(scDisplayOrder, sdDesc); }
  // Prepares the sorts by a column on the calling thread: a loader calls it on its own thread
  // once the list is filled, so the first click on a header does not wait. Ranks the entries'
  // titles and their genres, artists and albums by name, so a sort orders whole numbers instead
  // of reading and comparing texts; the ranks stand until the entries change (the next batch),
  // and a sort that meets a genre, artist or album they do not know sorts without them. Then
  // leaves room for such a sort for the next thread that sorts (LyLeaveSortRoom).
  void ReserveSortRoom();

  void SortByTitleAsc() { SortBy(scTitle, sdAsc); }
  void SortByTitleDesc() { SortBy(scTitle, sdDesc); }
  void SortByArtistAsc() { SortBy(scArtist, sdAsc); }
  void SortByArtistDesc() { SortBy(scArtist, sdDesc); }
  void SortByAlbumAsc() { SortBy(scAlbum, sdAsc); }
  void SortByAlbumDesc() { SortBy(scAlbum, sdDesc); }
  void SortByGenreAsc() { SortBy(scGenre, sdAsc); }
  void SortByGenreDesc() { SortBy(scGenre, sdDesc); }

  // Whether the ranks of ReserveSortRoom stand.
  bool Ranked() const { return fRanks != nullptr; }

  // What ReserveSortRoom ranked: the genres, artists and albums of the entries, and how many
  // distinct titles they have (each entry holds its title's rank).
  struct TRanks {
    TLyNameRanks<TLyIdentifiableNamedEntity> fArtists, fAlbums, fGenres;
    uint32_t fTitles = 0;
  };

 protected:
  void AfterFilterApplied() override;
  void ItemsChanging() override { fRanks.reset(); }

 private:
  void SortBy(TLyPlaylistItemsSortColumn AColumn, TLyPlaylistItemsSortDirection ADirection);

  std::unique_ptr<const TRanks> fRanks;  // absent until ranked, and from the next batch on
  TLyPlaylistItemsSortColumn fSortColumn = scDisplayOrder;
  TLyPlaylistItemsSortDirection fSortDirection = sdAsc;
  TLyTrackKinds fTrackKinds;
  TLySortedView<TLyPlaylistItem> fSorted;
};

class TLyPlaylist;
// The playlists of a folder, which the music database's playlist list owns.
using TLyPlaylistRefList = TLyIdentifiableNamedEntityRefList<TLyPlaylist>;

class TLyPlaylist : public TLyIdentifiableNamedEntity {
 public:
  TLyPlaylist(int64_t AId, std::string AName);
  ~TLyPlaylist() override;

  bool IsMaster() const { return fIsMaster; }
  void SetIsMaster(bool AValue) { fIsMaster = AValue; }
  // The folder that holds this playlist; absent at top level. Not owned.
  TLyPlaylist* Parent() const { return fParent; }
  void SetParent(TLyPlaylist* AValue) { fParent = AValue; }
  bool IsSmart() const { return fIsSmart; }
  void SetIsSmart(bool AValue) { fIsSmart = AValue; }
  // The entries; the list owns them.
  TLyPlaylistItemList* Items() const { return fItems.get(); }
  // The playlists of a folder; the list does not own them.
  TLyPlaylistRefList* SubPlaylists() const { return fSubPlaylists.get(); }

  // Makes a folder the concatenation of its sub-playlists' visible entries, nested folders
  // first. A playlist without sub-playlists keeps its entries. The sub-playlist relation comes
  // from the device and need not be a tree: a playlist that is already being filled further up
  // (a cycle) is left out instead of being entered again.
  void LoadSubPlaylistItemsIntoSelf();

 private:
  bool fIsMaster = false;
  TLyPlaylist* fParent = nullptr;  // not owned
  bool fIsSmart = false;
  // Declared in this order so the sub-playlist list goes first, then the entries.
  std::unique_ptr<TLyPlaylistItemList> fItems;
  std::unique_ptr<TLyPlaylistRefList> fSubPlaylists;
};

// Playlists, with the library's master playlist marked among them.
//
// The list owns its playlists and also keeps the playlists extracted from it alive (readers move
// the children of folders out of the top-level list into their folder's sub-playlist list) and
// frees them on Clear and when it is destroyed, so nothing a reader extracts is lost or leaked.
class TLyPlaylistList : public TLyIdentifiableNamedEntityList<TLyPlaylist> {
  using TBase = TLyIdentifiableNamedEntityList<TLyPlaylist>;

 public:
  // The master playlist among the items, set by the readers; absent after Clear.
  TLyPlaylist* Master() const { return fMaster; }
  void SetMaster(TLyPlaylist* AValue) { fMaster = AValue; }

  // Frees the items (when owned) and the extracted playlists, and forgets the master.
  void Clear();

  // As the base list's Extract (lookups by identifier still find the playlist until the next Add
  // or Clear), but the list keeps the playlist alive as said above.
  TLyPlaylist* Extract(int64_t AId) { return Extract(GetItemsById(AId)); }
  TLyPlaylist* Extract(TLyPlaylist* AItem);
  // Extracts every playlist APredicate answers true for, in one pass over the list; answers how
  // many.
  template <class TPredicate>
  std::size_t ExtractIf(TPredicate&& APredicate) {
    // Room first, so keeping them cannot fail once they are out.
    fExtracted.reserve(fExtracted.size() + static_cast<std::size_t>(GetCount()));
    auto extracted = TBase::ExtractIf(std::forward<TPredicate>(APredicate));
    for (auto& playlist : extracted) fExtracted.push_back(std::move(playlist));
    return extracted.size();
  }

  // The playlists extracted from the list, which it still frees.
  int ExtractedCount() const { return static_cast<int>(fExtracted.size()); }

 private:
  TLyPlaylist* fMaster = nullptr;  // one of the items, not owned separately
  std::vector<std::unique_ptr<TLyPlaylist>> fExtracted;
};

using TLyGenreList = TLyIdentifiableNamedEntityWithUniqueNameList<TLyIdentifiableNamedEntity>;
using TLyArtistList = TLyIdentifiableNamedEntityWithUniqueNameList<TLyIdentifiableNamedEntity>;
using TLyAlbumList = TLyIdentifiableNamedEntityWithUniqueNameList<TLyAlbum>;

class TLyMusicDatabase : public TLyDeviceDatabase {
 public:
  TLyMusicDatabase(std::shared_ptr<IDebugLog> ADebugLog, TLyDeviceLoadThreadManager* ALoadThreadManager,
                   std::unique_ptr<TLyDeviceLoaderFactory> ALoaderFactory);
  // Stops a running load first; then frees the playlists, the tracks, the albums, the artists
  // and the genres, each before what it refers to.
  ~TLyMusicDatabase() override;

  TLyGenreList* Genres() const { return fGenres.get(); }
  TLyArtistList* Artists() const { return fArtists.get(); }
  TLyAlbumList* Albums() const { return fAlbums.get(); }
  TLyPlaylistList* Playlists() const { return fPlaylists.get(); }
  TLyTrackList* Tracks() const { return fTracks.get(); }

 protected:
  // Empties the playlists, the tracks, the genres, the artists and the albums, in this order.
  void ClearContent() override;

 private:
  std::unique_ptr<TLyGenreList> fGenres;
  std::unique_ptr<TLyArtistList> fArtists;
  std::unique_ptr<TLyAlbumList> fAlbums;
  std::unique_ptr<TLyPlaylistList> fPlaylists;
  std::unique_ptr<TLyTrackList> fTracks;
};
