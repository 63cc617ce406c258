/*
 * Adapts a simulated device to the drive-folder device base. Identity and folder come from the
 * shared native device, and its paths, being paths of this computer, are read directly or cut to
 * the part below the folder after a containment check.
 */
#include "device/simulated/MockiPodLyDevice.h"

#include <filesystem>

#include "device/drives/RemovableDiskDetector.h"

TMockiPodLyDevice::TMockiPodLyDevice(int64_t AId,
                                     std::shared_ptr<ITelemetryPackBuilder> ATelemetryPackBuilder,
                                     std::shared_ptr<TMockiPodDevice> ANativeDevice)
    : TDriveFolderLyDevice(AId, std::move(ATelemetryPackBuilder), nullptr, std::move(ANativeDevice),
                           "TMockiPodLyDevice") {}

// Running loads read through the native device: they end before it goes.
TMockiPodLyDevice::~TMockiPodLyDevice() { CancelLoadsAndWait(); }

std::string TMockiPodLyDevice::GetNativeId() { return NativeDevice().Information().GetId(); }

std::string TMockiPodLyDevice::GetName() { return NativeDevice().Information().GetName(); }

std::string TMockiPodLyDevice::GetRootPath() { return NativeDevice().FileSystem().Folder(); }

std::string TMockiPodLyDevice::LocalFilePath(const std::string& ADevicePath) {
  std::error_code error;
  // The error_code overload reports a missing or unreadable path as false instead of throwing, so
  // such a path gives an empty string.
  return std::filesystem::is_regular_file(ADevicePath, error) ? ADevicePath : std::string();
}

std::string TMockiPodLyDevice::DoConvertPathToRelativeHostPath(const std::string& ADevicePath,
                                                               const std::string&) {
  const std::string root = GetRootPath();
  // A path holding a NUL character is refused before the check; a path the check accepts, such as
  // "/mnt/d/Pod/Music/a.mp3" under root "/mnt/d/Pod", yields "/Music/a.mp3".
  if (ADevicePath.find('\0') != std::string::npos || !PathIsAtOrBelow(ADevicePath, root))
    throw ELyUnsafeDevicePath(ADevicePath);
  return ADevicePath.substr(root.size());
}

std::vector<std::string> TMockiPodLyDevice::GetLocalSourceFolders() { return {GetRootPath() + "/"}; }
