#pragma once
// A simulated device as a TLyDevice: files come from the device's folder, identity from its
// configuration; backup, applications, messages, screenshots and eject are not there.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "device/DriveFolderLyDevice.h"
#include "device/simulated/MockiPodDevice.h"

class TMockiPodLyDevice : public TDriveFolderLyDevice<TMockiPodDevice> {
 public:
  // Owns ANativeDevice. No image converter: a simulated device has no photos to convert.
  TMockiPodLyDevice(int64_t AId, std::shared_ptr<ITelemetryPackBuilder> ATelemetryPackBuilder,
                    std::shared_ptr<TMockiPodDevice> ANativeDevice);
  ~TMockiPodLyDevice() override;

  // The device's GUID in braces.
  std::string GetNativeId() override;
  std::string GetName() override;
  // The device's folder (without a trailing "/"): every device path begins with it.
  std::string GetRootPath() override;
  // The device's paths are paths of this computer: a regular file is read where it lies.
  std::string LocalFilePath(const std::string& ADevicePath) override;
  TLyDeviceModel GetModel() override { return dmWinFSMock; }
  void FillTelemetryPack(const std::string&, std::vector<std::string>&) override {}

  void Eject() override {}
  bool SupportsEject() override { return false; }

 protected:
  // The device path without the device's folder; a path outside the folder raises
  // ELyUnsafeDevicePath. The mount point plays no part.
  std::string DoConvertPathToRelativeHostPath(const std::string& ADevicePath,
                                              const std::string& AMountPoint) override;
  // The device's folder: its files may be read directly.
  std::vector<std::string> GetLocalSourceFolders() override;
};
