/*
 * Picks how to read a device's music library from the major number of its product version: 1 or 2
 * reads the iTunesDB, 3 or 4 the Library.itdb files, and any other value the media library loader.
 * An unparsable version gives -1 and so falls into that last branch. Ringtones are loaded after
 * whichever branch ran, and locations are turned into absolute device paths.
 */
#include "readers/music/libimobiledeviceMusicDatabaseLoader.h"

#include <charconv>

#include "readers/music/LibraryItdbLoader.h"
#include "readers/music/MockiPodMusicDatabaseLoader.h"
#include "readers/music/RingtoneLoader.h"
#include "readers/music/iTunesDbLoader.h"

// "4.2.1" gives 4 and 2; "10" gives 10 and -1; "4." gives 4 and -1; "" or " 4" gives -1 for the
// major.
void ParseProductVersion(const std::string& AVersion, int& AMajor, int& AMinor) {
  AMajor = -1;
  AMinor = -1;
  const auto parse = [](const std::string& APart) {
    int value = -1;
    const auto [end, error] = std::from_chars(APart.data(), APart.data() + APart.size(), value);
    // The whole part must be consumed, so trailing text, an empty part or an overflow all give -1.
    return (error == std::errc() && end == APart.data() + APart.size() && !APart.empty()) ? value : -1;
  };
  const std::size_t firstDot = AVersion.find('.');
  AMajor = parse(AVersion.substr(0, firstDot));
  if (firstDot == std::string::npos) return;
  const std::size_t secondDot = AVersion.find('.', firstDot + 1);
  // The length secondDot - firstDot - 1 takes only the text between the two dots; without a second
  // dot, npos takes the rest of the string.
  AMinor = parse(AVersion.substr(
      firstDot + 1, secondDot == std::string::npos ? std::string::npos : secondDot - firstDot - 1));
}

TlibimobiledeviceMediaLibraryLoader::TlibimobiledeviceMediaLibraryLoader(TLyDevice* ADevice,
                                                                         std::shared_ptr<IDebugLog> ADebugLog,
                                                                         IiOSBackupDevice* ANativeDevice)
    : TMediaLibraryLoader(ADevice, std::move(ADebugLog)), fNativeDevice(ANativeDevice) {}

std::unique_ptr<TMediaLibraryBase> TlibimobiledeviceMediaLibraryLoader::CreateMediaLibraryLoader(
    const std::string& AFilename) {
  int major = 0;
  int minor = 0;
  ParseProductVersion(fNativeDevice->GetProductVersion(), major, minor);
  return CreateMediaLibraryForProductVersion(major, minor, AFilename);
}

std::string TlibimobiledeviceMediaLibraryLoader::BuildAndTranslateLocation(const std::string& ABasePath,
                                                                           const std::string& ALocation) {
  // "a/b" and "c.mp3" give "/a/b/c.mp3"; separators are not trimmed, so a base path that starts
  // with a slash gives "//".
  return "/" + ABasePath + "/" + ALocation;
}

TlibimobiledeviceMusicDatabaseLoader::TlibimobiledeviceMusicDatabaseLoader(
    TLyDevice* ALyDevice, IiOSBackupDevice* ADevice, std::shared_ptr<IDebugLog> ADebugLog,
    std::shared_ptr<IMediaFileTagExtractor> AExtractor)
    : fLyDevice(ALyDevice),
      fDevice(ADevice),
      fDebugLog(std::move(ADebugLog)),
      fExtractor(std::move(AExtractor)) {}

// ":iPod_Control:Music:F00:x.mp3" gives "/iPod_Control/Music/F00/x.mp3", "abc" gives "/abc" and ""
// gives "/"; a leading '/' is kept and no second one is added.
std::string TlibimobiledeviceMusicDatabaseLoader::TranslateiTunesDbLocation(const std::string& ALocation) {
  std::string path;
  path.reserve(ALocation.size() + 1);
  if (ALocation.empty() || (ALocation[0] != ':' && ALocation[0] != '/')) path.push_back('/');
  for (const char c : ALocation) path.push_back(c == ':' ? '/' : c);
  return path;
}

void TlibimobiledeviceMusicDatabaseLoader::Load(const std::shared_ptr<ILyProgress>& AProgress) {
  // The guard holds the lock for the whole load, ringtones included, and releases it on every exit
  // path.
  TLyDeviceLoadLockGuard lock(*fLyDevice);
  fLyDevice->MountPath("");
  int major = 0;
  int minor = 0;
  ParseProductVersion(fDevice->GetProductVersion(), major, minor);
  if (major == 1 || major == 2) {
    TiTunesDbLoader loader(fLyDevice, fDebugLog);
    loader.Load(kiTunesDbPath, AProgress, TranslateiTunesDbLocation);
  } else if (major == 3 || major == 4) {
    TLibraryItdbLoader loader(fLyDevice, fDebugLog);
    const std::string folder = kLibraryItdbFolder;
    loader.Load(folder + "Library.itdb", folder + "Locations.itdb", folder + "Dynamic.itdb", AProgress,
                [](const std::string& ALocation) { return "/" + ALocation; });
  } else {
    TlibimobiledeviceMediaLibraryLoader loader(fLyDevice, fDebugLog, fDevice);
    loader.Load(kMediaLibraryPath, AProgress);
  }
  // Reached only if the chosen branch returns normally; an exception from it skips the ringtones.
  TRingtoneLoader ringtones(fLyDevice, fDebugLog, fExtractor);
  ringtones.Load(kRingtonesPath, AProgress);
}
