// A termination signal before the program's event loop runs (a start-up box is up) ends the
// start-up: the box goes at once and later boxes ask nothing. The end after the loop frees
// nothing that work called off but still under way uses.

#include <gtest/gtest.h>
#include <signal.h>

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <atomic>
#include <memory>
#include <thread>

#include "media/LySelfDeletingPlayableFile.h"
#include "platform/Abort.h"
#include "platform/TerminationSignals.h"
#include "support/FakeLyDevice.h"
#include "ui/UiTestSupport.h"
#include "ui/framework/Application.h"
#include "ui/framework/Form_GenericProgress.h"
#include "ui/framework/MessageBoxes.h"
#include "ui/framework/PlayableCopyWindows.h"
#include "ui/framework/ProgramCloseRequests.h"

TEST(ProgramCloseRequests, ASignalWhileAStartUpBoxIsUpDismissesItAndEndsTheStartUp) {
  const int requests = platform::TerminationSignals::Install();
  ASSERT_GE(requests, 0);
  platform::TerminationSignals::Drain();
  const std::unique_ptr<QSocketNotifier> watch = ProgramCloseRequests::WatchTerminationSignals(requests);
  ASSERT_NE(watch, nullptr);
  ProgramCloseRequests::SetMainWindowClose(nullptr);

  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    bool shown = false, leftUp = false;
    OnNextModal([&](QWidget*) {
      shown = true;
      ::raise(signal);
    });
    // A box the signal left up is closed here, so that the failure is reported, not waited for.
    QTimer rescue;
    QObject::connect(&rescue, &QTimer::timeout, [&] {
      if (QWidget* box = QApplication::activeModalWidget()) {
        leftUp = true;
        box->close();
      }
    });
    rescue.start(5000);
    MessageBoxWarnOK("Lyrabox could not load the Quicktime Api.");
    rescue.stop();
    EXPECT_TRUE(shown);
    EXPECT_FALSE(leftUp) << "the box stayed up after the signal";
    EXPECT_TRUE(TLyApplication::Terminated());

    // What the start-up would still ask is answered as a closed box would be, without a box.
    rescue.start(5000);
    EXPECT_EQ(MessageBoxConfirmYesNo("Go on?", mbYes), mrNo);
    EXPECT_EQ(MessageBox("Retry?", mtWarning, {mbRetry, mbCancel}, mbRetry), mrCancel);
    rescue.stop();
    EXPECT_FALSE(leftUp) << "a box was shown after the signal";
    TLyApplication::ResetTerminated();
  }
}

namespace {

// A device that says when it has been freed.
class TFreedDevice : public TFakeLyDevice {
 public:
  explicit TFreedDevice(std::shared_ptr<std::atomic<bool>> AFreed) : fFreed(std::move(AFreed)) {}
  ~TFreedDevice() override { *fFreed = true; }

 private:
  std::shared_ptr<std::atomic<bool>> fFreed;
};

}  // namespace

// Play on a track whose read the device holds, Cancel (the box goes at once, the read is left to
// end alone), then the program ends and the device answers: the device the read holds is freed
// only after the read has let go of it.
TEST(ProgramCloseRequests, TheEndFreesNothingACalledOffDownloadStillHolds) {
  InstallPlayableCopyWindows();
  auto freed = std::make_shared<std::atomic<bool>>(false);
  auto device = std::make_unique<TFreedDevice>(freed);
  TDiskGate gate;
  std::atomic<bool> usedAfterFree{false};
  QTimer cancel;
  QObject::connect(&cancel, &QTimer::timeout, [&] {
    if (auto* box = qobject_cast<TForm_GenericProgress*>(QApplication::activeModalWidget());
        box && gate.Entered() > 0)
      box->Button_Cancel->click();
  });
  cancel.start(5);
  bool calledOff = false;
  try {
    TLyDevice* held = device.get();
    TLySelfDeletingPlayableFile::CopyWithProgress(
        "Low Hum.mp3", "",
        [held, hold = std::make_shared<TLyDeviceHold>(held), &gate, freed,
         &usedAfterFree](const std::shared_ptr<ILyProgress>&) {
          gate.Hold();
          // What the read does next with its device.
          usedAfterFree = freed->load();
          if (!usedAfterFree) (void)held->ReferenceCount();
        });
  } catch (const EAbort&) {
    calledOff = true;
  }
  cancel.stop();
  ASSERT_TRUE(calledOff);
  EXPECT_EQ(gate.Entered(), 1);
  // The device answers a while after the end has begun.
  std::thread answer([&gate] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    gate.Open();
  });
  ProgramCloseRequests::EndAfterLoop();
  device.reset();
  answer.join();
  EXPECT_FALSE(usedAfterFree) << "the device was freed while the called-off read still held it";
  TLyApplication::ResetTerminated();
  UninstallPlayableCopyWindows();
}
