#pragma once
// Fills a device's music database from its Library.itdb set: copies the three files from the
// device, reads them into records and builds genres, artists, albums, tracks and playlists.
//
// Nothing here catches: a failed download, an SQL error or a table that refers to what is not
// there raises out of Load, leaving what was added until then. A set with a file missing is not
// read at all (the database gets its three "Unknown" entities and nothing else). The temporary
// copies are deleted on every path.

#include <memory>
#include <string>

#include "foundation/IDebugLog.h"
#include "foundation/LyProgress.h"
#include "model/LyDevice.h"
#include "readers/music/LibraryItdb.h"
#include "readers/music/MusicLoaderShared.h"

class TLibraryItdbLoader {
 public:
  TLibraryItdbLoader(TLyDevice* ADevice, std::shared_ptr<IDebugLog> ADebugLog);

  // The file names are device paths.
  void Load(const std::string& ALibraryFilename, const std::string& ALocationsFilename,
            const std::string& ADynamicFilename, const std::shared_ptr<ILyProgress>& AProgress,
            const TTranslateTrackLocationEvent& AOnTranslateLocation);

 private:
  void LoadLibraryItdb(const std::string& ALibraryFilename, const std::string& ALocationsFilename,
                       const std::string& ADynamicFilename, ILyProgress& AProgress, TLibraryItdb& AData);
  void LoadLyDevice(const TLibraryItdb& AData, ILyProgress& AProgress,
                    const TTranslateTrackLocationEvent& AOnTranslateLocation);

  TLyDevice* fDevice;  // not owned
  std::shared_ptr<IDebugLog> fDebugLog;
};
