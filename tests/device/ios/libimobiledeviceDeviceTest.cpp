// The iOS device object and its adapter against the scripted library, with the backup folder and
// the application cache in a temporary data folder: installed applications, backup trees over
// real local files, the backup gate, the progress bridge, images, host paths and capabilities.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "FakeiMobileDeviceApi.h"
#include "device/ios/libimobiledeviceApplicationBundlesLoader.h"
#include "device/ios/libimobiledeviceDevice.h"
#include "device/ios/libimobiledeviceLyDevice.h"
#include "device/plist/LibPList.h"
#include "platform/TempFiles.h"
#include "support/FilesystemLockProbe.h"
#include "support/TestDoubles.h"
#include "support/TestPhones.h"

namespace fs = std::filesystem;

namespace {

// What a test expects of the backup services, recorded.
class TStubConsent : public IUserConsentManager {
 public:
  // The destructor announces the stub's end through fOnDestroying, passing itself, so a device
  // that listens on GetOnDestroying hears of it before the object is gone.
  ~TStubConsent() override { fOnDestroying.Invoke(this); }
  // Allow is what the tests flip to refuse or grant backups; it starts true, so only tests that
  // set it false see a refusal.
  bool CanBackupDevices() override { return Allow; }
  // Every request is recorded and answered with "secret"; ConsentFailureAndSuccessOfABackup checks
  // both the name it received and the answer that reaches the backup client's password callback.
  std::string RequestDeviceBackupPassword(const std::string& ADeviceName) override {
    PasswordAskedFor = ADeviceName;
    return "secret";
  }
  void ResetState() override {}
  TMultiCastEvent<>& GetOnDestroying() override { return fOnDestroying; }
  bool Allow = true;
  std::string PasswordAskedFor;

 private:
  TMultiCastEvent<> fOnDestroying;
};

// TStubBackup2 is a backup client whose run is decided by the test: ExecuteBackup calls fRun with
// the progress handler the device installed and the password callback, so a test can return
// success or failure, throw, or call back into the device.
class TStubBackup2 : public IMobileDeviceBackup2 {
 public:
  explicit TStubBackup2(std::function<bool(TMobileDeviceBackupProgress&, TGetBackupPassword&)> ARun)
      : fRun(std::move(ARun)) {}
  // The handler is stored here and handed to fRun by reference, so fRun sees whatever the device
  // set before starting the backup.
  void SetOnProgress(TMobileDeviceBackupProgress AValue) override { fProgress = std::move(AValue); }
  // The two path arguments are ignored; the backup's result is exactly what fRun returns, and an
  // exception thrown by fRun leaves through this call.
  bool ExecuteBackup(const std::string&, const std::string&, TGetBackupPassword APassword) override {
    return fRun(fProgress, APassword);
  }

 private:
  std::function<bool(TMobileDeviceBackupProgress&, TGetBackupPassword&)> fRun;
  TMobileDeviceBackupProgress fProgress;
};

// TStubGenerator stands in for the backup tool used on old versions: the location is built from
// its arguments, and a run always yields the configured folder.
class TStubGenerator : public IiOSBackupGenerator {
 public:
  explicit TStubGenerator(std::string AFolder) : fFolder(std::move(AFolder)) {}
  // With version 4.3.5 the test expects "/apple/" + udid + "-LY/", so the device asks for the
  // suffix "-LY"; for udid U the result is "/apple/U-LY/".
  std::string GetBackupLocation(const std::string& AUdid, const std::string& ASuffix) override {
    return "/apple/" + AUdid + ASuffix + "/";
  }
  // An empty fFolder is the case BeforeiOS5AToolRunWithoutAFolderFails expects to count as a
  // failed run.
  std::string ExecuteBackup(const std::string&, const std::string&, uint32_t) override { return fFolder; }

 private:
  std::string fFolder;
};

// TStubFactory hands out the stubs and counts the backup clients it makes, so a test can prove
// that a refused or skipped backup never made a client.
class TStubFactory : public IMobileDeviceBackupFactory {
 public:
  std::unique_ptr<IMobileDeviceBackup2> CreateMobileDeviceBackup2(ILibiMobileDeviceApi*, TLibPListApi*,
                                                                  std::shared_ptr<IDebugLog>) override {
    // Made counts every call, so Made stays 0 after a backup that never gets as far as creating a
    // client.
    ++Made;
    // Run is copied into the new client, so changing Run later affects only clients made
    // afterwards.
    return std::make_unique<TStubBackup2>(Run);
  }
  std::unique_ptr<IiOSBackupGenerator> CreateiOSBackupGenerator(std::shared_ptr<IDebugLog>) override {
    return std::make_unique<TStubGenerator>(GeneratorFolder);
  }
  // By default a run reports success without writing a FileMap.plist, so the device still sees a
  // backup as needed.
  std::function<bool(TMobileDeviceBackupProgress&, TGetBackupPassword&)> Run = [](auto&, auto&) {
    return true;
  };
  // GeneratorFolder starts empty, which the old-version path treats as a tool run that produced
  // nothing.
  std::string GeneratorFolder;
  int Made = 0;
};

// Records what the progress bridge shows.
class TShownProgress : public TLyProgressPlacebo {
 public:
  // ShowBackupProgress copies this answer into its cancel flag, as the last part of
  // TheProgressBridgeShowsPercentTaskAndCancel checks.
  bool Cancelled() override { return Cancel; }
  void SetCurrentTask(const std::string& AText) override { Lines.push_back("task " + AText); }
  void SetCurrentItem(const std::string& AText) override { Lines.push_back("item " + AText); }
  void SetProgressIndeterminate() override { Lines.push_back("indeterminate"); }
  // The line is written as position/maximum, for example "position 38/100" for APos 38 and AMax
  // 100.
  void SetProgressPosition(int32_t AMax, int32_t APos) override {
    Lines.push_back("position " + std::to_string(APos) + "/" + std::to_string(AMax));
  }
  void SetProgressPositionTask(int32_t AMax, int32_t APos) override {
    Lines.push_back("task position " + std::to_string(APos) + "/" + std::to_string(AMax));
  }
  // Visibility is logged as its own line, so the tests can see when the task bar is hidden instead
  // of being given a position.
  void SetTaskProgressVisible(bool AVisible) override {
    Lines.push_back(AVisible ? "task shown" : "task hidden");
  }
  bool Cancel = false;
  std::vector<std::string> Lines;
};

// Each test gets a fresh temporary folder, and XDG_DATA_HOME points at its "data" subfolder, so
// backup folders and the application cache land there and not in the user's real data folder.
class LibimobiledeviceDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // fRoot is followed directly by names such as "data" throughout the tests, and the expected
    // paths are built the same way.
    fRoot = platform::Temp::CreateTempFolder("iosdevice");
    // The previous value is kept so TearDown can put it back, letting later tests in the same
    // process see the original environment.
    if (const char* old = std::getenv("XDG_DATA_HOME")) fOldData = old;
    // The last argument 1 overwrites any existing value.
    setenv("XDG_DATA_HOME", (fRoot + "data").c_str(), 1);
    fs::create_directories(fRoot + "data");
    // Every test starts with version 15.4 and class "iPhone"; a test that needs another device
    // calls AnswerValues again before MakeDevice.
    AnswerValues("15.4");
  }
  void TearDown() override {
    // An empty saved value is treated the same as an unset variable, so the variable is removed
    // and not set to an empty string.
    if (fOldData.empty())
      unsetenv("XDG_DATA_HOME");
    else
      setenv("XDG_DATA_HOME", fOldData.c_str(), 1);
  }

  // The lockdown answer is built each time the fake is asked, from copies of AVersion and AClass
  // captured by value, so the lambda stays valid after this call returns; the name is always
  // "Kitchen Phone".
  void AnswerValues(const std::string& AVersion, const std::string& AClass = "iPhone") {
    fApi.LockdownValues = [this, AVersion, AClass]() {
      plist_t dict = fPList.plist_new_dict();
      fPList.plist_dict_set_item(dict, "ProductVersion", fPList.plist_new_string(AVersion.c_str()));
      fPList.plist_dict_set_item(dict, "DeviceClass", fPList.plist_new_string(AClass.c_str()));
      fPList.plist_dict_set_item(dict, "DeviceName", fPList.plist_new_string("Kitchen Phone"));
      return dict;
    };
  }

  // MakeDevice wires in the consent service and the factory, passes a callback that ignores its
  // milliseconds argument, and connects to kFakePhoneUdid, so every device it returns is already
  // connected.
  std::unique_ptr<TlibimobiledeviceDevice> MakeDevice() {
    TlibimobiledeviceDeviceServices services;
    // The lambda reads fConsent each time it is called, so after fConsent.reset() the device is
    // given a null consent service.
    services.UserConsentManager = [this] { return fConsent; };
    services.BackupFactory = fFactory;
    auto device = std::make_unique<TlibimobiledeviceDevice>(&fApi, &fPList, fLog, services,
                                                            [](std::chrono::milliseconds) {});
    // Each device connects on its own, so a test can make several devices that read different
    // lockdown values.
    device->Connection().ConnectTo(kFakePhoneUdid);
    return device;
  }

  // The installation proxy's answer: one dictionary per application, string values only, with
  // "SBAppTags" as an array.
  void AnswerApplications(std::vector<std::map<std::string, std::string>> AApps) {
    // The answer is rebuilt for each browse, so LoadApplications can be run again and gets a fresh
    // array every time.
    fApi.BrowseResult = [this, AApps]() {
      plist_t array = fPList.plist_new_array();
      for (const auto& app : AApps) {
        plist_t dict = fPList.plist_new_dict();
        for (const auto& [key, value] : app) {
          // A tag value becomes a one-element array, as the installation proxy sends it; the tests
          // use both "hidden" and "Hidden".
          if (key == "SBAppTags") {
            plist_t tags = fPList.plist_new_array();
            fPList.plist_array_append_item(tags, fPList.plist_new_string(value.c_str()));
            fPList.plist_dict_set_item(dict, key.c_str(), tags);
          } else {
            fPList.plist_dict_set_item(dict, key.c_str(), fPList.plist_new_string(value.c_str()));
          }
        }
        // Applications keep the order of AApps, which is the device's order that the sort has to
        // preserve for entries that compare equal.
        fPList.plist_array_append_item(array, dict);
      }
      return array;
    };
  }

  // A backup folder whose FileMap.plist maps each key to its entry.
  std::string WriteFileMap(TlibimobiledeviceDevice& ADevice,
                           const std::vector<std::pair<std::string, std::string>>& AMap) {
    // GetBackupPath ends in a separator, since "FileMap.plist" and the local names are appended to
    // it directly.
    const std::string folder = ADevice.GetBackupPath();
    fs::create_directories(folder);
    TPropertyListPersist persist(&fPList);
    TPropertyListNode root(plntDictionary, &persist);
    // Each pair becomes a string entry that maps a device path (the key) to a name relative to the
    // backup folder (the value).
    for (const auto& [key, value] : AMap) root.GetAsDictionary().AddString(key, value);
    persist.SaveToFileXml(folder + "FileMap.plist", root);
    return folder;
  }

  static void WriteFile(const std::string& APath, const std::string& AContent) {
    fs::create_directories(fs::path(APath).parent_path());
    // Binary mode writes the bytes unchanged, and an existing file is overwritten.
    std::ofstream(APath, std::ios::binary) << AContent;
  }

  // The names come back in the node's child order, which is what the tree tests compare against.
  static std::vector<std::string> Names(const TLyBackupPathInfoNavigatorNode& ANode) {
    std::vector<std::string> names;
    for (const auto& child : ANode.Children()) names.push_back(child->PathInfo().Name);
    return names;
  }

  int LogCount(const std::string& APrefix) {
    int count = 0;
    // rfind with start 0 succeeds only at position 0, so this counts the lines that begin with
    // APrefix.
    for (const auto& line : fLog->Lines()) count += line.rfind(APrefix, 0) == 0;
    return count;
  }

  std::string fRoot;
  std::string fOldData;
  TFakeiMobileDeviceApi fApi;
  TLibPListApi fPList;
  // TRecordingDebugLog keeps every line, which LogCount and the cache and backup tests search.
  std::shared_ptr<TRecordingDebugLog> fLog = std::make_shared<TRecordingDebugLog>();
  std::shared_ptr<TStubConsent> fConsent = std::make_shared<TStubConsent>();
  std::shared_ptr<TStubFactory> fFactory = std::make_shared<TStubFactory>();
};

// -- installed applications ---------------------------------------------------------------------

TEST_F(LibimobiledeviceDeviceTest, ApplicationsAreReadNamedFilteredSortedAndCached) {
  // The six answers cover each rule: a tag "hidden" hides an application and "Hidden" does not,
  // CFBundleName stands in for a missing display name and the identifier for both, and an entry
  // without an identifier is dropped from the list.
  AnswerApplications({
      {{"CFBundleIdentifier", "com.example.zeta"},
       {"CFBundleDisplayName", "zeta"},
       {"Container", "/PRIVATE/var/Mobile/Containers/Data/Application/Z"}},
      {{"CFBundleIdentifier", "com.example.hidden"},
       {"CFBundleDisplayName", "Alpha hidden"},
       {"SBAppTags", "hidden"}},
      {{"CFBundleIdentifier", "com.example.shown"}, {"CFBundleDisplayName", "Beta"}, {"SBAppTags", "Hidden"}},
      {{"CFBundleIdentifier", "com.example.named"}, {"CFBundleName", "ZETA"}, {"Container", "/var/other/X"}},
      {{"CFBundleIdentifier", "com.example.bare"}},
      {{"CFBundleDisplayName", "No identifier"}},
  });
  // Nothing is read before LoadApplications, so the browse is counted exactly once below.
  auto device = MakeDevice();
  device->LoadApplications();

  std::vector<std::string> listed;
  // Each line reads name, an optional " (hidden)", then " | " and the backup container, which is
  // empty when the application has none.
  for (const auto& bundle : device->ApplicationBundles())
    listed.push_back(bundle->DisplayName() + (bundle->IsVisibleApplication() ? "" : " (hidden)") + " | " +
                     bundle->BackupContainer());
  // A-Z folded: "zeta" and "ZETA" compare equal and keep the device's order.
  EXPECT_EQ(listed,
            (std::vector<std::string>{"Alpha hidden (hidden) | ", "Beta | ", "com.example.bare | ",
                                      "zeta | /Containers/Data/Application/Z", "ZETA | /var/other/X"}));
  // "/PRIVATE/var/Mobile/Containers/Data/Application/Z" is listed as
  // "/Containers/Data/Application/Z", so the prefix is removed without regard to case, while
  // "/var/other/X" has no such prefix and stays as it is.
  EXPECT_NE(device->GetBackupPathAppRootNavigator("/Containers/Data/Application/Z"), nullptr);
  EXPECT_NE(device->GetBackupPathAppRootNavigator("/var/other/X"), nullptr);
  EXPECT_EQ(device->GetBackupPathAppRootNavigator("/nowhere"), nullptr);

  // The cache path is built under XDG_DATA_HOME and a folder named by the udid, so each device has
  // its own Bundles.xml.
  const std::string cache = TlibimobiledeviceApplicationBundlesLoader::CacheFilename(kFakePhoneUdid);
  EXPECT_EQ(cache, fRoot + "data/ZTL/Lyrabox/Cache/Apps/" + kFakePhoneUdid + "/Bundles.xml");
  TPropertyListPersist persist(&fPList);
  auto cached = persist.LoadFromFile(cache);
  // The six entries include the one without an identifier that the listing drops.
  EXPECT_EQ(cached->GetAsArray().Count(), 6);  // the answer as it came, unfiltered
  EXPECT_EQ(LogCount("instproxy_browse = 0"), 1);
}

// After one good load the browse is scripted to fail, and the test checks that the failure clears
// the list, reconnects and leaves the cache file as it was.
TEST_F(LibimobiledeviceDeviceTest, AFailedBrowseReconnectsListsNothingAndKeepsTheOldCache) {
  AnswerApplications({{{"CFBundleIdentifier", "com.example.one"}}});
  auto device = MakeDevice();
  device->LoadApplications();
  const std::string cache = TlibimobiledeviceApplicationBundlesLoader::CacheFilename(kFakePhoneUdid);
  // The file time taken here is compared after the failed load to show that the cache was not
  // rewritten.
  const auto written = fs::last_write_time(cache);
  ASSERT_EQ(device->ApplicationBundles().size(), 1u);

  // -7 is returned by the next browse only.
  fApi.Script("instproxy_browse", {-7});
  // Clearing the call log means idevice_new is counted only for the reconnect after the failure.
  fApi.ClearCalls();
  device->LoadApplications();
  EXPECT_TRUE(device->ApplicationBundles().empty());
  EXPECT_EQ(LogCount("instproxy_browse = -7"), 1);
  EXPECT_EQ(fs::last_write_time(cache), written);
  EXPECT_EQ(fApi.CountOf(std::string("idevice_new ") + kFakePhoneUdid), 1);  // reopened in file mode
  EXPECT_TRUE(device->Connection().Accessible());
}

// The failure to write the cache is logged once, and the list read from the device is still
// returned.
TEST_F(LibimobiledeviceDeviceTest, ACacheThatCannotBeWrittenIsLoggedAndTheApplicationsStillList) {
  // A file where the cache folder should be.
  WriteFile(fRoot + "data/ZTL/Lyrabox/Cache/Apps", "in the way");
  // Creating the cache folder fails because an ordinary file already sits at the "Apps" path.
  AnswerApplications({{{"CFBundleIdentifier", "com.example.one"}}});
  auto device = MakeDevice();
  device->LoadApplications();
  EXPECT_EQ(device->ApplicationBundles().size(), 1u);
  EXPECT_EQ(LogCount("The application list could not be cached"), 1);
}

// Two applications name the same container; loading must not throw and all three applications stay
// in the list.
TEST_F(LibimobiledeviceDeviceTest, ASecondApplicationWithTheSameContainerGetsNoNavigator) {
  AnswerApplications({{{"CFBundleIdentifier", "com.example.a"}, {"Container", "/Shared"}},
                      {{"CFBundleIdentifier", "com.example.b"}, {"Container", "/Shared"}},
                      {{"CFBundleIdentifier", "com.example.c"}, {"Container", "/Own"}}});
  auto device = MakeDevice();
  EXPECT_NO_THROW(device->LoadApplications());
  EXPECT_EQ(device->ApplicationBundles().size(), 3u);
  // "/Shared" still resolves, and the log names com.example.b, the later entry, as the one that
  // shares it.
  EXPECT_NE(device->GetBackupPathAppRootNavigator("/Shared"), nullptr);
  EXPECT_NE(device->GetBackupPathAppRootNavigator("/Own"), nullptr);
  EXPECT_EQ(LogCount("Application com.example.b shares the backup container /Shared"), 1);
}

// -- backup trees -------------------------------------------------------------------------------

TEST_F(LibimobiledeviceDeviceTest, TheBackupTreeFollowsFileMapWithFolderNodesSharedAndFileAttributes) {
  // The backup folder with its FileMap.plist is written after MakeDevice, because its location
  // comes from the device's version.
  auto device = MakeDevice();
  // The value "ab\abcdef" is found at folder + "ab/abcdef", so a backslash in a map value works as
  // a folder separator.
  const std::string folder = WriteFileMap(*device, {{"/Library/SMS/sms.db", "ab\\abcdef"},
                                                    {"/Library/SMS/Attachments/a.jpg", "cd/cdef"},
                                                    {"/Library/Notes/notes.sqlite", "ef/efab"},
                                                    {"/Media/big.mov", "big"}});
  WriteFile(folder + "ab/abcdef", "12345");
  WriteFile(folder + "cd/cdef", "jpg");
  WriteFile(folder + "ef/efab", "n");
  {
    // A 5 GiB file that takes no room.
    std::ofstream(folder + "big");
    // truncate makes a sparse file of 5 << 30 = 5368709120 bytes, larger than 32 bits can hold,
    // without using disk space.
    ASSERT_EQ(truncate((folder + "big").c_str(), 5LL << 30), 0);
  }
  // The root exists before Build; Build fills it from FileMap.plist and the files on disk.
  TLyBackupPathInfoNavigatorNode* root = device->BackupPathRootNavigator();
  root->Build();
  // Folders come out sorted by name, so Library comes before Media whatever order the map has.
  ASSERT_EQ(Names(*root), (std::vector<std::string>{"Library", "Media"}));
  const TLyBackupPathInfoNavigatorNode& library = *root->Children()[0];
  EXPECT_TRUE(library.PathInfo().IsDirectory);
  EXPECT_EQ(library.PathInfo().FullDevicePath, "/Library");
  // Notes sorts before SMS, so SMS is child 1.
  ASSERT_EQ(Names(library), (std::vector<std::string>{"Notes", "SMS"}));
  const TLyBackupPathInfoNavigatorNode& sms = *library.Children()[1];
  EXPECT_EQ(sms.PathInfo().FullDevicePath, "/Library/SMS");
  // Children holds both folders and files in name order, while Files holds only the files, which
  // is why the count below is 1.
  ASSERT_EQ(Names(sms), (std::vector<std::string>{"Attachments", "sms.db"}));
  ASSERT_EQ(sms.Files().Count(), 1);
  const TLyPathInfo& db = sms.Files().Items(0);
  EXPECT_EQ(db.Name, "sms.db");
  EXPECT_EQ(db.FullDevicePath, "/Library/SMS/sms.db");
  EXPECT_EQ(db.FullPath, folder + "ab/abcdef");
  EXPECT_EQ(db.Size, 5);
  EXPECT_FALSE(db.IsDirectory);
  // ModifiedDate and Size come from the local file in the backup folder, not from the map.
  EXPECT_GT(db.ModifiedDate, 0);
  const TLyBackupPathInfoNavigatorNode& media = *root->Children()[1];
  ASSERT_EQ(media.Files().Count(), 1);
  // The 5 GiB size is kept in full, with no 32-bit truncation.
  EXPECT_EQ(media.Files().Items(0).Size, 5LL << 30);
}

// Each entry the map loader has to reject is set up next to one good entry and one whose file is
// missing, and the test checks that the good one still builds.
TEST_F(LibimobiledeviceDeviceTest, HostileOrMissingFileMapEntriesAreSkippedAndTheRestIsBuilt) {
  auto device = MakeDevice();
  const std::string outside = fRoot + "outside.txt";
  WriteFile(outside, "private");
  const std::string folder = device->GetBackupPath();
  fs::create_directories(folder + "links");
  // A link inside the backup folder leads to a file outside it, so following links would leave the
  // folder.
  fs::create_symlink(outside, folder + "links/escape");
  // The entries cover a ".." in the key, a ".." in the value, an absolute value, a value through
  // the link, a missing file and one good entry.
  WriteFileMap(*device, {{"/Library/ok.db", "ok"},
                         {"/Library/../../etc/x", "ok"},
                         {"/Library/up.db", "../../../outside.txt"},
                         {"/Library/abs.db", outside},
                         {"/Library/link.db", "links/escape"},
                         {"/Library/missing.db", "gone"}});
  WriteFile(folder + "ok", "fine");
  std::map<std::string, std::string> map;
  // LoadFileMapIntoDictionary is called directly so the rejected entries can be checked before any
  // tree is built.
  device->LoadFileMapIntoDictionary(folder + "FileMap.plist", map);
  // The absolute value is taken relative to the backup folder, where it names nothing.
  EXPECT_FALSE(map.contains("/Library/../../etc/x"));
  EXPECT_FALSE(map.contains("/Library/up.db"));
  EXPECT_FALSE(map.contains("/Library/link.db"));
  // Every accepted local path starts with the backup folder; rfind with start 0 returns 0 only
  // when it does.
  for (const auto& [key, local] : map) EXPECT_EQ(local.rfind(folder, 0), 0u) << key;

  TLyBackupPathInfoNavigatorNode* root = device->BackupPathRootNavigator();
  root->Build();
  // Only "ok.db" survives: the rejected entries never enter the tree and the missing file is left
  // out.
  ASSERT_EQ(Names(*root), std::vector<std::string>{"Library"});
  EXPECT_EQ(Names(*root->Children()[0]), std::vector<std::string>{"ok.db"});
  // The missing file is logged exactly once, with its device path.
  EXPECT_EQ(LogCount("Backup file missing for /Library/missing.db"), 1);
}

// An application's tree holds only the entries under its container, with the container prefix
// removed from their device paths.
TEST_F(LibimobiledeviceDeviceTest, AnApplicationsTreeHoldsOnlyItsContainerCutOff) {
  AnswerApplications({{{"CFBundleIdentifier", "com.example.a"},
                       {"Container", "/private/var/mobile/Containers/Data/Application/X"}}});
  auto device = MakeDevice();
  device->LoadApplications();
  // The map holds an entry under the container, the container itself, a sibling whose name starts
  // with the same text, and an unrelated path; all point at the same local file "a".
  const std::string folder = WriteFileMap(*device, {{"/Containers/Data/Application/X/Documents/a.txt", "a"},
                                                    {"/Containers/Data/Application/X", "a"},
                                                    {"/Containers/Data/Application/XY/b.txt", "a"},
                                                    {"/Library/c.txt", "a"}});
  WriteFile(folder + "a", "x");
  // The container is looked up as "/Containers/Data/Application/X", without the
  // "/private/var/mobile" prefix.
  TLyBackupPathInfoNavigatorNode* app =
      device->GetBackupPathAppRootNavigator("/Containers/Data/Application/X");
  ASSERT_NE(app, nullptr);
  app->Build();
  // "XY/b.txt" shares the text prefix: cut, it becomes "Y/b.txt" as the container test is by text.
  ASSERT_EQ(Names(*app), (std::vector<std::string>{"Documents", "Y"}));
  const TLyBackupPathInfoNavigatorNode& documents = *app->Children()[0];
  // Device paths in this tree are relative to the container, so
  // "/Containers/Data/Application/X/Documents" shows as "/Documents".
  EXPECT_EQ(documents.PathInfo().FullDevicePath, "/Documents");
  ASSERT_EQ(documents.Files().Count(), 1);
  EXPECT_EQ(documents.Files().Items(0).FullDevicePath, "/Documents/a.txt");
}

// -- the backup gate ----------------------------------------------------------------------------

TEST_F(LibimobiledeviceDeviceTest, BackupPathsDependOnTheVersion) {
  // Version 15.4 backs up into the data folder under a folder named by the udid, with a trailing
  // separator.
  auto modern = MakeDevice();
  EXPECT_EQ(modern->GetBackupPath(), fRoot + "data/ZTL/Lyrabox/iOSBackups/" + kFakePhoneUdid + "/");
  // The version is read by each device, so it has to be changed before the next MakeDevice.
  AnswerValues("4.3.5");
  auto old = MakeDevice();
  EXPECT_EQ(old->GetBackupPath(), std::string("/apple/") + kFakePhoneUdid + "-LY/");
}

// The test covers a refused backup, a successful one and then a failing and a throwing one, each
// on a fresh device.
TEST_F(LibimobiledeviceDeviceTest, ConsentFailureAndSuccessOfABackup) {
  // Refused consent: false, nothing marked, no client made.
  fConsent->Allow = false;
  auto device = MakeDevice();
  // A backup is needed while there is no FileMap.plist, even before anything has been tried.
  EXPECT_TRUE(device->BackupNeeded());
  EXPECT_FALSE(device->TryBackupDevice(nullptr));
  EXPECT_FALSE(device->BackupFailed());
  // A refusal stops the backup before the factory is asked for a client.
  EXPECT_EQ(fFactory->Made, 0);

  // A backup that writes its map: no further backup needed; the password goes to the consent
  // service with the name the client gives.
  fConsent->Allow = true;
  // Run captures device by reference and writes an empty FileMap.plist, which is enough for
  // BackupNeeded to turn false afterwards.
  fFactory->Run = [&](TMobileDeviceBackupProgress&, TGetBackupPassword& APassword) {
    EXPECT_EQ(APassword("Kitchen Phone"), "secret");
    WriteFileMap(*device, {});
    return true;
  };
  // The client is created during the try, so the Run set above is the one used.
  EXPECT_TRUE(device->TryBackupDevice(nullptr));
  EXPECT_EQ(fConsent->PasswordAskedFor, "Kitchen Phone");
  EXPECT_FALSE(device->BackupNeeded());

  // A cancelled or failed backup marks the device for its lifetime.
  auto second = MakeDevice();
  // Run is changed after second was made but before its try, and it still applies because the
  // client is made during the try.
  fFactory->Run = [](auto&, auto&) { return false; };
  EXPECT_FALSE(second->TryBackupDevice(nullptr));
  EXPECT_TRUE(second->BackupFailed());
  // After a failure the device no longer reports a backup as needed, so it is not tried again.
  EXPECT_FALSE(second->BackupNeeded());
  // An exception thrown inside the client does not leave TryBackupDevice; it ends as a failed
  // backup, just like a false result.
  fFactory->Run = [](auto&, auto&) -> bool { throw std::runtime_error("backup broke"); };
  auto third = MakeDevice();
  EXPECT_FALSE(third->TryBackupDevice(nullptr));
  EXPECT_TRUE(third->BackupFailed());
}

// Version 4.2 uses the backup tool: an empty folder from the tool fails the backup, and a
// non-empty one becomes the device's backup path.
TEST_F(LibimobiledeviceDeviceTest, BeforeiOS5AToolRunWithoutAFolderFails) {
  AnswerValues("4.2");
  fFactory->GeneratorFolder = "";
  auto device = MakeDevice();
  EXPECT_FALSE(device->TryBackupDevice(nullptr));
  EXPECT_TRUE(device->BackupFailed());
  fFactory->GeneratorFolder = fRoot + "made/";
  auto other = MakeDevice();
  EXPECT_TRUE(other->TryBackupDevice(nullptr));
  EXPECT_EQ(other->GetBackupPath(), fRoot + "made/");
}

TEST_F(LibimobiledeviceDeviceTest, WithoutBackupServicesTheDeviceDoesWithout) {
  // Built without services: there is no consent service and no backup factory.
  auto device = std::make_unique<TlibimobiledeviceDevice>(&fApi, &fPList, fLog);
  device->Connection().ConnectTo(kFakePhoneUdid);
  EXPECT_FALSE(device->TryBackupDevice(nullptr));  // no consent service: as refused
  EXPECT_FALSE(device->BackupFailed());
  // Without backup services the device returns an empty copy path and no file access object.
  EXPECT_EQ(device->CacheCopyOfBackupFile("/Library/SMS/sms.db"), "");
  EXPECT_EQ(device->GetBackupFileAccess(), nullptr);
}

// The consent service may end while a device still exists, or after the device is gone; the test
// makes both happen.
TEST_F(LibimobiledeviceDeviceTest, TheConsentServiceMayGoFirstOrLast) {
  {
    auto device = MakeDevice();
    // From now on the consent lambda returns null, and the try fails as if consent had been
    // refused.
    fConsent.reset();  // the service announces its end; the device lets go
    EXPECT_FALSE(device->TryBackupDevice(nullptr));
  }
  fConsent = std::make_shared<TStubConsent>();
  { auto device = MakeDevice(); }
  fConsent.reset();  // no notice reaches the freed device (the sanitizer build checks)
}

// Each case feeds ShowBackupProgress an overall percentage and a received/expected count, then
// compares the lines it shows.
TEST_F(LibimobiledeviceDeviceTest, TheProgressBridgeShowsPercentTaskAndCancel) {
  struct TCase {
    double Percent;
    uint64_t Received, Expected;
    std::vector<std::string> Shown;
  };
  // 37.5 shows 38 and 36.5 shows 36, so halves go to the even neighbour; 1 of 4 gives a task
  // position of 25, an expected count of 0 hides the task, 3 of 2 is capped at 100, and UINT64_MAX
  // of UINT64_MAX gives 100 without overflowing.
  const std::vector<TCase> cases = {
      {0, 0, 0, {"indeterminate", "task hidden"}},
      {37.5, 1, 4, {"position 38/100", "task position 25/100"}},
      {36.5, 5, 0, {"position 36/100", "task hidden"}},
      {12.0, 3, 2, {"position 12/100", "task position 100/100"}},
      {99.9, UINT64_MAX, UINT64_MAX, {"position 100/100", "task position 100/100"}},
  };
  for (const TCase& c : cases) {
    TShownProgress progress;
    bool cancel = false;
    TlibimobiledeviceDevice::ShowBackupProgress(progress, "Receiving files", cancel, "sms.db", c.Received,
                                                c.Expected, c.Percent);
    std::vector<std::string> expected = c.Shown;
    // The task text and the item are always shown after the position lines.
    expected.push_back("task Receiving files");
    expected.push_back("item sms.db");
    EXPECT_EQ(progress.Lines, expected) << c.Percent;
    EXPECT_FALSE(cancel);
  }
  TShownProgress cancelling;
  cancelling.Cancel = true;
  bool cancel = false;
  // The only thing this call checks is that Cancelled() is copied into the cancel flag; empty
  // texts and zero counts are allowed.
  TlibimobiledeviceDevice::ShowBackupProgress(cancelling, "", cancel, "", 0, 0, 0);
  EXPECT_TRUE(cancel);
}

// -- images -------------------------------------------------------------------------------------

TEST_F(LibimobiledeviceDeviceTest, ScreenshotsAndIconsAreWrittenAndEmptyImagesAreNoSuccess) {
  auto device = MakeDevice();
  // IconBytes is the data the fake hands out for an icon request.
  fApi.IconBytes = "\x89PNG icon";
  const std::string icon = fRoot + "out/icons/app.png";
  EXPECT_TRUE(device->ExportAppIconToFile("com.example.a", icon));
  std::ifstream in(icon, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "\x89PNG icon");
  // One export makes exactly one library request for the icon.
  EXPECT_EQ(fApi.CountOf("sbservices_get_icon_pngdata com.example.a"), 1);

  // An empty icon counts as a failure, and no file is created.
  fApi.IconBytes.clear();
  EXPECT_FALSE(device->ExportAppIconToFile("com.example.a", fRoot + "out/empty.png"));
  EXPECT_FALSE(fs::exists(fRoot + "out/empty.png"));
  // An error status from the library also fails the export.
  fApi.Script("sbservices_get_icon_pngdata com.example.b", {-1});
  EXPECT_FALSE(device->ExportAppIconToFile("com.example.b", fRoot + "out/b.png"));

  // The default device answers no screenshot service (as without a developer image).
  fApi.ScreenshotBytes = "shot";
  // The screenshot checks run only when the connection has a screenshot client.
  if (device->Connection().ScreenshotServiceClient()) {
    EXPECT_TRUE(device->TakeDeviceScreenshot(fRoot + "out/shot.tiff"));
    fApi.ScreenshotBytes.clear();
    EXPECT_FALSE(device->TakeDeviceScreenshot(fRoot + "out/none.tiff"));
  }
  // Every buffer the library handed out went back to it.
  EXPECT_EQ(fApi.FreedBuffers(), fApi.CountOf("sbservices_get_icon_pngdata com.example.a") +
                                     (device->Connection().ScreenshotServiceClient() ? 2 : 0));
}

// -- the adapter --------------------------------------------------------------------------------

TEST_F(LibimobiledeviceDeviceTest, HostPathsStripByTheMountPointAndRefuseTraversal) {
  // With an empty mount, "/DCIM/..." goes under "Media/", while "/var/mobile/Media/x" and "/VAR/x"
  // only lose their leading slash and keep their case; with a mount, "/Documents" is replaced by
  // the mount name.
  TlibimobiledeviceLyDevice adapter(1, nullptr, nullptr, MakeDevice(), [](std::chrono::milliseconds) {});
  const std::vector<std::tuple<std::string, std::string, std::string>> good = {
      {"/DCIM/100APPLE/IMG_0001.JPG", "", "Media/DCIM/100APPLE/IMG_0001.JPG"},
      {"/Documents/sub/file.txt", "com.example.app", "com.example.app/sub/file.txt"},
      {"/var/mobile/Media/x", "", "var/mobile/Media/x"},
      {"/VAR/x", "", "VAR/x"},
  };
  for (const auto& [path, mount, expected] : good)
    EXPECT_EQ(adapter.ConvertPathToRelativeHostPath(path, mount), expected) << path;
  // Each of these throws ELyUnsafeDevicePath: a ".." that climbs out of the path, a mount name
  // containing ".." or a slash, and a path outside "/Documents" when a mount is given.
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"/../etc/passwd", ""},
      {"/Media/../../x", ""},
      {"/Documents/../../x", "com.example.app"},
      {"/Documents/a.txt", "../escape"},
      {"/Documents/a.txt", "com/example"},
      {"/Documents/a.txt", ".."},
      {"/Other/a.txt", "com.example.app"},
  };
  for (const auto& [path, mount] : bad)
    EXPECT_THROW(adapter.ConvertPathToRelativeHostPath(path, mount), ELyUnsafeDevicePath)
        << path << " " << mount;
}

TEST_F(LibimobiledeviceDeviceTest, AHeldFilesystemLockMakesTheTryFailAtOnce) {
  // The shared helper holds the lock elsewhere and expects the try to fail at once, without
  // waiting.
  TlibimobiledeviceLyDevice adapter(1, nullptr, nullptr, MakeDevice());
  ExpectTryLockFailsWhileHeldElsewhere(adapter);
}

// Each case sets the version and class before building an adapter and checks the model and the
// capabilities that follow from them.
TEST_F(LibimobiledeviceDeviceTest, CapabilitiesAndModelFollowTheDevice) {
  struct TCase {
    std::string Version, Class;
    TLyDeviceModel Model;
    bool Contacts, Notes, VoiceMemos;
  };
  // The class is matched without regard to case ("iphone" gives dmiPhone) and an unknown class
  // gives dmUnknown; contacts, messaging and voicemail share one flag, which is false only for
  // 5.1.1.
  for (const TCase& c : std::vector<TCase>{{"5.1.1", "iPod", dmiPodTouch, false, false, false},
                                           {"8.4", "iphone", dmiPhone, true, false, true},
                                           {"9.0", "iPad", dmiPad, true, true, false},
                                           {"15.4", "Watch", dmUnknown, true, true, false}}) {
    SCOPED_TRACE(c.Version);
    AnswerValues(c.Version, c.Class);
    // The adapter owns the device made from the values set just above, so each case reads its own
    // lockdown answer.
    TlibimobiledeviceLyDevice adapter(1, nullptr, nullptr, MakeDevice());
    EXPECT_EQ(adapter.GetModel(), c.Model);
    EXPECT_EQ(adapter.SupportsContacts(), c.Contacts);
    EXPECT_EQ(adapter.SupportsMessaging(), c.Contacts);
    EXPECT_EQ(adapter.SupportsVoicemail(), c.Contacts);
    EXPECT_EQ(adapter.SupportsNotes(), c.Notes);
    EXPECT_EQ(adapter.SupportsVoiceMemosDb(), c.VoiceMemos);
    EXPECT_TRUE(adapter.SupportsApplications());
    EXPECT_TRUE(adapter.SupportsBackup());
    EXPECT_FALSE(adapter.SupportsEject());
    EXPECT_EQ(adapter.GetName(), "Kitchen Phone");
    EXPECT_EQ(adapter.GetNativeId(), kFakePhoneUdid);
  }
}

// After a failed backup, EnsureBackupExists only checks that the backup folder exists and does not
// start another backup.
TEST_F(LibimobiledeviceDeviceTest, EnsureBackupExistsAfterAFailureOnlyLooksForTheFolder) {
  auto native = MakeDevice();
  TlibimobiledeviceDevice* device = native.get();
  // The raw pointer is taken before ownership moves into the adapter, so the test can still ask
  // the device afterwards.
  TlibimobiledeviceLyDevice adapter(1, nullptr, nullptr, std::move(native));
  fFactory->Run = [](auto&, auto&) { return false; };
  // The first call tries a backup and makes one client, and the run reports failure.
  EXPECT_FALSE(adapter.EnsureBackupExists(nullptr));  // tried, failed
  EXPECT_EQ(fFactory->Made, 1);
  const std::string folder = fRoot + "data/ZTL/Lyrabox/iOSBackups/" + kFakePhoneUdid + "/";
  fs::create_directories(folder);  // a failed backup may leave its folder
  // Once the folder is there the call succeeds, Made stays 1, and the device keeps its failed
  // mark.
  EXPECT_TRUE(adapter.EnsureBackupExists(nullptr));
  EXPECT_EQ(fFactory->Made, 1);  // not tried again
  EXPECT_TRUE(device->BackupFailed());
}

}  // namespace
