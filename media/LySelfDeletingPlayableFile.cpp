#include "media/LySelfDeletingPlayableFile.h"

#include <unistd.h>

#include <atomic>
#include <exception>
#include <thread>

#include "foundation/PathUtils.h"
#include "media/IPlayableCopyProgress.h"
#include "platform/Abort.h"
#include "platform/MainThread.h"

TLySelfDeletingPlayableFile::TLySelfDeletingPlayableFile(std::string AFilename, std::string ATitle)
    : fFilename(std::move(AFilename)), fTitle(std::move(ATitle)) {}

TLySelfDeletingPlayableFile::~TLySelfDeletingPlayableFile() {
  if (!fFilename.empty()) ::unlink(fFilename.c_str());
}

std::string TLySelfDeletingPlayableFile::MakeTempCopyFile(const std::string& AExtension) {
  return GetTempFile("", "ly", true, AExtension);
}

void TLySelfDeletingPlayableFile::CopyWithProgress(
    const std::string& AItem, const std::string& ATempFile,
    const std::function<void(const std::shared_ptr<ILyProgress>&)>& AFetch) {
  std::exception_ptr failure;
  bool cancelled = false;
  try {
    std::unique_ptr<IPlayableCopyProgressWindow> window =
        MakePlayableCopyProgressWindow(kDownloadingFile, AItem);
    const std::shared_ptr<ILyProgress> progress = window->Progress();
    window->Show();
    std::atomic<bool> done{false};
    std::thread worker([&] {
      try {
        AFetch(progress);
      } catch (...) {
        failure = std::current_exception();
      }
      done.store(true);
    });
    try {
      // The window stays live (Cancel) and the worker's calls onto this thread keep running.
      platform::MainThread::WaitUntil([&] {
        if (!done.load()) window->HandleMessages();
        return done.load();
      });
    } catch (...) {
      platform::MainThread::JoinPumping(worker);
      throw;
    }
    worker.join();
    cancelled = progress->Cancelled();
    window->Close();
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
