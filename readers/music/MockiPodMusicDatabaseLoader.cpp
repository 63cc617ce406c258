/*
 * Gives simulated devices their music loader: the factory hands each caller a new loader over the
 * same devices, log and scanner, and each load takes the device's load lock and passes the reading
 * to the XML music database loader, aimed at the device's media root and music database path.
 */
#include "readers/music/MockiPodMusicDatabaseLoader.h"

#include <utility>

#include "readers/music/LyXmlMusicDatabaseLoader.h"

TMockiPodMusicDatabaseLoader::TMockiPodMusicDatabaseLoader(
    TLyDevice* ALyDevice, TMockiPodDevice* ADevice, std::shared_ptr<IDebugLog> ADebugLog,
    std::shared_ptr<IMediaFileScanner> AMediaFileScanner)
    : fLyDevice(ALyDevice),
      fDevice(ADevice),
      fDebugLog(std::move(ADebugLog)),
      fMediaFileScanner(std::move(AMediaFileScanner)) {}

void TMockiPodMusicDatabaseLoader::Load(const std::shared_ptr<ILyProgress>& AProgress) {
  // Declared first, so the lock outlives the XML loader below.
  TLyDeviceLoadLockGuard lock(*fLyDevice);
  TMockiPodDeviceInfo& information = fDevice->Information();
  // Built on every load from the device's current information, so a changed media root or database
  // path takes effect on the next load.
  TLyXmlMusicDatabaseLoader loader(fLyDevice, fDebugLog, fMediaFileScanner, information.GetMediaRoot());
  loader.Load(information.GetMusicDbPath(), AProgress);
}

TMockiPodMusicDatabaseLoaderFactory::TMockiPodMusicDatabaseLoaderFactory(
    TLyDevice* ALyDevice, TMockiPodDevice* ADevice, std::shared_ptr<IDebugLog> ADebugLog,
    std::shared_ptr<IMediaFileScanner> AMediaFileScanner)
    : fLyDevice(ALyDevice),
      fDevice(ADevice),
      fDebugLog(std::move(ADebugLog)),
      fMediaFileScanner(std::move(AMediaFileScanner)) {}

// Each call makes a new loader; the log and scanner are shared with the factory.
std::unique_ptr<TLyDeviceLoader> TMockiPodMusicDatabaseLoaderFactory::CreateLyDeviceLoader() {
  return std::make_unique<TMockiPodMusicDatabaseLoader>(fLyDevice, fDevice, fDebugLog, fMediaFileScanner);
}
