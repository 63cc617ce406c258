#pragma once
// Named events that other processes -- the installer among them -- can signal.
//
// Layout: one shared base folder, in it one folder per user ("<uid>", mode 0700, owned by that
// user), in that an event is set while a flag file named after the event exists. A process
// signals in its own user's folder; a process running as root also signals in every user's
// folder it finds, so an installer reaches every session. Nobody else can create a file in a
// user's folder, so only the same user and root may signal. Everything below the base folder is
// reached through folder descriptors without following links, so a planted link leads nowhere.
//
// Watching uses inotify on the user's folder. When watching starts, a flag left over from a signal
// that nobody saw is cleared: a signal sent while nobody watches leaves no lasting signal. The
// event resets manually, and signals before a reset coalesce into one.

#include <chrono>
#include <string>
#include <string_view>

namespace platform::Events {

// A manual-reset, initially clear event within the process that ends a wait at once (an eventfd).
// Signal and Reset may be called from any thread.
class TStopEvent {
 public:
  TStopEvent();
  ~TStopEvent();
  TStopEvent(const TStopEvent&) = delete;
  TStopEvent& operator=(const TStopEvent&) = delete;

  void Signal();
  void Reset();
  bool IsSignalled() const;
  int Handle() const { return fFd; }

 private:
  int fFd = -1;
};

enum class TWaitResult { Signalled, Stopped, TimedOut };

// The shared base folder, with a trailing "/": $LY_GLOBAL_EVENT_DIR (a setting; tests point it at
// a folder of their own), else "/tmp/.lyrabox-events" (made mode 1777 like /tmp itself). When the
// default cannot be used (say, something that is not a folder sits there), the "events" folder in
// the user's runtime folder serves instead; root's signals then cannot reach this user.
std::string GetGlobalEventFolder();

// One named event. Not shared between threads: the watching thread owns its object, a signalling
// thread makes its own.
class TNamedGlobalEvent {
 public:
  // AName may carry the "Global\" prefix, which only says that the event is shared by sessions.
  // Opens (creates) the base folder and this user's folder; throws std::system_error, or
  // std::invalid_argument for a name that cannot be used.
  explicit TNamedGlobalEvent(std::string_view AName);
  ~TNamedGlobalEvent();
  TNamedGlobalEvent(const TNamedGlobalEvent&) = delete;
  TNamedGlobalEvent& operator=(const TNamedGlobalEvent&) = delete;

  const std::string& FlagFileName() const { return fFlagName; }
  // This user's folder, with a trailing "/".
  std::string UserFolder() const;

  // Sets the event (no effect when already set). Root also sets it for every other user.
  void Signal();
  void Reset();
  bool IsSignalled() const;

  // Starts watching and clears a stale signal. Wait starts watching itself when needed.
  void StartWatching();
  // Waits until the event is set or AStop is signalled (AStop wins when both are), up to ATimeout
  // (negative: without end). The event stays set until Reset. Throws std::system_error when the
  // wait itself fails.
  TWaitResult Wait(const TStopEvent& AStop,
                   std::chrono::milliseconds ATimeout = std::chrono::milliseconds(-1));

 private:
  void OpenUserFolder();
  void AddWatch();
  void Rewatch();
  bool DrainNotifications();

  std::string fFlagName;
  std::string fBasePath;
  int fBaseFd = -1;
  int fUserFd = -1;
  int fInotifyFd = -1;
  int fWatch = -1;
  int fBaseWatch = -1;
};

}  // namespace platform::Events
