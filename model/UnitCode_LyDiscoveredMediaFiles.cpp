/*
 * Keeps a list of discovered media files that can be searched by text and sorted by one of several
 * columns. The indexer hands each file's name, genre, artist, album and title to the search index.
 * The sorter compares two files along a chain of keys that always ends at the file name. The list
 * remembers the last column and direction, and sorts with them after each filter pass and whenever
 * SortBy changes them; every SortBy... wrapper only fixes one column and direction pair.
 */
#include "model/UnitCode_LyDiscoveredMediaFiles.h"

#include <memory>

#include "model/UnitCode_IdGenerator.h"
#include "platform/DateTimeUtils.h"
#include "platform/TextUtils.h"

using TSortColumn = TLyDiscoveredMediaFileInfoSortColumn;
using TSortDirection = TLyDiscoveredMediaFileInfoSortDirection;

namespace {

template <class T>
int32_t CompareValues(const T& ALeft, const T& ARight) {
  // Needs only operator<; the answer is -1, 0 or 1, for example 3 against 7 gives -1.
  return ALeft < ARight ? -1 : (ARight < ALeft ? 1 : 0);
}

int32_t CompareTexts(const std::string& ALeft, const std::string& ARight) {
  return platform::Text::CompareTextIgnoreCase(ALeft, ARight);
}

// Whole milliseconds, so dates that differ below a millisecond are equal and the ordering stays
// transitive.
int32_t CompareDates(TDateTime ALeft, TDateTime ARight) {
  return CompareValues(platform::DateTime::ToMilliseconds(ALeft), platform::DateTime::ToMilliseconds(ARight));
}

}  // namespace

// Every new file info gets a fresh id from TIdGenerator and an empty name.
TLyDiscoveredMediaFileInfo::TLyDiscoveredMediaFileInfo() : TLyIdentifiableNamedEntity(TIdGenerator::NewId(), {}) {}

// --- TLyDiscoveredMediaFileInfoListSorter ---

int32_t TLyDiscoveredMediaFileInfoListSorter::Compare(const TLyDiscoveredMediaFileInfo* ALeft,
                                                      const TLyDiscoveredMediaFileInfo* ARight) const {
  // Descending order comes from swapping the operands, so every key, the file-name tie-break
  // included, is reversed together.
  const bool descending = fSortDirection == TSortDirection::sdDesc;
  const TLyDiscoveredMediaFileInfo& left = descending ? *ARight : *ALeft;
  const TLyDiscoveredMediaFileInfo& right = descending ? *ALeft : *ARight;
  int32_t result = 0;
  // Each column starts somewhere along one chain of keys and falls through to the next on a tie.
  switch (fSortColumn) {
    // Example: sorting by artist, two files with the same artist are ordered by album, then title,
    // then size, then file name; sorting by genre puts genre in front of that chain.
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
      if ((result = CompareValues(left.PathInfo().Size, right.PathInfo().Size)) != 0) return result;
      // Size ends the chain; equal sizes fall through to the file name below.
      break;
    // Dates stand outside the text chain: equal creation dates go straight to the file name.
    case TSortColumn::scDateCreated:
      if ((result = CompareDates(left.PathInfo().CreationDate, right.PathInfo().CreationDate)) != 0)
        return result;
      break;
    case TSortColumn::scDateModified:
      if ((result = CompareDates(left.PathInfo().ModifiedDate, right.PathInfo().ModifiedDate)) != 0)
        return result;
      break;
    case TSortColumn::scFilename:
      // Filename sorting compares nothing here; the name comparison after the switch is its only
      // key.
      break;
  }
  // Every column reaches this line on a full tie, so the file name is the last key of every order;
  // only when the names also tie is the result 0.
  return CompareTexts(left.PathInfo().Name, right.PathInfo().Name);
}

// --- TLyDiscoveredMediaFileInfoListIndexer ---

void TLyDiscoveredMediaFileInfoListIndexer::GetValuesToIndex(
    const std::vector<TLyDiscoveredMediaFileInfo*>& AItems, TLyDataIndexTextList<TLyDiscoveredMediaFileInfo>& AStrings) {
  // Five entries per file, each pointing at the same file, so a word found in any of these fields
  // leads back to that file.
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

void TLyDiscoveredMediaFileInfoList::AfterFilterApplied() {
  // The filtered items are sorted first, and then the base class finishes its own after-filter
  // step.
  DoSort();
  TLySearchableDataList<TLyDiscoveredMediaFileInfo>::AfterFilterApplied();
}

void TLyDiscoveredMediaFileInfoList::DoSort() {
  // A new sorter is built from the stored column and direction on each call.
  Sort(TLyDiscoveredMediaFileInfoListSorter(fSortColumn, fSortDirection));
}

void TLyDiscoveredMediaFileInfoList::SortBy(TSortColumn AColumn, TSortDirection ADirection) {
  // The choice is stored before sorting so that later filter passes sort the same way.
  fSortColumn = AColumn;
  fSortDirection = ADirection;
  DoSort();
}

// Each of these wrappers fixes one column and direction pair and goes through SortBy.
void TLyDiscoveredMediaFileInfoList::SortByFilenameAsc() { SortBy(TSortColumn::scFilename, TSortDirection::sdAsc); }
void TLyDiscoveredMediaFileInfoList::SortByFilenameDesc() { SortBy(TSortColumn::scFilename, TSortDirection::sdDesc); }
void TLyDiscoveredMediaFileInfoList::SortByTitleAsc() { SortBy(TSortColumn::scTitle, TSortDirection::sdAsc); }
void TLyDiscoveredMediaFileInfoList::SortByTitleDesc() { SortBy(TSortColumn::scTitle, TSortDirection::sdDesc); }
void TLyDiscoveredMediaFileInfoList::SortByAlbumAsc() { SortBy(TSortColumn::scAlbum, TSortDirection::sdAsc); }
void TLyDiscoveredMediaFileInfoList::SortByAlbumDesc() { SortBy(TSortColumn::scAlbum, TSortDirection::sdDesc); }
void TLyDiscoveredMediaFileInfoList::SortByArtistAsc() { SortBy(TSortColumn::scArtist, TSortDirection::sdAsc); }
void TLyDiscoveredMediaFileInfoList::SortByArtistDesc() { SortBy(TSortColumn::scArtist, TSortDirection::sdDesc); }
void TLyDiscoveredMediaFileInfoList::SortByGenreAsc() { SortBy(TSortColumn::scGenre, TSortDirection::sdAsc); }
void TLyDiscoveredMediaFileInfoList::SortByGenreDesc() { SortBy(TSortColumn::scGenre, TSortDirection::sdDesc); }
void TLyDiscoveredMediaFileInfoList::SortByFileSizeAsc() { SortBy(TSortColumn::scSize, TSortDirection::sdAsc); }
void TLyDiscoveredMediaFileInfoList::SortByFileSizeDesc() { SortBy(TSortColumn::scSize, TSortDirection::sdDesc); }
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

int32_t TLyDiscoveredMediaFileInfoList::GetPathInfoCount() { return GetCount(); }

// Returns the item's path info by value, looked up by its index in the current items.
TLyPathInfo TLyDiscoveredMediaFileInfoList::GetPathInfo(int32_t AIndex) { return GetItems(AIndex)->PathInfo(); }
