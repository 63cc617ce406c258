#pragma once
// Checks a device's file-system try-lock against a holder on another thread: while the other
// thread holds the lock, the try answers false without waiting; the holder may take it again;
// once released, the try takes it.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "model/LyDevice.h"

inline void ExpectTryLockFailsWhileHeldElsewhere(ILyDeviceFilesystem& AFilesystem) {
  std::promise<void> held, release;
  std::thread holder([&] {
    AFilesystem.LockFilesystem();
    const bool again = AFilesystem.TryLockFilesystem();  // re-entrant for the holder
    if (again) AFilesystem.UnlockFilesystem();
    held.set_value();
    release.get_future().wait();
    AFilesystem.UnlockFilesystem();
    EXPECT_TRUE(again);
  });
  held.get_future().wait();
  const auto started = std::chrono::steady_clock::now();
  const bool taken = AFilesystem.TryLockFilesystem();
  const auto waited = std::chrono::steady_clock::now() - started;
  if (taken) AFilesystem.UnlockFilesystem();
  release.set_value();
  holder.join();
  EXPECT_FALSE(taken);
  EXPECT_LT(waited, std::chrono::seconds(1));
  ASSERT_TRUE(AFilesystem.TryLockFilesystem());
  AFilesystem.UnlockFilesystem();
}
