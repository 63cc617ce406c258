// The program's media controller as the composition root builds it: the engines it finds and the
// warning when the QuickTime engine is missing.

#include <gtest/gtest.h>

#include <memory>

#include "app/MediaControllerBuilder.h"
#include "foundation/UnitCode_ServiceContainer.h"
#include "media/MediaFixtures.h"
#include "media/UnitCode_FFMpegMediaProvider.h"
#include "media/UnitCode_MediaController.h"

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
  EXPECT_EQ(boxes.Warnings[0],
            "Lyrabox could not load the Quicktime Api.  You will not be able to play protected "
            "(m4p) media files.  If you already have Quicktime installed, contact Zentrin "
            "Development Support for help resolving this issue.");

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
