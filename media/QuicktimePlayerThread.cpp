/*
 * Runs a dedicated thread that owns the QuickTime player, and lets callers hand it requests one at
 * a time. Request wraps the arguments in a shared TRequest, queues it under fQueueSync, wakes the
 * thread and keeps the main thread running until the request's Done flag is set. Execute takes one
 * request per pass, handles it, then checks for the movie's end, waking at least every 10 ms.
 * fPlayer and fEndReported are touched only on the player thread, while fFilename sits under fSync
 * so GetFilename can be read from anywhere.
 */
#include "media/QuicktimePlayerThread.h"

#include <chrono>

#include "platform/MainThread.h"

TQuicktimeThread::TQuicktimeThread(std::string ALibraryFilename)
    : fLibraryFilename(std::move(ALibraryFilename)) {
  // fThread is declared after every other member, so all of them are initialised before Execute
  // can run.
  fThread = std::thread([this] { Execute(); });
}

TQuicktimeThread::~TQuicktimeThread() {
  {
    std::lock_guard lock(fQueueSync);
    // Setting the flag under the queue lock means Execute's wait predicate cannot miss it between
    // its check and its sleep.
    fTerminated = true;
  }
  fQueueChanged.notify_all();
  try {
    // A destructor must not throw, so any failure while joining is swallowed.
    platform::MainThread::JoinPumping(fThread);
  } catch (...) {
  }
}

int64_t TQuicktimeThread::Request(TQuicktimeRequestKind AKind, int ACode, int64_t AValue,
                                  const std::string& AText) {
  // Shared ownership lets the queue and this waiting caller both keep the request alive, whichever
  // finishes with it last.
  auto request = std::make_shared<TRequest>();
  request->Kind = AKind;
  request->Code = ACode;
  request->Value = AValue;
  request->Text = AText;
  {
    std::lock_guard lock(fQueueSync);
    // After shutdown has begun, nothing is queued and the caller gets 0 at once.
    if (fTerminated) return 0;
    fQueue.push_back(request);
  }
  fQueueChanged.notify_all();
  // The main thread keeps running its pending calls, so the end-of-file notice (and any other
  // call the player thread makes onto it) cannot deadlock us.
  platform::MainThread::WaitUntil([&] { return request->Done.load(); });
  // Result is written before Done is stored, so the atomic flag makes the value visible here.
  return request->Result;
}

std::string TQuicktimeThread::GetFilename() const {
  std::shared_lock lock(fSync);
  return fFilename;
}

void TQuicktimeThread::Execute() {
  for (;;) {
    std::shared_ptr<TRequest> request;
    {
      std::unique_lock lock(fQueueSync);
      // The 10 ms timeout keeps the loop turning with an empty queue, so CheckEndOfFile polls
      // while a movie plays.
      fQueueChanged.wait_for(lock, std::chrono::milliseconds(10),
                             [&] { return fTerminated || !fQueue.empty(); });
      // Termination wins over pending requests; those are completed empty after the loop.
      if (fTerminated) break;
      if (!fQueue.empty()) {
        request = std::move(fQueue.front());
        fQueue.pop_front();
      }
    }
    if (request) {
      try {
        Handle(*request);
      } catch (...) {
        // A failed request still completes; it reads as 0.
      }
      // Done is set even when Handle threw, so Request never waits forever on a failed request.
      request->Done.store(true);
    }
    try {
      CheckEndOfFile();
    } catch (...) {
    }
  }
  // Requests nobody will handle any more complete empty.
  std::lock_guard lock(fQueueSync);
  // Each leftover request completes with its Result still 0.
  for (auto& request : fQueue) request->Done.store(true);
  fQueue.clear();
}

void TQuicktimeThread::Handle(TRequest& ARequest) {
  // A Set of the filename with empty text means release the player and do nothing more.
  const bool freeing =
      ARequest.Kind == TQuicktimeRequestKind::Set && ARequest.Code == kQtFilename && ARequest.Text.empty();
  if (ARequest.Kind == TQuicktimeRequestKind::Set && ARequest.Code == kQtFilename) {
    std::unique_lock lock(fSync);
    fFilename = ARequest.Text;
    fEndReported = false;  // a new movie's end is reported again
  }
  if (freeing) {
    fPlayer.reset();
    return;
  }
  // The player is created lazily, so even a Read after a release builds a new one.
  if (!fPlayer) fPlayer = std::make_unique<TQuickTimePlayer>(fLibraryFilename);
  TQuickTimePlayer& player = *fPlayer;
  switch (ARequest.Kind) {
    case TQuicktimeRequestKind::Command:
      switch (ARequest.Code) {
        case kQtEnable:
          player.EnablePlayer();
          break;
        case kQtDisable:
          player.DisablePlayer();
          break;
        case kQtPlay:
          fEndReported = false;
          player.PlayPlayer();
          break;
        case kQtPause:
          player.PausePlayer();
          break;
        case kQtStop:
          player.StopPlayer();
          break;
        case kQtSeek:
          // Seek restarts playback at the new position, and its end is reported again.
          fEndReported = false;
          player.StopPlayer();
          player.SetPosition(ARequest.Value);
          player.PlayPlayer();
          break;
        default:
          break;
      }
      break;
    case TQuicktimeRequestKind::Set:
      if (ARequest.Code == kQtPosition)
        player.SetPosition(ARequest.Value);
      else if (ARequest.Code == kQtVolume)
        player.SetVolume(static_cast<int32_t>(ARequest.Value));
      else if (ARequest.Code == kQtFilename)
        player.SetFilename(ARequest.Text);
      break;
    case TQuicktimeRequestKind::Read:
      if (ARequest.Code == kQtPosition)
        ARequest.Result = player.GetPosition();
      else if (ARequest.Code == kQtVolume)
        ARequest.Result = player.GetVolume();
      else if (ARequest.Code == kQtTrackLength)
        ARequest.Result = player.GetTrackLength();
      else if (ARequest.Code == kQtMode)
        ARequest.Result = player.GetMode();
      break;
  }
}

void TQuicktimeThread::CheckEndOfFile() {
  if (!fPlayer || fEndReported) return;
  const int64_t position = fPlayer->GetPosition();
  // Position 0 never counts, so an empty movie with length 0 is not an end; with length 240000,
  // position 240000 is.
  if (position <= 0 || position != fPlayer->GetTrackLength()) return;
  fPlayer->StopPlayer();
  fPlayer->SetPosition(0);
  fEndReported = true;
  // The callback is optional; it runs on the main thread.
  if (fOnEndOfFile) platform::MainThread::Synchronize(fOnEndOfFile);
}
