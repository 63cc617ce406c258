// The device manager as the program builds it: its list file, and the loader factories each
// simulated device gets from the content readers.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/DeviceManagerBuilder.h"
#include "device/drives/FolderDriveSource.h"
#include "model/LyChat.h"
#include "model/LyContact.h"
#include "model/LyDeviceApplicationDatabase.h"
#include "model/LyNote.h"
#include "model/LyPhotoDatabase.h"
#include "model/LyRecording.h"
#include "model/LyVoicemail.h"
#include "platform/MainThread.h"
#include "platform/TempFiles.h"
#include "support/TestDoubles.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Each test gets a fresh temporary folder with XDG_DATA_HOME pointed at its "data" subfolder, so
// every path the manager derives from the user's data folder lands inside fBase; TearDown puts the
// previous value back and deletes the folder.
class TDeviceManagerBuilderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fBase = platform::Temp::CreateTempFolder("devicebuilder");
    // The old value is kept before setenv overwrites it; an empty fOldDataHome is read in TearDown
    // as "the variable was not set", so it is unset rather than restored.
    if (const char* old = std::getenv("XDG_DATA_HOME")) fOldDataHome = old;
    ::setenv("XDG_DATA_HOME", (fBase + "data").c_str(), 1);
  }
  void TearDown() override {
    if (fOldDataHome.empty())
      ::unsetenv("XDG_DATA_HOME");
    else
      ::setenv("XDG_DATA_HOME", fOldDataHome.c_str(), 1);
    // Runs after the environment is restored and removes the data subfolder along with everything
    // else under fBase.
    fs::remove_all(fBase);
  }

  // Temporary folder of the current test; it ends with a separator, since paths are built by plain
  // concatenation such as fBase + "data".
  std::string fBase;
  // Value of XDG_DATA_HOME before SetUp, or empty when it was unset.
  std::string fOldDataHome;
};

// Null collaborators and no device-kind makers: the manager is still built, takes its list path
// from XDG_DATA_HOME, reports that iOS support did not load, and lists no devices.
TEST_F(TDeviceManagerBuilderTest, TheProgramsManagerReadsTheListOfTheUsersProfile) {
  auto log = std::make_shared<TRecordingDebugLog>();
  // Without a diagnostic package builder the manager copes.
  std::shared_ptr<ILyDeviceManager> manager = BuildDeviceManager(log, nullptr, nullptr, nullptr);
  // The list path is only reachable through the concrete manager, so the interface pointer is cast
  // down; the ASSERT ends the test if the builder returned another type.
  auto* concrete = dynamic_cast<TLyDeviceManager*>(manager.get());
  ASSERT_NE(concrete, nullptr);
  // With fBase "/tmp/x/" the expected path is "/tmp/x/data/" followed by the fixed relative part,
  // which shows the path is derived from the variable set in SetUp.
  EXPECT_EQ(concrete->MockiPodDeviceManager().ConfigPath(), fBase + "data/ZTL/Lyrabox/WinFSMockiPods.xml");
  EXPECT_FALSE(fs::exists(fBase + "data/ZTL")) << "building makes no folder";
  // No iOS maker was passed in the kinds, so the iOS kind counts as not loaded.
  EXPECT_TRUE(manager->ErrorLoadingiOSSupport());
  EXPECT_EQ(manager->GetDeviceList().GetCount(), 0);
}

// Passing an iOS maker through the kinds argument is enough for the iOS kind to load, and the load
// logs no exception.
TEST_F(TDeviceManagerBuilderTest, TheiOSKindLoadsWhereBothLibrariesDo) {
  auto log = std::make_shared<TRecordingDebugLog>();
  TLyDeviceKindManagerMakers kinds;
  kinds.iOS = MakeiOSDeviceManagerMaker({});
  std::shared_ptr<ILyDeviceManager> manager =
      BuildDeviceManager(log, nullptr, nullptr, nullptr, std::move(kinds));
  EXPECT_FALSE(manager->ErrorLoadingiOSSupport());
  EXPECT_TRUE(log->Exceptions().empty());
}

// A list file naming one simulated device, plus a drive source that offers its folder, makes the
// started manager find exactly one device; each of its seven content databases then loads as empty
// and logs nothing new.
TEST_F(TDeviceManagerBuilderTest, ASimulatedDeviceLoadsItsEmptyKindsEmpty) {
  const std::string folder = fBase + "iPod";
  fs::create_directories(folder + "/Music");
  const std::string list = fBase + "WinFSMockiPods.xml";
  // The device's music database path points at folder/music.xml, which is never created; only the
  // Music subfolder exists under the content root.
  std::ofstream(list) << "<WinFSMockiPods><WinFSMockiPod id=\"{7C9E6679-7425-40DE-944B-E07FC1F90AE7}\" "
                         "name=\"Sim\"><MusicDatabase path=\""
                      << folder << "/music.xml\" contentRootPath=\"" << folder
                      << "\"/></WinFSMockiPod></WinFSMockiPods>\n";
  auto log = std::make_shared<TRecordingDebugLog>();
  TLyDeviceKindManagerMakers kinds;
  // The drive source offers this folder as a drive, which is where the simulated device described
  // in the list is looked for.
  kinds.MockiPodDrives = std::make_shared<TFolderDriveSource>(std::vector<std::string>{folder});
  // Built directly rather than through BuildDeviceManager so the test can give its own list path,
  // default content factories and the drive source.
  TLyDeviceManager manager(log, nullptr, nullptr, nullptr, true, list,
                           std::make_shared<TLyDeviceContentFactories>(), std::move(kinds));
  // Start returns before the device is found, so the count is polled for up to 10 seconds through
  // the main thread helper.
  manager.Start();
  ASSERT_TRUE(platform::MainThread::WaitUntil([&] { return manager.GetDeviceList().GetCount() == 1; }, 10s));
  TLyDevice* device = manager.GetDeviceList().GetItems(0);

  // The exceptions logged so far are taken as a baseline, so the check after loading shows that
  // the loads themselves added none.
  const std::vector<std::string> before = log->Exceptions();  // the absent iOS kind
  EXPECT_EQ(before, std::vector<std::string>{"iOS device support is not part of this program"});
  auto progress = std::make_shared<TRecordingProgress>();
  // Every database is loaded with the same progress recorder, one after another, before any result
  // is checked.
  for (TLyDeviceDatabase* database : std::vector<TLyDeviceDatabase*>{
           device->GetApplicationDatabase(), device->GetPhotoDatabase(), device->GetContactDatabase(),
           device->GetChatDatabase(), device->GetVoicemailDatabase(), device->GetNoteDatabase(),
           device->GetRecordingDatabase()})
    database->Load(progress);
  EXPECT_EQ(device->GetApplicationDatabase()->GetStatus(), dsLoaded);
  EXPECT_EQ(device->GetApplicationDatabase()->Applications()->GetCount(), 0);
  EXPECT_EQ(device->GetPhotoDatabase()->GetStatus(), dsLoaded);
  EXPECT_EQ(device->GetPhotoDatabase()->Images().GetCount(), 0);
  EXPECT_EQ(device->GetPhotoDatabase()->Albums().GetCount(), 0);
  EXPECT_EQ(device->GetContactDatabase()->Contacts()->GetCount(), 0);
  EXPECT_EQ(device->GetChatDatabase()->Chats()->GetCount(), 0);
  EXPECT_EQ(device->GetVoicemailDatabase()->Voicemails()->GetCount(), 0);
  EXPECT_EQ(device->GetNoteDatabase()->Notes()->GetCount(), 0);
  EXPECT_EQ(device->GetRecordingDatabase()->Recordings()->GetCount(), 0);
  EXPECT_EQ(log->Exceptions(), before);
  EXPECT_EQ(device->GetImageConverter(), nullptr);  // simulated devices convert nothing
  manager.Stop();
}

// Each call to CreateImageConverter must return a non-null converter that is a different object
// from the previous one; the two results are compared by pointer.
TEST(TDeviceContentFactoriesTest, EachConverterIsNew) {
  TLyDeviceContentFactories factories;
  const auto first = factories.CreateImageConverter();
  ASSERT_NE(first, nullptr);
  EXPECT_NE(first, factories.CreateImageConverter());
}

}  // namespace
