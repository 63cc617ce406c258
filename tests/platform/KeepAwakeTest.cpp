/*
 * Checks KeepAwake's process-wide hold count against a fake logind on a private D-Bus. TFakeLogind
 * serves the login1 Manager Inhibit method on that bus from its own thread and records every
 * request. For each granted request it returns the write end of a pipe and keeps the read end, so
 * a hang-up on the read end shows that KeepAwake closed its inhibitor descriptor. The fixture
 * collects KeepAwake's log lines through a hook. TearDown drops any hold left over and clears the
 * bus address that each test sets once its fake is ready.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/KeepAwake.h"
#include "platform/TempFiles.h"
#include "support/PrivateBus.h"

namespace {

using namespace std::chrono_literals;
namespace KeepAwake = platform::KeepAwake;

// Stands in for logind on the private bus: answers Inhibit with the write end of a pipe and keeps
// the read end, which reports a hang-up once every copy of the write end is closed.
class TFakeLogind {
 public:
  // One Inhibit call's four strings; ReadEnd stays -1 when the call was refused.
  struct TRequest {
    std::string What, Who, Why, Mode;
    int ReadEnd = -1;
  };

  // Connects to the private bus as a client. Ready is true only if the connection, the object
  // registration and the well-known name request all succeed.
  TFakeLogind(const std::string& AAddress, bool ARefuse) : fRefuse(ARefuse) {
    sd_bus_new(&fBus);
    sd_bus_set_address(fBus, AAddress.c_str());
    sd_bus_set_bus_client(fBus, 1);
    fReady = sd_bus_start(fBus) >= 0 &&
             sd_bus_add_object_vtable(fBus, nullptr, "/org/freedesktop/login1",
                                      "org.freedesktop.login1.Manager", kVtable, this) >= 0 &&
             sd_bus_request_name(fBus, "org.freedesktop.login1", 0) >= 0;
    // Handles every queued message, then sleeps at most 20'000 microseconds (20ms), so fStop is
    // seen soon after it is set.
    fThread = std::thread([this] {
      while (!fStop) {
        while (sd_bus_process(fBus, nullptr) > 0) {
        }
        sd_bus_wait(fBus, 20'000);
      }
    });
  }
  // The thread is joined before the bus is closed because it is still using fBus.
  ~TFakeLogind() {
    fStop = true;
    fThread.join();
    sd_bus_flush_close_unref(fBus);
    for (const auto& request : fRequests)
      if (request.ReadEnd >= 0) close(request.ReadEnd);
  }
  bool Ready() const { return fReady; }
  // Returns a copy under the lock, since the bus thread may be appending.
  std::vector<TRequest> Requests() {
    std::lock_guard lock(fMutex);
    return fRequests;
  }

 private:
  static int HandleInhibit(sd_bus_message* AMessage, void* AUserData, sd_bus_error* AError) {
    auto* self = static_cast<TFakeLogind*>(AUserData);
    const char *what = "", *who = "", *why = "", *mode = "";
    int r = sd_bus_message_read(AMessage, "ssss", &what, &who, &why, &mode);
    if (r < 0) return r;
    TRequest request{what, who, why, mode};
    // A refused call is still recorded, without a read end, and answered with an AccessDenied
    // error.
    if (self->fRefuse) {
      std::lock_guard lock(self->fMutex);
      self->fRequests.push_back(request);
      return sd_bus_error_set(AError, "org.freedesktop.DBus.Error.AccessDenied", "Permission denied");
    }
    int ends[2];
    // Close-on-exec keeps the write end out of programs started meanwhile, which would otherwise
    // hold the pipe open.
    if (pipe2(ends, O_CLOEXEC) != 0) return -errno;
    request.ReadEnd = ends[0];
    {
      // Recorded before the reply: the caller may look the moment its call returns.
      std::lock_guard lock(self->fMutex);
      self->fRequests.push_back(request);
    }
    r = sd_bus_reply_method_return(AMessage, "h", ends[1]);  // the reply carries its own copy
    // After this close, the only write end left is the one sent to the caller, so a hang-up means
    // the caller closed it.
    close(ends[1]);
    return r;
  }
  // Unprivileged, so the caller needs no special rights on the bus.
  static constexpr sd_bus_vtable kVtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("Inhibit", "ssss", "h", HandleInhibit, SD_BUS_VTABLE_UNPRIVILEGED), SD_BUS_VTABLE_END};

  bool fRefuse;
  bool fReady = false;
  sd_bus* fBus = nullptr;
  std::atomic<bool> fStop{false};
  std::mutex fMutex;
  std::vector<TRequest> fRequests;
  std::thread fThread;
};

// True only if poll reports the one descriptor with POLLHUP, which a pipe's read end shows once no
// write end is open. A 0ms wait checks without blocking.
bool HungUp(int AReadEnd, std::chrono::milliseconds AWait) {
  pollfd entry{AReadEnd, POLLIN, 0};
  return poll(&entry, 1, static_cast<int>(AWait.count())) == 1 && (entry.revents & POLLHUP);
}

class KeepAwakeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KeepAwake::SetLogHook([this](const std::string& ALine) {
      std::lock_guard lock(fLogMutex);
      fLog.push_back(ALine);
    });
  }
  void TearDown() override {
    while (KeepAwake::HoldCount() > 0) KeepAwake::Release();
    KeepAwake::SetLogHook(nullptr);
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  }
  std::vector<std::string> Log() {
    std::lock_guard lock(fLogMutex);
    return fLog;
  }

  std::mutex fLogMutex;
  std::vector<std::string> fLog;
};

// Acquire plus a nested THold makes two holds but only one Inhibit request. Only the last Release
// closes the descriptor.
TEST_F(KeepAwakeTest, NestedHoldsShareOneInhibitorThatTheLastReleaseEnds) {
  TPrivateBus bus;
  ASSERT_TRUE(bus.Ready()) << "dbus-daemon could not be started";
  TFakeLogind logind(bus.Address(), false);
  ASSERT_TRUE(logind.Ready());
  setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.Address().c_str(), 1);

  KeepAwake::Acquire();
  {
    KeepAwake::THold nested;
    EXPECT_EQ(KeepAwake::HoldCount(), 2u);
  }
  ASSERT_EQ(logind.Requests().size(), 1u);
  const auto request = logind.Requests()[0];
  EXPECT_EQ(request.What, "sleep:idle");
  EXPECT_EQ(request.Mode, "block");
  EXPECT_EQ(request.Who, "Lyrabox");
  EXPECT_TRUE(KeepAwake::IsInhibiting());
  // Polls without waiting: the pipe must still be open while one hold remains.
  EXPECT_FALSE(HungUp(request.ReadEnd, 0ms)) << "the nested release ended the inhibitor";

  KeepAwake::Release();
  EXPECT_EQ(KeepAwake::HoldCount(), 0u);
  EXPECT_FALSE(KeepAwake::IsInhibiting());
  // Waits up to two seconds for the close to become visible.
  EXPECT_TRUE(HungUp(request.ReadEnd, 2000ms)) << "the inhibitor descriptor is still open";

  // A Release with no hold leaves the count at zero rather than wrapping it.
  KeepAwake::Release();  // without a hold: ignored
  EXPECT_EQ(KeepAwake::HoldCount(), 0u);

  KeepAwake::Acquire();  // a new first hold takes a new inhibitor
  EXPECT_EQ(logind.Requests().size(), 2u);
  EXPECT_TRUE(KeepAwake::IsInhibiting());
  KeepAwake::Release();
  // Successful holds write no log lines.
  EXPECT_TRUE(Log().empty());
}

// NoBus points at a socket that does not exist, NoLogind starts a bus where nobody owns the login1
// name, and Refused has the fake deny the call. In each case Acquire must not throw, the hold
// still counts, and exactly one "[KeepAwake]" line is logged.
TEST_F(KeepAwakeTest, WithoutAWorkingLogindAHoldIsCountedAndLogged) {
  enum class TCase { NoBus, NoLogind, Refused };
  for (TCase kind : {TCase::NoBus, TCase::NoLogind, TCase::Refused}) {
    // Tags failures with the case number: 0, 1 or 2.
    SCOPED_TRACE(static_cast<int>(kind));
    {
      std::lock_guard lock(fLogMutex);
      fLog.clear();
    }
    std::optional<TPrivateBus> bus;
    // Declared after bus, so the fake is destroyed first and leaves the bus while it is still
    // running.
    std::optional<TFakeLogind> logind;
    if (kind == TCase::NoBus) {
      setenv("DBUS_SYSTEM_BUS_ADDRESS",
             ("unix:path=" + platform::Temp::GetPrivateTempFolder() + "no-such-bus").c_str(), 1);
    } else {
      bus.emplace();
      ASSERT_TRUE(bus->Ready());
      if (kind == TCase::Refused) {
        logind.emplace(bus->Address(), true);
        ASSERT_TRUE(logind->Ready());
      }
      setenv("DBUS_SYSTEM_BUS_ADDRESS", bus->Address().c_str(), 1);
    }

    EXPECT_NO_THROW(KeepAwake::Acquire());
    EXPECT_EQ(KeepAwake::HoldCount(), 1u);
    EXPECT_FALSE(KeepAwake::IsInhibiting());
    ASSERT_EQ(Log().size(), 1u);
    EXPECT_NE(Log()[0].find("[KeepAwake]"), std::string::npos) << Log()[0];
    if (kind == TCase::Refused) {
      EXPECT_EQ(logind->Requests().size(), 1u);
      EXPECT_NE(Log()[0].find("Permission denied"), std::string::npos) << Log()[0];
    }
    KeepAwake::Release();
    EXPECT_EQ(KeepAwake::HoldCount(), 0u);
  }
}

}  // namespace
