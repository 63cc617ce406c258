// The progress windows: the generic window's answer to each progress call (from the main thread
// and from a worker), elided texts, cancel, close refusal, and the transfer window driven by a
// task controller, including the wait for iTunes to close.

#include <gtest/gtest.h>

#include <QMessageBox>
#include <QTest>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "foundation/AsyncTaskController.h"
#include "platform/MainThread.h"
#include "support/SilentServices.h"
#include "ui/UiTestSupport.h"
#include "ui/framework/Form_GenericProgress.h"
#include "ui/framework/Form_MediaFileScanProgress.h"
#include "ui/framework/Form_MediaTransferProgress.h"
#include "ui/framework/Form_UpdateDownloadProgress.h"

using namespace std::chrono_literals;

namespace {

// Name labels the trace. Calls drives the form only through its ILyProgress side, so the same case
// can run from the main thread or from a worker. Check then inspects the widgets.
struct TProgressCase {
  const char* Name;
  std::function<void(ILyProgress&)> Calls;
  std::function<void(TForm_GenericProgress&)> Check;
};

// Each loop below builds a new form per entry, so no case relies on the state another case left
// behind.
const TProgressCase kProgressCases[] = {
    {"SetCurrentTask shows the text", [](ILyProgress& P) { P.SetCurrentTask("Reading tracks"); },
     [](TForm_GenericProgress& F) { EXPECT_EQ("Reading tracks", F.Label_CurrentTaskValue->text()); }},
    {"SetCurrentTask ignores a change of letter case",
     [](ILyProgress& P) {
       P.SetCurrentTask("Reading Tracks");
       // Differs from the text already shown only in letter case, so the check expects the first
       // spelling to stay.
       P.SetCurrentTask("READING TRACKS");
     },
     [](TForm_GenericProgress& F) { EXPECT_EQ("Reading Tracks", F.Label_CurrentTaskValue->text()); }},
    {"SetCurrentItem shows the item line", [](ILyProgress& P) { P.SetCurrentItem("Song.mp3"); },
     [](TForm_GenericProgress& F) {
       EXPECT_TRUE(F.Label_CurrentItem->isVisible());
       EXPECT_TRUE(F.Label_CurrentItemValue->isVisible());
       EXPECT_EQ("Song.mp3", F.Label_CurrentItemValue->text());
     }},
    {"an empty item hides the line; the text it still holds keeps it hidden",
     [](ILyProgress& P) {
       P.SetCurrentItem("Song.mp3");
       P.SetCurrentItem("");
       // "Song.mp3" shows the line, and "" hides it while the label keeps "Song.mp3". "SONG.MP3"
       // then matches that kept text when case is ignored, so the line stays hidden and the text
       // is unchanged.
       P.SetCurrentItem("SONG.MP3");
     },
     [](TForm_GenericProgress& F) {
       EXPECT_FALSE(F.Label_CurrentItem->isVisible());
       EXPECT_FALSE(F.Label_CurrentItemValue->isVisible());
       EXPECT_EQ("Song.mp3", F.Label_CurrentItemValue->text());
     }},
    {"another item shows the line again",
     [](ILyProgress& P) {
       P.SetCurrentItem("Song.mp3");
       P.SetCurrentItem("");
       // "Other.mp3" differs from the kept "Song.mp3" even with case ignored, so it replaces the
       // text and shows the line again.
       P.SetCurrentItem("Other.mp3");
     },
     [](TForm_GenericProgress& F) {
       EXPECT_TRUE(F.Label_CurrentItemValue->isVisible());
       EXPECT_EQ("Other.mp3", F.Label_CurrentItemValue->text());
     }},
    {"SetCurrentItemEllipsis", [](ILyProgress& P) { P.SetCurrentItemEllipsis(etPath); },
     [](TForm_GenericProgress& F) { EXPECT_EQ(etPath, F.Label_CurrentItemValue->Ellipsis()); }},
    {"SetProgressDeterminate keeps the first maximum",
     [](ILyProgress& P) {
       P.SetProgressDeterminate(10);
       // The bar is already determinate with a maximum of 10, so this maximum of 20 is expected to
       // be ignored, and the value stays at 0.
       P.SetProgressDeterminate(20);
     },
     [](TForm_GenericProgress& F) {
       EXPECT_FALSE(F.ProgressBarOverall->IsMarquee());
       EXPECT_EQ(10, F.ProgressBarOverall->maximum());
       EXPECT_EQ(0, F.ProgressBarOverall->value());
     }},
    {"StepProgress advances by one and stops at the maximum",
     [](ILyProgress& P) {
       P.SetProgressDeterminate(3);
       // Five steps on a maximum of 3 are expected to end at 3, not 5.
       for (int i = 0; i < 5; ++i) P.StepProgress();
     },
     [](TForm_GenericProgress& F) { EXPECT_EQ(3, F.ProgressBarOverall->value()); }},
    {"SetProgressPosition always applies",
     [](ILyProgress& P) {
       P.SetProgressDeterminate(10);
       // Unlike a second SetProgressDeterminate, this replaces the maximum of 10 with 50 and sets
       // the value to 20.
       P.SetProgressPosition(50, 20);
     },
     [](TForm_GenericProgress& F) {
       EXPECT_EQ(50, F.ProgressBarOverall->maximum());
       EXPECT_EQ(20, F.ProgressBarOverall->value());
     }},
    {"SetProgressIndeterminate returns to marquee, and SetProgressDeterminate applies again",
     [](ILyProgress& P) {
       P.SetProgressPosition(50, 20);
       P.SetProgressIndeterminate();
     },
     [](TForm_GenericProgress& F) {
       EXPECT_TRUE(F.ProgressBarOverall->IsMarquee());
       EXPECT_EQ(0, F.ProgressBarOverall->maximum());  // Qt's busy style
       // The bar is back in marquee here, so a determinate maximum of 7 is expected to apply. The
       // keep-the-first-maximum rule above only holds while the bar is already determinate.
       static_cast<ILyProgress&>(F).SetProgressDeterminate(7);
       EXPECT_EQ(7, F.ProgressBarOverall->maximum());
     }},
    {"a position past the maximum shows full", [](ILyProgress& P) { P.SetProgressPosition(10, 12); },
     [](TForm_GenericProgress& F) { EXPECT_EQ(10, F.ProgressBarOverall->value()); }},
    {"SetProgressPositionTask shows the task bar", [](ILyProgress& P) { P.SetProgressPositionTask(8, 2); },
     [](TForm_GenericProgress& F) {
       EXPECT_TRUE(F.ProgressBarTask->isVisible());
       EXPECT_FALSE(F.ProgressBarTask->IsMarquee());
       EXPECT_EQ(8, F.ProgressBarTask->maximum());
       EXPECT_EQ(2, F.ProgressBarTask->value());
     }},
    {"SetTaskProgressVisible",
     [](ILyProgress& P) {
       P.SetTaskProgressVisible(true);
       P.SetTaskProgressVisible(false);
     },
     [](TForm_GenericProgress& F) { EXPECT_FALSE(F.ProgressBarTask->isVisible()); }},
    {"SetSupportsCancel", [](ILyProgress& P) { P.SetSupportsCancel(true); },
     [](TForm_GenericProgress& F) { EXPECT_TRUE(F.Button_Cancel->isEnabled()); }},
    {"HideProgress ends the modal state", [](ILyProgress& P) { P.HideProgress(); },
     [](TForm_GenericProgress& F) {
       // HideProgress alone ends the modal state. The loop's EndShowModal then runs on a state
       // that has already ended.
       EXPECT_FALSE(F.IsModal());
       EXPECT_FALSE(F.isVisible());
     }},
};

}  // namespace

// The state before any progress call: both bars in marquee, the task bar hidden, Cancel disabled,
// and no close button in the title bar.
TEST(GenericProgress, StartsAsItShould) {
  TForm_GenericProgress form;
  EXPECT_EQ("Loading Data", form.windowTitle());
  EXPECT_EQ("Current Task:", form.Label_CurrentTask->text());
  EXPECT_EQ("Current Item Name:", form.Label_CurrentItem->text());
  EXPECT_EQ("Cancel", form.Button_Cancel->text());
  EXPECT_TRUE(form.Label_CurrentTaskValue->text().isEmpty());
  EXPECT_TRUE(form.Label_CurrentItemValue->text().isEmpty());
  EXPECT_TRUE(form.ProgressBarOverall->IsMarquee());
  EXPECT_TRUE(form.ProgressBarTask->IsMarquee());
  EXPECT_TRUE(form.ProgressBarTask->isHidden());
  EXPECT_FALSE(form.Button_Cancel->isEnabled());
  EXPECT_FALSE(form.Cancelled());
  EXPECT_FALSE(form.windowFlags().testFlag(Qt::WindowCloseButtonHint));
}

TEST(GenericProgress, EachCallOnTheMainThread) {
  // Each case gets a fresh form. Check runs straight after the calls, with no event processing
  // between them, so on the main thread the test expects every call to show on the widgets at
  // once.
  for (const TProgressCase& c : kProgressCases) {
    SCOPED_TRACE(c.Name);
    TForm_GenericProgress form;
    form.BeginShowModal();
    c.Calls(form);
    c.Check(form);
    form.EndShowModal();
  }
}

// From a worker the calls only store values. ShowLatest copies the latest ones onto the widgets,
// so Check need not wait for the window's own timer.
TEST(GenericProgress, EachCallFromAWorker) {
  for (const TProgressCase& c : kProgressCases) {
    SCOPED_TRACE(c.Name);
    TForm_GenericProgress form;
    form.BeginShowModal();
    std::thread worker([&] { c.Calls(form); });
    platform::MainThread::JoinPumping(worker);
    form.ShowLatest();
    c.Check(form);
    form.EndShowModal();
  }
}

// A worker's calls only store the latest values: they return while the main thread is held (it
// waits for the worker without running any event or main-thread call), and the window shows the
// last values once its loop runs again, on its own timer.
TEST(GenericProgress, AWorkersCallsReturnWhileTheMainThreadIsHeld) {
  TForm_GenericProgress form;
  form.BeginShowModal();
  // The worker reports through this shared object, not through the form itself. A later test shows
  // the object outlives the form.
  std::shared_ptr<ILyProgress> progress = form.Progress();
  std::promise<void> done;
  std::thread worker([&] {
    progress->SetCurrentTask("Reading tracks");
    progress->SetSupportsCancel(true);
    progress->SetProgressDeterminate(100000);
    // 100000 rounds of item and position calls. If any call waited on the held main thread, the
    // worker would not finish and the 20-second wait would fail.
    for (int i = 1; i <= 100000; ++i) {
      progress->SetCurrentItem("Track " + std::to_string(i));
      progress->SetProgressPosition(100000, i);
    }
    done.set_value();
  });
  // Held: neither Qt's events nor the program's main-thread calls run here.
  const bool returned = done.get_future().wait_for(20s) == std::future_status::ready;
  // The main thread is let run only in the failing case. Otherwise a worker stuck on it would
  // never end, and the join below would hang instead of reporting.
  if (!returned) platform::MainThread::JoinPumping(worker);  // the fault: let it end, then report
  // Joined only if the thread is still joinable.
  if (worker.joinable()) worker.join();
  ASSERT_TRUE(returned) << "a progress call waited for the main thread";
  // Nothing is shown yet: the window follows at its own pace.
  EXPECT_NE("Track 100000", form.Label_CurrentItemValue->text());
  // qWaitFor runs the event loop for up to 5000 ms, letting the window's timer carry the last
  // stored item onto the label.
  EXPECT_TRUE(QTest::qWaitFor([&] { return form.Label_CurrentItemValue->text() == "Track 100000"; }, 5000));
  EXPECT_EQ("Reading tracks", form.Label_CurrentTaskValue->text());
  // The last position was 100000 of 100000, so the bar is full.
  EXPECT_EQ(100000, form.ProgressBarOverall->value());
  EXPECT_TRUE(form.Button_Cancel->isEnabled());
  // Cancel is read by the worker without a round trip, and work that outlives the window still
  // reports into the values it shares with it.
  QTest::mouseClick(form.Button_Cancel, Qt::LeftButton);
  EXPECT_TRUE(progress->Cancelled());
  form.EndShowModal();
}

TEST(GenericProgress, TheWorkMayOutliveTheWindow) {
  std::shared_ptr<ILyProgress> progress;
  {
    TForm_GenericProgress form;
    progress = form.Progress();
    // CancelWork sets the flag without a click and without a modal state. The cancel is still read
    // after the form is gone, and the calls made on the object afterwards are expected not to
    // fail.
    form.CancelWork();
  }
  progress->SetCurrentItem("after the window");
  progress->HideProgress();
  EXPECT_TRUE(progress->Cancelled());
}

TEST(GenericProgress, CancelIsPressedOnce) {
  TForm_GenericProgress form;
  form.BeginShowModal();
  form.SetSupportsCancel(true);
  QTest::mouseClick(form.Button_Cancel, Qt::LeftButton);
  EXPECT_TRUE(form.Cancelled());
  // The first click disables Cancel, so the second click changes nothing and the flag stays set.
  EXPECT_FALSE(form.Button_Cancel->isEnabled());
  QTest::mouseClick(form.Button_Cancel, Qt::LeftButton);
  EXPECT_TRUE(form.Cancelled());
  // The flag is read without going through the main thread.
  std::atomic<bool> seen{false};
  std::thread worker([&] { seen = form.Cancelled(); });
  worker.join();
  EXPECT_TRUE(seen);
  form.EndShowModal();
}

// All four progress windows are expected to ignore close(), Escape and HandleMessage while modal,
// leaving ModalResult at mrNone. After EndShowModal they close like any other window.
TEST(ProgressWindows, RefuseToCloseUntilTheModalStateEnds) {
  TForm_GenericProgress generic;
  TForm_MediaTransferProgress transfer;
  TForm_MediaFileScanProgress scan;
  TForm_UpdateDownloadProgress download;
  for (TForm_ProgressBase* form :
       std::initializer_list<TForm_ProgressBase*>{&generic, &transfer, &scan, &download}) {
    SCOPED_TRACE(form->windowTitle().toStdString());
    form->BeginShowModal();
    form->close();
    QTest::keyClick(form, Qt::Key_Escape);
    form->HandleMessage();
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(form->IsModal());
    EXPECT_EQ(mrNone, form->ModalResult());
    form->EndShowModal();
    EXPECT_FALSE(form->isVisible());
    // Once ended, the window closes as any other.
    form->show();
    // close() reports success once the modal state is over.
    EXPECT_TRUE(form->close());
    EXPECT_FALSE(form->isVisible());
  }
}

TEST(ElidedLabel, PathsKeepTheirLastPartAndEndsGetAnEllipsis) {
  TLyElidedLabel label;
  // Two line spacings tall, so the word-wrap case below fits exactly two lines.
  label.setFixedSize(220, 2 * label.fontMetrics().lineSpacing());
  const QString path = "/private/var/mobile/Media/iTunes_Control/Music/F12/Some Rather Long Name.m4a";

  label.SetEllipsis(etPath);
  label.setText(path);
  QStringList lines = label.DisplayedLines();
  ASSERT_EQ(1, lines.size());
  EXPECT_TRUE(lines[0].startsWith("/pr")) << lines[0].toStdString();
  // Path elision keeps the head and the whole last part, with the ellipsis just before the final
  // slash.
  EXPECT_TRUE(lines[0].endsWith(QStringLiteral("\u2026/Some Rather Long Name.m4a")))
      << lines[0].toStdString();
  EXPECT_LE(label.fontMetrics().horizontalAdvance(lines[0]), 220);

  // A last part that does not fit keeps its end.
  label.setText("/a/" + QString(80, 'x') + ".m4a");
  lines = label.DisplayedLines();
  ASSERT_EQ(1, lines.size());
  EXPECT_TRUE(lines[0].endsWith("x.m4a"));
  EXPECT_LE(label.fontMetrics().horizontalAdvance(lines[0]), 220);

  // A short text stays as it is.
  label.setText("/Music/a.mp3");
  EXPECT_EQ(QStringList{"/Music/a.mp3"}, label.DisplayedLines());

  // End ellipsis with word wrap: as many lines as fit, the last one shortened at its end.
  label.SetEllipsis(etEnd);
  label.setWordWrap(true);
  // Sixteen words do not fit in two lines of 220, so the second line is shortened and ends with an
  // ellipsis.
  label.setText(
      "one two three four five six seven eight nine ten eleven twelve thirteen fourteen fifteen sixteen");
  lines = label.DisplayedLines();
  ASSERT_EQ(2, lines.size());
  EXPECT_TRUE(lines[0].startsWith("one two"));
  EXPECT_TRUE(lines[1].endsWith(QStringLiteral("\u2026")));
  for (const QString& line : lines) EXPECT_LE(label.fontMetrics().horizontalAdvance(line), 220);
}

namespace {

// A task that finishes after a number of polls, or once cancelled.
class TPolledTask : public IAsyncTask {
 public:
  explicit TPolledTask(int APolls) : fPolls(APolls) {}
  bool GetTaskCancelled() const override { return fCancelled; }
  // Each call counts itself; with APolls of 3, the fourth call is the first to report finished.
  // Once cancelled, every call reports finished, and the short-circuit stops the count.
  bool GetTaskFinished() const override { return fCancelled || ++fAsked > fPolls; }
  void StartTask() override {}
  void CancelTask() override { fCancelled = true; }

 private:
  int fPolls;
  // Mutable so that the const GetTaskFinished can count its calls.
  mutable std::atomic<int> fAsked{0};
  std::atomic<bool> fCancelled{false};
};

class TTransferController : public TAsyncTaskController {
 public:
  // The view is wrapped by the aliasing constructor over an empty owner. The controller gets the
  // form's address without owning it, and the form on the test's stack is never deleted through
  // it.
  TTransferController(std::shared_ptr<IAsyncTask> ATask, IMediaTransferView* AView)
      : TAsyncTaskController(ATask, std::shared_ptr<IAsyncTaskProgressView>(std::shared_ptr<void>(), AView),
                             std::make_shared<TNoKeepAwake>()),
        fTransferView(AView) {}
  int Updates = 0;

 protected:
  void TaskFinished() override {}
  // Each update reports its own count as the position out of 1000000. After the run the overall
  // bar's value therefore equals Updates.
  void UpdateProgress() override {
    ++Updates;
    fTransferView->SetProgressDeterminate(Updates, 1000000);
    fTransferView->SetStatusTextLine1("Copying tracks");
  }

 private:
  IMediaTransferView* fTransferView;
};

}  // namespace

TEST(MediaTransferProgress, DrivenByItsControllerUntilTheUserCancels) {
  TForm_MediaTransferProgress form;
  // The task needs a million polls, so the run is expected to end through the Cancel clicked
  // inside the modal loop, not by finishing.
  auto task = std::make_shared<TPolledTask>(1000000);
  TTransferController controller(task, &form);
  bool wasModal = false;
  OnNextModal([&](QWidget* AModal) {
    // Runs once a modal widget is up. It records whether that widget is this form with the file
    // animation running, then clicks Cancel.
    wasModal = AModal == &form && form.AdvSmoothCircularProgress_File->IsAnimating();
    QTest::mouseClick(form.Button_Cancel, Qt::LeftButton);
  });
  // The test expects this to return only after the form's modal state has ended.
  controller.Execute();
  EXPECT_TRUE(wasModal);
  EXPECT_TRUE(form.GetCancelled());
  EXPECT_TRUE(task->GetTaskCancelled());
  EXPECT_FALSE(form.isVisible());
  EXPECT_FALSE(form.IsModal());
  EXPECT_GT(controller.Updates, 0);
  EXPECT_EQ(controller.Updates, form.ProgressBar_StatusOverall->value());
  // Once the user cancelled, the window says so whatever the task still reports, and Cancel
  // cannot be pressed twice.
  EXPECT_EQ("Cancelling...", form.StaticText_CurrentTaskDescription->text());
  EXPECT_FALSE(form.Button_Cancel->isEnabled());
}

TEST(MediaTransferProgress, ViewOperations) {
  TForm_MediaTransferProgress form;
  EXPECT_EQ("Media Transfer Progress", form.windowTitle());
  EXPECT_EQ("Current Task:", form.Label_CurrentTask->text());
  EXPECT_EQ("Current Item Name:", form.Label_CurrentItemName->text());
  EXPECT_EQ("Current Item Progress:", form.Label_CurrentItemProgress->text());
  EXPECT_EQ("Total Progress:", form.Label_TotalProgress->text());
  EXPECT_EQ("Cancel", form.Button_Cancel->text());
  // These calls store values, and each ShowLatest after them moves those values onto the widgets
  // checked next.
  IMediaTransferView& view = form;
  // The position comes first and the maximum second, as the checks below show: value 3 of 9.
  view.SetStepProgressDeterminate(3, 9);
  form.ShowLatest();
  EXPECT_EQ(9, form.ProgressBar_CurrentItem->maximum());
  EXPECT_EQ(3, form.ProgressBar_CurrentItem->value());
  view.SetProgressIndeterminate();
  form.ShowLatest();
  EXPECT_TRUE(form.ProgressBar_StatusOverall->IsMarquee());
  view.SetProgressDeterminate(4, 5);
  form.ShowLatest();
  EXPECT_EQ(5, form.ProgressBar_StatusOverall->maximum());
  EXPECT_EQ(4, form.ProgressBar_StatusOverall->value());
  view.SetHelpId(42);
  view.SetStatusTextLine2("/Music/a.mp3");
  form.ShowLatest();
  EXPECT_EQ("/Music/a.mp3", form.StaticText_CurrentItemFilename->text());

  OnNextModal([](QWidget* AModal) {
    auto* box = qobject_cast<QMessageBox*>(AModal);
    ASSERT_NE(nullptr, box);
    EXPECT_EQ("iTunes is displaying a blocking dialog window.  Dismiss this dialog to continue transferring.",
              box->text());
    box->accept();
  });
  // Shows a message box modally. The hook above checks its text and accepts it, so the call
  // returns.
  view.BlockedByiTunesDialog();
}

namespace {

// Answers the iTunes message boxes and counts them.
struct TITunesPrompts {
  // How many iTunes boxes have been answered.
  int Boxes = 0;
  // When set, the first box leads to Cancel instead of re-arming for another box.
  bool CancelAfterFirst = false;
  TForm_MediaTransferProgress* Form = nullptr;
  // The timer OnNextModal returns. QPointer turns null if that timer is destroyed, so a later
  // delete of it is then a no-op.
  QPointer<QTimer> Watcher;

  void Arm() {
    // Each answered box re-arms the hook, so repeated prompts are each answered. With
    // CancelAfterFirst, Cancel is clicked 20 ms later instead, with Form as the context, so the
    // shot is dropped if the form is gone.
    Watcher = OnNextModal([this](QWidget* AModal) {
      auto* box = qobject_cast<QMessageBox*>(AModal);
      ASSERT_NE(nullptr, box);
      EXPECT_EQ("Lyrabox needs to close iTunes but was unable to do so.  Please close iTunes to continue.",
                box->text());
      ++Boxes;
      box->accept();
      if (CancelAfterFirst)
        QTimer::singleShot(20, Form, [this] { QTest::mouseClick(Form->Button_Cancel, Qt::LeftButton); });
      else
        Arm();
    });
  }
};

}  // namespace

TEST(MediaTransferProgress, UserMustCloseiTunes) {
  struct TCase {
    const char* Name;
    // Passed to the check lambda, which reports iTunes running for this many leading checks and
    // closed after that.
    int ChecksWhileRunning;  // checks that still find iTunes running
    bool Cancel;
    int Boxes;
    int Checks;
  };
  // The kept-open case traced: a first box, checks 1 to 10 still running, a second box, checks 11
  // and 12 still running, and check 13 finds iTunes closed. That gives 2 boxes and 13 checks. Even
  // with iTunes already closed, one box comes before the single check.
  const TCase cases[] = {
      {"already closed: one check", 0, false, 1, 1},
      {"closed after the fourth check", 4, false, 1, 5},
      {"kept open: asks again after ten checks", 12, false, 2, 13},
      {"the user cancels the transfer instead", 1000, true, 1, -1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TForm_MediaTransferProgress form;
    int checks = 0;
    form.SetiTunesCheck([&] { return ++checks <= c.ChecksWhileRunning; }, 5);
    form.TaskStarted();
    TITunesPrompts prompts;
    prompts.Form = &form;
    prompts.CancelAfterFirst = c.Cancel;
    prompts.Arm();
    form.UserMustCloseiTunes();
    EXPECT_EQ(c.Boxes, prompts.Boxes);
    // A Checks value of -1 marks the cancel case, whose check count is not compared.
    if (c.Checks >= 0) {
      EXPECT_EQ(c.Checks, checks);
    }
    if (c.Cancel) {
      EXPECT_TRUE(form.GetCancelled());
    }
    form.TaskFinished();
    // The watcher is still armed after the last answered box. Deleting it keeps it from answering
    // a box in the next case.
    delete prompts.Watcher;  // no further box is coming
  }
}

// TaskStarted makes the scan window modal. Cancel there is expected only to set the flag and leave
// the button enabled, and TaskFinished hides the window.
TEST(MediaFileScanProgress, StatusLinesAndCancel) {
  TForm_MediaFileScanProgress form;
  EXPECT_EQ("Media File Scan Progress", form.windowTitle());
  ILyMediaFileScanView& view = form;
  view.TaskStarted();
  EXPECT_TRUE(form.IsModal());
  view.SetStatusTextLine1("Scanning");
  view.SetStatusTextLine2("/DCIM/100APPLE/IMG_0001.MOV");
  form.ShowLatest();
  EXPECT_EQ("Scanning", form.StaticText_CurrentTaskDescription->text());
  EXPECT_EQ("/DCIM/100APPLE/IMG_0001.MOV", form.StaticText_CurrentItemFilename->text());
  view.TaskWorking();
  QTest::mouseClick(form.Button_Cancel, Qt::LeftButton);
  EXPECT_TRUE(view.GetCancelled());
  EXPECT_TRUE(form.Button_Cancel->isEnabled());  // only the flag is set
  view.TaskFinished();
  EXPECT_FALSE(form.isVisible());
}

TEST(UpdateDownloadProgress, ProgressAndCancel) {
  TForm_UpdateDownloadProgress form;
  EXPECT_EQ("Download Progress", form.windowTitle());
  EXPECT_FALSE(form.Cancelled());
  // 2048 is the maximum and 512 the value, applied before any modal state begins.
  form.UpdateProgress(2048, 512);
  EXPECT_EQ(2048, form.ProgressBar_Download->maximum());
  EXPECT_EQ(512, form.ProgressBar_Download->value());
  form.BeginShowModal();
  QTest::mouseClick(form.Button_Cancel, Qt::LeftButton);
  EXPECT_TRUE(form.Cancelled());
  form.EndShowModal();
}
