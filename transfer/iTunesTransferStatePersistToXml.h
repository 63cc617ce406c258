#pragma once
// The import state as "iTunesImportState.xml":
//
//   <LyraboxiTunesImportState>
//     <Playlists>
//       <Playlist Name="..." PersistentId="-123"/>
//
// A file that does not parse is renamed aside (with the time in its name) and the state starts
// empty, so one damaged file does not stop every later import. A repeated identifier is skipped,
// and an identifier that is not a decimal integer reads as 0. Saving replaces the file in one
// step; a failed save leaves the old file as it was.

#include <memory>
#include <string>

#include "foundation/IDebugLog.h"
#include "transfer/IiTunesTransferStatePersist.h"

class TiTunesTransferStatePersistToXml : public IiTunesTransferStatePersist {
 public:
  // ADebugLog (may be null) receives the lines about files set aside and skipped entries.
  explicit TiTunesTransferStatePersistToXml(std::string AFilename,
                                            std::shared_ptr<IDebugLog> ADebugLog = nullptr);

  void Load(TiTunesImportState& AState) override;
  void Save(const TiTunesImportState& AState) override;

  const std::string& Filename() const { return fFilename; }

 private:
  void Log(const std::string& AText) const;

  std::string fFilename;
  std::shared_ptr<IDebugLog> fDebugLog;
};
