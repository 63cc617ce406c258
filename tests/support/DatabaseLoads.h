#pragma once
// Loading a device's database as the program does: in the background, with the test waiting on
// the main thread, where the load's end is reported.

#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "model/LyDeviceDatabase.h"
#include "platform/MainThread.h"
#include "support/TestDoubles.h"

// Fails the test unless ADatabase loads without an error within ATimeout.
inline void LoadInBackground(TLyDeviceDatabase& ADatabase, std::chrono::seconds ATimeout) {
  bool completed = false;
  std::vector<std::string> failures;
  ADatabase.LoadAsync(
      std::make_shared<TRecordingProgress>(), [&](void*) { completed = true; },
      [&](void*, const std::exception& E) { failures.push_back(E.what()); });
  ASSERT_TRUE(platform::MainThread::WaitUntil([&] { return completed || !failures.empty(); }, ATimeout));
  EXPECT_TRUE(failures.empty()) << failures.front();
  EXPECT_EQ(ADatabase.GetStatus(), dsLoaded);
}
