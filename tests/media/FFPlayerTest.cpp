// The player component itself: sound reaches the audio device, events of a stopped file are
// never delivered, and the settings it refuses.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "MediaFixtures.h"
#include "media/FFPlayer.h"
#include "platform/MainThread.h"
#include "platform/TempFiles.h"
#include "support/CountingBackend.h"

using namespace media_test;
using namespace std::chrono_literals;

TEST(FFPlayerTest, SoundReachesTheAudioDeviceAndPositionsRise) {
  TFFPlayer player;
  ASSERT_TRUE(player.LoadLibraries());
  std::vector<int64_t> durations;
  std::vector<int64_t> positions;
  player.SetOnFileOpen([&](TFFPlayer*, int64_t ADuration) { durations.push_back(ADuration); });
  player.SetOnPosition([&](TFFPlayer*, int64_t APosition) { positions.push_back(APosition); });

  ASSERT_TRUE(player.Open(MediaFile("tone.wav"), -1));
  ASSERT_TRUE(PumpUntil([&] { return !durations.empty(); }));
  ASSERT_EQ(durations.size(), 1u);
  EXPECT_NEAR(static_cast<double>(durations[0]), 1000000.0, 1000.0);
  ASSERT_TRUE(PumpUntil([&] { return !positions.empty() && positions.back() == durations[0]; }));
  EXPECT_GT(player.GetAudioBufferCount(), 5u);
  for (std::size_t i = 1; i < positions.size(); ++i) EXPECT_LE(positions[i - 1], positions[i]);
  for (std::size_t i = 0; i + 1 < positions.size(); ++i) EXPECT_LT(positions[i], durations[0]);

  // At its end the file stays open: a seek plays it again.
  ASSERT_TRUE(player.Seek(500000, TFFPlayer::kSeekFlagAny));
  positions.clear();
  ASSERT_TRUE(PumpUntil([&] { return !positions.empty() && positions.back() == durations[0]; }));
  EXPECT_GE(positions.front(), 500000);
  player.Stop();
}

TEST(FFPlayerTest, LibrariesOnlyFoundAtStartLoadAtTheFirstOpen) {
  TFFPlayer player;
  ASSERT_TRUE(player.FindLibraries());
  EXPECT_FALSE(player.Open("", -1));  // nothing to open: nothing loaded for it either
  int64_t duration = 0;
  player.SetOnFileOpen([&](TFFPlayer*, int64_t ADuration) { duration = ADuration; });
  ASSERT_TRUE(player.Open(MediaFile("tone.wav"), -1));
  ASSERT_TRUE(PumpUntil([&] { return duration != 0; }));
  EXPECT_NEAR(static_cast<double>(duration), 1000000.0, 1000.0);
  player.Stop();

  // Neither found nor loaded: nothing opens.
  TFFPlayer idle;
  EXPECT_FALSE(idle.Open(MediaFile("tone.wav"), -1));
}

TEST(FFPlayerTest, EventsOfAStoppedFileAreDropped) {
  TCountingBackend backend;
  TBackendScope scope(backend);
  // Runs every call queued so far (the players' threads have ended, so nothing more comes).
  const auto drain = [&] {
    while (backend.Pump(std::chrono::milliseconds(0)) != 0) {
    }
  };
  TFFPlayer player;
  ASSERT_TRUE(player.LoadLibraries());
  int events = 0, opened = 0;
  player.SetOnPosition([&](TFFPlayer*, int64_t) { ++events; });
  player.SetOnFileOpen([&](TFFPlayer*, int64_t) { ++opened; });
  ASSERT_TRUE(player.Open(MediaFile("long.mp3"), -1));
  ASSERT_TRUE(PumpUntil([&] { return opened == 1; }));
  events = 0;
  // Positions queue up unheard.
  ASSERT_TRUE(backend.WaitForPosted(backend.Posted() + 3, 10s));
  player.Stop();
  drain();
  EXPECT_EQ(events, 0);
  EXPECT_FALSE(player.Seek(0, 0));

  // Nor do they outlive the player.
  {
    TFFPlayer shortLived;
    ASSERT_TRUE(shortLived.LoadLibraries());
    bool started = false;
    shortLived.SetOnFileOpen([&](TFFPlayer*, int64_t) { started = true; });
    ASSERT_TRUE(shortLived.Open(MediaFile("long.mp3"), -1));
    ASSERT_TRUE(PumpUntil([&] { return started; }));
    shortLived.SetOnPosition([&](TFFPlayer*, int64_t) { ++events; });
    ASSERT_TRUE(backend.WaitForPosted(backend.Posted() + 3, 10s));
  }
  drain();
  EXPECT_EQ(events, 0);
}

TEST(FFPlayerTest, RefusesWhatItCannotDo) {
  TFFPlayer player;
  EXPECT_FALSE(player.Open(MediaFile("tone.wav"), -1));  // libraries not loaded yet
  ASSERT_TRUE(player.LoadLibraries());
  EXPECT_THROW(player.SetVideoFilters("scale=320:240"), std::invalid_argument);
  EXPECT_NO_THROW(player.SetVideoFilters(""));
  EXPECT_FALSE(player.Open("", -1));
  EXPECT_EQ(player.GetCurrentFileName(), "");
}

// Opening waits for the input on a thread of the player: a pipe whose writer comes late holds
// neither the caller nor its queued calls, and the file plays once its data arrives. An open
// overtaken by a Stop or another Open never reports.
TEST(FFPlayerTest, OpeningASlowSourceDoesNotHoldTheCaller) {
  TFFPlayer player;
  ASSERT_TRUE(player.LoadLibraries());
  std::vector<int64_t> durations;
  std::vector<std::string> failed;
  player.SetOnFileOpen([&](TFFPlayer*, int64_t ADuration) { durations.push_back(ADuration); });
  player.SetOnOpenFailed([&](TFFPlayer*, const std::string& AName) { failed.push_back(AName); });

  // A writer whose reader went first gets EPIPE, not the end of the test program.
  struct TIgnorePipeSignal {
    void (*Before)(int) = signal(SIGPIPE, SIG_IGN);
    ~TIgnorePipeSignal() { signal(SIGPIPE, Before); }
  } ignorePipeSignal;
  const std::string folder = platform::Temp::CreateTempFolder("slowpipe");
  const std::string pipe = folder + "late.wav";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);

  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(player.Open(pipe, -1));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 500ms);
  bool ran = false;
  platform::MainThread::Queue([&] { ran = true; });
  EXPECT_TRUE(PumpUntil([&] { return ran; }, 2s));  // the main thread's calls run meanwhile
  // The opener gets as far as the pipe and waits there for a writer (a writer that does not wait
  // finds it): it has said nothing so far.
  const std::string sound = MediaFile("tone.wav");
  int writeEnd = -1;
  ASSERT_TRUE(PumpUntil([&] { return (writeEnd = open(pipe.c_str(), O_WRONLY | O_NONBLOCK)) >= 0; }, 10s));
  fcntl(writeEnd, F_SETFL, fcntl(writeEnd, F_GETFL) & ~O_NONBLOCK);
  platform::MainThread::ProcessPendingCalls();
  EXPECT_TRUE(durations.empty());
  EXPECT_TRUE(failed.empty());

  // The writer comes late and feeds the file.
  std::thread writer([&] {
    std::ifstream in(sound, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (std::size_t done = 0; done < bytes.size();) {
      const ssize_t written = write(writeEnd, bytes.data() + done, bytes.size() - done);
      if (written <= 0) break;
      done += static_cast<std::size_t>(written);
    }
    close(writeEnd);
  });
  EXPECT_TRUE(PumpUntil([&] { return !durations.empty(); }, 10s));
  EXPECT_EQ(player.GetCurrentFileName(), pipe);
  EXPECT_TRUE(failed.empty());
  player.Stop();  // closes the pipe: the writer ends too
  writer.join();

  // A stopped open is abandoned: its late answer is never heard, and the player can go first.
  durations.clear();
  {
    TCountingBackend backend;
    TBackendScope scope(backend);
    int lateWriter = -1;
    {
      TFFPlayer abandoned;
      ASSERT_TRUE(abandoned.LoadLibraries());
      abandoned.SetOnFileOpen([&](TFFPlayer*, int64_t ADuration) { durations.push_back(ADuration); });
      ASSERT_TRUE(abandoned.Open(pipe, -1));
      ASSERT_TRUE(abandoned.Open(MediaFile("missing.mp3"), -1));  // overtakes the first
      // Each open answers once. The first either gives up at once or waits at the pipe when the
      // player goes.
      ASSERT_TRUE(PumpUntil(
          [&] {
            return backend.Posted() == 2 || (lateWriter = open(pipe.c_str(), O_WRONLY | O_NONBLOCK)) >= 0;
          },
          10s));
    }
    if (lateWriter >= 0) {
      (void)!write(lateWriter, "not a sound", 11);
      close(lateWriter);
    }
    // Both answers come, the first perhaps after the player has gone, and both are dropped.
    ASSERT_TRUE(backend.WaitForPosted(2, 10s));
    while (backend.Pump(0ms) != 0) {
    }
  }
  EXPECT_TRUE(durations.empty());

  // A file that cannot be played is reported; what played before plays on.
  ASSERT_TRUE(player.Open(MediaFile("long.mp3"), -1));
  ASSERT_TRUE(PumpUntil([&] { return durations.size() == 1; }));
  ASSERT_TRUE(player.Open(MediaFile("missing.mp3"), -1));
  ASSERT_TRUE(PumpUntil([&] { return !failed.empty(); }));
  EXPECT_EQ(failed, std::vector<std::string>{MediaFile("missing.mp3")});
  EXPECT_EQ(player.GetCurrentFileName(), MediaFile("long.mp3"));
  EXPECT_TRUE(player.Seek(0, 0));
  player.Stop();
  std::filesystem::remove_all(folder);
}

TEST(FFPlayerTest, AFileThatNamesOtherFilesIsNotPlayed) {
  // Files that, probed as they come, would make the engine read another file of the user's.
  const std::string folder = platform::Temp::CreateTempFolder("hostile");
  const std::string other = MediaFile("tone.mp3");
  const std::pair<std::string, std::string> files[] = {
      {"playlist.m4a", "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:1.0,\n" + other + "\n#EXT-X-ENDLIST\n"},
      {"list.mp3", "ffconcat version 1.0\nfile '" + other + "'\n"},
  };
  TFFPlayer player;
  ASSERT_TRUE(player.LoadLibraries());
  std::vector<int64_t> durations;
  std::vector<std::string> failed;
  player.SetOnFileOpen([&](TFFPlayer*, int64_t ADuration) { durations.push_back(ADuration); });
  player.SetOnOpenFailed([&](TFFPlayer*, const std::string& AName) { failed.push_back(AName); });
  for (const auto& [name, text] : files) {
    std::ofstream(folder + name) << text;
    failed.clear();
    ASSERT_TRUE(player.Open(folder + name, -1)) << name;
    ASSERT_TRUE(PumpUntil([&] { return !failed.empty(); })) << name;
    EXPECT_EQ(failed, std::vector<std::string>{folder + name});
  }
  EXPECT_TRUE(durations.empty());
  // The file itself plays.
  ASSERT_TRUE(player.Open(other, -1));
  ASSERT_TRUE(PumpUntil([&] { return durations.size() == 1; }));
  player.Stop();
  std::filesystem::remove_all(folder);
}
