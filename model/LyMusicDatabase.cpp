#include "model/LyMusicDatabase.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <unordered_set>
#include <utility>

#include "model/IdGenerator.h"
#include "platform/TextUtils.h"

namespace {

using platform::Text::CompareOrdinalUtf16;

template <class TValue>
int CompareValues(TValue A, TValue B) {
  return A < B ? -1 : (A > B ? 1 : 0);
}

// The keys of an entry for a column, read once; an absent track, genre, artist or album gives
// empty texts and zeros.
struct TEntryKeys {
  TEntryKeys(const TLyPlaylistItem* AItem, TLyPlaylistItemsSortColumn AColumn) {
    fDisplayOrder = AItem ? AItem->DisplayOrderIndex() : 0;
    const TLyTrack* track = AItem && AColumn != scDisplayOrder ? AItem->Track() : nullptr;
    if (!track) return;
    fTitle = track->Name();
    fArtist = NameOf(track->Artist());
    fAlbum = NameOf(track->Album());
    fGenre = NameOf(track->Genre());
    fTrackNumber = track->DiscTrackNumber();
  }

  static std::string_view NameOf(const TLyIdentifiableNamedEntity* AEntity) {
    return AEntity ? std::string_view(AEntity->Name()) : std::string_view();
  }

  std::string_view fTitle, fArtist, fAlbum, fGenre;
  int32_t fTrackNumber = 0;
  int32_t fDisplayOrder = 0;
};

// One key of a column: a text or a number of the entry.
struct TSortKey {
  std::string_view TEntryKeys::*Text;
  int32_t TEntryKeys::*Number;
};
constexpr TSortKey kTitleKey{&TEntryKeys::fTitle, nullptr};
constexpr TSortKey kArtistKey{&TEntryKeys::fArtist, nullptr};
constexpr TSortKey kAlbumKey{&TEntryKeys::fAlbum, nullptr};
constexpr TSortKey kGenreKey{&TEntryKeys::fGenre, nullptr};
constexpr TSortKey kTrackNumberKey{nullptr, &TEntryKeys::fTrackNumber};
constexpr TSortKey kDisplayOrderKey{nullptr, &TEntryKeys::fDisplayOrder};

// A column's keys in order; the first that differs decides.
struct TColumnKeys {
  std::array<TSortKey, 4> Keys;
  std::size_t Count;
  auto begin() const { return Keys.begin(); }
  auto end() const { return Keys.begin() + static_cast<std::ptrdiff_t>(Count); }
};

const TColumnKeys& KeysOf(TLyPlaylistItemsSortColumn AColumn) {
  // Indexed by the column.
  static constexpr TColumnKeys kColumns[] = {
      {{kDisplayOrderKey}, 1},                                   // scDisplayOrder
      {{kTitleKey, kArtistKey, kAlbumKey, kTrackNumberKey}, 4},  // scTitle
      {{kArtistKey, kAlbumKey, kTrackNumberKey}, 3},             // scArtist
      {{kAlbumKey, kTrackNumberKey, kArtistKey}, 3},             // scAlbum
      {{kGenreKey, kArtistKey, kAlbumKey, kTitleKey}, 4},        // scGenre
  };
  return kColumns[static_cast<std::size_t>(AColumn)];
}

int CompareEntryKeys(TLyPlaylistItemsSortColumn AColumn, const TEntryKeys& ALeft, const TEntryKeys& ARight) {
  for (const TSortKey& key : KeysOf(AColumn)) {
    const int result = key.Text ? CompareOrdinalUtf16(ALeft.*key.Text, ARight.*key.Text)
                                : CompareValues(ALeft.*key.Number, ARight.*key.Number);
    if (result != 0) return result;
  }
  return 0;
}

}  // namespace

// --- TLyPlaylistItem ---

TLyPlaylistItem::TLyPlaylistItem(TLyTrack* ATrack, int32_t ADisplayOrderIndex)
    : TLyIdentifiableNamedEntity(TIdGenerator::NewId(), std::string()),
      fDisplayOrderIndex(ADisplayOrderIndex),
      fTrack(ATrack) {}

// --- TLyPlaylistItemListSorter ---

int TLyPlaylistItemListSorter::Compare(const TLyPlaylistItem* ALeft, const TLyPlaylistItem* ARight) const {
  if (fSortDirection == sdDesc) std::swap(ALeft, ARight);
  return CompareEntryKeys(fSortColumn, TEntryKeys(ALeft, fSortColumn), TEntryKeys(ARight, fSortColumn));
}

// --- TLyPlaylistItemIndexer ---

void TLyPlaylistItemIndexer::GetValuesToIndex(const std::vector<TLyPlaylistItem*>& AItems,
                                              TLyDataIndexTextList<TLyPlaylistItem>& AStrings) {
  for (TLyPlaylistItem* item : AItems) {
    const TLyTrack* track = item->Track();
    if (!track) continue;
    // A reader always sets all three; a missing one just has nothing to index.
    if (track->Genre()) AStrings.Add(track->Genre()->Name(), item);
    if (track->Artist()) AStrings.Add(track->Artist()->Name(), item);
    if (track->Album()) AStrings.Add(track->Album()->Name(), item);
    AStrings.Add(track->Name(), item);
  }
}

// --- TLyPlaylistItemList ---

TLyPlaylistItemList::TLyPlaylistItemList()
    : TLySearchableDataList<TLyPlaylistItem>(std::make_unique<TLyPlaylistItemIndexer>(),
                                             std::make_unique<TLyDataSearcher<TLyPlaylistItem>>(),
                                             TLyIdLookup::OnDemand) {}

void TLyPlaylistItemList::AfterFilterApplied() {
  DoSort();
  RemoveItemsNotInTrackKinds();
  TLySearchableDataList<TLyPlaylistItem>::AfterFilterApplied();
}

namespace {

// Asks for the entry some places past AIndex of the view (ACount entries) and, a little nearer,
// its track, so that a pass over the view has their cache misses overlap instead of coming one
// after the other.
[[gnu::always_inline]] inline void PrefetchAhead(TLyPlaylistItem* const* AView, std::size_t ACount,
                                                 std::size_t AIndex) {
  constexpr std::size_t kEntryAhead = 16, kTrackAhead = 8;
  if (AIndex + kEntryAhead < ACount) __builtin_prefetch(AView[AIndex + kEntryAhead]);
  if (AIndex + kTrackAhead < ACount) {
    if (const TLyTrack* ahead = AView[AIndex + kTrackAhead]->Track()) {
      const char* bytes = reinterpret_cast<const char*>(ahead);
      for (std::size_t offset = 0; offset < sizeof(TLyTrack); offset += 64)
        __builtin_prefetch(bytes + offset);
    }
  }
}

// What a sort by a text column reads of each entry, gathered in one pass over the entries (which
// lie scattered over memory) into rows side by side. Genres, artists and albums are shared by
// many entries: they are ranked once by name, and the entries sort by their ranks. The ranks and
// track numbers that follow each other in a column's keys are packed into one key when they fit.
class TEntrySortTable {
 public:
  struct TRow {
    std::string_view fTitle;
    const TLyIdentifiableNamedEntity* fArtist = nullptr;
    const TLyIdentifiableNamedEntity* fAlbum = nullptr;
    const TLyIdentifiableNamedEntity* fGenre = nullptr;
    int32_t fTrackNumber = 0;
  };

  explicit TEntrySortTable(const std::vector<TLyPlaylistItem*>& AView)
      : fRows(LySortScratch<TRow>()), fPointers(LySortScratch<TRow*>()) {
    fRows.assign(AView.size(), TRow());
    fPointers.clear();
    const std::size_t count = AView.size();
    int32_t lowest = 0, highest = 0;
    for (std::size_t i = 0; i < count; ++i) {
      PrefetchAhead(AView.data(), count, i);
      TRow& row = fRows[i];
      if (const TLyTrack* track = AView[i]->Track()) {
        row.fTitle = track->Name();
        row.fArtist = track->Artist();
        row.fAlbum = track->Album();
        row.fGenre = track->Genre();
        row.fTrackNumber = track->DiscTrackNumber();
      }
      lowest = i == 0 ? row.fTrackNumber : std::min(lowest, row.fTrackNumber);
      highest = i == 0 ? row.fTrackNumber : std::max(highest, row.fTrackNumber);
      fArtists.Add(row.fArtist);
      fAlbums.Add(row.fAlbum);
      fGenres.Add(row.fGenre);
      fPointers.push_back(&row);
    }
    fArtists.Rank();
    fAlbums.Rank();
    fGenres.Rank();
    fLowestTrackNumber = lowest;
    fTrackNumbers = static_cast<uint64_t>(int64_t{highest} - lowest) + 1;
    // Every number a key can hold: their product must stay below 2^62 to pack them all.
    long double product = 1;
    for (uint64_t radix : {uint64_t{fArtists.RankCount()}, uint64_t{fAlbums.RankCount()},
                           uint64_t{fGenres.RankCount()}, fTrackNumbers})
      product *= static_cast<long double>(std::max<uint64_t>(1, radix));
    fPacks = product < static_cast<long double>(uint64_t{1} << 62);
  }

  // The order of the rows by AColumn (not scDisplayOrder); see LySortOrderByKeys.
  std::vector<uint32_t> Order(TLyPlaylistItemsSortColumn AColumn, bool ADescending,
                              std::vector<bool>& ATies) const {
    // Packed, a column's keys are at most a title's three and one key of numbers.
    return fPacks ? OrderBy<4>(AColumn, ADescending, ATies) : OrderBy<6>(AColumn, ADescending, ATies);
  }

 private:
  template <std::size_t N>
  std::vector<uint32_t> OrderBy(TLyPlaylistItemsSortColumn AColumn, bool ADescending,
                                std::vector<bool>& ATies) const {
    // Rows are written in order; a title's bytes lie with its track, scattered over memory, so
    // those a few rows on are asked for early and their cache misses overlap.
    constexpr std::size_t kTitleAhead = 8;
    const TRow* const last = fRows.data() + fRows.size();
    const bool titles = AColumn == scTitle || AColumn == scGenre;
    return LySortOrderByKeys<N>(
        fPointers,
        [this, AColumn, last, titles](const TRow& ARow, TLySortKeyWriter<N>& AKeys) {
          if (titles && last - &ARow > static_cast<std::ptrdiff_t>(kTitleAhead))
            __builtin_prefetch((&ARow + kTitleAhead)->fTitle.data());
          WriteKeys(AColumn, ARow, AKeys);
        },
        ADescending, &ATies);
  }

  // A row's keys for AColumn, in the order of KeysOf: a title takes twenty-four bytes of keys as
  // the column clicked, eight after another key; every other text is a rank.
  template <std::size_t N>
  void WriteKeys(TLyPlaylistItemsSortColumn AColumn, const TRow& ARow, TLySortKeyWriter<N>& AKeys) const {
    bool first = true;
    bool packing = false;
    uint64_t packed = 0;
    for (const TSortKey& key : KeysOf(AColumn)) {
      if (key.Text == &TEntryKeys::fTitle) {
        if (packing) AKeys.Integer(static_cast<int64_t>(packed));
        packing = false;
        packed = 0;
        AKeys.TextUtf16(ARow.fTitle, first ? 3 : 1);
        first = false;
        continue;
      }
      uint64_t value = 0, radix = 1;
      if (key.Text == &TEntryKeys::fArtist) {
        value = fArtists.Of(ARow.fArtist);
        radix = fArtists.RankCount();
      } else if (key.Text == &TEntryKeys::fAlbum) {
        value = fAlbums.Of(ARow.fAlbum);
        radix = fAlbums.RankCount();
      } else if (key.Text == &TEntryKeys::fGenre) {
        value = fGenres.Of(ARow.fGenre);
        radix = fGenres.RankCount();
      } else {
        value = static_cast<uint64_t>(int64_t{ARow.fTrackNumber} - fLowestTrackNumber);
        radix = fTrackNumbers;
      }
      first = false;
      if (!fPacks) {
        AKeys.Integer(static_cast<int64_t>(value));
        continue;
      }
      packed = packed * radix + value;
      packing = true;
    }
    if (packing) AKeys.Integer(static_cast<int64_t>(packed));
  }

  // Kept by the thread from one sort to the next (LySortScratch).
  std::vector<TRow>& fRows;
  std::vector<TRow*>& fPointers;
  TLyNameRanks<TLyIdentifiableNamedEntity> fArtists, fAlbums, fGenres;
  int32_t fLowestTrackNumber = 0;
  uint64_t fTrackNumbers = 1;
  bool fPacks = false;
};

// A sort by a text column of a list whose entries are ranked (TLyPlaylistItemList::TRanks):
// each entry's title, genre, artist and album are whole numbers, read in one pass over the
// entries into rows side by side, and the keys of a column pack into as few 64-bit keys as hold
// them (usually one), so the sort orders numbers only.
class TRankedEntrySort {
 public:
  struct TRow {
    uint32_t fTitle = 0;
    uint32_t fArtist = 0;
    uint32_t fAlbum = 0;
    uint32_t fGenre = 0;
    int32_t fTrackNumber = 0;
  };

  explicit TRankedEntrySort(const TLyPlaylistItemList::TRanks& ARanks) : fRanks(ARanks) {}

  // Reads the view's ranks; false when an entry's genre, artist or album is not among those
  // ranked (the track was given another since), and the view must sort without them.
  bool Gather(const std::vector<TLyPlaylistItem*>& AView) {
    std::vector<TRow>& rows = LySortScratch<TRow>();
    fPointers = &LySortScratch<TRow*>();
    rows.resize(AView.size());
    fPointers->clear();
    const std::size_t count = AView.size();
    int32_t lowest = 0, highest = 0;
    for (std::size_t i = 0; i < count; ++i) {
      PrefetchAhead(AView.data(), count, i);
      TRow& row = rows[i];
      // An entry without a track has absent things (ranked as such) and the number 0.
      const TLyTrack* track = AView[i]->Track();
      row.fTitle = AView[i]->TitleRank();
      if (!fRanks.fArtists.Find(track ? track->Artist() : nullptr, row.fArtist) ||
          !fRanks.fAlbums.Find(track ? track->Album() : nullptr, row.fAlbum) ||
          !fRanks.fGenres.Find(track ? track->Genre() : nullptr, row.fGenre))
        return false;
      row.fTrackNumber = track ? track->DiscTrackNumber() : 0;
      lowest = i == 0 ? row.fTrackNumber : std::min(lowest, row.fTrackNumber);
      highest = i == 0 ? row.fTrackNumber : std::max(highest, row.fTrackNumber);
      fPointers->push_back(&row);
    }
    SetTrackNumbers(lowest, highest);
    return true;
  }

  // The range of the track numbers to sort (Gather sets it).
  void SetTrackNumbers(int32_t ALowest, int32_t AHighest) {
    fLowestTrackNumber = ALowest;
    fTrackNumbers = static_cast<uint64_t>(int64_t{AHighest} - ALowest) + 1;
  }

  // How many 64-bit keys the keys of AColumn (not scDisplayOrder) take; call after Gather or
  // SetTrackNumbers.
  std::size_t KeyCount(TLyPlaylistItemsSortColumn AColumn) const { return Pack(AColumn).fWords; }

  // The order of the rows by AColumn; see LySortOrderByKeys.
  std::vector<uint32_t> Order(TLyPlaylistItemsSortColumn AColumn, bool ADescending,
                              std::vector<bool>& ATies) const {
    const std::size_t words = KeyCount(AColumn);
    if (words <= 1) return OrderBy<1>(AColumn, ADescending, ATies);
    if (words == 2) return OrderBy<2>(AColumn, ADescending, ATies);
    return OrderBy<4>(AColumn, ADescending, ATies);
  }

 private:
  // How a column's keys pack, the same for every row: each value below its radix, and a key that
  // would carry the packed value to 2^62 or past it (as TEntrySortTable packs) starts a new one.
  struct TPacking {
    std::array<uint64_t, 4> fRadices{};
    std::array<bool, 4> fStarts{};
    std::size_t fWords = 0;
  };
  TPacking Pack(TLyPlaylistItemsSortColumn AColumn) const {
    constexpr uint64_t kLimit = uint64_t{1} << 62;
    TPacking packing;
    uint64_t room = 0;  // what the current key can still be multiplied by
    const TColumnKeys& keys = KeysOf(AColumn);
    for (std::size_t k = 0; k < keys.Count; ++k) {
      const uint64_t radix = RadixOf(keys.Keys[k]);
      packing.fRadices[k] = radix;
      packing.fStarts[k] = k == 0 || radix > room;
      if (packing.fStarts[k]) ++packing.fWords;
      room = packing.fStarts[k] ? kLimit / radix : room / radix;
    }
    return packing;
  }

  uint64_t RadixOf(const TSortKey& AKey) const {
    uint64_t radix = fTrackNumbers;
    if (AKey.Text == &TEntryKeys::fTitle)
      radix = fRanks.fTitles;
    else if (AKey.Text == &TEntryKeys::fArtist)
      radix = fRanks.fArtists.RankCount();
    else if (AKey.Text == &TEntryKeys::fAlbum)
      radix = fRanks.fAlbums.RankCount();
    else if (AKey.Text == &TEntryKeys::fGenre)
      radix = fRanks.fGenres.RankCount();
    return std::max<uint64_t>(1, radix);
  }

  uint64_t ValueOf(const TSortKey& AKey, const TRow& ARow) const {
    if (AKey.Text == &TEntryKeys::fTitle) return ARow.fTitle;
    if (AKey.Text == &TEntryKeys::fArtist) return ARow.fArtist;
    if (AKey.Text == &TEntryKeys::fAlbum) return ARow.fAlbum;
    if (AKey.Text == &TEntryKeys::fGenre) return ARow.fGenre;
    return static_cast<uint64_t>(int64_t{ARow.fTrackNumber} - fLowestTrackNumber);
  }

  template <std::size_t N>
  std::vector<uint32_t> OrderBy(TLyPlaylistItemsSortColumn AColumn, bool ADescending,
                                std::vector<bool>& ATies) const {
    const TColumnKeys& keys = KeysOf(AColumn);
    const TPacking packing = Pack(AColumn);
    return LySortOrderByKeys<N>(
        *fPointers,
        [&](const TRow& ARow, TLySortKeyWriter<N>& AWriter) {
          uint64_t packed = 0;
          for (std::size_t k = 0; k < keys.Count; ++k) {
            if (packing.fStarts[k] && k > 0) {
              AWriter.Integer(static_cast<int64_t>(packed));
              packed = 0;
            }
            packed = packed * packing.fRadices[k] + ValueOf(keys.Keys[k], ARow);
          }
          AWriter.Integer(static_cast<int64_t>(packed));
        },
        ADescending, &ATies);
  }

  const TLyPlaylistItemList::TRanks& fRanks;
  std::vector<TRow*>* fPointers = nullptr;  // the rows Gather read, kept by the thread (LySortScratch)
  int32_t fLowestTrackNumber = 0;
  uint64_t fTrackNumbers = 1;
};

// Whether the view is in ascending display order already, as readers add entries; ATies then
// marks the entries whose display order equals the one before.
bool InDisplayOrder(const std::vector<TLyPlaylistItem*>& AView, std::vector<bool>& ATies) {
  for (std::size_t i = 1; i < AView.size(); ++i)
    if (AView[i]->DisplayOrderIndex() < AView[i - 1]->DisplayOrderIndex()) return false;
  ATies.assign(AView.size(), false);
  for (std::size_t i = 1; i < AView.size(); ++i)
    ATies[i] = AView[i]->DisplayOrderIndex() == AView[i - 1]->DisplayOrderIndex();
  return true;
}

void SortEntries(std::vector<TLyPlaylistItem*>& AView, TLySortedView<TLyPlaylistItem>& ASorted,
                 const TLyPlaylistItemList::TRanks* ARanks, TLyPlaylistItemsSortColumn AColumn,
                 bool ADescending) {
  bool unchanged = false;  // the stable sort keeps the view as it is
  LySortViewWith(
      AView, ASorted, static_cast<int>(AColumn), ADescending,
      [&](std::vector<bool>& ATies) {
        if (AColumn == scDisplayOrder && !ADescending && InDisplayOrder(AView, ATies)) {
          unchanged = true;
          std::vector<uint32_t> order(AView.size());
          for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<uint32_t>(i);
          return order;
        }
        if (AColumn == scDisplayOrder)
          return LySortOrderByKeys<1>(
              AView,
              [](const TLyPlaylistItem& AItem, TLySortKeyWriter<1>& AKeys) {
                AKeys.Integer(AItem.DisplayOrderIndex());
              },
              ADescending, &ATies);
        if (ARanks) {
          TRankedEntrySort ranked(*ARanks);
          if (ranked.Gather(AView)) return ranked.Order(AColumn, ADescending, ATies);
        }
        return TEntrySortTable(AView).Order(AColumn, ADescending, ATies);
      },
      [&](const std::vector<uint32_t>& AOrder) {
        if (!unchanged) LyApplySortOrder(AView, AOrder);
      });
}

}  // namespace

void TLyPlaylistItemList::ReserveSortRoom() {
  fRanks.reset();
  const std::vector<TLyPlaylistItem*>& all = AllItems();
  auto ranks = std::make_unique<TRanks>();
  // The titles in the order the sort gives them; equal ones take one rank. Rows of four keys,
  // as the loaders' own sort by artist just before: this thread's buffers for them are grown.
  std::vector<bool> ties;
  const std::vector<uint32_t> byTitle = LySortOrderByKeys<4>(
      all,
      [](const TLyPlaylistItem& AItem, TLySortKeyWriter<4>& AKeys) {
        AKeys.TextUtf16(AItem.Track() ? std::string_view(AItem.Track()->Name()) : std::string_view(), 3);
      },
      false, &ties);
  uint32_t rank = 0;
  for (std::size_t i = 0; i < byTitle.size(); ++i) {
    if (i > 0 && !ties[i]) ++rank;
    all[byTitle[i]]->SetTitleRank(rank);
  }
  ranks->fTitles = byTitle.empty() ? 0 : rank + 1;
  // Every entry ranks its things, an entry without a track as absent ones.
  int32_t lowest = 0, highest = 0;
  for (std::size_t i = 0; i < all.size(); ++i) {
    const TLyTrack* track = all[i]->Track();
    ranks->fArtists.Add(track ? track->Artist() : nullptr);
    ranks->fAlbums.Add(track ? track->Album() : nullptr);
    ranks->fGenres.Add(track ? track->Genre() : nullptr);
    const int32_t number = track ? track->DiscTrackNumber() : 0;
    lowest = i == 0 ? number : std::min(lowest, number);
    highest = i == 0 ? number : std::max(highest, number);
  }
  ranks->fArtists.Rank();
  ranks->fAlbums.Rank();
  ranks->fGenres.Rank();
  fRanks = std::move(ranks);

  // Room for the ranked sort of the view by each column: a row of ranks per entry and the
  // order's buffers (TRankedEntrySort); the keys of most columns pack into one.
  const std::size_t count = fItemsFiltered.size();
  if (count == 0) return;
  TRankedEntrySort ranked(*fRanks);
  ranked.SetTrackNumbers(lowest, highest);
  LyLeaveSortScratch<TRankedEntrySort::TRow>(count);
  LyLeaveSortScratch<TRankedEntrySort::TRow*>(count);
  LyLeaveSortRoom<1, TLyPlaylistItem>(count, 0, 0);  // the display order too
  std::size_t widest = 1;
  for (const TLyPlaylistItemsSortColumn column : {scTitle, scArtist, scAlbum, scGenre})
    widest = std::max(widest, ranked.KeyCount(column));
  if (widest == 2) LyLeaveSortRoom<2, TLyPlaylistItem>(count, 0, 0);
  if (widest > 2) LyLeaveSortRoom<4, TLyPlaylistItem>(count, 0, 0);
}

void TLyPlaylistItemList::DoSort() {
  SortEntries(fItemsFiltered, fSorted, fRanks.get(), fSortColumn, fSortDirection == sdDesc);
}

void TLyPlaylistItemList::RemoveItemsNotInTrackKinds() {
  if (fTrackKinds.Empty()) return;
  // One pass that keeps the view's order, rather than removing entries one by one.
  const TLyTrackKinds kinds = fTrackKinds;
  fSorted.RemoveIf(fItemsFiltered, [kinds](const TLyPlaylistItem* AItem) {
    return AItem->Track() && !kinds.Contains(AItem->Track()->Kind());
  });
}

void TLyPlaylistItemList::SetTrackKinds(TLyTrackKinds AValue) {
  if (AValue == fTrackKinds) return;
  fTrackKinds = AValue;
  ApplyFilter();
}

void TLyPlaylistItemList::ResetDisplayOrderOnItems() {
  // The positions the last sort compared change.
  fSorted.Forget();
  int32_t position = 0;
  for (TLyPlaylistItem* item : fItemsFiltered) item->SetDisplayOrderIndex(position++);
}

void TLyPlaylistItemList::SortBy(TLyPlaylistItemsSortColumn AColumn,
                                 TLyPlaylistItemsSortDirection ADirection) {
  fSortColumn = AColumn;
  fSortDirection = ADirection;
  DoSort();
}

// --- TLyPlaylist ---

TLyPlaylist::TLyPlaylist(int64_t AId, std::string AName)
    : TLyIdentifiableNamedEntity(AId, std::move(AName)),
      fItems(std::make_unique<TLyPlaylistItemList>()),
      fSubPlaylists(std::make_unique<TLyPlaylistRefList>()) {}

TLyPlaylist::~TLyPlaylist() {
  fSubPlaylists.reset();
  fItems.reset();
}

namespace {

// Replaces the folder's entries by new entries for the visible entries of its sub-playlists, in
// order, numbered from 0. Sub-playlists in ASkip (the folder itself and the folders it is being
// filled for) are left out.
void FillFolderFromSubPlaylists(TLyPlaylist& AFolder, const std::unordered_set<const TLyPlaylist*>& ASkip) {
  TLyPlaylistItemList& items = *AFolder.Items();
  std::shared_ptr<ILyDataListEditor<TLyPlaylistItem>> editor = items.BeginUpdate();
  try {
    editor->Clear();
    int32_t position = 0;
    for (TLyPlaylist* sub : *AFolder.SubPlaylists()) {
      if (!sub || ASkip.count(sub)) continue;
      for (TLyPlaylistItem* entry : sub->Items()->FilteredItems())
        editor->Add(std::make_unique<TLyPlaylistItem>(entry->Track(), position++));
    }
  } catch (...) {
    items.EndUpdate();
    throw;
  }
  items.EndUpdate();
}

}  // namespace

void TLyPlaylist::LoadSubPlaylistItemsIntoSelf() {
  if (fSubPlaylists->GetCount() == 0) return;
  // Depth first with a stack of our own, so a deep chain of folders from a device cannot exhaust
  // the thread's stack; each folder is filled once, after the folders below it.
  struct TFrame {
    TLyPlaylist* fPlaylist;
    int fNext;
  };
  std::vector<TFrame> stack{{this, 0}};
  std::unordered_set<const TLyPlaylist*> onPath{this};
  std::unordered_set<const TLyPlaylist*> filled;
  while (!stack.empty()) {
    TFrame& frame = stack.back();
    TLyPlaylistRefList& subs = *frame.fPlaylist->SubPlaylists();
    if (frame.fNext < subs.GetCount()) {
      TLyPlaylist* sub = subs.GetItems(frame.fNext++);
      if (sub && sub->SubPlaylists()->GetCount() > 0 && !onPath.count(sub) && !filled.count(sub)) {
        onPath.insert(sub);
        stack.push_back({sub, 0});  // invalidates frame
      }
      continue;
    }
    TLyPlaylist* folder = frame.fPlaylist;
    FillFolderFromSubPlaylists(*folder, onPath);
    onPath.erase(folder);
    filled.insert(folder);
    stack.pop_back();
  }
}

// --- TLyPlaylistList ---

void TLyPlaylistList::Clear() {
  fMaster = nullptr;
  TBase::Clear();
  std::vector<std::unique_ptr<TLyPlaylist>> extracted;
  extracted.swap(fExtracted);
}

TLyPlaylist* TLyPlaylistList::Extract(TLyPlaylist* AItem) {
  // Room first (growing geometrically), so keeping it cannot fail once it is out.
  if (fExtracted.size() == fExtracted.capacity())
    fExtracted.reserve(std::max<std::size_t>(8, fExtracted.capacity() * 2));
  std::unique_ptr<TLyPlaylist> extracted = TBase::Extract(AItem);
  if (!extracted) return nullptr;
  fExtracted.push_back(std::move(extracted));
  return fExtracted.back().get();
}

// --- TLyMusicDatabase ---

TLyMusicDatabase::TLyMusicDatabase(std::shared_ptr<IDebugLog> ADebugLog,
                                   TLyDeviceLoadThreadManager* ALoadThreadManager,
                                   std::unique_ptr<TLyDeviceLoaderFactory> ALoaderFactory)
    : TLyDeviceDatabase(std::move(ADebugLog), ALoadThreadManager, std::move(ALoaderFactory)),
      fGenres(std::make_unique<TLyGenreList>()),
      fArtists(std::make_unique<TLyArtistList>()),
      fAlbums(std::make_unique<TLyAlbumList>()),
      fPlaylists(std::make_unique<TLyPlaylistList>()),
      fTracks(std::make_unique<TLyTrackList>()) {}

TLyMusicDatabase::~TLyMusicDatabase() {
  // A loader may still be filling the lists.
  CancelAndWaitForLoad();
  fPlaylists.reset();
  fTracks.reset();
  fAlbums.reset();
  fArtists.reset();
  fGenres.reset();
}

void TLyMusicDatabase::ClearContent() {
  fPlaylists->Clear();
  fTracks->Clear();
  fGenres->Clear();
  fArtists->Clear();
  fAlbums->Clear();
}
