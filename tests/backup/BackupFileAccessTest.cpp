// Copies of device files out of the program's backups, plain and encrypted, over backups written
// by the fixture builder.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "backup/AppleMobileDeviceBackupFileAccess.h"
#include "backup/iOSBackupDecrypt.h"
#include "device/plist/LibPList.h"
#include "foundation/BasicExceptions.h"
#include "platform/TempFiles.h"
#include "tests/backup/BackupTestSupport.h"
#include "tests/backup/fixtures/BackupBuilder.h"
#include "tests/support/ReadOnlyFolder.h"

using fixtures::TBackupBuilder;

namespace {

// Device paths of the two databases every backup made by MakeBackup contains.
const std::string kSms = "/Library/SMS/sms.db";
const std::string kContacts = "/Library/AddressBook/AddressBook.sqlitedb";

// Counts only regular files directly inside the folder, not in subfolders; used to show that a
// call left no file behind.
int CountFiles(const std::string& AFolder) {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(AFolder))
    if (entry.is_regular_file()) ++count;
  return count;
}

// The service reads backups under fRoot, with one folder per device id; the table-driven tests
// call SetUp again for each case, which gives fresh folders and a fresh service with empty caches.
class BackupFileAccessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fRoot = platform::Temp::CreateTempFolder("backups");
    fDevice = fRoot + kUdid + "/";
    fOut = platform::Temp::CreateTempFolder("out");
    fAccess = std::make_unique<TAppleMobileDeviceBackupFileAccess>(fLog, fRoot);
  }

  // A backup with the messages and contacts databases.
  void MakeBackup(bool AEncrypted) {
    TBackupBuilder backup(fDevice, AEncrypted, "pw");
    backup.AddFile(kSms, "HomeDomain", "Library/SMS/sms.db", "sms bytes");
    backup.AddFile(kContacts, "HomeDomain", "Library/AddressBook/AddressBook.sqlitedb", "contacts bytes");
    backup.AddFile("/Library/Status.plist", "HomeDomain", "Library/Status.plist", "a device file");
    backup.AddFile("/Library/NoKey", "HomeDomain", "Library/NoKey", "no key", {.WithKey = false});
    backup.AddFile("/Library/Unlisted", "HomeDomain", "Library/Unlisted", "x", {.InManifest = false});
    backup.AddFileMapEntry("/Library/Escape", "../../escape");
    backup.Write();
    if (AEncrypted)
      TiOSBackupDecryptClient::ExecuteExportManifestToPropList(fDevice, "pw", fDevice + "fkc.plist");
  }

  std::string fRoot, fDevice, fOut;
  std::shared_ptr<TRecordingDebugLog> fLog = std::make_shared<TRecordingDebugLog>();
  std::unique_ptr<TAppleMobileDeviceBackupFileAccess> fAccess;
};

}  // namespace

TEST_F(BackupFileAccessTest, APlainBackupGivesTheFileAndLeavesAShortNameCopy) {
  MakeBackup(false);
  // 2 is what a plain backup reports here, and 1 is what the encrypted backup reports in its own
  // test.
  EXPECT_EQ(fAccess->GetBackupEncryptionState(kUdid), 2);
  ASSERT_TRUE(fAccess->CacheCopyOfBackupFile(kUdid, kContacts, fOut + "contacts.db"));
  EXPECT_EQ(TBackupBuilder::ReadBytes(fOut + "contacts.db"), "contacts bytes");
  // Besides the requested copy, a copy under the file's short name is left in the device folder.
  EXPECT_EQ(TBackupBuilder::ReadBytes(fDevice + "AddressBook.sqlitedb"), "contacts bytes");
  // Other letter case finds the same entry.
  EXPECT_TRUE(fAccess->CacheCopyOfBackupFile(kUdid, "/library/sms/SMS.DB", fOut + "sms.db"));
  EXPECT_EQ(TBackupBuilder::ReadBytes(fOut + "sms.db"), "sms bytes");
  // A device file named like one of the backup's own files gives its copy but never replaces it.
  const std::string status = TBackupBuilder::ReadBytes(fDevice + "Status.plist");
  EXPECT_TRUE(fAccess->CacheCopyOfBackupFile(kUdid, "/Library/Status.plist", fOut + "status"));
  EXPECT_EQ(TBackupBuilder::ReadBytes(fOut + "status"), "a device file");
  EXPECT_EQ(TBackupBuilder::ReadBytes(fDevice + "Status.plist"), status);

  const std::string temporary = fAccess->CacheCopyOfBackupFile(kUdid, kSms);
  ASSERT_FALSE(temporary.empty());
  // The temporary copy lies in the private temp folder and keeps the ".db" extension of the device
  // file.
  EXPECT_EQ(temporary.rfind(platform::Temp::GetPrivateTempFolder(), 0), 0u);
  EXPECT_EQ(temporary.substr(temporary.size() - 3), ".db");
  EXPECT_EQ(TBackupBuilder::ReadBytes(temporary), "sms bytes");
}

TEST_F(BackupFileAccessTest, TheShortNameCopyIsMadeOnceForEachStateOfTheBackupsFile) {
  MakeBackup(false);
  ASSERT_TRUE(fAccess->CacheCopyOfBackupFile(kUdid, kSms, fOut + "first"));
  const std::string shortCopy = fDevice + "sms.db";
  ASSERT_EQ(TBackupBuilder::ReadBytes(shortCopy), "sms bytes");
  // Marked, so a copy made again would show: a second read leaves it as it is.
  { std::ofstream(shortCopy, std::ios::binary | std::ios::in) << "SMS"; }
  const std::string inBackup = fAccess->GetFileInBackup(kUdid, kSms);
  // Giving the marked copy the backup file's modification time makes it count as current, so the
  // second read reuses it.
  std::filesystem::last_write_time(shortCopy, std::filesystem::last_write_time(inBackup));
  ASSERT_TRUE(fAccess->CacheCopyOfBackupFile(kUdid, kSms, fOut + "second"));
  EXPECT_EQ(TBackupBuilder::ReadBytes(fOut + "second"), "sms bytes");
  EXPECT_EQ(TBackupBuilder::ReadBytes(shortCopy), "SMS bytes");
  // The backup's file written again (a new backup): the copy follows it.
  { std::ofstream(inBackup, std::ios::binary) << "newer sms bytes"; }
  ASSERT_TRUE(fAccess->CacheCopyOfBackupFile(kUdid, kSms, fOut + "third"));
  EXPECT_EQ(TBackupBuilder::ReadBytes(shortCopy), "newer sms bytes");
}

TEST_F(BackupFileAccessTest, APlainBackupTheUserCannotWriteIsStillRead) {
  MakeBackup(false);
  TReadOnlyFolder readOnly(fDevice);
  ASSERT_TRUE(readOnly.Ok());
  ASSERT_TRUE(fAccess->CacheCopyOfBackupFile(kUdid, kSms, fOut + "sms.db"));
  EXPECT_EQ(TBackupBuilder::ReadBytes(fOut + "sms.db"), "sms bytes");
  const std::string temporary = fAccess->CacheCopyOfBackupFile(kUdid, kContacts);
  ASSERT_FALSE(temporary.empty());
  EXPECT_EQ(TBackupBuilder::ReadBytes(temporary), "contacts bytes");
  ::unlink(temporary.c_str());
  // The folder cannot be written, so no short copy appears; instead the log says why.
  EXPECT_FALSE(SafeFileExists(fDevice + "sms.db"));
  const auto lines = fLog->Lines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& ALine) {
    return ALine.starts_with("Cannot leave a copy of sms.db in the backup folder: ");
  }));
}

TEST_F(BackupFileAccessTest, AnEncryptedBackupGivesPlainTextAndLeavesNothingPlainBehind) {
  MakeBackup(true);
  const int filesBefore = CountFiles(fDevice);
  EXPECT_EQ(fAccess->GetBackupEncryptionState(kUdid), 1);
  ASSERT_TRUE(fAccess->CacheCopyOfBackupFile(kUdid, kSms, fOut + "sms.db"));
  EXPECT_EQ(TBackupBuilder::ReadBytes(fOut + "sms.db"), "sms bytes");
  const std::string temporary = fAccess->CacheCopyOfBackupFile(kUdid, kContacts);
  ASSERT_FALSE(temporary.empty());
  EXPECT_EQ(TBackupBuilder::ReadBytes(temporary), "contacts bytes");
  EXPECT_FALSE(SafeFileExists(fDevice + "sms.db"));
  EXPECT_FALSE(SafeFileExists(fDevice + "AddressBook.sqlitedb"));
  // Only plain text outside the backup is made: the file count of the device folder is unchanged.
  EXPECT_EQ(CountFiles(fDevice), filesBefore);

  // Extract by the file's place in the backup.
  const std::string id = TSha1Hasher::CalcHashToHexLower("HomeDomain-Library/SMS/sms.db");
  EXPECT_TRUE(fAccess->Extract(kUdid, fDevice + id.substr(0, 2) + "/" + id, fOut + "extracted"));
  EXPECT_EQ(TBackupBuilder::ReadBytes(fOut + "extracted"), "sms bytes");
}

// Backup state x FileMap entry x backup file x key-cache entry, and what each leaves behind.
TEST_F(BackupFileAccessTest, EveryMissingPieceAnswersFalseAndLeavesNoFile) {
  struct TCase {
    const char* Name;
    bool Encrypted;
    std::string DevicePath;
    bool RemoveBackupFile;
    bool RemoveManifest;
    bool Expected;
  };
  const TCase cases[] = {
      {"plain, listed, present", false, kSms, false, false, true},
      {"plain, not listed", false, "/Library/Other.db", false, false, false},
      {"plain, listed, file gone", false, kSms, true, false, false},
      {"plain, no Manifest.plist", false, kSms, false, true, false},
      {"plain, entry leaving the backup", false, "/Library/Escape", false, false, false},
      {"encrypted, listed, key", true, kSms, false, false, true},
      {"encrypted, listed, record without key", true, "/Library/NoKey", false, false, false},
      {"encrypted, listed, no key-cache entry", true, "/Library/Unlisted", false, false, false},
      {"encrypted, listed, file gone", true, kSms, true, false, false},
  };
  for (const TCase& c : cases) {
    // Resets folders and service, so files and caches from the previous case do not carry over.
    SetUp();
    MakeBackup(c.Encrypted);
    // The entry leaving the backup points at a file that is there: only the check keeps it out.
    TBackupBuilder::WriteBytes(fDevice + "../../escape", "outside");
    const std::string id = TSha1Hasher::CalcHashToHexLower("HomeDomain-Library/SMS/sms.db");
    if (c.RemoveBackupFile) ::unlink((fDevice + id.substr(0, 2) + "/" + id).c_str());
    if (c.RemoveManifest) ::unlink((fDevice + "Manifest.plist").c_str());
    // On failure neither form of the call may leave a temporary file.
    const int tempFiles = CountFiles(platform::Temp::GetPrivateTempFolder());
    EXPECT_EQ(fAccess->CacheCopyOfBackupFile(kUdid, c.DevicePath, fOut + "copy"), c.Expected) << c.Name;
    EXPECT_EQ(SafeFileExists(fOut + "copy"), c.Expected) << c.Name;
    // The form without a target returns a temporary path, empty on failure.
    EXPECT_EQ(fAccess->CacheCopyOfBackupFile(kUdid, c.DevicePath).empty(), !c.Expected) << c.Name;
    if (!c.Expected) {
      EXPECT_EQ(CountFiles(platform::Temp::GetPrivateTempFolder()), tempFiles) << c.Name;
    }
    ::unlink((fDevice + "../../escape").c_str());
  }
}

TEST_F(BackupFileAccessTest, UnsafeNamesNeverReachTheFileSystem) {
  MakeBackup(false);
  // "../<root>/<udid>" names the real backup: only the identifier's check keeps it out.
  const std::string rootName = std::filesystem::path(fRoot).parent_path().filename().string();
  const std::string roundabout = "../" + rootName + "/" + kUdid;
  ASSERT_TRUE(SafeFileExists(fRoot + roundabout + "/Manifest.plist"));
  for (const std::string& udid :
       {std::string("../x"), std::string(""), kUdid + "/..", std::string("ab cd"), roundabout}) {
    EXPECT_FALSE(fAccess->CacheCopyOfBackupFile(udid, kSms, fOut + "copy")) << udid;
    EXPECT_EQ(fAccess->GetBackupEncryptionState(udid), 0) << udid;
  }
  // Extract refuses a path that steps out of the device folder, even one that leads back into it,
  // and an absolute path outside the backup.
  EXPECT_FALSE(fAccess->Extract(kUdid, fDevice + "../" + kUdid + "/Manifest.plist", fOut + "x"));
  EXPECT_FALSE(fAccess->Extract(kUdid, "/etc/passwd", fOut + "x"));
  EXPECT_FALSE(SafeFileExists(fOut + "x"));
}

// A missing backup is not remembered; when the folder is replaced by an encrypted backup with
// another password, the new FileMap and key cache are used and the old file is no longer found.
TEST_F(BackupFileAccessTest, ANewBackupIsSeenWithoutRestartingTheService) {
  // No backup yet: nothing, and the absence is not kept.
  EXPECT_FALSE(fAccess->CacheCopyOfBackupFile(kUdid, kSms, fOut + "a"));
  MakeBackup(false);
  EXPECT_TRUE(fAccess->CacheCopyOfBackupFile(kUdid, kSms, fOut + "a"));
  EXPECT_FALSE(fAccess->CacheCopyOfBackupFile(kUdid, "/Library/New.db", fOut + "b"));
  // The next backup replaces the folder: its FileMap and key cache are read again.
  std::filesystem::remove_all(fDevice);
  {
    TBackupBuilder backup(fDevice, true, "pw2");
    backup.AddFile("/Library/New.db", "HomeDomain", "Library/New.db", "new bytes");
    backup.Write();
    TiOSBackupDecryptClient::ExecuteExportManifestToPropList(fDevice, "pw2", fDevice + "fkc.plist");
  }
  EXPECT_TRUE(fAccess->CacheCopyOfBackupFile(kUdid, "/Library/New.db", fOut + "b"));
  EXPECT_EQ(TBackupBuilder::ReadBytes(fOut + "b"), "new bytes");
  EXPECT_FALSE(fAccess->CacheCopyOfBackupFile(kUdid, kSms, fOut + "c"));
}

TEST_F(BackupFileAccessTest, AKeyCacheOfAnotherInstallationIsNotUsed) {
  MakeBackup(true);
  ASSERT_TRUE(fAccess->CacheCopyOfBackupFile(kUdid, kSms, fOut + "a"));
  // Another secret: the cache no longer opens (the backup must be exported again).
  const std::string secretFile = BackupKeyCacheSecretFilename();
  const std::string saved = TBackupBuilder::ReadBytes(secretFile);
  ::unlink(secretFile.c_str());
  // A new service is made so that nothing read by fAccess is reused; restoring the secret lets the
  // same service open the cache again.
  TAppleMobileDeviceBackupFileAccess fresh(fLog, fRoot);
  EXPECT_FALSE(fresh.CacheCopyOfBackupFile(kUdid, kSms, fOut + "b"));
  EXPECT_EQ(LinesStartingWith(*fLog, "The backup key cache of " + kUdid + " does not open here"), 1);
  TBackupBuilder::WriteBytes(secretFile, saved);
  EXPECT_TRUE(fresh.CacheCopyOfBackupFile(kUdid, kSms, fOut + "b"));
}

// Eight threads share one service, alternating between the two files; each must get its own
// correct copy.
TEST_F(BackupFileAccessTest, ThreadsShareTheServiceAndItsCaches) {
  MakeBackup(true);
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      const std::string out = fOut + "t" + std::to_string(i);
      if (fAccess->CacheCopyOfBackupFile(kUdid, i % 2 ? kSms : kContacts, out) &&
          TBackupBuilder::ReadBytes(out) == (i % 2 ? "sms bytes" : "contacts bytes"))
        ++good;
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(good.load(), 8);
}

TEST_F(BackupFileAccessTest, DestroyingRaisesOnDestroyingFirst) {
  bool raised = false;
  void* sender = nullptr;
  fAccess->GetOnDestroying().AddHandler([&](void* ASender) {
    raised = true;
    sender = ASender;
  });
  // The pointer is kept before reset, so it can be compared with the sender passed to the handler.
  TAppleMobileDeviceBackupFileAccess* access = fAccess.get();
  fAccess.reset();
  EXPECT_TRUE(raised);
  EXPECT_EQ(sender, access);
}

// A Manifest.plist the reader refuses for what it holds is named, with the reason, as refused
// input; nothing is left behind.
TEST_F(BackupFileAccessTest, AManifestRefusedForWhatItHoldsIsNamedAsRefusedInput) {
  // A thousand arrays hidden from a reading that knows no quotes, an XML manifest past its
  // bound (only its size is looked at before it is refused), and bytes that are no list at all.
  std::string hidden = "<?xml version=\"1.0\"?><plist><array x=\"><!--\">";
  // Counting the first one, 998 from the loop and the one after it, there are 1000 nested arrays;
  // the quoted attributes hide "<!--" and "-->", so a reading that ignores quotes sees the arrays
  // between them as a comment.
  for (int i = 2; i < 1000; ++i) hidden += "<array>";
  hidden += "<array y=\"-->\">";
  for (int i = 0; i < 1000; ++i) hidden += "</array>";
  hidden += "</plist>";
  struct TCase {
    const char* Name;
    std::string Bytes;
    int64_t Size;  // the file is cut or grown to this size
    std::string Reason;
  };
  const TCase cases[] = {
      {"hidden nesting", hidden, 0, "Property list nested deeper than 512 levels"},
      {"too large", "<?xml version=\"1.0\"?><plist><dict>", kMaxBackupManifestSize + 1,
       "Property list too large"},
      {"not a list", "no list here", 0, "Unsupported node type"},
  };
  for (const TCase& c : cases) {
    SetUp();
    MakeBackup(false);
    const std::string manifest = fDevice + "Manifest.plist";
    TBackupBuilder::WriteBytes(manifest, c.Bytes);
    // truncate grows the file with zero bytes up to one byte past the size limit.
    if (c.Size > 0) {
      ASSERT_EQ(::truncate(manifest.c_str(), c.Size), 0);
    }
    const int tempFiles = CountFiles(platform::Temp::GetPrivateTempFolder());
    try {
      // A return counts as a failure of the case; exceptions other than EInputRefused pass
      // through.
      fAccess->CacheCopyOfBackupFile(kUdid, kSms);
      ADD_FAILURE() << c.Name << ": no refusal";
    } catch (const EInputRefused& refusal) {
      EXPECT_EQ(refusal.FileName(), "Manifest.plist") << c.Name;
      EXPECT_EQ(std::string(refusal.what()), "Manifest.plist could not be read: " + c.Reason) << c.Name;
    }
    EXPECT_EQ(CountFiles(platform::Temp::GetPrivateTempFolder()), tempFiles) << c.Name;
  }
}
