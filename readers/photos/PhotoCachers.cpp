/*
 * Makes local copies of device photos and lists a device's camera folder into its photo database.
 * A device-file cacher downloads its file while holding the file-system lock. For a HEIC picture
 * it first downloads the HEIC copy, which also serves as the preview, then converts that copy to a
 * JPEG that becomes the cached file; if the conversion fails, the HEIC copy becomes the cached
 * file instead. The Photo Database cacher downloads full-size pictures and decodes thumbnails into
 * PNG files. Temp file names are created when first asked for, under fNameSync, so the getters can
 * be called while a download runs.
 */
#include "readers/photos/PhotoCachers.h"

#include <stdexcept>
#include <vector>

#include "device/DirectoryEnumeratorClientStringList.h"
#include "foundation/IOUtils.h"
#include "model/IdGenerator.h"
#include "platform/Abort.h"
#include "platform/TempFiles.h"
#include "platform/TextUtils.h"
#include "readers/photos/ImageDBImageExtractor.h"

// ---- device files --------------------------------------------------------------------------------

TDeviceFileImageCacher::TDeviceFileImageCacher(TLyDevice* ADevice, std::string ADeviceFilename)
    : fDevice(ADevice), fDeviceFilesystem(ADevice), fDeviceFilename(std::move(ADeviceFilename)) {}

// Deletes the local files only; the names stay set, which no longer matters once the cacher is
// gone.
TDeviceFileImageCacher::~TDeviceFileImageCacher() { DeleteCachedFile(); }

void TDeviceFileImageCacher::DeleteCachedFile() {
  std::lock_guard<std::mutex> guard(fNameSync);
  if (!fCacheFilename.empty()) DeleteFile(fCacheFilename, 1, 0);
  // After a failed conversion fCacheFilename names the HEIC copy itself, so the second delete is
  // skipped when both names are the same file.
  if (!fHeicCopyFilename.empty() && fHeicCopyFilename != fCacheFilename) DeleteFile(fHeicCopyFilename, 1, 0);
}

// Besides deleting, clears the names and fHeicCopied, so the next request creates new temp files
// and downloads again.
bool TDeviceFileImageCacher::DeleteCopy() {
  DeleteCachedFile();
  std::lock_guard<std::mutex> guard(fNameSync);
  fCacheFilename.clear();
  fHeicCopyFilename.clear();
  fHeicCopied = false;
  return true;
}

// Decided by the device file's extension alone, ignoring case: "IMG_1.HEIC" counts, while a HEIC
// picture whose name ends in ".jpg" does not.
bool TDeviceFileImageCacher::IsHeic() const {
  return platform::Text::SameTextIgnoreCase(fDeviceFilesystem->ExtractFileExt(fDeviceFilename), ".heic");
}

std::string TDeviceFileImageCacher::GetCacheFilename() {
  std::lock_guard<std::mutex> guard(fNameSync);
  // A HEIC picture's cached file takes ".jpg" because the conversion writes a JPEG into it;
  // GetCacheFileExtension gives the same answer without creating the file.
  if (fCacheFilename.empty())
    fCacheFilename = platform::Temp::CreateTempFile(
        IsHeic() ? std::string(".jpg") : fDeviceFilesystem->ExtractFileExt(fDeviceFilename), "Photo");
  return fCacheFilename;
}

std::string TDeviceFileImageCacher::GetCacheFileExtension() {
  return IsHeic() ? std::string(".jpg") : fDeviceFilesystem->ExtractFileExt(fDeviceFilename);
}

std::string TDeviceFileImageCacher::HeicCopyFilename() {
  std::lock_guard<std::mutex> guard(fNameSync);
  if (fHeicCopyFilename.empty())
    fHeicCopyFilename =
        platform::Temp::CreateTempFile(fDeviceFilesystem->ExtractFileExt(fDeviceFilename), "Photo");
  return fHeicCopyFilename;
}

std::string TDeviceFileImageCacher::GetPreviewFilename() {
  if (!IsHeic()) return GetCacheFilename();
  return HeicCopyFilename();
}

// Under the file-system lock.
void TDeviceFileImageCacher::DownloadHeicCopy() {
  {
    std::lock_guard<std::mutex> guard(fNameSync);
    // The name lock is not held over the download, so the name getters don't wait for it; the
    // file-system lock held by the caller keeps two downloads from overlapping.
    if (fHeicCopied) return;
  }
  fDeviceFilesystem->DownloadFile(fDeviceFilename, HeicCopyFilename());
  std::lock_guard<std::mutex> guard(fNameSync);
  // Set only after DownloadFile returns, so a download that throws is tried again on the next
  // call.
  fHeicCopied = true;
}

bool TDeviceFileImageCacher::CachePreview() {
  if (!IsHeic()) return false;
  TLyFilesystemLockGuard lock(fDeviceFilesystem);
  fDeviceFilesystem->MountPath("");
  DownloadHeicCopy();
  return true;
}

void TDeviceFileImageCacher::CacheImage() {
  TLyFilesystemLockGuard lock(fDeviceFilesystem);
  fDeviceFilesystem->MountPath("");
  if (!IsHeic()) {
    fDeviceFilesystem->DownloadFile(fDeviceFilename, GetCacheFilename());
    return;
  }
  // The picture is shown full size and copied as a JPEG, converted from the HEIC copy.
  DownloadHeicCopy();
  try {
    const std::shared_ptr<IImageMagickProvider>& converter = fDevice->GetImageConverter();
    if (!converter) throw std::runtime_error("No image converter for HEIC pictures on this device");
    converter->ConvertHeicToJpeg(HeicCopyFilename(), GetCacheFilename());
  } catch (...) {
    // Without its JPEG the photo is its HEIC copy: that is what is opened and copied to the
    // computer, never an empty or cut JPEG.
    std::lock_guard<std::mutex> guard(fNameSync);
    // The partial JPEG is removed unless it is already the HEIC copy (a second failed conversion),
    // and the cache name is pointed at the HEIC copy before the error is rethrown to the caller.
    if (!fCacheFilename.empty() && fCacheFilename != fHeicCopyFilename) DeleteFile(fCacheFilename, 1, 0);
    fCacheFilename = fHeicCopyFilename;
    throw;
  }
}

namespace {
std::string UnderRoot(const std::string& ARoot, const std::string& APath) {
  // An absolute path is kept as it is; otherwise exactly one slash joins the two: root "/mnt/dev"
  // or "/mnt/dev/" with "DCIM/a.jpg" both give "/mnt/dev/DCIM/a.jpg".
  if (!APath.empty() && APath.front() == '/') return APath;
  std::string root = ARoot;
  if (root.empty() || root.back() != '/') root += '/';
  return root + APath;
}
}  // namespace

// The device path is resolved against the root path once, here; SourceFilename keeps the path as
// the database gives it.
TPhotosSqliteCacher::TPhotosSqliteCacher(TLyDevice* ADevice, const std::string& ASourceFilename)
    : TDeviceFileImageCacher(ADevice, UnderRoot(ADevice->GetRootPath(), ASourceFilename)),
      fSourceFilename(ASourceFilename) {}

// ---- Photo Database pictures ---------------------------------------------------------------------

TPhotoDatabaseCacher::TPhotoDatabaseCacher(ILyDeviceFilesystem* AFilesystem,
                                           const TiTunesImageSubData& AImageData)
    : fDeviceFilesystem(AFilesystem), fImageData(AImageData) {}

TPhotoDatabaseCacher::~TPhotoDatabaseCacher() {
  if (!fCacheFilename.empty()) DeleteFile(fCacheFilename, 1, 0);
}

bool TPhotoDatabaseCacher::DeleteCopy() {
  std::lock_guard<std::mutex> guard(fNameSync);
  if (!fCacheFilename.empty()) DeleteFile(fCacheFilename, 1, 0);
  fCacheFilename.clear();
  return true;
}

std::string TPhotoDatabaseCacher::GetCacheFilename() {
  std::lock_guard<std::mutex> guard(fNameSync);
  if (fCacheFilename.empty()) {
    // GetCacheFileExtension takes no lock, so calling it while fNameSync is held cannot deadlock
    // on this non-recursive mutex.
    fCacheFilename = platform::Temp::CreateTempFile(GetCacheFileExtension(), "Photo");
  }
  return fCacheFilename;
}

std::string TPhotoDatabaseCacher::GetCacheFileExtension() {
  return fImageData.IsFullSize() ? fDeviceFilesystem->ExtractFileExt(fImageData.DataString)
                                 : std::string(".png");
}

void TPhotoDatabaseCacher::CacheImage() {
  TLyFilesystemLockGuard lock(fDeviceFilesystem);
  // An application's container may be the current file system: the pictures are in the media area.
  fDeviceFilesystem->MountPath("");
  const std::string cacheFilename = GetCacheFilename();
  // Full-size pictures are copied byte for byte; a thumbnail is read through a stream at its
  // offset and size and written as a PNG, which matches the ".png" extension.
  if (fImageData.IsFullSize()) {
    fDeviceFilesystem->DownloadFile(fImageData.DataString, cacheFilename);
    return;
  }
  std::unique_ptr<TStream> stream = fDeviceFilesystem->CreateReadOnlyFileStream(fImageData.DataString);
  TPngImage image;
  TImageExtractorFactory::ExtractImage(*stream, fImageData.iThumbSize, fImageData.iThumbOffset,
                                       fImageData.CorrelationId, image);
  image.SaveToFile(cacheFilename);
}

// ---- the camera roll -----------------------------------------------------------------------------

bool TCameraRollLoader::IsCameraMediaFile(const std::string& AExtension) {
  // Compared ignoring case, so ".JPG" matches; an empty extension matches nothing.
  static constexpr const char* kMedia[] = {".jpg",  ".jpeg", ".heic", ".heif", ".png", ".gif", ".tif",
                                           ".tiff", ".dng",  ".mov",  ".mp4",  ".m4v", ".3gp"};
  for (const char* media : kMedia)
    if (platform::Text::SameTextIgnoreCase(AExtension, media)) return true;
  return false;
}

TCameraRollLoader::TCameraRollLoader(TLyDevice* ADevice, std::shared_ptr<IDebugLog> ADebugLog)
    : fDevice(ADevice), fDebugLog(std::move(ADebugLog)) {}

TLyPhotoAlbum* TCameraRollLoader::GetCameraRollAlbum() {
  return fDevice->GetPhotoDatabase()->Albums().GetCameraRollAlbum();
}

void TCameraRollLoader::Load(const std::string& APath, const std::shared_ptr<ILyProgress>& AProgress) {
  TLyProgressPlacebo placebo;
  ILyProgress& progress = AProgress ? *AProgress : placebo;
  TDirectoryEnumeratorClientStringList files(true);
  files.OnCheckCancel = [&progress](TDirectoryEnumeratorClientStringList&) { return progress.Cancelled(); };
  // Only what may be a folder needs the device's word: a camera folder holds thousands of
  // pictures, and each question about one is a round trip.
  files.OnIsFileByName = [this](const std::string& AName) {
    // A name without one of these extensions is left to the device to decide.
    return IsCameraMediaFile(fDevice->ExtractFileExt(AName));
  };
  fDevice->EnumeratePath(APath, files);
  // Cancellation is checked before any photo is added, so a cancelled listing leaves the database
  // unchanged.
  if (progress.Cancelled()) throw EAbort();
  if (files.Files().empty()) return;

  TLyPhotoAlbum* album = GetCameraRollAlbum();
  TLyPhotoList& photos = fDevice->GetPhotoDatabase()->Images();
  for (const std::string& path : files.Files()) {
    // ".dat" is not a camera extension, so such names get here only after the device has called
    // them files.
    if (platform::Text::SameTextIgnoreCase(fDevice->ExtractFileExt(path), ".dat")) continue;
    auto photo = std::make_unique<TLyPhoto>(TIdGenerator::NewId(), fDevice->ExtractFilename(path),
                                            std::make_shared<TCameraRollImageCacher>(path, fDevice));
    // The pointer is taken before the photo moves into the list, which owns it; the album refers
    // to the same photo through this pointer.
    TLyPhoto* added = photo.get();
    photos.Add(std::move(photo));
    album->AddItem(added);
  }
}
