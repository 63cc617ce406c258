/*
 * Loads a device's photos into its photo database: first the files of its camera folder, then the
 * Photos.sqlite or Photo Database catalog, each through a loader made for that step. The iOS
 * loader holds the device's load lock for the whole load and mounts the media area before each
 * step, while the disk-mode iPod loader builds its paths from the root path. Each factory only
 * stores the device, version and log and returns a new loader on each call.
 */
#include "readers/photos/PhotoDatabaseLoaders.h"

#include <utility>

#include "readers/photos/PhotoCachers.h"
#include "readers/photos/iTunesImagingDb.h"

namespace {
// The camera folders are joined to the device's root path; the iOS catalog paths are passed to the
// device as they stand.
constexpr char kiOSCameraFolder[] = "DCIM/100APPLE/";
constexpr char kiOSPhotosSqlite[] = "/PhotoData/Photos.sqlite";
constexpr char kiOSPhotoDatabase[] = "/Photos/Photo Database";
constexpr char kiPodCameraFolder[] = "DCIM/000APPLE/";
constexpr char kiPodPhotoDatabase[] = "Photos/Photo Database";
}  // namespace

// ---- iOS -----------------------------------------------------------------------------------------

TlibimobiledevicePhotosSqliteLoader::TlibimobiledevicePhotosSqliteLoader(TLyDevice* ADevice,
                                                                         TiOSProductVersion AVersion,
                                                                         std::shared_ptr<IDebugLog> ADebugLog)
    : TPhotosSqliteLoader(ADevice, std::move(ADebugLog)), fVersion(std::move(AVersion)) {}

std::unique_ptr<TPhotosDb> TlibimobiledevicePhotosSqliteLoader::CreatePhotosSqliteLoader(
    const std::string& AFilename) {
  const int32_t major = fVersion.Major();
  // The minor version is passed on only for major version 8 and is 0 for every other major, so 8.3
  // gives (8, 3) and 9.1 gives (9, 0).
  const int32_t minor = major == 8 ? fVersion.Minor() : 0;
  return CreatePhotosDbForProductVersion(major, minor, AFilename);
}

TlibimobiledevicePhotoDatabaseLoader::TlibimobiledevicePhotoDatabaseLoader(
    TLyDevice* ALyDevice, TiOSProductVersion AVersion, std::shared_ptr<IDebugLog> ADebugLog)
    : fLyDevice(ALyDevice), fVersion(std::move(AVersion)), fDebugLog(std::move(ADebugLog)) {}

void TlibimobiledevicePhotoDatabaseLoader::Load(const std::shared_ptr<ILyProgress>& AProgress) {
  // The load lock is held across both steps; the file-system lock is taken separately for each
  // step.
  TLyDeviceLoadLockGuard lock(*fLyDevice);
  {
    // An application's container may be the current file system; the camera folder is in the
    // media area.
    TLyFilesystemLockGuard filesystem(fLyDevice);
    fLyDevice->MountPath("");
    const std::string cameraFolder = fLyDevice->GetRootPath() + kiOSCameraFolder;
    if (fLyDevice->DirectoryExists(cameraFolder))
      TCameraRollLoader(fLyDevice, fDebugLog).Load(cameraFolder, AProgress);
  }
  TLyFilesystemLockGuard filesystem(fLyDevice);
  fLyDevice->MountPath("");
  // Photos.sqlite is used only from major version 5 on; an older device, or one without that file,
  // falls back to the Photo Database, and with neither nothing more is loaded.
  if (fVersion.Major() > 4 && fLyDevice->FileExists(kiOSPhotosSqlite)) {
    TlibimobiledevicePhotosSqliteLoader(fLyDevice, fVersion, fDebugLog).Load(kiOSPhotosSqlite, AProgress);
  } else if (fLyDevice->FileExists(kiOSPhotoDatabase)) {
    TPhotoDatabaseLoader(fLyDevice, fDebugLog).Load(kiOSPhotoDatabase, AProgress, TranslateiOSPhotoLocation);
  }
}

TlibimobiledevicePhotoDatabaseLoaderFactory::TlibimobiledevicePhotoDatabaseLoaderFactory(
    TLyDevice* ALyDevice, TiOSProductVersion AVersion, std::shared_ptr<IDebugLog> ADebugLog)
    : fLyDevice(ALyDevice), fVersion(std::move(AVersion)), fDebugLog(std::move(ADebugLog)) {}

// Each call makes a new loader that shares the same device, version and log.
std::unique_ptr<TLyDeviceLoader> TlibimobiledevicePhotoDatabaseLoaderFactory::CreateLyDeviceLoader() {
  return std::make_unique<TlibimobiledevicePhotoDatabaseLoader>(fLyDevice, fVersion, fDebugLog);
}

// ---- disk-mode iPods -----------------------------------------------------------------------------

TiPodPhotoDatabaseLoader::TiPodPhotoDatabaseLoader(TLyDevice* ALyDevice, TiPodDevice* ADevice,
                                                   std::shared_ptr<IDebugLog> ADebugLog)
    : fLyDevice(ALyDevice), fDevice(ADevice), fDebugLog(std::move(ADebugLog)) {}

void TiPodPhotoDatabaseLoader::Load(const std::shared_ptr<ILyProgress>& AProgress) {
  TLyDeviceLoadLockGuard lock(*fLyDevice);
  const std::string root = fLyDevice->GetRootPath();
  const std::string cameraFolder = root + kiPodCameraFolder;
  if (fLyDevice->DirectoryExists(cameraFolder))
    TCameraRollLoader(fLyDevice, fDebugLog).Load(cameraFolder, AProgress);
  // The lambda keeps its own copy of root, so each location in the database is translated under
  // the same mount root the camera folder was read from.
  TPhotoDatabaseLoader(fLyDevice, fDebugLog)
      .Load(root + kiPodPhotoDatabase, AProgress,
            [root](const std::string& ALocation) { return TranslateDiskPhotoLocation(root, ALocation); });
}

TiPodPhotoDatabaseLoaderFactory::TiPodPhotoDatabaseLoaderFactory(TLyDevice* ALyDevice, TiPodDevice* ADevice,
                                                                 std::shared_ptr<IDebugLog> ADebugLog)
    : fLyDevice(ALyDevice), fDevice(ADevice), fDebugLog(std::move(ADebugLog)) {}

std::unique_ptr<TLyDeviceLoader> TiPodPhotoDatabaseLoaderFactory::CreateLyDeviceLoader() {
  return std::make_unique<TiPodPhotoDatabaseLoader>(fLyDevice, fDevice, fDebugLog);
}
