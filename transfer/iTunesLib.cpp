/*
 * Holds the process-wide factory for the iTunes application object, a queue that runs posted calls
 * on the thread that waits on it, and the wrapper that connects to the application and receives
 * its events. CoiTunesApp reads and replaces the factory under one mutex. TiTunesLib connects on
 * first use of DefaultInterface, registering its apartment and itself for events. InvokeEvent then
 * routes those events to the set handlers. TComApartment::WaitDispatching runs queued calls until
 * a condition holds, sleeping between checks until a post, a Wake or the slice runs out.
 */
#include "transfer/iTunesLib.h"

#include <mutex>

namespace {

std::mutex gCreatorSync;

TiTunesAppCreator& Creator() {
  // Starts as the not-installed creator, so Installed answers false and Create raises before any
  // SetCreator.
  static TiTunesAppCreator creator = CoiTunesApp::NotInstalledCreator();
  return creator;
}

// Returns a copy, so the creator's functions run without the mutex held.
TiTunesAppCreator CurrentCreator() {
  std::lock_guard lock(gCreatorSync);
  return Creator();
}

}  // namespace

bool CoiTunesApp::Installed() {
  const TiTunesAppCreator creator = CurrentCreator();
  // An empty Installed function counts as not installed.
  return creator.Installed && creator.Installed();
}

std::shared_ptr<IiTunes> CoiTunesApp::Create() {
  const TiTunesAppCreator creator = CurrentCreator();
  std::shared_ptr<IiTunes> application = creator.Create ? creator.Create() : nullptr;
  // Reached when the creator has no Create function or its Create returns null.
  if (!application) throw EOleSysError("Class not registered", REGDB_E_CLASSNOTREG);
  return application;
}

void CoiTunesApp::SetCreator(TiTunesAppCreator ACreator) {
  std::lock_guard lock(gCreatorSync);
  // A creator without a Create function puts back the not-installed one rather than being stored.
  Creator() = ACreator.Create ? std::move(ACreator) : NotInstalledCreator();
}

TiTunesAppCreator CoiTunesApp::NotInstalledCreator() {
  return {
      [] { return false; },
      []() -> std::shared_ptr<IiTunes> { throw EOleSysError("Class not registered", REGDB_E_CLASSNOTREG); }};
}

void TComApartment::Post(std::function<void()> ACall) {
  {
    std::lock_guard lock(fSync);
    fQueue.push_back(std::move(ACall));
  }
  fChanged.notify_all();
}

void TComApartment::Dispatch() {
  for (;;) {
    std::function<void()> call;
    {
      std::lock_guard lock(fSync);
      if (fQueue.empty()) return;
      call = std::move(fQueue.front());
      fQueue.pop_front();
    }
    // The call runs outside the lock, so it may Post again; the loop runs until the queue is
    // empty.
    call();
  }
}

void TComApartment::WaitDispatching(const std::function<bool()>& ADone, std::chrono::milliseconds ASlice) {
  for (;;) {
    Dispatch();
    if (ADone()) return;
    if (fOnIdle) {
      fOnIdle();
      Dispatch();
      if (ADone()) return;
    }
    std::unique_lock lock(fSync);
    // Snapshot of the wake counter: a later Wake ends this wait early even with the queue still
    // empty.
    const uint64_t wakes = fWakes;
    fChanged.wait_for(lock, ASlice, [&] { return !fQueue.empty() || fWakes != wakes; });
  }
}

void TComApartment::Wake() {
  {
    std::lock_guard lock(fSync);
    ++fWakes;
  }
  fChanged.notify_all();
}

TiTunesLib::TiTunesLib(std::shared_ptr<TComApartment> AApartment) : fApartment(std::move(AApartment)) {}

TiTunesLib::~TiTunesLib() {
  try {
    Disconnect();
  } catch (...) {
    // Going away regardless.
  }
}

void TiTunesLib::Connect() {
  if (fIntf) return;
  ConnectTo(CoiTunesApp::Create());
}

void TiTunesLib::ConnectTo(std::shared_ptr<IiTunes> AInterface) {
  Disconnect();
  if (!AInterface) return;
  AInterface->Advise(fApartment, this);
  fIntf = std::move(AInterface);
}

void TiTunesLib::Disconnect() {
  if (!fIntf) return;
  // fIntf is emptied before Unadvise, so an Unadvise that raises still leaves the wrapper
  // disconnected.
  std::shared_ptr<IiTunes> held = std::move(fIntf);
  fIntf.reset();
  held->Unadvise(this);
}

std::shared_ptr<IiTunes> TiTunesLib::DefaultInterface() {
  // Connects lazily; the logic_error below fires only if connecting produced no interface without
  // raising.
  if (!fIntf) Connect();
  if (!fIntf)
    throw std::logic_error(
        "DefaultInterface is NULL. Component is not connected to Server. You must call \"Connect\" or \"ConnectTo\" before this operation");
  return fIntf;
}

void TiTunesLib::InvokeEvent(int32_t ADispId, const std::vector<int64_t>& AParams) {
  // Event ids 6 to 9 go to the four handlers; a missing reason parameter reads as 0, and other ids
  // are ignored.
  switch (ADispId) {
    case 6:
      if (fOnComCallsDisabled)
        fOnComCallsDisabled(*this, static_cast<int32_t>(AParams.empty() ? 0 : AParams[0]));
      break;
    case 7:
      if (fOnComCallsEnabled) fOnComCallsEnabled(*this);
      break;
    case 8:
      if (fOnQuitting) fOnQuitting(*this);
      break;
    case 9:
      if (fOnAboutToPromptUserToQuit) fOnAboutToPromptUserToQuit(*this);
      break;
    default:
      break;
  }
}
