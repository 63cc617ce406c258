#pragma once
// The file system of a simulated device: its folder on the computer, read as a device with the
// rules of every drive folder (nothing outside the folder is reachable).

#include "device/drives/DriveFolderFileSystem.h"

class TMockiPodFileSystem : public TDriveFolderFileSystem {
 public:
  // ADiskPath: the drive, asked for the disk space; AFolder: the device's folder.
  using TDriveFolderFileSystem::TDriveFolderFileSystem;
};
