// File names from end to end: a folder of awkward names (a backslash, characters other systems
// forbid, an emoji, a leading dash) copied to the computer from a simulated device and from an
// iPhone served by the fake device peer. Every file lands under its own name, with its content.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/DeviceManagerBuilder.h"
#include "app/MediaControllerBuilder.h"
#include "device/LyDeviceManager.h"
#include "device/ios/peer/FakeDevicePeer.h"
#include "media/MediaFileDataExtractor.h"
#include "platform/MainThread.h"
#include "platform/TempFiles.h"
#include "support/SilentServices.h"
#include "support/TestDoubles.h"
#include "support/TestPhones.h"
#include "transfer/TransferFilesToPC.h"
#include "transfer/TransferTestSupport.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Copies a folder of files with awkward names from a device to the computer and checks that each
// arrives as a regular file under its own name, holding its own name as content. SetUp points
// XDG_DATA_HOME at a temporary folder, and TearDown stops the manager before freeing the peer and
// restoring the variable. Each test writes the names with WriteNames and gets its one device from
// Connect. It then copies the folder with CopyFolder into fTarget and compares the result with
// ExpectEveryName. One test reaches a simulated device through a configuration file and
// TOneFolderDrive, and the other reaches a phone served by the fake peer.
const std::vector<std::string> kNames = {
    "back\\slash-1.txt",
    "\\leading backslash",
    "trailing backslash\\",
    "a\\b\\c.txt",
    "time 10:30.txt",
    "star*.txt",
    "what?.txt",
    "\xF0\x9F\x8E\xB5 song.txt",
    "-leading dash.txt",
    "..\\up.txt",
};

// The one drive the simulated device's folder is on.
class TOneFolderDrive : public IRemovableDiskDriveSource {
 public:
  explicit TOneFolderDrive(std::string AFolder) : fFolder(ExcludeTrailingSlash(AFolder)) {}
  std::vector<std::string> GetDrives() override { return {fFolder}; }
  // A path at or below the one folder belongs to it, and any other path gets an empty string. The
  // trailing slash is trimmed in the constructor so the folder string compares the same way in
  // both methods.
  std::string ExtractFileDrive(const std::string& APath) override {
    return PathIsAtOrBelow(APath, fFolder) ? fFolder : std::string();
  }

 private:
  std::string fFolder;
};

class DeviceFileNamesEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::MainThread::SetMainThread();
    fBase = platform::Temp::CreateTempFolder("names");
    fTarget = fBase + "target/";
    fs::create_directories(fTarget);
    // The old value is kept so TearDown can put it back, and the program's data goes under fBase
    // so it is removed with it.
    if (const char* old = std::getenv("XDG_DATA_HOME")) fOldData = old;
    setenv("XDG_DATA_HOME", (fBase + "data").c_str(), 1);
    fs::create_directories(fBase + "data");
  }
  void TearDown() override {
    // The manager is stopped and freed before the peer, so the peer is not freed while the manager
    // is still running.
    if (fManager) fManager->Stop();
    fManager.reset();
    fPeer.reset();
    // An empty saved value is taken as never set, so a variable that was set to an empty string
    // ends up unset.
    if (fOldData.empty())
      unsetenv("XDG_DATA_HOME");
    else
      setenv("XDG_DATA_HOME", fOldData.c_str(), 1);
    // The error_code overload keeps a failed cleanup from throwing out of TearDown.
    std::error_code error;
    fs::remove_all(fBase, error);
  }

  // The awkward names in AFolder, each holding its own name.
  static void WriteNames(const std::string& AFolder) {
    fs::create_directories(AFolder);
    // Each file holds its own name, so ExpectEveryName can tell which source file a copy came
    // from.
    for (const std::string& name : kNames) std::ofstream(AFolder + "/" + name) << name;
  }

  // Starts the manager and waits for its one device.
  TLyDevice* Connect(TLyDeviceKindManagerMakers AKinds, const std::string& AConfig) {
    fManager = std::make_unique<TLyDeviceManager>(
        fLog, BuildMediaFileTagExtractor(), nullptr, BuildMediaController(fMessageBoxes), true, AConfig,
        std::make_shared<TLyDeviceContentFactories>(), std::move(AKinds), 200ms);
    std::vector<TLyDevice*> connected;
    fManager->SubscribeToDeviceConnect([&](void*, TLyDevice* ADevice) { connected.push_back(ADevice); });
    fManager->Start();
    // Gives up after 20 s and returns nullptr, which each test asserts against before going on.
    if (!platform::MainThread::WaitUntil([&] { return !connected.empty(); }, 20s)) return nullptr;
    return connected[0];
  }

  // Copies the device folder ADevicePath with the files task; true when it ran to its end.
  bool CopyFolder(TLyDevice& ADevice, const std::string& ADevicePath) {
    // The task gets a single entry, the folder itself marked as a directory, and copies what lies
    // below it.
    TMetaDataList<TFileMetaData> entries;
    auto item = std::make_unique<TFileMetaData>();
    item->SourcePath = ADevicePath;
    item->IsDirectory = true;
    item->MediaType = mtFile;
    entries.push_back(std::move(item));
    auto task = std::make_shared<TTransferFilesToPC>(
        &ADevice, fLog, std::make_shared<transfer_test::TFixedOptions>(), std::move(entries), fTarget);
    if (!transfer_test::RunToEnd(*task)) return false;
    // EXPECT rather than ASSERT, so a wrong count still lets the caller check the files one by
    // one.
    EXPECT_EQ(task->GetTotalFilesTransferred(), static_cast<int64_t>(kNames.size()));
    return true;
  }

  // Every name below ACopyFolder as a file of its own, holding what the device's file held.
  void ExpectEveryName(const std::string& ACopyFolder) {
    std::vector<std::string> expected = kNames;
    std::sort(expected.begin(), expected.end());
    std::vector<std::string> found;
    // Only the direct children are listed. A name such as "a\\b\\c.txt" that was split into
    // subfolders would show up here as a missing name.
    for (const auto& entry : fs::directory_iterator(ACopyFolder)) found.push_back(entry.path().filename());
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, expected);
    for (const std::string& name : kNames) {
      SCOPED_TRACE(name);
      // A name that came through as a folder instead of a file fails here even when the listing
      // matched.
      EXPECT_TRUE(fs::is_regular_file(ACopyFolder + "/" + name));
      EXPECT_EQ(transfer_test::ReadFile(ACopyFolder + "/" + name), name);
    }
  }

  std::string fBase, fTarget, fOldData;
  TSilentMessageBoxes fMessageBoxes;
  std::shared_ptr<TRecordingDebugLog> fLog = std::make_shared<TRecordingDebugLog>();
  std::unique_ptr<TFakeDevicePeer> fPeer;
  std::unique_ptr<TLyDeviceManager> fManager;
};

TEST_F(DeviceFileNamesEndToEndTest, FromASimulatedDeviceEveryNameLandsAsItIs) {
  const std::string device = fBase + "Pod";
  WriteNames(device + "/names");
  const std::string config = fBase + "WinFSMockiPods.xml";
  std::ofstream(config)
      << "<?xml version=\"1.0\"?>\n<WinFSMockiPods>\n  <WinFSMockiPod "
         "id=\"{6B29FC40-CA47-1067-B31D-00DD010662DB}\" name=\"Pod\">\n    <MusicDatabase path=\""
      << device << "/MusicDatabase.xml\" contentRootPath=\"" << device
      << "\"/>\n  </WinFSMockiPod>\n</WinFSMockiPods>\n";
  TLyDeviceKindManagerMakers kinds;
  // The device folder is reported as the only drive, so the manager finds the simulated device
  // listed in the configuration there.
  kinds.MockiPodDrives = std::make_shared<TOneFolderDrive>(device);
  TLyDevice* pod = Connect(std::move(kinds), config);
  ASSERT_NE(pod, nullptr);
  ASSERT_TRUE(CopyFolder(*pod, device + "/names"));
  ExpectEveryName(fTarget + "names");
}

TEST_F(DeviceFileNamesEndToEndTest, FromAnIPhoneEveryNameLandsAsItIs) {
  const std::string media = fBase + "media/";
  WriteNames(media + "names");
  fPeer = std::make_unique<TFakeDevicePeer>(
      fBase, std::string("{\"devices\": [{\"udid\": \"") + kFakePhoneUdid +
                 "\", \"values\": {\"DeviceName\": \"Phone\", \"DeviceClass\": \"iPhone\", "
                 "\"ProductVersion\": \"15.4\"}, \"media\": " +
                 TFakeDevicePeer::Json(media) + "}]}");
  TLyDeviceKindManagerMakers kinds;
  kinds.iOS = MakeiOSDeviceManagerMaker({});
  TLyDevice* phone = Connect(std::move(kinds), fBase + "WinFSMockiPods.xml");
  ASSERT_NE(phone, nullptr);
  ASSERT_TRUE(CopyFolder(*phone, "/names"));
  // Media from the phone is expected one level deeper, under "Media/names" in the target.
  ExpectEveryName(fTarget + "Media/names");
}

}  // namespace
