#pragma once
// A disk-mode iPod as a TLyDevice: files come from its drive, identity from its own description,
// the model from its family id, the name from its music library. Backups, applications,
// messages and the other features of iOS devices are not there.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "device/DriveFolderLyDevice.h"
#include "device/ipod/iPodDevice.h"

class TiPodLyDevice : public TDriveFolderLyDevice<TiPodDevice> {
 public:
  // Owns ANativeDevice.
  TiPodLyDevice(int64_t AId, std::shared_ptr<ITelemetryPackBuilder> ATelemetryPackBuilder,
                std::shared_ptr<IImageMagickProvider> AImageConverter,
                std::unique_ptr<TiPodDevice> ANativeDevice);
  ~TiPodLyDevice() override;

  // The model of an iPod family id; dmUnknown for any other (-1 included).
  static TLyDeviceModel ModelFromFamilyId(int AFamilyId);

  // The FireWire GUID of the description.
  std::string GetNativeId() override;
  // Once the music library is loaded, its master playlist's name, or "iPod" when it has none.
  // Before that the drive's label, or "iPod" without one: the library is never read here, as
  // the name is asked on the main thread when the iPod is plugged in.
  std::string GetName() override;
  // The mount point with a trailing "/".
  std::string GetRootPath() override;
  TLyDeviceModel GetModel() override;
  // The music library's files ("iTunes Library.itlp" set or iTunesDB) and the photo database.
  void FillTelemetryPack(const std::string& AFolder, std::vector<std::string>& AFiles) override;

  // Measured on the calling thread.
  int64_t GetTotalDiskSpace() override;
  int64_t GetAvailableDiskSpace() override;
  // For whoever must not wait (the window): what the last measurement, made on a thread of the
  // drive's own, left; AMeasureAgain starts a new one unless one is under way.
  TDriveSpaceMonitor::TReading ReadDiskSpaceNoWait(bool AMeasureAgain);

  void Eject() override;
  bool SupportsEject() override { return true; }

 protected:
  // The device path without as many leading characters as the root path has.
  std::string DoConvertPathToRelativeHostPath(const std::string& ADevicePath,
                                              const std::string& AMountPoint) override;
  // The drive's mount point: its files may be read directly.
  std::vector<std::string> GetLocalSourceFolders() override;
};
