#pragma once
// The connection to the iTunes application object and its notifications.
//
// TComApartment stands in for the connecting thread's apartment: notifications from iTunes are
// queued to it and run only when that thread dispatches -- while it waits for automation to
// come back, or inside a call it makes to iTunes.
//
// TiTunesLib holds the application object and turns the four notifications the importer cares
// about into events; all others are ignored.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "transfer/iTunesLib_TLB.h"

class TComApartment {
 public:
  // Queues ACall for the apartment's thread; any thread may post.
  void Post(std::function<void()> ACall);
  // Runs the queued calls, in order, on the calling thread.
  void Dispatch();
  // Dispatches queued calls until ADone holds, looking again at least every ASlice. AOnIdle
  // (optional) is called whenever a look finds nothing to run and ADone false.
  void WaitDispatching(const std::function<bool()>& ADone,
                       std::chrono::milliseconds ASlice = std::chrono::milliseconds(10));
  // Ends a current wait's slice early, so it looks at its condition again.
  void Wake();
  // Called when a wait finds nothing to do.
  void SetOnIdle(std::function<void()> AOnIdle) { fOnIdle = std::move(AOnIdle); }

 private:
  std::mutex fSync;
  std::condition_variable fChanged;
  std::deque<std::function<void()>> fQueue;
  uint64_t fWakes = 0;
  std::function<void()> fOnIdle;
};

class TiTunesLib : public IiTunesEventSink {
 public:
  using TNotifyEvent = std::function<void(TiTunesLib& ASender)>;
  using TComCallsDisabledEvent = std::function<void(TiTunesLib& ASender, int32_t AReason)>;

  // Not connected; notifications will be queued to AApartment.
  explicit TiTunesLib(std::shared_ptr<TComApartment> AApartment);
  ~TiTunesLib() override;
  TiTunesLib(const TiTunesLib&) = delete;
  TiTunesLib& operator=(const TiTunesLib&) = delete;

  // When not connected: makes the application object through CoiTunesApp and connects to it.
  void Connect();
  // Disconnects, then keeps AInterface and connects the notifications to it.
  void ConnectTo(std::shared_ptr<IiTunes> AInterface);
  void Disconnect();
  bool Connected() const { return fIntf != nullptr; }
  // The held object; connects first when none is held, and fails when still none is. Callers
  // keep the returned reference for their call, since a notification may disconnect meanwhile.
  std::shared_ptr<IiTunes> DefaultInterface();

  void InvokeEvent(int32_t ADispId, const std::vector<int64_t>& AParams) override;

  void SetOnComCallsDisabled(TComCallsDisabledEvent AEvent) { fOnComCallsDisabled = std::move(AEvent); }
  void SetOnComCallsEnabled(TNotifyEvent AEvent) { fOnComCallsEnabled = std::move(AEvent); }
  void SetOnQuitting(TNotifyEvent AEvent) { fOnQuitting = std::move(AEvent); }
  void SetOnAboutToPromptUserToQuit(TNotifyEvent AEvent) { fOnAboutToPromptUserToQuit = std::move(AEvent); }

 private:
  std::shared_ptr<TComApartment> fApartment;
  std::shared_ptr<IiTunes> fIntf;
  TComCallsDisabledEvent fOnComCallsDisabled;
  TNotifyEvent fOnComCallsEnabled;
  TNotifyEvent fOnQuitting;
  TNotifyEvent fOnAboutToPromptUserToQuit;
};
