/*
 * These tests check how keep-awake holds follow a thread's execution state. The first test calls
 * SetThreadExecutionState directly: each call returns the thread's previous state, and flags that
 * include ES_CONTINUOUS with a required flag keep exactly one hold for the thread. The second test
 * nests TThreadExecutionState services, which restore in the reverse order of disabling. It also
 * checks that a hold left unrestored ends when its thread ends. SetUp and TearDown pair up: they
 * point the system bus variable at an unused path, and they install and remove a silent log hook.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "foundation/KeepAwakeState.h"
#include "foundation/ThreadExecutionState.h"
#include "platform/KeepAwake.h"
#include "platform/TempFiles.h"

namespace {

namespace KeepAwake = platform::KeepAwake;

// No bus here: the keep-awake service only counts its holds.
class ThreadExecutionStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The final argument 1 overwrites any bus address already in the environment; TearDown unsets
    // the variable and does not bring back an earlier value.
    setenv("DBUS_SYSTEM_BUS_ADDRESS",
           ("unix:path=" + platform::Temp::GetPrivateTempFolder() + "no-bus").c_str(), 1);
    // The empty hook swallows log lines during the test; TearDown restores nullptr.
    KeepAwake::SetLogHook([](const std::string&) {});
  }
  void TearDown() override {
    KeepAwake::SetLogHook(nullptr);
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  }
};

TEST_F(ThreadExecutionStateTest, FlagsMapOntoOneHoldPerThread) {
  // Each body runs on a fresh thread because holds are per thread, so the count starts at zero and
  // the thread's end is part of what is tested.
  std::thread([] {
    TKernelImports kernel;
    EXPECT_EQ(kernel.SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED), ES_CONTINUOUS);
    EXPECT_EQ(KeepAwake::HoldCount(), 1u);
    // Switching from system-required to display-required returns the old flags and keeps the
    // single hold.
    EXPECT_EQ(kernel.SetThreadExecutionState(ES_CONTINUOUS | ES_DISPLAY_REQUIRED),
              ES_CONTINUOUS | ES_SYSTEM_REQUIRED);
    EXPECT_EQ(KeepAwake::HoldCount(), 1u);
    // Without ES_CONTINUOUS nothing lasting changes.
    EXPECT_EQ(kernel.SetThreadExecutionState(ES_SYSTEM_REQUIRED), ES_CONTINUOUS | ES_DISPLAY_REQUIRED);
    // Both calls report ES_CONTINUOUS | ES_DISPLAY_REQUIRED, so neither the call before nor this
    // one replaced the lasting state.
    EXPECT_EQ(kernel.SetThreadExecutionState(0), ES_CONTINUOUS | ES_DISPLAY_REQUIRED);
    EXPECT_EQ(KeepAwake::HoldCount(), 1u);
    // ES_CONTINUOUS alone clears the lasting flags and releases the thread's only hold.
    EXPECT_EQ(kernel.SetThreadExecutionState(ES_CONTINUOUS), ES_CONTINUOUS | ES_DISPLAY_REQUIRED);
    EXPECT_EQ(KeepAwake::HoldCount(), 0u);
  }).join();
}

TEST_F(ThreadExecutionStateTest, NestedServicesRestoreInTurnAndAThreadsHoldEndsWithIt) {
  std::thread([] {
    // Both services live on one thread, so they share that thread's single hold.
    TThreadExecutionState outer, inner;
    outer.DisableHibernate();
    inner.DisableHibernate();
    EXPECT_EQ(KeepAwake::HoldCount(), 1u);
    inner.RestorePriorState();  // back to the outer service's state: still awake
    EXPECT_EQ(KeepAwake::HoldCount(), 1u);
    outer.RestorePriorState();
    EXPECT_EQ(KeepAwake::HoldCount(), 0u);

    TThreadExecutionState neverDisabled;
    neverDisabled.RestorePriorState();  // restores nothing and takes nothing
    EXPECT_EQ(KeepAwake::HoldCount(), 0u);
  }).join();

  std::thread([] {
    TThreadExecutionState forgotten;
    // This service is never restored; the count after the outer join shows its hold ended with its
    // thread.
    forgotten.DisableHibernate();
    std::thread([] {
      TThreadExecutionState other;
      other.DisableHibernate();
      EXPECT_EQ(KeepAwake::HoldCount(), 2u);  // each thread holds its own
    }).join();
    // The inner thread's hold went away when that thread ended, even though it was never restored.
    EXPECT_EQ(KeepAwake::HoldCount(), 1u);
  }).join();
  EXPECT_EQ(KeepAwake::HoldCount(), 0u);
}

}  // namespace
