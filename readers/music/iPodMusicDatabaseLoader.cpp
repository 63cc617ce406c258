/*
 * Picks and runs the music database reader of a disk-mode iPod. When the "iTunes Library.itlp"
 * folder exists under the device root, the Library.itdb set is read; otherwise the iTunesDb file
 * is read. Each reader gets a callback that turns stored track locations into paths under the
 * device root. The factory only makes loaders bound to the same devices and log.
 */
#include "readers/music/iPodMusicDatabaseLoader.h"

#include <algorithm>
#include <utility>

#include "readers/music/LibraryItdbLoader.h"
#include "readers/music/MockiPodMusicDatabaseLoader.h"
#include "readers/music/iTunesDbLoader.h"

namespace {
constexpr char kLibraryFolder[] = "iPod_Control/iTunes/iTunes Library.itlp";
constexpr char kiTunesDb[] = "iPod_Control/iTunes/iTunesDb";
}  // namespace

TiPodMusicDatabaseLoader::TiPodMusicDatabaseLoader(TLyDevice* ALyDevice, TiPodDevice* ADevice,
                                                   std::shared_ptr<IDebugLog> ADebugLog)
    : fLyDevice(ALyDevice), fDevice(ADevice), fDebugLog(std::move(ADebugLog)) {}

std::string TiPodMusicDatabaseLoader::TranslateiTunesDbLocation(const std::string& ARootPath,
                                                                const std::string& ALocation) {
  std::string path = ALocation;
  // Stored locations separate folders with colons and begin with one, so after the replacement the
  // path begins with "/". A trailing slash on the root is dropped so the join has a single one.
  std::replace(path.begin(), path.end(), ':', '/');
  std::string root = ARootPath;
  if (!root.empty() && root.back() == '/') root.pop_back();
  return root + path;
}

std::string TiPodMusicDatabaseLoader::TranslateLibraryItdbLocation(const std::string& ARootPath,
                                                                   const std::string& ALocation) {
  // Joined with no separator added, so a root without a trailing "/" runs straight into the
  // location.
  return ARootPath + ALocation;
}

bool TiPodMusicDatabaseLoader::DeviceHasLibraryItdb() {
  return fDevice->FileSystem().DirectoryExists(fDevice->RootPath() + kLibraryFolder);
}

void TiPodMusicDatabaseLoader::Load(const std::shared_ptr<ILyProgress>& AProgress) {
  // The lock is held until Load returns or throws, covering whichever reader runs.
  TLyDeviceLoadLockGuard lock(*fLyDevice);
  if (DeviceHasLibraryItdb())
    LoadLibraryItdb(AProgress);
  else
    LoadiTunesDb(AProgress);
}

void TiPodMusicDatabaseLoader::LoadiTunesDb(const std::shared_ptr<ILyProgress>& AProgress) {
  const std::string root = fDevice->RootPath();
  TiTunesDbLoader loader(fLyDevice, fDebugLog);
  // The root is captured by value, so the callback keeps its own copy for the whole load.
  loader.Load(root + kiTunesDb, AProgress,
              [root](const std::string& ALocation) { return TranslateiTunesDbLocation(root, ALocation); });
}

void TiPodMusicDatabaseLoader::LoadLibraryItdb(const std::shared_ptr<ILyProgress>& AProgress) {
  const std::string folder = fDevice->RootPath() + kLibraryFolder + "/";
  const std::string root = fDevice->RootPath();
  TLibraryItdbLoader loader(fLyDevice, fDebugLog);
  loader.Load(folder + "Library.itdb", folder + "Locations.itdb", folder + "Dynamic.itdb", AProgress,
              [root](const std::string& ALocation) { return TranslateLibraryItdbLocation(root, ALocation); });
}

TiPodMusicDatabaseLoaderFactory::TiPodMusicDatabaseLoaderFactory(TLyDevice* ALyDevice, TiPodDevice* ADevice,
                                                                 std::shared_ptr<IDebugLog> ADebugLog)
    : fLyDevice(ALyDevice), fDevice(ADevice), fDebugLog(std::move(ADebugLog)) {}

std::unique_ptr<TLyDeviceLoader> TiPodMusicDatabaseLoaderFactory::CreateLyDeviceLoader() {
  return std::make_unique<TiPodMusicDatabaseLoader>(fLyDevice, fDevice, fDebugLog);
}
