// Playback of real files through the media controller and the FFmpeg engine, with SDL's dummy
// audio driver: generated tones and clips play to their end in real time.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "MediaFixtures.h"
#include "media/FFMpegMediaProvider.h"
#include "media/FFmpegApi.h"
#include "media/MediaController.h"
#include "media/VideoFrameSink.h"
#include "platform/SpecialFolders.h"
#include "support/CountingBackend.h"

using namespace media_test;
using namespace std::chrono_literals;

namespace {

constexpr int32_t kWindow = 4242;

using Clock = std::chrono::steady_clock;

// The furthest a file can have played since ASince (where it was opened, sought or resumed):
// SDL's dummy device takes sound at its own pace, a little faster than real time at most (it
// rounds its buffer's time down to whole milliseconds), and the clock leads by the buffer handed
// to it. A busy machine only makes playback slower, so this bound holds at any load.
int64_t MostPlayedSince(Clock::time_point ASince) {
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - ASince).count();
  return elapsed + elapsed / 20 + 250;
}

class PlaybackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<std::unique_ptr<TCustomMediaProvider>> providers;
    providers.push_back(std::make_unique<TFFMpegMediaProvider>(platform::Folders::GetProgramFolder()));
    controller = std::make_shared<TMediaController>(std::move(providers));
    controller->SetPlayerWindowHandle(kWindow);
    controller->SetOnEndOfFileHandler([this](void* ASender) { endSenders.push_back(ASender); });
    RegisterVideoFrameSink(kWindow, sink);
  }
  void TearDown() override {
    controller.reset();
    UnregisterVideoFrameSink(kWindow);
  }

  TFFMpegMediaProvider& Engine() {
    auto* engine =
        dynamic_cast<TFFMpegMediaProvider*>(static_cast<TMediaController&>(*controller).GetActiveProvider());
    EXPECT_NE(engine, nullptr);
    return *engine;
  }
  TMCStatus State() { return Engine().GetControllerStatus(); }

  // Runs the main-thread calls queued so far.
  void RunQueued() {
    while (backend.Pump(std::chrono::milliseconds(0)) != 0) {
    }
  }

  // Plays AFile, waits until it has started (position past AFromMs).
  void StartAndWait(const std::string& AFile, int64_t AFromMs) {
    controller->SetFilename(AFile);
    ASSERT_EQ(State(), TMCStatus::csPlaying);
    ASSERT_TRUE(PumpUntil([&] { return controller->GetPosition() >= AFromMs; }, 5s));
  }

  // The engine's events wait here until the test pumps; it counts what the engine's threads send.
  TCountingBackend backend;
  TBackendScope scope{backend};
  std::shared_ptr<IMediaController> controller;
  std::shared_ptr<TRecordingFrameSink> sink = std::make_shared<TRecordingFrameSink>();
  std::vector<void*> endSenders;
};

}  // namespace

// The engine's libraries are loaded on a worker only once the program's first window is up: a
// provider made and dropped straight away (a start cut short) leaves them unloaded.
TEST(FFMpegProvider, AProviderDroppedAtOnceLoadsNoLibraries) {
  if (TFFmpegLibraries::Instance().IsLoaded()) GTEST_SKIP() << "an earlier test in this process loaded them";
  { TFFMpegMediaProvider provider(platform::Folders::GetProgramFolder()); }
  EXPECT_FALSE(TFFmpegLibraries::Instance().IsLoaded());
}

TEST_F(PlaybackTest, EachAudioFormatPlaysToItsEndInRealTime) {
  for (const char* name : {"tone.mp3", "tone.m4a", "tone.wav", "tone.flac"}) {
    SCOPED_TRACE(name);
    endSenders.clear();
    const std::string file = MediaFile(name);
    const auto started = std::chrono::steady_clock::now();
    controller->SetFilename(file);
    EXPECT_EQ(State(), TMCStatus::csPlaying);
    ASSERT_TRUE(PumpUntil([&] { return controller->GetFilename() == file; }));  // opened behind the caller
    EXPECT_NEAR(static_cast<double>(controller->GetTrackLength()), 1000.0, 80.0);
    EXPECT_EQ(controller->GetFilename(), file);

    int64_t furthest = 0;
    ASSERT_TRUE(PumpUntil([&] {
      furthest = std::max(furthest, controller->GetPosition());
      return !endSenders.empty();
    }));
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_GE(took, 850ms);  // played at its pace, not skipped through
    EXPECT_GT(furthest, 300);
    EXPECT_LT(furthest, controller->GetTrackLength());  // only the end reaches the length

    // At the end: stopped, back at 0, one end-of-file event from the engine.
    EXPECT_EQ(endSenders, std::vector<void*>{&Engine()});
    EXPECT_EQ(State(), TMCStatus::csStopped);
    EXPECT_EQ(controller->GetPosition(), 0);
    EXPECT_EQ(controller->GetFilename(), file);
    // The engine stopped the file at its end: what it sent is queued, and nothing more comes.
    RunQueued();
    EXPECT_EQ(endSenders.size(), 1u);
  }
  EXPECT_EQ(sink->FrameCount(), 0u);  // audio files get no picture unless asked
}

TEST_F(PlaybackTest, VideoFilesDrawTheirPicturesWhateverShowVideoSays) {
  ASSERT_FALSE(controller->GetShowVideo());
  controller->SetFilename(MediaFile("clip.avi"));
  ASSERT_TRUE(PumpUntil([&] { return !endSenders.empty(); }));
  ASSERT_GT(sink->FrameCount(), 3u);
  EXPECT_EQ(sink->LastWidth(), 64);
  EXPECT_EQ(sink->LastHeight(), 48);
  const uint32_t pixel = sink->LastPixel(32, 24);
  EXPECT_GT((pixel >> 16) & 0xFF, 200u) << std::hex << pixel;  // red
  EXPECT_LT((pixel >> 8) & 0xFF, 60u) << std::hex << pixel;
  EXPECT_LT(pixel & 0xFF, 60u) << std::hex << pixel;

  // A clip without sound runs on the wall clock and ends too.
  endSenders.clear();
  controller->SetFilename(MediaFile("silent.mov"));
  ASSERT_TRUE(PumpUntil([&] { return controller->GetFilename() == MediaFile("silent.mov"); }));
  EXPECT_NEAR(static_cast<double>(controller->GetTrackLength()), 1000.0, 120.0);
  ASSERT_TRUE(PumpUntil([&] { return !endSenders.empty(); }));
  EXPECT_GT((sink->LastPixel(32, 24) >> 8) & 0xFF, 200u);  // green
}

TEST_F(PlaybackTest, AnMp4PlaysAsSoundOnlyUnlessShowVideoIsOn) {
  controller->SetFilename(MediaFile("clip.mp4"));
  ASSERT_TRUE(PumpUntil([&] { return !endSenders.empty(); }));
  EXPECT_EQ(sink->FrameCount(), 0u);

  // Stopped: the file is opened again with the new setting and stopped at once, so nothing
  // plays on.
  const std::size_t posted = backend.Posted();
  const uint64_t opened = Engine().FilesOpened();
  controller->SetShowVideo(true);
  EXPECT_EQ(State(), TMCStatus::csStopped);
  const std::size_t framesWhenStopped = sink->FrameCount();
  EXPECT_LE(framesWhenStopped, 1u);
  // The open the setting began answers once, after the stop; that answer is the engine's last,
  // and it is dropped: no file was opened to play.
  ASSERT_TRUE(backend.WaitForPosted(posted + 1, 10s));
  RunQueued();
  EXPECT_EQ(Engine().FilesOpened(), opened);
  EXPECT_EQ(sink->FrameCount(), framesWhenStopped);
  EXPECT_EQ(endSenders.size(), 1u);
  controller->Play();
  ASSERT_TRUE(PumpUntil([&] { return endSenders.size() == 2; }));
  EXPECT_GT(sink->FrameCount(), 3u);
  EXPECT_EQ(sink->LastWidth(), 64);
}

TEST_F(PlaybackTest, SeekMovesToTheMillisecondGiven) {
  // Measured from the open: a device thread held up before a seek may catch up after it.
  const auto opened = Clock::now();
  StartAndWait(MediaFile("long.mp3"), 100);
  EXPECT_NEAR(static_cast<double>(controller->GetTrackLength()), 100000.0, 200.0);
  controller->SeekPosition(90000);
  ASSERT_TRUE(PumpUntil([&] { return controller->GetPosition() >= 90000; }, 3s));
  EXPECT_LT(controller->GetPosition(), 90000 + MostPlayedSince(opened));
  EXPECT_EQ(State(), TMCStatus::csPlaying);
  ASSERT_TRUE(PumpUntil([&] { return controller->GetPosition() >= 90300; }, 3s));  // plays on

  // SetPosition does the same; back near the start.
  controller->SetPosition(2000);
  ASSERT_TRUE(PumpUntil([&] { return controller->GetPosition() < 90000; }, 3s));
  EXPECT_GE(controller->GetPosition(), 2000);
  EXPECT_LT(controller->GetPosition(), 2000 + MostPlayedSince(opened));

  // A seek past the end ends the file.
  controller->SeekPosition(200000);
  ASSERT_TRUE(PumpUntil([&] { return !endSenders.empty(); }, 5s));
  EXPECT_EQ(State(), TMCStatus::csStopped);
  EXPECT_EQ(controller->GetPosition(), 0);
}

TEST_F(PlaybackTest, PauseHoldsThePositionPlayResumesAndStopRestartsFromTheBeginning) {
  StartAndWait(MediaFile("long.mp3"), 600);
  controller->Pause();
  EXPECT_EQ(State(), TMCStatus::csPaused);

  // A seek while paused moves the position and stays paused. Its report comes after every
  // position sent before the pause.
  controller->SeekPosition(30000);
  ASSERT_TRUE(PumpUntil([&] { return controller->GetPosition() >= 30000; }, 3s));
  const int64_t paused = controller->GetPosition();
  EXPECT_LT(paused, 30050);
  // The position stands while paused: the half second it stands is what is looked at.
  PumpFor(500ms);
  EXPECT_LE(controller->GetPosition() - paused, 20);
  EXPECT_EQ(State(), TMCStatus::csPaused);

  const auto resumed = Clock::now();
  controller->Play();
  EXPECT_EQ(State(), TMCStatus::csPlaying);
  ASSERT_TRUE(PumpUntil([&] { return controller->GetPosition() >= 30300; }, 3s));
  EXPECT_LT(controller->GetPosition(), 30000 + MostPlayedSince(resumed));  // went on from there

  // Positions queue up unheard; once stopped, the file's threads have ended and what they sent is
  // dropped: nothing more is heard from the file.
  ASSERT_TRUE(backend.WaitForPosted(backend.Posted() + 2, 10s));
  controller->Stop();
  EXPECT_EQ(State(), TMCStatus::csStopped);
  const int64_t stoppedAt = controller->GetPosition();
  RunQueued();
  EXPECT_EQ(controller->GetPosition(), stoppedAt);

  // Play after a stop opens the file again, from the beginning.
  const uint64_t opened = Engine().FilesOpened();
  controller->Play();
  EXPECT_EQ(State(), TMCStatus::csPlaying);
  ASSERT_TRUE(PumpUntil([&] { return Engine().FilesOpened() > opened; }, 5s));
  EXPECT_LT(controller->GetPosition(), stoppedAt);
  EXPECT_TRUE(endSenders.empty());
}

TEST_F(PlaybackTest, VolumeStaysWithinTheEngineScale) {
  controller->SetFilename(MediaFile("tone.wav"));
  EXPECT_EQ(controller->GetVolume(), 128);
  controller->SetVolume(64);
  EXPECT_EQ(controller->GetVolume(), 64);
  controller->SetVolume(1000);
  EXPECT_EQ(controller->GetVolume(), 128);
  controller->SetVolume(-5);
  EXPECT_EQ(controller->GetVolume(), 0);
  ASSERT_TRUE(PumpUntil([&] { return !endSenders.empty(); }));  // silent, yet on time
}

TEST_F(PlaybackTest, AFileThatCannotBePlayedChangesNothingAndRaisesNothing) {
  for (const char* name : {"broken.mp3", "missing.mp3"}) {
    SCOPED_TRACE(name);
    EXPECT_NO_THROW(controller->SetFilename(MediaFile(name)));
    ASSERT_TRUE(PumpUntil([&] { return State() == TMCStatus::csStopped; }));  // once the open failed
    EXPECT_EQ(controller->GetTrackLength(), 0);
    EXPECT_EQ(controller->GetFilename(), "");
  }
  RunQueued();  // both opens have answered: nothing else was under way
  EXPECT_TRUE(endSenders.empty());

  // What plays goes on playing.
  const std::string playing = MediaFile("long.mp3");
  StartAndWait(playing, 200);
  controller->SetFilename(MediaFile("broken.mp3"));
  ASSERT_TRUE(PumpUntil([&] { return !Engine().Opening(); }));  // the open has failed
  EXPECT_EQ(State(), TMCStatus::csPlaying);
  EXPECT_EQ(controller->GetFilename(), playing);
  const int64_t before = controller->GetPosition();
  ASSERT_TRUE(PumpUntil([&] { return controller->GetPosition() > before + 200; }, 3s));
}

TEST_F(PlaybackTest, ShowVideoRestartsAPlayingAudioFileWithTheWaveDisplay) {
  StartAndWait(MediaFile("long.mp3"), 700);
  EXPECT_EQ(sink->FrameCount(), 0u);
  const uint64_t opened = Engine().FilesOpened();
  const auto switched = Clock::now();
  controller->SetShowVideo(true);
  EXPECT_TRUE(controller->GetShowVideo());
  EXPECT_EQ(State(), TMCStatus::csPlaying);
  // The pictures come straight from the engine's thread, its answer to the open through the
  // main thread's queue: both are waited for.
  ASSERT_TRUE(PumpUntil([&] { return sink->FrameCount() >= 5 && Engine().FilesOpened() > opened; }, 5s));
  // From the beginning again: the file was opened once more, and has played no further than
  // the time since the switch allows (playing on would be 700 ms past that).
  EXPECT_EQ(Engine().FilesOpened(), opened + 1);
  EXPECT_LT(controller->GetPosition(), MostPlayedSince(switched));
  EXPECT_TRUE(sink->LastFrameHas(0xFF0000FFu));  // the wave, in blue

  // A cover picture is no video: an audio file with one gets the wave display too.
  controller->SetFilename(MediaFile("cover.mp3"));
  ASSERT_TRUE(PumpUntil([&] { return !endSenders.empty(); }));
  EXPECT_EQ(sink->LastWidth(), 512);
  EXPECT_TRUE(sink->LastFrameHas(0xFF0000FFu));
  controller->SetFilename(MediaFile("long.mp3"));

  // Off again while paused: restarts playing, without a picture.
  controller->Pause();
  controller->SetShowVideo(false);
  EXPECT_EQ(State(), TMCStatus::csPlaying);
  // The files before have stopped. The new one would draw a picture right after its first
  // position and before its next: once it has reported 300 ms, it would have drawn.
  const std::size_t frames = sink->FrameCount();
  ASSERT_TRUE(PumpUntil([&] { return !Engine().Opening() && controller->GetPosition() >= 300; }, 5s));
  EXPECT_EQ(sink->FrameCount(), frames);
}
