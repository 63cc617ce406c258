/*
 * Runs the library's service functions against TFakeSystemd, an imitation of systemd's manager
 * served on a private D-Bus bus named in DBUS_SYSTEM_BUS_ADDRESS. The fake answers LoadUnit,
 * StartUnit, StopUnit and Reload on the manager object, and LoadState and ActiveState on unit
 * paths. It records every call, so tests can check what the library sent. A job only sets a target
 * state, which is applied when a later job or property read finds its delay has passed.
 * Descriptions go to drop-in files under the folder in LY_SYSTEMD_UNIT_DIR, each followed by a
 * Reload.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <systemd/sd-bus.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "SetupLibrary.h"
#include "platform/TempFiles.h"
#include "support/PrivateBus.h"

// Services against a fake systemd on a private bus.

namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

// A unit's object path is this prefix plus its escaped name, built with sd_bus_path_encode and
// read back with sd_bus_path_decode.
constexpr const char* kUnitPrefix = "/org/freedesktop/systemd1/unit";

// Plays systemd's manager on the private bus: units with a load state and an active state, jobs
// that change the state after a delay (or never), units the caller may not touch.
class TFakeSystemd {
 public:
  struct TUnit {
    std::string ActiveState;          // what it is now
    std::chrono::milliseconds Delay;  // how long a start or stop takes
    bool Settles = true;              // false: a job never finishes
    bool Refuses = false;             // start and stop are refused as not permitted
    std::string Target;               // state a running job ends in
    // When the pending job began; it only matters while Target is set.
    TClock::time_point JobStarted;
  };
  struct TCall {
    std::string Method, Unit, Mode;
    // Whether the request allowed interactive authorization; the tests expect the library to send
    // it off.
    bool AllowsInteractiveAuthorization;
  };

  // Connects as a client to the private bus, hangs the manager methods on the manager path and the
  // unit properties on every path below kUnitPrefix, then takes systemd's well-known name so the
  // library's requests reach it. fReady is true only if every step succeeded, since the && chain
  // stops at the first failure.
  explicit TFakeSystemd(const std::string& AAddress) {
    sd_bus_new(&fBus);
    sd_bus_set_address(fBus, AAddress.c_str());
    sd_bus_set_bus_client(fBus, 1);
    fReady = sd_bus_start(fBus) >= 0 &&
             sd_bus_add_object_vtable(fBus, nullptr, "/org/freedesktop/systemd1",
                                      "org.freedesktop.systemd1.Manager", kManagerVtable, this) >= 0 &&
             sd_bus_add_fallback_vtable(fBus, nullptr, kUnitPrefix, "org.freedesktop.systemd1.Unit",
                                        kUnitVtable, nullptr, this) >= 0 &&
             sd_bus_request_name(fBus, "org.freedesktop.systemd1", 0) >= 0;
    // Dispatches every queued message, then waits at most 10'000 microseconds (10 ms), so fStop is
    // noticed soon after the destructor sets it.
    fThread = std::thread([this] {
      while (!fStop) {
        while (sd_bus_process(fBus, nullptr) > 0) {
        }
        sd_bus_wait(fBus, 10'000);
      }
    });
  }
  ~TFakeSystemd() {
    // The loop is stopped and joined before the bus is freed, because the thread still uses fBus
    // until then.
    fStop = true;
    fThread.join();
    sd_bus_flush_close_unref(fBus);
  }
  bool Ready() const { return fReady; }

  void AddUnit(const std::string& AName, const std::string& AState, std::chrono::milliseconds ADelay = 200ms,
               bool ASettles = true, bool ARefuses = false) {
    std::lock_guard lock(fMutex);
    // Replacing an existing entry drops any job in progress, since Target and JobStarted start
    // empty.
    fUnits[AName] = TUnit{AState, ADelay, ASettles, ARefuses, {}, {}};
  }
  std::vector<TCall> Calls() {
    std::lock_guard lock(fMutex);
    // Returns a copy, so the test can read it while the bus thread keeps recording.
    return fCalls;
  }
  // Only the calls that ask for a change of state; LoadUnit and Reload are left out.
  std::vector<TCall> Jobs() {
    std::vector<TCall> jobs;
    for (const auto& call : Calls())
      if (call.Method == "StartUnit" || call.Method == "StopUnit") jobs.push_back(call);
    return jobs;
  }
  int Reloads() {
    std::lock_guard lock(fMutex);
    return fReloads;
  }

 private:
  static TFakeSystemd* Self(void* AUserData) { return static_cast<TFakeSystemd*>(AUserData); }

  void Record(sd_bus_message* AMessage, const std::string& AUnit, const std::string& AMode = {}) {
    // Callers hold fMutex. The method name comes from the message, so one recorder serves all
    // handlers.
    fCalls.push_back({sd_bus_message_get_member(AMessage), AUnit, AMode,
                      sd_bus_message_get_allow_interactive_authorization(AMessage) > 0});
  }

  // Brings a finished job's state in; call with fMutex held.
  static void Settle(TUnit& AUnit) {
    // Settles only when a job is pending, is allowed to finish and has run its delay. For example,
    // a stop at t=0 with 200 ms reads "deactivating" until a look at t>=200 ms finds "inactive".
    if (!AUnit.Target.empty() && AUnit.Settles && TClock::now() - AUnit.JobStarted >= AUnit.Delay) {
      AUnit.ActiveState = AUnit.Target;
      AUnit.Target.clear();
    }
  }

  static int ReplyUnitPath(sd_bus_message* AMessage, const char* AUnit) {
    char* path = nullptr;
    // sd_bus_path_encode escapes the characters other than letters and digits, so any unit name
    // fits one path element.
    int r = sd_bus_path_encode(kUnitPrefix, AUnit, &path);
    if (r < 0) return r;
    r = sd_bus_reply_method_return(AMessage, "o", path);
    // The encoded path is allocated by sd-bus and freed here after the reply has taken it.
    free(path);
    return r;
  }

  static int LoadUnit(sd_bus_message* AMessage, void* AUserData, sd_bus_error*) {
    const char* unit = nullptr;
    int r = sd_bus_message_read(AMessage, "s", &unit);
    if (r < 0) return r;
    {
      std::lock_guard lock(Self(AUserData)->fMutex);
      Self(AUserData)->Record(AMessage, unit);
    }
    return ReplyUnitPath(AMessage, unit);  // a unit without a file is "not-found", not an error
  }

  static int QueueJob(sd_bus_message* AMessage, void* AUserData, sd_bus_error* AError) {
    auto* self = Self(AUserData);
    const char *unit = nullptr, *mode = nullptr;
    // StartUnit and StopUnit both carry a unit name and a job mode; the member name tells them
    // apart.
    int r = sd_bus_message_read(AMessage, "ss", &unit, &mode);
    if (r < 0) return r;
    const bool start = std::string(sd_bus_message_get_member(AMessage)) == "StartUnit";
    std::lock_guard lock(self->fMutex);
    self->Record(AMessage, unit, mode);
    const auto found = self->fUnits.find(unit);
    // The call is recorded before the lookup, so a request for an unknown unit shows up in Calls
    // even though it fails with NoSuchUnit.
    if (found == self->fUnits.end())
      return sd_bus_error_setf(AError, "org.freedesktop.systemd1.NoSuchUnit", "Unit %s not found.", unit);
    TUnit& u = found->second;
    // A refusing unit answers with the interactive-authorization error and its state stays as it
    // was.
    if (u.Refuses)
      return sd_bus_error_set(AError, "org.freedesktop.DBus.Error.InteractiveAuthorizationRequired",
                              "Interactive authentication required.");
    // An earlier job is settled first, so the comparison below sees its outcome.
    Settle(u);
    const std::string target = start ? "active" : "inactive";
    // A unit already in the target state gets no new job, yet the request still succeeds. For
    // example, StartUnit on an active unit leaves it active.
    if (u.ActiveState != target) {
      u.ActiveState = start ? "activating" : "deactivating";
      u.Target = target;
      u.JobStarted = TClock::now();
    }
    // Every request gets the same job path back, so progress can only be seen through ActiveState.
    return sd_bus_reply_method_return(AMessage, "o", "/org/freedesktop/systemd1/job/1");
  }

  static int Reload(sd_bus_message* AMessage, void* AUserData, sd_bus_error*) {
    std::lock_guard lock(Self(AUserData)->fMutex);
    Self(AUserData)->Record(AMessage, "");
    ++Self(AUserData)->fReloads;
    // Reload has no return values, so the reply is empty.
    return sd_bus_reply_method_return(AMessage, "");
  }

  static int GetState(sd_bus*, const char* APath, const char*, const char* AProperty, sd_bus_message* AReply,
                      void* AUserData, sd_bus_error*) {
    auto* self = Self(AUserData);
    char* name = nullptr;
    int r = sd_bus_path_decode(APath, kUnitPrefix, &name);
    // A result of 0 means the path is not below kUnitPrefix. It is turned into -ENOENT so the
    // property read fails instead of succeeding empty.
    if (r <= 0) return r < 0 ? r : -ENOENT;
    const std::string unit(name);
    free(name);
    std::lock_guard lock(self->fMutex);
    const auto found = self->fUnits.find(unit);
    std::string value;
    // LoadState only tells known units from unknown ones, so a missing entry reads "not-found"
    // rather than causing an error.
    if (std::string(AProperty) == "LoadState") {
      value = found == self->fUnits.end() ? "not-found" : "loaded";
    } else if (found == self->fUnits.end()) {
      // An unknown unit still has an ActiveState, and it is "inactive".
      value = "inactive";
    } else {
      // Reading ActiveState is where a finished job takes effect, so a caller that polls sees the
      // change once the delay has passed.
      Settle(found->second);
      value = found->second.ActiveState;
    }
    return sd_bus_message_append(AReply, "s", value.c_str());
  }

  // SD_BUS_VTABLE_UNPRIVILEGED lets callers without privileges invoke these methods.
  static constexpr sd_bus_vtable kManagerVtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("LoadUnit", "s", "o", LoadUnit, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("StartUnit", "ss", "o", QueueJob, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("StopUnit", "ss", "o", QueueJob, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("Reload", "", "", Reload, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_VTABLE_END};
  // Both properties go through GetState, which tells them apart by name.
  static constexpr sd_bus_vtable kUnitVtable[] = {
      SD_BUS_VTABLE_START(0), SD_BUS_PROPERTY("LoadState", "s", GetState, 0, 0),
      SD_BUS_PROPERTY("ActiveState", "s", GetState, 0, 0), SD_BUS_VTABLE_END};

  bool fReady = false;
  sd_bus* fBus = nullptr;
  // Atomic because the destructor sets it while the bus thread reads it.
  std::atomic<bool> fStop{false};
  // Guards fUnits, fCalls and fReloads, which both the bus thread and the test thread touch.
  std::mutex fMutex;
  std::map<std::string, TUnit> fUnits;
  std::vector<TCall> fCalls;
  int fReloads = 0;
  std::thread fThread;
};

class SetupServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // fBus and fSystemd are members, so they are built before SetUp runs; SetUp only checks that
    // both came up.
    ASSERT_TRUE(fBus.Ready()) << "dbus-daemon could not be started";
    ASSERT_TRUE(fSystemd.Ready());
    // Points the library at the private bus instead of the system bus.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", fBus.Address().c_str(), 1);
    fUnitFolder = platform::Temp::CreateTempFolder("units");
    setenv("LY_SYSTEMD_UNIT_DIR", fUnitFolder.c_str(), 1);
    fSystemd.AddUnit("running.service", "active");
    fSystemd.AddUnit("stopped.service", "inactive");
    fSystemd.AddUnit("crashed.service", "failed");
    fSystemd.AddUnit("starting.service", "activating");
    // stuck never finishes a job, and the two guarded units refuse every job.
    fSystemd.AddUnit("stuck.service", "active", 0ms, false);
    fSystemd.AddUnit("guarded.service", "active", 0ms, true, true);
    fSystemd.AddUnit("guarded-off.service", "inactive", 0ms, true, true);
    fSystemd.AddUnit("printer.socket", "active");
  }
  void TearDown() override {
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    unsetenv("LY_SYSTEMD_UNIT_DIR");
  }

  std::string ReadFile(const std::string& APath) {
    std::ifstream in(APath, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
  }

  TPrivateBus fBus;
  // Declared after fBus, and members are built in declaration order, so the bus address exists
  // when the fake connects.
  TFakeSystemd fSystemd{fBus.Address()};
  TSetupLibrary fLibrary{LY_ZTLSETUP_LIBRARY};
  std::string fUnitFolder;
};

TEST_F(SetupServicesTest, ReportsExistenceAndState) {
  struct TCase {
    const char* Name;
    bool Exists, Running, Stopped;
  };
  const TCase cases[] = {
      {"running.service", true, true, false}, {"running", true, true, false},  // ".service" understood
      {"stopped", true, false, true},         {"crashed", true, false, true},
      {"starting", true, false, false},                                          // neither while it changes
      {"printer.socket", true, true, false},  {"printer", false, false, false},  // "printer.service"
      {"absent", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(fLibrary.ServiceExists(c.Name), c.Exists);
    EXPECT_EQ(fLibrary.ServiceIsRunning(c.Name), c.Running);
    EXPECT_EQ(fLibrary.ServiceIsStopped(c.Name), c.Stopped);
  }
  EXPECT_TRUE(fSystemd.Jobs().empty()) << "a question changed something";
}

TEST_F(SetupServicesTest, StopsAndStartsWaitingForTheNewState) {
  fSystemd.AddUnit("slow.service", "active", 200ms);
  auto start = TClock::now();
  EXPECT_TRUE(fLibrary.StopService("slow", 5000));
  // At least the unit's 200 ms delay, because StopService returns only once the unit reads
  // inactive.
  EXPECT_GE(TClock::now() - start, 200ms);
  EXPECT_LT(TClock::now() - start, 3000ms);
  EXPECT_TRUE(fLibrary.ServiceIsStopped("slow"));

  start = TClock::now();
  EXPECT_TRUE(fLibrary.StartService("slow.service", 5000));
  EXPECT_GE(TClock::now() - start, 200ms);
  EXPECT_TRUE(fLibrary.ServiceIsRunning("slow"));

  const auto jobs = fSystemd.Jobs();
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(jobs[0].Method, "StopUnit");
  EXPECT_EQ(jobs[1].Method, "StartUnit");
  for (const auto& job : jobs) {
    EXPECT_EQ(job.Unit, "slow.service");
    // The library sends every job with mode "replace".
    EXPECT_EQ(job.Mode, "replace");
    EXPECT_FALSE(job.AllowsInteractiveAuthorization);
  }
}

TEST_F(SetupServicesTest, AServiceInTheWantedStateIsLeftAlone) {
  // A failed unit counts as stopped, so stopping it queues no job.
  EXPECT_TRUE(fLibrary.StopService("stopped", 1000));
  EXPECT_TRUE(fLibrary.StopService("crashed", 1000));
  EXPECT_TRUE(fLibrary.StartService("running", 1000));
  EXPECT_TRUE(fSystemd.Jobs().empty());
}

TEST_F(SetupServicesTest, FailsAtTheTimeoutOrWhenRefused) {
  const auto start = TClock::now();
  // stuck stays "deactivating", so the call gives up after its 300 ms timeout.
  EXPECT_FALSE(fLibrary.StopService("stuck", 300));
  EXPECT_GE(TClock::now() - start, 300ms);
  EXPECT_LT(TClock::now() - start, 2000ms);
  EXPECT_FALSE(fLibrary.ServiceIsStopped("stuck"));

  EXPECT_FALSE(fLibrary.StopService("guarded", 1000));
  EXPECT_FALSE(fLibrary.StartService("guarded-off", 1000));
  // The refused stop left the unit active.
  EXPECT_TRUE(fLibrary.ServiceIsRunning("guarded"));
  EXPECT_FALSE(fLibrary.StopService("absent", 1000));
  EXPECT_FALSE(fLibrary.StartService("absent", 1000));
}

TEST_F(SetupServicesTest, InvalidNamesAreRefusedBeforeAnyRequest) {
  // Each name is turned down without a bus call. The list includes path parts, "..", line breaks,
  // spaces, a bare ".service" and a control character.
  for (const char* name : {"", "../x", "a/b", "/", "..", "a..b", "a\nb", "a b", ".service", "x\x01y"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(fLibrary.ServiceExists(name));
    EXPECT_FALSE(fLibrary.ServiceIsRunning(name));
    EXPECT_FALSE(fLibrary.ServiceIsStopped(name));
    EXPECT_FALSE(fLibrary.StopService(name, 100));
    EXPECT_FALSE(fLibrary.StartService(name, 100));
  }
  EXPECT_FALSE(fLibrary.ServiceExists(nullptr));
  EXPECT_FALSE(fLibrary.StopService(nullptr, 100));
  // A 256-character name is refused as well.
  EXPECT_FALSE(fLibrary.ServiceExists(std::string(256, 'a').c_str()));
  // Calls also holds LoadUnit and Reload, so an empty list shows that no request at all reached
  // the fake.
  EXPECT_TRUE(fSystemd.Calls().empty());
}

TEST_F(SetupServicesTest, WithoutAServiceManagerEverythingIsFalse) {
  for (const bool noBus : {true, false}) {
    SCOPED_TRACE(noBus ? "no bus" : "a bus without systemd");
    TPrivateBus emptyBus;
    ASSERT_TRUE(emptyBus.Ready());
    setenv("DBUS_SYSTEM_BUS_ADDRESS",
           noBus ? ("unix:path=" + fUnitFolder + "no-bus").c_str() : emptyBus.Address().c_str(), 1);
    EXPECT_FALSE(fLibrary.ServiceExists("running"));
    EXPECT_FALSE(fLibrary.ServiceIsRunning("running"));
    EXPECT_FALSE(fLibrary.ServiceIsStopped("stopped"));
    EXPECT_FALSE(fLibrary.StopService("running", 100));
    EXPECT_FALSE(fLibrary.StartService("stopped", 100));
    // The description does not need systemd to be there.
    EXPECT_TRUE(fLibrary.AddServiceDescription("running", "Text"));
  }
}

TEST_F(SetupServicesTest, DescriptionsBecomeDropInsThatHoldNothingElse) {
  struct TCase {
    const char* Name;
    const char* Text;
    const char* Unit;
    const char* Content;
  };
  // Percent signs come out doubled. A run of line breaks becomes one space, and other control
  // characters, including tab and U+0085, are dropped, while UTF-8 letters stay. So the text can
  // never start a line of its own in the drop-in.
  const TCase cases[] = {
      {"running", "Keeps the media library in step", "running.service",
       "[Unit]\nDescription=Keeps the media library in step\n"},
      {"never-installed", "100% sure", "never-installed.service", "[Unit]\nDescription=100%% sure\n"},
      {"printer.socket", "%n%%", "printer.socket", "[Unit]\nDescription=%%n%%%%\n"},
      {"injected", "x\nExecStart=/bin/sh -c evil\r\n\r\n[Service]", "injected.service",
       "[Unit]\nDescription=x ExecStart=/bin/sh -c evil [Service]\n"},
      {"controls",
       "a\tb\x01"
       "c\x7f"
       "d\xc2\x85"
       "e \xc3\xa9t\xc3\xa9",
       "controls.service", "[Unit]\nDescription=abcde \xc3\xa9t\xc3\xa9\n"},
      {"empty", "", "empty.service", "[Unit]\nDescription=\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_TRUE(fLibrary.AddServiceDescription(c.Name, c.Text));
    // The drop-in lies at <unit>.d/50-description.conf under the unit folder, with ".service"
    // added to names that have no suffix.
    const std::string dropIn = fUnitFolder + c.Unit + ".d/50-description.conf";
    EXPECT_EQ(ReadFile(dropIn), c.Content);
    struct stat st {};
    ASSERT_EQ(stat(dropIn.c_str(), &st), 0);
    // Only the permission bits are compared, and they must be 0644.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
  }
  // A second description replaces the first; nothing else is left in the folder.
  EXPECT_TRUE(fLibrary.AddServiceDescription("running", "Second"));
  EXPECT_EQ(ReadFile(fUnitFolder + "running.service.d/50-description.conf"), "[Unit]\nDescription=Second\n");
  std::vector<std::string> files;
  // Only the one file may remain, so replacing a description must leave no temporary or extra file
  // behind.
  for (const auto& entry : std::filesystem::directory_iterator(fUnitFolder + "running.service.d"))
    files.push_back(entry.path().filename().string());
  EXPECT_EQ(files, std::vector<std::string>{"50-description.conf"});
  // One Reload per description written: six cases plus the replacement make seven.
  EXPECT_EQ(fSystemd.Reloads(), static_cast<int>(std::size(cases)) + 1);
}

TEST_F(SetupServicesTest, DescriptionsForInvalidNamesWriteNothing) {
  for (const char* name : {"../x", "a/b", "", "..", "x\ny"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(fLibrary.AddServiceDescription(name, "text"));
  }
  EXPECT_FALSE(fLibrary.AddServiceDescription(nullptr, "text"));
  EXPECT_FALSE(fLibrary.AddServiceDescription("running", nullptr));
  // Nothing was created, not even an empty folder.
  EXPECT_TRUE(std::filesystem::is_empty(fUnitFolder));
  // "../x" would land beside the unit folder, so that place is checked too.
  EXPECT_FALSE(std::filesystem::exists(fUnitFolder + "../x.service.d"));
  EXPECT_EQ(fSystemd.Reloads(), 0);

  // A folder that cannot be written gives false.
  setenv("LY_SYSTEMD_UNIT_DIR", (fUnitFolder + "missing/deeper").c_str(), 1);
  // The unit folder named here does not exist, and the call reports the write as failed.
  EXPECT_FALSE(fLibrary.AddServiceDescription("running", "text"));
}

}  // namespace
