// The simulated-device list, its configurations, the device values and the drive check.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "device/drives/FolderDriveSource.h"
#include "device/simulated/MockiPodConfigList.h"
#include "device/simulated/MockiPodConfigXmlPersist.h"
#include "device/simulated/MockiPodConnectionObserver.h"
#include "device/simulated/MockiPodDeviceChecker.h"
#include "device/simulated/MockiPodDeviceInfo.h"
#include "foundation/ZtlXmlDocument.h"
#include "model/ListErrors.h"
#include "platform/TempFiles.h"
#include "support/TestDoubles.h"

namespace fs = std::filesystem;

namespace {

// Tests for simulated iPod devices: reading their configurations from XML, validating GUID ids,
// looking a configuration up by drive path, the values a device reports, the check that a drive
// holds a device with its media, and the connection filter built on that check. The helper and
// constants build configurations, a drive source lists folders that count as drives, and the
// fixture makes real temporary folders so media-existence checks can succeed or fail.
const char kGuid1[] = "{6f9619ff-8b86-d011-b42d-00c04fc964ff}";
const char kGuid2[] = "{0F8FAD5B-D9CB-469F-A165-70867728950E}";
const char kGuid3[] = "{7C9E6679-7425-40DE-944B-E07FC1F90AE7}";

// Puts the music database inside the media root, so "/drives/d/one" yields
// "/drives/d/one/music.xml".
std::unique_ptr<TMockiPodConfig> Config(const std::string& AId, const std::string& AName,
                                        const std::string& AMediaRoot) {
  return std::make_unique<TMockiPodConfig>(AId, AName, AMediaRoot + "/music.xml", AMediaRoot);
}

TEST(MockiPodConfigXmlPersist, ReadsValidEntriesAndSkipsBadOnes) {
  TZtlXmlDocument document;
  document.LoadFromXML(std::string(R"(<?xml version="1.0"?>
<WinFSMockiPods>
  <WinFSMockiPod id=")") +
                       kGuid1 + R"(" name="First">
    <MusicDatabase path="/m/one.xml" contentRootPath="/m/one"/>
  </WinFSMockiPod>
  <WinFSMockiPod id=")" +
                       kGuid2 + R"(">
    <MusicDatabase path="/m/noname.xml" contentRootPath="/m/noname"/>
  </WinFSMockiPod>
  <WinFSMockiPod id="{1234}" name="Not a GUID">
    <MusicDatabase path="/m/bad.xml" contentRootPath="/m/bad"/>
  </WinFSMockiPod>
  <WinFSMockiPod id=")" +
                       kGuid2 + R"(" name="No database"/>
  <WinFSMockiPod id=")" +
                       kGuid2 + R"(" name="No media folder">
    <MusicDatabase path="/m/half.xml"/>
  </WinFSMockiPod>
  <WinFSMockiPod id=")" +
                       kGuid2 + R"(" Name="Capital attribute">
    <MusicDatabase path="/m/cap.xml" contentRootPath="/m/cap"/>
  </WinFSMockiPod>
  <WinFSMockiPod id=")" +
                       kGuid2 + R"(" name="Two databases">
    <MusicDatabase path="/m/two-a.xml" contentRootPath="/m/two-a"/>
    <MusicDatabase path="/m/two-b.xml" contentRootPath="/m/two-b"/>
  </WinFSMockiPod>
  <WinFSMockiPod id=")" +
                       kGuid3 + R"(" name="Last">
    <Other/>
    <MusicDatabase path="/m/last.xml" contentRootPath="/m/last"/>
  </WinFSMockiPod>
</WinFSMockiPods>)");
  TMockiPodConfigList list;
  TMockiPodConfigXmlPersist::Load(document, list);

  // Of the eight entries only "First", "Two databases" and "Last" survive; the others are dropped
  // for a missing name, a non-GUID id, no database, no contentRootPath, or a capitalised Name
  // attribute that is not read as the name.
  ASSERT_EQ(list.Count(), 3);
  // A lowercase id in the XML is stored in uppercase.
  EXPECT_EQ(list.Items(0)->Id(), "{6F9619FF-8B86-D011-B42D-00C04FC964FF}");
  EXPECT_EQ(list.Items(0)->Name(), "First");
  EXPECT_EQ(list.Items(0)->MusicDatabasePath(), "/m/one.xml");
  EXPECT_EQ(list.Items(0)->MediaRoot(), "/m/one");
  EXPECT_EQ(list.Items(1)->Name(), "Two databases");
  // With two database elements the first one supplies the paths.
  EXPECT_EQ(list.Items(1)->MediaRoot(), "/m/two-a");
  EXPECT_EQ(list.Items(2)->Id(), kGuid3);
  // An unrelated element before the database element does not stop it being found.
  EXPECT_EQ(list.Items(2)->MediaRoot(), "/m/last");
  // Indexes are checked at both ends, so Count() itself is already out of range.
  EXPECT_THROW(list.Items(3), EArgumentOutOfRangeException);
  EXPECT_THROW(list.Items(-1), EArgumentOutOfRangeException);
}

TEST(MockiPodConfig, AcceptsOnlyTheUsualGuidForm) {
  std::string guid;
  EXPECT_TRUE(TryStringToGUID(kGuid1, guid));
  EXPECT_EQ(guid, "{6F9619FF-8B86-D011-B42D-00C04FC964FF}");
  // Rejected: missing braces, missing hyphens, a non-hex digit, trailing whitespace and an empty
  // string.
  for (const char* bad :
       {"6f9619ff-8b86-d011-b42d-00c04fc964ff", "{6f9619ff8b86d011b42d00c04fc964ff}",
        "{6f9619ff-8b86-d011-b42d-00c04fc964fg}", "{6f9619ff-8b86-d011-b42d-00c04fc964ff} ", ""})
    EXPECT_FALSE(TryStringToGUID(bad, guid)) << bad;
  // The constructor enforces the same GUID rule by throwing instead of returning false.
  EXPECT_THROW(TMockiPodConfig("{nope}", "n", "p", "r"), std::invalid_argument);
}

TEST(MockiPodConfigList, FindsTheFirstConfigurationOnADrive) {
  TFolderDriveSource drives({"/drives/d", "/drives/e", "/drives/d/inner"});
  TMockiPodConfigList list;
  list.Add(Config(kGuid1, "first", "/drives/d/one"));
  list.Add(Config(kGuid2, "second", "/drives/d/two"));
  list.Add(Config(kGuid3, "inner", "/drives/d/inner/three"));

  // "second" is also on this drive, but list order decides and "first" comes first.
  EXPECT_EQ(list.FindDeviceByDiskPath("/drives/d", drives)->Name(), "first");
  // A trailing slash on the drive path gives the same match.
  EXPECT_EQ(list.FindDeviceByDiskPath("/drives/d/", drives)->Name(), "first");
  // A root under the nested drive belongs to that inner drive, so "inner" is found there.
  EXPECT_EQ(list.FindDeviceByDiskPath("/drives/d/inner", drives)->Name(), "inner");
  EXPECT_EQ(list.FindDeviceByDiskPath("/drives/e", drives), nullptr);
  // An empty path matches no drive.
  EXPECT_EQ(list.FindDeviceByDiskPath("", drives), nullptr);
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
}

TEST(MockiPodDeviceInfo, GivesTheFiveValues) {
  TMockiPodConfig config(kGuid1, "My Device", "/drives/d/music.xml", "/drives/d/media");
  TMockiPodDeviceInfo info(config, "/drives/d/");
  // Values are loaded lazily, on the first getter call.
  EXPECT_FALSE(info.IsLoaded());
  EXPECT_EQ(info.GetDiskPath(), "/drives/d");  // no trailing "/"
  EXPECT_TRUE(info.IsLoaded());
  EXPECT_EQ(info.GetName(), "My Device");
  EXPECT_EQ(info.GetId(), "{6F9619FF-8B86-D011-B42D-00C04FC964FF}");
  EXPECT_EQ(info.GetMediaRoot(), "/drives/d/media");
  EXPECT_EQ(info.GetMusicDbPath(), "/drives/d/music.xml");
  EXPECT_EQ(info.GetDeviceValues("MediaRoot"), "/drives/d/media");
  // Keys the device does not hold throw rather than returning an empty value.
  EXPECT_THROW(info.GetDeviceValues("firewireguid"), EListError);

  std::map<std::string, std::string> all{{"other", "kept"}, {"name", "replaced"}};
  info.GetAllDeviceValues(all);
  // Six is the untouched "other" key plus the five device values, one of which overwrote "name".
  EXPECT_EQ(all.size(), 6u);
  EXPECT_EQ(all["name"], "My Device");
  EXPECT_EQ(all["other"], "kept");
}

class TMockiPodCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fBase = platform::Temp::CreateTempFolder("check");
    fs::create_directories(fBase + "d/media");
    fs::create_directories(fBase + "e");
    fs::create_directories(fBase + "f");
    // The filesystem root is listed as a drive so the check can be shown to refuse it.
    fDrives = std::make_shared<TFolderDriveSource>(
        std::vector<std::string>{fBase + "d", fBase + "e", fBase + "f", "/"});
    fConfigs.Add(Config(kGuid1, "present", fBase + "d/media"));
    fConfigs.Add(Config(kGuid2, "second on d", fBase + "d/other"));
    fConfigs.Add(Config(kGuid3, "missing media", fBase + "e/media"));
    // Reuses kGuid3, so the list accepts duplicate ids.
    fConfigs.Add(Config(kGuid3, "the whole computer", "/"));
  }
  void TearDown() override { fs::remove_all(fBase); }

  std::string fBase;
  std::shared_ptr<TFolderDriveSource> fDrives;
  TMockiPodConfigList fConfigs;
  TRecordingDebugLog fLog;
};

TEST_F(TMockiPodCheckTest, AnswersWhetherTheDrivesFirstConfigurationHasItsMedia) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {fBase + "d", true},   // the first configuration on d decides
      {fBase + "e", false},  // its media folder does not exist
      {fBase + "f", false},  // no configuration on f
      {"/", false},          // never the computer's root
  };
  for (const auto& [drive, expected] : cases)
    EXPECT_EQ(TMockiPodDeviceChecker::DiskIsMockiPod(drive, fConfigs, &fLog, *fDrives), expected) << drive;
  const std::vector<std::string> lines = fLog.Lines();
  ASSERT_GE(lines.size(), 2u);
  // The first two log lines come from the check of drive d, which runs first.
  EXPECT_EQ(lines[0], "Checking device to see if its a mock iPod at: " + fBase + "d");
  EXPECT_EQ(lines[1], "Device is a mock iPod - checking existence of media...");
}

// Opens the filter for the test.
class TOpenObserver : public TMockiPodConnectionObserver {
 public:
  using TMockiPodConnectionObserver::ShouldTriggerChange;
  using TMockiPodConnectionObserver::TMockiPodConnectionObserver;
};

TEST_F(TMockiPodCheckTest, TheObserverPassesOnlyDevicesDrives) {
  // Shares the fixture's configurations and drives, so drive d counts as a device and f does not.
  TOpenObserver observer(true, &fConfigs, nullptr, fDrives);
  EXPECT_FALSE(observer.ShouldTriggerChange(fBase + "f", ctAdd));
  // A remove is passed on only for a drive whose add was accepted earlier.
  EXPECT_FALSE(observer.ShouldTriggerChange(fBase + "f", ctRemove));  // never accepted
  EXPECT_TRUE(observer.ShouldTriggerChange(fBase + "d", ctAdd));
  // Repeating an add for a drive already accepted still passes.
  EXPECT_TRUE(observer.ShouldTriggerChange(fBase + "d", ctAdd));  // a second add does not fail
  EXPECT_TRUE(observer.ShouldTriggerChange(fBase + "d", ctRemove));
  // After the remove the drive is forgotten, so a second remove is filtered out.
  EXPECT_FALSE(observer.ShouldTriggerChange(fBase + "d", ctRemove));
}

}  // namespace
