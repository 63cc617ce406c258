/*
 * Tests for the container's registrations: each test points the data folder and the registry at a
 * fresh temporary folder through the environment, registers the dependencies, then checks which
 * services come back shared or new per resolution, where the log and transfer files land and with
 * what modes, how an unreadable settings hive is reported, that web services fail only when used,
 * and what the install-settings command writes and shares. The environment must be set before
 * RegisterDependencies, and TearDown unregisters so each test starts from an empty container.
 */
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/DependencyInjectionContainer.h"
#include "device/IAppleMobileDeviceBackupFileAccess.h"
#include "foundation/IDebugLog.h"
#include "foundation/IOptionsPersist.h"
#include "model/IImageMagickProvider.h"
#include "model/IMediaFileExtractors.h"
#include "model/ITelemetryPackBuilder.h"
#include "platform/ProductConstants.h"
#include "platform/Registry.h"
#include "platform/TempFiles.h"
#include "services/ICloudUploadService.h"
#include "services/ServiceSettings.h"
#include "services/ZtlProductUpdater.h"
#include "transfer/IMediaTransferFactory.h"
#include "transfer/iTunesTransferStatePersistToXml.h"

namespace fs = std::filesystem;

namespace {

class CompositionRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    // Names are appended to fRoot with no separator added, so the paths expected below, such as
    // fRoot + "data/ZTL/...", hold only if the folder's path ends with one.
    fRoot = platform::Temp::CreateTempFolder("root");
    // Overwrite is 1, so each test replaces what an earlier test set; the container reads these
    // only when the dependencies are registered, which each test does after this.
    setenv("XDG_DATA_HOME", (fRoot + "data").c_str(), 1);
    setenv("LY_REGISTRY_ROOT", (fRoot + "registry").c_str(), 1);
  }
  // A test that already unregistered is unregistered again here; the second test shows a second
  // call does not throw.
  void TearDown() override { TDependencyInjectionContainer::UnregisterDependencies(); }
  std::string fRoot;
};

}  // namespace

// Two resolutions compared by pointer tell the lifetime: equal means one shared instance, unequal
// means a new one per resolution.
TEST_F(CompositionRoot, LifetimesOfTheTable) {
  TDependencyInjectionContainer::RegisterDependencies();
  auto log = TDependencyInjectionContainer::Resolve<IDebugLog>();
  EXPECT_EQ(log, TDependencyInjectionContainer::Resolve<IDebugLog>());
  EXPECT_NE(TDependencyInjectionContainer::Resolve<IOptionsPersist>(),
            TDependencyInjectionContainer::Resolve<IOptionsPersist>());
  // A converter per resolution, as each device gets its own.
  auto converter = TDependencyInjectionContainer::Resolve<IImageMagickProvider>();
  ASSERT_NE(converter, nullptr);
  EXPECT_NE(converter, TDependencyInjectionContainer::Resolve<IImageMagickProvider>());
  // The tag and artwork services are singletons of their own.
  auto tags = TDependencyInjectionContainer::Resolve<IMediaFileTagExtractor>();
  auto artwork = TDependencyInjectionContainer::Resolve<IMediaFileArtworkExtractor>();
  EXPECT_EQ(tags, TDependencyInjectionContainer::Resolve<IMediaFileTagExtractor>());
  EXPECT_EQ(artwork, TDependencyInjectionContainer::Resolve<IMediaFileArtworkExtractor>());
  // The backup file access is one service for every device.
  auto backups = TDependencyInjectionContainer::Resolve<IAppleMobileDeviceBackupFileAccess>();
  ASSERT_NE(backups, nullptr);
  EXPECT_EQ(backups, TDependencyInjectionContainer::Resolve<IAppleMobileDeviceBackupFileAccess>());
  // A transfer factory per resolution.
  auto factory = TDependencyInjectionContainer::Resolve<IMediaTransferFactory>();
  ASSERT_NE(factory, nullptr);
  EXPECT_NE(factory, TDependencyInjectionContainer::Resolve<IMediaTransferFactory>());
  // One import state store, its file in the transfer data folder.
  auto importState = TDependencyInjectionContainer::Resolve<IiTunesTransferStatePersist>();
  EXPECT_EQ(importState, TDependencyInjectionContainer::Resolve<IiTunesTransferStatePersist>());
  // The cast is null unless the store resolved is the XML one, so the filename check can only run
  // on that type.
  auto* xmlStore = dynamic_cast<TiTunesTransferStatePersistToXml*>(importState.get());
  ASSERT_NE(xmlStore, nullptr);
  EXPECT_EQ(xmlStore->Filename(), fRoot + "data/ZTL/Lyrabox/TransferData/iTunesImportState.xml");
  // The log file is checked only after a line is written to it.
  log->WriteLine("composition root test");
  EXPECT_TRUE(fs::exists(fRoot + "data/ZTL/Lyrabox/Logs/DebugLog.txt"));
  EXPECT_TRUE(fs::is_directory(TDependencyInjectionContainer::GetTransferDataPath()));
  EXPECT_EQ(TDependencyInjectionContainer::GetTransferDataPath(), fRoot + "data/ZTL/Lyrabox/TransferData/");
}

TEST_F(CompositionRoot, NothingResolvesAfterUnregisterAndSecondCallIsQuiet) {
  TDependencyInjectionContainer::RegisterDependencies();
  TDependencyInjectionContainer::Resolve<IDebugLog>();
  TDependencyInjectionContainer::UnregisterDependencies();
  // Once unregistered, resolution throws rather than handing back an instance from before.
  EXPECT_THROW(TDependencyInjectionContainer::Resolve<IDebugLog>(), EContainerException);
  EXPECT_NO_THROW(TDependencyInjectionContainer::UnregisterDependencies());
}

TEST_F(CompositionRoot, LogsFolderThatCannotBeMadeFailsTheLogResolution) {
  // A plain file at the data folder's path means no folder can be made under it; registration
  // still succeeds, and the failure comes only when the log or its folder is asked for.
  std::ofstream(fRoot + "blocker") << "a file where a folder should be";
  setenv("XDG_DATA_HOME", (fRoot + "blocker").c_str(), 1);
  TDependencyInjectionContainer::RegisterDependencies();
  EXPECT_THROW(TDependencyInjectionContainer::Resolve<IDebugLog>(), std::system_error);
  EXPECT_THROW(TDependencyInjectionContainer::GetLogsPath(), std::system_error);
}

// The folders made for the log and its file are the user's alone, whatever the umask says.
TEST_F(CompositionRoot, TheLogAndTheFoldersMadeForItAreTheUsersAlone) {
  // With a umask of 022, folders would come out 0755 and files 0644; the expected 0700 and 0600
  // show the modes are set whatever the umask, which is restored before the checks.
  const mode_t oldMask = ::umask(022);
  TDependencyInjectionContainer::RegisterDependencies();
  TDependencyInjectionContainer::Resolve<IDebugLog>()->WriteLine("a line");
  ::umask(oldMask);
  auto modeOf = [](const std::string& APath) {
    struct stat info {};
    return ::stat(APath.c_str(), &info) == 0 ? info.st_mode & 07777 : 0u;
  };
  for (const char* folder : {"data/ZTL", "data/ZTL/Lyrabox", "data/ZTL/Lyrabox/Logs"})
    EXPECT_EQ(modeOf(fRoot + folder), 0700u) << folder;
  EXPECT_EQ(modeOf(fRoot + "data/ZTL/Lyrabox/Logs/DebugLog.txt"), 0600u);
}

// A settings file that cannot be read is set aside and said in the application log, also when it
// was met before the log existed (the settings are read first at start-up).
TEST_F(CompositionRoot, ASettingsFileSetAsideIsSaidInTheLog) {
  platform::Registry::SetDiagnosticHandler([](const std::string&) {});  // earlier tests' lines go
  platform::Registry::SetDiagnosticHandler(nullptr);
  const std::string hive = platform::Registry::GetHiveFilePath(platform::Registry::THive::CurrentUser);
  fs::create_directories(fs::path(hive).parent_path());
  // The hive is read here, before the container or its log exists, which is the first of the two
  // notices counted below.
  std::ofstream(hive) << "not a hive at all\n";
  EXPECT_FALSE(platform::Registry::KeyExists(platform::Registry::THive::CurrentUser, "Software"));
  TDependencyInjectionContainer::RegisterDependencies();
  auto log = TDependencyInjectionContainer::Resolve<IDebugLog>();
  // The first read moved the bad file aside, so this writes a new one at the same path: a valid
  // header with a value that is not a number, read again once the log exists.
  std::ofstream(hive) << "LYRABOX-REGISTRY-HIVE 1\n[Software]\n\"Level\"=dword:many\n";
  EXPECT_FALSE(platform::Registry::KeyExists(platform::Registry::THive::CurrentUser, "Software"));

  std::istringstream content(log->ExportLogContent());
  std::vector<std::string> notices;
  for (std::string line; std::getline(content, line);)
    if (line.find("cannot be parsed") != std::string::npos) notices.push_back(line);
  // Exactly two notices, one per bad hive, so the one met before the log was resolved reaches the
  // log too.
  ASSERT_EQ(notices.size(), 2u) << log->ExportLogContent();
  for (const std::string& notice : notices) {
    EXPECT_NE(notice.find(hive), std::string::npos) << notice;
    // Each notice names the hive and the path it was moved to, a name that starts with the hive's
    // path and ".corrupt-".
    EXPECT_NE(notice.find("it was moved to \"" + hive + ".corrupt-"), std::string::npos) << notice;
  }
}

namespace {

// Every service here resolves without any endpoint set and is a new instance each time; only a
// call that needs the endpoint throws, naming the missing setting.
TEST_F(CompositionRoot, WebServicesResolveUnconfiguredAndFailOnlyWhenUsed) {
  TDependencyInjectionContainer::RegisterDependencies();
  auto client = TDependencyInjectionContainer::Resolve<IZtlWebServiceClient>();
  ASSERT_NE(client, nullptr);
  EXPECT_NE(client, TDependencyInjectionContainer::Resolve<IZtlWebServiceClient>());
  auto updater = TDependencyInjectionContainer::Resolve<IZtlProductUpdater>();
  ASSERT_NE(updater, nullptr);
  EXPECT_NE(updater, TDependencyInjectionContainer::Resolve<IZtlProductUpdater>());
  auto pack = TDependencyInjectionContainer::Resolve<ITelemetryPackBuilder>();
  EXPECT_NE(pack, TDependencyInjectionContainer::Resolve<ITelemetryPackBuilder>());
  auto upload = TDependencyInjectionContainer::Resolve<ICloudUploadService>();
  EXPECT_NE(upload, TDependencyInjectionContainer::Resolve<ICloudUploadService>());

  try {
    client->Test();
    FAIL() << "an unconfigured web service was called";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "The web service is not configured (\"WebServiceEndpoint\")");
  }
  std::string url;
  // The build numbers are only a version to check against; the updater throws ENotConfigured
  // before any check is made.
  EXPECT_THROW(updater->CheckForUpdates(TBuildNumbers{8, 1, 0, 0}, url), ENotConfigured);
  std::istringstream body("x");
  try {
    upload->UploadStream("x.zip", body);
    FAIL() << "an unconfigured storage took an upload";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "The object storage is not configured (\"StorageEndpoint\")");
  }
}

TEST_F(CompositionRoot, InstallStepWritesTheMachineSettings) {
  const std::string settings = fRoot + "settings.txt";
  // Lines are name, type, value; the comment and the blank line are skipped, and a string value
  // keeps its inner space ("my bucket").
  std::ofstream(settings) << "# comment\n\nStorageBucket string my bucket\nStoragePathStyle dword 1\n";
  // The settings path is single-quoted so the shell passes it as one argument.
  const std::string cmd = std::string(LY_INSTALL_SETTINGS) + " '" + settings + "' >/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  // LocalMachine resolves under the registry root redirected in SetUp, so the tool's writes stay
  // in this test's folder.
  auto key = platform::Registry::OpenKey(platform::Registry::THive::LocalMachine, kProductSettingsKey);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->ReadString("StorageBucket"), "my bucket");
  EXPECT_EQ(key->ReadDWord("StoragePathStyle"), 1u);
  // "text" is not a type the tool accepts, so the whole run fails with a non-zero status.
  std::ofstream(settings) << "StorageBucket text x\n";
  EXPECT_NE(std::system(cmd.c_str()), 0);
}

// The install step shares the checker's data folder with a group: group-writable and
// set-group-ID, news files from before made the group's, and no link followed on the way.
TEST_F(CompositionRoot, InstallStepSharesTheCheckerFolderWithAGroup) {
  namespace fs = std::filesystem;
  const std::string common = fRoot + "common/";
  fs::create_directories(common + "ZTL/Kestrun");
  // The news file starts as 0600, so the 0664 expected after the run is the tool's doing.
  std::ofstream(common + "ZTL/Kestrun/OldNews.dat") << "7\r\n";
  fs::permissions(common + "ZTL/Kestrun/OldNews.dat", fs::perms::owner_read | fs::perms::owner_write);
  setenv("LY_COMMON_APPDATA", common.c_str(), 1);
  // The process's own effective group is one the tool can give files to without privilege, and the
  // folder's group is expected to be it.
  const group* own = getgrgid(getegid());
  ASSERT_NE(own, nullptr);
  const std::string tool = std::string(LY_INSTALL_SETTINGS) + " --shared-folder ";
  EXPECT_EQ(std::system((tool + "'" + own->gr_name + "' >/dev/null").c_str()), 0);
  struct stat info {};
  ASSERT_EQ(stat((common + "ZTL/Kestrun").c_str(), &info), 0);
  // 02775 is group-writable with the set-group-ID bit, so files made later in the folder take its
  // group.
  EXPECT_EQ(info.st_mode & 07777, 02775u);
  EXPECT_EQ(info.st_gid, getegid());
  ASSERT_EQ(stat((common + "ZTL/Kestrun/OldNews.dat").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0664u);

  // A group that does not exist fails the run.
  EXPECT_NE(std::system((tool + "no-such-group-here 2>/dev/null").c_str()), 0);

  // A news file that is a link, or a pipe, is left alone, and so is what the link points at.
  fs::create_directories(fRoot + "elsewhere");
  std::ofstream(fRoot + "elsewhere/secret") << "s";
  fs::permissions(fRoot + "elsewhere/secret", fs::perms::owner_read | fs::perms::owner_write);
  fs::remove(common + "ZTL/Kestrun/OldNews.dat");
  // The news file becomes a link to a 0600 file outside the folder; that target must still be 0600
  // after the run.
  fs::create_symlink(fRoot + "elsewhere/secret", common + "ZTL/Kestrun/OldNews.dat");
  // A pipe in place of the other news file keeps its 0600 mode.
  ASSERT_EQ(::mkfifo((common + "ZTL/Kestrun/ZTLNews.dat").c_str(), 0600), 0);
  EXPECT_EQ(std::system((tool + "'" + own->gr_name + "' >/dev/null").c_str()), 0);
  ASSERT_EQ(stat((fRoot + "elsewhere/secret").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((common + "ZTL/Kestrun/ZTLNews.dat").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // A link in place of the checker's folder is refused like one in place of its parent.
  fs::remove_all(common + "ZTL/Kestrun");
  // The target is made 0700 so a change to 02775 through the link would show.
  fs::permissions(fRoot + "elsewhere", fs::perms::owner_all, fs::perm_options::replace);
  fs::create_directory_symlink(fRoot + "elsewhere", common + "ZTL/Kestrun");
  EXPECT_NE(std::system((tool + "'" + own->gr_name + "' >/dev/null 2>&1").c_str()), 0);
  ASSERT_EQ(stat((fRoot + "elsewhere").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);

  // A link in place of the folder is refused, and what it points at is left as it was.
  fs::remove_all(common + "ZTL");
  fs::remove_all(fRoot + "elsewhere");
  fs::create_directories(fRoot + "elsewhere");
  fs::permissions(fRoot + "elsewhere", fs::perms::owner_all);
  // With the parent itself a link, the run fails and makes no Kestrun folder inside the target.
  fs::create_directory_symlink(fRoot + "elsewhere", common + "ZTL");
  EXPECT_NE(std::system((tool + "'" + own->gr_name + "' >/dev/null 2>&1").c_str()), 0);
  EXPECT_FALSE(fs::exists(fRoot + "elsewhere/Kestrun"));
  // LY_COMMON_APPDATA is set only by this test, so it is removed here and not in TearDown.
  unsetenv("LY_COMMON_APPDATA");
}

}  // namespace
