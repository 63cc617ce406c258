#pragma once
// A disk-mode iPod: its description and the file system of its drive, both over the drive's
// mount point, and the way to eject it.

#include <memory>
#include <string>
#include <vector>

#include "device/drives/DriveProbes.h"
#include "device/drives/RemovableDriveTools.h"
#include "device/ipod/iPodDeviceInfo.h"
#include "device/ipod/iPodFileSystem.h"

class IDebugLog;

// How disk-mode iPods reach the system: the disks are asked through Inquiry, ejected through
// Ejector and their space measured through DiskSpaceProbe (statvfs when not given).
struct TiPodPlatform {
  std::shared_ptr<TiPodInquiry> Inquiry;
  std::shared_ptr<IRemovableDriveEjector> Ejector;
  TDriveSpaceMonitor::TProbe DiskSpaceProbe;
};

// What the drive watch learnt of an iPod's drive on its own thread when it recognised it, so
// the main thread need not ask the disk again.
struct TiPodDriveFacts {
  std::string Description;  // the description the check read
  std::string VolumeLabel;  // empty when the drive has none
};

class TiPodDevice {
 public:
  // ADiskPath: the drive's mount point; AFacts: what the drive watch already read of it.
  TiPodDevice(const std::string& ADiskPath, std::shared_ptr<IDebugLog> ADebugLog, TiPodPlatform APlatform,
              TiPodDriveFacts AFacts = {});
  TiPodDevice(const TiPodDevice&) = delete;
  TiPodDevice& operator=(const TiPodDevice&) = delete;

  // Errors of the ejector reach the caller.
  void Eject();
  // Appends the full paths of everything on the drive, in the order found.
  void DumpFilesystemToStringList(std::vector<std::string>& AList);

  TiPodDeviceInfo& Information() const { return *fInformation; }
  TiPodFileSystem& FileSystem() const { return *fFileSystem; }
  TDriveSpaceMonitor& DiskSpace() const { return *fDiskSpace; }
  // The drive's label as the system recorded it at plug-in; empty when it has none.
  const std::string& VolumeLabel() const { return fVolumeLabel; }
  // The mount point with a trailing "/": device paths begin with it.
  std::string RootPath() const;

 private:
  std::unique_ptr<TiPodDeviceInfo> fInformation;
  std::unique_ptr<TiPodFileSystem> fFileSystem;
  std::unique_ptr<TDriveSpaceMonitor> fDiskSpace;
  std::string fVolumeLabel;
  std::shared_ptr<IRemovableDriveEjector> fEjector;
};
