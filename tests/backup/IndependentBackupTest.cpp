// An encrypted backup written by an independent implementation of the published scheme (a Python
// script over pycryptodome) must give back its plain text through the key-cache export and the
// backup file access.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "backup/AppleMobileDeviceBackupFileAccess.h"
#include "backup/iOSBackupDecrypt.h"
#include "platform/Processes.h"
#include "platform/TempFiles.h"
#include "tests/backup/BackupTestSupport.h"
#include "tests/backup/fixtures/BackupBuilder.h"

using fixtures::TBackupBuilder;

TEST(IndependentBackupTest, ABackupEncryptedElsewhereDecryptsToItsPlainText) {
  const std::string udid = "00008030-001A2B3C4D5E6F70";
  const std::string root = platform::Temp::CreateTempFolder("independent");
  const std::string device = root + udid + "/";
  const std::string script = (SourceFolderOf(__FILE__) / "fixtures" / "make_encrypted_backup.py").string();
  platform::Processes::TChildProcess writer = platform::Processes::Spawn(
      "/usr/bin/python3", {"/usr/bin/python3", script, device, "p\xC3\xA4sswort", udid});
  // The writer gets at most 60 seconds; a failed wait or a nonzero exit stops the test before any
  // decryption is tried.
  ASSERT_TRUE(writer.Wait(std::chrono::seconds(60)));
  ASSERT_EQ(writer.ExitCode(), 0) << "the independent writer failed (python3-pycryptodome installed?)";

  // A password whose bytes differ from the writer's must be refused with EBackupPasswordError.
  // Only the exact byte sequence then exports the key cache to fkc.plist.
  EXPECT_THROW(
      TiOSBackupDecryptClient::ExecuteExportManifestToPropList(device, "passwort", device + "fkc.plist"),
      EBackupPasswordError);
  TiOSBackupDecryptClient::ExecuteExportManifestToPropList(device, "p\xC3\xA4sswort", device + "fkc.plist");

  auto log = std::make_shared<TRecordingDebugLog>();
  // The file access is rooted at the temp folder and finds the device's backup by its udid.
  TAppleMobileDeviceBackupFileAccess access(log, root);
  for (const std::string path : {"/Library/SMS/sms.db", "/Library/Notes/notes.sqlite", "/Documents/a.txt"}) {
    // Each slash becomes an underscore to name the reference copy under expected/, e.g.
    // "/Documents/a.txt" gives "_Documents_a.txt".
    std::string expectedName = path;
    for (char& c : expectedName)
      if (c == '/') c = '_';
    // An empty path means the file could not be found or decrypted.
    const std::string copy = access.CacheCopyOfBackupFile(udid, path);
    ASSERT_FALSE(copy.empty()) << path;
    EXPECT_TRUE(TBackupBuilder::ReadBytes(copy) ==
                TBackupBuilder::ReadBytes(root + "expected/" + expectedName))
        << path;
  }
}
