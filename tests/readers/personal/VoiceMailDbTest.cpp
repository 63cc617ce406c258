// The iOS voicemail reader over voicemail.db files placed with their audio in plain and encrypted
// device backups.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "backup/iOSBackupDecrypt.h"
#include "model/LyVoicemail.h"
#include "readers/BackupDeviceSupport.h"
#include "readers/ReaderTestSupport.h"
#include "readers/fixtures/VoicemailDbBuilder.h"
#include "readers/personal/VoiceMailDb.h"

using fixtures::TSqlValue;
using fixtures::TVoicemailDbBuilder;
using readertests::TFolderBackupDevice;

namespace {

// The expected local time for seconds after the given epoch; the voicemail dates use both the Unix
// and the Apple epoch.
TDateTime Local(TDateTime AEpoch, double ASeconds) {
  return platform::DateTime::UtcToLocal(AEpoch + ASeconds / 86400.0);
}

class VoiceMailDbTest : public ::testing::TestWithParam<bool> {
 protected:
  VoiceMailDbTest() : fLog(std::make_shared<TRecordingDebugLog>()) {
    fDevice.SetVoicemailDatabase(std::make_unique<TLyVoicemailDatabase>(fLog, nullptr, nullptr));
  }

  void Backup(bool AEncrypted) {
    TVoicemailDbBuilder db;
    // The rows are listed in no date order. Their dates 0, 100, 200, 300, 400 and 500 give the
    // order 5, 6, 7, 1, 8, 9 checked later.
    db.Rows = {
        {5, int64_t{0}, "+15550005", "+15559999", int64_t{12}, int64_t{3600}, int64_t{0}, int64_t{2}},
        {7, int64_t{200}, "+15550007", {}, {}, {}, int64_t{60}, int64_t{75}},
        {6, int64_t{100}, "+15550006", {}, {}, {}, {}, int64_t{66}},
        {1, int64_t{300}, "+15550001", {}, {}, {}, {}, int64_t{67}},
        {8, int64_t{400}, TSqlValue{}, {}, {}, {}, {}, TSqlValue{}},
        {9, int64_t{500}, "+15550009"},
    };
    const std::string file = platform::Temp::CreateTempFolder("vm") + "voicemail.db";
    db.Write(file);
    fixtures::TBackupBuilder backup(fBackup.Folder(), AEncrypted, "pw");
    backup.AddFile("/Library/Voicemail/voicemail.db", "HomeDomain", "Library/Voicemail/voicemail.db",
                   readertests::ReadBytes(file));
    backup.AddFile("/Library/Voicemail/5.amr", "HomeDomain", "Library/Voicemail/5.amr", "audio five");
    // The device path differs in case from the Voicemail folder and the .amr extension, yet
    // voicemail 7 still finds this file.
    backup.AddFile("/library/VOICEMAIL/7.AMR", "HomeDomain", "Library/Voicemail/7.AMR", "audio seven");
    // 15.amr begins with row 1's id, so matching on a name prefix would wrongly give row 1 this
    // audio.
    backup.AddFile("/Library/Voicemail/15.amr", "HomeDomain", "Library/Voicemail/15.amr", "audio fifteen");
    // An attachment of a message that happens to share voicemail 6's name.
    backup.AddFile("/Library/SMS/Attachments/aa/6.amr", "MediaDomain", "Library/SMS/Attachments/aa/6.amr",
                   "sms");
    backup.AddFileMapEntry("/Library/Voicemail/8.amr", "00/0000000000000000000000000000000000000000");
    backup.AddFileMapEntry("/Library/Voicemail/9.amr", "../../etc/passwd");
    backup.Write();
    // As in the messages test, an encrypted backup's manifest is exported to fkc.plist before
    // loading.
    if (AEncrypted)
      TiOSBackupDecryptClient::ExecuteExportManifestToPropList(fBackup.Folder(), "pw",
                                                               fBackup.Folder() + "fkc.plist");
    std::filesystem::remove(file);
  }

  // A linear search by id over all items; it returns null when the id is absent.
  TLyVoicemail* Voicemail(int64_t AId) {
    for (TLyVoicemail* v : fDevice.GetVoicemailDatabase()->Voicemails()->AllItems())
      if (v->Id() == AId) return v;
    return nullptr;
  }

  std::shared_ptr<TRecordingDebugLog> fLog;
  TFakeLyDevice fDevice;
  TFolderBackupDevice fBackup;
  std::shared_ptr<TRecordingProgress> fProgress = std::make_shared<TRecordingProgress>();
};

TEST_P(VoiceMailDbTest, VoicemailsWithTheirAudioFromAPlainOrEncryptedBackup) {
  const bool encrypted = GetParam();
  if (encrypted) {
    const std::string home = platform::Temp::CreateTempFolder("vm-home");
    setenv("XDG_CONFIG_HOME", (home + "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "data").c_str(), 1);
  }
  Backup(encrypted);
  // Taken after Backup, so only files the loader leaves behind would differ.
  const auto before = readertests::TempFiles();
  TlibimobiledeviceVoicemailDatabaseLoader(&fDevice, &fBackup, fLog).Load(fProgress);

  TLyVoicemailList& list = *fDevice.GetVoicemailDatabase()->Voicemails();
  ASSERT_EQ(list.AllItems().size(), 6u);
  std::vector<int64_t> shown;
  for (const TLyVoicemail* v : list.FilteredItems()) shown.push_back(v->Id());
  EXPECT_EQ(shown, (std::vector<int64_t>{5, 6, 7, 1, 8, 9}));  // oldest first, though read newest first
  // The maximum is the row count, and each row adds one step.
  EXPECT_EQ(fProgress->Max(), 6);
  EXPECT_EQ(fProgress->Steps(), 6);

  TLyVoicemail* five = Voicemail(5);
  // Creation and expiry dates are seconds after the Unix epoch, while the trashed date counts from
  // the Apple epoch.
  EXPECT_DOUBLE_EQ(five->DateCreated(), Local(platform::DateTime::kUnixEpoch, 0));
  EXPECT_DOUBLE_EQ(five->DateExpires(), Local(platform::DateTime::kUnixEpoch, 3600));
  EXPECT_DOUBLE_EQ(five->DateTrashed(), Local(platform::DateTime::kAppleEpoch, 0));
  EXPECT_EQ(five->SenderNumber(), "+15550005");
  EXPECT_EQ(five->CallbackNumber(), "+15559999");
  EXPECT_EQ(five->DurationInSecs(), 12);
  // Flags 2 gives the new status.
  EXPECT_EQ(five->Status(), vsNew);
  EXPECT_EQ(five->AudioFilenameDevice(), "/Library/Voicemail/5.amr");
  EXPECT_EQ(readertests::ReadBytes(five->AudioFilenameLocal()), "audio five");
  EXPECT_EQ(five->AudioFilenameLocal().starts_with(fBackup.Folder()), !encrypted);
  EXPECT_EQ(Voicemail(7)->AudioFilenameDevice(), "/library/VOICEMAIL/7.AMR");
  EXPECT_EQ(readertests::ReadBytes(Voicemail(7)->AudioFilenameLocal()), "audio seven");
  // Flags 75 gives the trashed status.
  EXPECT_EQ(Voicemail(7)->Status(), vsTrashed);
  EXPECT_DOUBLE_EQ(Voicemail(7)->DateTrashed(), Local(platform::DateTime::kAppleEpoch, 60));

  // The decoy elsewhere, 15.amr for row 1, a missing file and a value leaving the backup: none.
  for (int64_t id : {6, 1, 8, 9}) {
    EXPECT_EQ(Voicemail(id)->AudioFilenameDevice(), "") << id;
    EXPECT_EQ(Voicemail(id)->AudioFilenameLocal(), "") << id;
  }
  EXPECT_EQ(readertests::TempFiles(), before);
}

INSTANTIATE_TEST_SUITE_P(Backups, VoiceMailDbTest, ::testing::Values(false, true),
                         [](const auto& AInfo) { return AInfo.param ? "Encrypted" : "Plain"; });

// Only the low 32 bits of the flags decide the status, so 75 with bit 32 set is still trashed. 2
// and 66 give new, 75 gives trashed, and 0, 1, 3 and 67 give normal.
TEST(VoiceMailFlags, StatusFromTheLowWord) {
  struct TCase {
    int64_t Flags;
    TLyVoicemailStatus Status;
  };
  for (const TCase& c :
       {TCase{2, vsNew}, TCase{66, vsNew}, TCase{75, vsTrashed}, TCase{0, vsNormal}, TCase{1, vsNormal},
        TCase{3, vsNormal}, TCase{67, vsNormal}, TCase{(int64_t{1} << 32) | 75, vsTrashed}})
    EXPECT_EQ(TVoiceMailDbiOS7::StatusFromFlags(c.Flags), c.Status) << c.Flags;
}

TEST(VoiceMailNoBackup, ARefusedBackupLoadsNothing) {
  TFolderBackupDevice backup;
  // A backup is required, but making it fails.
  backup.Needed = true;
  backup.BackupSucceeds = false;
  auto log = std::make_shared<TRecordingDebugLog>();
  TFakeLyDevice device;
  device.SetVoicemailDatabase(std::make_unique<TLyVoicemailDatabase>(log, nullptr, nullptr));
  TlibimobiledeviceVoicemailDatabaseLoader(&device, &backup, log).Load(nullptr);
  // Exactly one backup was attempted.
  EXPECT_EQ(backup.Backups, 1);
  EXPECT_TRUE(device.GetVoicemailDatabase()->Voicemails()->AllItems().empty());
  // Failed once, no second attempt.
  TlibimobiledeviceVoicemailDatabaseLoader(&device, &backup, log).Load(nullptr);
  EXPECT_EQ(backup.Backups, 1);
}

}  // namespace
