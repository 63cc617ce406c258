// Device information, file operations, folder walks and streams against the scripted library.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "FakeiMobileDeviceApi.h"
#include "device/ios/libimobiledeviceConnection.h"
#include "device/ios/libimobiledeviceFileSystem.h"
#include "device/ios/libimobiledeviceInfo.h"
#include "device/ios/libimobiledevicePathEnumerator.h"
#include "model/ListErrors.h"
#include "support/TestDoubles.h"

namespace {

// The first 16 characters of this 40-character udid, "0123456789abcdef", are what GetFirewireId is
// expected to return.
constexpr const char* kFileAccessPhoneUdid = "0123456789abcdef0123456789abcdef01234567";

// Every test gets a connection to the scripted library and a file system and info object sharing
// it; the call log is cleared after setup, so each test sees only the calls it caused.
class LibimobiledeviceFileAccessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fConnection = std::make_unique<TlibimobiledeviceConnection>(&fApi, &fPList, fLog);
    fConnection->ConnectTo(kFileAccessPhoneUdid);
    // An ASSERT in SetUp stops the test before any test body runs when the connection fails.
    ASSERT_TRUE(fConnection->Accessible());
    fFileSystem = std::make_unique<TlibimobiledeviceFileSystem>(&fApi, fConnection.get());
    fInfo = std::make_unique<TlibimobiledeviceInfo>(&fPList, fLog, fConnection.get(), &fApi);
    fApi.ClearCalls();
  }

  // Every array the library hands out must have been given back by the end of each test.
  void TearDown() override { EXPECT_EQ(fApi.OpenArrays(), 0) << "arrays of the library not handed back"; }

  // The lockdown values as a dictionary of strings, plus entries the export skips.
  void AnswerValues(std::map<std::string, std::string> AValues) {
    // Besides the given strings, every answer carries a boolean "PasswordProtected" and a nested
    // dictionary "NonVolatileRAM", so the export has to handle a non-string value and skip a value
    // that is not a scalar.
    fApi.LockdownValues = [this, AValues]() {
      plist_t dict = fPList.plist_new_dict();
      for (const auto& [key, value] : AValues)
        fPList.plist_dict_set_item(dict, key.c_str(), fPList.plist_new_string(value.c_str()));
      fPList.plist_dict_set_item(dict, "PasswordProtected", fPList.plist_new_bool(1));
      plist_t nested = fPList.plist_new_dict();
      fPList.plist_dict_set_item(nested, "inner", fPList.plist_new_string("x"));
      fPList.plist_dict_set_item(dict, "NonVolatileRAM", nested);
      return dict;
    };
  }

  TFakeiMobileDeviceApi fApi;
  TLibPListApi fPList;
  std::shared_ptr<TRecordingDebugLog> fLog = std::make_shared<TRecordingDebugLog>();
  std::unique_ptr<TlibimobiledeviceConnection> fConnection;
  std::unique_ptr<TlibimobiledeviceFileSystem> fFileSystem;
  std::unique_ptr<TlibimobiledeviceInfo> fInfo;
};

// -- device information -------------------------------------------------------------------------

TEST_F(LibimobiledeviceFileAccessTest, LockdownValuesAreReadOnceAndFoundInAnyCase) {
  // Three values are read through several getters, and the test checks that the library is asked
  // only once.
  AnswerValues({{"DeviceName", "Kitchen Phone"}, {"ProductVersion", "9.3.5"}, {"DeviceClass", "iPhone"}});

  EXPECT_EQ(fInfo->GetDeviceName(), "Kitchen Phone");
  // Keys are found without regard to case.
  EXPECT_EQ(fInfo->GetDeviceValues("DEVICECLASS"), "iPhone");
  EXPECT_EQ(fInfo->GetDeviceValues("deviceclass"), "iPhone");
  EXPECT_EQ(fInfo->GetProductVersion(), "9.3.5");
  EXPECT_EQ(fInfo->GetProductVersionMajor(), 9);
  EXPECT_EQ(fInfo->GetProductVersionMinor(), 3);
  EXPECT_EQ(fInfo->GetDeviceValues("PasswordProtected"), "-1");  // the export's text of true
  EXPECT_EQ(fInfo->GetDeviceIdentifier(), kFileAccessPhoneUdid);
  // The first 16 characters of the udid.
  EXPECT_EQ(fInfo->GetFirewireId(), "0123456789abcdef");
  // The nested dictionary is skipped during export, so looking it up fails as if the key were
  // absent.
  EXPECT_THROW(fInfo->GetDeviceValues("NonVolatileRAM"), EListError);  // not a scalar: skipped
  // All the reads above share a single lockdown_get_value call.
  EXPECT_EQ(fApi.Calls(), std::vector<std::string>{"lockdown_get_value"});

  std::map<std::string, std::string> all{{"Stale", "kept"}};
  // The map is added to, not replaced: "Stale" stays, and four scalars (the three strings and
  // PasswordProtected) join it, giving 5 entries.
  fInfo->GetAllDeviceValues(all);
  EXPECT_EQ(all.at("DeviceName"), "Kitchen Phone");
  EXPECT_EQ(all.at("Stale"), "kept");
  EXPECT_EQ(all.size(), 5u);

  // A missing key throws EListError with the message checked below.
  try {
    fInfo->GetDeviceValues("SerialNumber");
    FAIL() << "no exception";
  } catch (const EListError& E) {
    EXPECT_STREQ(E.what(), "Item not found");
  }
}

// Each version string gives a major and minor number: "9.3.5" gives 9 and 3, "10" has no minor and
// throws, "" gives 1 and 1, "beta.2" gives -1 and 2, and "9." gives 9 and -1.
TEST_F(LibimobiledeviceFileAccessTest, VersionNumbers) {
  struct TCase {
    const char* Version;
    int32_t Major;
    int32_t Minor;  // 99: raises
  };
  const TCase cases[] = {
      {"9.3.5", 9, 3}, {"10", 10, 99}, {"", 1, 1}, {"beta.2", -1, 2}, {"9.", 9, -1}, {"17.0", 17, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Version);
    // A fresh info object per case, because values are read only once per object.
    TlibimobiledeviceInfo info(&fPList, fLog, fConnection.get(), &fApi);
    AnswerValues({{"ProductVersion", c.Version}});
    EXPECT_EQ(info.GetProductVersionMajor(), c.Major);
    if (c.Minor == 99)
      EXPECT_THROW(info.GetProductVersionMinor(), EListError);
    else
      EXPECT_EQ(info.GetProductVersionMinor(), c.Minor);
  }
}

TEST_F(LibimobiledeviceFileAccessTest, UnreadableValuesAreLoggedAndLeaveNone) {
  // -17 is returned by the one lockdown read.
  fApi.Script("lockdown_get_value", {-17});
  EXPECT_THROW(fInfo->GetDeviceName(), EListError);
  EXPECT_EQ(fLog->Lines().back(), "lockdown_get_value failed: -17");
  // The object counts as loaded even after the failed read, so later getters throw without asking
  // again.
  EXPECT_TRUE(fInfo->Loaded());
  EXPECT_THROW(fInfo->GetProductVersion(), EListError);
  EXPECT_EQ(fApi.CountOf("lockdown_get_value"), 1);  // read at most once

  // A success without a value node is an error on the way: logged as an exception.
  TlibimobiledeviceInfo info(&fPList, fLog, fConnection.get(), &fApi);
  // Status 0 with no value node makes the getter throw, and the log records it as an exception.
  fApi.Script("lockdown_get_value", {0});
  EXPECT_THROW(info.GetDeviceName(), EListError);
  EXPECT_EQ(fLog->Exceptions().size(), 1u);
}

// -- paths and file information -----------------------------------------------------------------

TEST_F(LibimobiledeviceFileAccessTest, PathSections) {
  using FS = TlibimobiledeviceFileSystem;
  // ExtractFilename returns everything after the last '/', or the whole text when there is none,
  // and "" for a path that ends in '/'.
  EXPECT_EQ(FS::ExtractFilename("/DCIM/100APPLE/IMG_0001.JPG"), "IMG_0001.JPG");
  EXPECT_EQ(FS::ExtractFilename("IMG_0001.JPG"), "IMG_0001.JPG");
  EXPECT_EQ(FS::ExtractFilename("/DCIM/"), "");
  EXPECT_EQ(FS::ExtractFileExt("/DCIM/100APPLE/IMG_0001.JPG"), ".JPG");
  // A dot in a folder name is not an extension: "/Books/set.v2/readme" has none, and only the last
  // dot of the file name counts.
  EXPECT_EQ(FS::ExtractFileExt("/Books/set.v2/readme"), "");
  EXPECT_EQ(FS::ExtractFileExt("/a/archive.tar.gz"), ".gz");
  EXPECT_EQ(FS::ExtractFileExt("/a/noext"), "");
  // LastPathSection ignores one trailing '/', and "/" gives an empty result.
  EXPECT_EQ(FS::LastPathSection("/DCIM/100APPLE/"), "100APPLE");
  EXPECT_EQ(FS::LastPathSection("/DCIM/100APPLE"), "100APPLE");
  EXPECT_EQ(FS::LastPathSection("/"), "");
}

// A regular file counts only as a file, and a folder or a link only as a directory; a missing path
// is neither.
TEST_F(LibimobiledeviceFileAccessTest, ExistenceFollowsTheFileType) {
  fApi.AddFile("/a.txt", "hello");
  fApi.AddFolder("/DCIM", {});
  fApi.AddFolder("/Link", {}, "S_IFLNK");
  // This entry has a size but no type, so both checks throw instead of answering false.
  fApi.SetEntry("/odd", TFakeiMobileDeviceApi::TEntry{{{"st_size", "1"}}, "", {}});

  EXPECT_TRUE(fFileSystem->FileExists("/a.txt"));
  EXPECT_FALSE(fFileSystem->DirectoryExists("/a.txt"));
  EXPECT_FALSE(fFileSystem->FileExists("/DCIM"));
  EXPECT_TRUE(fFileSystem->DirectoryExists("/DCIM"));
  EXPECT_FALSE(fFileSystem->FileExists("/Link"));
  EXPECT_TRUE(fFileSystem->DirectoryExists("/Link"));
  EXPECT_FALSE(fFileSystem->FileExists("/missing"));
  EXPECT_FALSE(fFileSystem->DirectoryExists("/missing"));
  EXPECT_THROW(fFileSystem->FileExists("/odd"), EListError);
  EXPECT_THROW(fFileSystem->DirectoryExists("/odd"), EListError);

  // On success GetFileInfo replaces the map's contents, dropping "old"; on failure it returns the
  // library's status and leaves the map as it was.
  std::map<std::string, std::string> info{{"old", "entry"}};
  EXPECT_EQ(fFileSystem->GetFileInfo("/a.txt", info), 0);
  EXPECT_EQ(info.at("st_size"), "5");
  EXPECT_EQ(info.count("old"), 0u);
  EXPECT_EQ(fFileSystem->GetFileInfo("/missing", info), AFC_E_OBJECT_NOT_FOUND);
  EXPECT_EQ(info.at("st_size"), "5");  // untouched on failure
  // For a missing path the callback is never asked, and the result is false.
  EXPECT_FALSE(fFileSystem->WithFileInfoDoEvaluate("/missing", [](const auto&) { return true; }));
}

TEST_F(LibimobiledeviceFileAccessTest, PathInfoDatesDropTheFractionAndAreLocal) {
  // The times come in nanoseconds: 1600000000999999999 is cut to 1600000000 seconds, with no
  // rounding, then turned into local time.
  fApi.AddFile("/DCIM/IMG_0001.JPG", "12345678",
               {{"st_mtime", "1600000000999999999"}, {"st_birthtime", "1500000000000000001"}});
  const TlibimobiledevicePathInfo info = fFileSystem->GetPathInfo("/DCIM/IMG_0001.JPG");
  EXPECT_EQ(info.Name, "IMG_0001.JPG");
  EXPECT_EQ(info.Path, "/DCIM/IMG_0001.JPG");
  EXPECT_EQ(info.PathType, "S_IFREG");
  EXPECT_EQ(info.Size, 8);
  EXPECT_FALSE(info.IsDirectory());
  EXPECT_EQ(info.ModifiedDate,
            platform::DateTime::UtcToLocal(platform::DateTime::FromUnixSeconds(1600000000)));
  EXPECT_EQ(info.CreationDate,
            platform::DateTime::UtcToLocal(platform::DateTime::FromUnixSeconds(1500000000)));
  EXPECT_EQ(fFileSystem->GetFileSize("/DCIM/IMG_0001.JPG"), 8);

  // A missing path gives an info with empty fields and zero size and date, without throwing.
  const TlibimobiledevicePathInfo missing = fFileSystem->GetPathInfo("/nothing");
  EXPECT_EQ(missing.Name, "");
  EXPECT_EQ(missing.PathType, "");
  EXPECT_EQ(missing.Size, 0);
  EXPECT_EQ(missing.ModifiedDate, 0);
  EXPECT_EQ(fFileSystem->GetFileSize("/nothing"), 0);

  fApi.AddFolder("/DCIM", {});
  // A trailing '/' is accepted, and the name is the last folder in the path.
  EXPECT_TRUE(fFileSystem->GetPathInfo("/DCIM/").IsDirectory());
  EXPECT_EQ(fFileSystem->GetPathInfo("/DCIM/").Name, "DCIM");
}

TEST_F(LibimobiledeviceFileAccessTest, DiskSpaceComesFromTheDeviceInformation) {
  fApi.DeviceInfo = {{"FSTotalBytes", "64000000000"}, {"FSFreeBytes", "1234"}, {"Model", "iPhone10,3"}};
  // The sizes are parsed from the device information strings.
  EXPECT_EQ(fFileSystem->GetTotalDiskSpace(), 64000000000);
  EXPECT_EQ(fFileSystem->GetAvailableDiskSpace(), 1234);
  EXPECT_EQ(fFileSystem->GetDeviceInfo("Model"), "iPhone10,3");
  // Keys for the device information are matched exactly, so "model" is not found.
  EXPECT_THROW(fFileSystem->GetDeviceInfo("model"), EListError);  // keys are exact
  // The device information is fetched once and reused for every later lookup.
  EXPECT_EQ(fApi.CountOf("afc_get_device_info"), 1);

  // A fresh object reads the new answer: "lots" cannot be parsed and throws EConvertError, and the
  // missing FSFreeBytes throws EListError.
  TlibimobiledeviceFileSystem other(&fApi, fConnection.get());
  fApi.DeviceInfo = {{"FSTotalBytes", "lots"}};
  EXPECT_THROW(other.GetTotalDiskSpace(), EConvertError);
  EXPECT_THROW(other.GetAvailableDiskSpace(), EListError);
}

// Creating, renaming and removing ignore the library's status, so a denied removal or a missing
// file raises nothing, and the calls go out in order.
TEST_F(LibimobiledeviceFileAccessTest, FolderChangesReportNoFailure) {
  fApi.Script("afc_remove_path", {AFC_E_PERM_DENIED});
  fFileSystem->CreateDirectory("/New");
  fFileSystem->RenameDirectory("/New", "/Renamed");
  EXPECT_NO_THROW(fFileSystem->DeleteDirectory("/Renamed"));
  EXPECT_NO_THROW(fFileSystem->DeleteFile("/absent"));
  fFileSystem->RenameFile("/x", "/y");
  EXPECT_EQ(fApi.Calls(),
            (std::vector<std::string>{"afc_make_directory /New", "afc_rename_path /New /Renamed",
                                      "afc_remove_path /Renamed", "afc_remove_path /absent",
                                      "afc_rename_path /x /y"}));
}

// -- folder walks -------------------------------------------------------------------------------

class TFoundLinesClient : public IDirectoryEnumeratorClient {
 public:
  // ACancelAfter -1 never cancels; otherwise Cancelled answers true once it has been asked more
  // than ACancelAfter times.
  explicit TFoundLinesClient(bool ARecurse = true, int ACancelAfter = -1)
      : fRecurse(ARecurse), fCancelAfter(ACancelAfter) {}
  void DirectoryFound(const std::string& AName, const std::string& AFullPath) override {
    Found.push_back("D " + AName + " " + AFullPath);
  }
  void FileFound(const std::string& AName, const std::string& AFullPath) override {
    Found.push_back("F " + AName + " " + AFullPath);
  }
  bool GetRecurse() override { return fRecurse; }
  // With ACancelAfter 5, calls 1 to 5 answer false and the sixth and every later call answer true.
  bool Cancelled() override { return fCancelAfter >= 0 && ++fQuestions > fCancelAfter; }
  std::vector<std::string> Found;

 private:
  bool fRecurse;
  int fCancelAfter;
  int fQuestions = 0;
};

// The tree holds a real folder, a link walked like a folder, and "ghost", a name with no
// information behind it.
class LibimobiledeviceWalkTest : public LibimobiledeviceFileAccessTest {
 protected:
  void SetUp() override {
    LibimobiledeviceFileAccessTest::SetUp();
    fApi.AddFolder("/", {"DCIM", "a.txt", "Photos", "ghost"});
    fApi.AddFolder("/DCIM", {"100APPLE", "b.txt"});
    fApi.AddFolder("/DCIM/100APPLE", {"IMG_0001.JPG"});
    fApi.AddFile("/DCIM/100APPLE/IMG_0001.JPG", "jpeg");
    fApi.AddFile("/a.txt", "a");
    fApi.AddFile("/DCIM/b.txt", "b");
    fApi.AddFolder("/Photos", {"c.txt"}, "S_IFLNK");  // a link, walked like a folder
    fApi.AddFile("/Photos/c.txt", "c");
    // "/ghost" is listed but has no information: it counts as a file.
  }
};

// The walk is depth-first in the device's listing order without sorting; folders are reported with
// a trailing '/', and "ghost" is reported as a file.
TEST_F(LibimobiledeviceWalkTest, WalksDepthFirstInTheDevicesOrder) {
  TFoundLinesClient client;
  fFileSystem->EnumeratePath("/", client);
  EXPECT_EQ(client.Found, (std::vector<std::string>{
                              "D DCIM /DCIM/",
                              "D 100APPLE /DCIM/100APPLE/",
                              "F IMG_0001.JPG /DCIM/100APPLE/IMG_0001.JPG",
                              "F b.txt /DCIM/b.txt",
                              "F a.txt /a.txt",
                              "D Photos /Photos/",
                              "F c.txt /Photos/c.txt",
                              "F ghost /ghost",
                          }));
}

// Without recursion only the direct entries of /DCIM are reported.
TEST_F(LibimobiledeviceWalkTest, WithoutRecursionOnlyTheFolderItself) {
  TFoundLinesClient client(false);
  // Spaces around the path are trimmed and a '/' is added, so the read is for "/DCIM/".
  fFileSystem->EnumeratePath("  /DCIM  ", client);
  EXPECT_EQ(client.Found, (std::vector<std::string>{"D 100APPLE /DCIM/100APPLE/", "F b.txt /DCIM/b.txt"}));
  EXPECT_EQ(fApi.Calls().front(), "afc_read_directory /DCIM/");

  TFoundLinesClient none;
  fApi.ClearCalls();
  // A path of whitespace only reads nothing and reports nothing.
  fFileSystem->EnumeratePath(" \t", none);
  EXPECT_TRUE(none.Found.empty());
  EXPECT_TRUE(fApi.Calls().empty());
}

TEST_F(LibimobiledeviceWalkTest, ACancelledWalkReportsNothingMore) {
  fApi.AddFolder("/Many", {"1", "2", "3", "4", "5"});
  for (const char* name : {"1", "2", "3", "4", "5"}) fApi.AddFile(std::string("/Many/") + name, "x");
  // The device lists "." and ".." first, and the client is asked before every name: cancelled
  // before the fourth real name.
  TFoundLinesClient client(true, 5);
  // The questions come before ".", "..", "1", "2" and "3" and answer false; the sixth, before "4",
  // answers true, so only three files are reported.
  fFileSystem->EnumeratePath("/Many", client);
  EXPECT_EQ(client.Found, (std::vector<std::string>{"F 1 /Many/1", "F 2 /Many/2", "F 3 /Many/3"}));

  TFoundLinesClient nested(true, 6);  // cancelled on entering /DCIM/100APPLE
  fFileSystem->EnumeratePath("/", nested);
  EXPECT_EQ(nested.Found, (std::vector<std::string>{"D DCIM /DCIM/", "D 100APPLE /DCIM/100APPLE/"}));
}

// The empty name ends the listing, so "second" is never reported although it exists.
TEST_F(LibimobiledeviceWalkTest, AnEmptyNameEndsTheListing) {
  fApi.AddFolder("/Gap", {"first", "", "second"});
  fApi.AddFile("/Gap/first", "1");
  fApi.AddFile("/Gap/second", "2");
  TFoundLinesClient client;
  fFileSystem->EnumeratePath("/Gap/", client);
  EXPECT_EQ(client.Found, std::vector<std::string>{"F first /Gap/first"});
}

// Links whose target is the link's own folder or one of its parents are reported but not entered,
// while a link that leads elsewhere is walked.
TEST_F(LibimobiledeviceWalkTest, LinksBackUpAreReportedButNotWalkedAgain) {
  fApi.AddFolder("/Loop", {"inner", "up"});
  fApi.AddFolder("/Loop/inner", {"back", "sibling"});
  fApi.Entry("/Loop/inner")->Names = {"back", "sibling"};
  fApi.AddFolder("/Loop/inner/back", {}, "S_IFLNK");
  // "/Loop/inner" + "/back" with the target "../../Loop" resolves to "/Loop", a parent of the
  // link, so it is not read.
  fApi.Entry("/Loop/inner/back")->Info["LinkTarget"] = "../../Loop";
  fApi.AddFolder("/Loop/inner/sibling", {}, "S_IFLNK");
  fApi.Entry("/Loop/inner/sibling")->Info["LinkTarget"] = "/DCIM";
  fApi.AddFolder("/Loop/up", {}, "S_IFLNK");
  // "." resolves to the folder holding the link, so "up" is not read either.
  fApi.Entry("/Loop/up")->Info["LinkTarget"] = ".";
  TFoundLinesClient client;
  fFileSystem->EnumeratePath("/Loop", client);
  EXPECT_EQ(client.Found, (std::vector<std::string>{
                              "D inner /Loop/inner/",
                              "D back /Loop/inner/back/",
                              "D sibling /Loop/inner/sibling/",  // leads elsewhere: walked into
                              "D up /Loop/up/",
                          }));
  // The sibling link leads to /DCIM, outside the link's parents, so it is read once.
  EXPECT_EQ(fApi.CountOf("afc_read_directory /Loop/inner/sibling/"), 1);
  EXPECT_EQ(fApi.CountOf("afc_read_directory /Loop/inner/back/"), 0);
  EXPECT_EQ(fApi.CountOf("afc_read_directory /Loop/up/"), 0);
}

// Every folder lists a subfolder "d", so only the depth limit ends the walk.
TEST_F(LibimobiledeviceWalkTest, AnEndlessTreeStopsAtTheDepthLimit) {
  // Every folder claims a subfolder "d" of its own.
  std::string path = "/Deep";
  // The chain is kMaxDepth + 6 folders deep, deeper than the limit.
  for (int level = 0; level <= TlibimobiledevicePathEnumerator::kMaxDepth + 5; ++level) {
    fApi.AddFolder(path, {"d"});
    path += "/d";
  }
  TFoundLinesClient client;
  fFileSystem->EnumeratePath("/Deep", client);
  // One folder is reported for each level up to and including kMaxDepth, which gives kMaxDepth + 1
  // lines.
  EXPECT_EQ(client.Found.size(), static_cast<std::size_t>(TlibimobiledevicePathEnumerator::kMaxDepth + 1));
}

// An entry whose information has no type makes the walk throw EListError rather than skip it.
TEST_F(LibimobiledeviceWalkTest, AnEntryWithoutTypeStopsTheWalk) {
  fApi.AddFolder("/Odd", {"strange"});
  fApi.SetEntry("/Odd/strange", TFakeiMobileDeviceApi::TEntry{{{"st_size", "1"}}, "", {}});
  TFoundLinesClient client;
  EXPECT_THROW(fFileSystem->EnumeratePath("/Odd", client), EListError);
}

// -- streams ------------------------------------------------------------------------------------

TEST_F(LibimobiledeviceFileAccessTest, AStreamOpensOnFirstUseAndReadsFromTheStart) {
  fApi.AddFile("/notes.txt", "hello world");
  // With at most three bytes per library read, a 5-byte read needs several calls and the stream
  // has to keep reading until it is satisfied.
  fApi.MaxReadPerCall = 3;  // the device answers in small pieces
  {
    auto stream = fFileSystem->CreateReadOnlyStream("/notes.txt");
    // Creating the stream does not open the file; the library sees nothing until the first read.
    EXPECT_FALSE(stream->Opened());
    EXPECT_TRUE(fApi.Calls().empty());

    char buffer[32] = {};
    EXPECT_EQ(stream->Read(buffer, 5), 5);
    EXPECT_EQ(std::string(buffer, 5), "hello");
    // Read-only streams open with mode 1.
    EXPECT_EQ(fApi.Calls().front(), "afc_file_open /notes.txt 1");
    EXPECT_EQ(stream->Read(buffer, 32), 6);
    EXPECT_EQ(std::string(buffer, 6), " world");
    EXPECT_EQ(stream->Read(buffer, 32), 0);
    EXPECT_EQ(stream->GetSize(), 11);
    // From the end of the 11-byte file, -5 gives position 6; another +1 from there gives 7.
    EXPECT_EQ(stream->Seek(-5, TSeekOrigin::soEnd), 6);
    EXPECT_EQ(stream->Seek(1, TSeekOrigin::soCurrent), 7);
    EXPECT_EQ(fApi.CountOf("afc_file_seek 1 1"), 1);
    EXPECT_EQ(stream->Read(buffer, 4), 4);
    EXPECT_EQ(std::string(buffer, 4), "orld");
  }
  // Destroying the stream closes the file once.
  EXPECT_EQ(fApi.CountOf("afc_file_close"), 1);

  fApi.ClearCalls();
  { auto unused = fFileSystem->CreateReadOnlyStream("/notes.txt"); }
  EXPECT_TRUE(fApi.Calls().empty());  // never opened, nothing to close
}

// The open happens on first use, so the failure only shows up when the stream is read.
TEST_F(LibimobiledeviceFileAccessTest, AFileThatCannotBeOpenedRaisesOnFirstUse) {
  auto stream = fFileSystem->CreateReadOnlyStream("/missing.db");
  char buffer[4];
  try {
    stream->Read(buffer, 4);
    FAIL() << "no exception";
  } catch (const EStreamError& E) {
    // The message names the path and the library's status in hex.
    EXPECT_STREQ(E.what(), "Failed to open file reference to /missing.db (0x8)");
  }
  // Once the open has failed, Seek throws too.
  EXPECT_THROW(stream->Seek(0, TSeekOrigin::soBeginning), EStreamError);
}

TEST_F(LibimobiledeviceFileAccessTest, AFailingLinkIsNeverTheEndOfTheFile) {
  fApi.AddFile("/big.bin", std::string(10, 'x'));
  fApi.MaxReadPerCall = 4;
  // The first read succeeds and the second fails: the bytes that arrived are returned, and the
  // next read throws EReadError instead of returning 0 as if the file had ended.
  fApi.Script("afc_file_read", {0, AFC_E_MUX_ERROR});
  auto stream = fFileSystem->CreateReadOnlyStream("/big.bin");
  char buffer[10];
  EXPECT_EQ(stream->Read(buffer, 10), 4);  // what arrived before the failure
  EXPECT_THROW(stream->Read(buffer, 6), EReadError);

  // A failing seek throws EStreamError.
  fApi.Script("afc_file_seek", {AFC_E_INVALID_ARG});
  EXPECT_THROW(stream->Seek(-100, TSeekOrigin::soBeginning), EStreamError);
}

// Writes go into the device file, and SetSize truncates it.
TEST_F(LibimobiledeviceFileAccessTest, AReadWriteStreamWritesAndChangesTheSize) {
  fApi.AddFile("/data.bin", "abcdef");
  {
    auto stream = fFileSystem->CreateReadWriteStream("/data.bin");
    stream->Seek(2, TSeekOrigin::soBeginning);
    EXPECT_EQ(stream->Write("XY", 2), 2);
    stream->SetSize(5);
    stream->SetSize(5);  // same size: nothing to do
  }
  // "abcdef" with "XY" written at offset 2 becomes "abXYef", and truncating to 5 gives "abXYe".
  EXPECT_EQ(fApi.Entry("/data.bin")->Content, "abXYe");
  // Read-write streams open with mode 2.
  EXPECT_EQ(fApi.CountOf("afc_file_open /data.bin 2"), 1);
  // The second SetSize(5) matches the size already set, so only one truncate is sent.
  EXPECT_EQ(fApi.CountOf("afc_file_truncate 5"), 1);
}

}  // namespace

namespace {

// A read that fails, or an answer out of step with the request, leaves the file client broken:
// the stream asks it nothing more, and the next access of the file system opens a fresh client
// through a lockdown session of its own, keeping every other service of the connection. A plain
// refusal of the device (no such file) keeps the client.
TEST_F(LibimobiledeviceFileAccessTest, ALinkFailureReplacesOnlyTheFileClient) {
  // Each case names a library routine, the status it fails with, and whether the file client is
  // expected to be replaced afterwards.
  struct TCase {
    const char* Routine;
    int Status;
    bool Replaced;
  };
  // A failed read with a mux or read error, or an open with an invalid header, breaks the client;
  // AFC_E_OBJECT_NOT_FOUND is a plain refusal and keeps it.
  for (const TCase& c :
       {TCase{"afc_file_read", AFC_E_MUX_ERROR, true}, TCase{"afc_file_read", AFC_E_READ_ERROR, true},
        TCase{"afc_file_open", AFC_E_OP_HEADER_INVALID, true},
        TCase{"afc_file_open", AFC_E_OBJECT_NOT_FOUND, false}}) {
    SCOPED_TRACE(std::string(c.Routine) + " " + std::to_string(c.Status));
    fApi.AddFile("/a.bin", "abcdef");
    // The routine fails once and then succeeds, so the reopened client is able to read.
    fApi.Script(c.Routine, {c.Status, 0});
    // The handle is kept so the test can tell whether the connection now holds a different client.
    const afc_client_t before = fConnection->AfcClient();
    fApi.ClearCalls();
    {
      auto stream = fFileSystem->CreateReadOnlyStream("/a.bin");
      char buffer[6];
      EXPECT_THROW(stream->Read(buffer, 6), EStreamError);
      if (c.Replaced) {
        // After a break the second read throws without reaching the library, so the routine is
        // called only once.
        EXPECT_THROW(stream->Read(buffer, 6), EStreamError);  // a broken client is not asked again
        EXPECT_EQ(std::count_if(fApi.Calls().begin(), fApi.Calls().end(),
                                [&](const std::string& ACall) { return ACall.rfind(c.Routine, 0) == 0; }),
                  1);
      }
    }
    // Neither a broken client nor a failed open leads to afc_file_close.
    EXPECT_EQ(fApi.CountOf("afc_file_close"), 0);

    fApi.ClearCalls();
    // This is the next access of the file system, the point where a broken client gets replaced.
    EXPECT_TRUE(fFileSystem->FileExists("/a.bin"));
    auto stream = fFileSystem->CreateReadOnlyStream("/a.bin");
    char buffer[7] = {};
    EXPECT_EQ(stream->Read(buffer, 6), 6);
    EXPECT_STREQ(buffer, "abcdef");
    if (c.Replaced) {
      EXPECT_NE(fConnection->AfcClient(), before);
      // The replacement frees the old file client, opens its own lockdown session and service,
      // frees both, and only then runs the requested call.
      const std::vector<std::string> reopen = {"afc_client_free",
                                               "lockdown_client_new_with_handshake",
                                               "lockdown_start_service com.apple.afc",
                                               "afc_client_new",
                                               "lockdown_service_descriptor_free",
                                               "lockdown_client_free",
                                               "afc_get_file_info /a.bin"};
      // The reopen calls are the first seven of the log, ahead of everything else this access
      // does.
      EXPECT_EQ(std::vector<std::string>(fApi.Calls().begin(), fApi.Calls().begin() + 7), reopen);
      const auto lines = fLog->Lines();
      EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& ALine) {
        return ALine.find("stopped answering; opening it again") != std::string::npos;
      }));
    } else {
      EXPECT_EQ(fConnection->AfcClient(), before);
      EXPECT_EQ(fApi.CountOf("afc_client_new"), 0);
    }
    // The other services of the connection stay as they were in both outcomes.
    EXPECT_TRUE(fConnection->Accessible());
    EXPECT_NE(fConnection->SysLogRelayClient(), nullptr);
    EXPECT_NE(fConnection->InstallationProxyHandle(), nullptr);
    // Scripting goes back to success so the next case starts from a working library.
    fApi.Script(c.Routine, {0});
  }
  // Destroying the connection has to free every handle exactly once.
  fConnection.reset();
  EXPECT_EQ(fApi.LiveHandles(), 0u);
  EXPECT_EQ(fApi.BadFrees(), 0);
}

}  // namespace
