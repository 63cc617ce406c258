/*
 * Sorts and searches the media files a scan found. Compare orders two files directly along a chain
 * of keys, and SortOrder encodes the same chain as fixed-width keys so that LySortOrderByKeys
 * returns a permutation. DoSort applies that permutation to the filtered view. SortBy and
 * AfterFilterApplied use a cached ranking of every item when the view is large. That ranking is
 * stored in the fRanked* fields and tied to the item addresses, identifiers, column and direction,
 * and BuildRanking refreshes it whenever RankingValid finds any of these changed.
 */
#include "model/LyDiscoveredMediaFiles.h"

#include <algorithm>
#include <memory>

#include "model/IdGenerator.h"
#include "model/SortKeys.h"
#include "platform/DateTimeUtils.h"
#include "platform/TextUtils.h"

using TSortColumn = TLyDiscoveredMediaFileInfoSortColumn;
using TSortDirection = TLyDiscoveredMediaFileInfoSortDirection;

namespace {

// Three-way result built from operator< alone, so T needs no other comparison: 3 vs 5 gives -1, 5
// vs 3 gives 1, and equal values give 0.
template <class T>
int32_t CompareValues(const T& ALeft, const T& ARight) {
  return ALeft < ARight ? -1 : (ARight < ALeft ? 1 : 0);
}

// Case-insensitive three-way comparison of the texts, delegated to the platform helper.
int32_t CompareTexts(const std::string& ALeft, const std::string& ARight) {
  return platform::Text::CompareTextIgnoreCase(ALeft, ARight);
}

// Whole milliseconds, so dates that differ below a millisecond are equal and the ordering stays
// transitive.
int32_t CompareDates(TDateTime ALeft, TDateTime ARight) {
  return CompareValues(platform::DateTime::ToMilliseconds(ALeft), platform::DateTime::ToMilliseconds(ARight));
}

// The keys of a file along the column's chain, as the sorter compares them. The column's own text
// gets sixteen bytes of keys, the texts after it eight.
template <std::size_t N>
void WriteSortKeys(TSortColumn AColumn, const TLyDiscoveredMediaFileInfo& AFile, TLySortKeyWriter<N>& AKeys) {
  // The first text written gets two key words and every later text one, because the lambda drops
  // words to 1 after its first call.
  std::size_t words = 2;
  const auto text = [&](const std::string& AText) {
    AKeys.TextIgnoreCase(AText, words);
    words = 1;
  };
  // The fallthroughs must follow the same chain as Compare, or the key order and the direct
  // comparison would disagree.
  switch (AColumn) {
    case TSortColumn::scGenre:
      text(AFile.Genre());
      [[fallthrough]];
    case TSortColumn::scArtist:
      text(AFile.Artist());
      [[fallthrough]];
    case TSortColumn::scAlbum:
      text(AFile.Album());
      [[fallthrough]];
    case TSortColumn::scTitle:
      text(AFile.Title());
      [[fallthrough]];
    case TSortColumn::scSize:
      AKeys.Integer(AFile.PathInfo().Size);
      break;
    case TSortColumn::scDateCreated:
      AKeys.Integer(platform::DateTime::ToMilliseconds(AFile.PathInfo().CreationDate));
      break;
    case TSortColumn::scDateModified:
      AKeys.Integer(platform::DateTime::ToMilliseconds(AFile.PathInfo().ModifiedDate));
      break;
    case TSortColumn::scFilename:
      break;
  }
  // The file name closes every chain. For scFilename and the numeric columns it is the first text,
  // so it gets two words.
  text(AFile.PathInfo().Name);
}

template <std::size_t N>
std::vector<uint32_t> SortOrderWithKeys(const std::vector<TLyDiscoveredMediaFileInfo*>& AItems,
                                        TSortColumn AColumn, TSortDirection ADirection,
                                        std::vector<bool>* ATies) {
  // Descending is passed down as a flag. ATies is forwarded untouched and may be null.
  return LySortOrderByKeys<N>(
      AItems,
      [AColumn](const TLyDiscoveredMediaFileInfo& AFile, TLySortKeyWriter<N>& AKeys) {
        WriteSortKeys(AColumn, AFile, AKeys);
      },
      ADirection == TSortDirection::sdDesc, ATies);
}

// The order of AItems under the column and direction, as positions; each chain's rows as narrow
// as its keys. ATies, when given, receives which places hold an item equal to the one before.
std::vector<uint32_t> SortOrder(const std::vector<TLyDiscoveredMediaFileInfo*>& AItems, TSortColumn AColumn,
                                TSortDirection ADirection, std::vector<bool>* ATies = nullptr) {
  // N is the number of key words the column's chain writes, counting an integer as one. Size
  // writes 1 plus 2 for the name, so 3. Title writes 2, size 1 and name 1, so 4. Each earlier text
  // column adds one more, so genre reaches 7.
  switch (AColumn) {
    case TSortColumn::scGenre:
      return SortOrderWithKeys<7>(AItems, AColumn, ADirection, ATies);
    case TSortColumn::scArtist:
      return SortOrderWithKeys<6>(AItems, AColumn, ADirection, ATies);
    case TSortColumn::scAlbum:
      return SortOrderWithKeys<5>(AItems, AColumn, ADirection, ATies);
    case TSortColumn::scTitle:
      return SortOrderWithKeys<4>(AItems, AColumn, ADirection, ATies);
    case TSortColumn::scFilename:
      return SortOrderWithKeys<2>(AItems, AColumn, ADirection, ATies);
    case TSortColumn::scSize:
    case TSortColumn::scDateCreated:
    case TSortColumn::scDateModified:
    // Any other column value also gets width 3.
    default:
      return SortOrderWithKeys<3>(AItems, AColumn, ADirection, ATies);
  }
}

}  // namespace

// Each new record draws its identifier from TIdGenerator, which the ranking uses to tell a new
// item from an old one at a reused address.
TLyDiscoveredMediaFileInfo::TLyDiscoveredMediaFileInfo()
    : TLyIdentifiableNamedEntity(TIdGenerator::NewId(), {}) {}

// --- TLyDiscoveredMediaFileInfoListSorter ---

int32_t TLyDiscoveredMediaFileInfoListSorter::Compare(const TLyDiscoveredMediaFileInfo* ALeft,
                                                      const TLyDiscoveredMediaFileInfo* ARight) const {
  // For descending, the operands are swapped rather than negating each result, so every key in the
  // chain is reversed at once.
  const bool descending = fSortDirection == TSortDirection::sdDesc;
  const TLyDiscoveredMediaFileInfo& left = descending ? *ARight : *ALeft;
  const TLyDiscoveredMediaFileInfo& right = descending ? *ALeft : *ARight;
  int32_t result = 0;
  // Each column starts somewhere along one chain of keys and falls through to the next on a tie.
  switch (fSortColumn) {
    case TSortColumn::scGenre:
      if ((result = CompareTexts(left.Genre(), right.Genre())) != 0) return result;
      [[fallthrough]];
    case TSortColumn::scArtist:
      if ((result = CompareTexts(left.Artist(), right.Artist())) != 0) return result;
      [[fallthrough]];
    case TSortColumn::scAlbum:
      if ((result = CompareTexts(left.Album(), right.Album())) != 0) return result;
      [[fallthrough]];
    case TSortColumn::scTitle:
      if ((result = CompareTexts(left.Title(), right.Title())) != 0) return result;
      [[fallthrough]];
    case TSortColumn::scSize:
      // Sizes are compared with operator< on their own type.
      if ((result = CompareValues(left.PathInfo().Size, right.PathInfo().Size)) != 0) return result;
      break;
    case TSortColumn::scDateCreated:
      if ((result = CompareDates(left.PathInfo().CreationDate, right.PathInfo().CreationDate)) != 0)
        return result;
      break;
    case TSortColumn::scDateModified:
      if ((result = CompareDates(left.PathInfo().ModifiedDate, right.PathInfo().ModifiedDate)) != 0)
        return result;
      break;
    case TSortColumn::scFilename:
      // File name alone: the shared name comparison below decides.
      break;
  }
  return CompareTexts(left.PathInfo().Name, right.PathInfo().Name);
}

// --- TLyDiscoveredMediaFileInfoListIndexer ---

void TLyDiscoveredMediaFileInfoListIndexer::GetValuesToIndex(
    const std::vector<TLyDiscoveredMediaFileInfo*>& AItems,
    TLyDataIndexTextList<TLyDiscoveredMediaFileInfo>& AStrings) {
  // Each file is added once per text, five entries in all, so a search matching any of these texts
  // finds the file.
  for (TLyDiscoveredMediaFileInfo* file : AItems) {
    AStrings.Add(file->PathInfo().Name, file);
    AStrings.Add(file->Genre(), file);
    AStrings.Add(file->Artist(), file);
    AStrings.Add(file->Album(), file);
    AStrings.Add(file->Title(), file);
  }
}

// --- TLyDiscoveredMediaFileInfoList ---

TLyDiscoveredMediaFileInfoList::TLyDiscoveredMediaFileInfoList()
    : TLySearchableDataList<TLyDiscoveredMediaFileInfo>(
          std::make_unique<TLyDiscoveredMediaFileInfoListIndexer>(),
          std::make_unique<TLyDataSearcher<TLyDiscoveredMediaFileInfo>>()) {}

namespace {

// Views below this size are sorted directly: cheaper than a walk over all items.
constexpr std::size_t kRankedViewMinimum = 2048;

}  // namespace

// The view is ordered along the ranking only when it holds at least kRankedViewMinimum items and
// keeps the order of all items. Otherwise it is sorted directly. The base hook runs only after the
// view is in order.
void TLyDiscoveredMediaFileInfoList::AfterFilterApplied() {
  // A fresh view keeps the order of all items.
  if (fItemsFiltered.size() < kRankedViewMinimum || !OrderViewByRanking()) DoSort();
  TLySearchableDataList<TLyDiscoveredMediaFileInfo>::AfterFilterApplied();
}

void TLyDiscoveredMediaFileInfoList::DoSort() {
  // Empty and single-item views are already in order.
  if (fItemsFiltered.size() < 2) return;
  // The positions index the unsorted view, so the result goes into a new vector and is swapped in.
  // For example, order {2,0,1} over [a,b,c] gives [c,a,b].
  const std::vector<uint32_t> order = SortOrder(fItemsFiltered, fSortColumn, fSortDirection);
  std::vector<TLyDiscoveredMediaFileInfo*> sorted;
  sorted.reserve(order.size());
  for (uint32_t position : order) sorted.push_back(fItemsFiltered[position]);
  fItemsFiltered.swap(sorted);
}

// The column and direction are stored first, because both the ranking check and DoSort read the
// fields.
void TLyDiscoveredMediaFileInfoList::SortBy(TSortColumn AColumn, TSortDirection ADirection) {
  fSortColumn = AColumn;
  fSortDirection = ADirection;
  const std::vector<TLyDiscoveredMediaFileInfo*>& all = AllItems();
  // Only the count is compared here: a view as long as the full list is rewritten entirely from
  // the ranking.
  if (fItemsFiltered.size() >= kRankedViewMinimum && fItemsFiltered.size() == all.size()) {
    // Every item is in the view: ranking them all costs one sort and serves the searches after.
    if (!RankingValid()) BuildRanking();
    for (std::size_t i = 0; i < fRankedPositions.size(); ++i) fItemsFiltered[i] = all[fRankedPositions[i]];
    return;
  }
  // Small or narrowed views are sorted directly.
  DoSort();
}

bool TLyDiscoveredMediaFileInfoList::RankingValid() const {
  // The ranking counts only if it was built for this column, this direction and the same items.
  return fRankedColumn == fSortColumn && fRankedDirection == fSortDirection && RankedItemsCurrent();
}

bool TLyDiscoveredMediaFileInfoList::RankedItemsCurrent() const {
  const std::vector<TLyDiscoveredMediaFileInfo*>& all = AllItems();
  // Vector equality checks both the count and every address. The identifier loop then catches a
  // new item placed at a freed address. fRankedIds has the same length because both vectors were
  // filled from the same items.
  if (fRankedItems != all) return false;
  for (std::size_t i = 0; i < all.size(); ++i)
    if (all[i]->Id() != fRankedIds[i]) return false;
  return true;
}

void TLyDiscoveredMediaFileInfoList::BuildRanking() {
  const std::vector<TLyDiscoveredMediaFileInfo*>& all = AllItems();
  // Reversing the stored positions uses the ties recorded at sort time and skips a full sort,
  // provided the items are unchanged.
  if (fRankedColumn == fSortColumn && fRankedDirection != fSortDirection && RankedItemsCurrent()) {
    // The same column the other way round (a second click on its header): no sort needed.
    fRankedPositions = LyReverseSortOrder(fRankedPositions, fRankedTies);
    fRankedDirection = fSortDirection;
    return;
  }
  // A full rebuild: old identifiers are dropped and the ties are rewritten by SortOrder.
  fRankedItems.clear();
  fRankedIds.clear();
  fRankedPositions = SortOrder(all, fSortColumn, fSortDirection, &fRankedTies);
  fRankedIds.reserve(all.size());
  for (const TLyDiscoveredMediaFileInfo* item : all) fRankedIds.push_back(item->Id());
  fRankedItems = all;
  fRankedColumn = fSortColumn;
  fRankedDirection = fSortDirection;
}

bool TLyDiscoveredMediaFileInfoList::OrderViewByRanking() {
  if (!RankingValid()) BuildRanking();
  const std::vector<TLyDiscoveredMediaFileInfo*>& all = AllItems();
  // Which positions of all items the view holds, found in one walk along both.
  std::vector<bool> present(all.size(), false);
  std::size_t position = 0;
  for (const TLyDiscoveredMediaFileInfo* item : fItemsFiltered) {
    while (position < all.size() && all[position] != item) ++position;
    if (position == all.size()) return false;
    present[position++] = true;
  }
  // Each marked position corresponds to exactly one view item, so next ends at the view's size and
  // never passes it.
  std::size_t next = 0;
  for (uint32_t ranked : fRankedPositions)
    if (present[ranked]) fItemsFiltered[next++] = all[ranked];
  return true;
}

// Each wrapper fixes one column and direction and goes through SortBy, so large full views use the
// ranking.
void TLyDiscoveredMediaFileInfoList::SortByFilenameAsc() {
  SortBy(TSortColumn::scFilename, TSortDirection::sdAsc);
}
void TLyDiscoveredMediaFileInfoList::SortByFilenameDesc() {
  SortBy(TSortColumn::scFilename, TSortDirection::sdDesc);
}
void TLyDiscoveredMediaFileInfoList::SortByTitleAsc() { SortBy(TSortColumn::scTitle, TSortDirection::sdAsc); }
void TLyDiscoveredMediaFileInfoList::SortByTitleDesc() {
  SortBy(TSortColumn::scTitle, TSortDirection::sdDesc);
}
void TLyDiscoveredMediaFileInfoList::SortByAlbumAsc() { SortBy(TSortColumn::scAlbum, TSortDirection::sdAsc); }
void TLyDiscoveredMediaFileInfoList::SortByAlbumDesc() {
  SortBy(TSortColumn::scAlbum, TSortDirection::sdDesc);
}
void TLyDiscoveredMediaFileInfoList::SortByArtistAsc() {
  SortBy(TSortColumn::scArtist, TSortDirection::sdAsc);
}
void TLyDiscoveredMediaFileInfoList::SortByArtistDesc() {
  SortBy(TSortColumn::scArtist, TSortDirection::sdDesc);
}
void TLyDiscoveredMediaFileInfoList::SortByGenreAsc() { SortBy(TSortColumn::scGenre, TSortDirection::sdAsc); }
void TLyDiscoveredMediaFileInfoList::SortByGenreDesc() {
  SortBy(TSortColumn::scGenre, TSortDirection::sdDesc);
}
void TLyDiscoveredMediaFileInfoList::SortByFileSizeAsc() {
  SortBy(TSortColumn::scSize, TSortDirection::sdAsc);
}
void TLyDiscoveredMediaFileInfoList::SortByFileSizeDesc() {
  SortBy(TSortColumn::scSize, TSortDirection::sdDesc);
}
void TLyDiscoveredMediaFileInfoList::SortByFileCreationDateAsc() {
  SortBy(TSortColumn::scDateCreated, TSortDirection::sdAsc);
}
void TLyDiscoveredMediaFileInfoList::SortByFileCreationDateDesc() {
  SortBy(TSortColumn::scDateCreated, TSortDirection::sdDesc);
}
void TLyDiscoveredMediaFileInfoList::SortByFileModifiedDateAsc() {
  SortBy(TSortColumn::scDateModified, TSortDirection::sdAsc);
}
void TLyDiscoveredMediaFileInfoList::SortByFileModifiedDateDesc() {
  SortBy(TSortColumn::scDateModified, TSortDirection::sdDesc);
}

// The count that transfers pair with GetPathInfo's indices.
int32_t TLyDiscoveredMediaFileInfoList::GetPathInfoCount() { return GetCount(); }

// Returns a copy of the record, so the caller's value stays the same if the view is later
// re-sorted.
TLyPathInfo TLyDiscoveredMediaFileInfoList::GetPathInfo(int32_t AIndex) {
  return GetItems(AIndex)->PathInfo();
}
