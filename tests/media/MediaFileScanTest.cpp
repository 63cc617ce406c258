// The media file search over the fake device: which files it records, with which tags, what it
// leaves behind, cancel and failure, and the run on its own thread under the scan controller.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <thread>

#include "media/MediaFileDataExtractor.h"
#include "media/MediaFileScanController.h"
#include "media/MediaFileScanner.h"
#include "media/MediaFileScannerThread.h"
#include "media/MediaFixtures.h"
#include "model/LyDiscoveredMediaFiles.h"
#include "platform/Abort.h"
#include "platform/MainThread.h"
#include "platform/TempFiles.h"
#include "platform/TextUtils.h"
#include "support/FakeLyDevice.h"
#include "support/TestDoubles.h"
#include "support/TestFiles.h"

namespace {

namespace fs = std::filesystem;
using media_test::MediaFile;
using media_test::RunFfmpeg;

// Plays ".mp3", ".m4a" and ".flac" in any letter case; everything else is inert.
class TPlayableExtensions : public IMediaController {
 public:
  void Enable() override {}
  void Disable() override {}
  void Play() override {}
  void Pause() override {}
  void Stop() override {}
  void SeekPosition(int64_t) override {}
  // SameTextIgnoreCase compares the whole string, so only an extension with its leading dot
  // matches; ".MP3" does, "song.mp3" does not.
  bool IsPlayableFile(const std::string& AExtension) override {
    for (const char* playable : {".mp3", ".m4a", ".flac"})
      if (platform::Text::SameTextIgnoreCase(AExtension, playable)) return true;
    return false;
  }
  std::string GetFilename() override { return {}; }
  int32_t GetPlayerWindowHandle() override { return -1; }
  int64_t GetPosition() override { return 0; }
  int64_t GetTrackLength() override { return 0; }
  int32_t GetVolume() override { return 0; }
  void SetFilename(const std::string&) override {}
  void SetPlayerWindowHandle(int32_t) override {}
  void SetPosition(int64_t) override {}
  void SetVolume(int32_t) override {}
  bool GetShowVideo() override { return false; }
  void SetShowVideo(bool) override {}
  void SetOnEndOfFileHandler(TMediaEndOfFileEvent) override {}
};

// Makes a one-second 440 Hz tone with ffmpeg into the private temp folder. Codec options go before
// the "-metadata" pairs and the output path comes last, so ffmpeg chooses the container from the
// name's extension. The file exists before any test takes its temp snapshot, so it is part of the
// "before" set.
std::string TaggedTone(const std::string& AName, const std::vector<std::string>& AMetadata,
                       const std::vector<std::string>& ACodec = {}) {
  const std::string path = platform::Temp::GetPrivateTempFolder() + "scan-src-" + AName;
  std::vector<std::string> args{"-f", "lavfi", "-i", "sine=frequency=440:duration=1"};
  args.insert(args.end(), ACodec.begin(), ACodec.end());
  for (const std::string& item : AMetadata) {
    args.push_back("-metadata");
    args.push_back(item);
  }
  args.push_back(path);
  RunFfmpeg(args);
  return path;
}

// A recursive snapshot of every path under the private temp folder; tests compare one taken before
// a scan with one taken after, to show that the scan removes every local copy it made.
std::set<std::string> PrivateTempFiles() {
  std::set<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(platform::Temp::GetPrivateTempFolder()))
    names.insert(entry.path().string());
  return names;
}

// A device whose first listing waits inside the device until the test lets it go on.
class THeldListingDevice : public TFakeLyDevice {
 public:
  // Release is declared before fRelease, so it already exists when fRelease's initializer takes
  // its future.
  std::promise<void> Entered, Release;

  // exchange returns false only on the first call, so only the first listing blocks and Entered is
  // set just once; a second set_value on the same promise would throw. Later listings, such as
  // those of subfolders, pass straight through.
  void EnumeratePath(const std::string& APath, IDirectoryEnumeratorClient& AClient) override {
    if (!fHeld.exchange(true)) {
      Entered.set_value();
      fRelease.wait();
    }
    TFakeLyDevice::EnumeratePath(APath, AClient);
  }

 private:
  std::atomic<bool> fHeld{false};
  std::shared_future<void> fRelease = Release.get_future().share();
};

// SetUp writes a 128 kbit/s MP3 whose title carries spaces at both ends, to test trimming, and
// takes an M4A from the shared fixtures that carries no tags.
class MediaFileScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fTagged = TaggedTone(
        "tagged.mp3",
        {"title= Blue Hour ", "artist=Night Band", "album=Dusk", "genre=Jazz", "track=4", "date=1998"},
        {"-b:a", "128k"});
    fUntagged = MediaFile("tone.m4a");
  }

  void PutFile(const std::string& ADevicePath, const std::string& ALocalFile) {
    fDevice.AddFile(ADevicePath, ReadAll(ALocalFile));
  }

  // Each call builds a new scanner over the same device, log and tag extractor, so a cancelled
  // scanner never affects the next one.
  std::unique_ptr<TMediaFileScanner> NewScanner() {
    return std::make_unique<TMediaFileScanner>(&fDevice, fLog, std::make_shared<TPlayableExtensions>(),
                                               fTags);
  }

  TFakeLyDevice fDevice;
  std::shared_ptr<TRecordingDebugLog> fLog = std::make_shared<TRecordingDebugLog>();
  std::shared_ptr<IMediaFileTagExtractor> fTags = BuildMediaFileTagExtractor();
  std::string fTagged;
  std::string fUntagged;
};

// A linear search by FullPath that returns nullptr when the path is missing; callers ASSERT_NE
// before they read the result.
const TLyDiscoveredMediaFileInfo* FindByPath(TLyDiscoveredMediaFileInfoList& AList,
                                             const std::string& APath) {
  for (int32_t i = 0; i < AList.GetCount(); ++i)
    if (AList.GetItems(i)->PathInfo().FullPath == APath) return AList.GetItems(i);
  return nullptr;
}

// Six files go in and four are expected: the two with non-playable extensions are skipped, while
// the two damaged ".mp3" files still count because only the extension decides. "UNTAGGED.M4A" is
// found through the case-insensitive check.
TEST_F(MediaFileScanTest, RecordsEveryPlayableFileWithItsTagsAndPath) {
  PutFile("/Music/Dusk/tagged.mp3", fTagged);
  PutFile("/Music/Other/UNTAGGED.M4A", fUntagged);
  fDevice.AddFile("/Music/notes.txt", "not media");
  fDevice.AddFile("/Music/cover.jpg", "not media either");
  // Damaged files are recorded with defaults and do not stop the search.
  fDevice.AddFile("/Music/broken.mp3", "This is a text file, not sound.\n");
  fDevice.AddFile("/Music/truncated.mp3", ReadAll(fTagged).substr(0, 200));
  const auto tempBefore = PrivateTempFiles();

  TLyDiscoveredMediaFileInfoList found;
  NewScanner()->Execute("/", true, found);

  ASSERT_EQ(found.GetCount(), 4);
  const TLyDiscoveredMediaFileInfo* tagged = FindByPath(found, "/Music/Dusk/tagged.mp3");
  ASSERT_NE(tagged, nullptr);
  EXPECT_EQ(tagged->Title(), "Blue Hour");  // trimmed
  EXPECT_EQ(tagged->Artist(), "Night Band");
  EXPECT_EQ(tagged->Album(), "Dusk");
  EXPECT_EQ(tagged->Genre(), "Jazz");
  EXPECT_EQ(tagged->TrackNumber(), 4);
  EXPECT_EQ(tagged->Year(), 1998);
  // A one-second tone gives about 1000, so the duration is in milliseconds; the bit rate of about
  // 128 matches the "-b:a 128k" it was written with.
  EXPECT_NEAR(tagged->Duration(), 1000, 80);
  EXPECT_NEAR(tagged->BitRate(), 128, 5);
  EXPECT_EQ(tagged->PathInfo().Name, "tagged.mp3");
  // The size recorded is that of the device's copy, which holds exactly the local file's bytes.
  EXPECT_EQ(tagged->PathInfo().Size, static_cast<int64_t>(fs::file_size(fTagged)));

  for (const char* path : {"/Music/Other/UNTAGGED.M4A", "/Music/broken.mp3", "/Music/truncated.mp3"}) {
    SCOPED_TRACE(path);
    const TLyDiscoveredMediaFileInfo* item = FindByPath(found, path);
    ASSERT_NE(item, nullptr);
    // The untagged file and both damaged files get the same default tags.
    EXPECT_EQ(item->Title(), "Untitled");
    EXPECT_EQ(item->Artist(), "Unknown");
    EXPECT_EQ(item->Album(), "Unknown");
    EXPECT_EQ(item->Genre(), "Unknown");
  }
  EXPECT_NEAR(FindByPath(found, "/Music/Other/UNTAGGED.M4A")->Duration(), 1000, 80);
  // The text file posing as an MP3 has no readable length, so its duration is 0, while the
  // untagged M4A keeps its real length.
  EXPECT_EQ(FindByPath(found, "/Music/broken.mp3")->Duration(), 0);

  // Every copy is gone again.
  EXPECT_EQ(PrivateTempFiles(), tempBefore);
  // Only playable files get a "Processing file" line; the text file is skipped before that point.
  const auto lines = fLog->Lines();
  EXPECT_EQ(lines.front(), "Begin media file scan - enumerating files");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Processing file: /Music/Dusk/tagged.mp3"), lines.end());
  EXPECT_EQ(std::find(lines.begin(), lines.end(), "Processing file: /Music/notes.txt"), lines.end());
  // The search finds the words of the tags.
  found.SetFilter("Night");
  // The filter "Night" matches only the artist "Night Band", so one item remains.
  EXPECT_EQ(found.GetCount(), 1);
}

// The device tree lists folders of the same device on threads of their own: while the scan
// lists the device it holds the device's file-system lock, so such a listing waits for it.
TEST_F(MediaFileScanTest, TheScansListingHoldsTheDevicesFileSystem) {
  THeldListingDevice device;
  device.AddFile("/Music/tagged.mp3", ReadAll(fTagged));
  std::future<void> entered = device.Entered.get_future();
  TMediaFileScanner scanner(&device, fLog, std::make_shared<TPlayableExtensions>(), fTags);
  TLyDiscoveredMediaFileInfoList found;
  std::thread scan([&] { scanner.Execute("/", true, found); });
  // Waits until the scan is inside its first listing, so the lock attempt below happens while that
  // listing is blocked.
  entered.wait();
  const bool free = device.TryLockFilesystem();
  if (free) device.UnlockFilesystem();
  // The lock check comes before the release, and its result is only asserted after the join, so a
  // failed expectation can never leave the scan thread waiting on fRelease.
  device.Release.set_value();
  platform::MainThread::JoinPumping(scan);  // the scan hands its results over on the main thread

  EXPECT_FALSE(free) << "the scan lists the device without its file-system lock";
  ASSERT_EQ(found.GetCount(), 1);
  EXPECT_EQ(found.GetItems(0)->Title(), "Blue Hour");
}

TEST_F(MediaFileScanTest, WithoutRecursionOnlyTheFolderItselfIsSearched) {
  PutFile("/Music/top.mp3", fTagged);
  PutFile("/Music/Sub/below.mp3", fTagged);
  TLyDiscoveredMediaFileInfoList found;
  // With recursion off, "/Music/Sub/below.mp3" is never reached.
  NewScanner()->Execute("/Music", false, found);
  ASSERT_EQ(found.GetCount(), 1);
  EXPECT_EQ(found.GetItems(0)->PathInfo().FullPath, "/Music/top.mp3");
}

TEST_F(MediaFileScanTest, ANewSearchReplacesThePreviousResults) {
  PutFile("/a.mp3", fTagged);
  TLyDiscoveredMediaFileInfoList found;
  NewScanner()->Execute("/", true, found);
  ASSERT_EQ(found.GetCount(), 1);

  // A second device with nothing playable. Scanning it into the same list empties the list, which
  // shows that results are replaced, not added to.
  TFakeLyDevice empty("fake-empty");
  empty.AddFile("/readme.txt", "nothing to play");
  TMediaFileScanner scanner(&empty, fLog, std::make_shared<TPlayableExtensions>(), fTags);
  scanner.Execute("/", true, found);
  EXPECT_EQ(found.GetCount(), 0);
}

TEST_F(MediaFileScanTest, CancelBeforeTheListingEndsKeepsThePreviousResults) {
  PutFile("/a.mp3", fTagged);
  TLyDiscoveredMediaFileInfoList found;
  NewScanner()->Execute("/", true, found);
  ASSERT_EQ(found.GetCount(), 1);

  PutFile("/b.mp3", fTagged);
  auto scanner = NewScanner();
  // Cancelled before Execute, so the scan throws EAbort and "/b.mp3" never reaches the list; the
  // list keeps its one item from the earlier run.
  scanner->Cancel();
  EXPECT_THROW(scanner->Execute("/", true, found), EAbort);
  EXPECT_TRUE(scanner->GetCancelled());
  EXPECT_EQ(found.GetCount(), 1);
  EXPECT_EQ(fLog->Lines().back(), "Scan aborted");
}

TEST_F(MediaFileScanTest, AReadFailureEndsTheSearchAndLeavesNoCopy) {
  PutFile("/a.mp3", fTagged);
  PutFile("/b.mp3", fTagged);
  const auto tempBefore = PrivateTempFiles();
  // Reads on the device fail partway through, so Execute throws; the list stays empty and the temp
  // snapshot is unchanged, so the copies are removed on failure too.
  fDevice.SetReadFailureAfter(100);
  TLyDiscoveredMediaFileInfoList found;
  EXPECT_ANY_THROW(NewScanner()->Execute("/", true, found));
  EXPECT_EQ(found.GetCount(), 0);
  EXPECT_EQ(PrivateTempFiles(), tempBefore);
}

// --- The search on its own thread, under the controller ---

class TRecordingScanView : public ILyMediaFileScanView {
 public:
  // Records every non-empty status text in a set, so the test can check what kinds of text
  // appeared without depending on how often or in what order. GetCancelled answers with fCancel,
  // which a test can set before the run.
  bool GetCancelled() const override { return fCancel; }
  void TaskStarted() override { ++fStarted; }
  void TaskFinished() override { ++fFinished; }
  void TaskWorking() override {}
  void SetStatusTextLine1(const std::string& AText) override {
    if (!AText.empty()) fLine1.insert(AText);
  }
  void SetStatusTextLine2(const std::string& AText) override {
    if (!AText.empty()) fLine2.insert(AText);
  }

  bool fCancel = false;
  int fStarted = 0;
  int fFinished = 0;
  std::set<std::string> fLine1;
  std::set<std::string> fLine2;
};

// Counts the calls instead of changing the machine's power state.
class TNoHibernateChange : public IThreadExecutionStateService {
 public:
  void DisableHibernate() override { ++fDisabled; }
  void RestorePriorState() override { ++fRestored; }
  int fDisabled = 0;
  int fRestored = 0;
};

TEST_F(MediaFileScanTest, TheControllerRunsTheSearchOfTheWholeDeviceIntoItsList) {
  for (int i = 0; i < 4; ++i) PutFile("/Music/song" + std::to_string(i) + ".mp3", fTagged);
  fDevice.AddFile("/Music/notes.txt", "text");
  std::shared_ptr<IMediaFileScanner> scanner = NewScanner();
  auto thread =
      std::make_shared<TMediaFileScannerThread>(&fDevice, fDevice.GetDiscoveredMediaFiles(), scanner);
  // The controller sees only the task interface; the thread object is kept so the test can read
  // FatalException afterwards.
  std::shared_ptr<IMediaFileScannerTask> task = thread;
  auto view = std::make_shared<TRecordingScanView>();
  auto awake = std::make_shared<TNoHibernateChange>();
  // Views read the list on the main thread: the scan's thread never changes it.
  int changes = 0;
  bool changedOnMainThread = true;
  // Counts how many times the list is filtered and checks that each time happens on the main
  // thread; a single change means the results arrive in one handover.
  fDevice.GetDiscoveredMediaFiles()->OnFilterApplied().AddHandler([&](void*) {
    ++changes;
    changedOnMainThread = changedOnMainThread && platform::MainThread::IsMainThread();
  });
  TMediaFileScanController controller(task, awake, view);
  // Execute returns with the run finished, so the results and counters can be checked straight
  // after it.
  controller.Execute();
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(changedOnMainThread);

  EXPECT_TRUE(task->GetTaskFinished());
  EXPECT_FALSE(task->GetTaskCancelled());
  EXPECT_EQ(thread->FatalException(), nullptr);
  EXPECT_EQ(fDevice.GetDiscoveredMediaFiles()->GetCount(), 4);
  EXPECT_EQ(view->fStarted, 1);
  EXPECT_EQ(view->fFinished, 1);
  EXPECT_EQ(awake->fRestored, 1);
  // The first line only ever shows the steps of the search; the second the device's paths.
  for (const std::string& line : view->fLine1)
    EXPECT_TRUE(line == kMediaScanTaskEnumerating || line == kMediaScanTaskExamining ||
                line == kMediaScanTaskProcessing)
        << line;
  // Every second-line text starts with "/", that is, it is a path on the device.
  for (const std::string& line : view->fLine2) EXPECT_EQ(line.rfind("/", 0), 0u) << line;
}

TEST_F(MediaFileScanTest, CancelFromTheViewEndsTheThreadQuietly) {
  // Thirty files give the scan enough work that the cancel requested by the view stops it before
  // every file is recorded.
  for (int i = 0; i < 30; ++i) PutFile("/song" + std::to_string(i) + ".mp3", fTagged);
  std::shared_ptr<IMediaFileScanner> scanner = NewScanner();
  auto thread =
      std::make_shared<TMediaFileScannerThread>(&fDevice, fDevice.GetDiscoveredMediaFiles(), scanner);
  auto view = std::make_shared<TRecordingScanView>();
  view->fCancel = true;
  TMediaFileScanController controller(thread, std::make_shared<TNoHibernateChange>(), view);
  controller.Execute();
  EXPECT_TRUE(thread->GetTaskCancelled());
  EXPECT_TRUE(thread->GetTaskFinished());
  // Fewer than 30 results show that the cancel took effect, yet the task still ends as both
  // cancelled and finished.
  EXPECT_LT(fDevice.GetDiscoveredMediaFiles()->GetCount(), 30);
}

}  // namespace
