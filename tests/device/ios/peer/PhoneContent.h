#pragma once
// What a phone on the fake device peer holds beyond its values, for the tests and the sample
// phone:
// - TPeerBackup: a backup written by the backup fixture builder into a folder, each file
//   added under its device path; Write() answers the peer's "backup" steps (a JSON array) that
//   send it whole and finish;
// - WriteCameraRoll: pictures and clips copied into the media area's DCIM/100APPLE, and the photo
//   library (PhotoData/Photos.sqlite) written beside them;
// - TSmallPhoneDatabases: the backed-up databases with one of each thing in them.

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "backup/fixtures/BackupBuilder.h"
#include "device/ios/peer/FakeDevicePeer.h"
#include "readers/fixtures/AddressBookBuilder.h"
#include "readers/fixtures/NoteStoreBuilder.h"
#include "readers/fixtures/PhotosSqliteBuilder.h"
#include "readers/fixtures/SmsDbBuilder.h"
#include "readers/fixtures/VoicemailDbBuilder.h"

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

  // The contacts, messages, voicemail and notes databases under their device paths, read from
  // AWork (ending in "/") where they were written as "ab", "abi", "sms", "vm" and "notes".
  void AddDatabases(const std::string& AWork) {
    AddFrom("/Library/AddressBook/AddressBook.sqlitedb", "HomeDomain",
            "Library/AddressBook/AddressBook.sqlitedb", AWork + "ab");
    AddFrom("/Library/AddressBook/AddressBookImages.sqlitedb", "HomeDomain",
            "Library/AddressBook/AddressBookImages.sqlitedb", AWork + "abi");
    AddFrom("/Library/SMS/sms.db", "HomeDomain", "Library/SMS/sms.db", AWork + "sms");
    AddFrom("/Library/Voicemail/voicemail.db", "HomeDomain", "Library/Voicemail/voicemail.db", AWork + "vm");
    AddFrom("/Containers/Shared/AppGroup/3921685E-9DC3-4A19-BD99-5A51FD7CE302/NoteStore.sqlite",
            "AppDomainGroup-group.com.apple.notes", "NoteStore.sqlite", AWork + "notes");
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

// Ada Lovelace in the contacts; a chat with her of a text and a picture (the attachment
// "~/Library/SMS/Attachments/aa/IMG_1.jpg"); her voicemail 5; the note "Shopping". A test adds
// to the builders what it needs, then Write()s them for TPeerBackup::AddDatabases.
struct TSmallPhoneDatabases {
  TAddressBookBuilder Book;
  TSmsDbBuilder Sms;
  TVoicemailDbBuilder Voicemail;
  TNoteStoreBuilder Notes;

  TSmallPhoneDatabases() {
    Book.Persons = {{.RowId = 1, .First = "Ada", .Last = "Lovelace"}};
    Book.Values = {{.Uid = 1, .RecordId = 1, .Property = 3, .Value = "+1 555 0100 200"}};
    Sms.Handles = {{1, "+15550100200"}};
    Sms.Attachments = {{7, "~/Library/SMS/Attachments/aa/IMG_1.jpg"}};
    Sms.Messages = {{1, int64_t{1}, int64_t{10}, "Hello"}, {2, int64_t{1}, int64_t{20}, TSqlValue{}}};
    Sms.MessageAttachments = {{2, 7}};
    Sms.Chats = {{1, "+15550100200"}};
    Sms.ChatMessages = {{1, 1}, {1, 2}};
    Voicemail.Rows = {{5, int64_t{1000}, "+15550100200"}};
    Notes.Bodies = {{int64_t{1}, Blob(Gzip(NoteBody("Buy milk").Str()))}};
    Notes.Objects = {{1, "Shopping", int64_t{0}, int64_t{0}}};
  }

  // AWork ends in "/" and exists.
  void Write(const std::string& AWork) const {
    Book.Write(AWork + "ab", AWork + "abi");
    Sms.Write(AWork + "sms");
    Voicemail.Write(AWork + "vm");
    Notes.Write(AWork + "notes");
  }
};

}  // namespace fixtures
