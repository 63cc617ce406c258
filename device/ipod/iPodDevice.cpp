/*
 * Builds a disk-mode iPod from its drive's mount point. The description, file system and space
 * monitor are all made over that path, and ejection and the full file listing go through them.
 */
#include "device/ipod/iPodDevice.h"

#include <stdexcept>

#include "device/DirectoryEnumeratorClientStringList.h"

// Members are made in declaration order, and fDiskSpace reads fFileSystem->Folder(), so
// fFileSystem must stay declared before it.
TiPodDevice::TiPodDevice(const std::string& ADiskPath, std::shared_ptr<IDebugLog> ADebugLog,
                         TiPodPlatform APlatform, TiPodDriveFacts AFacts)
    : fInformation(std::make_unique<TiPodDeviceInfo>(
          ADiskPath, std::move(ADebugLog), std::move(APlatform.Inquiry), std::move(AFacts.Description))),
      fFileSystem(std::make_unique<TiPodFileSystem>(ADiskPath)),
      fDiskSpace(
          std::make_unique<TDriveSpaceMonitor>(fFileSystem->Folder(), std::move(APlatform.DiskSpaceProbe))),
      fVolumeLabel(std::move(AFacts.VolumeLabel)),
      fEjector(std::move(APlatform.Ejector)) {}

void TiPodDevice::Eject() {
  if (!fEjector) throw std::logic_error("No way to eject " + fInformation->GetDiskPath());
  fEjector->Eject(fInformation->GetDiskPath());
}

// A root of "/" is kept as it is; any other folder, say "/media/ipod", becomes "/media/ipod/".
std::string TiPodDevice::RootPath() const {
  const std::string& folder = fFileSystem->Folder();
  return folder == "/" ? folder : folder + "/";
}

void TiPodDevice::DumpFilesystemToStringList(std::vector<std::string>& AList) {
  TDirectoryEnumeratorClientStringList client(true);
  fFileSystem->EnumeratePath(RootPath(), client);
  AList.insert(AList.end(), client.Items().begin(), client.Items().end());
}
