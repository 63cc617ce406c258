/*
 * Models photos read from a device, the albums that group them, and the database that holds both
 * lists. A photo caches its image once through its cacher while holding the device file system's
 * lock, keeps any exception raised by that attempt, and decides from the cached file's extension
 * whether it is a video. Albums hold items that point at photos, and the album list makes a
 * camera-roll album when it has none. The database cancels and waits for its loader before it
 * clears albums and then images.
 */
#include "model/UnitCode_LyPhotoDatabase.h"

#include <algorithm>
#include <stdexcept>
#include <string_view>

#include "model/UnitCode_IdGenerator.h"
#include "model/UnitCode_LyDevice.h"
#include "platform/TextUtils.h"

namespace {

// Holds a device file system's lock for a scope; nothing without a file system.
class TFilesystemLockScope {
 public:
  explicit TFilesystemLockScope(ILyDeviceFilesystem* AFilesystem) : fFilesystem(AFilesystem) {
    if (fFilesystem) fFilesystem->LockFilesystem();
  }
  ~TFilesystemLockScope() {
    if (fFilesystem) fFilesystem->UnlockFilesystem();
  }
  // Not copyable, so each lock is released exactly once.
  TFilesystemLockScope(const TFilesystemLockScope&) = delete;
  TFilesystemLockScope& operator=(const TFilesystemLockScope&) = delete;

 private:
  ILyDeviceFilesystem* fFilesystem;
};

// The extension of the file name part of a local path, with its full stop; empty without one.
std::string_view FileExtension(std::string_view AFilename) {
  // Only '/' separates folders, so "dir.v/clip" has no extension and "a/b.MP4" gives ".MP4".
  const std::size_t slash = AFilename.find_last_of('/');
  const std::string_view name = slash == std::string_view::npos ? AFilename : AFilename.substr(slash + 1);
  const std::size_t dot = name.find_last_of('.');
  // A trailing dot gives ".", and a name such as ".mov" is taken whole as the extension ".mov".
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot);
}

bool IsVideoExtension(std::string_view AExtension) {
  using platform::Text::SameTextIgnoreCase;
  // Three extensions count as video; any other, or none, makes the photo an image in GetImageType.
  return SameTextIgnoreCase(AExtension, ".mp4") || SameTextIgnoreCase(AExtension, ".3gp") ||
         SameTextIgnoreCase(AExtension, ".mov");
}

}  // namespace

// --- TLyPhoto ---

TLyPhoto::TLyPhoto(int64_t AId, std::string AName, std::shared_ptr<ILyPhotoCacher> ACacher)
    : TLyIdentifiableNamedEntity(AId, std::move(AName)), fCacher(std::move(ACacher)) {
  // The other members use fCacher without a null check, so a null cacher is refused here.
  if (!fCacher) throw std::invalid_argument("A photo needs a cacher");
}

TLyPhoto::~TLyPhoto() {
  fCacher.reset();
  fCacheError = nullptr;
}

bool TLyPhoto::CacheImage() {
  // This acquire load pairs with the release store below, so a thread that sees fCached true also
  // sees fCacheError as it was written.
  if (!fCached.load(std::memory_order_acquire)) {
    // The device file system is locked first and the photo's own mutex second; both are released
    // in reverse order when the scope ends.
    TFilesystemLockScope filesystemLock(fCacher->GetDeviceFilesystem());
    std::lock_guard guard(fCacheSync);
    // Another thread may have made the attempt while this one waited.
    if (!fCached.load(std::memory_order_relaxed)) {
      // A failed attempt is stored, not rethrown, and still counts as done: it is not retried, and
      // later calls answer false.
      try {
        fCacher->CacheImage();
      } catch (...) {
        fCacheError = std::current_exception();
      }
      fCached.store(true, std::memory_order_release);
    }
  }
  // Once an attempt has ended, every call returns its outcome without taking either lock.
  return fCacheError == nullptr;
}

std::exception_ptr TLyPhoto::CacheError() const {
  // Only an ended attempt has published its error.
  return Cached() ? fCacheError : nullptr;
}

std::string TLyPhoto::GetFilename() { return fCacher->GetCacheFilename(); }

TLyImageType TLyPhoto::GetImageType() {
  const TLyImageType known = fImageType.load(std::memory_order_acquire);
  // The type is decided only once: while it is unknown and nothing is cached yet, itUnknown is
  // returned and nothing is stored, so a later call can still decide it.
  if (known != itUnknown || !Cached()) return known;
  // Example: "IMG_1.MOV" gives ".MOV" and so a video; "IMG_2.jpg" gives an image.
  const TLyImageType type = IsVideoExtension(FileExtension(GetFilename())) ? itVideo : itImage;
  fImageType.store(type, std::memory_order_release);
  return type;
}

// --- TLyPhotoList ---

int32_t TLyPhotoList::VideoCount() const {
  // Each GetImageType call may decide and store a photo's type, so counting also classifies the
  // photos that are already cached.
  return static_cast<int32_t>(
      std::count_if(begin(), end(), [](TLyPhoto* APhoto) { return APhoto->GetImageType() == itVideo; }));
}

// --- TLyPhotoAlbum ---

TLyPhotoAlbum::TLyPhotoAlbum(int64_t AId, std::string AName) : TLyIdentifiableNamedEntity(AId, std::move(AName)) {}

TLyPhotoAlbumItem* TLyPhotoAlbum::AddItem(TLyPhoto* AImage) {
  if (!AImage) throw std::invalid_argument("An album item needs a photo");
  // The item is made on the heap and moved into fItems, so the raw pointer returned keeps its
  // address.
  auto item = std::make_unique<TLyPhotoAlbumItem>(this, AImage);
  TLyPhotoAlbumItem* result = item.get();
  fItems.Add(std::move(item));
  return result;
}

int32_t TLyPhotoAlbum::VideoCount() const {
  // Counts through the items' photos, and AddItem does not check for duplicates, so a photo added
  // twice counts twice.
  return static_cast<int32_t>(std::count_if(fItems.begin(), fItems.end(), [](TLyPhotoAlbumItem* AItem) {
    return AItem->Image()->GetImageType() == itVideo;
  }));
}

// --- TLyPhotoAlbumList ---

TLyPhotoAlbum* TLyPhotoAlbumList::GetCameraRollAlbum() {
  // The first album flagged as camera roll is returned; a new one is made only when none is
  // flagged, so repeated calls return the same album.
  for (TLyPhotoAlbum* album : *this)
    if (album->IsCameraRoll()) return album;
  // The new album gets a fresh id and the fixed camera-roll name, and it joins this list before it
  // is returned.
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
  // Albums are cleared first, because their items hold pointers to photos.
  fAlbums.Clear();
  fImages.Clear();
}

void TLyPhotoDatabase::ClearContent() {
  // Unlike the destructor, this does not cancel a running load.
  fAlbums.Clear();
  fImages.Clear();
}
