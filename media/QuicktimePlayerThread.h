#pragma once
// The thread that owns QuickTime: it makes the player at the first request that needs one, runs
// each request it is sent, and reports a movie's end once on the main thread.
//
// A request carries its own value and its own completion, so a request that the main thread
// makes while it waits for another (it keeps running main-thread calls meanwhile) cannot change
// the value of the one still pending.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>

#include "media/QuicktimePlayer.h"

enum class TQuicktimeRequestKind { Command, Set, Read };

// Command codes.
inline constexpr int kQtEnable = 1, kQtDisable = 2, kQtPlay = 3, kQtPause = 4, kQtStop = 5, kQtSeek = 6;
// Set and read codes.
inline constexpr int kQtPosition = 100, kQtVolume = 101, kQtFilename = 102, kQtTrackLength = 102,
                     kQtMode = 103;

class TQuicktimeThread {
 public:
  explicit TQuicktimeThread(std::string ALibraryFilename);
  // Asks the thread to end and waits for it (main-thread calls keep running meanwhile).
  ~TQuicktimeThread();
  TQuicktimeThread(const TQuicktimeThread&) = delete;
  TQuicktimeThread& operator=(const TQuicktimeThread&) = delete;

  // Runs the request on the player thread and waits until it has been handled; gives the value
  // a read request read (0 otherwise, and 0 when handling failed).
  int64_t Request(TQuicktimeRequestKind AKind, int ACode, int64_t AValue = 0, const std::string& AText = {});

  // The name last set, without a request.
  std::string GetFilename() const;
  // Runs on the main thread when a playing movie has reached its end.
  void SetOnEndOfFile(std::function<void()> AEvent) { fOnEndOfFile = std::move(AEvent); }

 private:
  struct TRequest {
    TQuicktimeRequestKind Kind;
    int Code;
    int64_t Value;
    std::string Text;
    int64_t Result = 0;
    std::atomic<bool> Done{false};
  };

  void Execute();
  void Handle(TRequest& ARequest);
  void CheckEndOfFile();

  std::string fLibraryFilename;
  mutable std::shared_mutex fSync;
  std::string fFilename;
  std::unique_ptr<TQuickTimePlayer> fPlayer;  // the player thread's alone
  bool fEndReported = false;
  std::function<void()> fOnEndOfFile;

  std::mutex fQueueSync;
  std::condition_variable fQueueChanged;
  std::deque<std::shared_ptr<TRequest>> fQueue;
  bool fTerminated = false;
  std::thread fThread;
};
