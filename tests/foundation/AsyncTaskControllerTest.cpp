/*
 * Drives the async task controller's Execute through scripted doubles and checks the order of its
 * calls. That order is: keeping the computer awake, starting the view and the task, looping with
 * progress updates and cancel checks until the task finishes, then ending the view and restoring
 * the prior state. Every double writes to one log and asks one TFailAt whether to throw, so a test
 * can compare the full call order or make any single step fail. The scripted task counts a pass
 * each time the controller reads the tick count, and the scripted ticks decide which passes are
 * due. A last test runs a real task thread that hands work to the main thread under the real
 * keep-awake service.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/AsyncTaskController.h"
#include "foundation/InterfacedThread.h"
#include "foundation/ThreadExecutionState.h"
#include "platform/KeepAwake.h"
#include "platform/MainThread.h"
#include "platform/TempFiles.h"

namespace {

using TLog = std::vector<std::string>;

// Names the step that raises in a run.
struct TFailAt {
  // Left empty, nothing raises, since every step name passed in is non-empty.
  std::string Step;
  void Check(TLog& ALog, const std::string& AStep) const {
    // The step is logged before it throws, so the failing step is the last entry of its run's log.
    ALog.push_back(AStep);
    if (AStep == Step) throw std::runtime_error(AStep);
  }
};

// A task that finishes after a given number of passes of the controller's loop (counted where
// the controller reads the tick count) and reports itself cancelled after a given number of
// CancelTask calls.
class TScriptedTask : public IAsyncTask {
 public:
  // Keeps references to the run's log, failure and pass counter, so it must not outlive the TRun
  // that owns them.
  TScriptedTask(TLog& ALog, const TFailAt& AFail, const int& APassesDone, int APasses, int ACancelsNeeded)
      : fLog(ALog),
        fFail(AFail),
        fPassesDone(APassesDone),
        fPasses(APasses),
        fCancelsNeeded(ACancelsNeeded) {}
  // TRun's default of 1000 needed calls keeps the task from ever reporting itself cancelled in
  // these short runs.
  bool GetTaskCancelled() const override { return CancelCalls >= fCancelsNeeded; }
  // Read live from the counter that the controller's GetTickCount bumps; with zero passes, the
  // task is finished before any tick is read.
  bool GetTaskFinished() const override { return fPassesDone >= fPasses; }
  void StartTask() override { fFail.Check(fLog, "StartTask"); }
  void CancelTask() override { ++CancelCalls; }
  int CancelCalls = 0;

 private:
  TLog& fLog;
  const TFailAt& fFail;
  const int& fPassesDone;
  int fPasses;
  int fCancelsNeeded;
};

class TRecordingView : public IAsyncTaskProgressView {
 public:
  TRecordingView(TLog& ALog, const TFailAt& AFail) : fLog(ALog), fFail(AFail) {}
  bool GetCancelled() const override { return Cancelled; }
  void TaskStarted() override { fFail.Check(fLog, "view.TaskStarted"); }
  void TaskFinished() override { fFail.Check(fLog, "view.TaskFinished"); }
  // Counted but not logged, so the log holds only the steps that can be made to fail.
  void TaskWorking() override { ++WorkingCalls; }
  bool Cancelled = false;
  int WorkingCalls = 0;

 private:
  TLog& fLog;
  const TFailAt& fFail;
};

class TRecordingKeepAwake : public IThreadExecutionStateService {
 public:
  TRecordingKeepAwake(TLog& ALog, const TFailAt& AFail) : fLog(ALog), fFail(AFail) {}
  void DisableHibernate() override { fFail.Check(fLog, "DisableHibernate"); }
  void RestorePriorState() override { fFail.Check(fLog, "RestorePriorState"); }

 private:
  TLog& fLog;
  const TFailAt& fFail;
};

// A controller kind that records its two operations and reads its ticks from a script.
class TTestController : public TAsyncTaskController {
 public:
  TTestController(std::shared_ptr<IAsyncTask> ATask, std::shared_ptr<IAsyncTaskProgressView> AView,
                  std::shared_ptr<IThreadExecutionStateService> AService, TLog& ALog, const TFailAt& AFail,
                  int& APassesDone, std::vector<uint32_t> ATicks)
      : TAsyncTaskController(std::move(ATask), std::move(AView), std::move(AService)),
        fLog(ALog),
        fFail(AFail),
        fPassesDone(APassesDone),
        fTicks(std::move(ATicks)) {}
  int UpdateCalls = 0;

 protected:
  void TaskFinished() override { fFail.Check(fLog, "TaskFinished"); }
  void UpdateProgress() override {
    ++UpdateCalls;
    fFail.Check(fLog, "UpdateProgress");
  }
  // Const in the base, so the pass counter is changed through a reference and the position is
  // mutable. at() throws std::out_of_range when the controller reads more ticks than the script
  // holds, so an empty script also proves that no tick was read.
  uint32_t GetTickCount() const override {
    ++fPassesDone;
    return fTicks.at(fNext++);
  }

 private:
  TLog& fLog;
  const TFailAt& fFail;
  int& fPassesDone;
  std::vector<uint32_t> fTicks;
  mutable std::size_t fNext = 0;
};

// The doubles hold references to Log, Fail and PassesDone, so a TRun must stay where it was built.
struct TRun {
  TLog Log;
  TFailAt Fail;
  int PassesDone = 0;
  std::shared_ptr<TScriptedTask> Task;
  std::shared_ptr<TRecordingView> View;
  std::shared_ptr<TTestController> Controller;

  TRun(int APasses, std::vector<uint32_t> ATicks, int ACancelsNeeded = 1000, std::string AFailAt = {}) {
    Fail.Step = std::move(AFailAt);
    Task = std::make_shared<TScriptedTask>(Log, Fail, PassesDone, APasses, ACancelsNeeded);
    View = std::make_shared<TRecordingView>(Log, Fail);
    Controller =
        std::make_shared<TTestController>(Task, View, std::make_shared<TRecordingKeepAwake>(Log, Fail), Log,
                                          Fail, PassesDone, std::move(ATicks));
  }
};

// Both intervals start at 10 ms and can be set apart from each other.
TEST(AsyncTaskController, StartsWithTenMillisecondIntervals) {
  TRun run(0, {});
  EXPECT_EQ(run.Controller->GetCheckCancelMs(), 10u);
  EXPECT_EQ(run.Controller->GetUpdateProgressMs(), 10u);
  run.Controller->SetCheckCancelMs(250);
  run.Controller->SetUpdateProgressMs(40);
  EXPECT_EQ(run.Controller->GetCheckCancelMs(), 250u);
  EXPECT_EQ(run.Controller->GetUpdateProgressMs(), 40u);
}

// No pass runs: a tick read would throw on the empty script, and neither UpdateProgress nor
// TaskWorking is called.
TEST(AsyncTaskController, TaskFinishedAtOnceSkipsTheLoop) {
  TRun run(0, {});
  run.Controller->Execute();
  EXPECT_EQ(run.Log, (TLog{"DisableHibernate", "view.TaskStarted", "StartTask", "TaskFinished",
                           "view.TaskFinished", "RestorePriorState"}));
  EXPECT_EQ(run.Controller->UpdateCalls, 0);
  EXPECT_EQ(run.View->WorkingCalls, 0);
}

TEST(AsyncTaskController, IntervalsAreMeasuredFromThePreviousPassAndAWrappedCounterIsDue) {
  // pass 1 at 100: due (from 0); pass 2 at 105: 5 ms later, not due; pass 3 at 115: 10 ms after
  // the previous pass, due; pass 4 at 3: the counter wrapped, due; pass 5 at 0xFFFFFFF0 after 3:
  // 0xFFFFFFED ms later, due.
  TRun run(5, {100, 105, 115, 3, 0xFFFFFFF0u});
  // The view asks for cancelling on every pass, and the task never reports itself cancelled, so
  // each due check calls CancelTask.
  run.View->Cancelled = true;
  run.Controller->Execute();
  // Four of the five passes are due, all but the one at 105, for updates and cancel checks alike.
  EXPECT_EQ(run.Controller->UpdateCalls, 4);
  EXPECT_EQ(run.Task->CancelCalls, 4);
  EXPECT_EQ(run.View->WorkingCalls, 15);  // three turns per pass
}

TEST(AsyncTaskController, CancelIsPassedOnUntilTheTaskReportsItselfCancelled) {
  // Ticks 10 ms apart make every pass due. After two CancelTask calls the task reports itself
  // cancelled and no more are made, though the view keeps asking.
  TRun run(6, {10, 20, 30, 40, 50, 60}, 2);
  run.View->Cancelled = true;
  run.Controller->Execute();
  EXPECT_EQ(run.Task->CancelCalls, 2);

  // With the view not cancelled, CancelTask is never called.
  TRun notAsked(3, {10, 20, 30});
  notAsked.Controller->Execute();
  EXPECT_EQ(notAsked.Task->CancelCalls, 0);
}

TEST(AsyncTaskController, AFailingStepStillEndsTheViewAndRestoresTheState) {
  struct TCase {
    std::string FailAt;
    TLog Expected;
  };
  // If DisableHibernate fails, nothing else runs, not even RestorePriorState. A failing
  // view.TaskStarted still restores the state but does not end the view. From StartTask on, the
  // view is ended and the state restored. A failing UpdateProgress skips the controller's
  // TaskFinished; the single pass at tick 100 gives exactly one UpdateProgress.
  const std::vector<TCase> cases{
      {"DisableHibernate", {"DisableHibernate"}},
      {"view.TaskStarted", {"DisableHibernate", "view.TaskStarted", "RestorePriorState"}},
      {"StartTask",
       {"DisableHibernate", "view.TaskStarted", "StartTask", "view.TaskFinished", "RestorePriorState"}},
      {"UpdateProgress",
       {"DisableHibernate", "view.TaskStarted", "StartTask", "UpdateProgress", "view.TaskFinished",
        "RestorePriorState"}},
      {"TaskFinished",
       {"DisableHibernate", "view.TaskStarted", "StartTask", "UpdateProgress", "TaskFinished",
        "view.TaskFinished", "RestorePriorState"}},
      {"view.TaskFinished",
       {"DisableHibernate", "view.TaskStarted", "StartTask", "UpdateProgress", "TaskFinished",
        "view.TaskFinished", "RestorePriorState"}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.FailAt);
    TRun run(1, {100}, 1000, test.FailAt);
    try {
      run.Controller->Execute();
      ADD_FAILURE() << "the failure did not reach the caller";
    } catch (const std::runtime_error& e) {
      // The step's own exception reaches the caller, with the step's name as its message.
      EXPECT_EQ(e.what(), test.FailAt);
    }
    EXPECT_EQ(run.Log, test.Expected);
  }
}

// A real task thread that hands work to the main thread, watched by a view that pumps nothing.
class TSynchronizingTask : public TIntefacedThread, public IAsyncTask {
 public:
  bool GetTaskCancelled() const override { return fCancelled; }
  bool GetTaskFinished() const override { return Finished(); }
  void StartTask() override { Start(); }
  void CancelTask() override { fCancelled = true; }
  std::atomic<std::size_t> HoldsSeen{0};
  std::atomic<int> Steps{0};

 protected:
  // Runs five steps, each on the main thread through Synchronize, recording the keep-awake hold
  // count there; a cancel ends the loop early. Since the view pumps nothing, Steps reaching 5
  // shows that the controller's loop runs the handed-over calls.
  void Execute() override {
    for (int i = 0; i < 5 && !fCancelled; ++i) {
      platform::MainThread::Synchronize([this] {
        ++Steps;
        HoldsSeen = platform::KeepAwake::HoldCount();
      });
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

 private:
  std::atomic<bool> fCancelled{false};
};

class TSilentView : public IAsyncTaskProgressView {
 public:
  bool GetCancelled() const override { return false; }
  void TaskStarted() override {}
  void TaskFinished() override { ++Finished; }
  void TaskWorking() override {}
  int Finished = 0;
};

class TCountingController : public TAsyncTaskController {
 public:
  using TAsyncTaskController::TAsyncTaskController;
  int Updates = 0;
  int Finishes = 0;

 protected:
  void TaskFinished() override { ++Finishes; }
  void UpdateProgress() override { ++Updates; }
};

TEST(AsyncTaskController, RunsARealTaskThatCallsTheMainThreadAndKeepsTheComputerAwake) {
  // No bus here: the keep-awake service only counts its holds.
  setenv("DBUS_SYSTEM_BUS_ADDRESS",
         ("unix:path=" + platform::Temp::GetPrivateTempFolder() + "no-bus").c_str(), 1);
  platform::KeepAwake::SetLogHook([](const std::string&) {});

  auto task = std::make_shared<TSynchronizingTask>();
  auto view = std::make_shared<TSilentView>();
  // The real TThreadExecutionState holds the keep-awake while Execute runs.
  TCountingController controller(task, view, std::make_shared<TThreadExecutionState>());
  controller.Execute();
  EXPECT_TRUE(task->Finished());
  EXPECT_EQ(task->Steps, 5);
  // One hold is seen during the task, and none once Execute returns.
  EXPECT_EQ(task->HoldsSeen, 1u);
  EXPECT_EQ(platform::KeepAwake::HoldCount(), 0u);
  EXPECT_EQ(controller.Finishes, 1);
  EXPECT_EQ(view->Finished, 1);
  // The update count depends on timing, so only at least one is required.
  EXPECT_GE(controller.Updates, 1);

  // The hook and the bus variable are reset so later tests see neither.
  platform::KeepAwake::SetLogHook(nullptr);
  unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

}  // namespace
