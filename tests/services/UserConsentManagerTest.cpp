// The backup consent manager: what it stores, when it asks, and how it behaves when several
// threads ask at once. The dialogs are scripted stand-ins run on the main thread as the real
// ones are; the main-thread queue is a recording backend so a test sees a worker waiting in a
// synchronised call.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/MainThread.h"
#include "platform/ProductConstants.h"
#include "platform/Registry.h"
#include "platform/TempFiles.h"
#include "services/UserConsentManager.h"
#include "support/TestDoubles.h"

using namespace platform::Registry;
using namespace std::chrono_literals;

namespace {

// Whether thread ATid of this process is asleep in the kernel: blocked on a lock or a condition.
bool ThreadSleeps(pid_t ATid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(ATid) + "/stat");
  const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const std::size_t close = text.rfind(')');  // the state follows the program name
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'S';
}

}  // namespace

namespace {

constexpr const char* kKey = kProductSettingsKey;
constexpr int32_t kYes = 6;
constexpr int32_t kNo = 7;
constexpr int32_t kOk = 1;
constexpr int32_t kCancel = 2;

// Main-thread calls queued where the test can count them.
class TRecordingBackend final : public platform::MainThread::IBackend {
 public:
  void Post(platform::MainThread::Call ACall) override {
    {
      std::lock_guard lock(fSync);
      fCalls.push_back(std::move(ACall));
    }
    fPosted.notify_all();
  }
  std::size_t Pump(std::chrono::milliseconds ATimeout) override {
    std::deque<platform::MainThread::Call> calls;
    {
      std::unique_lock lock(fSync);
      if (fCalls.empty() && ATimeout.count() > 0)
        fPosted.wait_for(lock, ATimeout, [this] { return !fCalls.empty(); });
      calls.swap(fCalls);
    }
    for (auto& call : calls) call();
    return calls.size();
  }
  std::size_t Pending() {
    std::lock_guard lock(fSync);
    return fCalls.size();
  }

 private:
  std::mutex fSync;
  std::condition_variable fPosted;
  std::deque<platform::MainThread::Call> fCalls;
};

// Answers as scripted; every question is counted with the text it showed and the thread it ran on.
class TScriptedDialogs final : public IUserConsentDialogs {
 public:
  int32_t ConfirmResult = kYes;
  bool Remember = false;
  int32_t PasswordResult = kOk;
  std::string Password = "s3cret";
  std::function<void()> DuringDialog;  // runs while the dialog is "on screen"

  int32_t ShowConfirmation(const std::string& AMessage, bool& ARememberChoice) override {
    Record(AMessage);
    if (DuringDialog) DuringDialog();
    ARememberChoice = Remember;
    return ConfirmResult;
  }
  int32_t ShowPasswordRequest(const std::string& AMessage, std::string& APassword) override {
    Record(AMessage);
    if (DuringDialog) DuringDialog();
    APassword = Password;
    return PasswordResult;
  }

  int Shown() const { return fShown; }
  std::vector<std::string> Messages() {
    std::lock_guard lock(fSync);
    return fMessages;
  }
  bool AllOnMainThread() const { return fAllOnMain; }

 private:
  void Record(const std::string& AMessage) {
    ++fShown;
    if (!platform::MainThread::IsMainThread()) fAllOnMain = false;
    std::lock_guard lock(fSync);
    fMessages.push_back(AMessage);
  }
  std::atomic<int> fShown{0};
  std::atomic<bool> fAllOnMain{true};
  std::mutex fSync;
  std::vector<std::string> fMessages;
};

class UserConsentManager : public ::testing::Test {
 protected:
  void SetUp() override {
    fRoot = platform::Temp::CreateTempFolder("consent");
    setenv("LY_REGISTRY_ROOT", fRoot.c_str(), 1);
    platform::MainThread::SetBackend(&fBackend);
    fDialogs = std::make_shared<TScriptedDialogs>();
    fLog = std::make_shared<TRecordingDebugLog>();
  }
  void TearDown() override {
    platform::MainThread::SetBackend(nullptr);
    unsetenv("LY_REGISTRY_ROOT");
  }

  std::unique_ptr<TUserConsentManager> Make() {
    return std::make_unique<TUserConsentManager>(kKey, fLog, fDialogs);
  }

  // -1 for a value that is not stored.
  static int32_t Stored(const char* AName) {
    auto key = OpenKey(THive::CurrentUser, kKey);
    if (!key || !key->ValueExists(AName)) return -1;
    return key->ReadInteger(AName);
  }
  static void Store(const char* AName, int32_t AValue) {
    auto key = OpenKey(THive::CurrentUser, kKey, TAccess::ReadWrite, true);
    ASSERT_TRUE(key);
    key->WriteInteger(AName, AValue);
  }

  // Waits, without running them, until ACount main-thread calls are queued.
  bool WaitForPending(std::size_t ACount) {
    for (int i = 0; i < 1000; ++i) {
      if (fBackend.Pending() == ACount) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  // Runs AWork on a worker while the main thread keeps running main-thread calls.
  template <typename T>
  T OnWorker(std::function<T()> AWork) {
    std::future<T> result = std::async(std::launch::async, std::move(AWork));
    platform::MainThread::WaitUntil([&] { return result.wait_for(0s) == std::future_status::ready; }, 10s);
    return result.get();
  }

  std::string fRoot;
  TRecordingBackend fBackend;
  std::shared_ptr<TScriptedDialogs> fDialogs;
  std::shared_ptr<TRecordingDebugLog> fLog;
};

struct TFirstAnswerCase {
  const char* Name;
  int32_t Result;  // the dialog's result
  bool Remember;
  bool Expected;
  int32_t StoredPrompted;  // -1: nothing written
  int32_t StoredStatus;
  int QuestionsOnSecondCall;  // dialogs shown by a second call
};

}  // namespace

TEST_F(UserConsentManager, FirstAnswerIsStoredOnlyWhenRemembered) {
  const TFirstAnswerCase cases[] = {
      {"yes, remembered", kYes, true, true, 1, 1, 0},
      {"no, remembered", kNo, true, false, 1, 0, 0},
      {"no, not remembered", kNo, false, false, -1, -1, 1},
      {"yes, not remembered: lasts for the session", kYes, false, true, -1, -1, 0},
      {"closed without a button, remembered", 0, true, false, 1, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    DeleteKey(THive::CurrentUser, kKey);
    fDialogs = std::make_shared<TScriptedDialogs>();
    fDialogs->ConfirmResult = c.Result;
    fDialogs->Remember = c.Remember;
    auto manager = Make();

    EXPECT_EQ(c.Expected, OnWorker<bool>([&] { return manager->CanBackupDevices(); }));
    EXPECT_EQ(1, fDialogs->Shown());
    EXPECT_EQ(c.StoredPrompted, Stored("bap"));
    EXPECT_EQ(c.StoredStatus, Stored("bas"));

    EXPECT_EQ(c.Expected, OnWorker<bool>([&] { return manager->CanBackupDevices(); }));
    EXPECT_EQ(1 + c.QuestionsOnSecondCall, fDialogs->Shown());
  }
  EXPECT_TRUE(fDialogs->AllOnMainThread());
  ASSERT_FALSE(fDialogs->Messages().empty());
  EXPECT_EQ(
      "In order to access certain databases from your device, Lyrabox must perform a full device backup to your computer. If a password is required, you will be prompted for that after the backup completes. Proceed?",
      fDialogs->Messages().front());
}

TEST_F(UserConsentManager, StoredValuesDecideWithoutAsking) {
  struct {
    int32_t Prompted, Status;  // -1: absent
    bool Expected;
    int Questions;
  } const cases[] = {
      {1, 0, false, 0},    // remembered, not allowed
      {1, 1, true, 0},     // remembered, allowed
      {0, 1, true, 0},     // allowed
      {0, 7, true, 0},     // any non-zero integer counts as set
      {-1, -1, false, 1},  // nothing stored: asks (and the script says No)
      {0, 0, false, 1},
  };
  fDialogs->ConfirmResult = kNo;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Prompted << "/" << c.Status);
    DeleteKey(THive::CurrentUser, kKey);
    if (c.Prompted >= 0) Store("bap", c.Prompted);
    if (c.Status >= 0) Store("bas", c.Status);
    const int before = fDialogs->Shown();
    EXPECT_EQ(c.Expected, Make()->CanBackupDevices());  // from the main thread: the dialog runs inline
    EXPECT_EQ(c.Questions, fDialogs->Shown() - before);
  }
}

TEST_F(UserConsentManager, AStoredStatusWinsOverAnAnswerGivenForTheSession) {
  auto manager = Make();
  EXPECT_TRUE(manager->CanBackupDevices());  // Yes, not remembered
  Store("bas", 0);                           // another instance reset the answer
  fDialogs->ConfirmResult = kNo;
  EXPECT_FALSE(manager->CanBackupDevices());
  EXPECT_EQ(2, fDialogs->Shown());
}

TEST_F(UserConsentManager, AValueOfAnotherTypeCountsAsAbsent) {
  {
    auto key = OpenKey(THive::CurrentUser, kKey, TAccess::ReadWrite, true);
    key->WriteString("bas", "1");
    key->WriteInteger("bap", 1);
  }
  EXPECT_FALSE(Make()->CanBackupDevices());  // remembered; "bas" unreadable leaves "not allowed"
  EXPECT_EQ(0, fDialogs->Shown());
}

TEST_F(UserConsentManager, ResetStateWritesZerosAndAsksAgain) {
  Store("bap", 1);
  Store("bas", 0);
  auto manager = Make();
  EXPECT_FALSE(manager->CanBackupDevices());
  manager->ResetState();
  EXPECT_EQ(0, Stored("bap"));
  EXPECT_EQ(0, Stored("bas"));
  EXPECT_TRUE(manager->CanBackupDevices());
  EXPECT_EQ(1, fDialogs->Shown());

  DeleteKey(THive::CurrentUser, kKey);
  manager->ResetState();  // creates the key
  EXPECT_EQ(0, Stored("bap"));
  EXPECT_EQ(0, Stored("bas"));
}

TEST_F(UserConsentManager, AnUnwritableRegistryKeepsTheAnswerInMemory) {
  const std::string blocker = fRoot + "file";
  std::ofstream(blocker) << "x";
  setenv("LY_REGISTRY_ROOT", (blocker + "/registry").c_str(), 1);
  fDialogs->Remember = true;
  auto manager = Make();
  EXPECT_TRUE(manager->CanBackupDevices());
  EXPECT_TRUE(manager->CanBackupDevices());
  EXPECT_EQ(1, fDialogs->Shown());
  EXPECT_NO_THROW(manager->ResetState());
}

TEST_F(UserConsentManager, PasswordRequest) {
  struct {
    const char* Name;
    int32_t Result;
    std::string Expected;
    bool AllowedAfterwards;  // consent given for the session before the request
  } const cases[] = {
      {"OK", kOk, "s3cret", true},
      {"Cancel", kCancel, "", false},
      {"closed", 0, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    fDialogs = std::make_shared<TScriptedDialogs>();
    fDialogs->PasswordResult = c.Result;
    auto manager = Make();
    ASSERT_TRUE(manager->CanBackupDevices());  // Yes for the session
    EXPECT_EQ(c.Expected,
              OnWorker<std::string>([&] { return manager->RequestDeviceBackupPassword("iPhone"); }));
    ASSERT_EQ(2, fDialogs->Shown());
    EXPECT_EQ("Enter the device backup password to continue.", fDialogs->Messages()[1]);
    // A withdrawn consent asks again; a kept one does not.
    fDialogs->ConfirmResult = kNo;
    EXPECT_EQ(c.AllowedAfterwards, manager->CanBackupDevices());
    EXPECT_EQ(c.AllowedAfterwards ? 2 : 3, fDialogs->Shown());
  }
  // Nothing was stored by any of it.
  EXPECT_EQ(-1, Stored("bas"));
}

TEST_F(UserConsentManager, CancelledPasswordFollowsTheStoredValues) {
  Store("bap", 1);
  Store("bas", 1);
  fDialogs->PasswordResult = kCancel;
  auto manager = Make();
  EXPECT_EQ("", manager->RequestDeviceBackupPassword("iPad"));
  EXPECT_TRUE(manager->CanBackupDevices());  // the stored "allowed" is read again
  EXPECT_EQ(1, fDialogs->Shown());
}

TEST_F(UserConsentManager, ThePasswordIsNeverLogged) {
  {
    auto key = OpenKey(THive::CurrentUser, kKey, TAccess::ReadWrite, true);
    key->WriteString("bap", "x");  // makes the manager log
  }
  fDialogs->Remember = true;
  auto manager = Make();
  manager->CanBackupDevices();
  EXPECT_EQ("s3cret", manager->RequestDeviceBackupPassword("iPhone"));
  EXPECT_FALSE(fLog->Lines().empty());
  for (const auto& line : fLog->Lines()) EXPECT_EQ(std::string::npos, line.find("s3cret")) << line;
}

TEST_F(UserConsentManager, DestroyingRaisesTheEventWithTheManagerAsSender) {
  auto manager = Make();
  void* sender = nullptr;
  manager->GetOnDestroying().AddHandler([&](void* ASender) { sender = ASender; });
  TUserConsentManager* raw = manager.get();
  manager.reset();
  EXPECT_EQ(raw, sender);
}

TEST_F(UserConsentManager, TwoWorkersAskingAtOnceSeeOneDialog) {
  for (const int32_t answer : {kYes, kNo}) {
    SCOPED_TRACE(answer);
    DeleteKey(THive::CurrentUser, kKey);
    fDialogs = std::make_shared<TScriptedDialogs>();
    fDialogs->ConfirmResult = answer;
    auto manager = Make();
    std::atomic<pid_t> secondThread{0};
    // While the first worker's question is on screen the second worker arrives and waits for
    // the dialog's turn (the only place where it blocks).
    fDialogs->DuringDialog = [&] {
      EXPECT_TRUE(platform::MainThread::WaitUntil(
          [&] {
            const pid_t thread = secondThread.load();
            return thread != 0 && ThreadSleeps(thread);
          },
          10s));
    };
    std::future<bool> first = std::async(std::launch::async, [&] { return manager->CanBackupDevices(); });
    ASSERT_TRUE(WaitForPending(1));
    std::future<bool> second = std::async(std::launch::async, [&] {
      secondThread = ::gettid();
      return manager->CanBackupDevices();
    });
    ASSERT_TRUE(platform::MainThread::WaitUntil(
        [&] {
          return first.wait_for(0s) == std::future_status::ready &&
                 second.wait_for(0s) == std::future_status::ready;
        },
        10s));
    EXPECT_EQ(answer == kYes, first.get());
    EXPECT_EQ(answer == kYes, second.get());
    EXPECT_EQ(1, fDialogs->Shown());
  }
}

TEST_F(UserConsentManager, MainThreadCallsDoNotDeadlockWithAWaitingWorker) {
  auto manager = Make();
  std::future<bool> worker = std::async(std::launch::async, [&] { return manager->CanBackupDevices(); });
  // The worker waits in its synchronised call for the main thread.
  ASSERT_TRUE(WaitForPending(1));

  // The options dialog's reset, on the main thread, returns without running the worker's call.
  manager->ResetState();
  EXPECT_EQ(1u, fBackend.Pending());

  // A main-thread question waits for the worker's dialog (running it meanwhile) and takes its
  // answer.
  EXPECT_TRUE(manager->CanBackupDevices());
  EXPECT_TRUE(worker.get());
  EXPECT_EQ(1, fDialogs->Shown());
}

TEST_F(UserConsentManager, AResetWhileTheQuestionIsOnScreen) {
  auto manager = Make();
  fDialogs->Remember = true;
  fDialogs->DuringDialog = [&] { manager->ResetState(); };
  EXPECT_TRUE(OnWorker<bool>([&] { return manager->CanBackupDevices(); }));
  // The answer given after the reset is the one stored.
  EXPECT_EQ(1, Stored("bap"));
  EXPECT_EQ(1, Stored("bas"));
}

TEST_F(UserConsentManager, AQuestionFromInsideTheDialogDoesNotWaitForItself) {
  auto manager = Make();
  std::string nestedPassword = "untouched";
  bool nestedAnswer = true;
  int nestedQuestions = -1;
  bool nested = false;
  fDialogs->DuringDialog = [&] {
    if (nested) return;
    nested = true;
    const int before = fDialogs->Shown();
    nestedAnswer = manager->CanBackupDevices();  // main thread, the question is on screen
    nestedPassword = manager->RequestDeviceBackupPassword("iPhone");
    nestedQuestions = fDialogs->Shown() - before;
  };
  EXPECT_TRUE(OnWorker<bool>([&] { return manager->CanBackupDevices(); }));
  EXPECT_FALSE(nestedAnswer);
  EXPECT_EQ("", nestedPassword);
  EXPECT_EQ(0, nestedQuestions);
}

TEST_F(UserConsentManager, WithoutDialogsOnlyTheStoredAnswerCounts) {
  TUserConsentManager manager(kKey, fLog, nullptr);
  EXPECT_FALSE(manager.CanBackupDevices());
  Store("bas", 1);
  EXPECT_TRUE(manager.CanBackupDevices());
  EXPECT_EQ("", manager.RequestDeviceBackupPassword("iPhone"));
}
