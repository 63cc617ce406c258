/*
 * Reads the three SQLite files of a Library.itdb set into a TLibraryItdb: items indexed by pid,
 * containers with their item ids and a parent tree, and a primary container. Load opens each file
 * through OpenFile, which checks the SQLite header and, for a file shorter than its pages,
 * connects to a padded copy of its whole pages instead. Every table is read inside ReadTable,
 * which swallows database errors only while the open file is cut. The genre, location kind and
 * base location maps must be filled before the tables that resolve ids against them, and fAnyCut
 * stays set for the rest of a load, so later files skip rows that name lost records.
 */
#include "readers/music/LibraryItdb.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <unordered_map>
#include <utility>
#include <vector>

#include "foundation/BasicExceptions.h"
#include "readers/music/PlaylistNesting.h"

namespace {
// [[noreturn]] lets callers use a pointer right after checking it against this call.
[[noreturn]] void RaiseUnknown(const char* AWhat, int64_t AId, const char* ATable) {
  throw ELibraryItdbError(FormatText("Library.itdb: %s %lld named in %s is not there", AWhat,
                                     static_cast<long long>(AId), ATable));
}

template <typename TMap, typename TValue>
void AddUnique(TMap& AMap, int64_t AId, TValue AValue, const char* ATable) {
  // emplace reports false when the id is already a key; the first value stays and the error is
  // raised.
  if (!AMap.emplace(AId, std::move(AValue)).second)
    throw ELibraryItdbError(
        FormatText("Library.itdb: id %lld appears twice in %s", static_cast<long long>(AId), ATable));
}
}  // namespace

// ---- the model --------------------------------------------------------------------------------

void TLibraryItdb::AddItem(TLibraryItdbItem AItem) {
  // The index holds the position, not a pointer, since fItems may reallocate; it is taken before
  // push_back, so fItems.size() is the new item's slot, and a duplicate throws before the vector
  // grows. Pointers from FindItem and GetItem last only until the next AddItem.
  if (!fItemIndex.emplace(AItem.Id, fItems.size()).second)
    throw ELibraryItdbError(
        FormatText("Library.itdb: item %lld appears twice", static_cast<long long>(AItem.Id)));
  fItems.push_back(std::move(AItem));
}

TLibraryItdbItem* TLibraryItdb::FindItem(int64_t AId) {
  const auto it = fItemIndex.find(AId);
  return it == fItemIndex.end() ? nullptr : &fItems[it->second];
}

TLibraryItdbItem& TLibraryItdb::GetItem(int64_t AId) {
  const auto it = fItemIndex.find(AId);
  // GetItem does not know which table asked, so the message names none.
  if (it == fItemIndex.end()) RaiseUnknown("item", AId, "a table");
  return fItems[it->second];
}

void TLibraryItdb::AddContainer(std::unique_ptr<TLibraryItdbContainer> AContainer) {
  const int64_t id = AContainer->fId;
  // The duplicate check comes before the push, so a rejected container is never owned or indexed.
  if (fContainerById.count(id))
    throw ELibraryItdbError(
        FormatText("Library.itdb: container %lld appears twice", static_cast<long long>(id)));
  fContainers.push_back(std::move(AContainer));
  // Containers are heap objects held by unique_ptr, so this pointer, fParent and fSubContainers
  // stay valid as fContainers grows.
  fContainerById.emplace(id, fContainers.back().get());
}

TLibraryItdbContainer* TLibraryItdb::FindContainer(int64_t AId) const {
  const auto it = fContainerById.find(AId);
  return it == fContainerById.end() ? nullptr : it->second;
}

// ---- the reader -------------------------------------------------------------------------------

TLibraryItdbDb::TLibraryItdbDb(std::string ALibraryFilename, std::string ADynamicFilename,
                               std::string ALocationsFilename)
    : fLibraryFilename(std::move(ALibraryFilename)),
      fLocationsFilename(std::move(ALocationsFilename)),
      fDynamicFilename(std::move(ADynamicFilename)) {
  // ConnectToDb resets these for every file Load opens.
  fDatabaseFilename = fLibraryFilename;
  fDatabaseMustExist = true;
}

void TLibraryItdbDb::ConnectToDb(const std::string& AFilename) {
  // Closes any connection to the previous file before the filename changes.
  Disconnect();
  fDatabaseFilename = AFilename;
  fDatabaseMustExist = true;
  EnsureConnected();
}

// Order matters: genres before items (LoadItems looks them up), items before the avformat,
// location and stats rows that attach to them, containers before their items and links, and
// location kinds before locations. LinkContainers runs no SQL, so it is not wrapped in ReadTable.
// A file OpenFile cannot read skips its tables while the others still load.
void TLibraryItdbDb::Load(TLibraryItdb& AData) {
  if (OpenFile(fLibraryFilename, "Library.itdb", AData)) {
    ReadTable([&] { LoadLocationKinds(); });
    ReadTable([&] { LoadGenres(); });
    ReadTable([&] { LoadItems(AData); });
    ReadTable([&] { LoadItemAVFormatData(AData); });
    ReadTable([&] { LoadContainers(AData); });
    ReadTable([&] { LoadContainerItems(AData); });
    LinkContainers(AData);
    ReadTable([&] { LoadPrimaryContainer(AData); });
  }
  if (OpenFile(fLocationsFilename, "Locations.itdb", AData)) {
    ReadTable([&] { LoadBaseLocations(); });
    ReadTable([&] { LoadItemLocations(AData); });
  }
  if (OpenFile(fDynamicFilename, "Dynamic.itdb", AData)) ReadTable([&] { LoadItemDynamicData(AData); });
}

namespace {
// Most significant byte first; for example bytes 0x10 0x00 give 4096. Up to four bytes fit the
// result.
uint32_t BigEndian(const unsigned char* ABytes, int ACount) {
  uint32_t value = 0;
  for (int i = 0; i < ACount; ++i) value = value << 8 | ABytes[i];
  return value;
}
}  // namespace

bool TLibraryItdbDb::OpenFile(const std::string& AFilename, const std::string& ARole, TLibraryItdb& AData) {
  // fCut describes only the file being opened; fAnyCut is never cleared.
  fCut = false;
  std::error_code error;
  // The error_code form turns a missing file into error, which skips the header read and leaves
  // cut false, so ConnectToDb meets the missing file itself.
  const auto size = std::filesystem::file_size(AFilename, error);
  // Zeroed, so a short read leaves zeros rather than stale bytes.
  unsigned char header[100] = {};
  if (!error && size > 0)
    std::ifstream(AFilename, std::ios::binary).read(reinterpret_cast<char*>(header), 100);
  static const char kMagic[] = "SQLite format 3";  // with its terminating zero: 16 bytes
  uint64_t pageSize = 0, declared = 0;
  bool cut = false;
  // Under 100 bytes there is no whole header: the file counts as cut when the bytes it has match
  // the start of the magic. pageSize stays 0, so whole is 0 and the file is reported unreadable.
  if (!error && size > 0 && size < 100) {
    cut = std::memcmp(header, kMagic, std::min<size_t>(size, sizeof kMagic)) == 0;
  } else if (!error && size >= 100 && std::memcmp(header, kMagic, sizeof kMagic) == 0) {
    // SQLite stores 65536 as the value 1 in this two-byte field.
    pageSize = BigEndian(header + 16, 2);
    if (pageSize == 1) pageSize = 65536;
    // The page count in the header counts only when the change counter matches its copy.
    if (BigEndian(header + 28, 4) != 0 && std::memcmp(header + 24, header + 92, 4) == 0)
      declared = BigEndian(header + 28, 4);
    // A page size under 512 is not judged, and a file without the magic is never cut; both go to
    // SQLite as they are. Example: page size 4096, 10 declared pages, 30000 bytes: 30000 < 40960,
    // so the file is cut.
    cut = pageSize >= 512 && (size < declared * pageSize || size % pageSize != 0);
  }
  if (!cut) {
    ConnectToDb(AFilename);
    return true;
  }
  // fAnyCut stays set, so later files of this load also skip rows naming lost records.
  fCut = fAnyCut = true;
  // In the example, 30000 / 4096 gives 7 whole pages; the 1328 bytes of the partial eighth page
  // are dropped.
  const uint64_t whole = pageSize ? size / pageSize : 0;
  AData.AddWarning(FormatText(
      "The database file %s is truncated: it has %llu bytes%s; the records of its first %llu whole pages are loaded, the rest is left out",
      ARole.c_str(), static_cast<unsigned long long>(size),
      declared ? FormatText(" where its header declares %llu",
                            static_cast<unsigned long long>(declared * pageSize))
                     .c_str()
               : "",
      static_cast<unsigned long long>(whole)));
  // With no whole page nothing is readable; disconnecting keeps the previous file's connection
  // from staying open for the skipped tables.
  if (whole == 0) {
    Disconnect();
    return false;
  }
  // The copy holds the whole pages; the rest, up to the size the header gives, reads as zeros
  // (a hole in the file), so a table that reaches there is an error of the database, never a
  // record of zeros, and every table's first page stays within the database.
  const std::string copy = fCutCopies.Add("Cut", ".itdb");
  {
    std::ifstream in(AFilename, std::ios::binary);
    std::ofstream out(copy, std::ios::binary);
    std::vector<char> page(pageSize);
    // The loop also stops if a read from the original fails, leaving fewer pages in the copy.
    for (uint64_t i = 0; i < whole && in.read(page.data(), static_cast<std::streamsize>(pageSize)); ++i)
      out.write(page.data(), static_cast<std::streamsize>(pageSize));
    if (!out) throw ELibraryItdbError("Library.itdb: cannot copy the truncated file " + ARole);
  }
  // The copy spans at least the original's size rounded up to pages and at most the declared
  // count, the latter capped at whole plus 1 GiB of pages. Example: ceil(30000 / 4096) = 8,
  // min(10, 7 + 262144) = 10, so 10 pages; with no declared count (the counters differ) it is 8.
  const uint64_t pages = std::max<uint64_t>(
      (size + pageSize - 1) / pageSize, std::min<uint64_t>(declared, whole + (uint64_t(1) << 30) / pageSize));
  // Growing the file pads it with zero bytes past the copied pages.
  std::filesystem::resize_file(copy, pages * pageSize);
  ConnectToDb(copy);
  return true;
}

template <class TRead>
void TLibraryItdbDb::ReadTable(TRead ARead) {
  // Only ESqlLiteDbError is caught: ELibraryItdbError from a missing reference still propagates,
  // even in a cut file.
  try {
    ARead();
  } catch (const ESqlLiteDbError&) {
    // fCut, not fAnyCut: a database error in a whole file still raises even after an earlier file
    // was cut.
    if (!fCut) throw;
  }
}

std::unique_ptr<TSqlLiteQuery> TLibraryItdbDb::OpenQuery(const std::string& ASQL) {
  auto query = CreateQuery();
  query->SetSQL(ASQL);
  query->Open();
  // Callers return early on null, so an empty table leaves their maps and records untouched.
  if (query->IsEmpty()) return nullptr;
  return query;
}

void TLibraryItdbDb::LoadLocationKinds() {
  auto query = OpenQuery("SELECT id, kind FROM location_kind_map;");
  if (!query) return;
  auto& id = query->FieldByName("id");
  auto& kind = query->FieldByName("kind");
  for (; !query->Eof(); query->Next())
    AddUnique(fLocationKinds, id.AsInt64(), TLocationKindItem{id.AsInt64(), kind.AsString()},
              "location_kind_map");
}

void TLibraryItdbDb::LoadGenres() {
  auto query = OpenQuery("SELECT id, genre FROM genre_map;");
  if (!query) return;
  auto& id = query->FieldByName("id");
  auto& genre = query->FieldByName("genre");
  for (; !query->Eof(); query->Next())
    AddUnique(fGenres, id.AsInt64(), TGenreItem{id.AsInt64(), genre.AsString()}, "genre_map");
}

void TLibraryItdbDb::LoadItems(TLibraryItdb& AData) {
  auto query = OpenQuery(
      "SELECT pid, title, artist, composer, album, comment, total_time_ms, relative_volume, bpm, genre_id, "
      "category_id, album_pid, track_number, year, is_song, is_movie, is_ringtone, is_podcast, is_tv_show, "
      "is_audio_book, is_music_video, is_itunes_u, is_voice_memo, is_home_video, media_kind FROM item;");
  if (!query) return;
  TSqlLiteQuery& q = *query;
  auto& pid = q.FieldByName("pid");
  auto& title = q.FieldByName("title");
  auto& artist = q.FieldByName("artist");
  auto& composer = q.FieldByName("composer");
  auto& album = q.FieldByName("album");
  auto& comment = q.FieldByName("comment");
  auto& totalTime = q.FieldByName("total_time_ms");
  auto& relativeVolume = q.FieldByName("relative_volume");
  auto& bpm = q.FieldByName("bpm");
  auto& genreId = q.FieldByName("genre_id");
  auto& categoryId = q.FieldByName("category_id");
  auto& albumPid = q.FieldByName("album_pid");
  auto& trackNumber = q.FieldByName("track_number");
  auto& year = q.FieldByName("year");
  auto& isSong = q.FieldByName("is_song");
  auto& isMovie = q.FieldByName("is_movie");
  auto& isRingtone = q.FieldByName("is_ringtone");
  auto& isPodcast = q.FieldByName("is_podcast");
  auto& isTvShow = q.FieldByName("is_tv_show");
  auto& isAudioBook = q.FieldByName("is_audio_book");
  auto& isMusicVideo = q.FieldByName("is_music_video");
  auto& isITunesU = q.FieldByName("is_itunes_u");
  auto& isVoiceMemo = q.FieldByName("is_voice_memo");
  auto& isHomeVideo = q.FieldByName("is_home_video");
  auto& mediaKind = q.FieldByName("media_kind");
  for (; !q.Eof(); q.Next()) {
    TLibraryItdbItem item;  // a fresh record per row: nothing carries over from the previous one
    item.Id = pid.AsInt64();
    item.Title = title.AsString();
    item.Artist = artist.AsString();
    item.Composer = composer.AsString();
    item.Album = album.AsString();
    item.Comment = comment.AsString();
    item.TotalTimeMs = totalTime.AsInt64();
    item.RelativeVolume = relativeVolume.AsInt64();
    item.Bpm = bpm.AsInt64();
    // An unknown genre_id leaves Genre at its defaults, id 0 and empty name, instead of raising.
    const auto genre = fGenres.find(genreId.AsInt64());
    if (genre != fGenres.end()) item.Genre = genre->second;
    item.CategoryId = categoryId.AsInt64();
    item.AlbumId = albumPid.AsInt64();
    item.TrackNumber = trackNumber.AsInt64();
    item.Year = year.AsInt64();
    // Any nonzero value sets a flag.
    item.IsSong = isSong.AsInt64() != 0;
    item.IsMovie = isMovie.AsInt64() != 0;
    item.IsRingtone = isRingtone.AsInt64() != 0;
    item.IsPodcast = isPodcast.AsInt64() != 0;
    item.IsTvShow = isTvShow.AsInt64() != 0;
    item.IsAudiobook = isAudioBook.AsInt64() != 0;
    item.IsMusicVideo = isMusicVideo.AsInt64() != 0;
    item.IsITunesU = isITunesU.AsInt64() != 0;
    item.IsVoiceMemo = isVoiceMemo.AsInt64() != 0;
    item.IsHomeVideo = isHomeVideo.AsInt64() != 0;
    item.MediaKind = mediaKind.AsInt64();
    // AddItem raises if this pid was already added.
    AData.AddItem(std::move(item));
  }
}

void TLibraryItdbDb::LoadItemAVFormatData(TLibraryItdb& AData) {
  auto query = OpenQuery("SELECT item_pid, sample_rate, bit_rate FROM avformat_info;");
  if (!query) return;
  auto& itemPid = query->FieldByName("item_pid");
  auto& sampleRate = query->FieldByName("sample_rate");
  auto& bitRate = query->FieldByName("bit_rate");
  for (; !query->Eof(); query->Next()) {
    TLibraryItdbItem* item = AData.FindItem(itemPid.AsInt64());
    // A missing item raises only when no file of this load was cut.
    if (!item && fAnyCut) continue;  // the item was in the part that is lost
    if (!item) RaiseUnknown("item", itemPid.AsInt64(), "avformat_info");
    item->SampleRate = sampleRate.AsInt64();
    item->BitRate = bitRate.AsInt64();
  }
}

void TLibraryItdbDb::LoadContainers(TLibraryItdb& AData) {
  auto query = OpenQuery("SELECT pid, parent_pid, name, is_hidden, smart_is_dynamic FROM container;");
  if (!query) return;
  auto& pid = query->FieldByName("pid");
  auto& parentPid = query->FieldByName("parent_pid");
  auto& name = query->FieldByName("name");
  auto& isHidden = query->FieldByName("is_hidden");
  auto& smartIsDynamic = query->FieldByName("smart_is_dynamic");
  for (; !query->Eof(); query->Next()) {
    auto container = std::make_unique<TLibraryItdbContainer>();
    container->fId = pid.AsInt64();
    // fHasParentId tells a NULL parent_pid from a stored 0, since fParentId holds 0 for both.
    container->fHasParentId = !parentPid.IsNull();
    container->fParentId = FieldAsInt64(parentPid, 0);
    container->fName = name.AsString();
    container->fIsHidden = isHidden.AsInt64() != 0;
    container->fIsSmart = smartIsDynamic.AsInt64() != 0;
    AData.AddContainer(std::move(container));
  }
}

void TLibraryItdbDb::LoadContainerItems(TLibraryItdb& AData) {
  // With no containers every row would be dropped, so the table is not read at all.
  if (AData.Containers().empty()) return;
  // One statement for all containers: a table without an index on the container is scanned once,
  // not once per container. Rows of containers that are not there belong to nothing.
  auto query = CreateQuery();
  // CreateQuery rather than OpenQuery: an empty result just starts at Eof.
  query->SetSQL("SELECT container_pid, item_pid FROM item_to_container ORDER BY rowid;");
  query->Open();
  auto& containerPid = query->FieldByName("container_pid");
  auto& itemPid = query->FieldByName("item_pid");
  TLibraryItdbContainer* container = nullptr;
  int64_t containerId = 0;
  for (; !query->Eof(); query->Next()) {
    if (containerPid.IsNull()) continue;
    const int64_t id = containerPid.AsInt64();
    // A container's rows mostly come together.
    if (!container || id != containerId) {
      container = AData.FindContainer(id);
      containerId = id;
    }
    // Item ids are not checked here; the loader checks them against its tracks.
    if (container) container->fItems.push_back(itemPid.AsInt64());
  }
}

void TLibraryItdbDb::LinkContainers(TLibraryItdb& AData) {
  // A parent that is not there leaves its container on top; one that closes a cycle is left out
  // for the cycle's last container.
  const auto& containers = AData.Containers();
  std::unordered_map<const TLibraryItdbContainer*, uint32_t> indexOf;
  indexOf.reserve(containers.size());
  for (const auto& container : containers)
    indexOf.emplace(container.get(), static_cast<uint32_t>(indexOf.size()));
  std::vector<TPlaylistLink> links;
  for (std::size_t i = 0; i < containers.size(); ++i) {
    if (!containers[i]->fHasParentId) continue;
    // A parent id with no container adds no link, leaving the child on top.
    if (TLibraryItdbContainer* parent = AData.FindContainer(containers[i]->fParentId))
      links.push_back({static_cast<uint32_t>(i), indexOf.at(parent)});
  }
  // Parents[i] gives each container's parent index or kNone; Kept lists the indices in links of
  // the links that stayed.
  const TPlaylistNesting nesting = NestPlaylistLinks(containers.size(), links);
  for (std::size_t i = 0; i < containers.size(); ++i) {
    const uint32_t parent = nesting.Parents[i];
    containers[i]->fParent = parent == TPlaylistNesting::kNone ? nullptr : containers[parent].get();
    // Cleared first so linking again does not add children twice.
    containers[i]->fSubContainers.clear();
  }
  for (const std::size_t kept : nesting.Kept)
    containers[links[kept].Parent]->fSubContainers.push_back(containers[links[kept].Child].get());
}

void TLibraryItdbDb::LoadPrimaryContainer(TLibraryItdb& AData) {
  // Reset first so an empty db_info, only NULL rows, or a lost container leave no primary
  // container.
  AData.SetPrimaryContainer(nullptr);
  auto query = OpenQuery("SELECT primary_container_pid FROM db_info;");
  if (!query) return;
  auto& primary = query->FieldByName("primary_container_pid");
  for (; !query->Eof(); query->Next()) {
    // The first non-NULL row decides; later rows are ignored.
    if (primary.IsNull()) continue;
    TLibraryItdbContainer* container = AData.FindContainer(primary.AsInt64());
    if (!container && fAnyCut) return;
    if (!container) RaiseUnknown("container", primary.AsInt64(), "db_info");
    AData.SetPrimaryContainer(container);
    return;
  }
}

void TLibraryItdbDb::LoadBaseLocations() {
  auto query = OpenQuery("SELECT id, path FROM base_location;");
  if (!query) return;
  auto& id = query->FieldByName("id");
  auto& path = query->FieldByName("path");
  for (; !query->Eof(); query->Next())
    AddUnique(fBaseLocations, id.AsInt64(), TBaseLocationItem{id.AsInt64(), path.AsString()},
              "base_location");
}

void TLibraryItdbDb::LoadItemLocations(TLibraryItdb& AData) {
  auto query = OpenQuery("SELECT item_pid, base_location_id, location, kind_id, file_size FROM location;");
  if (!query) return;
  auto& itemPid = query->FieldByName("item_pid");
  auto& baseLocationId = query->FieldByName("base_location_id");
  auto& location = query->FieldByName("location");
  auto& kindId = query->FieldByName("kind_id");
  auto& fileSize = query->FieldByName("file_size");
  for (; !query->Eof(); query->Next()) {
    TLibraryItdbItem* found = AData.FindItem(itemPid.AsInt64());
    const auto base = fBaseLocations.find(baseLocationId.AsInt64());
    const auto kind = fLocationKinds.find(kindId.AsInt64());
    // In a cut load a row whose item, base location or kind is missing is skipped; otherwise the
    // checks below raise, the item first.
    if (fAnyCut && (!found || base == fBaseLocations.end() || kind == fLocationKinds.end())) continue;
    TLibraryItdbItem& item = found ? *found : AData.GetItem(itemPid.AsInt64());
    if (base == fBaseLocations.end()) RaiseUnknown("base location", baseLocationId.AsInt64(), "location");
    if (kind == fLocationKinds.end()) RaiseUnknown("location kind", kindId.AsInt64(), "location");
    item.BaseLocation = base->second;
    // For example base path "/a" and location "b/c.mp3" give "/a/b/c.mp3".
    item.Location = base->second.Path + "/" + location.AsString();
    item.LocationKind = kind->second;
    item.FileSize = fileSize.AsInt64();
  }
}

void TLibraryItdbDb::LoadItemDynamicData(TLibraryItdb& AData) {
  auto query = OpenQuery("SELECT item_pid, play_count_user, user_rating FROM item_stats;");
  if (!query) return;
  auto& itemPid = query->FieldByName("item_pid");
  auto& playCount = query->FieldByName("play_count_user");
  auto& userRating = query->FieldByName("user_rating");
  for (; !query->Eof(); query->Next()) {
    TLibraryItdbItem* item = AData.FindItem(itemPid.AsInt64());
    // Same rule as for avformat_info: a missing item is skipped only in a load with a cut file.
    if (!item && fAnyCut) continue;
    if (!item) RaiseUnknown("item", itemPid.AsInt64(), "item_stats");
    item->PlayCount = playCount.AsInt64();
    // Integer division truncates: 60 gives 3, 50 gives 2.
    item->Rating = userRating.AsInt64() / 20;  // 0-100 becomes 0-5
  }
}
