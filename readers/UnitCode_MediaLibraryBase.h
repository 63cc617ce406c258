#pragma once
// MediaLibrary.sqlitedb of devices with iOS 5 and later, read into plain records. The base holds
// the queries every schema generation shares; one subclass per generation reads the items
// (UnitCode_MediaLibraryiOS5 ... UnitCode_MediaLibraryiOS10).

#include <cstdint>
#include <deque>
#include <functional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/DateTimeUtils.h"
#include "readers/UnitCode_SqlLiteDb.h"

class EMediaLibraryError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Id -> name pairs in the order they were added; adding an id twice raises.
class TMediaLibraryDictionary {
 public:
  void Add(int64_t AId, std::string AName);
  void Clear();
  // Null when the id is not there.
  const std::string* Find(int64_t AId) const;
  const std::vector<std::pair<int64_t, std::string>>& Items() const noexcept { return fItems; }
  std::size_t Count() const noexcept { return fItems.size(); }

 private:
  std::vector<std::pair<int64_t, std::string>> fItems;
  std::unordered_map<int64_t, std::size_t> fIndex;
};

// One row of the item query.
struct TMediaLibraryItem {
  int64_t Pid = 0, ArtistPid = 0, AlbumPid = 0, ComposerPid = 0, BaseLocationId = 0, GenreId = 0,
          CategoryId = 0, LocationKindId = 0;
  int32_t TrackNumber = 0, DiscNumber = 0;
  std::string Title;
  int32_t DiscCount = 0, TrackCount = 0;
  double TotalTimeMs = 0;
  int32_t Year = 0;
  std::string Location;  // relative to its base location
  int64_t FileSize = 0;
  bool IsAudibleAudioBook = false;
  TDateTime DateCreated = 0, DateModified = 0;
  int32_t MediaKind = 0;
  int32_t Bpm = 0;
  std::string Comment, Description, DescriptionLong, Copyright;
  int32_t UserRating = 0, PlayCountUser = 0;
  TDateTime DatePlayed = 0, DateSkipped = 0;
  int32_t SkipCountUser = 0;
  bool Hidden = false;
  int64_t AudioFormat = 0, BitRate = 0;
  double SampleRate = 0;
};

// The rows of the item query, for a caller that wants them all at once.
using TMediaLibraryItems = std::deque<TMediaLibraryItem>;
// Called with each row of the item query in turn. The record is reused for the next row: what
// the callee keeps, it moves out.
using TMediaLibraryItemVisitor = std::function<void(TMediaLibraryItem&)>;

// One row of the container table.
struct TMediaLibraryContainer {
  int64_t Pid = 0;
  std::string Name;
  int64_t ParentPid = 0;
  bool Hidden = false, IsDynamic = false, IsGenius = false, IsFolder = false, IsFiltered = false,
       IsLimited = false;
};

class TMediaLibraryBase : public TSqlLiteDb {
 public:
  explicit TMediaLibraryBase(const std::string& AFilename);

  void LoadGenres(TMediaLibraryDictionary& AItems);
  void LoadArtists(TMediaLibraryDictionary& AItems);
  void LoadAlbums(TMediaLibraryDictionary& AItems);
  void LoadComposers(TMediaLibraryDictionary& AItems);
  void LoadBaseLocations(TMediaLibraryDictionary& AItems);
  void LoadLocationKinds(TMediaLibraryDictionary& AItems);
  void LoadContainers(std::vector<TMediaLibraryContainer>& AItems);
  // The first row's value; 0 when the table is empty.
  int64_t LoadPrimaryContainerId();

  // The item pids of one container, in its order.
  virtual void LoadContainerItems(std::vector<int64_t>& AItems, int64_t APid);
  // Appends one record per row.
  void LoadItems(TMediaLibraryItems& AItems);
  // Hands each row to AVisit as it is read; a large library is never held twice.
  virtual void ForEachItem(const TMediaLibraryItemVisitor& AVisit) = 0;

 protected:
  // The item rows of ASQL; NULL reads as 0 or empty text. Generations before iOS 7 fill the
  // played and skipped dates, later ones select them but leave them alone. Schemas from iOS 8.4
  // on have no creation date.
  struct TItemColumns {
    bool FillsPlayedAndSkipped;
    bool HasDateCreated;
  };
  void ReadItems(const char* ASQL, TItemColumns AColumns, const TMediaLibraryItemVisitor& AVisit);

  TDateTime fEpoch2001Copy;

 private:
  void LoadPairs(const char* ASQL, const char* AIdColumn, const char* ANameColumn,
                 TMediaLibraryDictionary& AItems);
};
