/*
 * Adapts a simulated device to TLyDevice. Identity and device values come from the native device's
 * information, and every file operation forwards to the native device's file system, so the
 * adapter keeps no file state of its own. It shares ownership of the native device and hands the
 * base class no image converter.
 */
#include "device/UnitCode_MockiPodLyDevice.h"

#include <stdexcept>

#include "device/UnitCode_RemovableDiskDetector.h"

TMockiPodLyDevice::TMockiPodLyDevice(int64_t AId,
                                     std::shared_ptr<ITelemetryPackBuilder> ATelemetryPackBuilder,
                                     std::shared_ptr<TMockiPodDevice> ANativeDevice)
    : TLyDevice(AId, std::move(ATelemetryPackBuilder), nullptr), fNativeDevice(std::move(ANativeDevice)) {
  // Every member below dereferences fNativeDevice unchecked, so a null device is refused here,
  // after the base has been built.
  if (!fNativeDevice) throw std::invalid_argument("TMockiPodLyDevice needs its native device");
}

// Running loads read through the native device: they end before it goes.
TMockiPodLyDevice::~TMockiPodLyDevice() { CancelLoadsAndWait(); }

std::string TMockiPodLyDevice::GetNativeId() { return fNativeDevice->Information().GetId(); }

std::string TMockiPodLyDevice::GetName() { return fNativeDevice->Information().GetName(); }

std::string TMockiPodLyDevice::GetRootPath() { return fNativeDevice->FileSystem().Folder(); }

std::unique_ptr<TStream> TMockiPodLyDevice::CreateReadOnlyFileStream(const std::string& AFilename) {
  return fNativeDevice->FileSystem().CreateReadOnlyStream(AFilename);
}

void TMockiPodLyDevice::DumpFilesystemToStringList(std::vector<std::string>& AList) {
  fNativeDevice->DumpFilesystemToStringList(AList);
}

bool TMockiPodLyDevice::FileExists(const std::string& AFilename) {
  return fNativeDevice->FileSystem().FileExists(AFilename);
}

bool TMockiPodLyDevice::DirectoryExists(const std::string& APath) {
  return fNativeDevice->FileSystem().DirectoryExists(APath);
}

int64_t TMockiPodLyDevice::GetFileSize(const std::string& AFilename) {
  return fNativeDevice->FileSystem().GetFileSize(AFilename);
}

int64_t TMockiPodLyDevice::GetTotalDiskSpace() { return fNativeDevice->FileSystem().GetTotalDiskSpace(); }

int64_t TMockiPodLyDevice::GetAvailableDiskSpace() {
  return fNativeDevice->FileSystem().GetAvailableDiskSpace();
}

void TMockiPodLyDevice::EnumeratePath(const std::string& APath, IDirectoryEnumeratorClient& AClient) {
  fNativeDevice->FileSystem().EnumeratePath(APath, AClient);
}

TLyPathInfo TMockiPodLyDevice::GetPathInfo(const std::string& APath) {
  // The fields are copied one by one from the file system's path type; its Path becomes FullPath.
  const TiPodPathInfo source = fNativeDevice->FileSystem().GetPathInfo(APath);
  TLyPathInfo result;
  result.Name = source.Name;
  result.FullPath = source.Path;
  result.IsDirectory = source.IsDirectory;
  result.Size = source.Size;
  result.CreationDate = source.CreationDate;
  result.ModifiedDate = source.ModifiedDate;
  return result;
}

// Static helpers of the file system class, so no device state is read.
std::string TMockiPodLyDevice::ExtractFilename(const std::string& APath) {
  return TMockiPodFileSystem::ExtractFilename(APath);
}

std::string TMockiPodLyDevice::ExtractFileExt(const std::string& APath) {
  return TMockiPodFileSystem::ExtractFileExt(APath);
}

void TMockiPodLyDevice::LockFilesystem() { fNativeDevice->FileSystem().LockFilesystem(); }

bool TMockiPodLyDevice::TryLockFilesystem() { return fNativeDevice->FileSystem().TryLockFilesystem(); }

void TMockiPodLyDevice::UnlockFilesystem() { fNativeDevice->FileSystem().UnlockFilesystem(); }

// Cleared first because GetAllDeviceValues only adds or replaces entries, and AInfo must end up
// holding just this device's values.
void TMockiPodLyDevice::GetDeviceInfo(std::map<std::string, std::string>& AInfo) {
  AInfo.clear();
  fNativeDevice->Information().GetAllDeviceValues(AInfo);
}

std::string TMockiPodLyDevice::DoConvertPathToRelativeHostPath(const std::string& ADevicePath,
                                                               const std::string&) {
  const std::string root = GetRootPath();
  // An embedded NUL or a path not under the root is refused before any slicing.
  if (ADevicePath.find('\0') != std::string::npos || !PathIsAtOrBelow(ADevicePath, root))
    throw ELyUnsafeDevicePath(ADevicePath);
  // With root "/media/dev", the path "/media/dev/Music/a.mp3" becomes "/Music/a.mp3", because the
  // root has no trailing slash.
  return ADevicePath.substr(root.size());
}

// The trailing "/" is added back so the folder reads as a directory prefix, for example
// "/media/dev/".
std::vector<std::string> TMockiPodLyDevice::GetLocalSourceFolders() { return {GetRootPath() + "/"}; }
