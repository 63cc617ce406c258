/*
 * Reads an iOS device's Photos.sqlite into the device's photo database. A loader subclass picks a
 * schema reader for the device's version. TPhotosSqliteLoader::Load downloads the database and its
 * companion files into temporary copies. The reader fills a TPhotos with assets, albums and album
 * members, in that order. LoadLyDevice then turns them into photos and albums, sharing picture
 * caches with photos already listed from the camera folder, and the copies are deleted when Load
 * returns or throws.
 */
#include "readers/photos/PhotosSqlite.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "foundation/IOUtils.h"
#include "foundation/PathUtils.h"
#include "model/ListErrors.h"
#include "model/LyPhotoDatabase.h"
#include "platform/TempFiles.h"
#include "platform/TextUtils.h"
#include "readers/photos/PhotoCachers.h"

namespace {
// Assets of iOS 5 to 8.4: the only asset query that also selects ZORIGINALPATH, which LoadAssets
// reads only when the schema's HasOriginalPath is set.
constexpr char kAssetsSQLiOS5[] =
    "SELECT A.Z_PK, A.ZDIRECTORY, A.ZFILENAME, B.ZORIGINALPATH, B.ZORIGINALFILENAME FROM ZGENERICASSET AS A "
    "INNER JOIN ZADDITIONALASSETATTRIBUTES AS B ON A.Z_PK = B.Z_PK ORDER BY A.Z_PK";
// Assets of iOS 9 to 13: the same join without ZORIGINALPATH.
constexpr char kAssetsSQLiOS9[] =
    "SELECT A.Z_PK, A.ZDIRECTORY, A.ZFILENAME, B.ZORIGINALFILENAME FROM ZGENERICASSET AS A "
    "INNER JOIN ZADDITIONALASSETATTRIBUTES AS B ON A.Z_PK = B.Z_PK ORDER BY A.Z_PK";
// Assets of iOS 16 on, where the asset table is ZASSET instead of ZGENERICASSET.
constexpr char kAssetsSQLiOS16[] =
    "SELECT A.Z_PK, A.ZDIRECTORY, A.ZFILENAME, B.ZORIGINALFILENAME FROM ZASSET AS A "
    "INNER JOIN ZADDITIONALASSETATTRIBUTES AS B ON A.Z_PK = B.Z_PK ORDER BY A.Z_PK";
// Albums of iOS 5 to 8.4; kind 1000 is kPhotosAlbumKindCameraRoll, which LoadLyDevice maps onto
// the device's existing camera roll album.
constexpr char kAlbumsSQLiOS5[] =
    "SELECT Z_PK, ZTITLE, ZKIND FROM ZGENERICALBUM WHERE ZKIND IN (1000, 1550) ORDER BY ZTITLE";
// Albums of iOS 9 to 13: only kind 2, so no camera roll row appears from these generations.
constexpr char kAlbumsSQLiOS9[] =
    "SELECT Z_PK, ZTITLE, ZKIND FROM ZGENERICALBUM WHERE ZKIND IN (2) ORDER BY ZTITLE";
// Albums of iOS 16 on: the kinds of both earlier queries together. Ordering by title fixes the
// order in which LoadLyDevice adds the albums.
constexpr char kAlbumsSQLiOS16[] =
    "SELECT Z_PK, ZTITLE, ZKIND FROM ZGENERICALBUM WHERE ZKIND IN (1000, 1550, 2) ORDER BY ZTITLE";

// Replaces a blank title only where the schema sets NameUntitledAlbums.
constexpr char kUntitledAlbumName[] = "Untitled";

// The name without its last extension ("IMG_0001.HEIC" -> "IMG_0001"); a backslash is part of
// the name.
std::string RemoveExtension(const std::string& AName) {
  // The extension's length is cut from the end, so a name without an extension comes back whole.
  return AName.substr(0, AName.size() - ExtractPathExt(AName).size());
}
}  // namespace

// Defines each generation's static kSchema; the arguments follow the field order of
// TPhotosDbSchema, so a new field must be added here and in every entry below in the same
// position.
#define LY_SCHEMA(Name, Assets, OriginalPath, Albums, AllPhotos, Untitled, Join, AlbumColumn, Column) \
  const TPhotosDbSchema Name::kSchema = {Assets,   OriginalPath, Albums,      AllPhotos,              \
                                         Untitled, Join,         AlbumColumn, Column};
// iOS 5 to 8.4 share the iOS 5 asset and album queries and differ only in the numbered join table;
// from iOS 9 the original path is dropped and "All Photos" is added; iOS 16 also names untitled
// albums.
LY_SCHEMA(TPhotosDbiOS5, kAssetsSQLiOS5, true, kAlbumsSQLiOS5, false, false,
          "SELECT Z_6ALBUMS, Z_11ASSETS FROM Z_6ASSETS ORDER BY Z_6ALBUMS, Z_11ASSETS", "Z_6ALBUMS",
          "Z_11ASSETS")
LY_SCHEMA(TPhotosDbiOS6, kAssetsSQLiOS5, true, kAlbumsSQLiOS5, false, false,
          "SELECT Z_8ALBUMS, Z_14ASSETS FROM Z_8ASSETS ORDER BY Z_8ALBUMS, Z_14ASSETS", "Z_8ALBUMS",
          "Z_14ASSETS")
LY_SCHEMA(TPhotosDbiOS7, kAssetsSQLiOS5, true, kAlbumsSQLiOS5, false, false,
          "SELECT Z_11ALBUMS, Z_17ASSETS FROM Z_11ASSETS ORDER BY Z_11ALBUMS, Z_17ASSETS", "Z_11ALBUMS",
          "Z_17ASSETS")
LY_SCHEMA(TPhotosDbiOS8, kAssetsSQLiOS5, true, kAlbumsSQLiOS5, false, false,
          "SELECT Z_16ALBUMS, Z_23ASSETS FROM Z_16ASSETS ORDER BY Z_16ALBUMS, Z_23ASSETS", "Z_16ALBUMS",
          "Z_23ASSETS")
LY_SCHEMA(TPhotosDbiOS8_4, kAssetsSQLiOS5, true, kAlbumsSQLiOS5, false, false,
          "SELECT Z_17ALBUMS, Z_24ASSETS FROM Z_17ASSETS ORDER BY Z_17ALBUMS, Z_24ASSETS", "Z_17ALBUMS",
          "Z_24ASSETS")
LY_SCHEMA(TPhotosDbiOS9, kAssetsSQLiOS9, false, kAlbumsSQLiOS9, true, false,
          "SELECT Z_15ALBUMS, Z_22ASSETS FROM Z_15ASSETS ORDER BY Z_15ALBUMS, Z_22ASSETS", "Z_15ALBUMS",
          "Z_22ASSETS")
LY_SCHEMA(TPhotosDbiOS11, kAssetsSQLiOS9, false, kAlbumsSQLiOS9, true, false,
          "SELECT Z_20ALBUMS, Z_27ASSETS FROM Z_20ASSETS ORDER BY Z_20ALBUMS, Z_27ASSETS", "Z_20ALBUMS",
          "Z_27ASSETS")
LY_SCHEMA(TPhotosDbiOS12, kAssetsSQLiOS9, false, kAlbumsSQLiOS9, true, false,
          "SELECT Z_23ALBUMS, Z_30ASSETS FROM Z_23ASSETS ORDER BY Z_23ALBUMS, Z_30ASSETS", "Z_23ALBUMS",
          "Z_30ASSETS")
LY_SCHEMA(TPhotosDbiOS13, kAssetsSQLiOS9, false, kAlbumsSQLiOS9, true, false,
          "SELECT Z_26ALBUMS, Z_34ASSETS FROM Z_26ASSETS ORDER BY Z_26ALBUMS, Z_34ASSETS", "Z_26ALBUMS",
          "Z_34ASSETS")
LY_SCHEMA(TPhotosDbiOS16_5, kAssetsSQLiOS16, false, kAlbumsSQLiOS16, true, true,
          "SELECT Z_28ALBUMS, Z_3ASSETS FROM Z_28ASSETS ORDER BY Z_28ALBUMS, Z_3ASSETS", "Z_28ALBUMS",
          "Z_3ASSETS")
#undef LY_SCHEMA

TPhotosDb::TPhotosDb(const std::string& AFilename) {
  fDatabaseFilename = AFilename;
  fDatabaseMustExist = true;
}

// The order is required: LoadAlbums builds "All Photos" from the assets already read, and
// LoadAlbumItems appends to the albums already read.
void TPhotosDb::Load(TPhotos& AData) {
  LoadAssets(AData);
  LoadAlbums(AData);
  LoadAlbumItems(AData);
}

TPhotosDbSchemaReader::TPhotosDbSchemaReader(const std::string& AFilename, const TPhotosDbSchema& ASchema)
    : TPhotosDb(AFilename), fSchema(ASchema) {}

void TPhotosDbSchemaReader::LoadAssets(TPhotos& AData) {
  EnsureConnected();
  auto query = CreateQuery();
  query->SetSQL(fSchema.AssetsSQL);
  query->Open();
  // An empty result adds nothing; the fields are looked up only once rows exist.
  if (query->IsEmpty()) return;
  auto& id = query->FieldByName("Z_PK");
  auto& directory = query->FieldByName("ZDIRECTORY");
  auto& filename = query->FieldByName("ZFILENAME");
  auto& originalFilename = query->FieldByName("ZORIGINALFILENAME");
  // The column is asked for only where the schema's query selects it; the iOS 9 and later queries
  // have no ZORIGINALPATH.
  TSqlLiteField* originalPath = fSchema.HasOriginalPath ? &query->FieldByName("ZORIGINALPATH") : nullptr;
  for (; !query->Eof(); query->Next()) {
    TGenericAsset asset;
    asset.Id = id.AsInt64();
    asset.Filename = directory.AsString() + "/" + filename.AsString();
    asset.OriginalFilename = originalFilename.AsString();
    if (originalPath) asset.OriginalPath = originalPath->AsString();
    // Each Z_PK may appear once; on a repeat the load throws, and the assets read before it stay
    // in AData.
    if (!AData.GenericAssets().try_emplace(asset.Id, std::move(asset)).second)
      throw EListError("Duplicates not allowed");
  }
}

void TPhotosDbSchemaReader::LoadAlbums(TPhotos& AData) {
  // The synthetic album has id -1 and kind -1 and lists every asset in ascending Z_PK order,
  // because GenericAssets is a std::map; it is pushed first, ahead of the database's albums.
  if (fSchema.AddAllPhotosAlbum) {
    auto all = std::make_unique<TGenericAlbum>(-1, -1, kAllPhotosAlbumName);
    all->Items().reserve(AData.GenericAssets().size());
    for (const auto& entry : AData.GenericAssets()) all->Items().push_back(entry.first);
    AData.GenericAlbums().push_back(std::move(all));
  }
  EnsureConnected();
  auto query = CreateQuery();
  query->SetSQL(fSchema.AlbumsSQL);
  query->Open();
  // With no album rows the only album is "All Photos", if the schema adds it.
  if (query->IsEmpty()) return;
  auto& id = query->FieldByName("Z_PK");
  auto& title = query->FieldByName("ZTITLE");
  auto& kind = query->FieldByName("ZKIND");
  for (; !query->Eof(); query->Next()) {
    std::string name = title.AsString();
    // Only blank titles change; a non-blank title is kept exactly as stored.
    if (fSchema.NameUntitledAlbums && platform::Text::IsBlank(name)) name = kUntitledAlbumName;
    AData.GenericAlbums().push_back(
        std::make_unique<TGenericAlbum>(id.AsInt64(), kind.AsInt64(), std::move(name)));
  }
}

void TPhotosDbSchemaReader::LoadAlbumItems(TPhotos& AData) {
  // The albums by id; albums of one id each get its rows.
  std::vector<std::pair<int64_t, TGenericAlbum*>> albums;
  albums.reserve(AData.GenericAlbums().size());
  for (const auto& album : AData.GenericAlbums()) albums.emplace_back(album->Id(), album.get());
  // With no albums there is nothing to append to, and the join table is never queried.
  if (albums.empty()) return;
  // Sorting by id lets equal_range find every album entry of one id; stable_sort keeps such
  // entries in their original order.
  std::stable_sort(albums.begin(), albums.end(),
                   [](const auto& ALeft, const auto& ARight) { return ALeft.first < ARight.first; });
  EnsureConnected();
  auto query = CreateQuery();
  query->SetSQL(fSchema.AlbumItemsSQL);
  query->Open();
  if (query->IsEmpty()) return;
  // The column names differ per generation (for iOS 5, Z_6ALBUMS and Z_11ASSETS), so they come
  // from the schema.
  auto& albumId = query->FieldByName(fSchema.AlbumColumn);
  auto& asset = query->FieldByName(fSchema.AssetColumn);
  // The rows come by album: each album is looked up once.
  using TRange = std::pair<decltype(albums)::iterator, decltype(albums)::iterator>;
  TRange range{albums.end(), albums.end()};
  // The started flag, not this initial value, forces the first lookup, so an album id of 0 is
  // still found.
  int64_t current = 0;
  bool started = false;
  for (; !query->Eof(); query->Next()) {
    if (albumId.IsNull()) continue;  // in no album
    const int64_t id = albumId.AsInt64();
    // The query is ordered by album, so a lookup happens only when the album id changes: rows for
    // albums 3, 3, 7 cost two lookups.
    if (!started || id != current) {
      started = true;
      current = id;
      range =
          std::equal_range(albums.begin(), albums.end(), std::pair<int64_t, TGenericAlbum*>(id, nullptr),
                           [](const auto& ALeft, const auto& ARight) { return ALeft.first < ARight.first; });
    }
    // An id that matches no album gives an empty range and the row is dropped; an id shared by
    // several albums adds the asset to each of them.
    for (auto it = range.first; it != range.second; ++it) it->second->Items().push_back(asset.AsInt64());
  }
}

// Majors 10, 14, 15 and 17 reuse the previous generation's schema; any other major below 5 or
// above 17 gives nothing, and the caller then loads no photos.
std::unique_ptr<TPhotosDb> CreatePhotosDbForProductVersion(int AMajor, int AMinor,
                                                           const std::string& AFilename) {
  switch (AMajor) {
    case 5:
      return std::make_unique<TPhotosDbiOS5>(AFilename);
    case 6:
      return std::make_unique<TPhotosDbiOS6>(AFilename);
    case 7:
      return std::make_unique<TPhotosDbiOS7>(AFilename);
    case 8:
      // 8.4 and later 8.x minors use the 8.4 join table Z_17ASSETS; 8.0 to 8.3 use Z_16ASSETS.
      if (AMinor >= 4) return std::make_unique<TPhotosDbiOS8_4>(AFilename);
      return std::make_unique<TPhotosDbiOS8>(AFilename);
    case 9:
    case 10:
      return std::make_unique<TPhotosDbiOS9>(AFilename);
    case 11:
      return std::make_unique<TPhotosDbiOS11>(AFilename);
    case 12:
      return std::make_unique<TPhotosDbiOS12>(AFilename);
    case 13:
    case 14:
    case 15:
      return std::make_unique<TPhotosDbiOS13>(AFilename);
    case 16:
    case 17:
      return std::make_unique<TPhotosDbiOS16_5>(AFilename);
    default:
      return nullptr;
  }
}

TPhotosSqliteLoader::TPhotosSqliteLoader(TLyDevice* ADevice, std::shared_ptr<IDebugLog> ADebugLog)
    : fDevice(ADevice), fDebugLog(std::move(ADebugLog)) {}

namespace {
// Deletes the local copies when the load ends, whichever way.
class TLocalCopies {
 public:
  // Deletes every listed path, including companions the device did not have.
  explicit TLocalCopies(std::vector<std::string> AFiles) : fFiles(std::move(AFiles)) {}
  ~TLocalCopies() {
    for (const std::string& file : fFiles) DeleteFile(file, 1, 0);
  }
  TLocalCopies(const TLocalCopies&) = delete;
  TLocalCopies& operator=(const TLocalCopies&) = delete;

 private:
  std::vector<std::string> fFiles;
};
}  // namespace

void TPhotosSqliteLoader::Load(const std::string& ADatabaseFilename,
                               const std::shared_ptr<ILyProgress>& AProgress) {
  TLyProgressPlacebo placebo;
  // Without a progress object the calls go to a local placebo, so the steps below need no null
  // checks.
  ILyProgress& progress = AProgress ? *AProgress : placebo;
  progress.SetProgressIndeterminate();
  progress.SetCurrentTask("Loading database");
  progress.SetCurrentItem("");

  // Made exclusively in the private folder; the companions share its unique name.
  const std::string copy = platform::Temp::CreateTempFile(".sqlite", "Photos");
  std::vector<std::string> files{copy};
  // Six local paths in all: the copy and one per companion suffix, e.g. copy + "-wal".
  for (const char* suffix : kPhotosSqliteCompanions) files.push_back(copy + suffix);
  // Declared before the reader, so the reader closes its connection before the files go.
  TLocalCopies cleanup(files);

  progress.SetCurrentTask("Downloading database files");
  fDevice->MountPath("");
  fDevice->DownloadFile(ADatabaseFilename, copy);
  for (const char* suffix : kPhotosSqliteCompanions) {
    // A stale companion beside the copy would be taken for this database's own.
    if (fDevice->FileExists(ADatabaseFilename + suffix))
      fDevice->DownloadFile(ADatabaseFilename + suffix, copy + suffix);
    else
      DeleteFile(copy + suffix, 1, 0);
  }

  // The generation reader opens the local copy, not the device path.
  std::unique_ptr<TPhotosDb> reader = CreatePhotosSqliteLoader(copy);
  // A version without a reader ends the load quietly; the copies are still deleted by cleanup.
  if (!reader) return;
  TPhotos data;
  progress.SetCurrentTask("Loading database");
  reader->Load(data);
  // Photos and albums are added only after the whole database has been read, so a read failure
  // adds no photos from this database.
  LoadLyDevice(data, progress);
}

void TPhotosSqliteLoader::LoadLyDevice(TPhotos& AData, ILyProgress& AProgress) {
  TLyPhotoDatabase& photos = *fDevice->GetPhotoDatabase();
  AProgress.SetCurrentTask("Loading photos");
  // An asset that is a file of the camera folder, listed already, shares that photo's local
  // copy: every album showing the file fetches it once.
  std::unordered_map<std::string, std::shared_ptr<TLyPhotoCache>> listedFiles;
  // Only photos whose cacher is a TDeviceFileImageCacher take part; their device paths key their
  // caches.
  for (TLyPhoto* listed : photos.Images())
    if (const auto* cacher = dynamic_cast<const TDeviceFileImageCacher*>(listed->Cacher().get()))
      listedFiles.emplace(cacher->DeviceFilename(), listed->Cache());
  for (const auto& [id, asset] : AData.GenericAssets()) {
    auto cacher = std::make_shared<TPhotosSqliteCacher>(fDevice, asset.Filename);
    // The match is by the device path the new cacher reports, against the paths of the photos
    // listed before.
    const auto listed = listedFiles.find(cacher->DeviceFilename());
    // On a match the new photo takes the listed photo's cache and the new cacher is dropped, so
    // the file is fetched once for both.
    auto photo =
        listed != listedFiles.end()
            ? std::make_unique<TLyPhoto>(id, RemoveExtension(asset.OriginalFilename), listed->second)
            : std::make_unique<TLyPhoto>(id, RemoveExtension(asset.OriginalFilename), std::move(cacher));
    // Photo id and native id are both the asset's Z_PK, which is what album items refer to.
    photo->SetNativeDatabaseId(id);
    photos.Images().Add(std::move(photo));
  }

  AProgress.SetCurrentTask("Loading photo albums");
  // The camera roll may already hold the camera folder's files, listed before the library: one
  // device file is one entry of the album, or it would be shown and copied twice.
  std::unordered_set<std::string> cameraRollFiles;
  bool cameraRollSeen = false;
  auto deviceFile = [](const TLyPhoto& APhoto) -> const std::string* {
    const auto* cacher = dynamic_cast<const TDeviceFileImageCacher*>(APhoto.Cacher().get());
    return cacher ? &cacher->DeviceFilename() : nullptr;
  };
  for (const auto& album : AData.GenericAlbums()) {
    TLyPhotoAlbum* target;
    // The camera roll album is not created: its items go into the device's existing camera roll,
    // which may already hold photos.
    const bool cameraRoll = album->Kind() == kPhotosAlbumKindCameraRoll;
    if (cameraRoll) {
      target = photos.Albums().GetCameraRollAlbum();
      // The camera roll's existing files are collected once, even if several camera roll rows
      // occur.
      if (!cameraRollSeen) {
        cameraRollSeen = true;
        for (TLyPhotoAlbumItem* item : target->Items())
          if (const std::string* file = deviceFile(*item->Image())) cameraRollFiles.insert(*file);
      }
    } else {
      auto made = std::make_unique<TLyPhotoAlbum>(album->Id(), album->Name());
      target = made.get();
      photos.Albums().Add(std::move(made));
    }
    for (int64_t item : album->Items()) {
      TLyPhoto* photo = nullptr;
      // Album items whose id is not a loaded photo are skipped.
      if (!photos.Images().TryGetValue(item, photo)) continue;
      if (cameraRoll) {
        const std::string* file = deviceFile(*photo);
        // A file already in the camera roll, or added earlier in this pass, is skipped; a photo
        // without a device file is always added.
        if (file && !cameraRollFiles.insert(*file).second) continue;
      }
      target->AddItem(photo);
    }
  }
}
