// A termination signal before the program's event loop runs (a start-up box is up) ends the
// start-up: the box goes at once and later boxes ask nothing.

#include <gtest/gtest.h>
#include <signal.h>

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include "platform/TerminationSignals.h"
#include "ui/UiTestSupport.h"
#include "ui/framework/Application.h"
#include "ui/framework/MessageBoxes.h"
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
