// Backups through the real device library against the fake device peer, which plays the backup
// service as a device drives it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "backup/AppleMobileDeviceBackupFileAccess.h"
#include "backup/MobileDeviceBackup2.h"
#include "device/ios/LibiMobileDeviceApi.h"
#include "device/plist/LibPListApi.h"
#include "platform/Processes.h"
#include "platform/TempFiles.h"
#include "tests/backup/BackupTestSupport.h"
#include "tests/backup/fixtures/BackupBuilder.h"
#include "tests/device/ios/peer/FakeDevicePeer.h"

using fixtures::TBackupBuilder;
namespace fs = std::filesystem;

namespace {

// Passes text through the peer's own JSON quoting, so the temporary folder paths put into the
// config stay valid JSON strings whatever characters they hold.
std::string Q(const std::string& AText) { return TFakeDevicePeer::Json(AText); }

// Each test gets a fresh temporary folder holding the media folder the peer serves as the device's
// files and the backups root the client writes to. It then starts its own peer from a script
// before making a client.
class BackupPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fFolder = platform::Temp::CreateTempFolder("backup-peer");
    fMedia = fFolder + "media/";
    fRoot = fFolder + "backups/";
    fs::create_directories(fMedia);
    fs::create_directories(fRoot);
    // The client puts the backup of kUdid in a folder named by that UDID under the root. The
    // trailing "/" lets tests append file names directly.
    fDevice = fRoot + kUdid + "/";
  }

  // AScript: the JSON steps of the device's side of the backup.
  void StartPeer(const std::string& AScript, const std::string& AExtras = {}) {
    // AExtras is spliced in right after the udid value, so it must begin with ", " as the apps
    // list in the first test does. The media folder and the script steps come last.
    const std::string config =
        "{\"devices\": [{\"udid\": " + Q(kUdid) + AExtras +
        ", \"values\": {\"DeviceName\": \"Kitchen Phone\", \"BuildVersion\": \"19E258\", "
        "\"ProductVersion\": \"15.4.1\", \"ProductType\": \"iPhone13,2\", \"SerialNumber\": "
        "\"F2LXK0XXXXXX\"}" +
        ", \"media\": " + Q(fMedia) + ", \"backup\": [" + AScript + "]}]}";
    // The peer is kept in the fixture, so it stays up for the whole test and later calls to
    // Requests can still reach it.
    fPeer = std::make_unique<TFakeDevicePeer>(fFolder, config);
  }

  // Each client runs over the real library wrappers and the shared recording log. The sleep hook
  // is replaced by one that returns at once, so any waits in the client cost no time.
  std::unique_ptr<TMobileDeviceBackup2> MakeClient() {
    auto client = std::make_unique<TMobileDeviceBackup2>(&fApi, &fPList, fLog);
    client->SetSleep([](uint32_t) {});
    return client;
  }

  // Returns the peer's record of the messages it received, as JSON text. Tests search it for exact
  // substrings, so spacing such as ", " and ": " must match how the peer writes it.
  std::string Requests() { return fPeer->Command("{\"cmd\": \"requests\"}"); }

  std::string fFolder, fMedia, fRoot, fDevice;
  TLibiMobileDeviceApi fApi;
  TLibPListApi fPList;
  // Shared, so objects made later in a test, such as the file access, can log to the same record
  // the assertions read.
  std::shared_ptr<TRecordingDebugLog> fLog = std::make_shared<TRecordingDebugLog>();
  std::unique_ptr<TFakeDevicePeer> fPeer;
};

// Builds one script step. For example, Step("finish", "\"code\": 0") gives {"op": "finish",
// "code": 0}, and Step("freespace") gives {"op": "freespace"}.
std::string Step(const std::string& AOp, const std::string& ARest = {}) {
  return "{\"op\": \"" + AOp + "\"" + (ARest.empty() ? "" : ", " + ARest) + "}";
}

// Wraps text as base64 under "$data", so the peer handles it as binary data rather than as a
// string. For example, Data("png") gives {"$data": "cG5n"}.
std::string Data(const std::string& AText) {
  return "{\"$data\": " + Q(Base64Encode(TBytes(AText.begin(), AText.end()))) + "}";
}

}  // namespace

// One script uses every kind of device message. The 2500-byte upload with chunk 1000 is sent in
// pieces of 1000, 1000 and 500 bytes, and the second upload carries an error text for the client
// to log.
TEST_F(BackupPeerTest, APlainBackupAnswersEveryMessageOfTheDevice) {
  // Forty characters, the length of the hashed file names under two-character folders.
  const std::string id(40, 'a');
  StartPeer(
      Step("mkdir", "\"path\": " + Q(kUdid)) + ", " + Step("mkdir", "\"path\": " + Q(kUdid + "/aa")) + ", " +
          Step("upload",
               "\"chunk\": 1000, \"files\": [{\"device\": \"/.b/6/Library/SMS/sms.db\", \"path\": " +
                   Q(kUdid + "/aa/" + id) + ", \"data\": " + Data(std::string(2500, 's')) +
                   "}, {\"device\": \"/Library/Notes/notes.sqlite\", \"path\": " + Q(kUdid + "/notes") +
                   ", \"data\": " + Data("notes") + ", \"error\": \"ends like this\"}]") +
          ", " +
          Step("download",
               "\"paths\": [" + Q(kUdid + "/aa/" + id) + ", " + Q(kUdid + "/Status.plist") + "]") +
          ", " + Step("freespace") + ", " + Step("list", "\"path\": " + Q(kUdid)) + ", " +
          Step("move", "\"pairs\": {" + Q(kUdid + "/notes") + ": " + Q(kUdid + "/aa/notes") + "}") + ", " +
          Step("remove", "\"paths\": [" + Q(kUdid + "/Status.plist") + "]") + ", " +
          Step("finish", "\"code\": 0"),
      // One application with what a backup keeps of it, one without.
      ", \"apps\": [{\"bundle_id\": \"com.example.notes\", \"container\": " + Q(fMedia) +
          ", \"icon\": " + Data("png") +
          ", \"info\": {\"CFBundleIdentifier\": \"com.example.notes\", \"ApplicationSINF\": " + Data("sinf") +
          ", \"iTunesMetadata\": " + Data("meta") +
          "}}, {\"bundle_id\": \"com.example.bare\", \"container\": " + Q(fMedia) + "}]");
  // The empty third argument gives the client no password callback.
  ASSERT_TRUE(MakeClient()->ExecuteBackup(kUdid, fRoot, {}));

  // The chunked pieces are joined back into all 2500 bytes.
  EXPECT_EQ(TBackupBuilder::ReadBytes(fDevice + "aa/" + id), std::string(2500, 's'));
  // The move step took the notes file from the path it was uploaded to.
  EXPECT_EQ(TBackupBuilder::ReadBytes(fDevice + "aa/notes"), "notes");
  EXPECT_FALSE(fs::exists(fDevice + "Status.plist"));
  std::unique_ptr<TPropertyList> map = TPropertyList::FromFile(fDevice + "FileMap.plist");
  // The upload named this file "/.b/6/Library/SMS/sms.db", yet the map key has no "/.b/6" part.
  EXPECT_EQ(map->GetAsDictionary()["/Library/SMS/sms.db"]->GetAsString(), "aa/" + id);
  // The map records where the move left the file, not where it was uploaded.
  EXPECT_EQ(map->GetAsDictionary()["/Library/Notes/notes.sqlite"]->GetAsString(), "aa/notes");
  std::unique_ptr<TPropertyList> info = TPropertyList::FromFile(fDevice + "Info.plist");
  // Info.plist takes the serial from the device value SerialNumber, under the key "Serial Number".
  EXPECT_EQ(info->GetAsDictionary()["Serial Number"]->GetAsString(), "F2LXK0XXXXXX");
  const TPropertyListDictionary& apps = info->GetAsDictionary()["Applications"]->GetAsDictionary();
  // Only the application whose info the peer supplies appears. The bare one is left out.
  ASSERT_EQ(apps.Count(), 1);
  // PlaceholderIcon holds the three bytes of the icon data, and iTunesMetadata on the next line
  // holds the four bytes given for it.
  EXPECT_EQ(apps["com.example.notes"]->GetAsDictionary()["PlaceholderIcon"]->GetAsData().Size(), 3);
  EXPECT_EQ(apps["com.example.notes"]->GetAsDictionary()["iTunesMetadata"]->GetAsData().Size(), 4);
  // One installed application is listed, although the peer announced two.
  ASSERT_EQ(info->GetAsDictionary()["Installed Applications"]->GetAsArray().Count(), 1);

  const std::string requests = Requests();
  // The version exchange offered both protocol versions.
  EXPECT_NE(requests.find("\"versions\": [2.0, 2.1]"), std::string::npos) << requests;
  // The Backup request names the target device and asks for a full backup.
  EXPECT_NE(requests.find("\"mobilebackup2\": \"Backup\", \"TargetIdentifier\": \"" + kUdid +
                          "\", \"Options\": {\"ForceFullBackup\": true}"),
            std::string::npos)
      << requests;
  // Each device message in the script got a reply with status 0.
  for (const char* op : {"mkdir", "upload", "download", "freespace", "list", "move", "remove"})
    EXPECT_NE(requests.find(std::string("{\"mobilebackup2\": \"") + op + "\", \"status\": 0"),
              std::string::npos)
        << op << ": " << requests;
  // What the device asked for arrived whole; the missing Status.plist came as an empty list.
  EXPECT_NE(requests.find("\"" + kUdid + "/aa/" + id + "\": {\"size\": 2500"), std::string::npos) << requests;
  EXPECT_NE(requests.find("\"" + kUdid + "/Status.plist\": {\"size\": 42"), std::string::npos) << requests;
  // The listing of the UDID folder reports "aa" as a directory.
  EXPECT_NE(requests.find("\"aa\": {\"DLFileType\": \"DLFileTypeDirectory\""), std::string::npos) << requests;
  // The error text sent with the second upload is logged exactly once.
  EXPECT_EQ(LinesStartingWith(*fLog, "Received error message from device: ends like this"), 1);
}

// The source backup is built ahead of time and fed to the client through upload steps. The client
// needs a password, and the callback answers wrong first, then right.
TEST_F(BackupPeerTest, AnEncryptedBackupGivesPlainTextAfterAWrongPassword) {
  const std::string source = fFolder + "source/";
  {
    TBackupBuilder backup(source, true, "right");
    backup.AddFile("/Library/SMS/sms.db", "HomeDomain", "Library/SMS/sms.db", "secret messages");
    // With no map in the source, the only FileMap.plist is the one the client writes from the
    // uploads.
    backup.SetWriteFileMap(false);
    backup.Write();
  }
  std::string script = Step("mkdir", "\"path\": " + Q(kUdid));
  std::string files;
  // The recursive walk yields each directory before its contents, so its mkdir step comes before
  // the uploads into it.
  for (const auto& entry : fs::recursive_directory_iterator(source)) {
    const std::string relative = entry.path().string().substr(source.size());
    if (entry.is_directory()) {
      script += ", " + Step("mkdir", "\"path\": " + Q(kUdid + "/" + relative));
      continue;
    }
    // A hashed file such as "3d/" plus 40 hex characters is 43 characters long, which exceeds 40,
    // so it is announced as sms.db. Shorter names, such as top-level files, use their own relative
    // path as the device path.
    const std::string devicePath = relative.size() > 40 ? "/Library/SMS/sms.db" : "/" + relative;
    // "source" makes the peer read the bytes from the built file instead of taking them inline.
    files += std::string(files.empty() ? "" : ", ") + "{\"device\": " + Q(devicePath) +
             ", \"path\": " + Q(kUdid + "/" + relative) + ", \"source\": " + Q(entry.path().string()) + "}";
  }
  script += ", " + Step("upload", "\"files\": [" + files + "]") + ", " + Step("finish");
  StartPeer(script);
  // Once both answers are used up, the callback returns an empty string.
  std::vector<std::string> answers = {"wrong", "right"};
  std::size_t asked = 0;
  ASSERT_TRUE(MakeClient()->ExecuteBackup(
      kUdid, fRoot,
      [&](const std::string&) { return asked < answers.size() ? answers[asked++] : std::string(); }))
      << ::testing::PrintToString(fLog->Lines()) << ::testing::PrintToString(fLog->Exceptions());
  // Exactly two calls show that the wrong password was refused and asked for again, and that the
  // right one ended the asking.
  EXPECT_EQ(asked, 2u);
  TAppleMobileDeviceBackupFileAccess access(fLog, fRoot);
  // The file is read back through the backup access, which gives an empty path when it cannot
  // produce a copy.
  const std::string copy = access.CacheCopyOfBackupFile(kUdid, "/Library/SMS/sms.db");
  ASSERT_FALSE(copy.empty());
  EXPECT_EQ(TBackupBuilder::ReadBytes(copy), "secret messages");
  // No plain copy is left in the backup folder.
  for (const auto& entry : fs::recursive_directory_iterator(fDevice)) {
    if (!entry.is_regular_file()) continue;
    EXPECT_EQ(TBackupBuilder::ReadBytes(entry.path().string()).find("secret messages"), std::string::npos)
        << entry.path();
  }
}

// A 200,000-byte upload gives the progress callback a chance to cancel partway. The backup then
// fails and writes no map.
TEST_F(BackupPeerTest, ACancelLeavesNoFileMap) {
  StartPeer(Step("mkdir", "\"path\": " + Q(kUdid)) + ", " +
            Step("upload", "\"files\": [{\"device\": \"/a\", \"path\": " + Q(kUdid + "/a") +
                               ", \"data\": " + Data(std::string(200000, 'x')) + "}]") +
            ", " + Step("finish"));
  auto client = MakeClient();
  client->SetOnProgress([](void*, const std::string& AOperation, bool& ACancel, const std::string& AItem,
                           uint64_t, uint64_t, double) {
    // Cancels only on progress for item "/a" under the operation name used for files going from
    // the device to the computer.
    if (AOperation == "Downloading files to computer" && AItem == "/a") ACancel = true;
  });
  EXPECT_FALSE(client->ExecuteBackup(kUdid, fRoot, {}));
  EXPECT_FALSE(fs::exists(fDevice + "FileMap.plist"));
}

// The test holds the sync lock file in the peer's media folder itself, so the client cannot take
// it. The no-op sleep lets the client's waiting run out at once.
TEST_F(BackupPeerTest, ASyncLockHeldElsewhereTimesOut) {
  StartPeer(Step("finish"));
  // O_CLOEXEC keeps this descriptor out of any child process.
  const int lock =
      ::open((fMedia + "com.apple.itunes.lock_sync").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  EXPECT_FALSE(MakeClient()->ExecuteBackup(kUdid, fRoot, {}));
  ::close(lock);
  EXPECT_EQ(LinesStartingWith(*fLog, "Timeout attempting to lock for sync"), 1);
  // A failed lock stops the backup before the device folder is made.
  EXPECT_FALSE(fs::exists(fDevice));
}

// The device side of the peer is held against the library's own backup tool: the same script
// makes a successful backup with it.
TEST_F(BackupPeerTest, TheLibrarysOwnBackupToolAcceptsThePeer) {
  const std::string id(40, 'a');
  // A binary Status.plist whose SnapshotState is "finished" is uploaded as the device's status
  // file.
  TPropertyList status;
  status.GetAsDictionary().AddString("SnapshotState", "finished");
  TMemoryStream stream;
  status.SaveToStreamBinary(stream);
  std::string statusBytes(static_cast<std::size_t>(stream.GetSize()), '\0');
  // Writing left the stream at its end, so it is rewound before its bytes are copied into
  // statusBytes.
  stream.Seek(0, TSeekOrigin::soBeginning);
  stream.ReadBuffer(statusBytes.data(), static_cast<int64_t>(statusBytes.size()));
  StartPeer(
      Step("mkdir", "\"path\": " + Q(kUdid)) + ", " + Step("mkdir", "\"path\": " + Q(kUdid + "/aa")) + ", " +
      Step("upload", "\"files\": [{\"device\": \"/Library/a\", \"path\": " + Q(kUdid + "/aa/" + id) +
                         ", \"data\": " + Data("hello") + "}, {\"device\": \"/Status.plist\", \"path\": " +
                         Q(kUdid + "/Status.plist") + ", \"data\": " + Data(statusBytes) + "}]") +
      ", " + Step("download", "\"paths\": [" + Q(kUdid + "/aa/" + id) + "]") + ", " + Step("freespace") +
      ", " + Step("list", "\"path\": " + Q(kUdid)) + ", " + Step("finish", "\"code\": 0"));
  const std::string target = fFolder + "tool/";
  fs::create_directories(target);
  // Runs the library's command-line backup tool against the same peer, with a full backup into its
  // own target folder.
  platform::Processes::TChildProcess tool = platform::Processes::Spawn(
      "idevicebackup2", {"idevicebackup2", "-u", kUdid, "backup", "--full", target});
  // Waits up to 60 seconds for the tool to exit.
  ASSERT_TRUE(tool.Wait(std::chrono::seconds(60)));
  EXPECT_EQ(tool.ExitCode(), 0);
  EXPECT_EQ(TBackupBuilder::ReadBytes(target + kUdid + "/aa/" + id), "hello");
  // The status file arrives byte for byte as it was built.
  EXPECT_EQ(TBackupBuilder::ReadBytes(target + kUdid + "/Status.plist"), statusBytes);
  const std::string requests = Requests();
  // The script has no move or remove steps, so only these operations are checked.
  for (const char* op : {"mkdir", "upload", "download", "freespace", "list"})
    EXPECT_NE(requests.find(std::string("{\"mobilebackup2\": \"") + op + "\", \"status\": 0"),
              std::string::npos)
        << op << ": " << requests;
  // Pins the size of 5 and the digest reported with the file the device downloaded.
  EXPECT_NE(requests.find("{\"size\": 5, \"sha1\": \"aaf4c61ddcc5e8a2dabede0f3b482cd9aea9434d\""),
            std::string::npos)
      << requests;
}
