// The sample device's music copied to the computer from end to end: the transfer factory makes the
// task, the transfer controller runs it behind the real transfer window, and the user presses
// Cancel while a large file is on its way.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

// The model's headers come before Qt's, whose "slots" keyword they use as a name.
// clang-format off
#include "foundation/ServiceContainer.h"
#include "media/MediaFileDataExtractor.h"
#include "model/MediaFileTagExtractorLock.h"
#include "model/LyMusicDatabase.h"
#include "platform/TempFiles.h"
#include "support/FakeLyDevice.h"
#include "support/SilentServices.h"
#include "support/TemporaryHome.h"
#include "support/TestDoubles.h"
#include "support/TestFiles.h"
#include "transfer/MediaTransferController.h"
#include "transfer/MediaTransferFactory.h"

#include <QTest>
#include <QTimer>

#include "UiTestSupport.h"
#include "ui/framework/Form_MediaTransferProgress.h"
// clang-format on

namespace fs = std::filesystem;

namespace {

// Hands out a device file slowly once reading has begun: each further chunk waits until the task
// is cancelled (at most 20 s), as a large file on a slow connection would keep the window up.
class TSlowStream : public TStream {
 public:
  TSlowStream(std::unique_ptr<TStream> AInner, std::atomic<bool>& AStarted, std::function<bool()> ACancelled)
      : fInner(std::move(AInner)), fStarted(AStarted), fCancelled(std::move(ACancelled)) {}
  int64_t Read(void* ABuffer, int64_t ACount) override {
    if (fStarted.exchange(true)) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (!fCancelled() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return fInner->Read(ABuffer, ACount);
  }
  int64_t Write(const void* ABuffer, int64_t ACount) override { return fInner->Write(ABuffer, ACount); }
  int64_t Seek(int64_t AOffset, TSeekOrigin AOrigin) override { return fInner->Seek(AOffset, AOrigin); }
  int64_t GetSize() override { return fInner->GetSize(); }

 private:
  std::unique_ptr<TStream> fInner;
  std::atomic<bool>& fStarted;
  std::function<bool()> fCancelled;
};

// The sample device's files are read where they are; the large file lives on the device.
class TSampleDevice : public TFakeLyDevice {
 public:
  std::atomic<bool> LargeStarted{false};
  std::function<bool()> Cancelled = [] { return false; };
  std::unique_ptr<TStream> CreateReadOnlyFileStream(const std::string& AFilename) override {
    auto stream = TFakeLyDevice::CreateReadOnlyFileStream(AFilename);
    if (AFilename != "/Large/big.mp3") return stream;
    return std::make_unique<TSlowStream>(std::move(stream), LargeStarted, Cancelled);
  }
};

}  // namespace

TEST(TransferEndToEnd, SampleMusicIntoArtistAlbumTitleThenCancelDuringALargeFile) {
  const TTemporaryHome home;  // the task makes folders in the user's profile
  const std::string sample = LY_SAMPLE_DEVICE_DIR;
  ASSERT_TRUE(fs::is_directory(sample)) << sample;
  TAudioGenieMediaFileDataExtractor extractor;
  TServiceContainer container;
  container.RegisterBuilder<IMediaFileTagExtractor>(
      TServiceLifetime::Singleton, [&](TServiceContainer&) { return extractor.GetTagExtractor(); });
  container.Build();

  // The device's music: its tagged files, described as the music database would describe them.
  TSampleDevice device;
  device.SetLocalSourceFolders({sample});
  std::vector<std::unique_ptr<TLyIdentifiableNamedEntity>> names;
  TLyTrackList tracks;
  std::vector<std::string> expected;
  std::vector<std::string> sources;
  for (const auto& entry : fs::recursive_directory_iterator(sample))
    if (entry.path().extension() == ".mp3" || entry.path().extension() == ".m4a")
      sources.push_back(entry.path());
  std::sort(sources.begin(), sources.end());
  ASSERT_GE(sources.size(), 4u);
  int64_t id = 0;
  for (const std::string& source : sources) {
    auto& tags = *extractor.GetTagExtractor();
    auto lock = LockMediaFileTagExtractor(tags);
    ASSERT_TRUE(tags.LoadMediaFile(source)) << source;
    auto track = std::make_unique<TLyTrack>(++id, tags.GetTitle());
    names.push_back(std::make_unique<TLyIdentifiableNamedEntity>(++id, tags.GetArtist()));
    track->SetArtist(names.back().get());
    auto album = std::make_unique<TLyAlbum>(++id, tags.GetAlbum());
    track->SetAlbum(album.get());
    names.push_back(std::move(album));
    track->SetSourceFilename(source);
    track->SetKind(tkMusic);
    const std::string title = tags.GetTitle().empty() ? "Untitled" : tags.GetTitle();
    const std::string artist = tags.GetArtist().empty() ? "Unknown" : tags.GetArtist();
    const std::string albumName = tags.GetAlbum().empty() ? "Unknown" : tags.GetAlbum();
    expected.push_back(artist + "/" + albumName + "/" + title + fs::path(source).extension().string());
    tracks.Add(std::move(track));
  }
  device.AddFile("/Large/big.mp3", std::string(16 * 61440, 'L'));
  auto large = std::make_unique<TLyTrack>(++id, "Large");
  large->SetSourceFilename("/Large/big.mp3");
  tracks.Add(std::move(large));

  const std::string target = platform::Temp::CreateTempFolder("e2e");
  TMediaTransferFactory factory(container);
  TLyTrackRefList selection;
  for (TLyTrack* track : tracks) selection.Add(track);
  auto task = factory.CreateTransferMediaToPcTask(&device, std::make_shared<TRecordingDebugLog>(), nullptr,
                                                  TMediaTypes{mtMusic}, target, target, &selection, nullptr);
  device.Cancelled = [&] { return task->GetTaskCancelled(); };

  TForm_MediaTransferProgress form;
  std::shared_ptr<IMediaTransferView> view(std::shared_ptr<void>(), &form);
  TCopyToPcMediaTransferController controller(task, view, std::make_shared<TNoKeepAwake>());
  // The user presses Cancel once the large file is on its way.
  QTimer watcher;
  bool pressed = false;
  QObject::connect(&watcher, &QTimer::timeout, [&] {
    if (!pressed && device.LargeStarted && form.isVisible()) {
      pressed = true;
      QTest::mouseClick(form.Button_Cancel, Qt::LeftButton);
    }
  });
  watcher.start(5);
  controller.Execute();
  watcher.stop();

  EXPECT_TRUE(pressed);
  EXPECT_TRUE(task->GetTaskFinished());
  EXPECT_TRUE(task->GetTaskCancelled());
  EXPECT_FALSE(form.isVisible());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(expected, FilesBelow(target));  // no part of the large file, no temporary file
  EXPECT_EQ(static_cast<int64_t>(expected.size()), task->GetTotalTracksTransferred());
}
