/*
 * Two types work together. TMockiPodDriveSource wraps another drive source and drops drives whose
 * watched media folder is no longer a folder. TMockiPodConnectionObserver is the detector built on
 * that source. On each add it asks TMockiPodDeviceChecker, records the matching configuration and
 * registers its media folder with the source. It passes a removal on only for drives it accepted.
 * Three maps or sets are shared across threads, each behind its own mutex.
 */
#include "device/simulated/MockiPodConnectionObserver.h"

#include <optional>
#include <utility>

#include "device/drives/DriveProbes.h"
#include "device/simulated/MockiPodConfig.h"
#include "device/simulated/MockiPodDeviceChecker.h"
#include "foundation/IDebugLog.h"

// --- TMockiPodDriveSource ---

TMockiPodDriveSource::TMockiPodDriveSource(std::shared_ptr<IRemovableDiskDriveSource> ADrives)
    : fDrives(std::move(ADrives)) {}

std::vector<std::string> TMockiPodDriveSource::GetDrives() {
  // The wrapped source is polled first and without the lock.
  std::vector<std::string> drives = fDrives->GetDrives();
  std::map<std::string, std::string> folders;
  {
    std::lock_guard lock(fSync);
    // The map is copied so the folder probes below run unlocked, and a slow disk never blocks
    // Watch or Unwatch.
    folders = fFolders;
  }
  if (folders.empty()) return drives;

  std::set<std::string> present;
  std::vector<std::string> shown;
  shown.reserve(drives.size());
  for (std::string& drive : drives) {
    // Watch stores keys without the trailing slash, so the lookup uses the same form. The original
    // drive string is what gets returned.
    const std::string path = ExcludeTrailingSlash(drive);
    present.insert(path);
    const auto watched = folders.find(path);
    if (watched != folders.end()) {
      // A disk that stopped answering keeps its drive as it was: the poll goes on for the others.
      const std::optional<bool> folder = IsFolderWithin(watched->second, kDriveLookBound);
      // Only a definite "not a folder" hides the drive. An empty answer keeps it.
      if (folder && !*folder) continue;
    }
    shown.push_back(std::move(drive));
  }
  // A drive that is really gone is checked afresh when it comes back.
  std::lock_guard lock(fSync);
  // These are drives that were watched but are missing from this poll.
  for (const auto& [drive, folder] : folders)
    if (!present.count(drive)) {
      const auto entry = fFolders.find(drive);
      // The entry is erased only if it still names the folder seen in the copy. A Watch made
      // meanwhile for the same drive with another folder survives.
      if (entry != fFolders.end() && entry->second == folder) fFolders.erase(entry);
    }
  return shown;
}

std::string TMockiPodDriveSource::ExtractFileDrive(const std::string& APath) {
  // Forwarded unchanged, so drive names agree with those of the wrapped source.
  return fDrives->ExtractFileDrive(APath);
}

void TMockiPodDriveSource::Watch(const std::string& ADrive, const std::string& AFolder) {
  std::lock_guard lock(fSync);
  // Both "/media/x/" and "/media/x" map to one entry.
  fFolders[ExcludeTrailingSlash(ADrive)] = AFolder;
}

void TMockiPodDriveSource::Unwatch(const std::string& ADrive) {
  std::lock_guard lock(fSync);
  fFolders.erase(ExcludeTrailingSlash(ADrive));
}

void TMockiPodDriveSource::UnwatchAll() {
  std::lock_guard lock(fSync);
  fFolders.clear();
}

// --- TMockiPodConnectionObserver ---

TMockiPodConnectionObserver::TMockiPodConnectionObserver(bool ASynchronizeEvents,
                                                         TMockiPodConfigList* AConfigs,
                                                         std::shared_ptr<IDebugLog> ADebugLog,
                                                         std::shared_ptr<IRemovableDiskDriveSource> ADrives)
    : TMockiPodConnectionObserver(
          ASynchronizeEvents, AConfigs, std::move(ADebugLog),
          std::make_shared<TMockiPodDriveSource>(ADrives ? std::move(ADrives)
                                                         : std::make_shared<TMountInfoDriveSource>())) {}

// One drive source serves as both the detector's poll source and fFolderDrives, so Watch changes
// what the detector sees. The public constructor falls back to TMountInfoDriveSource when given
// none.
TMockiPodConnectionObserver::TMockiPodConnectionObserver(bool ASynchronizeEvents,
                                                         TMockiPodConfigList* AConfigs,
                                                         std::shared_ptr<IDebugLog> ADebugLog,
                                                         std::shared_ptr<TMockiPodDriveSource> ADrives)
    : TRemovableDiskDetector(ASynchronizeEvents, ADrives),
      fDebugLog(std::move(ADebugLog)),
      fFolderDrives(std::move(ADrives)),
      fConfigs(AConfigs) {}

// The filter must not be asked while this part of the object is gone.
TMockiPodConnectionObserver::~TMockiPodConnectionObserver() { Stop(); }

bool TMockiPodConnectionObserver::ShouldTriggerChange(const std::string& APath,
                                                      TRemovableDiskDetectionEventType AEventType) {
  {
    // Only the check just made counts: the configurations are reloaded on every start.
    std::lock_guard lock(fMatchesSync);
    // Removal events clear the match too, so MatchedConfig never reports a drive that has gone.
    fMatches.erase(APath);
  }
  if (AEventType == ctAdd) {
    TMockiPodConfig* config = nullptr;
    if (!fConfigs ||
        !TMockiPodDeviceChecker::DiskIsMockiPod(APath, *fConfigs, fDebugLog.get(), *Drives(), &config)) {
      // A rejected drive is unwatched, so a folder from an earlier match cannot keep hiding it.
      fFolderDrives->Unwatch(APath);
      return false;
    }
    {
      std::lock_guard lock(fMatchesSync);
      // This is a pointer into *fConfigs, and it is good only while that list keeps the
      // configuration.
      fMatches[APath] = config;
    }
    // From now on the drive counts as gone while the device's folder is.
    fFolderDrives->Watch(APath, config->MediaRoot());
    {
      std::lock_guard lock(fConnectedSync);
      fConnectedDrives.insert(APath);
    }
    return true;
  }
  std::lock_guard lock(fConnectedSync);
  // Erasing makes a second removal of the same drive not pass on.
  return fConnectedDrives.erase(APath) != 0;
}

TMockiPodConfig* TMockiPodConnectionObserver::MatchedConfig(const std::string& APath) {
  std::lock_guard lock(fMatchesSync);
  const auto match = fMatches.find(APath);
  // Null when no check matched or a later event cleared the match.
  return match == fMatches.end() ? nullptr : match->second;
}
