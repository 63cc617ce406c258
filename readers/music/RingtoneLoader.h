#pragma once
// Adds an iOS device's ringtones to its music database: every ".m4r" file below a folder becomes
// a ringtone track, tagged from the file, in the master playlist.

#include <memory>
#include <string>

#include "foundation/IDebugLog.h"
#include "foundation/LyProgress.h"
#include "model/IMediaFileExtractors.h"
#include "model/LyDevice.h"

class TRingtoneLoader {
 public:
  TRingtoneLoader(TLyDevice* ADevice, std::shared_ptr<IDebugLog> ADebugLog,
                  std::shared_ptr<IMediaFileTagExtractor> AExtractor);
  // APath: the device folder, ending with "/". Failures of the listing, a download or the
  // extractor leave by exception.
  void Load(const std::string& APath, const std::shared_ptr<ILyProgress>& AProgress);

 private:
  TLyDevice* fDevice;  // not owned
  std::shared_ptr<IDebugLog> fDebugLog;
  std::shared_ptr<IMediaFileTagExtractor> fExtractor;
};
