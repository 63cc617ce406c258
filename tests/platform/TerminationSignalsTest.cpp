// SIGTERM, SIGINT and SIGHUP become readable requests instead of ending the process on the spot.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>

#include "platform/TerminationSignals.h"

TEST(TerminationSignals, EachSignalBecomesARequestToRead) {
  const int requests = platform::TerminationSignals::Install();
  ASSERT_GE(requests, 0);
  EXPECT_EQ(platform::TerminationSignals::Install(), requests);  // once per process
  platform::TerminationSignals::Drain();

  pollfd ready{requests, POLLIN, 0};
  EXPECT_EQ(::poll(&ready, 1, 0), 0);  // nothing yet
  ASSERT_EQ(::raise(SIGTERM), 0);
  ASSERT_EQ(::raise(SIGINT), 0);
  ASSERT_EQ(::raise(SIGHUP), 0);
  // Still running, and the descriptor says what came.
  EXPECT_EQ(::poll(&ready, 1, 5000), 1);
  EXPECT_EQ(platform::TerminationSignals::Drain(), 3);
  EXPECT_EQ(platform::TerminationSignals::Drain(), 0);
}
