#pragma once
// Asks the user once whether full device backups may be made, remembers the answer when asked
// to, and asks for the password of an encrypted backup.
//
// The stored answer lives in two integer values of a key of the current user's registry hive:
// "bap" (the answer is remembered) and "bas" (backups are allowed); absent values leave the
// flags in memory as they are. An answer given without "remember" lasts for the session, until
// a stored "bas" says otherwise.
//
// Callers come from device worker threads and from the main thread. The state lock is held only
// while the flags are read or written, never while a dialog is up, so a main-thread call (a
// reset from the options dialog) cannot deadlock with a worker waiting for the user. Dialogs
// are shown one at a time on the main thread; callers that arrive while a consent question is
// on screen take its answer instead of asking again.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "device/IUserConsentManager.h"
#include "foundation/IDebugLog.h"
#include "services/IUserConsentDialogs.h"

struct TConsentData {
  bool fBackupAccessPrompted = false;  // the user's choice is remembered
  bool fBackupAccessStatus = false;    // a backup is allowed
};

class TUserConsentManager final : public IUserConsentManager {
 public:
  static constexpr char kConsentQuestion[] =
      "In order to access certain databases from your device, Lyrabox must perform a full device backup to your computer. If a password is required, you will be prompted for that after the backup completes. Proceed?";
  static constexpr char kPasswordRequest[] = "Enter the device backup password to continue.";

  // ARegistryKeyName is a key of the current user's hive. Without dialogs the manager never
  // asks: consent is then only what is stored.
  TUserConsentManager(std::string ARegistryKeyName, std::shared_ptr<IDebugLog> ADebugLog,
                      std::shared_ptr<IUserConsentDialogs> ADialogs);
  ~TUserConsentManager() override;

  bool CanBackupDevices() override;
  std::string RequestDeviceBackupPassword(const std::string& ADeviceName) override;
  void ResetState() override;
  TMultiCastEvent<>& GetOnDestroying() override { return fOnDestroying; }

 private:
  class TDialogTurn;

  // Both with fLock held. A key that cannot be opened is skipped.
  void Load();
  void Save();
  void Log(const std::string& AText);

  const std::string fRegistryKeyName;
  const std::shared_ptr<IDebugLog> fDebugLog;
  const std::shared_ptr<IUserConsentDialogs> fDialogs;

  std::mutex fLock;  // guards fConsentData
  TConsentData fConsentData;

  // One dialog at a time.
  std::mutex fDialogSync;
  std::condition_variable fDialogFree;
  bool fDialogBusy = false;         // a caller holds the dialog turn
  bool fDialogOnScreen = false;     // its dialog runs on the main thread right now
  uint64_t fQuestionsAnswered = 0;  // consent questions answered so far
  bool fLastAnswer = false;         // the answer to the last of them

  TMultiCastEvent<> fOnDestroying;
};
