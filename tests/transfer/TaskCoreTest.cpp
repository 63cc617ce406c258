/*
 * Tests the shared core of a transfer-to-PC task through a minimal task whose run does only what
 * each test assigns to it. Each test builds a fresh fake device, a recording log and fixed
 * options, then either calls the core directly or runs the task to its end with RunToEnd. The
 * tests cover file-type filtering after LoadOptions, the target folder for each media type, unique
 * file naming, total and per-item progress, and a plain copy that is cancelled. They also cover
 * the rule for a file already sitting at a track's name, downloads that are cancelled or fail
 * partway, and the failure reasons and final text shown to the user.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "media/MediaFileDataExtractor.h"
#include "model/LyMusicDatabase.h"
#include "platform/TempFiles.h"
#include "support/FakeLyDevice.h"
#include "support/TestDoubles.h"
#include "transfer/TransferFilesToPC.h"
#include "transfer/TransferTestSupport.h"

using namespace transfer_test;
namespace fs = std::filesystem;

namespace {

// A task of the core alone: it does nothing when run, or what the test hands it.
class TCoreTask : public TCustomMediaTransfer, public ITransferMediaToPcTask {
 public:
  using TCustomMediaTransfer::TCustomMediaTransfer;
  // Set by a test before the task runs. When it is empty the run does nothing, which gives a clean
  // run that touches no counter.
  std::function<void(TCoreTask&)> Work;

 protected:
  // Runs inside the task's own run, so the core handles any cancel, failure or counter change made
  // by Work exactly as it would for a real task.
  void ExecuteInternal() override {
    if (Work) Work(*this);
  }
};

// Holds the three collaborators a task needs. Tasks receive the address of Device, so the rig must
// outlive every task it makes.
struct TCoreRig {
  TFakeLyDevice Device;
  std::shared_ptr<TRecordingDebugLog> Log = std::make_shared<TRecordingDebugLog>();
  std::shared_ptr<TFixedOptions> Options = std::make_shared<TFixedOptions>();
  // An empty AOverride keeps the per-kind folders taken from the options. A non-empty one sends
  // every kind to that single folder, as FoldersOfTheKinds checks.
  std::shared_ptr<TCoreTask> Make(std::shared_ptr<IMediaFileTagExtractor> AExtractor = nullptr,
                                  const std::string& AOverride = {}) {
    return std::make_shared<TCoreTask>(&Device, Log, Options, std::move(AExtractor), AOverride);
  }
};

// Returns the text of a thrown exception so tests can compare messages. When nothing is thrown it
// returns "no error", so a missing throw shows up as a mismatch instead of passing silently.
std::string Message(const std::function<void()>& AAction) {
  try {
    AAction();
  } catch (const std::exception& E) {
    return E.what();
  }
  return "no error";
}

}  // namespace

TEST(TaskCore, FileTypeFilters) {
  struct TCase {
    std::string Include, Exclude, File;
    bool Passes;
  };
  const std::vector<TCase> cases = {
      {".mp3;.M4A", "", "/a/song.m4a", true},
      {".mp3;.M4A", "", "/a/song.wav", false},
      {".mp3;.M4A", ".m4a", "/a/song.m4a", false},
      {"", "", "/a/song.wav", true},
      {"", "", "/a/noext", true},
      {".mp3", "", "/a/noext", false},
      {"", ".wav", "/a/song.mp3", true},
      {".mp3; .wav", "", "/a/song.wav", false},
      // As people type them: "*" is every file, "mp3" and "*.mp3" are ".mp3", in both filters.
      {"*", "", "/a/song.wav", true},
      {"*.*", "", "/a/noext", true},
      {"*;.mp3", "", "/a/song.wav", true},
      {"mp3", "", "/a/song.MP3", true},
      {"*.mp3", "", "/a/song.mp3", true},
      {"mp3;*.m4a", "", "/a/song.wav", false},
      {"*.mp3", "", "/a/noext", false},
      {"", "*", "/a/song.mp3", true},
      {"", "mp3", "/a/song.mp3", false},
      {"*", "*.wav", "/a/song.wav", false},
  };
  // Each case gets a fresh rig, because the filters set on the options take effect only when
  // LoadOptions reads them. Matching ignores case: ".M4A" lets song.m4a through. With ".mp3; .wav"
  // the entry after the space does not match song.wav. An include filter that is set rejects a
  // file with no extension.
  for (const auto& c : cases) {
    TCoreRig rig;
    rig.Options->Options.fTransferFileTypeFilter = c.Include;
    rig.Options->Options.fTransferFileTypeExcludeFilter = c.Exclude;
    auto task = rig.Make();
    // Must come after the option fields are set; a task built earlier would not see them.
    task->LoadOptions();
    EXPECT_EQ(c.Passes, task->FileTypePassesFilter(c.File))
        << c.Include << " / " << c.Exclude << " / " << c.File;
  }
}

// A kind with no folder fails with a message that carries the kind's numeric value, for example 4
// for mtMovie once fPathVideos is cleared. Kinds that are never transferred fail with a separate
// message.
TEST(TaskCore, FoldersOfTheKinds) {
  TCoreRig rig;
  auto task = rig.Make();
  EXPECT_EQ("Path not set for MediaType 12", Message([&] { task->GetPathForMediaType(mtVoicemail); }));
  for (TMediaType kind : {mtUnknown, mtFile, mtApplication})
    EXPECT_EQ("MediaType cannot be transferred.", Message([&] { task->GetPathForMediaType(kind); }));
  task->fPathVideos.clear();
  EXPECT_EQ("Path not set for MediaType 4", Message([&] { task->GetPathForMediaType(mtMovie); }));
  task->fPathNotes = "/x/notes";
  // The returned folder gets a trailing separator even when the set path has none.
  EXPECT_EQ("/x/notes/", task->GetPathForMediaType(mtNote));

  // With an override folder, every transferable kind resolves to that one folder.
  auto all = rig.Make(nullptr, "/one");
  for (TMediaType kind : {mtMusic, mtAudiobook, mtRingtone, mtMovie, mtPodcast, mtVoiceMemo, mtPhoto,
                          mtContact, mtChat, mtVoicemail, mtNote})
    EXPECT_EQ("/one/", all->GetPathForMediaType(kind));
}

// A free name comes back unchanged. With a.jpg and a(2).jpg already taken, the answer is a(3).jpg,
// so numbering in this method starts at 2.
TEST(TaskCore, MakeFilenameUnique) {
  TCoreRig rig;
  auto task = rig.Make();
  const std::string folder = platform::Temp::CreateTempFolder("unique");
  EXPECT_EQ(folder + "a.jpg", task->MakeFilenameUnique(folder + "a.jpg"));
  WriteFile(folder + "a.jpg", "1");
  WriteFile(folder + "a(2).jpg", "2");
  EXPECT_EQ(folder + "a(3).jpg", task->MakeFilenameUnique(folder + "a.jpg"));
  // A 300-character name is rejected with an error instead of being shortened.
  EXPECT_EQ("The filename is too long",
            Message([&] { task->MakeFilenameUnique(folder + std::string(300, 'n')); }));
}

// A total of zero gives 0% rather than dividing by zero. One of 3 gives 33 and two of 3 give 67,
// so the result is rounded, not truncated to 66. Lowering the total to 2 makes it 2 of 2, which is
// 100.
TEST(TaskCore, ProgressCounters) {
  TCoreRig rig;
  auto task = rig.Make();
  EXPECT_EQ(0, task->GetTotalProgressPercent());
  task->SetTotalItemsToTransfer(3);
  task->IncTotalItemsTransferred();
  EXPECT_EQ(33, task->GetTotalProgressPercent());
  task->IncTotalItemsTransferred();
  EXPECT_EQ(67, task->GetTotalProgressPercent());
  task->IncTotalItemsToTransfer(-1);
  EXPECT_EQ(100, task->GetTotalProgressPercent());
}

// Trace with 4 announced steps. The first step reports 25. The second, 999 ms later, is counted
// but not shown. The third, a full second later, shows 75. The fourth and fifth bring the count to
// 5 of 4, which is capped at 100.
TEST(TaskCore, DownloadAdapterReportsAboutOnceASecondAndStopsAt100) {
  TCoreRig rig;
  auto task = rig.Make();
  uint32_t now = 5000;
  TDeviceFileDownloadProgressAdapter adapter(*task, [&] { return now; });
  task->SetItemProgressPercent(77);
  // Announcing the step count resets the item progress from 77 to 0.
  adapter.SetProgressDeterminate(4);
  EXPECT_EQ(0, task->GetItemProgressPercent());
  adapter.StepProgress();  // first step: a second has passed since creation
  EXPECT_EQ(25, task->GetItemProgressPercent());
  now += 999;
  adapter.StepProgress();
  EXPECT_EQ(25, task->GetItemProgressPercent());
  now += 1;
  adapter.StepProgress();
  EXPECT_EQ(75, task->GetItemProgressPercent());
  adapter.StepProgress();
  now += 1000;
  adapter.StepProgress();  // the partial last chunk is one step more than announced
  EXPECT_EQ(100, task->GetItemProgressPercent());
  // A wrapped tick counter counts as time passed.
  adapter.SetProgressDeterminate(2);
  // The tick drops from 7000 to 10, which is read as a wrap. The step is therefore reported: 1 of
  // 2 gives 50.
  now = 10;
  adapter.StepProgress();
  EXPECT_EQ(50, task->GetItemProgressPercent());
}

TEST(TaskCore, PlainCopyProgressAndCancel) {
  TCoreRig rig;
  auto task = rig.Make();
  uint32_t now = 100000;
  // Replaces the copy's clock so the test decides when progress may be reported. It is reset to
  // nullptr at the end so later tests use the real clock again.
  SetCopyProgressTickSource([&] { return now; });
  const std::string folder = platform::Temp::CreateTempFolder("copy");
  WriteFile(folder + "empty", "");
  // The copy's destination makes the folders; the copy only writes into them.
  fs::create_directories(folder + "out/");
  fs::create_directories(folder + "out2/");
  // Copying an empty file still finishes at 100% and yields an empty copy.
  const std::string copy = CopyFileToTemporary(folder + "empty", folder + "out/", *task);
  EXPECT_EQ(100, task->GetItemProgressPercent());
  EXPECT_EQ("", ReadFile(copy));

  WriteFile(folder + "big", std::string(200000, 'b'));
  // The cancel is made before the copy starts, so the copy has to notice it and throw. It leaves
  // no partial file in out2, as the next check confirms.
  task->CancelTask();
  now += 5000;
  EXPECT_ANY_THROW(CopyFileToTemporary(folder + "big", folder + "out2/", *task));
  EXPECT_TRUE(FilesBelow(folder + "out2/").empty());
  SetCopyProgressTickSource(nullptr);
}

namespace {

// A track on the fake device, tagged as the device's database describes it.
struct TDeviceTrack {
  // These names make the target path Artist/Album/Song.mp3, which the tests below check.
  TLyIdentifiableNamedEntity Artist{1, "Artist"};
  TLyAlbum Album{2, "Album"};
  TLyTrack Track{3, "Song"};
  TDeviceTrack(const std::string& ASource, int32_t ABitRate, int32_t ADurationMs) {
    Track.SetArtist(&Artist);
    Track.SetAlbum(&Album);
    Track.SetSourceFilename(ASource);
    Track.SetBitRate(ABitRate);
    Track.SetDurationInMs(ADurationMs);
  }
  // Each item points at this object's Track, so the TDeviceTrack must outlive the returned list.
  TMetaDataList<TTrackMetaData> Items() {
    TMetaDataList<TTrackMetaData> items;
    items.push_back(std::make_unique<TTrackMetaData>());
    items.back()->TrackData = &Track;
    items.back()->MediaType = mtMusic;
    return items;
  }
};

}  // namespace

// A file already at a track's name is taken for the track (kept, or replaced when worse) only
// when it is proven to be that recording; any other file keeps its name and the track is copied
// beside it, numbered.
TEST(TaskCore, DuplicateRuleOnRealFiles) {
  // A single extractor, shared by all cases; each task receives its tag extractor.
  static TAudioGenieMediaFileDataExtractor extractor;
  const std::string sounds = platform::Temp::CreateTempFolder("sounds");
  const std::vector<std::pair<std::string, std::string>> song{
      {"title", "Song"}, {"artist", "Artist"}, {"album", "Album"}};
  auto with = [&](std::vector<std::pair<std::string, std::string>> AMore) {
    AMore.insert(AMore.begin(), song.begin(), song.end());
    return AMore;
  };
  MakeMp3(sounds + "128-2s.mp3", 2, 128, song);
  MakeMp3(sounds + "256-2s.mp3", 2, 256, song);
  MakeMp3(sounds + "128-4s.mp3", 4, 128, song);
  MakeMp3(sounds + "128-6s.mp3", 6, 128, song);
  MakeMp3(sounds + "other-artist.mp3", 2, 128,
          {{"title", "Song"}, {"artist", "Someone Else"}, {"album", "Album"}});
  MakeMp3(sounds + "disc-2.mp3", 2, 128, with({{"disc", "2/2"}}));
  MakeMp3(sounds + "track-3.mp3", 2, 128, with({{"track", "3"}}));
  MakeMp3(sounds + "untagged.mp3", 2, 128);
  WriteFile(sounds + "broken.mp3", "not a sound file");
  // The encoder's values are near the asked ones; the device's are set from the real ones.
  auto& tags = *extractor.GetTagExtractor();
  // Reads the bit rate and duration the extractor actually reports, so the device values in the
  // cases can be set relative to what will be measured.
  auto measured = [&](const std::string& AName) {
    EXPECT_TRUE(tags.LoadMediaFile(sounds + AName)) << AName;
    return std::make_pair(tags.GetBitRate(), static_cast<int32_t>(tags.GetDurationInMs()));
  };
  const auto [low, twoSeconds] = measured("128-2s.mp3");
  const int32_t high = measured("256-2s.mp3").first;
  const auto [lowLong, fourSeconds] = measured("128-4s.mp3");
  enum TOutcome { Replaced, Kept, Numbered };
  struct TCase {
    std::string Existing;
    int32_t BitRate, DurationMs, Disc, TrackNumber;
    TOutcome Outcome;
    bool SameBytes = false;  // the device's file is the existing file
  };
  // Bit rate is compared first. When the rates are equal, the longer recording wins. A difference
  // of 1.5 s still counts as the same recording, while a 4 s difference marks a different one.
  // Artist, track number and disc must agree wherever both sides carry them.
  const std::vector<TCase> cases = {
      {"128-2s.mp3", high, twoSeconds, 0, 0, Replaced},         // existing 128 kbit/s, new 256
      {"256-2s.mp3", low, twoSeconds, 0, 0, Kept},              // existing 256, new 128
      {"128-2s.mp3", low, twoSeconds + 1500, 0, 0, Replaced},   // equal rates, existing shorter
      {"128-4s.mp3", lowLong, fourSeconds - 1500, 0, 0, Kept},  // equal rates, existing longer
      {"128-6s.mp3", high, twoSeconds, 0, 0, Numbered},         // 4 s longer: another recording
      {"other-artist.mp3", high, twoSeconds, 0, 0, Numbered},   // another artist
      {"track-3.mp3", high, twoSeconds, 0, 0, Numbered},        // another track number
      {"disc-2.mp3", high, twoSeconds, 1, 0, Numbered},         // another disc
      {"disc-2.mp3", high, twoSeconds, 0, 0, Replaced},         // the database carries no disc
      {"untagged.mp3", high, twoSeconds, 0, 0, Numbered},       // no tags to prove it
      {"untagged.mp3", low, twoSeconds, 0, 0, Kept, true},      // its very bytes prove it
      {"broken.mp3", 320, 9000, 0, 0, Numbered},                // unreadable: never replaced
      {"track-3.mp3", high, twoSeconds + 500, 0, 3, Replaced},  // the same track number
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Existing + " " + std::to_string(c.BitRate) + " kbit/s, disc " + std::to_string(c.Disc));
    TCoreRig rig;
    const std::string target = platform::Temp::CreateTempFolder("music");
    const std::string existing = ReadFile(sounds + c.Existing);
    // A marker content makes a replacement visible in the file's bytes, except in the SameBytes
    // case where the device holds the existing file itself.
    const std::string content = c.SameBytes ? existing : "NEW TRACK CONTENT";
    rig.Device.AddFile("/Music/song.mp3", content);
    WriteFile(target + "Artist/Album/Song.mp3", existing);
    TDeviceTrack track("/Music/song.mp3", c.BitRate, c.DurationMs);
    track.Track.SetAlbumDiscNumber(c.Disc);
    track.Track.SetDiscTrackNumber(c.TrackNumber);
    auto items = track.Items();
    auto task = rig.Make(extractor.GetTagExtractor(), target);
    task->fMediaTypes = {mtMusic};
    task->Work = [&](TCoreTask& ATask) { ATask.TransferTrackItems(items); };
    ASSERT_TRUE(RunToEnd(*task));
    EXPECT_TRUE(ReadFile(target + "Artist/Album/Song.mp3") == (c.Outcome == Replaced ? content : existing));
    // A kept file counts as skipped and not as a copied track. Every outcome advances the item
    // count by one.
    EXPECT_EQ(c.Outcome == Kept ? 0 : 1, task->GetTotalTracksTransferred());
    EXPECT_EQ(c.Outcome == Kept ? 1 : 0, task->GetTotalItemsSkipped());
    EXPECT_EQ(1, task->GetTotalItemsTransferred());
    const auto lines = rig.Log->Lines();
    // The deletion line is logged only when a worse file is replaced, never when a file is kept or
    // the track is numbered.
    const bool logged = std::find(lines.begin(), lines.end(),
                                  "Deleted lesser quality existing file: \"" + target +
                                      "Artist/Album/Song.mp3\"") != lines.end();
    EXPECT_EQ(c.Outcome == Replaced, logged);
    // A numbered copy gets (1) beside the untouched original, and the item's TargetFilename
    // records where it went.
    if (c.Outcome == Numbered) {
      EXPECT_EQ((std::vector<std::string>{"Artist/Album/Song(1).mp3", "Artist/Album/Song.mp3"}),
                FilesBelow(target));
      EXPECT_EQ(content, ReadFile(target + "Artist/Album/Song(1).mp3"));
      EXPECT_EQ(target + "Artist/Album/Song(1).mp3", items.front()->TargetFilename);
    } else {
      EXPECT_EQ((std::vector<std::string>{"Artist/Album/Song.mp3"}), FilesBelow(target));
    }
  }
}

namespace {

// Calls a hook after the first read, then reads on.
class THookedStream : public TStream {
 public:
  THookedStream(std::unique_ptr<TStream> AInner, std::function<void()> AHook)
      : fInner(std::move(AInner)), fHook(std::move(AHook)) {}
  int64_t Read(void* ABuffer, int64_t ACount) override {
    const int64_t read = fInner->Read(ABuffer, ACount);
    // Clears the hook before calling it, so it fires only once even if the hook itself leads to
    // another read.
    if (fHook) std::exchange(fHook, nullptr)();
    return read;
  }
  int64_t Write(const void* ABuffer, int64_t ACount) override { return fInner->Write(ABuffer, ACount); }
  int64_t Seek(int64_t AOffset, TSeekOrigin AOrigin) override { return fInner->Seek(AOffset, AOrigin); }
  int64_t GetSize() override { return fInner->GetSize(); }

 private:
  std::unique_ptr<TStream> fInner;
  std::function<void()> fHook;
};

class THookedDevice : public TFakeLyDevice {
 public:
  std::function<void()> AfterFirstRead;
  // Each stream opened gets its own copy of the hook, taken when the stream is opened, so
  // AfterFirstRead must be set before the transfer starts.
  std::unique_ptr<TStream> CreateReadOnlyFileStream(const std::string& AFilename) override {
    return std::make_unique<THookedStream>(TFakeLyDevice::CreateReadOnlyFileStream(AFilename),
                                           AfterFirstRead);
  }
};

}  // namespace

TEST(TaskCore, CancelOrReadFailureMidDownloadLeavesTheOlderFile) {
  static TAudioGenieMediaFileDataExtractor extractor;
  const std::string sounds = platform::Temp::CreateTempFolder("sounds");
  MakeMp3(sounds + "older.mp3", 2, 128, {{"title", "Song"}, {"artist", "Artist"}, {"album", "Album"}});
  const std::string older = ReadFile(sounds + "older.mp3");
  // Runs once with a cancel after the first read and once with a device read failure. Both must
  // leave the older file intact.
  for (const bool cancel : {true, false}) {
    THookedDevice device;
    auto log = std::make_shared<TRecordingDebugLog>();
    const std::string target = platform::Temp::CreateTempFolder("music");
    device.AddFile("/Music/song.mp3", std::string(10 * 61440, 'n'));
    WriteFile(target + "Artist/Album/Song.mp3", older);
    // 320 kbit/s beats the older 128 kbit/s file, so the download is meant to replace it and has
    // to fail safely partway through.
    TDeviceTrack track("/Music/song.mp3", 320, 2000);  // better: the download is to replace it
    auto items = track.Items();
    auto task = std::make_shared<TCoreTask>(&device, log, std::make_shared<TFixedOptions>(),
                                            extractor.GetTagExtractor(), target);
    task->fMediaTypes = {mtMusic};
    task->Work = [&](TCoreTask& ATask) { ATask.TransferTrackItems(items); };
    if (cancel)
      device.AfterFirstRead = [&] { task->CancelTask(); };
    else
      device.SetReadFailureAfter(3 * 61440);
    ASSERT_TRUE(RunToEnd(*task));
    EXPECT_EQ(older, ReadFile(target + "Artist/Album/Song.mp3")) << cancel;
    EXPECT_EQ((std::vector<std::string>{"Artist/Album/Song.mp3"}), FilesBelow(target))
        << "a temporary file stayed";
    EXPECT_EQ(0, task->GetTotalTracksTransferred());
    // The item is still counted as processed, but no track is counted as transferred.
    EXPECT_EQ(1, task->GetTotalItemsTransferred());
    // A read that fails is an expected condition: one line and a reason kept for the user, no
    // report. A cancel is no failure at all.
    EXPECT_TRUE(log->Exceptions().empty());
    EXPECT_EQ(cancel ? 0 : 1, task->GetTotalItemsFailed());
    const std::string reason = "Song: The device stopped answering while the file was read.";
    EXPECT_EQ(cancel ? std::vector<std::string>{} : std::vector<std::string>{reason},
              task->GetFailureReasons());
    const auto lines = log->Lines();
    EXPECT_EQ(cancel ? 0 : 1, std::count(lines.begin(), lines.end(), "Transfer: " + reason));
    for (const auto& line : lines) EXPECT_EQ(std::string::npos, line.find("Deleted lesser")) << line;
    // A cancel yields no outcome text, while a read failure does.
    EXPECT_EQ(cancel, TransferOutcomeText(*task, "/logs/DebugLog.txt").empty());
  }
}

// What the user is told at the end: nothing when all went well or the user cancelled; otherwise
// how many items were copied and how many not, the first reasons and where the log is. A fault of
// the program itself still gets its full report in the log.
// A failure while the file was written under its hidden name is told with the target's name.
TEST(TaskCore, AReasonNamesTheTargetNotItsHiddenFile) {
  // The part path is the hidden temporary name used while the target is being written.
  const std::string target = "/media/stick/My Music/Band/Song.mp3";
  const std::string part = "/media/stick/My Music/Band/.lyqwxwzl5hz0uo.part";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"write " + part + ": No space left on device", "write " + target + ": No space left on device"},
      {"Cannot create \"" + part + "\"", "Cannot create \"" + target + "\""},
      {"close .lyqwxwzl5hz0uo.part: Input/output error", "close Song.mp3: Input/output error"},
      {"read /iTunes/F00/ABCD.mp3: Input/output error", "read /iTunes/F00/ABCD.mp3: Input/output error"},
      {"keeps .lyzz.part and .lyQWXWZL5HZ0UO.part", "keeps .lyzz.part and .lyQWXWZL5HZ0UO.part"},
  };
  // A full part path is swapped for the full target, and a bare part name for the target's file
  // name. Paths on the device and names that are similar but differ are left as they are.
  for (const auto& [reason, expected] : cases) EXPECT_EQ(expected, ReasonNamingTarget(reason, target));

  TCoreRig rig;
  auto task = rig.Make();
  // Passing the target makes the stored reason name it. The system_error text joins the given
  // prefix with the description of ENOSPC.
  task->ItemFailed("Song", std::system_error(ENOSPC, std::generic_category(), "write " + part), target);
  EXPECT_EQ(std::vector<std::string>{"Song: write " + target + ": No space left on device"},
            task->GetFailureReasons());
}

TEST(TaskCore, TheOutcomeOfATransferWithFailures) {
  TCoreRig rig;
  auto task = rig.Make();
  // More failures than are kept by name: the first ones are named, all are counted.
  const int failures = static_cast<int>(TCustomMediaTransfer::kKeptFailureReasons) + 2;
  task->Work = [failures](TCoreTask& ATask) {
    // Trace: 3 items copied, 1 skipped, then the failures. The last failure is a logic_error, so
    // it goes to the log's exception report, while each of the others adds one log line, failures
    // - 1 lines in all.
    ATask.SetTotalItemsToTransfer(4 + failures);
    for (int i = 0; i < 3; ++i) ATask.IncTotalItemsTransferred();  // copied
    ATask.ItemSkipped();
    ATask.IncTotalItemsTransferred();
    for (int i = 1; i <= failures; ++i) {
      if (i == failures)
        ATask.ItemFailed("Last", std::logic_error("a fault of ours"));
      else
        ATask.ItemFailed("Item " + std::to_string(i),
                         std::system_error(ENOSPC, std::generic_category(), "disk"));
      ATask.IncTotalItemsTransferred();
    }
  };
  ASSERT_TRUE(RunToEnd(*task));
  EXPECT_EQ(failures, task->GetTotalItemsFailed());
  EXPECT_EQ(1, task->GetTotalItemsSkipped());
  ASSERT_EQ(TCustomMediaTransfer::kKeptFailureReasons, task->GetFailureReasons().size());
  EXPECT_EQ("Item 1: disk: No space left on device", task->GetFailureReasons().front());
  EXPECT_EQ((std::vector<std::string>{"a fault of ours"}), rig.Log->Exceptions());
  EXPECT_EQ(static_cast<size_t>(failures - 1), rig.Log->Lines().size());

  const std::string text = TransferOutcomeText(*task, "/logs/DebugLog.txt");
  // Skipped items are counted apart from the copied ones, and the failed count covers even the
  // failures whose reasons were dropped.
  EXPECT_NE(std::string::npos, text.find("3 items were copied, " + std::to_string(failures) +
                                         " items were not, 1 item was already there."))
      << text;
  EXPECT_NE(std::string::npos, text.find("The first reasons:\n- Item 1: disk: No space left on device\n"))
      << text;
  EXPECT_NE(std::string::npos, text.find("The log has the details: /logs/DebugLog.txt")) << text;

  // A run that does nothing has no failures and gets an empty outcome text.
  auto clean = rig.Make();
  ASSERT_TRUE(RunToEnd(*clean));
  EXPECT_EQ("", TransferOutcomeText(*clean, "/logs/DebugLog.txt"));

  // A run that stops outside any item counts every item it did not reach.
  auto stopped = rig.Make();
  stopped->Work = [](TCoreTask& ATask) {
    ATask.SetTotalItemsToTransfer(4);
    ATask.IncTotalItemsTransferred();
    // Only one of the 4 items was reached, so the other 3 count as failed, and the run's message
    // is kept as the only reason.
    ATask.RunFailed(std::runtime_error("Path not set for MediaType 1"));
  };
  ASSERT_TRUE(RunToEnd(*stopped));
  EXPECT_EQ(3, stopped->GetTotalItemsFailed());
  EXPECT_EQ((std::vector<std::string>{"Path not set for MediaType 1"}), stopped->GetFailureReasons());
}
