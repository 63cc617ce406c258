#pragma once
// MediaLibrary.sqlitedb of devices with iOS 5 and later, read into plain records. The base holds
// the queries every schema generation shares; what a generation reads differently is one row of
// schemas (TMediaLibrarySchema), and each generation's reader (TMediaLibraryiOS5 ...
// TMediaLibraryiOS10) is the base over its row.

#include <cstdint>
#include <deque>
#include <functional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/DateTimeUtils.h"
#include "readers/SqlLiteDb.h"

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

// What one schema generation reads differently from the others.
struct TMediaLibrarySchema {
  // The item rows: the columns ReadItems reads, from wherever the generation keeps them.
  const char* ItemSQL;
  // Generations before iOS 7 fill the played and skipped dates; later ones select them but leave
  // them alone.
  bool FillsPlayedAndSkipped;
  // Schemas from iOS 8.4 on have no creation date.
  bool HasDateCreated;
  // From iOS 10 a container's items are rows of their own, ordered by position, instead of one
  // blob of pids.
  bool HasContainerItemRows;
};

class TMediaLibraryBase : public TSqlLiteDb {
 public:
  TMediaLibraryBase(const std::string& AFilename, const TMediaLibrarySchema& ASchema);

  void LoadGenres(TMediaLibraryDictionary& AItems);
  void LoadArtists(TMediaLibraryDictionary& AItems);
  void LoadAlbums(TMediaLibraryDictionary& AItems);
  void LoadComposers(TMediaLibraryDictionary& AItems);
  void LoadBaseLocations(TMediaLibraryDictionary& AItems);
  void LoadLocationKinds(TMediaLibraryDictionary& AItems);
  void LoadContainers(std::vector<TMediaLibraryContainer>& AItems);
  // The first row's value; 0 when the table is empty.
  int64_t LoadPrimaryContainerId();

  // The item pids of each container of APids, in its order, at the same place in the answer (a
  // container named twice gets its list twice). One statement reads every container's rows,
  // ordered by container: a file without the index on the container costs one sort, not a scan
  // per container.
  std::vector<std::vector<int64_t>> LoadContainerItems(const std::vector<int64_t>& APids);
  // Appends one record per row.
  void LoadItems(TMediaLibraryItems& AItems);
  // Hands each row to AVisit as it is read (NULL reads as 0 or empty text); a large library is
  // never held twice.
  void ForEachItem(const TMediaLibraryItemVisitor& AVisit);

 protected:
  TDateTime fEpoch2001Copy;

 private:
  void LoadPairs(const char* ASQL, const char* AIdColumn, const char* ANameColumn,
                 TMediaLibraryDictionary& AItems);

  const TMediaLibrarySchema& fSchema;
};

// The schema generations, one row each.
namespace media_library_schema {
extern const TMediaLibrarySchema kiOS5;    // iOS 5
extern const TMediaLibrarySchema kiOS6;    // iOS 6
extern const TMediaLibrarySchema kiOS7;    // iOS 7.0
extern const TMediaLibrarySchema kiOS7_1;  // iOS 7.1 to 7.x
extern const TMediaLibrarySchema kiOS8;    // iOS 8.0 to 8.3
extern const TMediaLibrarySchema kiOS8_4;  // iOS 8.4 and later 8.x
extern const TMediaLibrarySchema kiOS9;    // iOS 9
extern const TMediaLibrarySchema kiOS10;   // iOS 10 and later
}  // namespace media_library_schema

// A generation's reader: the base over its schema, a type of its own so callers can tell them
// apart.
template <const TMediaLibrarySchema& ASchema>
class TMediaLibraryOf final : public TMediaLibraryBase {
 public:
  explicit TMediaLibraryOf(const std::string& AFilename) : TMediaLibraryBase(AFilename, ASchema) {}
};

using TMediaLibraryiOS5 = TMediaLibraryOf<media_library_schema::kiOS5>;
using TMediaLibraryiOS6 = TMediaLibraryOf<media_library_schema::kiOS6>;
using TMediaLibraryiOS7 = TMediaLibraryOf<media_library_schema::kiOS7>;
using TMediaLibraryiOS7_1 = TMediaLibraryOf<media_library_schema::kiOS7_1>;
using TMediaLibraryiOS8 = TMediaLibraryOf<media_library_schema::kiOS8>;
using TMediaLibraryiOS8_4 = TMediaLibraryOf<media_library_schema::kiOS8_4>;
using TMediaLibraryiOS9 = TMediaLibraryOf<media_library_schema::kiOS9>;
using TMediaLibraryiOS10 = TMediaLibraryOf<media_library_schema::kiOS10>;
