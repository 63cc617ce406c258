// The backup client over the scripted device library: the device's messages are queued, its raw
// bytes laid out byte for byte, and what the client sends back is checked the same way.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "backup/AppleMobileDeviceBackupFileAccess.h"
#include "backup/MobileDeviceBackup2.h"
#include "device/plist/LibPList.h"
#include "platform/TempFiles.h"
#include "support/ChildProcess.h"
#include "tests/backup/BackupTestSupport.h"
#include "tests/backup/fixtures/BackupBuilder.h"
#include "tests/device/ios/FakeiMobileDeviceApi.h"

using fixtures::TBackupBuilder;
namespace fs = std::filesystem;

namespace {

std::string BE32(uint32_t AValue) {
  return {char(AValue >> 24), char(AValue >> 16), char(AValue >> 8), char(AValue)};
}
// What the device sends for names and blocks.
std::string Name(const std::string& AText) { return BE32(static_cast<uint32_t>(AText.size())) + AText; }
std::string Block(uint8_t ACode, const std::string& AData = {}) {
  return BE32(static_cast<uint32_t>(AData.size()) + 1) + char(ACode) + AData;
}
std::string FileData(const std::string& AData) { return Block(12, AData) + Block(0); }

// A backup folder made here, as the device uploads it: its folders, and each file with its data.
// A hashed file (a name longer than 40 characters) goes under AHashedDevicePath when one is given.
struct TFolderUpload {
  std::vector<std::string> Folders;
  std::vector<std::tuple<std::string, std::string, std::string>> Files;
};

TFolderUpload UploadOf(const std::string& ASource, const std::string& AHashedDevicePath = {}) {
  std::set<std::string> folders = {""};
  TFolderUpload upload;
  for (const auto& entry : fs::recursive_directory_iterator(ASource)) {
    const std::string relative = entry.path().string().substr(ASource.size());
    if (entry.is_directory()) {
      folders.insert("/" + relative);
      continue;
    }
    const std::string devicePath =
        !AHashedDevicePath.empty() && relative.size() > 40 ? AHashedDevicePath : "/" + relative;
    upload.Files.emplace_back(devicePath, "/" + relative,
                              FileData(TBackupBuilder::ReadBytes(entry.path().string())));
  }
  upload.Folders.assign(folders.begin(), folders.end());
  return upload;
}
const std::string kEnd = BE32(0);

// The process's peak resident size so far, in MiB: a hostile length that were allocated would
// show here even when the run fails for another reason afterwards.
long PeakResidentMiB() {
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
}

// A device-link message: its name and the elements after it.
class TMessage {
 public:
  explicit TMessage(const std::string& AName) : fList(plrntArray) { fList.GetAsArray().AddString(AName); }
  TMessage& String(const std::string& AValue) {
    fList.GetAsArray().AddString(AValue);
    return *this;
  }
  TMessage& Strings(const std::vector<std::string>& AValues) {
    TPropertyListArray& array = fList.GetAsArray().AddArray()->GetAsArray();
    for (const std::string& value : AValues) array.AddString(value);
    return *this;
  }
  TMessage& Pairs(const std::vector<std::pair<std::string, std::string>>& APairs) {
    TPropertyListDictionary& dict = fList.GetAsArray().AddDictionary()->GetAsDictionary();
    for (const auto& [key, value] : APairs) dict.AddString(key, value);
    return *this;
  }
  TMessage& Real(double AValue) {
    fList.GetAsArray().AddReal(AValue);
    return *this;
  }
  TMessage& Unsigned(uint64_t AValue) {
    fList.GetAsArray().AddUnsignedInteger(AValue);
    return *this;
  }
  TMessage& Result(uint64_t ACode, const std::string& ADescription = {}) {
    TPropertyListDictionary& dict = fList.GetAsArray().AddDictionary()->GetAsDictionary();
    dict.AddUnsignedInteger("ErrorCode", ACode);
    if (!ADescription.empty()) dict.AddString("ErrorDescription", ADescription);
    return *this;
  }
  plist_t Native() const { return fList.SaveToNative(); }

 private:
  TPropertyList fList;
};

class MobileDeviceBackup2Test : public ::testing::Test {
 public:
  // Also starts over within a test: a new device, client and log.
  void SetUp() override {
    fApi = std::make_unique<TFakeiMobileDeviceApi>();
    fLog = std::make_shared<TRecordingDebugLog>();
    fClient = std::make_unique<TMobileDeviceBackup2>(fApi.get(), &fPListApi, fLog);
    fSleeps.clear();
    fRoot = platform::Temp::CreateTempFolder("mb2root");
    fDevice = fRoot + kUdid + "/";
    fApi->LockdownValueFor = [this](const std::string& ADomain, const std::string& AKey) -> plist_t {
      if (!ADomain.empty() || !AKey.empty())
        return fDomainValues.count(ADomain + "/" + AKey) ? fDomainValues[ADomain + "/" + AKey]() : nullptr;
      TPropertyList values;
      values.GetAsDictionary().AddString("BuildVersion", "19E258");
      values.GetAsDictionary().AddString("DeviceName", "Kitchen Phone");
      values.GetAsDictionary().AddString("ProductVersion", "15.4.1");
      return values.SaveToNative();
    };
    fClient->SetSleep([this](uint32_t AMs) { fSleeps.push_back(AMs); });
    fClient->SetFreeSpace([this](const std::string&) { return fFreeSpace; });
  }

  void Queue(const TMessage& AMessage) { fApi->Backup2Messages.push_back(AMessage.Native()); }
  void QueueClose(uint64_t ACode = 0) { Queue(TMessage("DLMessageProcessMessage").Result(ACode, "done")); }
  // Creates the device folder and a two-letter folder as the device does first.
  void QueueFolders(const std::vector<std::string>& AFolders) {
    for (const std::string& folder : AFolders)
      Queue(TMessage("DLMessageCreateDirectory").String(kUdid + folder));
  }
  // One batch of received files: (device path, backup path, blocks).
  void QueueUpload(const std::vector<std::tuple<std::string, std::string, std::string>>& AFiles,
                   const std::string& ATail = kEnd) {
    uint64_t total = 0;
    for (const auto& [devicePath, backupPath, blocks] : AFiles) {
      fApi->Backup2Incoming += Name(devicePath) + Name(kUdid + backupPath) + blocks;
      total += blocks.size();
    }
    fApi->Backup2Incoming += ATail;
    Queue(TMessage("DLMessageUploadFiles").Strings({}).Real(12.5).Unsigned(total));
  }

  bool Run(TGetBackupPassword APassword = {}) {
    return fClient->ExecuteBackup(kUdid, fRoot, std::move(APassword));
  }

  std::unique_ptr<TPropertyList> FileMap() { return TPropertyList::FromFile(fDevice + "FileMap.plist"); }
  int Logged(const std::string& APrefix) { return LinesStartingWith(*fLog, APrefix); }

  std::string fRoot, fDevice;
  std::unique_ptr<TFakeiMobileDeviceApi> fApi;
  TLibPListApi fPListApi;
  std::shared_ptr<TRecordingDebugLog> fLog;
  std::unique_ptr<TMobileDeviceBackup2> fClient;
  std::vector<uint32_t> fSleeps;
  std::optional<uint64_t> fFreeSpace = 123456789;
  std::map<std::string, std::function<plist_t()>> fDomainValues;  // "<domain>/<key>"
};

}  // namespace

TEST_F(MobileDeviceBackup2Test, ACompleteRunWritesTheFilesTheMapAndTheDescription) {
  const std::string id(40, 'a');
  QueueFolders({"", "/aa", "/bb"});
  QueueUpload(
      {{"/.b/6/Library/SMS/sms.db", "/aa/" + id, FileData("sms")},
       {"/.ba/Library/Notes/notes.sqlite", "/bb/" + std::string(40, 'b'), FileData("notes")},
       {"/var/tmp/scratch", "/bb/" + std::string(40, 'c'), FileData("tmp")},
       {"/mobile/Containers/Data/Application/X/Documents/a", "/bb/" + std::string(40, 'd'), FileData("app")},
       {"/.b/7/library/sms/SMS.DB", "/bb/" + std::string(40, 'e'), FileData("later")}});
  QueueClose();
  ASSERT_TRUE(Run());

  EXPECT_EQ(TBackupBuilder::ReadBytes(fDevice + "aa/" + id), "sms");
  std::unique_ptr<TPropertyList> map = FileMap();
  const TPropertyListDictionary& entries = map->GetAsDictionary();
  EXPECT_EQ(entries.Count(), 3);  // /var/tmp left out; two spellings of sms.db give one key
  EXPECT_EQ(entries["/Library/Notes/notes.sqlite"]->GetAsString(), "bb/" + std::string(40, 'b'));
  EXPECT_EQ(entries["/Containers/Data/Application/X/Documents/a"]->GetAsString(),
            "bb/" + std::string(40, 'd'));
  EXPECT_TRUE(entries.KeyExists("/Library/SMS/sms.db"));
  EXPECT_EQ(Logged("5 file(s) received"), 1);

  std::unique_ptr<TPropertyList> info = TPropertyList::FromFile(fDevice + "Info.plist");
  const TPropertyListDictionary& values = info->GetAsDictionary();
  EXPECT_EQ(values["Device Name"]->GetAsString(), "Kitchen Phone");
  EXPECT_EQ(values["Display Name"]->GetAsString(), "Kitchen Phone");
  EXPECT_EQ(values["Target Identifier"]->GetAsString(), kUdid);
  EXPECT_EQ(values["Product Version"]->GetAsString(), "15.4.1");
  EXPECT_FALSE(values.KeyExists("IMEI"));
  EXPECT_EQ(values["Minimum iTunes Version"]->GetAsString(), "10.0.1");
  EXPECT_EQ(values["iTunes Settings"]->GetAsDictionary().Count(), 0);

  // The full backup was asked for; three folders and one batch were answered, each with status 0.
  EXPECT_EQ(fApi->CountOf("mobilebackup2_send_request Backup " + kUdid), 1);
  EXPECT_TRUE(fApi->Backup2RequestOptions->GetAsDictionary()["ForceFullBackup"]->GetAsBoolean());
  ASSERT_EQ(fApi->Backup2StatusResponses.size(), 4u);
  EXPECT_EQ(fApi->Backup2StatusResponses[0].Payload, nullptr);
  EXPECT_EQ(fApi->Backup2StatusResponses[3].Payload->GetAsDictionary().Count(), 0);
  for (const auto& response : fApi->Backup2StatusResponses) EXPECT_EQ(response.Code, 0);
  // The lock was taken and given back; everything opened was freed.
  EXPECT_EQ(fApi->CountOf("afc_file_open /com.apple.itunes.lock_sync 2"), 1);
  EXPECT_EQ(fApi->CountOf("afc_file_lock"), 2);
  EXPECT_EQ(fApi->CountOf("afc_file_close"), 1);
  EXPECT_EQ(fApi->LiveHandles(), 0u);
  EXPECT_EQ(fApi->BadFrees(), 0);
  // Folders hold personal data: owner only.
  struct stat folder {};
  ASSERT_EQ(::stat(fDevice.c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
}

TEST_F(MobileDeviceBackup2Test, DeviceValuesAndApplicationsFillInfoPList) {
  fDomainValues["com.apple.iTunes/"] = [] {
    TPropertyList settings;
    settings.GetAsDictionary().AddBoolean("SyncDataWithiTunes", true);
    return settings.SaveToNative();
  };
  fDomainValues["com.apple.mobile.iTunes/MinITunesVersion"] = [this] {
    return fPListApi.plist_new_string("12.5.1");
  };
  fApi->AddFile("/iTunes_Control/iTunes/iTunesPrefs", "prefs");
  fApi->AddFile("/Books/iBooksData2.plist", "books");
  QueueClose();
  ASSERT_TRUE(Run());
  std::unique_ptr<TPropertyList> info = TPropertyList::FromFile(fDevice + "Info.plist");
  const TPropertyListDictionary& values = info->GetAsDictionary();
  EXPECT_EQ(values["Minimum iTunes Version"]->GetAsString(), "12.5.1");
  EXPECT_TRUE(values["iTunes Settings"]->GetAsDictionary()["SyncDataWithiTunes"]->GetAsBoolean());
  EXPECT_EQ(values["iTunes Files"]->GetAsDictionary().Count(), 1);
  EXPECT_EQ(values["iTunes Files"]->GetAsDictionary()["iTunesPrefs"]->GetAsData().Size(), 5);
  EXPECT_EQ(values["iBooks Data 2"]->GetAsData().Size(), 5);
}

TEST_F(MobileDeviceBackup2Test, FilesGoToTheDeviceInBlocksOfAtMost32768Bytes) {
  QueueFolders({""});
  std::string big(70000, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  // The device sends the files it later asks for; the empty one, Status.plist is made.
  QueueUpload({{"/Manifest.db", "/Manifest.db",
                Block(12, big.substr(0, 40000)) + Block(12, big.substr(40000)) + Block(0)},
               {"/empty", "/empty", Block(0)}});
  Queue(TMessage("DLMessageDownloadFiles")
            .Strings({kUdid + "/Manifest.db", kUdid + "/empty", kUdid + "/Status.plist"}));
  Queue(TMessage("DLMessageDownloadFiles").Strings({}));
  QueueClose();
  ASSERT_TRUE(Run());

  const std::string manifest = kUdid + "/Manifest.db", empty = kUdid + "/empty",
                    status = kUdid + "/Status.plist";
  const std::string statusBytes = TBackupBuilder::ReadBytes(fDevice + "Status.plist");
  EXPECT_EQ(statusBytes.rfind("bplist00", 0), 0u);
  const std::string expected = Name(manifest) + Block(12, big.substr(0, 32768)) +
                               Block(12, big.substr(32768, 32768)) + Block(12, big.substr(65536)) + Block(0) +
                               Name(empty) + Block(12) + Block(0) + Name(status) + Block(12, statusBytes) +
                               Block(0) + kEnd + kEnd;
  ASSERT_EQ(fApi->Backup2Sent.size(), expected.size());
  EXPECT_TRUE(fApi->Backup2Sent == expected);
  EXPECT_EQ(Block(12, big.substr(65536)).substr(0, 5), BE32(4465) + char(12));
}

TEST_F(MobileDeviceBackup2Test, ReceivedBlocksEndAFileAsTheDeviceSends) {
  struct TCase {
    const char* Name;
    std::string Blocks;   // after the two names
    uint32_t MaxPerRead;  // 0: whole
    bool Kept;            // the file is in FileMap.plist with Content
    std::string Content;
    const char* LogLine;
  };
  const TCase cases[] = {
      {"data, then success", FileData("abc"), 0, true, "abc", nullptr},
      {"data, then an error block", Block(12, "abc") + Block(11, "device note"), 0, true, "abc",
       "Received error message from device: device note"},
      {"only an error block", Block(11, "no such file"), 0, true, "",
       "Received error message from device: no such file"},
      {"every read short", Block(12, std::string(70000, 'x')) + Block(0), 7, true, std::string(70000, 'x'),
       nullptr},
      {"a zero length ends the file", Block(12, "ab") + kEnd, 0, true, "ab", nullptr},
  };
  for (const TCase& c : cases) {
    SetUp();
    fApi->Backup2MaxRawPerCall = c.MaxPerRead;
    QueueFolders({""});
    QueueUpload({{"/Library/f", "/f", c.Blocks}});
    QueueClose();
    EXPECT_TRUE(fClient->ExecuteBackup(kUdid, fRoot, {})) << c.Name;
    if (c.LogLine) {
      EXPECT_EQ(Logged(c.LogLine), 1) << c.Name;
    }
    std::unique_ptr<TPropertyList> map = FileMap();
    ASSERT_TRUE(map->GetAsDictionary().KeyExists("/Library/f")) << c.Name;
    EXPECT_TRUE(TBackupBuilder::ReadBytes(fDevice + "f") == c.Content) << c.Name;
  }
}

TEST_F(MobileDeviceBackup2Test, ALostConnectionFailsTheRun) {
  // The device falls silent in the middle of a file.
  QueueFolders({""});
  QueueUpload({{"/Library/f", "/f", Block(12, "abc").substr(0, 6)}}, "");
  QueueClose();
  EXPECT_FALSE(Run());
  EXPECT_FALSE(fs::exists(fDevice + "FileMap.plist"));
  EXPECT_TRUE(fs::exists(fDevice + "Info.plist"));  // what is known is still written
  EXPECT_GE(Logged("mobilebackup2_receive_raw - file chunk - did not receive all bytes"), 1);
}

// A pipe planted in the backup folder during a run (the run starts by removing the old backup),
// where the device's file goes or where a file it asks for lies: the run neither waits on it for
// ever nor writes the device's data through it. Each run goes in a child process, so a run that
// would wait is ended and fails the case.
TEST_F(MobileDeviceBackup2Test, APipePlantedInTheBackupNeitherHoldsTheRunNorTakesItsData) {
  enum { kRunTrue = 0, kRunFalse = 1, kDataThroughThePipe = 2 };
  struct TCase {
    const char* Name;
    const char* Pipe;  // in the device folder
    bool Reader;       // something holds the pipe open for reading
    int Exit;
  };
  const TCase cases[] = {
      {"received where a pipe nobody reads stands", "f", false, kRunTrue},
      {"received where a pipe with a reader stands", "f", true, kRunTrue},
      {"asked for where a pipe stands", "Manifest.db", false, kRunFalse},
  };
  for (const TCase& c : cases) {
    SetUp();
    const std::string pipe = fDevice + c.Pipe;
    const bool received = std::string(c.Pipe) == "f";
    QueueFolders({""});
    QueueUpload({{"/Library/f", "/f", FileData("abc")}});
    if (!received) Queue(TMessage("DLMessageDownloadFiles").Strings({kUdid + "/Manifest.db"}));
    QueueClose();
    // The device is not ready once its folder is made: the pipe is planted meanwhile.
    fApi->Backup2Messages.insert(fApi->Backup2Messages.begin() + 1, nullptr);
    int reader = -1;
    fClient->SetSleep([&](uint32_t) {
      if (::mkfifo(pipe.c_str(), 0600) == 0 && c.Reader) reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
    });
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const bool completed = Run();
      char byte;
      if (reader >= 0 && ::read(reader, &byte, 1) > 0) ::_exit(kDataThroughThePipe);
      ::_exit(completed ? kRunTrue : kRunFalse);
    }
    const int status = WaitForChildOrKill(child, std::chrono::seconds(60));
    ASSERT_TRUE(WIFEXITED(status)) << c.Name << ": the run did not end";
    EXPECT_EQ(WEXITSTATUS(status), c.Exit) << c.Name;
    if (received) {
      // The received file took the pipe's place (a pipe is never opened here: that would wait).
      ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(fDevice + "f"))) << c.Name;
      EXPECT_EQ(TBackupBuilder::ReadBytes(fDevice + "f"), "abc") << c.Name;
      EXPECT_TRUE(FileMap()->GetAsDictionary().KeyExists("/Library/f")) << c.Name;
    } else {
      EXPECT_FALSE(fs::exists(fDevice + "FileMap.plist")) << c.Name;
    }
  }
}

// A link planted in the backup folder during a run, where a file the device asks for lies or as a
// folder on its way: nothing from outside goes to the device.
TEST_F(MobileDeviceBackup2Test, AFileAskedForIsNeverReadThroughALinkPlantedInTheBackup) {
  struct TCase {
    const char* Name;
    const char* Asked;  // below the device folder
    const char* Link;   // planted below the device folder
    bool ToFolder;      // the link names the outside folder, else the outside file
  };
  const TCase cases[] = {
      {"the file a link", "Manifest.db", "Manifest.db", false},
      {"a folder on the way a link", "dir/data", "dir", true},
  };
  for (const TCase& c : cases) {
    SetUp();
    const std::string outside = platform::Temp::CreateTempFolder("outside");
    TBackupBuilder::WriteBytes(outside + "data", "secret");
    QueueFolders({""});
    Queue(TMessage("DLMessageDownloadFiles").Strings({kUdid + "/" + c.Asked}));
    QueueClose();
    // Planted once the old backup is gone and the device's folder is made.
    fApi->Backup2Messages.insert(fApi->Backup2Messages.begin() + 1, nullptr);
    fClient->SetSleep([&](uint32_t) {
      std::error_code ignored;
      if (c.ToFolder)
        fs::create_directory_symlink(outside, fDevice + c.Link, ignored);
      else
        fs::create_symlink(outside + "data", fDevice + c.Link, ignored);
    });
    EXPECT_FALSE(Run()) << c.Name;
    ASSERT_TRUE(fs::is_symlink(fDevice + c.Link)) << c.Name;  // the link was in place when asked for
    EXPECT_EQ(fApi->Backup2Sent.find("secret"), std::string::npos) << c.Name;
    EXPECT_EQ(TBackupBuilder::ReadBytes(outside + "data"), "secret") << c.Name;
    fs::remove_all(outside);
  }
}

TEST_F(MobileDeviceBackup2Test, AnOversizedErrorBlockEndsTheRunWithoutAllocatingIt) {
  struct TCase {
    const char* Name;
    std::string Blocks;
    bool Passes;  // the run completes and the block's text is logged
  };
  const std::string limit(TMobileDeviceBackup2::kMaxMessageBlockSize, 'e');
  const TCase cases[] = {
      {"an error block claiming 4 GiB", BE32(0xFFFFFFFFu) + char(11) + "short", false},
      {"after data blocks", Block(12, "abc") + BE32(0xFFFFFFFFu) + char(11) + "short", false},
      {"a block of an unknown kind", BE32(TMobileDeviceBackup2::kMaxMessageBlockSize + 2) + char(99), false},
      {"an error block at the limit", Block(11, limit), true},
  };
  for (const TCase& c : cases) {
    SetUp();
    const long before = PeakResidentMiB();
    QueueFolders({""});
    QueueUpload({{"/Library/f", "/f", c.Blocks}});
    QueueClose();
    EXPECT_EQ(Run(), c.Passes) << c.Name;
    EXPECT_LT(PeakResidentMiB() - before, 256) << c.Name;
    EXPECT_EQ(Logged("A block of "), c.Passes ? 0 : 1) << c.Name;
    EXPECT_EQ(Logged("Received error message from device: eeee"), c.Passes ? 1 : 0) << c.Name;
    EXPECT_EQ(fs::exists(fDevice + "FileMap.plist"), c.Passes) << c.Name;
    // Nothing after the block was read as if it were protocol.
    if (!c.Passes) {
      EXPECT_EQ(fApi->Backup2Messages.size(), 1u) << c.Name;
    }
  }
}

TEST_F(MobileDeviceBackup2Test, AFileMapTheDeviceSentNeverOutlivesAFailedRun) {
  TPropertyList planted;
  planted.GetAsDictionary().AddString("/Library/SMS/sms.db", "f");
  const std::string plantedFile = platform::Temp::CreateTempFile(".plist");
  planted.SaveToFileXml(plantedFile);
  const std::string plantedBytes = TBackupBuilder::ReadBytes(plantedFile);
  struct TCase {
    const char* Name;
    std::function<void(MobileDeviceBackup2Test&)> End;
    bool Completes;
  };
  const TCase cases[] = {
      {"closed with an error", [](auto& t) { t.QueueClose(105); }, false},
      {"disconnected", [](auto& t) { t.Queue(TMessage("DLMessageDisconnect")); }, false},
      {"a handler failed", [](auto& t) { t.Queue(TMessage("DLMessageCreateDirectory").String("/etc")); },
       false},
      {"silent to the end", [](auto&) {}, false},
      {"completed", [](auto& t) { t.QueueClose(0); }, true},
  };
  for (const TCase& c : cases) {
    SetUp();
    QueueFolders({""});
    QueueUpload(
        {{"/Library/f", "/f", FileData("data")}, {"/Library/map", "/FileMap.plist", FileData(plantedBytes)}});
    c.End(*this);
    EXPECT_EQ(Run(), c.Completes) << c.Name;
    if (!c.Completes) {
      EXPECT_FALSE(fs::exists(fDevice + "FileMap.plist")) << c.Name;
      continue;
    }
    // A good run's map is the program's own, whatever the device sent under that name.
    std::unique_ptr<TPropertyList> map = FileMap();
    EXPECT_FALSE(map->GetAsDictionary().KeyExists("/Library/SMS/sms.db")) << c.Name;
    EXPECT_TRUE(map->GetAsDictionary().KeyExists("/Library/f")) << c.Name;
  }
}

TEST_F(MobileDeviceBackup2Test, AnOverlongNameEndsTheListAndTheRun) {
  QueueFolders({""});
  fApi->Backup2Incoming = BE32(4097) + std::string(4097, 'n');
  Queue(TMessage("DLMessageUploadFiles").Strings({}).Real(1).Unsigned(4101));
  QueueClose();
  EXPECT_FALSE(Run());
  EXPECT_EQ(Logged("Maximum filename length (4096) exceeded: 4097"), 1);
  EXPECT_FALSE(fs::exists(fDevice + "FileMap.plist"));
  EXPECT_EQ(fApi->Backup2Messages.size(), 1u);  // the closing message was never read
}

TEST_F(MobileDeviceBackup2Test, ACancelInAFileLeavesItOutOfEverything) {
  std::string big(100000, 'z');
  QueueFolders({""});
  QueueUpload(
      {{"/Library/big", "/big", Block(12, big) + Block(0)}, {"/Library/next", "/next", FileData("n")}});
  QueueClose();
  int reports = 0;
  fClient->SetOnProgress([&](void*, const std::string& AOperation, bool& ACancel, const std::string& AItem,
                             uint64_t, uint64_t, double) {
    ++reports;
    if (AOperation == "Downloading files to computer" && AItem == "/Library/big") ACancel = true;
  });
  EXPECT_FALSE(Run());
  EXPECT_GT(reports, 0);
  EXPECT_EQ(Logged("Received abort signal. Terminating."), 1);
  EXPECT_FALSE(fs::exists(fDevice + "FileMap.plist"));
  // The partial file stays, but nothing lists it, and nothing after it is received.
  EXPECT_EQ(fs::file_size(fDevice + "big"), 32768u);
  EXPECT_FALSE(fs::exists(fDevice + "next"));
  EXPECT_EQ(fApi->CountOf("afc_file_lock"), 2);
}

TEST_F(MobileDeviceBackup2Test, PathsOutsideTheDeviceFolderFailTheRunAndTouchNothing) {
  const std::string outside = fRoot + "outside";
  struct TCase {
    const char* Name;
    std::function<void(MobileDeviceBackup2Test&)> Queue;
  };
  const std::string other = "00008101-FFFFFFFFFFFFFFFF";
  const TCase cases[] = {
      {"create directory",
       [&](auto& t) { t.Queue(TMessage("DLMessageCreateDirectory").String(kUdid + "/../outside")); }},
      {"create in another device's folder",
       [&](auto& t) { t.Queue(TMessage("DLMessageCreateDirectory").String(other)); }},
      {"upload",
       [&](auto& t) {
         t.QueueUpload({{"/Library/f", "/../outside/f", FileData("evil")}});
       }},
      {"download",
       [&](auto& t) { t.Queue(TMessage("DLMessageDownloadFiles").Strings({kUdid + "/../outside/secret"})); }},
      {"move",
       [&](auto& t) {
         t.Queue(TMessage("DLMessageMoveItems").Pairs({{kUdid + "/a", kUdid + "/../outside/a"}}));
       }},
      {"remove",
       [&](auto& t) { t.Queue(TMessage("DLMessageRemoveItems").Strings({kUdid + "/../outside"})); }},
      {"copy",
       [&](auto& t) {
         t.Queue(TMessage("DLMessageCopyItem").String(kUdid + "/../outside/secret").String(kUdid + "/x"));
       }},
      {"list", [&](auto& t) { t.Queue(TMessage("DLContentsOfDirectory").String("/etc")); }},
  };
  for (const TCase& c : cases) {
    SetUp();
    fs::create_directories(outside);
    TBackupBuilder::WriteBytes(outside + "/secret", "secret");
    TBackupBuilder::WriteBytes(outside + "/a", "a");
    QueueFolders({""});
    TBackupBuilder::WriteBytes(fRoot + "seed", "");
    c.Queue(*this);
    QueueClose();
    EXPECT_FALSE(fClient->ExecuteBackup(kUdid, fRoot, {})) << c.Name;
    EXPECT_EQ(TBackupBuilder::ReadBytes(outside + "/secret"), "secret") << c.Name;
    EXPECT_EQ(TBackupBuilder::ReadBytes(outside + "/a"), "a") << c.Name;
    EXPECT_FALSE(fs::exists(outside + "/f")) << c.Name;
    EXPECT_FALSE(fs::exists(fRoot + other)) << c.Name;
    EXPECT_EQ(fApi->Backup2Sent.find("secret"), std::string::npos) << c.Name;
    EXPECT_EQ(fApi->Backup2StatusResponses.size(), 1u) << c.Name;  // the first folder only
    EXPECT_FALSE(fs::exists(fDevice + "FileMap.plist")) << c.Name;
    fs::remove_all(outside);
  }
}

TEST_F(MobileDeviceBackup2Test, ABackupFolderThatIsALinkIsRefusedAndItsTargetKept) {
  const std::string victim = platform::Temp::CreateTempFolder("victim");
  TBackupBuilder::WriteBytes(victim + "precious", "precious");
  fs::create_directory_symlink(victim, fRoot + kUdid);
  QueueFolders({""});
  QueueClose();
  EXPECT_FALSE(Run());
  EXPECT_EQ(Logged("Refusing a backup into \"" + fDevice + "\": the folder is a symbolic link"), 1);
  EXPECT_EQ(fApi->CountOf("idevice_new"), 0);
  EXPECT_EQ(TBackupBuilder::ReadBytes(victim + "precious"), "precious");
  EXPECT_EQ(std::distance(fs::directory_iterator(victim), fs::directory_iterator()), 1);
  EXPECT_TRUE(fs::is_symlink(fRoot + kUdid));
}

TEST_F(MobileDeviceBackup2Test, RemovingFoldersNeverFollowsALinkInThem) {
  // A link left in the old backup and one in a folder the device removes: both go, their
  // targets stay.
  const std::string victim = platform::Temp::CreateTempFolder("victim");
  TBackupBuilder::WriteBytes(victim + "precious", "precious");
  fs::create_directories(fDevice + "old");
  fs::create_directory_symlink(victim, fDevice + "old/link");
  QueueFolders({"", "/tmp"});
  Queue(TMessage("DLMessageRemoveItems").Strings({kUdid + "/tmp"}));
  QueueClose();
  // The link inside the folder the device removes is planted once the old backup is gone.
  fApi->Backup2Messages.insert(fApi->Backup2Messages.begin() + 2, nullptr);
  fClient->SetSleep([&](uint32_t) { fs::create_directory_symlink(victim, fDevice + "tmp/link"); });
  EXPECT_TRUE(Run());
  EXPECT_FALSE(fs::exists(fs::symlink_status(fDevice + "old")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(fDevice + "tmp")));
  EXPECT_EQ(TBackupBuilder::ReadBytes(victim + "precious"), "precious");
}

TEST_F(MobileDeviceBackup2Test, MovesCopiesAndRemovalsKeepTheMapTrue) {
  const std::string a(40, 'a'), b(40, 'b');
  QueueFolders({"", "/Snapshot", "/Snapshot/aa", "/bb"});
  QueueUpload({{"/Library/A", "/Snapshot/aa/" + a, FileData("A")},
               {"/Library/B", "/bb/" + b, FileData("B")},
               {"/Library/Gone", "/bb/gone", FileData("G")}});
  Queue(TMessage("DLMessageMoveItems").Pairs({{kUdid + "/Snapshot/aa", kUdid + "/aa"}}).Real(0).Real(50));
  Queue(TMessage("DLMessageMoveFiles").Pairs({{kUdid + "/bb/" + b, kUdid + "/bb/moved"}}));
  Queue(TMessage("DLMessageCopyItem").String(kUdid + "/bb/moved").String(kUdid + "/bb/copy"));
  Queue(TMessage("DLMessageRemoveItems")
            .Strings({kUdid + "/bb/gone", "  ", kUdid + "/Snapshot", kUdid + "/missing"}));
  QueueClose();
  ASSERT_TRUE(Run());
  std::unique_ptr<TPropertyList> map = FileMap();
  const TPropertyListDictionary& entries = map->GetAsDictionary();
  EXPECT_EQ(entries["/Library/A"]->GetAsString(), "aa/" + a);
  EXPECT_EQ(entries["/Library/B"]->GetAsString(), "bb/copy");
  EXPECT_FALSE(entries.KeyExists("/Library/Gone"));
  EXPECT_FALSE(fs::exists(fDevice + "Snapshot"));
  EXPECT_EQ(TBackupBuilder::ReadBytes(fDevice + "bb/moved"), "B");
  // Removed for good, not moved to a trash folder.
  EXPECT_FALSE(fs::exists(fDevice + "bb/gone"));
}

TEST_F(MobileDeviceBackup2Test, AFolderCopyCopiesItsTreeWithoutFollowingLinks) {
  const std::string a(40, 'a'), b(40, 'b');
  const std::string victim = platform::Temp::CreateTempFolder("victim");
  TBackupBuilder::WriteBytes(victim + "precious", "precious");
  QueueFolders({"", "/Snapshot", "/Snapshot/aa", "/Snapshot/aa/deeper", "/old"});
  QueueUpload({{"/Library/A", "/Snapshot/aa/" + a, FileData("A")},
               {"/Library/B", "/Snapshot/aa/deeper/" + b, FileData("B")},
               {"/Library/Old", "/old/stale", FileData("stale")}});
  // Links planted in the folder once it is there: neither followed nor copied.
  Queue(TMessage("DLMessageCopyItem").String(kUdid + "/Snapshot").String(kUdid + "/old"));
  QueueClose();
  fApi->Backup2Messages.insert(fApi->Backup2Messages.end() - 2, nullptr);
  fClient->SetSleep([&](uint32_t) {
    fs::create_directory_symlink(victim, fDevice + "Snapshot/aa/link");
    fs::create_symlink(victim + "precious", fDevice + "Snapshot/file-link");
  });
  ASSERT_TRUE(Run());
  EXPECT_EQ(TBackupBuilder::ReadBytes(fDevice + "old/aa/" + a), "A");
  EXPECT_EQ(TBackupBuilder::ReadBytes(fDevice + "old/aa/deeper/" + b), "B");
  EXPECT_EQ(TBackupBuilder::ReadBytes(fDevice + "Snapshot/aa/" + a), "A");  // the source stays
  EXPECT_FALSE(fs::exists(fDevice + "old/stale"));                          // copied over the old target
  EXPECT_FALSE(fs::exists(fs::symlink_status(fDevice + "old/aa/link")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(fDevice + "old/file-link")));
  EXPECT_EQ(std::distance(fs::directory_iterator(victim), fs::directory_iterator()), 1);
  for (const auto& response : fApi->Backup2StatusResponses) EXPECT_EQ(response.Code, 0);
  // As for a copied file, the map names the copy.
  std::unique_ptr<TPropertyList> map = FileMap();
  EXPECT_EQ(map->GetAsDictionary()["/Library/A"]->GetAsString(), "old/aa/" + a);
  EXPECT_EQ(map->GetAsDictionary()["/Library/B"]->GetAsString(), "old/aa/deeper/" + b);
}

TEST_F(MobileDeviceBackup2Test, AFolderCopyThatCannotBeMadeFailsTheRun) {
  // Into itself, and from a link to a folder outside: nothing is reported done.
  const std::string victim = platform::Temp::CreateTempFolder("victim");
  TBackupBuilder::WriteBytes(victim + "precious", "precious");
  struct TCase {
    const char* Name;
    std::string Source, Target;
  };
  const TCase cases[] = {
      {"into itself", kUdid + "/Snapshot", kUdid + "/Snapshot/inner"},
      {"through a link", kUdid + "/link/sub", kUdid + "/copy"},
  };
  for (const TCase& c : cases) {
    SetUp();
    fs::create_directories(victim + "sub");
    QueueFolders({"", "/Snapshot"});
    Queue(TMessage("DLMessageCopyItem").String(c.Source).String(c.Target));
    QueueClose();
    fApi->Backup2Messages.insert(fApi->Backup2Messages.end() - 2, nullptr);
    fClient->SetSleep([&](uint32_t) { fs::create_directory_symlink(victim, fDevice + "link"); });
    EXPECT_FALSE(Run()) << c.Name;
    EXPECT_FALSE(fs::exists(fDevice + "copy")) << c.Name;
    EXPECT_FALSE(fs::exists(fDevice + "Snapshot/inner/Snapshot")) << c.Name;
    EXPECT_EQ(TBackupBuilder::ReadBytes(victim + "precious"), "precious") << c.Name;
  }
}

TEST_F(MobileDeviceBackup2Test, ListingsAndFreeSpaceAreAnswered) {
  QueueFolders({"", "/sub"});
  QueueUpload({{"/Library/f", "/f", FileData("12345")}});
  Queue(TMessage("DLContentsOfDirectory").String(kUdid));
  Queue(TMessage("DLMessageGetFreeDiskSpace"));
  QueueClose();
  ASSERT_TRUE(Run());
  ASSERT_EQ(fApi->Backup2StatusResponses.size(), 5u);
  const TPropertyListDictionary& listing = fApi->Backup2StatusResponses[3].Payload->GetAsDictionary();
  EXPECT_EQ(listing.Count(), 2);
  EXPECT_EQ(listing["f"]->GetAsDictionary()["DLFileType"]->GetAsString(), "DLFileTypeRegular");
  EXPECT_EQ(listing["f"]->GetAsDictionary()["DLFileSize"]->GetAsUnsignedInteger(), 5u);
  EXPECT_EQ(listing["sub"]->GetAsDictionary()["DLFileType"]->GetAsString(), "DLFileTypeDirectory");
  EXPECT_EQ(Logged("1 items found"), 1);
  EXPECT_EQ(fApi->Backup2StatusResponses[4].Payload->GetAsUnsignedInteger(), 123456789u);

  // Unknown free space ends the run.
  SetUp();
  fFreeSpace.reset();
  Queue(TMessage("DLMessageGetFreeDiskSpace"));
  QueueClose();
  EXPECT_FALSE(fClient->ExecuteBackup(kUdid, fRoot, {}));
  EXPECT_EQ(Logged("Could not calculate free disk space. Terminating."), 1);
}

TEST_F(MobileDeviceBackup2Test, EachMessageGivesTheOverallProgressFromItsOwnPlace) {
  // Element 1 is the message's list, element 2 holds 22 and element 3 holds 33: the progress shown
  // tells which one was read.
  struct TCase {
    std::string Name;
    char List;  // 'd': a dictionary of moves, 's': a path, else an array of paths
    double Percent;
    bool Answered;
  };
  const std::vector<TCase> cases = {
      {"DLMessageDownloadFiles", 'a', 33, true}, {"DLMessageMoveItems", 'd', 33, true},
      {"DLMessageMoveFiles", 'd', 33, true},     {"DLMessageRemoveItems", 'a', 33, true},
      {"DLMessageRemoveFiles", 'a', 33, true},   {"DLMessageUploadFiles", 'a', 22, true},
      {"DLContentsOfDirectory", 's', 0, true},   {"DLMessageSomethingNew", 'a', 0, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    SetUp();
    QueueFolders({""});
    fApi->Backup2Incoming += kEnd;  // the end of an upload's list of files
    TMessage message(c.Name);
    if (c.List == 'd')
      message.Pairs({});
    else if (c.List == 's')
      message.String(kUdid);
    else
      message.Strings({});
    Queue(message.Real(22).Real(33));
    QueueClose();
    double percent = -1;
    fClient->SetOnProgress([&](void*, const std::string&, bool&, const std::string&, uint64_t, uint64_t,
                               double APercent) { percent = APercent; });
    EXPECT_TRUE(Run());
    EXPECT_EQ(percent, c.Percent);
    // The folder's answer, and the message's own unless nothing handles it.
    EXPECT_EQ(fApi->Backup2StatusResponses.size(), c.Answered ? 2u : 1u);
  }
}

TEST_F(MobileDeviceBackup2Test, FailuresBeforeAndAroundTheLoopAnswerFalse) {
  struct TCase {
    const char* Name;
    std::function<void(std::unique_ptr<TFakeiMobileDeviceApi>&)> Script;
    const char* LogLine;
    bool InfoWritten;
  };
  const TCase cases[] = {
      {"lock held elsewhere", [](auto& api) { api->Script("afc_file_lock", {19}); },
       "Timeout attempting to lock for sync", false},
      {"lock error", [](auto& api) { api->Script("afc_file_lock", {7}); },
       "Error attempting to lock for sync: 7", false},
      {"notification refused", [](auto& api) { api->Script("np_post_notification", {-1}); },
       "np_post_notification failed: -1", false},
      {"request refused", [](auto& api) { api->Script("mobilebackup2_send_request", {-3}); },
       "mobilebackup2_send_message failed: -3", false},
      {"backup service refused",
       [](auto& api) { api->Script("lockdown_start_service_with_escrow_bag", {-17}); },
       "lockdown_start_service_with_escrow_bag (com.apple.mobilebackup2) failed: -17", false},
      {"device error at the end", [](auto& api) { (void)api; }, "Error: 105 - done", true},
  };
  for (const TCase& c : cases) {
    SetUp();
    c.Script(fApi);
    QueueClose(std::string(c.Name) == "device error at the end" ? 105 : 0);
    EXPECT_FALSE(fClient->ExecuteBackup(kUdid, fRoot, {})) << c.Name;
    EXPECT_EQ(Logged(c.LogLine), 1) << c.Name;
    EXPECT_EQ(fs::exists(fDevice + "Info.plist"), c.InfoWritten) << c.Name;
    EXPECT_FALSE(fs::exists(fDevice + "FileMap.plist")) << c.Name;
    EXPECT_EQ(fApi->LiveHandles(), 0u) << c.Name;
  }
  // The lock was tried fifty times, with a pause between two.
  SetUp();
  fApi->Script("afc_file_lock", {19});
  EXPECT_FALSE(Run());
  EXPECT_EQ(fApi->CountOf("afc_file_lock"), 51);  // fifty attempts and the unlock
  EXPECT_EQ(fSleeps.size(), 49u);
}

TEST_F(MobileDeviceBackup2Test, ElevenSilentReceivesEndTheRun) {
  EXPECT_FALSE(Run());
  EXPECT_EQ(fApi->CountOf("mobilebackup2_receive_message"), 11);
  EXPECT_EQ(fSleeps, std::vector<uint32_t>(11, 2000));
  EXPECT_EQ(Logged("Retry attempts exhausted. Terminating."), 1);
  EXPECT_FALSE(fs::exists(fDevice + "FileMap.plist"));
  // A message in between starts the count again.
  SetUp();
  fApi->Backup2Messages = {nullptr, nullptr, nullptr};
  Queue(TMessage("DLMessageCreateDirectory").String(kUdid));
  QueueClose();
  EXPECT_TRUE(Run());
  EXPECT_EQ(Logged("Error: "), 0);  // a run that went well logs no "Error: 0 - ..." line
}

TEST_F(MobileDeviceBackup2Test, AnUnsafeUdidOrRootNamesNoFolder) {
  EXPECT_FALSE(fClient->ExecuteBackup("../evil", fRoot, {}));
  EXPECT_FALSE(fClient->ExecuteBackup(kUdid, "", {}));
  EXPECT_FALSE(fClient->ExecuteBackup(kUdid, "relative/", {}));
  EXPECT_EQ(fApi->CountOf("idevice_new"), 0);
}

// An encrypted backup as the device sends it: the client asks for the password again after a
// wrong one and writes the key cache; the backup file access then gives plain text.
TEST_F(MobileDeviceBackup2Test, AnEncryptedBackupGetsItsKeyCacheAfterAWrongPassword) {
  const std::string source = platform::Temp::CreateTempFolder("encsource");
  {
    TBackupBuilder backup(source, true, "right");
    backup.AddFile("/Library/SMS/sms.db", "HomeDomain", "Library/SMS/sms.db", "secret messages");
    backup.SetWriteFileMap(false);
    backup.Write();
  }
  const TFolderUpload upload = UploadOf(source, "/Library/SMS/sms.db");
  const auto& folders = upload.Folders;
  const auto& files = upload.Files;
  QueueFolders(folders);
  QueueUpload(files);
  QueueClose();
  std::vector<std::string> asked;
  std::vector<std::string> answers = {"wrong", "right"};
  ASSERT_TRUE(Run([&](const std::string& ADeviceName) {
    asked.push_back(ADeviceName);
    return asked.size() <= answers.size() ? answers[asked.size() - 1] : std::string();
  }));
  EXPECT_EQ(asked, (std::vector<std::string>{"Kitchen Phone", "Kitchen Phone"}));
  ASSERT_TRUE(fs::exists(fDevice + "fkc.plist"));
  for (const std::string& line : fLog->Lines()) EXPECT_EQ(line.find("right"), std::string::npos) << line;

  TAppleMobileDeviceBackupFileAccess access(fLog, fRoot);
  const std::string copy = access.CacheCopyOfBackupFile(kUdid, "/Library/SMS/sms.db");
  ASSERT_FALSE(copy.empty());
  EXPECT_EQ(TBackupBuilder::ReadBytes(copy), "secret messages");
  EXPECT_FALSE(fs::exists(fDevice + "sms.db"));

  // No password given: the backup stays without a key cache.
  SetUp();
  QueueFolders(folders);
  QueueUpload(files);
  QueueClose();
  EXPECT_TRUE(Run([](const std::string&) { return std::string(); }));
  EXPECT_FALSE(fs::exists(fDevice + "fkc.plist"));
}

// The derivation of an encrypted backup's keys can take minutes: the progress window's Cancel
// ends it, and the backup stays, without a key cache.
TEST_F(MobileDeviceBackup2Test, CancelEndsTheKeyDerivationOfAnEncryptedBackup) {
  const std::string source = platform::Temp::CreateTempFolder("encsource");
  {
    TBackupBuilder backup(source, true, "right");
    backup.AddFile("/Library/SMS/sms.db", "HomeDomain", "Library/SMS/sms.db", "secret messages");
    // As many rounds as allowed: about a minute of work unless cancelled.
    backup.SetKeyBag(
        TBackupBuilder::WithRecordValue(backup.KeyBag(), "DPIC", TBackupBuilder::BE32(100000000)));
    backup.SetWriteFileMap(false);
    backup.Write();
  }
  const TFolderUpload upload = UploadOf(source);
  const auto& folders = upload.Folders;
  const auto& files = upload.Files;
  QueueFolders(folders);
  QueueUpload(files);
  QueueClose();
  int asked = 0;
  fClient->SetOnProgress([&](void*, const std::string& AOperation, bool& ACancel, const std::string&,
                             uint64_t, uint64_t, double) {
    if (AOperation == "Decrypting backup manifest..." && ++asked == 2) ACancel = true;
  });
  EXPECT_TRUE(Run([](const std::string&) { return std::string("right"); }));
  EXPECT_EQ(asked, 2);  // once as the step starts, once from inside the derivation
  EXPECT_EQ(Logged("Decrypting the backup manifest was cancelled"), 1);
  EXPECT_FALSE(fs::exists(fDevice + "fkc.plist"));
  EXPECT_TRUE(fs::exists(fDevice + "Manifest.plist"));
}
