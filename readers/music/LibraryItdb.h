#pragma once
// The Library.itdb set of devices with iOS 3 and 4 and of disk-mode iPods: three SQLite files
// (Library.itdb with items, containers and genres; Locations.itdb with where each item's file
// lies; Dynamic.itdb with play counts and ratings), read into plain records.
//
// The tables refer to each other by id. A row that names an item, base location, location kind
// or container that is not there raises ELibraryItdbError, as does an id that appears twice.
//
// A file cut short (shorter than its header says) keeps the records of its whole pages: each
// table is read up to where the file ends, rows that name what was lost are left out, and one
// warning per cut file says so.

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "readers/SqlLiteDb.h"
#include "readers/TempDatabaseCopies.h"

class ELibraryItdbError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct TGenreItem {
  int64_t Id = 0;
  std::string Name;
};

struct TLocationKindItem {
  int64_t Id = 0;
  std::string Name;
};

struct TBaseLocationItem {
  int64_t Id = 0;
  std::string Path;
};

// One library item; every number 0, every text empty until a column sets it.
struct TLibraryItdbItem {
  int64_t Id = 0;
  std::string Title, Artist, Album, Composer, Comment;
  int64_t TotalTimeMs = 0, RelativeVolume = 0, Bpm = 0;
  TGenreItem Genre;
  TLocationKindItem LocationKind;
  TBaseLocationItem BaseLocation;
  int64_t CategoryId = 0, AlbumId = 0, TrackNumber = 0, TrackCount = 0, Year = 0, MediaKind = 0;
  bool IsSong = false, IsMovie = false, IsRingtone = false, IsPodcast = false, IsTvShow = false,
       IsAudiobook = false, IsMusicVideo = false, IsITunesU = false, IsVoiceMemo = false, IsHomeVideo = false;
  int64_t BitRate = 0, SampleRate = 0, PlayCount = 0, Rating = 0, FileSize = 0;
  std::string Location;
};

class TLibraryItdbContainer {
 public:
  int64_t fId = 0;
  int64_t fParentId = 0;  // 0 when the parent is NULL
  std::string fName;
  bool fIsHidden = false;
  bool fIsSmart = false;
  std::vector<int64_t> fItems;                         // item ids, in row order
  std::vector<TLibraryItdbContainer*> fSubContainers;  // not owned
  bool fHasParentId = false;                           // parent_pid was not NULL
  // The container this one is linked under; absent at top level.
  TLibraryItdbContainer* fParent = nullptr;
};

class TLibraryItdb {
 public:
  // Raises for an id that is already there.
  void AddItem(TLibraryItdbItem AItem);
  void AddContainer(std::unique_ptr<TLibraryItdbContainer> AContainer);

  // Raises for an unknown id.
  TLibraryItdbItem& GetItem(int64_t AId);
  TLibraryItdbItem* FindItem(int64_t AId);
  TLibraryItdbContainer* FindContainer(int64_t AId) const;

  // In row order.
  const std::vector<TLibraryItdbItem>& Items() const noexcept { return fItems; }
  const std::vector<std::unique_ptr<TLibraryItdbContainer>>& Containers() const noexcept {
    return fContainers;
  }
  TLibraryItdbContainer* PrimaryContainer() const noexcept { return fPrimaryContainer; }
  void SetPrimaryContainer(TLibraryItdbContainer* AContainer) noexcept { fPrimaryContainer = AContainer; }

  // One line per file that was cut short; none for whole files.
  const std::vector<std::string>& Warnings() const noexcept { return fWarnings; }
  void AddWarning(std::string AText) { fWarnings.push_back(std::move(AText)); }
  bool Truncated() const noexcept { return !fWarnings.empty(); }

 private:
  std::vector<std::string> fWarnings;
  std::vector<TLibraryItdbItem> fItems;
  std::unordered_map<int64_t, std::size_t> fItemIndex;
  std::vector<std::unique_ptr<TLibraryItdbContainer>> fContainers;
  std::unordered_map<int64_t, TLibraryItdbContainer*> fContainerById;
  TLibraryItdbContainer* fPrimaryContainer = nullptr;
};

class TLibraryItdbDb : public TSqlLiteDb {
 public:
  // The local copies of the three files.
  TLibraryItdbDb(std::string ALibraryFilename, std::string ADynamicFilename, std::string ALocationsFilename);

  // Reads the library, then the locations, then the dynamic file.
  void Load(TLibraryItdb& AData);

  void ConnectToDb(const std::string& AFilename);

 private:
  void LoadLocationKinds();
  void LoadGenres();
  void LoadItems(TLibraryItdb& AData);
  void LoadItemAVFormatData(TLibraryItdb& AData);
  void LoadContainers(TLibraryItdb& AData);
  // Every container's items from one pass over the table, each container's in row order.
  void LoadContainerItems(TLibraryItdb& AData);
  // Links each container under its parent. The links come from the file: one that would make a
  // container its own ancestor is left out, so every walk of the tree ends.
  void LinkContainers(TLibraryItdb& AData);
  void LoadPrimaryContainer(TLibraryItdb& AData);
  void LoadBaseLocations();
  void LoadItemLocations(TLibraryItdb& AData);
  void LoadItemDynamicData(TLibraryItdb& AData);

  // Connects to one of the three files (ARole names it in the warning); false when nothing of it
  // can be read. A file cut short is read from a copy that holds only its whole pages.
  bool OpenFile(const std::string& AFilename, const std::string& ARole, TLibraryItdb& AData);
  // Runs one table's reading; in a cut file an error of the database ends that table with the
  // rows read so far.
  template <class TRead>
  void ReadTable(TRead ARead);

  // A query that is open on its first row; null when the result is empty.
  std::unique_ptr<TSqlLiteQuery> OpenQuery(const std::string& ASQL);

  std::string fLibraryFilename;
  std::string fLocationsFilename;
  std::string fDynamicFilename;
  std::unordered_map<int64_t, TBaseLocationItem> fBaseLocations;
  std::unordered_map<int64_t, TLocationKindItem> fLocationKinds;
  std::unordered_map<int64_t, TGenreItem> fGenres;
  bool fCut = false;     // the open file is cut short
  bool fAnyCut = false;  // some file of this load was: rows may name what was lost
  TTempDatabaseCopies fCutCopies;
};
