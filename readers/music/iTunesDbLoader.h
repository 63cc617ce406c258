#pragma once
// Fills a device's music database from its iTunesDB: copies the file from the device, parses it
// into records and builds genres, artists, albums, tracks and playlists with their nesting.
//
// Nothing here catches: a missing file, a failed download or a damaged or truncated file raises
// out of Load, leaving what was added until then. Playlist entries and smart rules that name
// what the file does not hold are left out with a log line. The temporary copy is deleted on
// every path.

#include <memory>
#include <string>

#include "foundation/IDebugLog.h"
#include "foundation/LyProgress.h"
#include "model/LyDevice.h"
#include "readers/music/MusicLoaderShared.h"
#include "readers/music/iTunesDb.h"

class TiTunesDbLoader {
 public:
  TiTunesDbLoader(TLyDevice* ADevice, std::shared_ptr<IDebugLog> ADebugLog);

  // ADatabaseFilename is a device path.
  void Load(const std::string& ADatabaseFilename, const std::shared_ptr<ILyProgress>& AProgress,
            const TTranslateTrackLocationEvent& AOnTranslateLocation);

 private:
  void LoadiTunesDb(const std::string& ADatabaseFilename, ILyProgress& AProgress, TiTunesDb& AData);
  void LoadLyDevice(const TiTunesDb& AData, ILyProgress& AProgress,
                    const TTranslateTrackLocationEvent& AOnTranslateLocation);

  TLyDevice* fDevice;  // not owned
  std::shared_ptr<IDebugLog> fDebugLog;
};
