/*
 * Reads a media library SQLite database into plain records: id-to-name dictionaries, containers,
 * each container's item pids, and items. Each reader calls EnsureConnected, opens one query and
 * copies its rows into the caller's target, appending without clearing it first; an empty result
 * leaves the target as it was. The schema given at construction chooses the item query and tells
 * the readers which columns and tables that generation has, so no reader asks for a column its
 * query lacks. TMediaLibraryDictionary keeps names in the order they were added, with an index
 * from id to position.
 */
#include "readers/music/MediaLibraryBase.h"

#include <algorithm>

#include "foundation/BasicExceptions.h"
#include "foundation/BinaryStreamReader.h"

// The index entry is tried first, so a duplicate id throws before anything is stored, and the
// index and the item list stay in step. Example: Add(7, "Rock") on an empty dictionary maps 7 to
// position 0; a later Add(7, "Pop") throws and changes nothing.
void TMediaLibraryDictionary::Add(int64_t AId, std::string AName) {
  if (!fIndex.emplace(AId, fItems.size()).second)
    throw EMediaLibraryError(
        FormatText("Duplicate id %lld in the media library", static_cast<long long>(AId)));
  fItems.emplace_back(AId, std::move(AName));
}

// Both are cleared together, so no index entry is left pointing past the items.
void TMediaLibraryDictionary::Clear() {
  fItems.clear();
  fIndex.clear();
}

// Returns null for an id that was never added; otherwise it points at the stored name, which a
// Clear ends.
const std::string* TMediaLibraryDictionary::Find(int64_t AId) const {
  const auto it = fIndex.find(AId);
  return it == fIndex.end() ? nullptr : &fItems[it->second].second;
}

namespace {

// The item queries; several generations share one.
constexpr const char* kItemsiOS5 =
    "SELECT A.item_pid, A.item_artist_pid, A.album_pid, A.composer_pid, A.base_location_id, "
    "A.track_number, A.disc_number, A.genre_id, A.category_id, A.location_kind_id, B.is_podcast, "
    "B.is_itunes_u, B.title, B.disc_count, B.track_count, B.total_time_ms, B.year, B.location, "
    "B.file_size, B.is_audible_audio_book, B.date_created, B.date_modified, B.media_kind, B.bpm, "
    "B.comment, B.description, B.description_long, B.copyright, B.bit_rate, B.sample_rate, "
    "B.audio_format, C.user_rating, C.play_count_user, C.date_played, C.date_skipped, "
    "C.skip_count_user, C.hidden FROM item AS A INNER JOIN item_extra AS B ON A.item_pid = B.item_pid "
    "INNER JOIN item_stats AS C ON A.item_pid = C.item_pid;";

// Same columns as the iOS 5 query, plus B.has_video.
constexpr const char* kItemsiOS6 =
    "SELECT A.item_pid, A.item_artist_pid, A.album_pid, A.composer_pid, A.base_location_id, "
    "A.track_number, A.disc_number, A.genre_id, A.category_id, A.location_kind_id, B.has_video, "
    "B.is_podcast, B.is_itunes_u, B.title, B.disc_count, B.track_count, B.total_time_ms, B.year, "
    "B.location, B.file_size, B.is_audible_audio_book, B.date_created, B.date_modified, B.media_kind, "
    "B.bpm, B.comment, B.description, B.description_long, B.copyright, B.bit_rate, B.sample_rate, "
    "B.audio_format, C.user_rating, C.play_count_user, C.date_played, C.date_skipped, "
    "C.skip_count_user, C.hidden FROM item AS A INNER JOIN item_extra AS B ON A.item_pid = B.item_pid "
    "INNER JOIN item_stats AS C ON A.item_pid = C.item_pid;";

// category_id and location_kind_id move to item_extra, and the audio columns come from a fourth
// table, item_playback; with INNER JOIN, an item that has no row in any one of the four tables is
// not returned.
constexpr const char* kItemsiOS7 =
    "SELECT A.item_pid, A.item_artist_pid, A.album_pid, A.composer_pid, A.base_location_id, "
    "A.track_number, A.disc_number, A.genre_id, A.is_video, A.is_podcast, A.is_itunes_u, B.title, "
    "B.disc_count, B.track_count, B.total_time_ms, B.year, B.location, B.file_size, "
    "B.is_audible_audio_book, B.date_created, B.date_modified, B.media_kind, B.bpm, B.comment, "
    "B.description, B.description_long, B.copyright, B.category_id, B.location_kind_id, "
    "C.user_rating, C.play_count_user, C.date_played, C.date_skipped, C.skip_count_user, C.hidden, "
    "D.audio_format, D.bit_rate, D.sample_rate FROM item AS A INNER JOIN item_extra AS B ON "
    "A.item_pid = B.item_pid INNER JOIN item_stats AS C ON A.item_pid = C.item_pid INNER JOIN "
    "item_playback AS D ON A.item_pid = D.item_pid;";

// iOS 7.1 to 8.3.
constexpr const char* kItemsiOS7_1 =
    "SELECT A.item_pid, A.item_artist_pid, A.album_pid, A.composer_pid, A.base_location_id, "
    "A.track_number, A.disc_number, A.genre_id, B.title, B.disc_count, B.track_count, "
    "B.total_time_ms, B.year, B.location, B.file_size, B.is_audible_audio_book, B.date_created, "
    "B.date_modified, B.media_kind, B.bpm, B.comment, B.description, B.description_long, B.copyright, "
    "B.category_id, B.location_kind_id, C.user_rating, C.play_count_user, C.date_played, "
    "C.date_skipped, C.skip_count_user, C.hidden, D.audio_format, D.bit_rate, D.sample_rate FROM item "
    "AS A INNER JOIN item_extra AS B ON A.item_pid = B.item_pid INNER JOIN item_stats AS C ON "
    "A.item_pid = C.item_pid INNER JOIN item_playback AS D ON A.item_pid = D.item_pid;";

// iOS 8.4 on: no creation date.
constexpr const char* kItemsiOS8_4 =
    "SELECT A.item_pid, A.item_artist_pid, A.album_pid, A.composer_pid, A.base_location_id, "
    "A.track_number, A.disc_number, A.genre_id, B.title, B.disc_count, B.track_count, "
    "B.total_time_ms, B.year, B.location, B.file_size, B.is_audible_audio_book, B.date_modified, "
    "B.media_kind, B.bpm, B.comment, B.description, B.description_long, B.copyright, B.category_id, "
    "B.location_kind_id, C.user_rating, C.play_count_user, C.date_played, C.date_skipped, "
    "C.skip_count_user, C.hidden, D.audio_format, D.bit_rate, D.sample_rate FROM item AS A INNER JOIN "
    "item_extra AS B ON A.item_pid = B.item_pid INNER JOIN item_stats AS C ON A.item_pid = C.item_pid "
    "INNER JOIN item_playback AS D ON A.item_pid = D.item_pid;";

}  // namespace

namespace media_library_schema {
// {ItemSQL, FillsPlayedAndSkipped, HasDateCreated, HasContainerItemRows}
const TMediaLibrarySchema kiOS5 = {kItemsiOS5, true, true, false};
// iOS 6 differs from iOS 5 only in its query; both still fill the played and skipped dates.
const TMediaLibrarySchema kiOS6 = {kItemsiOS6, true, true, false};
// From here on FillsPlayedAndSkipped is false, so ForEachItem never assigns DatePlayed or
// DateSkipped for these generations.
const TMediaLibrarySchema kiOS7 = {kItemsiOS7, false, true, false};
const TMediaLibrarySchema kiOS7_1 = {kItemsiOS7_1, false, true, false};
// iOS 8 reuses the 7.1 query unchanged.
const TMediaLibrarySchema kiOS8 = {kItemsiOS7_1, false, true, false};
// The 8.4 query has no date_created column, and HasDateCreated is false to match, so ForEachItem
// never looks that field up.
const TMediaLibrarySchema kiOS8_4 = {kItemsiOS8_4, false, false, false};
const TMediaLibrarySchema kiOS9 = {kItemsiOS8_4, false, false, false};
// Only this generation reads container contents as one row per item instead of one blob per
// container.
const TMediaLibrarySchema kiOS10 = {kItemsiOS8_4, false, false, true};
}  // namespace media_library_schema

// fEpoch2001Copy holds the Apple epoch that the played and skipped seconds are added to in
// ForEachItem.
TMediaLibraryBase::TMediaLibraryBase(const std::string& AFilename, const TMediaLibrarySchema& ASchema)
    : fEpoch2001Copy(platform::DateTime::kAppleEpoch), fSchema(ASchema) {
  fDatabaseFilename = AFilename;
  fDatabaseMustExist = true;
}

// The two fields are looked up once and then follow the current row. Because Add throws on a
// repeated id, a table with a duplicate id ends the load with EMediaLibraryError, and the rows
// before it stay in AItems.
void TMediaLibraryBase::LoadPairs(const char* ASQL, const char* AIdColumn, const char* ANameColumn,
                                  TMediaLibraryDictionary& AItems) {
  EnsureConnected();
  auto query = CreateQuery();
  query->SetSQL(ASQL);
  query->Open();
  if (query->IsEmpty()) return;
  auto& id = query->FieldByName(AIdColumn);
  auto& name = query->FieldByName(ANameColumn);
  for (; !query->Eof(); query->Next()) AItems.Add(id.AsInt64(), name.AsString());
}

void TMediaLibraryBase::LoadGenres(TMediaLibraryDictionary& AItems) {
  LoadPairs("SELECT genre_id, genre FROM genre;", "genre_id", "genre", AItems);
}

void TMediaLibraryBase::LoadArtists(TMediaLibraryDictionary& AItems) {
  LoadPairs("SELECT item_artist_pid, item_artist FROM item_artist;", "item_artist_pid", "item_artist",
            AItems);
}

void TMediaLibraryBase::LoadAlbums(TMediaLibraryDictionary& AItems) {
  LoadPairs("SELECT album_pid, album FROM album;", "album_pid", "album", AItems);
}

void TMediaLibraryBase::LoadComposers(TMediaLibraryDictionary& AItems) {
  LoadPairs("SELECT composer_pid, composer FROM composer;", "composer_pid", "composer", AItems);
}

// The paths here are what an item's BaseLocationId refers to.
void TMediaLibraryBase::LoadBaseLocations(TMediaLibraryDictionary& AItems) {
  LoadPairs("SELECT base_location_id, path FROM base_location;", "base_location_id", "path", AItems);
}

void TMediaLibraryBase::LoadLocationKinds(TMediaLibraryDictionary& AItems) {
  LoadPairs("SELECT location_kind_id, kind FROM location_kind;", "location_kind_id", "kind", AItems);
}

// Appends one record per row; each flag column counts as true when it is nonzero.
void TMediaLibraryBase::LoadContainers(std::vector<TMediaLibraryContainer>& AItems) {
  EnsureConnected();
  auto query = CreateQuery();
  query->SetSQL(
      "SELECT container_pid, name, parent_pid, is_hidden, smart_is_dynamic, smart_is_genius, "
      "smart_is_folder, "
      "smart_is_filtered, smart_is_limited FROM container;");
  query->Open();
  if (query->IsEmpty()) return;
  auto& pid = query->FieldByName("container_pid");
  auto& name = query->FieldByName("name");
  auto& parentPid = query->FieldByName("parent_pid");
  auto& hidden = query->FieldByName("is_hidden");
  auto& dynamic = query->FieldByName("smart_is_dynamic");
  auto& genius = query->FieldByName("smart_is_genius");
  auto& folder = query->FieldByName("smart_is_folder");
  auto& filtered = query->FieldByName("smart_is_filtered");
  auto& limited = query->FieldByName("smart_is_limited");
  for (; !query->Eof(); query->Next()) {
    TMediaLibraryContainer c;
    c.Pid = pid.AsInt64();
    c.Name = name.AsString();
    c.ParentPid = parentPid.AsInt64();
    c.Hidden = hidden.AsInt64() != 0;
    c.IsDynamic = dynamic.AsInt64() != 0;
    c.IsGenius = genius.AsInt64() != 0;
    c.IsFolder = folder.AsInt64() != 0;
    c.IsFiltered = filtered.AsInt64() != 0;
    c.IsLimited = limited.AsInt64() != 0;
    AItems.push_back(std::move(c));
  }
}

// Gives 0 when db_info has no row; only the first row is read.
int64_t TMediaLibraryBase::LoadPrimaryContainerId() {
  EnsureConnected();
  auto query = CreateQuery();
  query->SetSQL("SELECT primary_container_pid FROM db_info;");
  query->Open();
  if (query->IsEmpty()) return 0;
  return query->FieldByName("primary_container_pid").AsInt64();
}

// The result has one list per requested pid, at the same position; a pid with no rows gets an
// empty list. Sorting the requests lets each container found in the table be matched by binary
// search. Example: APids {30, 10, 30} sorts to {(30,0) after (10,1), then (30,2)}; rows of
// container 30 fill items[0], and the loop at the end copies that list to items[2].
std::vector<std::vector<int64_t>> TMediaLibraryBase::LoadContainerItems(const std::vector<int64_t>& APids) {
  std::vector<std::vector<int64_t>> items(APids.size());
  if (APids.empty()) return items;
  // The containers asked for, sorted by pid with their places.
  std::vector<std::pair<int64_t, std::size_t>> wanted;
  wanted.reserve(APids.size());
  for (std::size_t i = 0; i < APids.size(); ++i) wanted.emplace_back(APids[i], i);
  std::sort(wanted.begin(), wanted.end());
  EnsureConnected();
  auto query = CreateQuery();
  const bool rows = fSchema.HasContainerItemRows;
  // Rows of equal position keep the order of the index on (container, position), which ends in
  // the rowid; the blob generation reads the first row of a container in rowid order.
  query->SetSQL(
      rows ? "SELECT container_pid, item_pid FROM container_item ORDER BY container_pid, position, rowid;"
           : "SELECT container_pid, item_pid_data FROM container_items ORDER BY container_pid, rowid;");
  query->Open();
  if (query->IsEmpty()) return items;
  auto& containerPid = query->FieldByName("container_pid");
  auto& data = query->FieldByName(rows ? "item_pid" : "item_pid_data");
  // list is null while the current container was not asked for. started marks the first row,
  // because current's starting 0 could also be a real pid.
  std::vector<int64_t>* list = nullptr;
  int64_t current = 0;
  bool started = false;
  for (; !query->Eof(); query->Next()) {
    if (containerPid.IsNull()) continue;  // names no container
    const int64_t pid = containerPid.AsInt64();
    // A further row of the same container: in row form it adds its item, but only to a requested
    // container; in blob form it is ignored.
    if (started && pid == current) {
      if (rows && list) list->push_back(data.AsInt64());
      continue;  // the blob generation: only a container's first row counts
    }
    started = true;
    current = pid;
    // Searching with (pid, 0) finds the first request for pid, since every position is at least 0.
    const auto at = std::lower_bound(wanted.begin(), wanted.end(), std::pair<int64_t, std::size_t>(pid, 0));
    list = at != wanted.end() && at->first == pid ? &items[at->second] : nullptr;
    if (!list) continue;
    if (rows) {
      list->push_back(data.AsInt64());
      continue;
    }
    // The pids as 8-byte little-endian numbers, one after the other.
    TBinaryStreamReader reader(data.CreateBlobStream());
    // Each pid takes 8 bytes, so the blob's size divided by 8 is the number of pids, and the
    // reserve covers that.
    const int64_t size = reader.Stream().GetSize();
    list->reserve(static_cast<std::size_t>(size / 8 + 1));
    while (reader.Stream().GetPosition() < size) list->push_back(reader.ReadInt64());
  }
  // A container asked for twice: the same list at each place.
  for (std::size_t i = 1; i < wanted.size(); ++i)
    if (wanted[i].first == wanted[i - 1].first) items[wanted[i].second] = items[wanted[i - 1].second];
  return items;
}

void TMediaLibraryBase::LoadItems(TMediaLibraryItems& AItems) {
  // ForEachItem hands the same item object to the visitor for every row, so moving it out here is
  // what keeps each row's values.
  ForEachItem([&AItems](TMediaLibraryItem& AItem) { AItems.push_back(std::move(AItem)); });
}

// Every field is bound once; each row is then read into one reused item and passed to AVisit,
// which must copy or move whatever it keeps. A field the schema lacks keeps the value it had for
// the previous row.
void TMediaLibraryBase::ForEachItem(const TMediaLibraryItemVisitor& AVisit) {
  EnsureConnected();
  auto query = CreateQuery();
  query->SetSQL(fSchema.ItemSQL);
  query->Open();
  if (query->IsEmpty()) return;
  TSqlLiteQuery& q = *query;
  auto& pid = q.FieldByName("item_pid");
  auto& artistPid = q.FieldByName("item_artist_pid");
  auto& albumPid = q.FieldByName("album_pid");
  auto& composerPid = q.FieldByName("composer_pid");
  auto& baseLocationId = q.FieldByName("base_location_id");
  auto& trackNumber = q.FieldByName("track_number");
  auto& discNumber = q.FieldByName("disc_number");
  auto& genreId = q.FieldByName("genre_id");
  auto& categoryId = q.FieldByName("category_id");
  auto& locationKindId = q.FieldByName("location_kind_id");
  auto& title = q.FieldByName("title");
  auto& discCount = q.FieldByName("disc_count");
  auto& trackCount = q.FieldByName("track_count");
  auto& totalTime = q.FieldByName("total_time_ms");
  auto& year = q.FieldByName("year");
  auto& location = q.FieldByName("location");
  auto& fileSize = q.FieldByName("file_size");
  auto& audible = q.FieldByName("is_audible_audio_book");
  // Looked up only when the schema's query selects date_created; otherwise it stays null and
  // DateCreated is skipped below.
  TSqlLiteField* dateCreated = fSchema.HasDateCreated ? &q.FieldByName("date_created") : nullptr;
  auto& dateModified = q.FieldByName("date_modified");
  auto& mediaKind = q.FieldByName("media_kind");
  auto& bpm = q.FieldByName("bpm");
  auto& comment = q.FieldByName("comment");
  auto& description = q.FieldByName("description");
  auto& descriptionLong = q.FieldByName("description_long");
  auto& copyright = q.FieldByName("copyright");
  auto& userRating = q.FieldByName("user_rating");
  auto& playCount = q.FieldByName("play_count_user");
  auto& datePlayed = q.FieldByName("date_played");
  auto& dateSkipped = q.FieldByName("date_skipped");
  auto& skipCount = q.FieldByName("skip_count_user");
  auto& hidden = q.FieldByName("hidden");
  auto& audioFormat = q.FieldByName("audio_format");
  auto& bitRate = q.FieldByName("bit_rate");
  auto& sampleRate = q.FieldByName("sample_rate");
  TMediaLibraryItem item;
  for (; !q.Eof(); q.Next()) {
    item.Pid = pid.AsInt64();
    item.ArtistPid = artistPid.AsInt64();
    item.AlbumPid = albumPid.AsInt64();
    item.ComposerPid = composerPid.AsInt64();
    item.BaseLocationId = baseLocationId.AsInt64();
    item.GenreId = genreId.AsInt64();
    item.CategoryId = categoryId.AsInt64();
    item.LocationKindId = locationKindId.AsInt64();
    item.TrackNumber = FieldAsInt32(trackNumber, 0);
    item.DiscNumber = FieldAsInt32(discNumber, 0);
    item.Title = title.AsString();
    item.DiscCount = FieldAsInt32(discCount, 0);
    item.TrackCount = FieldAsInt32(trackCount, 0);
    // The duration is read as a float, not as an integer count of milliseconds.
    item.TotalTimeMs = totalTime.AsFloat();
    item.Year = static_cast<int32_t>(FieldAsInt64(year, 0));
    item.Location = location.AsString();
    item.FileSize = fileSize.AsInt64();
    item.IsAudibleAudioBook = audible.AsInt64() != 0;
    if (dateCreated) item.DateCreated = FieldAsInt64ToEpoch2001Date(*dateCreated, 0);
    item.DateModified = FieldAsInt64ToEpoch2001Date(dateModified, 0);
    item.MediaKind = static_cast<int32_t>(mediaKind.AsInt64());
    item.Bpm = FieldAsInt32(bpm, 0);
    item.Comment = comment.AsString();
    item.Description = description.AsString();
    item.DescriptionLong = descriptionLong.AsString();
    item.Copyright = copyright.AsString();
    item.UserRating = FieldAsInt32(userRating, 0);
    item.PlayCountUser = playCount.AsInt32();
    // The stored values are seconds from the epoch, turned into days and added to it: a value
    // equal to kSecondsPerDay gives the epoch plus 1.0, one day later.
    if (fSchema.FillsPlayedAndSkipped) {
      item.DatePlayed =
          fEpoch2001Copy + static_cast<double>(datePlayed.AsInt64()) / platform::DateTime::kSecondsPerDay;
      item.DateSkipped =
          fEpoch2001Copy + static_cast<double>(dateSkipped.AsInt64()) / platform::DateTime::kSecondsPerDay;
    }
    item.SkipCountUser = skipCount.AsInt32();
    item.Hidden = hidden.AsInt64() != 0;
    item.AudioFormat = audioFormat.AsInt64();
    item.BitRate = bitRate.AsInt64();
    item.SampleRate = sampleRate.AsFloat();
    // Called once per row, after every field of that row has been set.
    AVisit(item);
  }
}
