// A simulated device's folder read as a device file system, and the device adapter over it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "device/drives/RemovableDiskDetector.h"
#include "device/simulated/MockiPodLyDevice.h"
#include "platform/DateTimeUtils.h"
#include "platform/TempFiles.h"
#include "support/TestDoubles.h"
#include "support/TestFiles.h"

namespace fs = std::filesystem;

namespace {

// Lower case, while the adapter tests expect the native id and the id in the device info in upper
// case.
const char kMockiPodGuid[] = "{0f8fad5b-d9cb-469f-a165-70867728950e}";

// Keeps what a listing reports; cancels once it has seen ACancelAfter entries (0: never).
class TRecordingClient : public IDirectoryEnumeratorClient {
 public:
  explicit TRecordingClient(bool ARecurse = true, int ACancelAfter = 0)
      : fRecurse(ARecurse), fCancelAfter(ACancelAfter) {}
  void DirectoryFound(const std::string& AName, const std::string& AFullPath) override {
    Directories.push_back(AName);
    Paths.push_back(AFullPath);
  }
  void FileFound(const std::string& AName, const std::string& AFullPath) override {
    Files.push_back(AName);
    Paths.push_back(AFullPath);
  }
  bool GetRecurse() override { return fRecurse; }
  // Folders and files both count toward the limit, since both add to Paths; with a limit of 2, a
  // folder and one file end the listing.
  bool Cancelled() override { return fCancelAfter > 0 && static_cast<int>(Paths.size()) >= fCancelAfter; }

  // Directories and Files hold bare names, Paths the full paths in reporting order.
  std::vector<std::string> Directories, Files, Paths;

 private:
  bool fRecurse;
  int fCancelAfter;
};

// A device folder with files, a sub-folder, and links that lead inside, outside and in a circle;
// an outside folder with a secret.
class TMockiPodFileSystemTest : public ::testing::Test {
 protected:
  // Builds a device folder with links that lead outside (out, outfile), in a circle
  // (Music/Sub/loop back to the root) and inside (inner to Music/Sub), plus a named pipe at the
  // top. The device files hold 3, 2 and 1 bytes, and the outside secret holds 6.
  void SetUp() override {
    fBase = platform::Temp::CreateTempFolder("mockfs");
    fRoot = fBase + "device";
    WriteFile(fRoot + "/Music/a.mp3", "abc");
    WriteFile(fRoot + "/Music/Sub/b.m4a", "bb");
    WriteFile(fRoot + "/notes.txt", "n");
    WriteFile(fBase + "outside/secret.txt", "secret");
    fs::create_directory_symlink(fBase + "outside", fRoot + "/out");
    fs::create_symlink(fBase + "outside/secret.txt", fRoot + "/outfile");
    fs::create_directory_symlink(fRoot, fRoot + "/Music/Sub/loop");
    fs::create_directory_symlink(fRoot + "/Music/Sub", fRoot + "/inner");
    // The pipe must exist, or the tests that expect it to be skipped or refused would check
    // nothing.
    ASSERT_EQ(::mkfifo((fRoot + "/pipe").c_str(), 0600), 0);
    // The first argument is the drive whose disk space is reported; DescribesFilesAndFolders shows
    // that a nonexistent one makes GetTotalDiskSpace throw.
    fFileSystem = std::make_unique<TMockiPodFileSystem>(fBase, fRoot);
  }
  // std::filesystem::remove_all deletes the links themselves without following them.
  void TearDown() override { fs::remove_all(fBase); }

  std::string fBase;
  std::string fRoot;
  std::unique_ptr<TMockiPodFileSystem> fFileSystem;
};

TEST_F(TMockiPodFileSystemTest, ListingStaysInsideTheFolderAndEndsOnLoops) {
  TRecordingClient client;
  fFileSystem->EnumeratePath(fRoot, client);
  // Every file once, through whichever path was met first; nothing from outside; no pipe.
  EXPECT_EQ(std::multiset<std::string>(client.Files.begin(), client.Files.end()),
            (std::multiset<std::string>{"a.mp3", "b.m4a", "notes.txt"}));
  // Every reported path must begin with the root and a slash, so nothing reached through the
  // resolved outside folder counts.
  for (const std::string& path : client.Paths) {
    EXPECT_EQ(path.rfind(fRoot + "/", 0), 0u) << path;
    EXPECT_EQ(path.find("secret"), std::string::npos) << path;
    // This also keeps the outfile link, whose name begins with out, from being listed.
    EXPECT_EQ(path.find("/out"), std::string::npos) << path;
  }
  // The links loop and inner are reported as folders by name. Yet the file multiset above shows
  // that following them never repeats a file.
  EXPECT_EQ(std::set<std::string>(client.Directories.begin(), client.Directories.end()),
            (std::set<std::string>{"Music", "Sub", "loop", "inner"}));

  TRecordingClient flat(false);
  // A non-recursive listing with a trailing slash gives only top-level entries, joined without a
  // double slash. inner stays because it leads inside, while out, outfile and the pipe are
  // dropped.
  fFileSystem->EnumeratePath(fRoot + "/", flat);
  EXPECT_EQ(std::set<std::string>(flat.Paths.begin(), flat.Paths.end()),
            (std::set<std::string>{fRoot + "/Music", fRoot + "/notes.txt", fRoot + "/inner"}));

  // Each of these lists nothing and no exception is expected: a link leading out, the outside
  // folder itself, a .. path, the file system root, /proc and a nonexistent folder.
  for (const std::string& elsewhere : {fRoot + "/out", fBase + "outside", fRoot + "/../outside",
                                       std::string("/"), std::string("/proc"), fRoot + "/missing"}) {
    TRecordingClient none;
    fFileSystem->EnumeratePath(elsewhere, none);
    EXPECT_TRUE(none.Paths.empty()) << elsewhere;
  }
}

TEST_F(TMockiPodFileSystemTest, ACancelledListingEndsAtEveryLevel) {
  // Two sub-folders of files: cancelling at the first file ends the listing there.
  const std::string folder = fRoot + "/cancel";
  WriteFile(folder + "/A/x1", "1");
  WriteFile(folder + "/A/x2", "2");
  WriteFile(folder + "/B/y1", "3");
  // Cancelled turns true once Paths holds two entries: the first sub-folder and its first file.
  // Getting one folder and one file means the check ends the inner level and every level above it,
  // whichever of A or B comes first.
  TRecordingClient client(true, 2);
  fFileSystem->EnumeratePath(folder, client);
  EXPECT_EQ(client.Directories.size(), 1u);
  EXPECT_EQ(client.Files.size(), 1u);
}

TEST_F(TMockiPodFileSystemTest, ReadsOnlyRegularFilesInsideTheFolder) {
  auto stream = fFileSystem->CreateReadOnlyStream(fRoot + "/Music/a.mp3");
  // a.mp3 holds abc.
  EXPECT_EQ(ReadAll(*stream), "abc");
  EXPECT_EQ(ReadAll(*fFileSystem->CreateReadOnlyStream(fRoot + "/inner/b.m4a")), "bb");  // a link inside

  // The existence checks are kind-strict: a folder is not a file, a file is not a folder, and the
  // root counts as a folder.
  EXPECT_TRUE(fFileSystem->FileExists(fRoot + "/notes.txt"));
  EXPECT_TRUE(fFileSystem->DirectoryExists(fRoot + "/Music"));
  EXPECT_TRUE(fFileSystem->DirectoryExists(fRoot));
  EXPECT_FALSE(fFileSystem->FileExists(fRoot + "/Music"));
  EXPECT_FALSE(fFileSystem->DirectoryExists(fRoot + "/notes.txt"));

  // Each of these is refused, though some name a file that exists. The list covers links leading
  // out, .. and . segments even when they stay inside, and the outside file directly. It also
  // covers a sibling fRoot + x whose name only begins like the root, and a 13-character string
  // that runs past the literal's text, so the path carries a NUL, an x and another NUL after
  // notes.txt. FileExists says false, while opening and describing throw ELyUnsafeDevicePath.
  for (const std::string& outside :
       {fRoot + "/outfile", fRoot + "/out/secret.txt", fRoot + "/Music/../notes.txt", fRoot + "/./notes.txt",
        fBase + "outside/secret.txt", fRoot + "x/notes.txt", fRoot + std::string("/notes.txt\0x", 13)}) {
    EXPECT_FALSE(fFileSystem->FileExists(outside)) << outside;
    EXPECT_THROW(fFileSystem->CreateReadOnlyStream(outside), ELyUnsafeDevicePath) << outside;
    EXPECT_THROW(fFileSystem->GetPathInfo(outside), ELyUnsafeDevicePath) << outside;
  }
  // A link to the outside folder is not a folder of the device.
  EXPECT_FALSE(fFileSystem->DirectoryExists(fRoot + "/out"));
  // Missing, a folder, a pipe (which would wait for a writer): the file-open error.
  for (const std::string& unreadable : {fRoot + "/missing.mp3", fRoot + "/Music", fRoot + "/pipe"})
    EXPECT_THROW(fFileSystem->CreateReadOnlyStream(unreadable), EFOpenError) << unreadable;
  // A nonexistent file inside the folder passes the path checks, so describing it fails with
  // std::system_error instead.
  EXPECT_THROW(fFileSystem->GetPathInfo(fRoot + "/missing.mp3"), std::system_error);
}

TEST_F(TMockiPodFileSystemTest, DescribesFilesAndFolders) {
  const std::string big = fRoot + "/big.bin";
  const int handle = ::open(big.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(handle, 0);
  // 5 GiB is 5,368,709,120 bytes, above the 32-bit range, so any size kept in 32 bits would fail
  // these checks.
  const int64_t fiveGiB = 5LL * 1024 * 1024 * 1024;
  ASSERT_EQ(::ftruncate(handle, fiveGiB), 0);  // sparse: takes no space
  ::close(handle);

  const TiPodPathInfo file = fFileSystem->GetPathInfo(big);
  EXPECT_EQ(file.Name, "big.bin");
  EXPECT_EQ(file.Path, big);
  EXPECT_FALSE(file.IsDirectory);
  EXPECT_EQ(file.Size, fiveGiB);
  EXPECT_EQ(fFileSystem->GetFileSize(big), fiveGiB);
  const TDateTime now = platform::DateTime::NowLocal();
  // TDateTime counts days, so 60/86400 is a one-minute tolerance; the file was just created, so
  // both dates lie near now.
  EXPECT_NEAR(file.ModifiedDate, now, 60.0 / 86400.0);
  EXPECT_NEAR(file.CreationDate, now, 60.0 / 86400.0);

  // A trailing slash still gives the folder's own name, and folders report size 0.
  const TiPodPathInfo folder = fFileSystem->GetPathInfo(fRoot + "/Music/");
  EXPECT_EQ(folder.Name, "Music");
  EXPECT_TRUE(folder.IsDirectory);
  EXPECT_EQ(folder.Size, 0);

  EXPECT_GT(fFileSystem->GetTotalDiskSpace(), 0);
  EXPECT_LE(fFileSystem->GetAvailableDiskSpace(), fFileSystem->GetTotalDiskSpace());
  // The first argument names a drive that does not exist, so measuring its space throws
  // std::system_error even though the root exists.
  TMockiPodFileSystem gone(fBase + "no-such-drive", fRoot);
  EXPECT_THROW(gone.GetTotalDiskSpace(), std::system_error);
}

// The name is the text after the last slash, empty for a trailing slash. The extension comes from
// the last dot of that name only, so archive.tar.gz gives .gz and the dot in dir.x is ignored.
TEST(MockiPodFileSystemNames, ExtractsNamesAndExtensions) {
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"/d/Music/a.mp3", "a.mp3", ".mp3"},
      {"/d/Music/archive.tar.gz", "archive.tar.gz", ".gz"},
      {"/d/Music/README", "README", ""},
      {"/d/dir.x/file", "file", ""},
      {"/d/Music/", "", ""},
  };
  for (const auto& [path, name, ext] : cases) {
    EXPECT_EQ(TMockiPodFileSystem::ExtractFilename(path), name) << path;
    EXPECT_EQ(TMockiPodFileSystem::ExtractFileExt(path), ext) << path;
  }
}

// Runs on the same folder tree, with a device configured with a lower-case id, the name Simulated,
// and a music database path fRoot/music.xml that is never created. The root is the content folder
// and fBase the path reported as diskpath; 7 becomes the adapter id.
class TMockiPodLyDeviceTest : public TMockiPodFileSystemTest {
 protected:
  void SetUp() override {
    TMockiPodFileSystemTest::SetUp();
    const TMockiPodConfig config(kMockiPodGuid, "Simulated", fRoot + "/music.xml", fRoot);
    fDevice =
        std::make_unique<TMockiPodLyDevice>(7, nullptr, std::make_unique<TMockiPodDevice>(config, fBase));
  }

  std::unique_ptr<TMockiPodLyDevice> fDevice;
};

TEST_F(TMockiPodLyDeviceTest, TakesItsIdentityFromTheConfiguration) {
  EXPECT_EQ(fDevice->GetId(), 7);
  EXPECT_EQ(fDevice->GetNativeId(), "{0F8FAD5B-D9CB-469F-A165-70867728950E}");
  EXPECT_EQ(fDevice->GetName(), "Simulated");
  EXPECT_EQ(fDevice->GetRootPath(), fRoot);
  EXPECT_EQ(fDevice->GetModel(), dmWinFSMock);

  // The map starts with a stale entry and must end with exactly these five keys, so GetDeviceInfo
  // replaces the map rather than adding to it. diskpath drops the trailing slash that fBase
  // carries.
  std::map<std::string, std::string> info{{"stale", "value"}};
  fDevice->GetDeviceInfo(info);
  EXPECT_EQ(info, (std::map<std::string, std::string>{{"diskpath", ExcludeTrailingSlash(fBase)},
                                                      {"name", "Simulated"},
                                                      {"id", "{0F8FAD5B-D9CB-469F-A165-70867728950E}"},
                                                      {"mediaroot", fRoot},
                                                      {"musicdbpath", fRoot + "/music.xml"}}));
}

TEST_F(TMockiPodLyDeviceTest, HasNoneOfTheFeaturesOfRealDevices) {
  const std::string target = fBase + "written.png";
  // Icon export and screenshots report failure and write nothing at the target.
  EXPECT_FALSE(fDevice->ExportAppIconToFile("com.example.app", target));
  EXPECT_FALSE(fDevice->TakeDeviceScreenshot(target));
  EXPECT_FALSE(fs::exists(target));
  // RefreshBackup reports success while EnsureBackupExists reports failure, and both navigators
  // are null.
  EXPECT_TRUE(fDevice->RefreshBackup(nullptr));
  EXPECT_FALSE(fDevice->EnsureBackupExists(nullptr));
  EXPECT_EQ(fDevice->GetBackupPathRootNavigator(), nullptr);
  EXPECT_EQ(fDevice->GetBackupPathAppRootNavigator("container"), nullptr);
  for (bool supported :
       {fDevice->SupportsContacts(), fDevice->SupportsApplications(), fDevice->SupportsMessaging(),
        fDevice->SupportsVoicemail(), fDevice->SupportsNotes(), fDevice->SupportsVoiceMemosDb(),
        fDevice->SupportsEject(), fDevice->SupportsBackup()})
    EXPECT_FALSE(supported);
  std::vector<std::string> files;
  // Telemetry adds no file for this device.
  fDevice->FillTelemetryPack(fBase, files);
  EXPECT_TRUE(files.empty());
}

TEST_F(TMockiPodLyDeviceTest, ServesTheFilesOfItsFolder) {
  const TLyPathInfo info = fDevice->GetPathInfo(fRoot + "/Music/a.mp3");
  EXPECT_EQ(info.Name, "a.mp3");
  EXPECT_EQ(info.FullPath, fRoot + "/Music/a.mp3");
  // Device path info leaves MountPoint and FullDevicePath empty and takes its size from the file:
  // 3 bytes for abc.
  EXPECT_TRUE(info.MountPoint.empty());
  EXPECT_TRUE(info.FullDevicePath.empty());
  EXPECT_EQ(info.Size, 3);
  // The root's name is its last folder, device.
  EXPECT_EQ(fDevice->GetPathInfo(fDevice->GetRootPath()).Name, "device");

  std::vector<std::string> dump{"kept"};
  // Entries are appended: the kept line stays first, and no path through the outside links
  // appears.
  fDevice->DumpFilesystemToStringList(dump);
  EXPECT_EQ(dump.front(), "kept");
  EXPECT_NE(std::find(dump.begin(), dump.end(), fRoot + "/notes.txt"), dump.end());
  EXPECT_EQ(std::count_if(dump.begin(), dump.end(),
                          [](const std::string& p) { return p.find("secret") != std::string::npos; }),
            0);

  const std::string copy = fBase + "copies/a.mp3";
  // The copies folder does not exist beforehand, so the copy relies on DownloadFile creating it.
  fDevice->DownloadFile(fRoot + "/Music/a.mp3", copy);
  std::ifstream read(copy);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(read), {}), "abc");
  // The .. path is refused before anything is written, so no copy of the secret exists afterwards.
  EXPECT_THROW(fDevice->DownloadFile(fRoot + "/Music/../../outside/secret.txt", fBase + "copies/secret.txt"),
               ELyUnsafeDevicePath);
  EXPECT_FALSE(fs::exists(fBase + "copies/secret.txt"));
}

TEST_F(TMockiPodLyDeviceTest, TurnsDevicePathsIntoPathsBelowTheTargetFolder) {
  // The root and its slash are cut off; the second argument changes nothing for a plain device
  // path.
  EXPECT_EQ(fDevice->ConvertPathToRelativeHostPath(fRoot + "/Music/a.mp3", ""), "Music/a.mp3");
  EXPECT_EQ(fDevice->ConvertPathToRelativeHostPath(fRoot + "/Music/a.mp3", "com.example.ignored"),
            "Music/a.mp3");
  // A .. escape, an absolute path elsewhere, and a sibling folder that shares the root's name as a
  // prefix all throw.
  for (const std::string& bad :
       {fRoot + "/Music/../../etc/passwd", std::string("/etc/passwd"), fRoot + "x/a.mp3"})
    EXPECT_THROW(fDevice->ConvertPathToRelativeHostPath(bad, ""), ELyUnsafeDevicePath) << bad;
}

}  // namespace

TEST_F(TMockiPodLyDeviceTest, AFolderOrFileSwappedForALinkNeverShowsOutsideFilesNamesOrSizes) {
  // A folder and a file of the device, each with a link to the outside beside it; another thread
  // keeps exchanging each with its link while copies, reads, listings and look-ups run. The
  // device's files are longer than the outside one, and the outside folder holds a name of its own.
  const std::string inside = "inside, longer";
  // The inside files hold 14 characters and the outside one 6, so reading secret or seeing size 6
  // can only come from the outside file; elsewhere.txt exists only outside.
  WriteFile(fRoot + "/Race/secret.txt", inside);
  WriteFile(fRoot + "/race.txt", inside);
  WriteFile(fBase + "outside/elsewhere.txt", "x");
  const int64_t outsideSize = static_cast<int64_t>(std::string("secret").size());
  fs::create_directory_symlink(fBase + "outside", fRoot + "/RaceLink");
  fs::create_symlink(fBase + "outside/secret.txt", fRoot + "/race-link");
  std::atomic<bool> stop{false};
  std::atomic<int> swaps{0};
  // RENAME_EXCHANGE swaps two names in one step, so after an exchange /Race names the link and
  // /RaceLink the real folder until the next one, and likewise for the file pair. Only successful
  // exchanges are counted.
  std::thread swapper([&] {
    while (!stop.load()) {
      for (const auto& [a, b] : {std::pair{"/Race", "/RaceLink"}, std::pair{"/race.txt", "/race-link"}})
        if (::renameat2(AT_FDCWD, (fRoot + a).c_str(), AT_FDCWD, (fRoot + b).c_str(), RENAME_EXCHANGE) == 0)
          swaps.fetch_add(1);
    }
  });
  int contents = 0, sizes = 0, names = 0, copied = 0, sized = 0, listed = 0;
  const std::string copy = fBase + "copies/raced";
  for (int round = 0; round < 1000; ++round) {
    for (const std::string& source : {fRoot + "/Race/secret.txt", fRoot + "/race.txt"}) {
      // The old copy is removed so that a failed download is never judged by the previous round's
      // file.
      fs::remove(copy);
      try {
        fDevice->DownloadFile(source, copy);
        ++copied;
        std::ifstream read(copy);
        if (std::string(std::istreambuf_iterator<char>(read), {}) == "secret") ++contents;
      } catch (const std::exception&) {
        // Refused or missing at that moment: no escape.
      }
      try {
        // A stream read through the adapter counts the same way; refusals land in the empty
        // handler.
        if (ReadAll(*fDevice->CreateReadOnlyFileStream(source)) == "secret") ++contents;
      } catch (const std::exception&) {
      }
      try {
        const TLyPathInfo info = fDevice->GetPathInfo(source);
        ++sized;
        // A size of 6 would be the outside file's.
        if (info.Size == outsideSize) ++sizes;
      } catch (const std::exception&) {
      }
    }
    // Checked through the fixture's own file system object rather than the adapter;
    // Race/elsewhere.txt exists only when Race resolves to the outside folder.
    if (fFileSystem->FileExists(fRoot + "/Race/elsewhere.txt")) ++names;
    for (const bool recurse : {false, true}) {
      TRecordingClient client(recurse);
      // The flat listing covers /Race, and the recursive one covers the whole root, reaching
      // whichever of Race and RaceLink is the real folder at that moment.
      fDevice->EnumeratePath(recurse ? fRoot : fRoot + "/Race", client);
      listed += static_cast<int>(client.Files.size());
      for (const std::string& name : client.Files)
        if (name == "elsewhere.txt") ++names;
    }
  }
  // The swapper is stopped and joined before any assertion reads the counters.
  stop.store(true);
  swapper.join();
  const std::string counts = std::to_string(swaps.load()) + " swaps, " + std::to_string(copied) +
                             " copies, " + std::to_string(sized) + " sizes, " + std::to_string(listed) +
                             " files listed";
  EXPECT_EQ(contents, 0) << counts;
  EXPECT_EQ(sizes, 0) << counts;
  EXPECT_EQ(names, 0) << counts;
  // These make sure the race ran and that operations sometimes succeeded, so the zero counts above
  // mean something; the counts string is printed with any failure.
  EXPECT_GT(swaps.load(), 0);
  EXPECT_GT(copied, 0);
  EXPECT_GT(sized, 0);
}
