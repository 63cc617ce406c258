#pragma once
// The photo library of one device in memory: its pictures and videos, and the albums (the
// camera roll among them) that list them.
//
// A photo does not hold its image. It holds a cacher that makes a local copy of the file on
// request (download, conversion or thumbnail decoding, depending on the device kind) and tells
// where the copy lies. A photo is cached at most once, also when several threads ask for it at
// the same time.

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "model/LyDeviceDatabase.h"
#include "model/LyIdentifiableNamedEntity.h"
#include "model/LyIdentifiableNamedEntityList.h"
#include "model/ObjectList.h"

class ILyDeviceFilesystem;

enum TLyImageType { itUnknown = 0, itImage = 1, itVideo = 2 };

// Makes and names the local copy of one photo; implemented by the photo readers, held by the
// photo alone.
class ILyPhotoCacher {
 public:
  virtual ~ILyPhotoCacher() = default;
  // Makes the local copy; raises when that fails.
  virtual void CacheImage() = 0;
  // The full file name of the local copy.
  virtual std::string GetCacheFilename() = 0;
  // The extension (with its full stop) the local copy has, known without making the copy.
  virtual std::string GetCacheFileExtension();
  // The device file system whose lock the cacher takes for its work, or nullptr. The photo
  // takes that lock before its own caching guard, so a caller that already holds it (the
  // transfers do) and a second thread caching the same photo take the two locks in one order.
  virtual ILyDeviceFilesystem* GetDeviceFilesystem() { return nullptr; }
  // The first part of CacheImage, when the cacher has one that gives a file a small picture can
  // be drawn from before the rest is done (a HEIC photo's own copy, before its conversion): makes
  // it and answers true; CacheImage then goes on from it. False (the default): only CacheImage
  // makes a file. Raises when the file cannot be made.
  virtual bool CachePreview() { return false; }
  // The file CachePreview made.
  virtual std::string GetPreviewFilename() { return GetCacheFilename(); }
  // Deletes the local copy and whatever CachePreview made, so the next CacheImage fetches the
  // file again under a new name; answers whether it could. False (the default): the copy stays.
  virtual bool DeleteCopy() { return false; }
};

// The caching state of one photo: its cacher, whether the attempt was made and how it ended.
// Shared with work that may outlive the photo (a copy the user called off while the device still
// holds its read): a photo list that is emptied meanwhile frees the photo, never this, and what
// the work brings back lands here, on no photo that is listed now.
class TLyPhotoCache {
 public:
  explicit TLyPhotoCache(std::shared_ptr<ILyPhotoCacher> ACacher);
  TLyPhotoCache(const TLyPhotoCache&) = delete;
  TLyPhotoCache& operator=(const TLyPhotoCache&) = delete;

  // As TLyPhoto's functions of the same names.
  bool CacheImage();
  bool Cached() const { return fCached.load(std::memory_order_acquire); }
  std::exception_ptr CacheError() const;
  std::string GetFilename() { return fCacher->GetCacheFilename(); }
  bool CachePreview();
  bool PreviewCached() const { return fPreviewCached.load(std::memory_order_acquire); }
  std::string GetPreviewFilename();
  const std::shared_ptr<ILyPhotoCacher>& Cacher() const { return fCacher; }
  // Lets go of a successful copy (a failed attempt stays, with its error): the local files are
  // deleted and the photo is not cached again until asked. Takes the same locks as CacheImage,
  // so a copy that a transfer is reading under the file-system lock is not dropped under it.
  // Answers whether the copy was dropped.
  bool ReleaseCopy();

 private:
  std::atomic<bool> fCached{false};
  std::atomic<bool> fPreviewCached{false};
  // Set once the cacher's first part was tried (made or failed).
  bool fPreviewTried = false;
  std::shared_ptr<ILyPhotoCacher> fCacher;
  // Written once, by the attempt, before fCached is published.
  std::exception_ptr fCacheError;
  // Held for the caching attempt, so a second thread waits instead of caching again.
  std::mutex fCacheSync;
};

class TLyPhoto : public TLyIdentifiableNamedEntity {
 public:
  // Not cached, no error, type itUnknown. A photo needs a cacher.
  TLyPhoto(int64_t AId, std::string AName, std::shared_ptr<ILyPhotoCacher> ACacher);
  // A photo of the same file as another one (listed twice by the device's two indexes): it
  // shares that photo's caching state, so the file is fetched once for both.
  TLyPhoto(int64_t AId, std::string AName, std::shared_ptr<TLyPhotoCache> ACache);
  ~TLyPhoto() override;

  // Caches the photo on the first call only, successful or not; a failure is kept as
  // CacheError and not raised. Answers whether no caching error is stored. Any thread may call
  // it; a second caller waits for the first one's attempt and gets its answer.
  bool CacheImage() { return fCache->CacheImage(); }
  // True once a caching attempt has ended.
  bool Cached() const { return fCache->Cached(); }
  // The exception of the failed caching attempt; empty when it succeeded or none was made.
  std::exception_ptr CacheError() const { return fCache->CacheError(); }
  // The photo's caching state, for work that must not depend on the photo living until it ends.
  const std::shared_ptr<TLyPhotoCache>& Cache() const { return fCache; }

  int64_t NativeDatabaseId() const { return fNativeDatabaseId; }
  void SetNativeDatabaseId(int64_t AValue) { fNativeDatabaseId = AValue; }

  // The cacher's file name for the local copy; meaningful after CacheImage.
  std::string GetFilename() { return fCache->GetFilename(); }

  // Makes the file the gallery draws the photo's small picture from, at most once and under the
  // same locks as CacheImage: the first part of the caching where the cacher has one (answers
  // true once that is made, while CacheImage is still to do), else the whole caching (answers as
  // CacheImage). A failed first part is left to CacheImage to try again and report.
  bool CachePreview() { return fCache->CachePreview(); }
  // True once CachePreview made a file of its own (before or beside the local copy).
  bool PreviewCached() const { return fCache->PreviewCached(); }
  // The file a small picture of the photo is drawn from: CachePreview's own file when it made
  // one, else the local copy (meaningful after CacheImage).
  std::string GetPreviewFilename() { return fCache->GetPreviewFilename(); }
  // What fetches the photo (loaders ask it which device file the photo is).
  const std::shared_ptr<ILyPhotoCacher>& Cacher() const { return fCache->Cacher(); }
  // itVideo for ".mp4", ".3gp" and ".mov" (any A-Z case), itImage for anything else, from the
  // extension of the local copy; worked out once and remembered. Nothing is copied for it, so a
  // clip is one in every view and every transfer, whatever was opened before.
  TLyImageType GetImageType();

  // Caches the photo (a failure shows as the loader's error on the missing copy) and returns
  // what ALoadPicture makes of the cached file. The picture loader belongs to the user
  // interface's toolkit, which hands it in; it raises when the file cannot be loaded.
  template <class TPictureLoader>
  auto LoadGraphic(TPictureLoader&& ALoadPicture) -> decltype(ALoadPicture(std::string())) {
    CacheImage();
    return ALoadPicture(GetFilename());
  }

 private:
  int64_t fNativeDatabaseId = 0;
  std::shared_ptr<TLyPhotoCache> fCache;
  std::atomic<TLyImageType> fImageType{itUnknown};
};

class TLyPhotoList : public TLyIdentifiableNamedEntityList<TLyPhoto> {
 public:
  // The photos that are videos. Nothing is cached for it.
  int32_t VideoCount() const;
};

class TLyPhotoAlbum;

// One photo in one album; refers to both without owning them.
class TLyPhotoAlbumItem {
 public:
  TLyPhotoAlbumItem(TLyPhotoAlbum* AAlbum, TLyPhoto* AImage) : fAlbum(AAlbum), fImage(AImage) {}
  TLyPhotoAlbumItem(const TLyPhotoAlbumItem&) = delete;
  TLyPhotoAlbumItem& operator=(const TLyPhotoAlbumItem&) = delete;

  TLyPhotoAlbum* Album() const { return fAlbum; }
  TLyPhoto* Image() const { return fImage; }

 private:
  TLyPhotoAlbum* fAlbum;
  TLyPhoto* fImage;
};

// The items of an album, in the order they were added; frees the items, never their photos.
class TLyPhotoAlbumItemList : public TLyObjectList<TLyPhotoAlbumItem> {};

class TLyPhotoAlbum : public TLyIdentifiableNamedEntity {
 public:
  TLyPhotoAlbum(int64_t AId, std::string AName);

  const TLyPhotoAlbumItemList& Items() const { return fItems; }
  bool IsCameraRoll() const { return fIsCameraRoll; }
  void SetIsCameraRoll(bool AValue) { fIsCameraRoll = AValue; }

  // Appends a new item for this album and the photo and returns it; a photo added twice gets
  // two items.
  TLyPhotoAlbumItem* AddItem(TLyPhoto* AImage);
  // The items whose photo is a video, counted as TLyPhotoList::VideoCount does.
  int32_t VideoCount() const;

 private:
  TLyPhotoAlbumItemList fItems;
  bool fIsCameraRoll = false;
};

class TLyPhotoAlbumList : public TLyIdentifiableNamedEntityList<TLyPhotoAlbum> {
 public:
  // The name of the camera-roll album that GetCameraRollAlbum makes.
  static constexpr char kCameraRollAlbumName[] = "Camera Roll";

  // The first camera-roll album in list order; when there is none, a new one with a fresh
  // identifier, appended to the list. An album list that does not own its items cannot make
  // one.
  TLyPhotoAlbum* GetCameraRollAlbum();
};

// Owns every photo (once, in Images) and every album; an album owns its items, which refer to
// photos. A photo may be in several albums.
class TLyPhotoDatabase : public TLyDeviceDatabase {
 public:
  TLyPhotoDatabase(std::shared_ptr<IDebugLog> ADebugLog, TLyDeviceLoadThreadManager* ALoadThreadManager,
                   std::unique_ptr<TLyDeviceLoaderFactory> ALoaderFactory);
  // Stops a running load first; then the albums go, then the photos.
  ~TLyPhotoDatabase() override;

  TLyPhotoAlbumList& Albums() { return fAlbums; }
  const TLyPhotoAlbumList& Albums() const { return fAlbums; }
  TLyPhotoList& Images() { return fImages; }
  const TLyPhotoList& Images() const { return fImages; }

 protected:
  // The albums (with their items) before the photos they refer to.
  void ClearContent() override;

 private:
  // Declared in this order so that the albums are freed before the photos.
  TLyPhotoList fImages;
  TLyPhotoAlbumList fAlbums;
};
