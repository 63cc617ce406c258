#pragma once
// The music database of a simulated device: an XML file of this program's own, built by one scan
// of the device's media folder the first time it is missing and read into the device's music
// database on this and every later load. Once written the file is never refreshed, so later
// changes in the folder show only after the file has been deleted.
//
//   <WinFSMockiPodMusicDb>
//     <Metadata><BaseMediaPath value="/media/folder/"/></Metadata>
//     <Genres><Genre id=".." name=".."/>...</Genres>
//     <Artists><Artist id=".." name=".."/>...</Artists>
//     <Albums><Album id=".." name=".."/>...</Albums>
//     <Tracks><Track id=".." title=".." filename="relative/to/base.mp3" fileSize=".." bitrate=".."
//                    duration="ms" year=".." trackNumber=".." genreId=".." artistId=".."
//                    albumId=".."/>...</Tracks>
//   </WinFSMockiPodMusicDb>
//
// Identifiers are fresh values of TIdGenerator at the time of writing (0 for a missing name).

#include <memory>
#include <string>
#include <vector>

#include "foundation/IDebugLog.h"
#include "foundation/LyProgress.h"
#include "model/IMediaFileScanner.h"
#include "model/LyDevice.h"

class TLyXmlMusicDatabaseLoader {
 public:
  // ADevice is filled, not owned; ASearchPath is the media folder to scan.
  TLyXmlMusicDatabaseLoader(TLyDevice* ADevice, std::shared_ptr<IDebugLog> ADebugLog,
                            std::shared_ptr<IMediaFileScanner> AMediaFileScanner, std::string ASearchPath);

  // Builds ADatabaseFilename when it is missing, then reads it into the device's music database.
  // Failures are logged and end the load, keeping what was added until then; a load whose
  // progress sink asks to stop ends with EAbort (during the scan without writing the file).
  void Load(const std::string& ADatabaseFilename, const std::shared_ptr<ILyProgress>& AProgress);

 private:
  void BuildDatabase(const std::string& ADatabaseFilename, ILyProgress& AProgress);
  void ScanMediaFiles(TLyDiscoveredMediaFileInfoList& AList, ILyProgress& AProgress);
  // AFiles: the scanned files that go into the database; the scan's list owns them.
  void WriteDatabase(const std::vector<TLyDiscoveredMediaFileInfo*>& AFiles,
                     const std::string& ADatabaseFilename, ILyProgress& AProgress);
  void ReadDatabase(const std::string& ADatabaseFilename, ILyProgress& AProgress);

  TLyDevice* fDevice;  // not owned
  std::shared_ptr<IDebugLog> fDebugLog;
  std::shared_ptr<IMediaFileScanner> fMediaFileScanner;
  std::string fSearchPath;
};
