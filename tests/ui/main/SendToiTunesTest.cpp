// Sending tracks to iTunes on a machine without iTunes, behind the real transfer window: the
// tracks are copied, the import reports that iTunes is not installed, and the window goes from
// copying to importing to done.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

// The model's headers come before Qt's, whose "slots" keyword they use as a name.
// clang-format off
#include "foundation/ServiceContainer.h"
#include "model/IMediaFileExtractors.h"
#include "model/LyMusicDatabase.h"
#include "platform/TempFiles.h"
#include "support/FakeLyDevice.h"
#include "support/SilentServices.h"
#include "support/TemporaryHome.h"
#include "support/TestDoubles.h"
#include "transfer/MediaTransferController.h"
#include "transfer/MediaTransferFactory.h"
#include "transfer/iTunesLib.h"
#include "transfer/iTunesTransferStatePersistToXml.h"

#include <QTimer>

#include "ui/framework/Form_MediaTransferProgress.h"
// clang-format on

namespace fs = std::filesystem;

namespace {

// Waits (at most 20 s) until AFlag is set.
void AwaitFlag(const std::atomic<bool>& AFlag) {
  // Polls every millisecond and returns at the deadline even if the flag was never set, so a step
  // that was never shown holds the caller back at most 20 s, and the expectations that follow then
  // report it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!AFlag && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The track's file is handed out once the window has shown the copy.
class TGatedStream : public TStream {
 public:
  // Keeps a reference to the gate, not a copy, so the flag must outlive the stream; here it is the
  // device's own Gate member.
  TGatedStream(std::unique_ptr<TStream> AInner, const std::atomic<bool>& AGate)
      : fInner(std::move(AInner)), fGate(AGate) {}
  int64_t Read(void* ABuffer, int64_t ACount) override {
    // Every read waits for the gate, so the copy cannot finish before the watcher has seen
    // "Downloading track" on the window; writes, seeks and the size pass straight through.
    AwaitFlag(fGate);
    return fInner->Read(ABuffer, ACount);
  }
  int64_t Write(const void* ABuffer, int64_t ACount) override { return fInner->Write(ABuffer, ACount); }
  int64_t Seek(int64_t AOffset, TSeekOrigin AOrigin) override { return fInner->Seek(AOffset, AOrigin); }
  int64_t GetSize() override { return fInner->GetSize(); }

 private:
  std::unique_ptr<TStream> fInner;
  const std::atomic<bool>& fGate;
};

class TGatedDevice : public TFakeLyDevice {
 public:
  std::atomic<bool> Gate{false};
  // Every read-only stream the device opens is wrapped, and all of them share the one Gate.
  std::unique_ptr<TStream> CreateReadOnlyFileStream(const std::string& AFilename) override {
    return std::make_unique<TGatedStream>(TFakeLyDevice::CreateReadOnlyFileStream(AFilename), Gate);
  }
};

}  // namespace

TEST(SendToiTunes, WithoutiTunesTheWindowGoesFromCopyingToImportingToDone) {
  const TTemporaryHome home;
  TServiceContainer container;
  container.RegisterBuilder<IMediaFileTagExtractor>(
      TServiceLifetime::Singleton, [](TServiceContainer&) { return std::make_shared<TNoTags>(); });
  container.Build();
  TGatedDevice device;
  TLyIdentifiableNamedEntity artist(1, "Band");
  TLyAlbum album(2, "Record");
  TLyTrack track(3, "Song");
  track.SetArtist(&artist);
  track.SetAlbum(&album);
  track.SetSourceFilename("/iTunes/song.mp3");
  TLyTrackRefList tracks;
  tracks.Add(&track);
  // The device file the track's source name points at, so the copy reads "sound" through the gated
  // stream.
  device.AddFile("/iTunes/song.mp3", "sound");

  // This machine's answer, given once the window has shown the import.
  std::atomic<bool> importShown{false};
  // The second callback blocks until the watcher has seen the import on screen and only then
  // answers not installed, so the importing state cannot be skipped.
  CoiTunesApp::SetCreator({[] { return false; },
                           [&]() -> std::shared_ptr<IiTunes> {
                             AwaitFlag(importShown);
                             return CoiTunesApp::NotInstalledCreator().Create();
                           }});

  const std::string target = platform::Temp::CreateTempFolder("send");
  // Paths are joined by plain concatenation, here and in the file check below.
  const std::string stateFile = target + "iTunesImportState.xml";
  auto log = std::make_shared<TRecordingDebugLog>();
  TMediaTransferFactory factory(container);
  TLyPlaylistList* noPlaylists = nullptr;
  auto task = factory.CreateTransferMediaToiTunesTask(
      &device, log, nullptr, &tracks, noPlaylists,
      std::make_shared<TiTunesTransferStatePersistToXml>(stateFile), TMediaTypes{mtMusic}, target + "music");

  TForm_MediaTransferProgress form;
  // An aliasing pointer with an empty owner: the view points at the form on the stack and never
  // deletes it, so the form must outlive every copy of the view.
  std::shared_ptr<IMediaTransferView> view(std::shared_ptr<void>(), &form);
  bool sawCopy = false;
  bool sawImport = false;
  QTimer watcher;
  // The watcher opens the gate when the copy shows and releases the import once the import shows.
  // Without these flags the copy and the import would each wait out their 20 s.
  QObject::connect(&watcher, &QTimer::timeout, [&] {
    const QString line = form.StaticText_CurrentTaskDescription->text();
    if (form.isVisible() && line == "Downloading track") {
      sawCopy = true;
      device.Gate = true;
    }
    // The import counts as shown only once the overall bar is in marquee mode as well as showing
    // the text.
    if (form.isVisible() && line == "Importing into iTunes" && form.ProgressBar_StatusOverall->IsMarquee()) {
      sawImport = true;
      importShown = true;
    }
  });
  watcher.start(2);
  {
    // The controller is scoped so that it is destroyed before the watcher stops and the creator is
    // reset.
    TSendToiTunesMediaTransferController controller(task, view, std::make_shared<TNoKeepAwake>());
    controller.Execute();
  }
  watcher.stop();
  // Resets the creator so the blocking creator does not reach later tests.
  CoiTunesApp::SetCreator({});

  EXPECT_TRUE(sawCopy);
  EXPECT_TRUE(sawImport);
  EXPECT_FALSE(form.isVisible());
  // When the window is done, the bar is determinate again and full, at 100 of 100.
  EXPECT_FALSE(form.ProgressBar_StatusOverall->IsMarquee());
  EXPECT_EQ(form.ProgressBar_StatusOverall->Position(), 100);
  EXPECT_EQ(form.ProgressBar_StatusOverall->Max(), 100);
  // The copy is placed as artist/album/title under the music folder passed to the task.
  EXPECT_TRUE(fs::exists(target + "music/Band/Record/Song.mp3"));
  EXPECT_EQ(task->GetImportOutcome(), iioNotInstalled);
  // The state file is written even though the import ended as not installed.
  EXPECT_TRUE(fs::exists(stateFile));
  fs::remove_all(target);
}
