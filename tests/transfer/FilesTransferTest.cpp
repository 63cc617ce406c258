/*
 * Tests that run a TTransferFilesToPC, or a TExtractFilesFromBackup, over a fake device to its
 * end, then check the files under a temporary target folder, the task's counters and the lines of
 * a recording log. Each fake device subclass overrides one device method to record calls or to run
 * a hook of the test at a chosen moment. A hook that cancels needs the task, and the task needs
 * the device when it is built, so the hook is set after construction and captures the task by
 * reference.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "platform/TempFiles.h"
#include "support/FakeLyDevice.h"
#include "support/TestDoubles.h"
#include "transfer/TransferFilesToPC.h"
#include "transfer/TransferTestSupport.h"

using namespace transfer_test;

namespace {

// Records every switch of the mounted file area.
class TMountRecordingDevice : public TFakeLyDevice {
 public:
  // Every path given to MountPath, in call order; the base method still runs, so the fake's own
  // file area follows the switch.
  std::vector<std::string> Mounts;
  void MountPath(const std::string& APath) override {
    Mounts.push_back(APath);
    TFakeLyDevice::MountPath(APath);
  }
};

// ALocal, when set, names a file of the test's backup folder; TExtractFilesFromBackup passes it to
// the access object's Extract, and the OutOfTheBackup test gives it only for file entries.
std::unique_ptr<TFileMetaData> Entry(const std::string& APath, bool AFolder = false,
                                     const std::string& AMount = {}, const std::string& ALocal = {}) {
  auto item = std::make_unique<TFileMetaData>();
  item->SourcePath = APath;
  item->IsDirectory = AFolder;
  item->MountPoint = AMount;
  item->SourcePathLocal = ALocal;
  item->MediaType = mtFile;
  return item;
}

// Each rig gets its own temporary target, so tests never see each other's files; names are
// appended to Target directly, as in Target + "notes.txt".
struct TFilesRig {
  TMountRecordingDevice Device;
  std::shared_ptr<TRecordingDebugLog> Log = std::make_shared<TRecordingDebugLog>();
  std::shared_ptr<TFixedOptions> Options = std::make_shared<TFixedOptions>();
  std::string Target = platform::Temp::CreateTempFolder("files");
  // The task gets a raw pointer to Device, so the rig must outlive every task it makes.
  std::shared_ptr<TTransferFilesToPC> Make(TMetaDataList<TFileMetaData> AEntries) {
    return std::make_shared<TTransferFilesToPC>(&Device, Log, Options, std::move(AEntries), Target);
  }
  // Matches a whole log line exactly, so "MountPath: " does not match "MountPath: A".
  bool Logged(const std::string& ALine) {
    const auto lines = Log->Lines();
    return std::find(lines.begin(), lines.end(), ALine) != lines.end();
  }
};

}  // namespace

TEST(FilesTransfer, AFolderBecomesItsFiles) {
  TFilesRig rig;
  rig.Device.AddFile("/DCIM/100/a.jpg", "a");
  rig.Device.AddFile("/DCIM/100/b.jpg", "b");
  rig.Device.AddFile("/DCIM/200/c.jpg", "c");
  rig.Device.AddFolder("/DCIM/empty");
  rig.Device.AddFile("/notes.txt", "n");
  WriteFile(rig.Target + "notes.txt", "older");  // replaced without a prompt
  TMetaDataList<TFileMetaData> entries;
  entries.push_back(Entry("/DCIM", true));
  entries.push_back(Entry("/notes.txt"));
  auto task = rig.Make(std::move(entries));
  ASSERT_TRUE(RunToEnd(*task));
  EXPECT_EQ((std::vector<std::string>{"DCIM/100/a.jpg", "DCIM/100/b.jpg", "DCIM/200/c.jpg", "notes.txt"}),
            FilesBelow(rig.Target));
  EXPECT_FALSE(std::filesystem::exists(rig.Target + "DCIM/empty"));
  EXPECT_EQ("n", ReadFile(rig.Target + "notes.txt"));
  // Four, though two entries were listed: the folder entry counts as the three files found below
  // it, and the empty folder adds nothing.
  EXPECT_EQ(4, task->GetTotalFilesTransferred());
  EXPECT_EQ(4, task->GetTotalItemsTransferred());
  EXPECT_EQ(4, task->GetTotalItemsToTransfer());
  EXPECT_EQ(100, task->GetTotalProgressPercent());
  EXPECT_TRUE(rig.Log->Exceptions().empty());
}

TEST(FilesTransfer, MountPointsSwitchOnlyWhenTheyChange) {
  TFilesRig rig;
  for (const char* path : {"/a1", "/a2", "/b1", "/m1"}) rig.Device.AddFile(path, path);
  TMetaDataList<TFileMetaData> entries;
  entries.push_back(Entry("/a1", false, "A"));
  entries.push_back(Entry("/a2", false, "a"));
  entries.push_back(Entry("/b1", false, "B"));
  entries.push_back(Entry("/m1", false, ""));
  auto task = rig.Make(std::move(entries));
  ASSERT_TRUE(RunToEnd(*task));
  // The entries' mount points are A, a, B and empty, yet only A, B and empty are switched to after
  // the first recorded empty one: "a" right after "A" causes no switch.
  EXPECT_EQ((std::vector<std::string>{"", "A", "B", ""}), rig.Device.Mounts);
  for (const char* line : {"MountPath: A", "MountPath: B", "MountPath: "})
    EXPECT_TRUE(rig.Logged(line)) << line;
  EXPECT_FALSE(rig.Logged("MountPath: a"));
}

namespace {

// Lists 50 files, cancelling the task after the fifth; stops when the client asks to.
class TSlowListingDevice : public TMountRecordingDevice {
 public:
  std::function<void()> CancelTask;
  int Reported = 0;
  // The cancel comes before the Cancelled check of the same turn, so f0 to f4 are reported and the
  // sixth is never announced, which gives Reported == 5.
  void EnumeratePath(const std::string& APath, IDirectoryEnumeratorClient& AClient) override {
    for (int i = 0; i < 50; ++i) {
      if (i == 5) CancelTask();
      if (AClient.Cancelled()) return;
      AClient.FileFound("f" + std::to_string(i), APath + "/f" + std::to_string(i));
      ++Reported;
    }
  }
};

}  // namespace

TEST(FilesTransfer, CancelDuringEnumerationEndsTheRun) {
  TSlowListingDevice device;
  auto log = std::make_shared<TRecordingDebugLog>();
  const std::string target = platform::Temp::CreateTempFolder("files");
  TMetaDataList<TFileMetaData> entries;
  entries.push_back(Entry("/big", true));
  auto task = std::make_shared<TTransferFilesToPC>(&device, log, std::make_shared<TFixedOptions>(),
                                                   std::move(entries), target);
  // Set only after make_shared, because the device had to exist before the task.
  device.CancelTask = [&] { task->CancelTask(); };
  ASSERT_TRUE(RunToEnd(*task));
  EXPECT_EQ(5, device.Reported);
  EXPECT_TRUE(FilesBelow(target).empty());
  EXPECT_TRUE(log->Exceptions().empty());  // a cancel is neither a failure nor a report
  EXPECT_EQ(0, task->GetTotalItemsFailed());
  EXPECT_EQ(0, task->GetTotalItemsTransferred());
}

namespace {

// Runs a hook of the test before each file it opens (the count is 1-based).
class TCancelOnOpenDevice : public TMountRecordingDevice {
 public:
  std::function<void(int)> BeforeOpen;
  std::unique_ptr<TStream> CreateReadOnlyFileStream(const std::string& AFilename) override {
    // The count is raised before the hook runs, so the first open is passed 1.
    if (BeforeOpen) BeforeOpen(++fOpens);
    return TMountRecordingDevice::CreateReadOnlyFileStream(AFilename);
  }

 private:
  int fOpens = 0;
};

}  // namespace

// Cancelled while a file of its second folder is read: that folder, made for it, goes again;
// the folder with a file copied and a folder that was there before stay.
TEST(FilesTransfer, ACancelledCopyRemovesTheEmptyFoldersItMade) {
  TCancelOnOpenDevice device;
  device.AddFile("/DCIM/100/a.jpg", "a");
  device.AddFile("/DCIM/200/b.jpg", "b");
  const std::string target = platform::Temp::CreateTempFolder("files");
  std::filesystem::create_directories(target + "Before");
  TMetaDataList<TFileMetaData> entries;
  entries.push_back(Entry("/DCIM/100/a.jpg"));
  entries.push_back(Entry("/DCIM/200/b.jpg"));
  auto task =
      std::make_shared<TTransferFilesToPC>(&device, std::make_shared<TRecordingDebugLog>(),
                                           std::make_shared<TFixedOptions>(), std::move(entries), target);
  // On the second open, DCIM/200 has been made for b.jpg; the cancel then leaves that folder
  // empty, which the run removes.
  device.BeforeOpen = [&](int AOpen) {
    if (AOpen == 2) task->CancelTask();
  };
  ASSERT_TRUE(RunToEnd(*task));
  ASSERT_TRUE(task->GetTaskCancelled());
  EXPECT_EQ((std::vector<std::string>{"DCIM/100/a.jpg"}), FilesBelow(target));
  EXPECT_FALSE(std::filesystem::exists(target + "DCIM/200"));
  EXPECT_TRUE(std::filesystem::is_directory(target + "Before"));
}

TEST(FilesTransfer, APathLeadingOutIsLoggedAndSkipped) {
  TFilesRig rig;
  rig.Device.AddFile("/ok.txt", "ok");
  const std::string outside = platform::Temp::CreateTempFolder("outside");
  TMetaDataList<TFileMetaData> entries;
  // Joined to the target, the ".." parts climb out of it, through the root, into the other
  // temporary folder, whose absolute path follows without its leading "/".
  entries.push_back(Entry("/../../" + outside.substr(1) + "escaped.txt"));
  entries.push_back(Entry("/ok.txt"));
  auto task = rig.Make(std::move(entries));
  ASSERT_TRUE(RunToEnd(*task));
  EXPECT_EQ((std::vector<std::string>{"ok.txt"}), FilesBelow(rig.Target));
  EXPECT_TRUE(FilesBelow(outside).empty());
  EXPECT_TRUE(rig.Log->Exceptions().empty());  // an unsafe device path is logged as one line
  // The rejected entry counts both as failed and as transferred, so two items are transferred but
  // only ok.txt is a file.
  EXPECT_EQ(1, task->GetTotalItemsFailed());
  EXPECT_EQ(2, task->GetTotalItemsTransferred());
  EXPECT_EQ(1, task->GetTotalFilesTransferred());
}

namespace {

// Hands out the files of a folder standing in for the backup; refuses one name.
class TFakeBackupAccess : public IAppleMobileDeviceBackupFileAccess {
 public:
  // The backup filename that Extract reports as a failure, writing nothing.
  std::string Refused;
  std::vector<std::string> Asked;
  // The cache overloads only answer empty or false; the run shown here reaches the backup through
  // Extract alone.
  std::string CacheCopyOfBackupFile(const std::string&, const std::string&) override { return {}; }
  bool CacheCopyOfBackupFile(const std::string&, const std::string&, const std::string&) override {
    return false;
  }
  bool Extract(const std::string& AUdid, const std::string& AFilenameInBackup,
               const std::string& ALocal) override {
    Asked.push_back(AUdid + " " + AFilenameInBackup);
    if (AFilenameInBackup == Refused) return false;
    // AFilenameInBackup is a real file of the test's backup folder, so its contents are copied to
    // ALocal as they stand.
    WriteFile(ALocal, ReadFile(AFilenameInBackup));
    return true;
  }
  TMultiCastEvent<>& GetOnDestroying() override { return fOnDestroying; }

 private:
  TMultiCastEvent<> fOnDestroying;
};

}  // namespace

// Folder entries are skipped with a log line; file entries go through Extract with the fake
// device's identifier. A refused extract becomes a failure reason of the form "device path:
// message" rather than an exception in the log. The three items transferred include the skipped
// folder and the refused file.
TEST(FilesTransfer, OutOfTheBackup) {
  TFilesRig rig;
  const std::string backup = platform::Temp::CreateTempFolder("backup");
  WriteFile(backup + "aa11", "sms database");
  WriteFile(backup + "bb22", "refused");
  auto access = std::make_shared<TFakeBackupAccess>();
  access->Refused = backup + "bb22";
  TMetaDataList<TFileMetaData> entries;
  entries.push_back(Entry("/Library/SMS/sms.db", false, "", backup + "aa11"));
  entries.push_back(Entry("/Library/Notes", true));
  entries.push_back(Entry("/Library/x.db", false, "", backup + "bb22"));
  auto task = std::make_shared<TExtractFilesFromBackup>(&rig.Device, rig.Log, rig.Options, std::move(entries),
                                                        access, rig.Target);
  ASSERT_TRUE(RunToEnd(*task));
  EXPECT_EQ((std::vector<std::string>{"Library/SMS/sms.db"}), FilesBelow(rig.Target));
  EXPECT_EQ("sms database", ReadFile(rig.Target + "Library/SMS/sms.db"));
  EXPECT_EQ((std::vector<std::string>{"fake-device-0001 " + backup + "aa11",
                                      "fake-device-0001 " + backup + "bb22"}),
            access->Asked);
  EXPECT_TRUE(rig.Log->Exceptions().empty());
  EXPECT_EQ((std::vector<std::string>{"/Library/x.db: Cannot copy file from \"" + backup + "bb22\" to \"" +
                                      rig.Target + "Library/x.db\""}),
            task->GetFailureReasons());
  EXPECT_TRUE(rig.Logged("Skipping folder entry of the backup: /Library/Notes"));
  EXPECT_EQ(3, task->GetTotalItemsTransferred());
  EXPECT_EQ(1, task->GetTotalFilesTransferred());
}
