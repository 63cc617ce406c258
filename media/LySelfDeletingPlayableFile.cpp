#include "media/LySelfDeletingPlayableFile.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <thread>

#include "foundation/PathUtils.h"
#include "media/IPlayableCopyProgress.h"
#include "platform/Abort.h"
#include "platform/MainThread.h"
#include "platform/ProgramEnding.h"

TLySelfDeletingPlayableFile::TLySelfDeletingPlayableFile(std::string AFilename, std::string ATitle)
    : fFilename(std::move(AFilename)), fTitle(std::move(ATitle)) {}

TLySelfDeletingPlayableFile::~TLySelfDeletingPlayableFile() {
  if (!fFilename.empty()) ::unlink(fFilename.c_str());
}

std::string TLySelfDeletingPlayableFile::MakeTempCopyFile(const std::string& AExtension) {
  return GetTempFile("", "ly", true, AExtension);
}

namespace {

// How long a called-off copy is waited for before its worker is left to end alone.
constexpr std::chrono::milliseconds kCalledOffGrace{2000};

// What the copy's worker uses, shared with it: a copy called off while its read is stuck leaves
// the worker to end alone, and it must still find all of this when the read returns.
struct TCopyRun {
  enum : int { kRunning, kEnded, kCalledOff };
  std::function<void(const std::shared_ptr<ILyProgress>&)> Fetch;
  std::shared_ptr<ILyProgress> Progress;
  std::string TempFile;
  std::exception_ptr Failure;  // written by the worker before it leaves kRunning
  std::atomic<int> State{kRunning};
};

void RunCopy(const std::shared_ptr<TCopyRun>& ARun) {
  try {
    ARun->Fetch(ARun->Progress);
  } catch (...) {
    ARun->Failure = std::current_exception();
  }
  int running = TCopyRun::kRunning;
  if (ARun->State.compare_exchange_strong(running, TCopyRun::kEnded, std::memory_order_acq_rel)) return;
  // Called off meanwhile: the result is thrown away, the file too (the read may have made it
  // again after the caller removed it).
  if (!ARun->TempFile.empty()) ::unlink(ARun->TempFile.c_str());
}

}  // namespace

void TLySelfDeletingPlayableFile::CopyWithProgress(
    const std::string& AItem, const std::string& ATempFile,
    const std::function<void(const std::shared_ptr<ILyProgress>&)>& AFetch) {
  std::exception_ptr failure;
  bool cancelled = false;
  try {
    std::unique_ptr<IPlayableCopyProgressWindow> window =
        MakePlayableCopyProgressWindow(kDownloadingFile, AItem);
    auto run = std::make_shared<TCopyRun>();
    run->Fetch = AFetch;
    run->Progress = window->Progress();
    run->TempFile = ATempFile;
    window->Show();
    std::thread worker([run, what = "fetching \"" + AItem + "\" to play it"]() mutable {
      // Named until it has let go of all it holds (the device among them): a program ending
      // meanwhile frees none of it and says what it left.
      const platform::Ending::TWaitingWork waiting(what);
      RunCopy(run);
      run.reset();
    });
    const auto ended = [&run] { return run->State.load(std::memory_order_acquire) != TCopyRun::kRunning; };
    try {
      // The window stays live (Cancel) and the worker's calls onto this thread keep running. A
      // cancel ends the wait at once, even while the device holds the read.
      platform::MainThread::WaitUntil([&] {
        if (ended() || run->Progress->Cancelled()) return true;
        window->HandleMessages();
        return ended() || run->Progress->Cancelled();
      });
    } catch (...) {
      platform::MainThread::JoinPumping(worker);
      throw;
    }
    bool closed = false;
    if (!ended()) {
      // Called off: the box goes now. A read that answers ends within a moment and is waited for;
      // only one the device holds is left behind.
      window->Close();
      closed = true;
      platform::MainThread::WaitUntil(ended, kCalledOffGrace);
    }
    int running = TCopyRun::kRunning;
    if (run->State.compare_exchange_strong(running, TCopyRun::kCalledOff, std::memory_order_acq_rel)) {
      // Nothing here is touched by the worker any more: it holds what it uses.
      worker.detach();
      cancelled = true;
    } else {
      worker.join();
      failure = run->Failure;
      cancelled = run->Progress->Cancelled();
    }
    if (!closed) window->Close();
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  if (cancelled || failure) {
    if (!ATempFile.empty()) ::unlink(ATempFile.c_str());
    if (cancelled) platform::Abort();
    std::rethrow_exception(failure);
  }
}

int32_t TLySelfDeletingPlayableFile::FindNeighbour(int32_t& AIndex, int32_t ACount, bool AForward,
                                                   const std::function<bool(int32_t)>& AQualifies) {
  if (ACount <= 0) return -1;
  if (AIndex > ACount - 1) AIndex = ACount - 1;
  if (AIndex < 0) AIndex = 0;
  for (int pass = 0; pass < 2; ++pass) {
    if (AForward) {
      if (AIndex == ACount - 1) AIndex = -1;
      while (AIndex < ACount - 1) {
        ++AIndex;
        if (AQualifies(AIndex)) return AIndex;
      }
    } else {
      if (AIndex == 0) AIndex = ACount;
      while (AIndex > 0) {
        --AIndex;
        if (AQualifies(AIndex)) return AIndex;
      }
    }
  }
  return -1;
}
