#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "model/ListErrors.h"
#include "model/LyDevice.h"
#include "platform/TempFiles.h"
#include "support/FakeLyDevice.h"
#include "support/TestDoubles.h"
#include "support/TestFiles.h"

namespace fs = std::filesystem;

namespace {

std::string ReadFile(const std::string& APath) {
  std::ifstream in(APath, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

std::vector<std::string> FolderEntries(const std::string& AFolder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(AFolder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string Bytes(std::size_t ACount) {
  std::string bytes(ACount, '\0');
  for (std::size_t i = 0; i < ACount; ++i) bytes[i] = static_cast<char>(i * 7 + 3);
  return bytes;
}

// A memory stream that remembers the size of every read.
class TCountingStream : public TMemoryStream {
 public:
  using TMemoryStream::TMemoryStream;
  int64_t Read(void* ABuffer, int64_t ACount) override {
    fReads.push_back(ACount);
    return TMemoryStream::Read(ABuffer, ACount);
  }
  std::vector<int64_t> fReads;
};

class LyDevice : public ::testing::Test {
 protected:
  std::string fFolder = platform::Temp::CreateTempFolder("devtest");
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(fFolder, ignored);
  }
};

}  // namespace

TEST(CopyStream, CopiesInChunksWithOneStepEach) {
  struct TCase {
    std::size_t Size;
    int32_t Max;
    std::vector<int64_t> Reads;
  };
  const std::vector<TCase> cases = {
      {61440, 1, {61440}},
      {61441, 1, {61440, 1}},
      {10, 1, {10}},
      {3 * 61440 + 5, 3, {61440, 61440, 61440, 5}},
  };
  for (const TCase& c : cases) {
    TCountingStream source(Bytes(c.Size));
    TMemoryStream target;
    auto progress = std::make_shared<TRecordingProgress>();
    EXPECT_EQ(TLyDevice::CopyStream(source, target, static_cast<int64_t>(c.Size), progress),
              static_cast<int64_t>(c.Size));
    EXPECT_EQ(target.Bytes(), source.Bytes()) << c.Size;
    EXPECT_EQ(source.fReads, c.Reads) << c.Size;
    EXPECT_EQ(progress->Max(), c.Max) << c.Size;
    EXPECT_EQ(progress->Steps(), static_cast<int32_t>(c.Reads.size())) << c.Size;
  }
}

TEST(CopyStream, CountZeroCopiesTheWholeSourceFromItsStart) {
  TMemoryStream source(Bytes(100));
  source.SetPosition(60);
  TMemoryStream target;
  EXPECT_EQ(TLyDevice::CopyStream(source, target, 0, nullptr), 100);
  EXPECT_EQ(target.Bytes(), source.Bytes());
}

TEST(CopyStream, CancelledBeforeTheFirstChunkCopiesNothing) {
  TMemoryStream source(Bytes(200000));
  TMemoryStream target;
  auto progress = std::make_shared<TRecordingProgress>();
  progress->SetCancelled(true);
  EXPECT_EQ(TLyDevice::CopyStream(source, target, 200000, progress), 200000);
  EXPECT_EQ(target.GetSize(), 0);
  EXPECT_EQ(progress->Steps(), 0);
}

TEST(CopyStream, ShortReadRaises) {
  TMemoryStream source(Bytes(10));
  TMemoryStream target;
  EXPECT_THROW(TLyDevice::CopyStream(source, target, 11, nullptr), EReadError);
}

TEST_F(LyDevice, RetainCountNeverGoesBelowZeroAndIsExactUnderContention) {
  TFakeLyDevice device;
  device.ReleaseDevice();
  EXPECT_EQ(device.ReferenceCount(), 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&device] {
      for (int i = 0; i < 20000; ++i) device.RetainDevice();
      for (int i = 0; i < 19999; ++i) device.ReleaseDevice();
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(device.ReferenceCount(), 4);
  EXPECT_EQ(device.GetId(), 1);
}

TEST_F(LyDevice, DownloadCopiesADeviceFileAndMakesTheTargetFolders) {
  TFakeLyDevice device;
  const std::string content = Bytes(150000);
  device.AddFile("/Music/F00/song.mp3", content);
  const std::string target = fFolder + "a/b/song.mp3";
  auto progress = std::make_shared<TRecordingProgress>();
  device.DownloadFile("/Music/F00/song.mp3", target, progress);
  EXPECT_EQ(ReadFile(target), content);
  EXPECT_EQ(progress->Max(), 2);
  EXPECT_EQ(progress->Steps(), 3);
  // Only the file itself is left in the target folder.
  EXPECT_EQ(FolderEntries(fFolder + "a/b"), (std::vector<std::string>{"song.mp3"}));

  // An existing target is replaced; an empty file copies as empty.
  device.AddFile("/empty.txt", "");
  device.DownloadFile("/empty.txt", target);
  EXPECT_TRUE(fs::exists(target));
  EXPECT_EQ(fs::file_size(target), 0u);
}

TEST_F(LyDevice, CancelledOrFailedDownloadLeavesNoPartialFile) {
  TFakeLyDevice device;
  device.AddFile("/big.bin", Bytes(61440 * 3));
  const std::string target = fFolder + "big.bin";

  // Cancelled after the first chunk: no target at all.
  auto progress = std::make_shared<TRecordingProgress>();
  progress->CancelAfterQuestions(1);
  device.DownloadFile("/big.bin", target, progress);
  EXPECT_FALSE(fs::exists(target));
  EXPECT_TRUE(FolderEntries(fFolder).empty());

  // A target from before stays as it was when the next download breaks down half way.
  WriteFile(target, "previous");
  device.SetReadFailureAfter(61440 + 100);
  EXPECT_THROW(device.DownloadFile("/big.bin", target), EReadError);
  EXPECT_EQ(ReadFile(target), "previous");
  EXPECT_EQ(FolderEntries(fFolder), (std::vector<std::string>{"big.bin"}));

  // A missing device file raises and makes nothing.
  EXPECT_ANY_THROW(device.DownloadFile("/missing.bin", fFolder + "missing.bin"));
  EXPECT_EQ(FolderEntries(fFolder), (std::vector<std::string>{"big.bin"}));
}

TEST_F(LyDevice, DeviceFilesAreNeverReadFromTheComputerOutsideItsLocalFolders) {
  TFakeLyDevice device;
  // A file of the computer and a device file with the very same path.
  const std::string local = fFolder + "secret.txt";
  WriteFile(local, "computer's own file");
  device.AddFile(local, "device file");

  device.DownloadFile(local, fFolder + "out1.txt");
  EXPECT_EQ(ReadFile(fFolder + "out1.txt"), "device file");
  EXPECT_EQ(device.StreamsOpened(), 1);

  // Inside a folder the device names as local, the file is read straight from the computer.
  device.SetLocalSourceFolders({fFolder});
  device.DownloadFile(local, fFolder + "out2.txt");
  EXPECT_EQ(ReadFile(fFolder + "out2.txt"), "computer's own file");
  EXPECT_EQ(device.StreamsOpened(), 1);

  // ".." does not lead out of such a folder.
  WriteFile(fFolder + "allowed/inside.txt", "inside");
  device.SetLocalSourceFolders({fFolder + "allowed/"});
  EXPECT_ANY_THROW(device.DownloadFile(fFolder + "allowed/../secret.txt", fFolder + "out3.txt"));
  EXPECT_FALSE(fs::exists(fFolder + "out3.txt"));

  // Nor does a symbolic link inside it: the device's own file of that path is read instead.
  fs::create_symlink(local, fFolder + "allowed/link.txt");
  device.AddFile(fFolder + "allowed/link.txt", "device file behind the link");
  device.DownloadFile(fFolder + "allowed/link.txt", fFolder + "out4.txt");
  EXPECT_EQ(ReadFile(fFolder + "out4.txt"), "device file behind the link");
}

TEST_F(LyDevice, LocalFilesCopyWithTheDevicesChunksProgressAndCancel) {
  TFakeLyDevice device;
  const std::string content = Bytes(150000);
  WriteFile(fFolder + "src/song.mp3", content);
  device.SetLocalSourceFolders({fFolder + "src/"});
  const std::string target = fFolder + "out/a/song.mp3";
  auto progress = std::make_shared<TRecordingProgress>();
  device.DownloadFile(fFolder + "src/song.mp3", target, progress);
  EXPECT_EQ(ReadFile(target), content);
  EXPECT_EQ(device.StreamsOpened(), 0);
  EXPECT_EQ(progress->Max(), 2);
  EXPECT_EQ(progress->Steps(), 3);
  EXPECT_EQ(FolderEntries(fFolder + "out/a"), (std::vector<std::string>{"song.mp3"}));

  // Cancelled before the first call: the target from before stays, nothing else is left.
  WriteFile(target, "previous");
  progress = std::make_shared<TRecordingProgress>();
  progress->CancelAfterQuestions(0);
  device.DownloadFile(fFolder + "src/song.mp3", target, progress);
  EXPECT_EQ(ReadFile(target), "previous");
  EXPECT_EQ(progress->Steps(), 0);
  EXPECT_EQ(FolderEntries(fFolder + "out/a"), (std::vector<std::string>{"song.mp3"}));

  // An empty file copies as empty.
  WriteFile(fFolder + "src/empty.txt", "");
  device.DownloadFile(fFolder + "src/empty.txt", fFolder + "out/empty.txt");
  EXPECT_EQ(fs::file_size(fFolder + "out/empty.txt"), 0u);
}

// A large local file goes over in growing calls: one progress step per chunk all the same, and a
// cancel seen at the next call leaves nothing behind.
TEST_F(LyDevice, LargeLocalFilesKeepTheirStepsAndStopAtTheNextCall) {
  TFakeLyDevice device;
  const int64_t chunk = TLyDevice::kCopyBufferSize;
  const std::string content = Bytes(static_cast<std::size_t>(chunk * 40 + 5));
  WriteFile(fFolder + "src/movie.m4v", content);
  device.SetLocalSourceFolders({fFolder + "src/"});
  const std::string target = fFolder + "out/movie.m4v";
  auto progress = std::make_shared<TRecordingProgress>();
  device.DownloadFile(fFolder + "src/movie.m4v", target, progress);
  EXPECT_EQ(ReadFile(target), content);
  EXPECT_EQ(progress->Max(), 40);
  EXPECT_EQ(progress->Steps(), 41);

  // Two calls of 1 MB, then the cancel: the 34 chunks finished in those 2 MB are 34 steps, and
  // the old file is kept.
  WriteFile(target, "previous");
  progress = std::make_shared<TRecordingProgress>();
  progress->CancelAfterQuestions(2);
  device.DownloadFile(fFolder + "src/movie.m4v", target, progress);
  EXPECT_EQ(progress->Steps(), 34);
  EXPECT_EQ(ReadFile(target), "previous");
  EXPECT_EQ(FolderEntries(fFolder + "out"), (std::vector<std::string>{"movie.m4v"}));
}

TEST_F(LyDevice, ATaskResolvesTheLocalFoldersOnceForAllItsFiles) {
  TFakeLyDevice device;
  const std::string local = fFolder + "src/a.txt";
  WriteFile(local, "computer");
  device.AddFile(local, "device");
  device.SetLocalSourceFolders({fFolder + "src/"});
  {
    TLyDevice::TLocalSourceScope task(&device);
    device.DownloadFile(local, fFolder + "1.txt");
    // The folders as the task found them at its first file hold to its end.
    device.SetLocalSourceFolders({});
    device.DownloadFile(local, fFolder + "2.txt");
    // A symbolic link inside them still leads nowhere else.
    fs::create_symlink(fFolder + "1.txt", fFolder + "src/link.txt");
    device.AddFile(fFolder + "src/link.txt", "device behind the link");
    device.DownloadFile(fFolder + "src/link.txt", fFolder + "3.txt");
    // One that stays inside them is followed; a pipe there is not waited on.
    fs::create_symlink("a.txt", fFolder + "src/inner.txt");
    device.DownloadFile(fFolder + "src/inner.txt", fFolder + "5.txt");
    ASSERT_EQ(::mkfifo((fFolder + "src/pipe").c_str(), 0600), 0);
    device.AddFile(fFolder + "src/pipe", "device's pipe");
    device.DownloadFile(fFolder + "src/pipe", fFolder + "6.txt");
  }
  EXPECT_EQ(ReadFile(fFolder + "1.txt"), "computer");
  EXPECT_EQ(ReadFile(fFolder + "2.txt"), "computer");
  EXPECT_EQ(ReadFile(fFolder + "3.txt"), "device behind the link");
  EXPECT_EQ(ReadFile(fFolder + "5.txt"), "computer");
  EXPECT_EQ(ReadFile(fFolder + "6.txt"), "device's pipe");
  // Once the task is over the folders are asked for again.
  device.DownloadFile(local, fFolder + "4.txt");
  EXPECT_EQ(ReadFile(fFolder + "4.txt"), "device");
}

TEST(MakeSafeRelativeHostPath, KeepsPathsBelowTheTargetFolder) {
  // A backslash is a character of a name: only "/" separates.
  const std::vector<std::pair<std::string, std::string>> safe = {
      {"Music/a.mp3", "Music/a.mp3"},   {"\\Music\\a.mp3", "\\Music\\a.mp3"},
      {"//abs//path/", "abs/path"},     {"com.app\\Documents/x.txt", "com.app\\Documents/x.txt"},
      {"a..b/.hidden", "a..b/.hidden"}, {"a\\..\\..\\b", "a\\..\\..\\b"},
      {"..\\x/.\\y", "..\\x/.\\y"},     {"", ""},
  };
  for (const auto& [input, expected] : safe) EXPECT_EQ(MakeSafeRelativeHostPath(input), expected) << input;
  for (const std::string& input : std::vector<std::string>{"../etc/passwd", "Music/../../x", "/..", "x/..//",
                                                           "./a", "a/.", std::string("a\0b", 3)})
    EXPECT_THROW(MakeSafeRelativeHostPath(input), ELyUnsafeDevicePath) << input;
}

TEST_F(LyDevice, ConvertPathToRelativeHostPathChecksWhatTheDeviceKindMakes) {
  TFakeLyDevice device;
  EXPECT_EQ(device.ConvertPathToRelativeHostPath("/Music/F00/a.mp3", ""), "Music/F00/a.mp3");
  EXPECT_EQ(device.ConvertPathToRelativeHostPath("/Documents/n.txt", "com.example.app"),
            "com.example.app/Documents/n.txt");
  EXPECT_THROW(device.ConvertPathToRelativeHostPath("/../../home/user/.bashrc", ""), ELyUnsafeDevicePath);
  EXPECT_THROW(device.ConvertPathToRelativeHostPath("/Documents/n.txt", ".."), ELyUnsafeDevicePath);
}

TEST_F(LyDevice, TempCopyOfDeviceFile) {
  TFakeLyDevice device;
  device.AddFile("/iTunes_Control/iTunes/MediaLibrary.sqlitedb", "db bytes");
  EXPECT_EQ(device.MakeTempCopyOfDeviceFile("/iTunes_Control/iTunes/missing.db", fFolder), "");
  EXPECT_TRUE(FolderEntries(fFolder).empty());

  const std::string copy =
      device.MakeTempCopyOfDeviceFile("/iTunes_Control/iTunes/MediaLibrary.sqlitedb", fFolder);
  EXPECT_EQ(copy, fFolder + "MediaLibrary.sqlitedb");
  EXPECT_EQ(ReadFile(copy), "db bytes");

  // A name the device reports that would not stay in the folder.
  device.AddFolder("/x");
  EXPECT_THROW(device.MakeTempCopyOfDeviceFile("/x/..", fFolder), ELyUnsafeDevicePath);
}

TEST_F(LyDevice, TempCopyOfLocalFile) {
  TFakeLyDevice device;
  EXPECT_EQ(device.MakeTempCopyOfLocalFile(fFolder + "nothing.txt", fFolder + "out/"), "");
  WriteFile(fFolder + "in/log.txt", "log text");
  const std::string copy = device.MakeTempCopyOfLocalFile(fFolder + "in/log.txt", fFolder);
  EXPECT_EQ(copy, fFolder + "log.txt");
  EXPECT_EQ(ReadFile(copy), "log text");

  // An existing target is not overwritten and nothing is left behind.
  WriteFile(fFolder + "in/log.txt", "newer text");
  EXPECT_THROW(device.MakeTempCopyOfLocalFile(fFolder + "in/log.txt", fFolder), std::system_error);
  EXPECT_EQ(ReadFile(copy), "log text");
  EXPECT_EQ(FolderEntries(fFolder), (std::vector<std::string>{"in", "log.txt"}));

  // A name the check cannot see (a link to nothing, as one made after the check would be) is
  // not replaced by the rename either.
  fs::create_symlink(fFolder + "nowhere", fFolder + "late.txt");
  WriteFile(fFolder + "in/late.txt", "late text");
  EXPECT_THROW(device.MakeTempCopyOfLocalFile(fFolder + "in/late.txt", fFolder), std::system_error);
  EXPECT_TRUE(fs::is_symlink(fFolder + "late.txt"));
  EXPECT_FALSE(fs::exists(fFolder + "nowhere"));
  EXPECT_EQ(FolderEntries(fFolder), (std::vector<std::string>{"in", "late.txt", "log.txt"}));
}

namespace {

// Records the files it is given and what they held at that moment.
class TCapturingPackBuilder : public ITelemetryPackBuilder {
 public:
  std::string BuildTelemetryPack(const std::vector<std::string>& AFiles) override {
    for (const std::string& file : AFiles) fContents[fs::path(file).filename().string()] = ReadFile(file);
    fFiles = AFiles;
    if (fFail) throw std::runtime_error("zip failed");
    return "/tmp/package.zip";
  }
  std::vector<std::string> fFiles;
  std::map<std::string, std::string> fContents;
  bool fFail = false;
};

}  // namespace

TEST_F(LyDevice, TelemetryPackHoldsLogDeviceInfoAndDeviceFilesAndCleansUp) {
  auto builder = std::make_shared<TCapturingPackBuilder>();
  TFakeLyDevice device("udid-1", "Phone", 7, builder);
  device.SetDeviceInfo({{"ProductType", "iPhone9,3"}, {"SerialNumber", "C39"}});
  device.AddFile("/var/logs/device.log", "device log");
  device.SetTelemetryFiles({"/var/logs/device.log", "/var/logs/absent.log"});
  WriteFile(fFolder + "exported.log", "program log");

  EXPECT_EQ(device.BuildTelemetryPack(fFolder + "exported.log"), "/tmp/package.zip");
  ASSERT_EQ(builder->fFiles.size(), 3u);
  EXPECT_EQ(builder->fContents["Log.txt"], "program log");
  EXPECT_EQ(builder->fContents["DeviceInfo.txt"], "ProductType = iPhone9,3\r\nSerialNumber = C39\r\n");
  EXPECT_EQ(builder->fContents["device.log"], "device log");
  const std::string packFolder = fs::path(builder->fFiles[0]).parent_path().string();
  EXPECT_FALSE(fs::exists(packFolder));

  // Without a log file, and with a builder that fails: the files still go.
  builder->fFail = true;
  EXPECT_THROW(device.BuildTelemetryPack(fFolder + "no-such.log"), std::runtime_error);
  ASSERT_EQ(builder->fFiles.size(), 2u);
  EXPECT_FALSE(fs::exists(fs::path(builder->fFiles[0]).parent_path()));
}

TEST(LyDeviceList, NativeIdentifiersAreUniqueAndIndexed) {
  TLyDeviceList list;
  EXPECT_EQ(list.FindByNativeId("a"), nullptr);
  EXPECT_THROW(list.GetItemsByNativeId("a"), EListError);

  std::unique_ptr<TLyDevice> firstOwner = std::make_unique<TFakeLyDevice>("udid-a", "A", 1);
  TLyDevice* first = firstOwner.get();
  EXPECT_EQ(list.Add(std::move(firstOwner)), 0);
  std::unique_ptr<TLyDevice> second = std::make_unique<TFakeLyDevice>("udid-a", "A again", 2);
  try {
    list.Add(std::move(second));
    FAIL() << "duplicate accepted";
  } catch (const EListError& e) {
    EXPECT_STREQ(e.what(), "A device with a Native Id of udid-a already exists.");
  }
  ASSERT_NE(second, nullptr) << "a refused device stays with the caller";
  EXPECT_EQ(list.GetCount(), 1);
  EXPECT_EQ(list.GetItemsByNativeId("udid-a"), first);
  EXPECT_THROW(list.GetItems(1), EArgumentOutOfRangeException);

  // Extracted, the device is the caller's again and its identifier free.
  std::unique_ptr<TLyDevice> extracted = list.Extract(first);
  EXPECT_EQ(extracted.get(), first);
  EXPECT_EQ(list.Extract(first), nullptr);
  EXPECT_EQ(list.FindByNativeId("udid-a"), nullptr);
  EXPECT_EQ(list.Add(std::move(second)), 0);
  EXPECT_EQ(list.GetItems(0)->GetName(), "A again");
}

TEST(LyDeviceList, OwningListFreesItsDevices) {
  std::string storage;
  {
    TLyDeviceList list;
    auto device = std::make_unique<TFakeLyDevice>("udid-b");
    storage = device->StorageFolder();
    list.Add(std::move(device));
    EXPECT_TRUE(fs::exists(storage));
  }
  EXPECT_FALSE(fs::exists(storage));  // the fake device removes its folder when freed
}
