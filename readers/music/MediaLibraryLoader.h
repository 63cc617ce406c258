#pragma once
// Fills a device's music database from its MediaLibrary.sqlitedb: copies the database and its
// "-shm" and "-wal" companions from the device, reads them with the schema reader a device kind
// picks, and builds genres, artists, albums, tracks and playlists with the master playlist.
//
// Failures are logged and swallowed: what was added until then stays in the music database.
// The temporary copies are deleted on every path.

#include <memory>
#include <string>

#include "foundation/IDebugLog.h"
#include "foundation/LyProgress.h"
#include "model/LyDevice.h"
#include "readers/music/MediaLibraryBase.h"

class TMediaLibraryLoader {
 public:
  TMediaLibraryLoader(TLyDevice* ADevice, std::shared_ptr<IDebugLog> ADebugLog);
  virtual ~TMediaLibraryLoader() = default;

  // ADatabaseFilename is the database's device path.
  void Load(const std::string& ADatabaseFilename, const std::shared_ptr<ILyProgress>& AProgress);

 protected:
  // The schema reader over the local copy; nothing when the device's library cannot be read.
  virtual std::unique_ptr<TMediaLibraryBase> CreateMediaLibraryLoader(const std::string& AFilename) = 0;
  // The device path of a track from its base location's path and its location.
  virtual std::string BuildAndTranslateLocation(const std::string& ABasePath,
                                                const std::string& ALocation) = 0;

  TLyDevice* fDevice;  // not owned
  std::shared_ptr<IDebugLog> fDebugLog;

 private:
  void LoadFrom(TMediaLibraryBase& AReader, ILyProgress& AProgress);
  void LoadPlaylists(TMediaLibraryBase& AReader, TLyMusicDatabase& AMusic);
};

// The schema reader for a device's product version: 5 and 6 their own; 7.0, then 7.1 and later
// 7.x; 8.0 to 8.3, then 8.4 and later 8.x; 9; every other version the newest (iOS 10) one.
std::unique_ptr<TMediaLibraryBase> CreateMediaLibraryForProductVersion(int AMajor, int AMinor,
                                                                       const std::string& AFilename);
