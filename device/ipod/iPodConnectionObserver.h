#pragma once
// The drive watch of disk-mode iPods: passes on only drives that hold an iPod, and the removal
// of such drives.

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "device/drives/RemovableDiskDetector.h"
#include "device/ipod/iPodDevice.h"
#include "device/ipod/iPodDeviceInfoExtractor.h"

class IDebugLog;

class TiPodConnectionObserver : public TRemovableDiskDetector {
 public:
  // ADrives as for the detector; AInquiry asks the drives' disks.
  TiPodConnectionObserver(bool ASynchronizeEvents, std::shared_ptr<IDebugLog> ADebugLog,
                          std::shared_ptr<TiPodInquiry> AInquiry,
                          std::shared_ptr<IRemovableDiskDriveSource> ADrives = nullptr);
  ~TiPodConnectionObserver() override;

  // What the check read of the iPod at APath (its description, its label), handed over once;
  // empty for a drive not passed on.
  TiPodDriveFacts TakeFacts(const std::string& APath);

 protected:
  // Added: whether the drive holds an iPod (remembered when it does; a drive added again is
  // passed on again). Removed: only a drive passed on before.
  bool ShouldTriggerChange(const std::string& APath, TRemovableDiskDetectionEventType AEventType) override;

 private:
  std::shared_ptr<IDebugLog> fDebugLog;
  std::shared_ptr<TiPodInquiry> fInquiry;
  // Asked from the checks of several drives at once.
  std::mutex fConnectedSync;
  std::set<std::string> fConnectedDrives;  // guarded by fConnectedSync
  std::mutex fFactsSync;
  std::map<std::string, TiPodDriveFacts> fFacts;
};
