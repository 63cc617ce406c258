/*
 * Fills the device's application list from the bundles an iOS device reports once it is connected
 * over AFC. Load holds the device's load lock for the whole run, connects, has the device load its
 * bundles, then adds one TLyDeviceApplication per visible bundle, stepping the progress once for
 * every bundle.
 */
#include "readers/libimobiledeviceApplicationsLoader.h"

#include "model/IdGenerator.h"
#include "model/LyDeviceApplicationDatabase.h"

TlibimobiledeviceApplicationsLoader::TlibimobiledeviceApplicationsLoader(TLyDevice* ALyDevice,
                                                                         TlibimobiledeviceDevice* ADevice,
                                                                         std::shared_ptr<IDebugLog> ADebugLog)
    : fLyDevice(ALyDevice), fDevice(ADevice), fDebugLog(std::move(ADebugLog)) {}

void TlibimobiledeviceApplicationsLoader::Load(const std::shared_ptr<ILyProgress>& AProgress) {
  // The guard lives until Load returns, so connecting, loading bundles and adding to the list all
  // happen under the lock.
  TLyDeviceLoadLockGuard lock(*fLyDevice);
  ILyProgress& progress = *AProgress;
  progress.SetProgressIndeterminate();
  progress.SetCurrentTask("Connecting to AFC service");
  progress.SetCurrentItem("");
  fDevice->Connection().ConnectViaAfc();
  progress.SetCurrentTask("Loading application bundles");
  fDevice->LoadApplications();
  const auto& bundles = fDevice->ApplicationBundles();
  // The total counts every bundle, hidden ones too, which matches the StepProgress made for each
  // bundle at the end of the loop.
  progress.SetProgressDeterminate(static_cast<int32_t>(bundles.size()));
  progress.SetCurrentTask("Connecting to AFC service");
  TLyDeviceApplicationList& applications = *fLyDevice->GetApplicationDatabase()->Applications();
  for (const auto& bundle : bundles) {
    if (bundle->IsVisibleApplication()) {
      progress.SetCurrentItem(bundle->ApplicationId());
      // Each application gets a new id; the bundle identifier is kept alongside it.
      auto application =
          std::make_unique<TLyDeviceApplication>(TIdGenerator::NewId(), bundle->ApplicationId());
      application->SetDisplayName(bundle->DisplayName());
      // The bundle identifier doubles as the mount point, with an empty root path.
      application->SetMountPoint(bundle->ApplicationId());
      application->SetRootPath("");
      application->SetBackupContainer(bundle->BackupContainer());
      applications.Add(std::move(application));
    }
    progress.StepProgress();
  }
}
