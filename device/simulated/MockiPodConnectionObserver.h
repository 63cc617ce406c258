#pragma once
// The drive watch of the simulated devices: passes on only drives that hold a configured
// simulated device, and the removal of such drives. A device whose media folder goes away while
// its drive stays (the folder removed, renamed or replaced by a file) leaves as if its drive
// were unplugged, and arrives again when the folder is back.

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "device/drives/RemovableDiskDetector.h"

class IDebugLog;
class TMockiPodConfig;
class TMockiPodConfigList;

// The drives as the simulated devices see them: those of another source, less each drive whose
// device's media folder is no longer a folder. Asked on the polling thread, so the folders are
// looked at there and never on the main thread.
class TMockiPodDriveSource : public IRemovableDiskDriveSource {
 public:
  explicit TMockiPodDriveSource(std::shared_ptr<IRemovableDiskDriveSource> ADrives);

  std::vector<std::string> GetDrives() override;
  std::string ExtractFileDrive(const std::string& APath) override;

  // The device on ADrive (as GetDrives names it) keeps its media in AFolder: the drive is hidden
  // whenever that folder is gone. Watching ends when the drive itself is gone or on Unwatch.
  void Watch(const std::string& ADrive, const std::string& AFolder);
  void Unwatch(const std::string& ADrive);
  void UnwatchAll();

 private:
  std::shared_ptr<IRemovableDiskDriveSource> fDrives;
  std::mutex fSync;
  std::map<std::string, std::string> fFolders;  // drive -> media folder; guarded by fSync
};

class TMockiPodConnectionObserver : public TRemovableDiskDetector {
 public:
  // AConfigs stays its owner's; ADrives as for the detector.
  TMockiPodConnectionObserver(bool ASynchronizeEvents, TMockiPodConfigList* AConfigs,
                              std::shared_ptr<IDebugLog> ADebugLog,
                              std::shared_ptr<IRemovableDiskDriveSource> ADrives = nullptr);
  ~TMockiPodConnectionObserver() override;

  // The configuration the filter found on APath when it passed the drive's addition on; null
  // when none did. Lets the owner's add step find it without looking at the drive again (on
  // the main thread).
  TMockiPodConfig* MatchedConfig(const std::string& APath);
  // Forgets the media folders of the devices passed on: for when the configurations are
  // forgotten, so a drive is checked afresh against the next ones.
  void ForgetMediaFolders() { fFolderDrives->UnwatchAll(); }

 protected:
  // Added: whether the drive holds a configured simulated device (remembered when it does; a
  // drive added twice is passed on twice). Removed: only a drive passed on before.
  bool ShouldTriggerChange(const std::string& APath, TRemovableDiskDetectionEventType AEventType) override;

 private:
  TMockiPodConnectionObserver(bool ASynchronizeEvents, TMockiPodConfigList* AConfigs,
                              std::shared_ptr<IDebugLog> ADebugLog,
                              std::shared_ptr<TMockiPodDriveSource> ADrives);

  std::shared_ptr<IDebugLog> fDebugLog;
  std::shared_ptr<TMockiPodDriveSource> fFolderDrives;
  // Asked from the checks of several drives at once.
  std::mutex fConnectedSync;
  std::set<std::string> fConnectedDrives;  // guarded by fConnectedSync
  TMockiPodConfigList* fConfigs;
  std::mutex fMatchesSync;
  std::map<std::string, TMockiPodConfig*> fMatches;  // guarded by fMatchesSync
};
