#pragma once
// What a phone on the fake device peer holds beyond its values, for the tests and the sample
// phone:
// - TPeerBackup: a backup written by the backup fixture builder into a folder, each file
//   added under its device path; Write() answers the peer's "backup" steps (a JSON array) that
//   send it whole and finish;
// - WriteCameraRoll: pictures and clips copied into the media area's DCIM/100APPLE, and the photo
//   library (PhotoData/Photos.sqlite) written beside them.

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "backup/fixtures/BackupBuilder.h"
#include "device/peer/FakeDevicePeer.h"
#include "readers/fixtures/PhotosSqliteBuilder.h"

namespace fixtures {

class TPeerBackup {
 public:
  // AFolder (ending in "/"): where the backup is written; encrypted with APassword when AEncrypted.
  explicit TPeerBackup(std::string AFolder, bool AEncrypted = false, std::string APassword = {})
      : fFolder(std::move(AFolder)), fBuilder(fFolder, AEncrypted, std::move(APassword)) {}

  void Add(const std::string& ADevicePath, const std::string& ADomain, const std::string& ARelativePath,
           const std::string& AContent) {
    fDevicePaths[fBuilder.AddFile(ADevicePath, ADomain, ARelativePath, AContent)] = ADevicePath;
  }
  // A file whose content is read from AFilename.
  void AddFrom(const std::string& ADevicePath, const std::string& ADomain, const std::string& ARelativePath,
               const std::string& AFilename) {
    Add(ADevicePath, ADomain, ARelativePath, TBackupBuilder::ReadBytes(AFilename));
  }

  // Writes the backup; answers the steps that send it for the device AUdid.
  std::string Write(const std::string& AUdid) {
    fBuilder.SetWriteFileMap(false);
    fBuilder.Write();
    return "[" + TFakeDevicePeer::BackupSendScript(AUdid, fFolder, fDevicePaths) + "]";
  }

 private:
  std::string fFolder;
  TBackupBuilder fBuilder;
  std::map<std::string, std::string> fDevicePaths;  // file id -> device path
};

// AFiles: source file, name in DCIM/100APPLE. AMedia ends in "/".
inline void WriteCameraRoll(const std::string& AMedia,
                            const std::vector<std::pair<std::string, std::string>>& AFiles,
                            const TPhotosSqliteBuilder& ALibrary) {
  std::filesystem::create_directories(AMedia + "DCIM/100APPLE");
  std::filesystem::create_directories(AMedia + "PhotoData");
  for (const auto& [source, name] : AFiles)
    std::filesystem::copy_file(source, AMedia + "DCIM/100APPLE/" + name,
                               std::filesystem::copy_options::overwrite_existing);
  std::filesystem::remove(AMedia + "PhotoData/Photos.sqlite");
  ALibrary.Write(AMedia + "PhotoData/Photos.sqlite");
}

}  // namespace fixtures
