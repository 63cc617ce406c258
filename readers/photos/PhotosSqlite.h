#pragma once
// The photo library of iOS 5 and later, kept in "/PhotoData/Photos.sqlite" on the media file
// system: schema readers by iOS generation and the loader that turns assets and albums into the
// device's photos and albums. A photo is its file path, its original file name and its album
// memberships; the picture itself is fetched later by the photo's cacher.
//
// The generations differ in the asset table's name (ZASSET from iOS 16), in the numbered
// album-to-asset join table and its columns, in the album kinds selected, and in the synthetic
// "All Photos" album (iOS 9 on). One reader does the work from a table of those differences; the
// ten classes name the generations.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/IDebugLog.h"
#include "foundation/LyProgress.h"
#include "model/LyDevice.h"
#include "readers/SqlLiteDb.h"

// One row of the asset table.
struct TGenericAsset {
  int64_t Id = 0;
  // ZDIRECTORY + "/" + ZFILENAME: the path below the media root, without a leading "/".
  std::string Filename;
  std::string OriginalFilename;
  // Only the readers of iOS 5 to 8 fill it; carried, not used.
  std::string OriginalPath;
};

class TGenericAlbum {
 public:
  TGenericAlbum(int64_t AId, int64_t AKind, std::string AName)
      : fId(AId), fKind(AKind), fName(std::move(AName)) {}

  int64_t Id() const { return fId; }
  int64_t Kind() const { return fKind; }
  const std::string& Name() const { return fName; }
  std::vector<int64_t>& Items() { return fItems; }
  const std::vector<int64_t>& Items() const { return fItems; }

 private:
  int64_t fId;
  int64_t fKind;
  std::string fName;
  std::vector<int64_t> fItems;
};

class TPhotos {
 public:
  // Keyed by Z_PK and enumerated in ascending order, so photos and "All Photos" come out in the
  // same order on every run.
  std::map<int64_t, TGenericAsset>& GenericAssets() { return fGenericAssets; }
  std::vector<std::unique_ptr<TGenericAlbum>>& GenericAlbums() { return fGenericAlbums; }

 private:
  std::map<int64_t, TGenericAsset> fGenericAssets;
  std::vector<std::unique_ptr<TGenericAlbum>> fGenericAlbums;
};

// What sets one iOS generation's Photos.sqlite apart from the others.
struct TPhotosDbSchema {
  const char* AssetsSQL;
  bool HasOriginalPath;
  const char* AlbumsSQL;
  // iOS 9 on: the synthetic album of every asset comes first.
  bool AddAllPhotosAlbum;
  // iOS 16 on: a blank title becomes "Untitled".
  bool NameUntitledAlbums;
  // Every album's members in one statement, ordered by album and asset, with the columns that hold
  // them.
  const char* AlbumItemsSQL;
  const char* AlbumColumn;
  const char* AssetColumn;
};

// The kinds of album the loader treats specially.
inline constexpr int64_t kPhotosAlbumKindCameraRoll = 1000;
inline constexpr char kAllPhotosAlbumName[] = "All Photos";

class TPhotosDb : public TSqlLiteDb {
 public:
  // Opens AFilename (which must exist) on first use.
  explicit TPhotosDb(const std::string& AFilename);

  // Assets, then albums, then the items of every album.
  void Load(TPhotos& AData);

  virtual void LoadAssets(TPhotos& AData) = 0;
  virtual void LoadAlbums(TPhotos& AData) = 0;
  // Appends each album's members, read for all albums at once.
  virtual void LoadAlbumItems(TPhotos& AData) = 0;
};

// The reader of every generation, driven by its schema entry.
class TPhotosDbSchemaReader : public TPhotosDb {
 public:
  TPhotosDbSchemaReader(const std::string& AFilename, const TPhotosDbSchema& ASchema);

  void LoadAssets(TPhotos& AData) override;
  void LoadAlbums(TPhotos& AData) override;
  void LoadAlbumItems(TPhotos& AData) override;

  const TPhotosDbSchema& Schema() const { return fSchema; }

 private:
  const TPhotosDbSchema& fSchema;
};

#define LY_PHOTOS_DB_GENERATION(Name)                                                          \
  class Name final : public TPhotosDbSchemaReader {                                            \
   public:                                                                                     \
    static const TPhotosDbSchema kSchema;                                                      \
    explicit Name(const std::string& AFilename) : TPhotosDbSchemaReader(AFilename, kSchema) {} \
  };
LY_PHOTOS_DB_GENERATION(TPhotosDbiOS5)
LY_PHOTOS_DB_GENERATION(TPhotosDbiOS6)
LY_PHOTOS_DB_GENERATION(TPhotosDbiOS7)
LY_PHOTOS_DB_GENERATION(TPhotosDbiOS8)
LY_PHOTOS_DB_GENERATION(TPhotosDbiOS8_4)
LY_PHOTOS_DB_GENERATION(TPhotosDbiOS9)
LY_PHOTOS_DB_GENERATION(TPhotosDbiOS11)
LY_PHOTOS_DB_GENERATION(TPhotosDbiOS12)
LY_PHOTOS_DB_GENERATION(TPhotosDbiOS13)
LY_PHOTOS_DB_GENERATION(TPhotosDbiOS16_5)
#undef LY_PHOTOS_DB_GENERATION

// The reader for an iOS version, or nothing for versions outside 5 to 17. The minor number only
// matters for iOS 8 (8.4 changed the schema).
std::unique_ptr<TPhotosDb> CreatePhotosDbForProductVersion(int AMajor, int AMinor,
                                                           const std::string& AFilename);

// Reads a device's Photos.sqlite into its photo database. The device kind picks the reader.
class TPhotosSqliteLoader {
 public:
  TPhotosSqliteLoader(TLyDevice* ADevice, std::shared_ptr<IDebugLog> ADebugLog);
  virtual ~TPhotosSqliteLoader() = default;

  // ADatabaseFilename: the device path ("/PhotoData/Photos.sqlite"). Copies the database and
  // its companions into the private temporary folder, reads them and deletes them again, on
  // every path. Failures raise; what was added before stays.
  void Load(const std::string& ADatabaseFilename, const std::shared_ptr<ILyProgress>& AProgress);

 protected:
  // The schema reader over the local copy, or nothing when the device's version has none.
  virtual std::unique_ptr<TPhotosDb> CreatePhotosSqliteLoader(const std::string& AFilename) = 0;

  TLyDevice* fDevice;  // not owned
  std::shared_ptr<IDebugLog> fDebugLog;

 private:
  void LoadLyDevice(TPhotos& AData, ILyProgress& AProgress);
};

// The companions of a Photos.sqlite copy, in the order they are fetched.
inline constexpr const char* kPhotosSqliteCompanions[] = {"-shm", "-wal", ".aside", ".aside-shm",
                                                          ".aside-wal"};
