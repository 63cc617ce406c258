#include "device/ipod/iPodConnectionObserver.h"

#include "device/ipod/iPodDeviceChecker.h"
#include "foundation/IDebugLog.h"
#include "foundation/BasicExceptions.h"

TiPodConnectionObserver::TiPodConnectionObserver(bool ASynchronizeEvents, std::shared_ptr<IDebugLog> ADebugLog,
                                                 std::shared_ptr<TiPodInquiry> AInquiry,
                                                 std::shared_ptr<IRemovableDiskDriveSource> ADrives)
    : TRemovableDiskDetector(ASynchronizeEvents, std::move(ADrives)),
      fDebugLog(std::move(ADebugLog)),
      fInquiry(std::move(AInquiry)) {}

// The filter must not be asked while this part of the object is gone.
TiPodConnectionObserver::~TiPodConnectionObserver() { Stop(); }

bool TiPodConnectionObserver::ShouldTriggerChange(const std::string& APath,
                                                  TRemovableDiskDetectionEventType AEventType) {
  if (AEventType == ctAdd) {
    if (fDebugLog) fDebugLog->WriteLine(FormatText("Checking for iPod at path %s", APath.c_str()));
    if (!TiPodDeviceChecker::DiskIsiPod(APath, fInquiry, fDebugLog)) return false;
    fConnectedDrives.insert(APath);
    return true;
  }
  return fConnectedDrives.erase(APath) != 0;
}
