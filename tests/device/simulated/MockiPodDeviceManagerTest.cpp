// The simulated-device manager from the list file to devices arriving and leaving on the main
// thread, read through the device adapter.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "device/drives/FolderDriveSource.h"
#include "device/simulated/MockiPodDeviceManager.h"
#include "device/simulated/MockiPodLyDevice.h"
#include "platform/MainThread.h"
#include "platform/TempFiles.h"
#include "support/TestDoubles.h"
#include "support/TestFiles.h"
#include "tests/device/simulated/MockiPodListEntry.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Written in lower case on purpose: the first test expects this device's native id back in upper
// case, while kUpperCaseGuid must come back unchanged.
const char kLowerCaseGuid[] = "{0f8fad5b-d9cb-469f-a165-70867728950e}";
const char kUpperCaseGuid[] = "{7C9E6679-7425-40DE-944B-E07FC1F90AE7}";

// Collects the full path of every folder and file in the order the listing reports them. It always
// recurses and never cancels, so the first test can compare the whole order with one vector.
class TFileNames : public IDirectoryEnumeratorClient {
 public:
  void DirectoryFound(const std::string&, const std::string& AFullPath) override {
    Paths.push_back(AFullPath);
  }
  void FileFound(const std::string&, const std::string& AFullPath) override { Paths.push_back(AFullPath); }
  bool GetRecurse() override { return true; }
  bool Cancelled() override { return false; }
  std::vector<std::string> Paths;
};

// The device manager's part: wraps every announced device in its adapter and keeps what leaves.
class TMockiPodDeviceManagerTest : public ::testing::Test {
 protected:
  // XDG_DATA_HOME is pointed at a folder under the temporary base, with any old value kept for
  // TearDown. DefaultConfigPath then resolves inside this test's folder, as the first test checks.
  void SetUp() override {
    fBase = platform::Temp::CreateTempFolder("mockmanager");
    if (const char* old = std::getenv("XDG_DATA_HOME")) fOldDataHome = old;
    ::setenv("XDG_DATA_HOME", (fBase + "data").c_str(), 1);
    fDrives = std::make_shared<TFolderDriveSource>();
    fLog = std::make_shared<TRecordingDebugLog>();
  }
  // The manager is reset first, while fAdapters and fRemovedIds, which its callbacks touch, still
  // exist. Only then are the adapters that share its devices released. An empty saved value unsets
  // the variable instead of restoring it.
  void TearDown() override {
    fManager.reset();
    fAdapters.clear();
    fRemoved.clear();
    if (fOldDataHome.empty())
      ::unsetenv("XDG_DATA_HOME");
    else
      ::setenv("XDG_DATA_HOME", fOldDataHome.c_str(), 1);
    fs::remove_all(fBase);
  }

  // Wraps the given entries in the WinFSMockiPods root element and writes them to the default list
  // path, which is the path MakeManager builds the manager with.
  void WriteList(const std::string& AEntries) {
    WriteFile(TMockiPodDeviceManager::DefaultConfigPath(),
              "<?xml version=\"1.0\"?>\n<WinFSMockiPods>\n" + AEntries + "</WinFSMockiPods>\n");
  }

  // AWithAdapters: each new device gets an adapter that shares it, as the program's device
  // manager does; without, the manager's list alone holds it.
  void MakeManager(bool AWithAdapters = true) {
    fManager = std::make_unique<TMockiPodDeviceManager>(true, TMockiPodDeviceManager::DefaultConfigPath(),
                                                        fLog, fDrives);
    if (AWithAdapters)
      fManager->SetOnDeviceAdded([this](const std::shared_ptr<TMockiPodDevice>& ADevice) {
        // Latches to false for good once any callback runs off the main thread; the first test
        // checks it after two arrivals and one removal.
        fAllOnMainThread = fAllOnMainThread && platform::MainThread::IsMainThread();
        // Adapter ids are the adapter count plus one at the time of arrival, so the first two
        // devices get 1 and 2.
        fAdapters.push_back(std::make_unique<TMockiPodLyDevice>(static_cast<int64_t>(fAdapters.size()) + 1,
                                                                nullptr, ADevice));
      });
    // The removed id is recorded before the adapter lookup, so it is kept even when no adapter
    // wraps the device, as with MakeManager(false). The adapter is matched by the address of the
    // device it shares. It is then moved to fRemoved rather than destroyed inside the callback, so
    // it lives until TearDown.
    fManager->SetOnDeviceRemoved([this](TMockiPodDevice* ADevice) {
      fAllOnMainThread = fAllOnMainThread && platform::MainThread::IsMainThread();
      auto it = std::find_if(fAdapters.begin(), fAdapters.end(),
                             [&](const auto& AAdapter) { return &AAdapter->NativeDevice() == ADevice; });
      fRemovedIds.push_back(ADevice->Information().GetId());
      if (it == fAdapters.end()) return;
      fRemoved.push_back(std::move(*it));
      fAdapters.erase(it);
    });
    // Counts initial scans; each Listen call gives one, so the broken-list test waits for a second
    // count after listening again.
    fManager->SetOnInitialScanComplete([this](void*) { ++fScans; });
  }

  // Returns the first adapter with that name, or nullptr when none has it.
  TMockiPodLyDevice* AdapterNamed(const std::string& AName) {
    for (const auto& adapter : fAdapters)
      if (adapter->GetName() == AName) return adapter.get();
    return nullptr;
  }

  // Matches whole lines only, so the expected text must equal a logged line exactly.
  bool Logged(const std::string& ALine) {
    const std::vector<std::string> lines = fLog->Lines();
    return std::find(lines.begin(), lines.end(), ALine) != lines.end();
  }

  std::string fBase;
  std::string fOldDataHome;
  std::shared_ptr<TFolderDriveSource> fDrives;
  std::shared_ptr<TRecordingDebugLog> fLog;
  std::unique_ptr<TMockiPodDeviceManager> fManager;
  std::vector<std::unique_ptr<TMockiPodLyDevice>> fAdapters;
  std::vector<std::unique_ptr<TMockiPodLyDevice>> fRemoved;
  // Ids of every removed device, whether or not an adapter wrapped it.
  std::vector<std::string> fRemovedIds;
  int fScans = 0;
  bool fAllOnMainThread = true;
};

TEST_F(TMockiPodDeviceManagerTest, DevicesOfTheListArriveAreReadAndLeave) {
  const std::string a = fBase + "iPodA";
  const std::string b = fBase + "iPodB";
  WriteFile(a + "/Music/song.mp3", "song of A");
  WriteFile(b + "/Podcasts/talk.m4a", "talk of B");
  // A is listed with the lower-case id and B with the upper-case one; each media root is also the
  // folder added as its drive.
  WriteList(MockiPodListEntry(kLowerCaseGuid, "Device A", a) +
            MockiPodListEntry(kUpperCaseGuid, "Device B", b));
  EXPECT_EQ(TMockiPodDeviceManager::DefaultConfigPath(), fBase + "data/ZTL/Lyrabox/WinFSMockiPods.xml");
  fDrives->AddFolder(a);
  fDrives->AddFolder(b);
  fs::create_directories(fBase + "plain");
  fDrives->AddFolder(fBase + "plain");  // a drive without a device

  MakeManager();
  fManager->Listen();
  // Two adapters and one completed scan: the plain drive adds no device, which the counts of two
  // configurations and two devices below confirm.
  ASSERT_TRUE(platform::MainThread::WaitUntil([&] { return fAdapters.size() == 2 && fScans == 1; }, 10s));
  EXPECT_EQ(fManager->Configs().Count(), 2);
  EXPECT_EQ(fManager->DeviceList().Count(), 2);

  TMockiPodLyDevice* deviceA = AdapterNamed("Device A");
  TMockiPodLyDevice* deviceB = AdapterNamed("Device B");
  ASSERT_TRUE(deviceA && deviceB);
  // The lower-case id comes back in upper case.
  EXPECT_EQ(deviceA->GetNativeId(), "{0F8FAD5B-D9CB-469F-A165-70867728950E}");
  EXPECT_EQ(deviceB->GetNativeId(), kUpperCaseGuid);
  EXPECT_EQ(deviceA->GetRootPath(), a);
  EXPECT_EQ(deviceA->GetModel(), dmWinFSMock);
  std::map<std::string, std::string> info;
  deviceB->GetDeviceInfo(info);
  EXPECT_EQ(info["diskpath"], b);
  // musicdbpath is the media root plus /music.xml, as MockiPodListEntry writes it.
  EXPECT_EQ(info["musicdbpath"], b + "/music.xml");

  TFileNames listing;
  deviceA->EnumeratePath(deviceA->GetRootPath(), listing);
  // The folder is reported before the file inside it.
  EXPECT_EQ(listing.Paths, (std::vector<std::string>{a + "/Music", a + "/Music/song.mp3"}));
  auto stream = deviceA->CreateReadOnlyFileStream(a + "/Music/song.mp3");
  // The buffer is sized from GetSize and filled by one ReadBuffer call, so the stream must report
  // exactly the 9 bytes of "song of A".
  std::string bytes(static_cast<std::size_t>(stream->GetSize()), '\0');
  stream->ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  EXPECT_EQ(bytes, "song of A");
  // Nothing here creates fBase + "copy", so the check below relies on DownloadFile making the
  // target folder.
  deviceB->DownloadFile(b + "/Podcasts/talk.m4a", fBase + "copy/talk.m4a");
  std::ifstream copy(fBase + "copy/talk.m4a");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(copy), {}), "talk of B");
  // The media root and the slash after it are cut off.
  EXPECT_EQ(deviceB->ConvertPathToRelativeHostPath(b + "/Podcasts/talk.m4a", ""), "Podcasts/talk.m4a");

  // Pulling out A's drive removes A only.
  fs::remove_all(a);
  // Deleting A's folder stands for pulling its drive; the wait is for exactly one removal, and B
  // must stay.
  ASSERT_TRUE(platform::MainThread::WaitUntil([&] { return fRemovedIds.size() == 1; }, 10s));
  EXPECT_EQ(fRemovedIds[0], "{0F8FAD5B-D9CB-469F-A165-70867728950E}");
  EXPECT_EQ(fManager->DeviceList().Count(), 1);
  EXPECT_EQ(fAdapters.size(), 1u);
  EXPECT_EQ(fAdapters[0]->GetName(), "Device B");
  EXPECT_TRUE(fAllOnMainThread);

  // After StopListening the configurations are dropped, so the count falls from 2 to 0.
  fManager->StopListening();
  EXPECT_EQ(fManager->Configs().Count(), 0);
  for (const std::string& line :
       {std::string("Load mock iPod configuration"), std::string("Start listening for mock iPod connections"),
        "[TMockiPodDeviceManager] WinFS mock device added at: " + a,
        "[TMockiPodDeviceManager] WinFS mock device added at: " + b,
        "[TMockiPodDeviceManager] WinFS mock device removed at: " + a,
        std::string("Stop listening for mock iPod connections")})
    EXPECT_TRUE(Logged(line)) << line;
}

// The later entries on a drive are passed over, each with one line that says which device holds
// the drive; an entry on a drive of its own is not.
TEST_F(TMockiPodDeviceManagerTest, OnlyTheFirstDeviceOfADriveAppears) {
  const std::string drive = fBase + "drive";
  const std::string other = fBase + "other";
  fs::create_directories(drive + "/one");
  fs::create_directories(drive + "/two");
  fs::create_directories(other + "/four");
  // One and Two share the drive. Three's folder does not exist, but its path lies on the same
  // drive. Four lies under other, which is never added to the drive source, so it neither appears
  // nor is passed over.
  WriteList(MockiPodListEntry(kLowerCaseGuid, "One", drive + "/one") +
            MockiPodListEntry(kUpperCaseGuid, "Two", drive + "/two") +
            MockiPodListEntry("{11111111-2222-3333-4444-555555555555}", "Three", drive + "/gone") +
            MockiPodListEntry("{66666666-7777-8888-9999-AAAAAAAAAAAA}", "Four", other + "/four"));
  fDrives->AddFolder(drive);
  MakeManager(false);  // the manager's list alone holds and frees the device
  int added = 0;
  // MakeManager(false) set no added callback, so this is the only one, and only One may arrive
  // through it.
  fManager->SetOnDeviceAdded([&](const std::shared_ptr<TMockiPodDevice>& ADevice) {
    ++added;
    EXPECT_EQ(ADevice->Information().GetName(), "One");
  });
  fManager->Listen();
  ASSERT_TRUE(platform::MainThread::WaitUntil([&] { return fScans == 1; }, 10s));
  EXPECT_EQ(added, 1);
  EXPECT_EQ(fManager->DeviceList().Count(), 1);
  // The device is found by its drive's path with a trailing slash, not by its media folder
  // drive/one.
  ASSERT_NE(fManager->DeviceList().FindDeviceByPath(drive + "/"), nullptr);
  fManager->StopListening();
  // The holder's id is printed in upper case, though One was listed in lower case.
  const std::string holder =
      " is on the drive " + drive + ", which \"One\" {0F8FAD5B-D9CB-469F-A165-70867728950E} holds";
  EXPECT_TRUE(
      Logged("Mock iPod \"Two\" {7C9E6679-7425-40DE-944B-E07FC1F90AE7} passed over: its media folder " +
             drive + "/two" + holder));
  EXPECT_TRUE(
      Logged("Mock iPod \"Three\" {11111111-2222-3333-4444-555555555555} passed over: its media folder " +
             drive + "/gone" + holder));
  // Exactly two passed-over lines, one each for Two and Three; Four adds none.
  const std::vector<std::string> lines = fLog->Lines();
  EXPECT_EQ(
      std::count_if(lines.begin(), lines.end(),
                    [](const std::string& ALine) { return ALine.find("passed over") != std::string::npos; }),
      2);
}

TEST_F(TMockiPodDeviceManagerTest, ADeviceAppearsWhenItsDriveIsPluggedInLater) {
  const std::string later = fBase + "later";
  // The media root is the drive folder itself, which does not exist yet.
  WriteList(MockiPodListEntry(kLowerCaseGuid, "Later", later));
  fDrives->AddFolder(later);
  MakeManager();
  fManager->Listen();
  ASSERT_TRUE(platform::MainThread::WaitUntil([&] { return fScans == 1; }, 10s));
  // The first scan ends with no device while the folder is absent.
  EXPECT_TRUE(fAdapters.empty());
  // Creating the folder stands for the drive arriving; the device must follow without another
  // Listen call.
  fs::create_directories(later);
  ASSERT_TRUE(platform::MainThread::WaitUntil([&] { return fAdapters.size() == 1; }, 10s));
  EXPECT_EQ(fAdapters[0]->GetName(), "Later");
  fManager->StopListening();
}

TEST_F(TMockiPodDeviceManagerTest, AMissingOrBrokenListFileMeansNoDevices) {
  const std::string drive = fBase + "drive";
  fs::create_directories(drive);
  fDrives->AddFolder(drive);
  MakeManager();
  fManager->Listen();  // no list file at all
  ASSERT_TRUE(platform::MainThread::WaitUntil([&] { return fScans == 1; }, 10s));
  // A missing list gives no configurations and logs no exception.
  EXPECT_EQ(fManager->Configs().Count(), 0);
  EXPECT_TRUE(fLog->Exceptions().empty());
  fManager->StopListening();

  // A broken file: the error is logged and listening goes on.
  WriteFile(TMockiPodDeviceManager::DefaultConfigPath(), "<WinFSMockiPods><WinFSMockiPod id=");
  // Listen works again after StopListening; the second scan brings fScans to 2.
  fManager->Listen();
  ASSERT_TRUE(platform::MainThread::WaitUntil([&] { return fScans == 2; }, 10s));
  // The parse error is logged once as an exception and leaves no configuration and no device.
  EXPECT_EQ(fLog->Exceptions().size(), 1u);
  EXPECT_EQ(fManager->Configs().Count(), 0);
  EXPECT_TRUE(fAdapters.empty());
  fManager->StopListening();
}

}  // namespace
