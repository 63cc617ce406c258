/*
 * Filters removable disk events down to iPods, keeping each connected iPod's path and its facts
 * gathered at insertion until TakeFacts collects them.
 */
#include "device/ipod/iPodConnectionObserver.h"

#include "device/ipod/iPodDeviceChecker.h"
#include "foundation/BasicExceptions.h"
#include "foundation/IDebugLog.h"

TiPodConnectionObserver::TiPodConnectionObserver(bool ASynchronizeEvents,
                                                 std::shared_ptr<IDebugLog> ADebugLog,
                                                 std::shared_ptr<TiPodInquiry> AInquiry,
                                                 std::shared_ptr<IRemovableDiskDriveSource> ADrives)
    : TRemovableDiskDetector(ASynchronizeEvents, std::move(ADrives)),
      fDebugLog(std::move(ADebugLog)),
      fInquiry(std::move(AInquiry)) {}

// The filter must not be asked while this part of the object is gone.
TiPodConnectionObserver::~TiPodConnectionObserver() { Stop(); }

// An add triggers only for a disk the checker takes as an iPod; a removal forgets the facts and
// triggers only for a path recorded as connected, so non-iPod disks never raise an event.
bool TiPodConnectionObserver::ShouldTriggerChange(const std::string& APath,
                                                  TRemovableDiskDetectionEventType AEventType) {
  if (AEventType == ctAdd) {
    if (fDebugLog) fDebugLog->WriteLine(FormatText("Checking for iPod at path %s", APath.c_str()));
    TiPodDriveFacts facts;
    if (!TiPodDeviceChecker::DiskIsiPod(APath, fInquiry, fDebugLog, &facts.Description)) return false;
    // Read here, on the watch's thread: the label is found without touching the disk, but the
    // drive's mount point is looked at.
    facts.VolumeLabel = ReadVolumeLabel(APath);
    {
      // The two locks are taken one after the other, never together.
      std::lock_guard lock(fFactsSync);
      fFacts[APath] = std::move(facts);
    }
    {
      std::lock_guard lock(fConnectedSync);
      fConnectedDrives.insert(APath);
    }
    return true;
  }
  {
    std::lock_guard lock(fFactsSync);
    fFacts.erase(APath);
  }
  std::lock_guard lock(fConnectedSync);
  return fConnectedDrives.erase(APath) != 0;
}

// The facts are handed over once: a second call, or a call for an unknown path, returns default
// facts.
TiPodDriveFacts TiPodConnectionObserver::TakeFacts(const std::string& APath) {
  std::lock_guard lock(fFactsSync);
  auto it = fFacts.find(APath);
  if (it == fFacts.end()) return {};
  TiPodDriveFacts facts = std::move(it->second);
  fFacts.erase(it);
  return facts;
}
