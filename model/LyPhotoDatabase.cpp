/*
 * Implements the photo model's behaviour: the caching state that a photo and its duplicates share,
 * type detection by extension, video counts for lists and albums, the camera-roll lookup, and the
 * photo database's teardown. Each caching call takes the device file system's lock and then the
 * cache's mutex, in that order. Atomic flags let a caller that finds an attempt already ended skip
 * both locks. Albums are cleared before photos because album items point at photos.
 */
#include "model/LyPhotoDatabase.h"

#include <algorithm>
#include <stdexcept>
#include <string_view>

#include "foundation/PathUtils.h"
#include "model/IdGenerator.h"
#include "model/LyDevice.h"
#include "platform/TextUtils.h"

namespace {

// The extension is compared whole, full stop included, in any A-Z case: ".MOV" is a video, ".mp4v"
// and "mp4" are not.
bool IsVideoExtension(std::string_view AExtension) {
  using platform::Text::SameTextIgnoreCase;
  return SameTextIgnoreCase(AExtension, ".mp4") || SameTextIgnoreCase(AExtension, ".3gp") ||
         SameTextIgnoreCase(AExtension, ".mov");
}

}  // namespace

// --- TLyPhotoCache ---

TLyPhotoCache::TLyPhotoCache(std::shared_ptr<ILyPhotoCacher> ACacher) : fCacher(std::move(ACacher)) {
  if (!fCacher) throw std::invalid_argument("A photo needs a cacher");
}

bool TLyPhotoCache::CacheImage() {
  // Double-checked: the acquire load pairs with the release store below, so a caller that sees
  // true can read fCacheError without the mutex.
  if (!fCached.load(std::memory_order_acquire)) {
    // The file-system lock comes before the mutex here, in CachePreview and in ReleaseCopy, so a
    // transfer that already holds it cannot deadlock with a second caching thread.
    TLyFilesystemLockGuard filesystemLock(fCacher->GetDeviceFilesystem());
    std::lock_guard guard(fCacheSync);
    // Another thread may have made the attempt while this one waited.
    if (!fCached.load(std::memory_order_relaxed)) {
      try {
        fCacher->CacheImage();
      } catch (...) {
        // The error is kept, not rethrown, and the attempt still counts as ended, so no later call
        // tries again.
        fCacheError = std::current_exception();
      }
      fCached.store(true, std::memory_order_release);
    }
  }
  return fCacheError == nullptr;
}

bool TLyPhotoCache::CachePreview() {
  if (!fPreviewCached.load(std::memory_order_acquire) && !fCached.load(std::memory_order_acquire)) {
    TLyFilesystemLockGuard filesystemLock(fCacher->GetDeviceFilesystem());
    std::lock_guard guard(fCacheSync);
    // fPreviewTried runs the cacher's first part at most once between releases, even if it failed
    // or answered false; fCached is checked again because a whole caching may have ended while
    // this thread waited.
    if (!fPreviewTried && !fCached.load(std::memory_order_relaxed)) {
      fPreviewTried = true;
      bool made = false;
      try {
        made = fCacher->CachePreview();
      } catch (...) {
        // CacheImage makes the same file again and keeps its error.
      }
      // A false answer or a raised error leaves the flag unset, so the call falls through to
      // CacheImage below.
      if (made) fPreviewCached.store(true, std::memory_order_release);
    }
  }
  if (fPreviewCached.load(std::memory_order_acquire)) return true;
  // No part of its own: the whole copy is what the picture is drawn from. The locks are taken
  // again there, in the same order.
  return CacheImage();
}

bool TLyPhotoCache::ReleaseCopy() {
  if (!fCached.load(std::memory_order_acquire) && !fPreviewCached.load(std::memory_order_acquire))
    return false;
  TLyFilesystemLockGuard filesystemLock(fCacher->GetDeviceFilesystem());
  std::lock_guard guard(fCacheSync);
  const bool cached = fCached.load(std::memory_order_relaxed);
  // The flags are read again under the locks: a failed attempt is kept with its error, and another
  // thread may have released the copy meanwhile.
  if ((cached && fCacheError) || (!cached && !fPreviewCached.load(std::memory_order_relaxed))) return false;
  // When the cacher cannot delete, every flag stays as it was and the copy is still usable.
  if (!fCacher->DeleteCopy()) return false;
  fPreviewCached.store(false, std::memory_order_release);
  fPreviewTried = false;
  fCached.store(false, std::memory_order_release);
  return true;
}

std::string TLyPhotoCache::GetPreviewFilename() {
  // Before a preview file exists, or after a release, the full copy's name is given instead.
  return fPreviewCached.load(std::memory_order_acquire) ? fCacher->GetPreviewFilename() : GetFilename();
}

std::exception_ptr TLyPhotoCache::CacheError() const {
  // Only an ended attempt has published its error.
  return Cached() ? fCacheError : nullptr;
}

// --- TLyPhoto ---

TLyPhoto::TLyPhoto(int64_t AId, std::string AName, std::shared_ptr<ILyPhotoCacher> ACacher)
    : TLyIdentifiableNamedEntity(AId, std::move(AName)),
      fCache(std::make_shared<TLyPhotoCache>(std::move(ACacher))) {}

// The other constructor needs no check here because TLyPhotoCache's constructor rejects a missing
// cacher.
TLyPhoto::TLyPhoto(int64_t AId, std::string AName, std::shared_ptr<TLyPhotoCache> ACache)
    : TLyIdentifiableNamedEntity(AId, std::move(AName)), fCache(std::move(ACache)) {
  if (!fCache) throw std::invalid_argument("A photo needs a cacher");
}

TLyPhoto::~TLyPhoto() = default;

std::string ILyPhotoCacher::GetCacheFileExtension() {
  // Works only from the copy's file name, so no copy is made to learn the type.
  return std::string(ExtractPathExt(GetCacheFilename()));
}

TLyImageType TLyPhoto::GetImageType() {
  const TLyImageType known = fImageType.load(std::memory_order_acquire);
  // itUnknown means not yet worked out; once the type is stored, later calls skip the cacher.
  if (known != itUnknown) return known;
  const TLyImageType type = IsVideoExtension(Cacher()->GetCacheFileExtension()) ? itVideo : itImage;
  fImageType.store(type, std::memory_order_release);
  return type;
}

// --- TLyPhotoList ---

int32_t TLyPhotoList::VideoCount() const {
  // Each photo asks its cacher only on its first GetImageType call.
  return static_cast<int32_t>(
      std::count_if(begin(), end(), [](TLyPhoto* APhoto) { return APhoto->GetImageType() == itVideo; }));
}

// --- TLyPhotoAlbum ---

TLyPhotoAlbum::TLyPhotoAlbum(int64_t AId, std::string AName)
    : TLyIdentifiableNamedEntity(AId, std::move(AName)) {}

TLyPhotoAlbumItem* TLyPhotoAlbum::AddItem(TLyPhoto* AImage) {
  // Checked before anything is allocated, so a rejected call leaves the album unchanged.
  if (!AImage) throw std::invalid_argument("An album item needs a photo");
  auto item = std::make_unique<TLyPhotoAlbumItem>(this, AImage);
  TLyPhotoAlbumItem* result = item.get();
  fItems.Add(std::move(item));
  return result;
}

int32_t TLyPhotoAlbum::VideoCount() const {
  return static_cast<int32_t>(std::count_if(fItems.begin(), fItems.end(), [](TLyPhotoAlbumItem* AItem) {
    return AItem->Image()->GetImageType() == itVideo;
  }));
}

// --- TLyPhotoAlbumList ---

TLyPhotoAlbum* TLyPhotoAlbumList::GetCameraRollAlbum() {
  // A linear scan; when several albums are marked, the earliest in list order wins.
  for (TLyPhotoAlbum* album : *this)
    if (album->IsCameraRoll()) return album;
  // A fresh identifier, so the new album cannot clash with one the loader read.
  auto album = std::make_unique<TLyPhotoAlbum>(TIdGenerator::NewId(), kCameraRollAlbumName);
  album->SetIsCameraRoll(true);
  TLyPhotoAlbum* result = album.get();
  Add(std::move(album));
  return result;
}

// --- TLyPhotoDatabase ---

TLyPhotoDatabase::TLyPhotoDatabase(std::shared_ptr<IDebugLog> ADebugLog,
                                   TLyDeviceLoadThreadManager* ALoadThreadManager,
                                   std::unique_ptr<TLyDeviceLoaderFactory> ALoaderFactory)
    : TLyDeviceDatabase(std::move(ADebugLog), ALoadThreadManager, std::move(ALoaderFactory)) {}

TLyPhotoDatabase::~TLyPhotoDatabase() {
  // A running loader fills the lists below; it must end before they go.
  CancelAndWaitForLoad();
  fAlbums.Clear();
  fImages.Clear();
}

void TLyPhotoDatabase::ClearContent() {
  fAlbums.Clear();
  fImages.Clear();
}
