#pragma once
// A disk-mode iPod: its description and the file system of its drive, both over the drive's
// mount point, and the way to eject it.

#include <memory>
#include <string>
#include <vector>

#include "device/ipod/iPodDeviceInfo.h"
#include "device/ipod/iPodFileSystem.h"
#include "device/drives/RemovableDriveTools.h"

class IDebugLog;

// How disk-mode iPods reach the system: the disks are asked through AInquiry and ejected
// through AEjector.
struct TiPodPlatform {
  std::shared_ptr<TiPodInquiry> Inquiry;
  std::shared_ptr<IRemovableDriveEjector> Ejector;
};

class TiPodDevice {
 public:
  // ADiskPath: the drive's mount point.
  TiPodDevice(const std::string& ADiskPath, std::shared_ptr<IDebugLog> ADebugLog, TiPodPlatform APlatform);
  TiPodDevice(const TiPodDevice&) = delete;
  TiPodDevice& operator=(const TiPodDevice&) = delete;

  // Errors of the ejector reach the caller.
  void Eject();
  // Appends the full paths of everything on the drive, in the order found.
  void DumpFilesystemToStringList(std::vector<std::string>& AList);

  TiPodDeviceInfo& Information() const { return *fInformation; }
  TiPodFileSystem& FileSystem() const { return *fFileSystem; }
  // The mount point with a trailing "/": device paths begin with it.
  std::string RootPath() const;

 private:
  std::unique_ptr<TiPodDeviceInfo> fInformation;
  std::unique_ptr<TiPodFileSystem> fFileSystem;
  std::shared_ptr<IRemovableDriveEjector> fEjector;
};
