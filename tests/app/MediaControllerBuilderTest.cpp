// The program's media controller as the composition root builds it: the engines it finds and the
// warning when the QuickTime engine is missing (the stand-in QuickTime library built beside the
// tests plays its part when given by path).

#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "app/MediaControllerBuilder.h"
#include "foundation/ServiceContainer.h"
#include "media/FFMpegMediaProvider.h"
#include "media/MediaController.h"
#include "media/MediaFixtures.h"
#include "media/QuickTimeMediaProvider.h"
#include "platform/TempFiles.h"

using namespace media_test;

TEST(MediaControllerBuilderTest, WithoutQuickTimeWarnsOnceAndPlaysWithFFmpegAlone) {
  TRecordingMessageBoxes boxes;
  TServiceContainer container;
  container.RegisterBuilder<IMediaController>(
      TServiceLifetime::Singleton, [&](TServiceContainer&) { return BuildMediaController(boxes); });
  container.Build();
  auto first = container.Resolve<IMediaController>();
  auto second = container.Resolve<IMediaController>();
  EXPECT_EQ(first, second);
  ASSERT_EQ(boxes.Warnings.size(), 1u);
  EXPECT_EQ(
      boxes.Warnings[0],
      "Lyrabox could not load the Quicktime Api.  You will not be able to play protected (m4p) media files.  If you already have Quicktime installed, contact Zentrin Development Support for help resolving this issue.");

  for (const char* extension : {".mp3", ".mp4", ".wav", ".m4a", ".amr", ".m4v", ".mpg", ".mpeg", ".avi",
                                ".3gp", ".mov", ".flac", ".M4A", ".MP3"})
    EXPECT_TRUE(first->IsPlayableFile(extension)) << extension;
  for (const char* extension : {".m4p", ".M4P", ".m4b", ".m4r", ".caf", ".ogg", ""})
    EXPECT_FALSE(first->IsPlayableFile(extension)) << extension;

  first->SetFilename(MediaFile("tone.m4a"));
  EXPECT_NE(dynamic_cast<TFFMpegMediaProvider*>(static_cast<TMediaController&>(*first).GetActiveProvider()),
            nullptr);
  first->Stop();
}

TEST(MediaControllerBuilderTest, WithTheQuickTimeLibraryProtectedFilesGoToItsEngine) {
  TRecordingMessageBoxes boxes;
  auto controller = BuildMediaController(boxes, LY_FAKE_QTML);
  EXPECT_TRUE(boxes.Warnings.empty());
  for (const char* extension : {".m4p", ".M4P", ".m4b", ".m4r", ".caf", ".m4a", ".mp3"})
    EXPECT_TRUE(controller->IsPlayableFile(extension)) << extension;
  auto& media = static_cast<TMediaController&>(*controller);

  // A protected file goes to QuickTime, whatever the case of its extension.
  const std::string folder = platform::Temp::CreateTempFolder("builder");
  const std::string protectedFile = folder + "song.M4P";
  std::ofstream(protectedFile) << 4000;
  controller->SetFilename(protectedFile);
  EXPECT_NE(dynamic_cast<TQuicktimeMediaProvider*>(media.GetActiveProvider()), nullptr);
  controller->Stop();
  // An AAC file stays with FFmpeg, which comes first.
  controller->SetFilename(MediaFile("tone.m4a"));
  EXPECT_NE(dynamic_cast<TFFMpegMediaProvider*>(media.GetActiveProvider()), nullptr);
  controller->Stop();
}

TEST(MediaControllerBuilderTest, ALibraryLackingARoutineCountsAsNotLoaded) {
  TRecordingMessageBoxes boxes;
  auto controller = BuildMediaController(boxes, LY_FAKE_QTML_PARTIAL);
  ASSERT_EQ(boxes.Warnings.size(), 1u);
  EXPECT_EQ(boxes.Warnings[0], kQuickTimeNotLoadedWarning);
  EXPECT_FALSE(controller->IsPlayableFile(".m4p"));
}
