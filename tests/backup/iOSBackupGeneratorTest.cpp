// Backups of older devices by the platform's backup tool, against a stand-in tool the test
// writes: a shell script that makes the device's folder in the backup root and records how it
// was called.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "backup/iOSBackupGenerator.h"
#include "platform/TempFiles.h"
#include "tests/backup/BackupTestSupport.h"
#include "tests/backup/fixtures/BackupBuilder.h"

using fixtures::TBackupBuilder;
namespace fs = std::filesystem;

namespace {

const std::string kGeneratedUdid = "a1b2c3d4e5f60718293a4b5c6d7e8f9012345678";

class iOSBackupGeneratorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fHome = platform::Temp::CreateTempFolder("generator");
    fRoot = fHome + "Backup/";
    fs::create_directories(fRoot);
    fToolFolder = fHome + "Program Files/Apple/Mobile Device Support/";
    fs::create_directories(fToolFolder);
    fTool = fToolFolder + "AppleMobileBackup.exe";
    setenv("LY_STANDIN_ROOT", fRoot.c_str(), 1);
    fGenerator.SetBackupRoot(fRoot);
    fGenerator.SetPossibleBackupExeLocations({fHome + "missing/AppleMobileBackup.exe", fTool});
  }
  void TearDown() override { unsetenv("LY_STANDIN_ROOT"); }

  // The stand-in: writes a new backup for the device named after "--target", then ABody.
  void WriteTool(const std::string& ABody = "exit 0") {
    TBackupBuilder::WriteBytes(fTool,
                               "#!/bin/sh\n"
                               "echo \"$@\" > \"$LY_STANDIN_ROOT/../args\"\n"
                               "pwd > \"$LY_STANDIN_ROOT/../cwd\"\n"
                               "echo $$ > \"$LY_STANDIN_ROOT/../pid\"\n"
                               "mkdir -p \"$LY_STANDIN_ROOT/$3\"\n"
                               "echo new > \"$LY_STANDIN_ROOT/$3/Manifest.plist\"\n" +
                                   ABody + "\n");
    fs::permissions(fTool, fs::perms::owner_all);
  }
  void WriteUserBackup() {
    fs::create_directories(fRoot + kGeneratedUdid);
    TBackupBuilder::WriteBytes(fRoot + kGeneratedUdid + "/Manifest.plist", "the user's own");
  }
  std::string Read(const std::string& AFile) { return TBackupBuilder::ReadBytes(AFile); }

  std::string fHome, fRoot, fToolFolder, fTool;
  std::shared_ptr<TRecordingDebugLog> fLog = std::make_shared<TRecordingDebugLog>();
  TiOSBackupGenerator fGenerator{fLog};
};

}  // namespace

TEST_F(iOSBackupGeneratorTest, WithoutTheToolOrItsRootNothingIsMade) {
  TiOSBackupGenerator plain(fLog);
  // This platform has no program-files folder for the tool, so no candidate at all.
  EXPECT_TRUE(plain.PossibleBackupExeLocations().empty());
  plain.SetBackupRoot(fRoot);
  try {
    plain.ExecuteBackup(kGeneratedUdid, "-LY", 1000);
    FAIL() << "no exception";
  } catch (const EiOSBackupException& error) {
    EXPECT_STREQ(error.what(), "AppleMobileBackup.exe could not be found");
  }
  plain.SetBackupRoot(fHome + "nowhere/");
  EXPECT_EQ(plain.ExecuteBackup(kGeneratedUdid, "-LY", 1000), "");
  EXPECT_EQ(LinesStartingWith(*fLog, "Root backup folder does not exist: " + fHome + "nowhere/"), 1);
  EXPECT_THROW(fGenerator.ExecuteBackup("../" + kGeneratedUdid, "-LY", 1000), EiOSBackupException);
}

TEST_F(iOSBackupGeneratorTest, ANewBackupBecomesTheSuffixedFolderAndTheUsersOwnComesBack) {
  WriteTool();
  // First without a backup of the user's own, then with one and a stale earlier copy of ours.
  EXPECT_EQ(fGenerator.ExecuteBackup(kGeneratedUdid, "-LY", 10000), fRoot + kGeneratedUdid + "-LY/");
  EXPECT_EQ(fGenerator.GetBackupLocation(kGeneratedUdid, "-LY"), fRoot + kGeneratedUdid + "-LY/");
  EXPECT_EQ(Read(fRoot + kGeneratedUdid + "-LY/Manifest.plist"), "new\n");
  EXPECT_FALSE(fs::exists(fRoot + kGeneratedUdid));
  EXPECT_EQ(LinesStartingWith(*fLog, "Original backup folder restored"), 0);
  EXPECT_EQ(Read(fHome + "args"),
            "--backup --target " + kGeneratedUdid + " --source " + kGeneratedUdid + "\n");
  EXPECT_EQ(Read(fHome + "cwd"), fToolFolder.substr(0, fToolFolder.size() - 1) + "\n");

  WriteUserBackup();
  TBackupBuilder::WriteBytes(fRoot + kGeneratedUdid + "-LY/stale", "old");
  EXPECT_EQ(fGenerator.ExecuteBackup(kGeneratedUdid, "-LY", 10000), fRoot + kGeneratedUdid + "-LY/");
  EXPECT_EQ(Read(fRoot + kGeneratedUdid + "/Manifest.plist"), "the user's own");
  EXPECT_EQ(Read(fRoot + kGeneratedUdid + "-LY/Manifest.plist"), "new\n");
  EXPECT_FALSE(fs::exists(fRoot + kGeneratedUdid + "-LY/stale"));
  EXPECT_EQ(LinesStartingWith(*fLog, "Original backup folder restored"), 1);
  // Only the device's folder and ours are left: the moved-aside copy went back.
  EXPECT_EQ(std::distance(fs::directory_iterator(fRoot), fs::directory_iterator()), 2);
}

TEST_F(iOSBackupGeneratorTest, AToolThatFailsOrOverrunsIsEndedAndTheUsersBackupRestored) {
  struct TCase {
    const char* Name;
    std::string Body;
    uint32_t Timeout;
  };
  const TCase cases[] = {
      {"non-zero exit", "exit 3", 10000},
      {"time-out", "exec sleep 30", 300},
  };
  for (const TCase& c : cases) {
    SetUp();
    WriteTool(c.Body);
    WriteUserBackup();
    try {
      fGenerator.ExecuteBackup(kGeneratedUdid, "-LY", c.Timeout);
      ADD_FAILURE() << c.Name << ": no exception";
    } catch (const EiOSBackupException& error) {
      EXPECT_STREQ(error.what(), "AppleMobileBackup.exe failed") << c.Name;
    }
    // The partial new backup was replaced by the user's own, and no "-LY" folder was made.
    EXPECT_EQ(Read(fRoot + kGeneratedUdid + "/Manifest.plist"), "the user's own") << c.Name;
    EXPECT_FALSE(fs::exists(fRoot + kGeneratedUdid + "-LY")) << c.Name;
    EXPECT_EQ(std::distance(fs::directory_iterator(fRoot), fs::directory_iterator()), 1) << c.Name;
    // The tool is gone (killed and reaped).
    const pid_t pid = std::stoi(Read(fHome + "pid"));
    EXPECT_NE(::kill(pid, 0), 0) << c.Name;
  }
}
