/*
 * Keeps consent behind two locks: fLock for the flags and their registry copy, and fDialogSync
 * with fDialogFree for the dialog turn and the count of answered questions. CanBackupDevices
 * checks the stored answer, takes a dialog turn, and checks again. It then shows the question on
 * the main thread and records the answer under both locks. RequestDeviceBackupPassword takes a
 * turn only to show its prompt. TDialogTurn hands the turn to one caller at a time; on the main
 * thread it refuses instead of waiting on a dialog already running lower on that same stack.
 */
#include "services/UserConsentManager.h"

#include <utility>

#include "platform/MainThread.h"
#include "platform/Registry.h"

namespace {

constexpr char kValuePrompted[] = "bap";
constexpr char kValueStatus[] = "bas";

}  // namespace

// The caller's turn to show a dialog; released on every path.
class TUserConsentManager::TDialogTurn {
 public:
  explicit TDialogTurn(TUserConsentManager& AOwner) : fOwner(AOwner) {
    if (platform::MainThread::IsMainThread()) {
      // The main thread keeps running main-thread calls while it waits, so the holder's dialog
      // can come up. When that dialog is already on screen further down this very stack,
      // waiting would never end: no turn then.
      for (;;) {
        {
          std::lock_guard lock(fOwner.fDialogSync);
          if (!fOwner.fDialogBusy) {
            fOwner.fDialogBusy = true;
            fAcquired = true;
            return;
          }
          if (fOwner.fDialogOnScreen) return;
        }
        // The loop retries after waking because another waiter may have taken the turn first, or
        // the dialog below may now be on screen.
        platform::MainThread::WaitUntil([this] {
          std::lock_guard lock(fOwner.fDialogSync);
          return !fOwner.fDialogBusy || fOwner.fDialogOnScreen;
        });
      }
    }
    // Worker threads block here until a destructor notifies; the predicate covers spurious wakeups
    // and a turn taken by another waiter.
    std::unique_lock lock(fOwner.fDialogSync);
    fOwner.fDialogFree.wait(lock, [this] { return !fOwner.fDialogBusy; });
    fOwner.fDialogBusy = true;
    fAcquired = true;
  }

  ~TDialogTurn() {
    // A refused turn never set fDialogBusy, so it must not clear the flag of the caller that holds
    // it.
    if (!fAcquired) return;
    {
      std::lock_guard lock(fOwner.fDialogSync);
      fOwner.fDialogBusy = false;
    }
    // Every waiter wakes and rechecks; only one of them can set fDialogBusy again.
    fOwner.fDialogFree.notify_all();
  }

  TDialogTurn(const TDialogTurn&) = delete;
  TDialogTurn& operator=(const TDialogTurn&) = delete;

  bool Acquired() const { return fAcquired; }

  // Runs ADialog on the main thread and waits for it.
  template <typename F>
  void RunDialog(F&& ADialog) {
    platform::MainThread::Synchronize([this, &ADialog] {
      {
        std::lock_guard lock(fOwner.fDialogSync);
        fOwner.fDialogOnScreen = true;
      }
      // Clears fDialogOnScreen even when ADialog throws; otherwise later main-thread callers would
      // be refused a turn for good.
      struct TOffScreen {
        TUserConsentManager& Owner;
        ~TOffScreen() {
          std::lock_guard lock(Owner.fDialogSync);
          Owner.fDialogOnScreen = false;
        }
      } offScreen{fOwner};
      ADialog();
    });
  }

 private:
  TUserConsentManager& fOwner;
  bool fAcquired = false;
};

TUserConsentManager::TUserConsentManager(std::string ARegistryKeyName, std::shared_ptr<IDebugLog> ADebugLog,
                                         std::shared_ptr<IUserConsentDialogs> ADialogs)
    : fRegistryKeyName(std::move(ARegistryKeyName)),
      fDebugLog(std::move(ADebugLog)),
      fDialogs(std::move(ADialogs)) {}

// Failures are logged instead of rethrown, because an exception leaving a destructor would
// terminate the program.
TUserConsentManager::~TUserConsentManager() {
  try {
    fOnDestroying.Invoke(this);
  } catch (const std::exception& E) {
    Log(std::string("[TUserConsentManager] A destroying handler failed: ") + E.what());
  } catch (...) {
    Log("[TUserConsentManager] A destroying handler failed");
  }
}

void TUserConsentManager::Log(const std::string& AText) {
  if (fDebugLog) fDebugLog->WriteLine(AText);
}

void TUserConsentManager::Load() {
  using namespace platform::Registry;
  try {
    std::unique_ptr<TRegistryKey> key = OpenKey(THive::CurrentUser, fRegistryKeyName, TAccess::Read);
    if (!key) return;
    const std::pair<const char*, bool*> values[] = {
        {kValuePrompted, &fConsentData.fBackupAccessPrompted},
        {kValueStatus, &fConsentData.fBackupAccessStatus},
    };
    for (const auto& [name, flag] : values) {
      // A missing value leaves the in-memory flag unchanged, so an answer given for this session
      // survives each reload.
      if (!key->ValueExists(name)) continue;
      try {
        *flag = key->ReadInteger(name) != 0;
      } catch (const ERegistryError& E) {
        // A value of another type counts as absent.
        Log(std::string("[TUserConsentManager] Ignoring the stored consent value \"") + name +
            "\": " + E.what());
      }
    }
  } catch (const std::exception& E) {
    Log(std::string("[TUserConsentManager] Could not read the stored backup consent: ") + E.what());
  }
}

void TUserConsentManager::Save() {
  using namespace platform::Registry;
  try {
    std::unique_ptr<TRegistryKey> key =
        OpenKey(THive::CurrentUser, fRegistryKeyName, TAccess::ReadWrite, true);
    if (!key) return;
    key->WriteInteger(kValuePrompted, fConsentData.fBackupAccessPrompted ? 1 : 0);
    key->WriteInteger(kValueStatus, fConsentData.fBackupAccessStatus ? 1 : 0);
  } catch (const std::exception& E) {
    Log(std::string("[TUserConsentManager] Could not save the backup consent: ") + E.what());
  }
}

bool TUserConsentManager::CanBackupDevices() {
  // A snapshot of the answered count on arrival; after the turn is won, a different count means
  // someone else's question was answered meanwhile.
  uint64_t answeredAtArrival;
  {
    std::lock_guard lock(fDialogSync);
    answeredAtArrival = fQuestionsAnswered;
  }
  {
    std::lock_guard lock(fLock);
    Load();
    // Either flag settles the question: allowed, or refused and remembered. Only when both are
    // false is the user asked.
    if (fConsentData.fBackupAccessStatus || fConsentData.fBackupAccessPrompted)
      return fConsentData.fBackupAccessStatus;
  }
  if (!fDialogs) return false;

  TDialogTurn turn(*this);
  {
    std::lock_guard lock(fLock);
    // Returns at once without waiting: true only if consent was already given in memory.
    if (!turn.Acquired()) return fConsentData.fBackupAccessStatus;  // the question is on screen now
    {
      // Asked and answered while this caller waited: that answer holds for it as well.
      std::lock_guard dialogLock(fDialogSync);
      if (fQuestionsAnswered != answeredAtArrival) return fLastAnswer;
    }
    // Reloaded because another thread may have stored an answer, or ResetState may have cleared
    // one, between the first check and the turn.
    Load();
    if (fConsentData.fBackupAccessStatus || fConsentData.fBackupAccessPrompted)
      return fConsentData.fBackupAccessStatus;
  }

  int32_t result = 0;
  bool remember = false;
  // result keeps 0 unless the dialog sets it, and every value other than kConsentDialogResultYes
  // counts as a refusal.
  turn.RunDialog([&] { result = fDialogs->ShowConfirmation(kConsentQuestion, remember); });

  bool answer;
  {
    std::lock_guard lock(fLock);
    // Without "remember" the answer lives in memory only; with it both flags are written, so a
    // remembered "no" stops later questions.
    fConsentData.fBackupAccessStatus = result == kConsentDialogResultYes;
    if (remember) {
      fConsentData.fBackupAccessPrompted = true;
      Save();
    }
    answer = fConsentData.fBackupAccessStatus;
  }
  {
    // Published after fLock is released, so callers that waited compare fQuestionsAnswered with
    // their snapshot and take fLastAnswer.
    std::lock_guard lock(fDialogSync);
    fLastAnswer = answer;
    ++fQuestionsAnswered;
  }
  return answer;
}

std::string TUserConsentManager::RequestDeviceBackupPassword(const std::string& /*ADeviceName*/) {
  {
    std::lock_guard lock(fLock);
    Load();
  }
  std::string password;
  int32_t result = 0;
  if (fDialogs) {
    TDialogTurn turn(*this);
    // Another question is on screen further down the main thread's stack: no second dialog.
    if (!turn.Acquired()) return {};
    turn.RunDialog([&] { result = fDialogs->ShowPasswordRequest(kPasswordRequest, password); });
  }
  // Any other result, including one from having no dialogs, discards the typed text and withdraws
  // consent for this session.
  if (result == kConsentDialogResultOk) return password;
  password.clear();
  std::lock_guard lock(fLock);
  fConsentData.fBackupAccessStatus = false;  // in memory only: the next question follows what is stored
  return {};
}

void TUserConsentManager::ResetState() {
  std::lock_guard lock(fLock);
  // Save writes both values as 0 instead of leaving them absent, so a later Load cannot bring back
  // the old answer.
  fConsentData = TConsentData{};
  Save();
}
