#pragma once
// The media files that a scan of a device folder found: one entity per playable file with its
// path record and tags, and the searchable, sortable list the search-results view shows. The
// transfers read the list as a list of paths, in the order and with the filter of the view.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "model/LyDataSearch.h"
#include "model/LyIdentifiableNamedEntity.h"
#include "model/LyPathInfo.h"

class TLyDiscoveredMediaFileInfo : public TLyIdentifiableNamedEntity {
 public:
  // An empty record with a fresh identifier and no name; the scanner sets the fields.
  TLyDiscoveredMediaFileInfo();

  const TLyPathInfo& PathInfo() const { return fPathInfo; }
  void SetPathInfo(const TLyPathInfo& AValue) { fPathInfo = AValue; }
  const std::string& Title() const { return fTitle; }
  void SetTitle(std::string AValue) { fTitle = std::move(AValue); }
  const std::string& Album() const { return fAlbum; }
  void SetAlbum(std::string AValue) { fAlbum = std::move(AValue); }
  const std::string& Artist() const { return fArtist; }
  void SetArtist(std::string AValue) { fArtist = std::move(AValue); }
  const std::string& Genre() const { return fGenre; }
  void SetGenre(std::string AValue) { fGenre = std::move(AValue); }
  // Milliseconds.
  int32_t Duration() const { return fDuration; }
  void SetDuration(int32_t AValue) { fDuration = AValue; }
  int32_t BitRate() const { return fBitRate; }
  void SetBitRate(int32_t AValue) { fBitRate = AValue; }
  int32_t Year() const { return fYear; }
  void SetYear(int32_t AValue) { fYear = AValue; }
  int32_t TrackNumber() const { return fTrackNumber; }
  void SetTrackNumber(int32_t AValue) { fTrackNumber = AValue; }

 private:
  TLyPathInfo fPathInfo;
  std::string fTitle;
  std::string fAlbum;
  std::string fArtist;
  std::string fGenre;
  int32_t fDuration = 0;
  int32_t fBitRate = 0;
  int32_t fYear = 0;
  int32_t fTrackNumber = 0;
};

// Scoped: other lists of the model have sort columns and directions of the same names.
enum class TLyDiscoveredMediaFileInfoSortColumn {
  scFilename = 0,
  scTitle = 1,
  scAlbum = 2,
  scArtist = 3,
  scGenre = 4,
  scSize = 5,
  scDateCreated = 6,
  scDateModified = 7
};
enum class TLyDiscoveredMediaFileInfoSortDirection { sdAsc = 0, sdDesc = 1 };

// Orders two files by a column, each key falling through to the next on a tie:
//   file name | title, size, file name | album, title, ... | artist, album, ... |
//   genre, artist, ... | size, file name | creation date, file name | modification date, file name.
// Texts compare with a-z folded onto A-Z (so '_' sorts after every letter), sizes as signed
// numbers, dates to the millisecond. Descending exchanges the files first, so the whole chain
// is reversed.
class TLyDiscoveredMediaFileInfoListSorter {
 public:
  TLyDiscoveredMediaFileInfoListSorter(TLyDiscoveredMediaFileInfoSortColumn AColumn,
                                       TLyDiscoveredMediaFileInfoSortDirection ADirection)
      : fSortColumn(AColumn), fSortDirection(ADirection) {}

  // <0, 0 or >0; a strict weak ordering.
  int32_t Compare(const TLyDiscoveredMediaFileInfo* ALeft, const TLyDiscoveredMediaFileInfo* ARight) const;
  // The comparer form that TLySearchableDataList::Sort takes.
  int32_t operator()(const TLyDiscoveredMediaFileInfo* ALeft,
                     const TLyDiscoveredMediaFileInfo* ARight) const {
    return Compare(ALeft, ARight);
  }

 private:
  TLyDiscoveredMediaFileInfoSortColumn fSortColumn;
  TLyDiscoveredMediaFileInfoSortDirection fSortDirection;
};

// Searchable texts of a file: its name (so the extension is a word of its own), genre, artist,
// album and title.
class TLyDiscoveredMediaFileInfoListIndexer : public TLyDataIndexer<TLyDiscoveredMediaFileInfo> {
 public:
  void GetValuesToIndex(const std::vector<TLyDiscoveredMediaFileInfo*>& AItems,
                        TLyDataIndexTextList<TLyDiscoveredMediaFileInfo>& AStrings) override;
};

// The view is re-sorted after every filtering; the path-list face reads the view.
//
// A search narrows the view to items in the order of all items, which a wide view (a short
// search text over a large scan) would pay a full sort for on every keystroke. The list keeps the
// rank of every item under the current order instead, made once per batch and order, and lays a
// wide view out along it in linear time; narrow views are sorted directly.
class TLyDiscoveredMediaFileInfoList : public TLySearchableDataList<TLyDiscoveredMediaFileInfo>,
                                       public ILyPathList {
 public:
  TLyDiscoveredMediaFileInfoList();

  TLyDiscoveredMediaFileInfoSortColumn SortColumn() const { return fSortColumn; }
  TLyDiscoveredMediaFileInfoSortDirection SortDirection() const { return fSortDirection; }

  // Sorts the view by the current column and direction.
  void DoSort();

  // Each sets its column and direction and sorts the view (the filter is not re-applied).
  void SortByFilenameAsc();
  void SortByFilenameDesc();
  void SortByTitleAsc();
  void SortByTitleDesc();
  void SortByAlbumAsc();
  void SortByAlbumDesc();
  void SortByArtistAsc();
  void SortByArtistDesc();
  void SortByGenreAsc();
  void SortByGenreDesc();
  void SortByFileSizeAsc();
  void SortByFileSizeDesc();
  void SortByFileCreationDateAsc();
  void SortByFileCreationDateDesc();
  void SortByFileModifiedDateAsc();
  void SortByFileModifiedDateDesc();

  // ILyPathList over the view: its count, and a copy of the path record at a view position.
  int32_t GetPathInfoCount() override;
  TLyPathInfo GetPathInfo(int32_t AIndex) override;

 protected:
  void AfterFilterApplied() override;

 private:
  void SortBy(TLyDiscoveredMediaFileInfoSortColumn AColumn,
              TLyDiscoveredMediaFileInfoSortDirection ADirection);
  // True when the ranking belongs to the items the list holds now and to the current order.
  bool RankingValid() const;
  // True when the ranking was made for the items the list holds now.
  bool RankedItemsCurrent() const;
  void BuildRanking();
  // Orders a view that keeps the order of all items along the ranking; false (view untouched)
  // when the view is not such a subsequence.
  bool OrderViewByRanking();

  // The ranking: the items and their identifiers when it was made (a new item at an old address
  // has a new identifier), and the positions of all items in sorted order.
  std::vector<TLyDiscoveredMediaFileInfo*> fRankedItems;
  std::vector<int64_t> fRankedIds;
  std::vector<uint32_t> fRankedPositions;
  std::vector<bool> fRankedTies;  // which places hold an item equal to the one before
  TLyDiscoveredMediaFileInfoSortColumn fRankedColumn = TLyDiscoveredMediaFileInfoSortColumn::scFilename;
  TLyDiscoveredMediaFileInfoSortDirection fRankedDirection = TLyDiscoveredMediaFileInfoSortDirection::sdAsc;

  TLyDiscoveredMediaFileInfoSortColumn fSortColumn = TLyDiscoveredMediaFileInfoSortColumn::scFilename;
  TLyDiscoveredMediaFileInfoSortDirection fSortDirection = TLyDiscoveredMediaFileInfoSortDirection::sdAsc;
};
