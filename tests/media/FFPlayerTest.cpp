// The player component itself: sound reaches the audio device, events of a stopped file are
// never delivered, and the settings it refuses.

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "MediaFixtures.h"
#include "media/FFPlayer.h"

using namespace media_test;
using namespace std::chrono_literals;

TEST(FFPlayerTest, SoundReachesTheAudioDeviceAndPositionsRise) {
  TFFPlayer player;
  ASSERT_TRUE(player.LoadLibraries("/nonexistent/"));
  std::vector<int64_t> durations;
  std::vector<int64_t> positions;
  player.SetOnFileOpen([&](TFFPlayer*, int64_t ADuration) { durations.push_back(ADuration); });
  player.SetOnPosition([&](TFFPlayer*, int64_t APosition) { positions.push_back(APosition); });

  ASSERT_TRUE(player.Open(MediaFile("tone.wav"), -1));
  ASSERT_EQ(durations.size(), 1u);  // raised at once on the main thread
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

TEST(FFPlayerTest, EventsOfAStoppedFileAreDropped) {
  TFFPlayer player;
  ASSERT_TRUE(player.LoadLibraries({}));
  int events = 0;
  player.SetOnPosition([&](TFFPlayer*, int64_t) { ++events; });
  ASSERT_TRUE(player.Open(MediaFile("long.mp3"), -1));
  std::this_thread::sleep_for(400ms);  // positions queue up unheard
  player.Stop();
  PumpFor(200ms);
  EXPECT_EQ(events, 0);
  EXPECT_FALSE(player.Seek(0, 0));

  // Nor do they outlive the player.
  {
    TFFPlayer shortLived;
    ASSERT_TRUE(shortLived.LoadLibraries({}));
    shortLived.SetOnPosition([&](TFFPlayer*, int64_t) { ++events; });
    ASSERT_TRUE(shortLived.Open(MediaFile("long.mp3"), -1));
    std::this_thread::sleep_for(300ms);
  }
  PumpFor(200ms);
  EXPECT_EQ(events, 0);
}

TEST(FFPlayerTest, RefusesWhatItCannotDo) {
  TFFPlayer player;
  EXPECT_FALSE(player.Open(MediaFile("tone.wav"), -1));  // libraries not loaded yet
  ASSERT_TRUE(player.LoadLibraries({}));
  EXPECT_THROW(player.SetVideoFilters("scale=320:240"), std::invalid_argument);
  EXPECT_NO_THROW(player.SetVideoFilters(""));
  EXPECT_FALSE(player.Open("", -1));
  EXPECT_EQ(player.GetCurrentFileName(), "");
}
