#pragma once
// The photo cachers (a photo's local copy, made when the photo is first shown or copied) and the
// camera-roll loader that lists the device's camera folder.
//
// A cache file is made exclusively in the private temporary folder with the extension the
// picture needs, once per cacher, and deleted with the cacher. Each cacher holds the device's
// file-system lock for its whole download or decode and tells the photo which file system that
// is, so the photo can take that lock before its own.

#include <memory>
#include <mutex>
#include <string>

#include "foundation/IDebugLog.h"
#include "foundation/LyProgress.h"
#include "model/LyDevice.h"
#include "model/LyPhotoDatabase.h"
#include "readers/photos/iTunesImagingDb.h"

// A device file downloaded as it is; a HEIC picture is converted to JPEG by the device's image
// converter and the JPEG becomes the cached file. The HEIC picture's own copy is kept beside it
// as the preview: the gallery draws the photo from its thumbnail, which the copy can show before
// the conversion is done.
class TDeviceFileImageCacher : public ILyPhotoCacher {
 public:
  TDeviceFileImageCacher(TLyDevice* ADevice, std::string ADeviceFilename);
  ~TDeviceFileImageCacher() override;

  void CacheImage() override;
  std::string GetCacheFilename() override;
  std::string GetCacheFileExtension() override;
  ILyDeviceFilesystem* GetDeviceFilesystem() override { return fDeviceFilesystem; }
  // A HEIC picture: downloads its copy. Anything else has no part of its own (false).
  bool CachePreview() override;
  std::string GetPreviewFilename() override;
  bool DeleteCopy() override;

  // Deletes the local copies, when made.
  void DeleteCachedFile();
  // The device path of the file.
  const std::string& DeviceFilename() const { return fDeviceFilename; }

 protected:
  TLyDevice* fDevice;                      // not owned
  ILyDeviceFilesystem* fDeviceFilesystem;  // the device's, not owned
  std::string fDeviceFilename;

 private:
  bool IsHeic() const;
  // The HEIC picture's copy (made when first asked for) and whether its download is done.
  std::string HeicCopyFilename();
  void DownloadHeicCopy();

  std::mutex fNameSync;
  std::string fCacheFilename;
  std::string fHeicCopyFilename;
  bool fHeicCopied = false;
};

// A file of the camera folder (its full device path).
class TCameraRollImageCacher final : public TDeviceFileImageCacher {
 public:
  TCameraRollImageCacher(const std::string& AFilename, TLyDevice* ADevice)
      : TDeviceFileImageCacher(ADevice, AFilename) {}
};

// An asset of Photos.sqlite (its path below the media root, read under the device's root path).
class TPhotosSqliteCacher final : public TDeviceFileImageCacher {
 public:
  TPhotosSqliteCacher(TLyDevice* ADevice, const std::string& ASourceFilename);
  const std::string& SourceFilename() const { return fSourceFilename; }

 private:
  std::string fSourceFilename;
};

// A Photo Database picture: a full-size file is downloaded as it is, a thumbnail is decoded from
// its ".ithmb" file (only its own bytes are read) and saved as a PNG.
class TPhotoDatabaseCacher final : public ILyPhotoCacher {
 public:
  TPhotoDatabaseCacher(ILyDeviceFilesystem* AFilesystem, const TiTunesImageSubData& AImageData);
  ~TPhotoDatabaseCacher() override;

  void CacheImage() override;
  std::string GetCacheFilename() override;
  std::string GetCacheFileExtension() override;
  ILyDeviceFilesystem* GetDeviceFilesystem() override { return fDeviceFilesystem; }
  bool DeleteCopy() override;

  const TiTunesImageSubData& ImageData() const { return fImageData; }

 private:
  ILyDeviceFilesystem* fDeviceFilesystem;  // not owned
  TiTunesImageSubData fImageData;
  std::mutex fNameSync;
  std::string fCacheFilename;
};

// Lists a camera folder of the device into its photo database: every file but ".dat" files
// becomes a photo in the camera-roll album.
class TCameraRollLoader {
 public:
  TCameraRollLoader(TLyDevice* ADevice, std::shared_ptr<IDebugLog> ADebugLog);

  // APath: the folder's device path. The listing is recursive. No files: no album is made.
  void Load(const std::string& APath, const std::shared_ptr<ILyProgress>& AProgress);
  TLyPhotoAlbum* GetCameraRollAlbum();
  // Whether a name with this extension (with its full stop) is a picture or clip the camera
  // writes, taken as a file by the folder's walk.
  static bool IsCameraMediaFile(const std::string& AExtension);

 private:
  TLyDevice* fDevice;  // not owned
  std::shared_ptr<IDebugLog> fDebugLog;
};
