#pragma once
// One running copy per user: a lock file in the user's runtime folder, held with flock.
//
// flock belongs to the open file description, so the kernel frees the lock when the holder ends
// in any way (exit, crash, kill) -- the counterpart of an abandoned mutex. The lock file itself is
// never removed: removing it would let a second instance lock a fresh file beside a held one.

#include <chrono>
#include <string>
#include <string_view>

namespace platform::Instance {

// The user's private runtime folder, with a trailing "/": $LY_RUNTIME_DIR (tests), else
// "lyrabox/" in $XDG_RUNTIME_DIR, else "lyrabox-runtime-<uid>/" in the temp folder. Created
// mode 0700 when missing; a folder that is a symbolic link or belongs to another user is refused
// (std::system_error).
std::string GetRuntimeFolder();

// Turns the name of a named object (mutex, event) into a file name that stays inside its folder:
// letters, digits and "-_.{}" are kept, every other byte becomes "%XX", and a leading "." too, so
// neither a separator nor "." / ".." can come out. Throws std::invalid_argument for an empty name
// or one whose file name would exceed 247 bytes (room is kept for a suffix such as ".lock").
std::string ObjectNameToFileName(std::string_view AName);

class TSingleInstanceLock {
 public:
  // Opens (creates) the lock file of AName without taking the lock. Throws std::system_error.
  explicit TSingleInstanceLock(std::string_view AName);
  ~TSingleInstanceLock();
  TSingleInstanceLock(const TSingleInstanceLock&) = delete;
  TSingleInstanceLock& operator=(const TSingleInstanceLock&) = delete;

  // Takes the lock without waiting. True when it was free (or its owner has died) or this guard
  // already holds it; false while another guard -- in this or another process -- holds it.
  bool TryAcquire();
  bool IsHeld() const { return fHeld; }

  // The holder says that it is ending: a new start may wait for it instead of giving way.
  // Only while this guard holds the lock; the mark goes when the next holder takes it.
  void MarkEnding();
  // Takes the mark away again, as the holder does when it is gone, so no stale mark outlives the
  // process. The lock is still held until the guard is destroyed or the process ends.
  void ClearEndingMark();
  // Whether the copy that holds the lock has said that it is ending.
  bool HolderIsEnding() const;
  // Takes the lock, waiting up to ATimeout for a holder that is ending to be gone. False at
  // once while the holder runs on, and when the time passes first.
  bool AcquireAfterEndingHolder(std::chrono::milliseconds ATimeout);
  const std::string& LockFile() const { return fLockFile; }

 private:
  std::string fLockFile;
  int fFd = -1;
  bool fHeld = false;
};

}  // namespace platform::Instance
