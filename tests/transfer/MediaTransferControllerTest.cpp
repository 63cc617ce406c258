#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "transfer/MediaTransferController.h"

namespace {

// A task whose progress the test sets; it finishes when told, or after a number of polls.
class TScriptedTask : public ITransferFilesToPcTask {
 public:
  bool GetTaskCancelled() const override { return fCancelled; }
  bool GetTaskFinished() const override {
    // With FinishAfterPolls set to 3, the first three polls return false and the fourth true; -1
    // leaves the end to StartTask or CancelTask alone.
    return fFinished || (FinishAfterPolls >= 0 && ++fPolls > FinishAfterPolls);
  }
  void StartTask() override {
    ++Starts;
    if (FinishOnStart) fFinished = true;
  }
  // Cancelling also marks the task finished, so a controller waiting for the end stops after
  // passing the cancel on.
  void CancelTask() override {
    ++CancelCalls;
    fCancelled = true;
    fFinished = true;
  }
  std::string GetCurrentItemName() const override { return "/Music/a.mp3"; }
  std::string GetCurrentTask() const override { return "Downloading track"; }
  int32_t GetItemProgressPercent() const override { return 40; }
  int32_t GetTotalProgressPercent() const override { return 25; }
  int64_t GetTotalTracksTransferred() const override { return 0; }
  int64_t GetTotalImagesTransferred() const override { return 0; }
  int64_t GetTotalFilesTransferred() const override { return 0; }
  int64_t GetTotalItemsTransferred() const override { return 0; }
  void SetItemProgressPercent(int32_t) override {}

  bool FinishOnStart = false;
  int FinishAfterPolls = -1;
  int Starts = 0;
  int CancelCalls = 0;

 private:
  std::atomic<bool> fCancelled{false};
  std::atomic<bool> fFinished{false};
  mutable std::atomic<int> fPolls{0};
};

// Records what the controller tells it, as one event list.
class TRecordingView : public IMediaTransferView {
 public:
  bool GetCancelled() const override { return CancelRequested; }
  void TaskStarted() override { Events.push_back("started"); }
  void TaskFinished() override { Events.push_back("finished"); }
  // Counted, not added to Events, so Events keeps only the start, the finish and any switch to an
  // indeterminate bar.
  void TaskWorking() override { ++Turns; }
  void SetProgressIndeterminate() override { Events.push_back("indeterminate"); }
  // Stores "position/maximum", so the task's 25 percent shows as "25/100".
  void SetProgressDeterminate(int32_t APosition, int32_t AMaximum) override {
    Total = std::to_string(APosition) + "/" + std::to_string(AMaximum);
  }
  void SetStepProgressDeterminate(int32_t APosition, int32_t AMaximum) override {
    Item = std::to_string(APosition) + "/" + std::to_string(AMaximum);
  }
  void SetHelpId(int32_t) override {}
  void SetStatusTextLine1(const std::string& AText) override {
    Line1 = AText;
    ++Updates;
  }
  void SetStatusTextLine2(const std::string& AText) override { Line2 = AText; }
  void BlockedByiTunesDialog() override {}
  void UserMustCloseiTunes() override {}

  bool CancelRequested = false;
  std::vector<std::string> Events;
  std::string Line1, Line2, Item, Total;
  int Updates = 0;
  int Turns = 0;
};

class TAwake : public IThreadExecutionStateService {
 public:
  void DisableHibernate() override { ++Disabled; }
  void RestorePriorState() override { ++Restored; }
  int Disabled = 0;
  int Restored = 0;
};

struct TRig {
  std::shared_ptr<TScriptedTask> Task = std::make_shared<TScriptedTask>();
  std::shared_ptr<TRecordingView> View = std::make_shared<TRecordingView>();
  std::shared_ptr<TAwake> Awake = std::make_shared<TAwake>();
  // The controller lives only for this call; Execute returns only after the task finished, so the
  // tests read the view afterwards.
  void Run() { TCopyToPcFileTransferController(Task, View, Awake).Execute(); }
};

}  // namespace

TEST(MediaTransferController, TaskFinishedBeforeTheFirstPoll) {
  TRig rig;
  rig.Task->FinishOnStart = true;
  rig.Run();
  EXPECT_EQ(1, rig.Task->Starts);
  EXPECT_EQ((std::vector<std::string>{"started", "finished"}), rig.View->Events);
  // At most one status update when the task was already finished at its start.
  EXPECT_LE(rig.View->Updates, 1);
  EXPECT_EQ(1, rig.Awake->Disabled);
  EXPECT_EQ(1, rig.Awake->Restored);
}

TEST(MediaTransferController, CopiesLinesAndBarsIntoTheView) {
  TRig rig;
  rig.Task->FinishAfterPolls = 3;
  rig.Run();
  EXPECT_GE(rig.View->Updates, 1);
  EXPECT_EQ("Downloading track", rig.View->Line1);
  EXPECT_EQ("/Music/a.mp3", rig.View->Line2);
  EXPECT_EQ("40/100", rig.View->Item);
  EXPECT_EQ("25/100", rig.View->Total);
  EXPECT_EQ("finished", rig.View->Events.back());
}

TEST(MediaTransferController, PassesTheUsersCancelOnOnce) {
  TRig rig;
  rig.View->CancelRequested = true;
  rig.Run();
  // The view reports a cancel on every poll, yet CancelTask is called exactly once.
  EXPECT_EQ(1, rig.Task->CancelCalls);
  EXPECT_TRUE(rig.Task->GetTaskCancelled());
  EXPECT_EQ("finished", rig.View->Events.back());
}
