// The connection against a scripted library: the order of its steps, what each failing step
// logs and leaves, the retries, and the two callbacks.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "FakeiMobileDeviceApi.h"
#include "device/ios/libimobiledeviceConnection.h"
#include "platform/MainThread.h"
#include "support/TestDoubles.h"
#include "support/TestPhones.h"

namespace {

using namespace std::chrono_literals;

// Builds the expected np_observe_notification calls, one per name in kObservedNotifications and in
// that array's order, so the expectations follow the list the connection itself uses instead of a
// copy of it.
std::vector<std::string> Observations() {
  std::vector<std::string> calls;
  for (const char* name : TlibimobiledeviceConnection::kObservedNotifications)
    calls.push_back(std::string("np_observe_notification ") + name);
  return calls;
}

// Joins the given lists end to end, in order; used to assemble one expected call sequence from
// fixed pieces and the observation list.
std::vector<std::string> Concat(std::initializer_list<std::vector<std::string>> AParts) {
  std::vector<std::string> result;
  for (const auto& part : AParts) result.insert(result.end(), part.begin(), part.end());
  return result;
}

// Each test gets a fake library that records calls and replays scripted statuses, a plist API, a
// recording log and a delay recorder, all wired into the connection that MakeConnection builds.
class LibimobiledeviceConnectionTest : public ::testing::Test {
 protected:
  // Debug level 1 before each test makes the open start the syslog capture;
  // WithoutDebugLoggingNoCaptureIsStartedOrStopped lowers it to 0.
  void SetUp() override { fLog->SetDebugLoggingLevel(1); }

  // The sleep callback only records each requested delay instead of waiting, so retry tests finish
  // at once and can check fSleeps; two failed attempts, for example, leave two 1000 ms entries.
  std::unique_ptr<TlibimobiledeviceConnection> MakeConnection() {
    return std::make_unique<TlibimobiledeviceConnection>(
        &fApi, &fPList, fLog, [this](std::chrono::milliseconds ADelay) { fSleeps.push_back(ADelay); });
  }

  // Counts whole-line matches, so a step that fails on each of ten attempts and logs the same text
  // each time yields 10.
  int LogCount(const std::string& ALine) {
    const auto lines = fLog->Lines();
    return static_cast<int>(std::count(lines.begin(), lines.end(), ALine));
  }

  // True once the fake has recorded the exact call text at least one time.
  bool Called(const std::string& ACall) { return fApi.CountOf(ACall) > 0; }

  // A house-arrest answer: {"Status": "Complete"}, or {"Error": <string>}, or an Error that is
  // not a string.
  void AnswerHouseArrest(const char* AError, bool AErrorIsString = true) {
    // The lambda captures the AError pointer itself, so callers pass string literals; each call
    // builds a fresh dict, so every retry gets its own answer.
    fApi.HouseArrestResult = [this, AError, AErrorIsString]() {
      plist_t dict = fPList.plist_new_dict();
      // nullptr gives the success answer; with AErrorIsString false the Error value is the
      // unsigned number 7, which AnErrorWithoutTextIsAnUnknownError expects to be logged as
      // UNKNOWN ERROR.
      if (!AError)
        fPList.plist_dict_set_item(dict, "Status", fPList.plist_new_string("Complete"));
      else if (AErrorIsString)
        fPList.plist_dict_set_item(dict, "Error", fPList.plist_new_string(AError));
      else
        fPList.plist_dict_set_item(dict, "Error", fPList.plist_new_uint(7));
      return dict;
    };
  }

  // Tracks the handles it gives out; LiveHandles and BadFrees are checked after each close to show
  // everything was released once.
  TFakeiMobileDeviceApi fApi;
  TLibPListApi fPList;
  // Shared with the connection, so a test reads the lines it logged and can change its debug level
  // after construction.
  std::shared_ptr<TRecordingDebugLog> fLog = std::make_shared<TRecordingDebugLog>();
  // One entry per delay the connection asked for, in request order.
  std::vector<std::chrono::milliseconds> fSleeps;
};

// Start of an AFC open: device, syslog relay, lockdown handshake, then the notification proxy
// client and its callback, set up before any name is observed.
const std::vector<std::string> kAfcOpenHead = {
    std::string("idevice_new ") + kFakePhoneUdid,
    "syslog_relay_client_start_service",
    "syslog_relay_start_capture",
    "lockdown_client_new_with_handshake",
    "lockdown_start_service com.apple.mobile.notification_proxy",
    "np_client_new",
    "lockdown_service_descriptor_free",
    "np_set_notify_callback",
};
// After the observations: sbservices, the screenshot client and instproxy, then the AFC service;
// each service descriptor is freed right after its client is made.
const std::vector<std::string> kAfcOpenTail = {
    "sbservices_client_start_service",
    "lockdown_start_service com.apple.mobile.screenshotr",
    "screenshotr_client_new",
    "lockdown_service_descriptor_free",
    "instproxy_client_start_service",
    "lockdown_start_service com.apple.afc",
    "afc_client_new",
    "lockdown_service_descriptor_free",
};
// Release order on close, which is not the reverse of the open: instproxy goes first and the
// device handle last.
const std::vector<std::string> kAfcClose = {
    "instproxy_client_free",     "np_client_free",           "afc_client_free",
    "syslog_relay_stop_capture", "syslog_relay_client_free", "sbservices_client_free",
    "screenshotr_client_free",   "lockdown_client_free",     "idevice_free",
};

// One full open and close: the exact call order, the state after the open, an empty log, and a
// Disconnect that frees every handle and resets state while keeping the UDID.
TEST_F(LibimobiledeviceConnectionTest, AfcOpenRunsTheStepsInOrderAndCloseReleasesEverything) {
  auto connection = MakeConnection();
  connection->ConnectTo(kFakePhoneUdid);

  // Matched as one exact list, so any added, missing or reordered call fails the test.
  EXPECT_EQ(fApi.Calls(), Concat({kAfcOpenHead, Observations(), kAfcOpenTail}));
  EXPECT_TRUE(connection->Accessible());
  EXPECT_EQ(connection->ConnectionMode(), cmAfc);
  EXPECT_EQ(connection->ConnectedToService(), "com.apple.afc");
  EXPECT_EQ(connection->MountPoint(), "");
  EXPECT_NE(connection->AfcClient(), nullptr);
  EXPECT_NE(connection->ScreenshotServiceClient(), nullptr);
  // The fake records four labels, all the same fixed text.
  EXPECT_EQ(fApi.Labels(), std::vector<std::string>(4, "Lyrabox"));
  // A successful open at debug level 1 logs nothing.
  EXPECT_TRUE(fLog->Lines().empty());

  // Cleared so the next check sees only the calls Disconnect makes.
  fApi.ClearCalls();
  connection->Disconnect();
  EXPECT_EQ(fApi.Calls(), kAfcClose);
  // Every handle the fake gave out is freed, and the fake counted no bad free.
  EXPECT_EQ(fApi.LiveHandles(), 0u);
  EXPECT_EQ(fApi.BadFrees(), 0);
  EXPECT_FALSE(connection->Accessible());
  EXPECT_EQ(connection->ConnectionMode(), cmDisconnected);
  EXPECT_EQ(connection->ConnectedToService(), "");
  EXPECT_EQ(connection->AfcClient(), nullptr);
  EXPECT_EQ(connection->DeviceHandle(), nullptr);
  EXPECT_EQ(connection->DeviceUuid(), kFakePhoneUdid);  // the UDID stays

  fApi.ClearCalls();
  connection->Disconnect();  // nothing held: nothing to do
  EXPECT_TRUE(fApi.Calls().empty());
}

// One scripted failure: the call key to fail, the status it returns, the exact log line expected,
// and a call that must not follow (nullptr when the failing step is the last one).
struct TFailingStep {
  const char* Key;
  int Status;
  const char* Message;
  const char* NextCall;  // must not happen once the step failed
};

TEST_F(LibimobiledeviceConnectionTest, EachFailingAfcStepIsLoggedAndEndsTheOpen) {
  const TFailingStep steps[] = {
      {"idevice_new", -3, "idevice_new failed: -3", "syslog_relay_client_start_service"},
      {"syslog_relay_client_start_service", -4, "syslog_relay_client_start_service failed: -4",
       "lockdown_client_new_with_handshake"},
      {"syslog_relay_start_capture", -2, "syslog_relay_start_capture failed: -2",
       "lockdown_client_new_with_handshake"},
      {"lockdown_client_new_with_handshake", -5, "lockdown_client_new_with_handshake failed: -5",
       "lockdown_start_service com.apple.mobile.notification_proxy"},
      {"lockdown_start_service com.apple.mobile.notification_proxy", -27,
       "lockdown_start_service failed (NP): -27", "np_client_new"},
      {"np_client_new", -1, "np_client_new failed: -1", "np_set_notify_callback"},
      {"np_set_notify_callback", -1, "np_set_notify_callback failed: -1",
       "np_observe_notification com.apple.itunes-client.syncCancelRequest"},
      {"sbservices_client_start_service", -3, "sbservices_client_start_service failed: -3",
       "lockdown_start_service com.apple.mobile.screenshotr"},
      {"instproxy_client_start_service", -5, "instproxy_client_start_service failed: -5",
       "lockdown_start_service com.apple.afc"},
      {"lockdown_start_service com.apple.afc", -27, "lockdown_start_service failed (AFC): -27",
       "afc_client_new"},
      {"afc_client_new", -8, "afc_client_new failed: -8", nullptr},
  };
  // Each case gets its own fake and log, so scripted statuses, call counts and log lines from one
  // case cannot leak into the next.
  for (const TFailingStep& step : steps) {
    SCOPED_TRACE(step.Key);
    TFakeiMobileDeviceApi api;
    auto log = std::make_shared<TRecordingDebugLog>();
    log->SetDebugLoggingLevel(1);
    // The keyed call returns step.Status; calls not scripted succeed.
    api.Script(step.Key, {step.Status});
    {
      // The sleep callback discards every delay.
      TlibimobiledeviceConnection connection(&api, &fPList, log, [](std::chrono::milliseconds) {});
      connection.ConnectTo(kFakePhoneUdid);
      EXPECT_FALSE(connection.Accessible());
      // A failed open still leaves mode cmAfc and the service name set; only Accessible and a null
      // AfcClient show the failure.
      EXPECT_EQ(connection.ConnectionMode(), cmAfc);
      EXPECT_EQ(connection.ConnectedToService(), "com.apple.afc");
      EXPECT_EQ(connection.AfcClient(), nullptr);
      const auto lines = log->Lines();
      EXPECT_NE(std::find(lines.begin(), lines.end(), step.Message), lines.end());
      // The last step, afc_client_new, has no later call to check.
      if (step.NextCall) {
        EXPECT_EQ(api.CountOf(step.NextCall), 0);
      }
    }
    // Whatever the failed open had opened was released with the connection, once each.
    EXPECT_EQ(api.LiveHandles(), 0u);
    // Checked after the inner scope ends, so the connection's destructor has run by now.
    EXPECT_EQ(api.BadFrees(), 0);
  }
}

// The screenshot service is optional: a failure there logs two lines and the open still reaches
// the AFC client.
TEST_F(LibimobiledeviceConnectionTest, AFailingScreenshotStepIsLoggedAndTheOpenGoesOn) {
  const std::pair<const char*, const char*> failures[] = {
      {"lockdown_start_service com.apple.mobile.screenshotr",
       "lockdown_start_service failed (Screenshot): -27"},
      {"screenshotr_client_new", "screenshotr_client_new failed: -27"},
  };
  for (const auto& [key, message] : failures) {
    SCOPED_TRACE(key);
    TFakeiMobileDeviceApi api;
    auto log = std::make_shared<TRecordingDebugLog>();
    api.Script(key, {-27});
    // The sleep callback argument is left out here, so it has a default.
    TlibimobiledeviceConnection connection(&api, &fPList, log);
    connection.ConnectTo(kFakePhoneUdid);
    EXPECT_TRUE(connection.Accessible());
    EXPECT_EQ(connection.ScreenshotServiceClient(), nullptr);
    // Exactly these two lines, in this order; no other step logs anything.
    EXPECT_EQ(
        log->Lines(),
        (std::vector<std::string>{
            message, "Screenshot service disabled - most likely, a deveoper image has not been mounted."}));
    // The AFC client is still created, once.
    EXPECT_EQ(api.CountOf("afc_client_new"), 1);
  }
}

// One observed name fails: it is logged once, and every name in the list is still requested
// exactly once, so the loop neither stops nor retries.
TEST_F(LibimobiledeviceConnectionTest, AFailedObservationIsLoggedAndTheNextNameFollows) {
  fApi.Script("np_observe_notification com.apple.mobile.backup.domain_changed", {-2});
  auto connection = MakeConnection();
  connection->ConnectTo(kFakePhoneUdid);
  EXPECT_TRUE(connection->Accessible());
  EXPECT_EQ(LogCount("np_observe_notification failed: -2"), 1);
  for (const std::string& call : Observations()) EXPECT_EQ(fApi.CountOf(call), 1) << call;
}

TEST_F(LibimobiledeviceConnectionTest, WithoutDebugLoggingNoCaptureIsStartedOrStopped) {
  // At level 0 the open skips starting the syslog capture, while the relay client is still
  // started.
  fLog->SetDebugLoggingLevel(0);
  auto connection = MakeConnection();
  connection->ConnectTo(kFakePhoneUdid);
  EXPECT_TRUE(connection->Accessible());
  EXPECT_FALSE(Called("syslog_relay_start_capture"));
  // A level raised later does not stop a capture that never ran.
  fLog->SetDebugLoggingLevel(3);
  connection->Disconnect();
  EXPECT_FALSE(Called("syslog_relay_stop_capture"));
  // The relay client is freed once whether or not a capture ran.
  EXPECT_EQ(fApi.CountOf("syslog_relay_client_free"), 1);
}

// A house-arrest open from an open AFC connection closes everything first, then opens in another
// order: house arrest before screenshot, syslog and notifications, and instproxy last with no AFC
// service.
TEST_F(LibimobiledeviceConnectionTest, HouseArrestOpenRunsTheStepsInOrder) {
  AnswerHouseArrest(nullptr);
  auto connection = MakeConnection();
  connection->ConnectTo(kFakePhoneUdid);
  // Cleared after the AFC open, so the expected list begins with that connection's close.
  fApi.ClearCalls();
  connection->ConnectViaHouseArrest("com.example.notes");

  const std::vector<std::string> expected = Concat({
      kAfcClose,
      {std::string("idevice_new ") + kFakePhoneUdid, "lockdown_client_new_with_handshake",
       "lockdown_start_service com.apple.mobile.house_arrest", "house_arrest_client_new",
       "lockdown_service_descriptor_free", "house_arrest_send_command VendDocuments com.example.notes",
       "house_arrest_get_result", "afc_client_new_from_house_arrest_client",
       "sbservices_client_start_service", "lockdown_start_service com.apple.mobile.screenshotr",
       "screenshotr_client_new", "lockdown_service_descriptor_free", "syslog_relay_client_start_service",
       "syslog_relay_start_capture", "lockdown_start_service com.apple.mobile.notification_proxy",
       "np_client_new", "lockdown_service_descriptor_free", "np_set_notify_callback"},
      Observations(),
      {"instproxy_client_start_service"},
  });
  EXPECT_EQ(fApi.Calls(), expected);
  EXPECT_TRUE(connection->Accessible());
  EXPECT_EQ(connection->ConnectionMode(), cmHouseArrest);
  EXPECT_EQ(connection->ConnectedToService(), "com.apple.mobile.house_arrest");
  EXPECT_EQ(connection->MountPoint(), "com.example.notes");
  // Success on the first attempt asks for no delay.
  EXPECT_TRUE(fSleeps.empty());

  // The same application again: nothing to do. Another one: closed and opened for it.
  fApi.ClearCalls();
  connection->ConnectViaHouseArrest("com.example.notes");
  EXPECT_TRUE(fApi.Calls().empty());
  connection->ConnectViaHouseArrest("com.example.other");
  // Switching application frees the house-arrest client before anything else.
  EXPECT_EQ(fApi.Calls().front(), "house_arrest_client_free");
  EXPECT_EQ(fApi.CountOf("house_arrest_send_command VendDocuments com.example.other"), 1);
  EXPECT_EQ(connection->MountPoint(), "com.example.other");

  // Destroying the connection releases what the last house-arrest open holds.
  connection.reset();
  EXPECT_EQ(fApi.LiveHandles(), 0u);
  EXPECT_EQ(fApi.BadFrees(), 0);
}

// Each failing house-arrest step is tried ten times, logged each time, and then
// ConnectViaHouseArrest throws; the mode stays cmHouseArrest.
TEST_F(LibimobiledeviceConnectionTest, EachFailingHouseArrestStepIsLogged) {
  const TFailingStep steps[] = {
      {"lockdown_start_service com.apple.mobile.house_arrest", -27,
       "lockdown_start_service failed (House Arrest): -27", "house_arrest_client_new"},
      {"house_arrest_client_new", -1, "house_arrest_client_new failed: -1", "house_arrest_send_command"},
      {"house_arrest_send_command", -2, "house_arrest_send_command failed: -2", "house_arrest_get_result"},
      {"house_arrest_get_result", -3, "house_arrest_get_result failed: -3",
       "afc_client_new_from_house_arrest_client"},
      {"afc_client_new_from_house_arrest_client", -7, "afc_client_new_from_house_arrest_client failed: -7",
       "sbservices_client_start_service"},
  };
  for (const TFailingStep& step : steps) {
    SCOPED_TRACE(step.Key);
    TFakeiMobileDeviceApi api;
    auto log = std::make_shared<TRecordingDebugLog>();
    api.Script(step.Key, {step.Status});
    {
      TlibimobiledeviceConnection connection(&api, &fPList, log, [](std::chrono::milliseconds) {});
      EXPECT_THROW(connection.ConnectViaHouseArrest("com.example.notes"), ElibimobiledeviceConnectionError);
      EXPECT_EQ(connection.ConnectionMode(), cmHouseArrest);
      EXPECT_FALSE(connection.Accessible());
      const auto lines = log->Lines();
      // Ten identical lines, one per attempt, because the scripted status makes every attempt fail
      // at the same step.
      EXPECT_EQ(std::count(lines.begin(), lines.end(), step.Message), 10);
      // The step after the failing one is never reached in any attempt.
      EXPECT_EQ(api.CountOf(step.NextCall), 0);
    }
    // Whatever the last attempt held is released with the connection, once each.
    EXPECT_EQ(api.LiveHandles(), 0u);
    EXPECT_EQ(api.BadFrees(), 0);
  }
}

// An answer with an Error string counts as a failed attempt: logged, followed by a 1000 ms wait
// and a retry, ten attempts in all, then the error is thrown.
TEST_F(LibimobiledeviceConnectionTest, AnApplicationThatRefusesIsTriedTenTimesThenRaises) {
  AnswerHouseArrest("ApplicationLookupFailed");
  auto connection = MakeConnection();
  try {
    connection->ConnectViaHouseArrest("com.example.gone");
    FAIL() << "no exception";
  } catch (const ElibimobiledeviceConnectionError& E) {
    EXPECT_STREQ(E.what(), "Unable to connect to Application service");
  }
  // The log line names the application and carries the Error text from the answer.
  EXPECT_EQ(LogCount("Unable to open connection to app \"com.example.gone\": ApplicationLookupFailed"), 10);
  EXPECT_EQ(fApi.FreedBuffers(), 10);  // the error texts went back through free_mem
  EXPECT_EQ(fSleeps, std::vector<std::chrono::milliseconds>(10, 1000ms));
  EXPECT_EQ(connection->ConnectionMode(), cmHouseArrest);
  EXPECT_FALSE(connection->Accessible());
  // MountPoint keeps the requested application even though the open failed.
  EXPECT_EQ(connection->MountPoint(), "com.example.gone");
  EXPECT_FALSE(Called("afc_client_new_from_house_arrest_client"));
  // Each further attempt started from a closed connection: only the last one's handles are held.
  EXPECT_EQ(fApi.CountOf("house_arrest_client_free"), 9);
  EXPECT_EQ(fApi.BadFrees(), 0);

  // Destroying the connection frees the tenth attempt's handles.
  connection.reset();
  EXPECT_EQ(fApi.LiveHandles(), 0u);
}

// An Error value that is not a string is logged as UNKNOWN ERROR, and, unlike the string case, no
// buffer goes back through free_mem.
TEST_F(LibimobiledeviceConnectionTest, AnErrorWithoutTextIsAnUnknownError) {
  AnswerHouseArrest("", false);
  auto connection = MakeConnection();
  EXPECT_THROW(connection->ConnectViaHouseArrest("com.example.app"), ElibimobiledeviceConnectionError);
  EXPECT_EQ(LogCount("Unable to open connection to app \"com.example.app\": UNKNOWN ERROR"), 10);
  EXPECT_EQ(fApi.FreedBuffers(), 0);
}

TEST_F(LibimobiledeviceConnectionTest, ConnectViaAfcRetriesUntilTheDeviceAnswers) {
  // idevice_new fails twice, then succeeds: three calls, two logged failures and two 1000 ms
  // waits.
  fApi.Script("idevice_new", {-3, -3, 0});
  auto connection = MakeConnection();
  connection->ConnectViaAfc();
  EXPECT_TRUE(connection->Accessible());
  EXPECT_EQ(fApi.CountOf("idevice_new "), 3);  // no UDID given yet
  EXPECT_EQ(LogCount("idevice_new failed: -3"), 2);
  EXPECT_EQ(fSleeps, std::vector<std::chrono::milliseconds>(2, 1000ms));

  // Accessible in AFC mode already: no library call at all.
  fApi.ClearCalls();
  connection->ConnectViaAfc();
  EXPECT_TRUE(fApi.Calls().empty());
}

TEST_F(LibimobiledeviceConnectionTest, ConnectViaAfcRaisesAfterTenFailedAttempts) {
  // The AFC service fails on every attempt, so all ten attempts end at this step.
  fApi.Script("lockdown_start_service com.apple.afc", {-27});
  auto connection = MakeConnection();
  try {
    connection->ConnectViaAfc();
    FAIL() << "no exception";
  } catch (const ElibimobiledeviceConnectionError& E) {
    EXPECT_STREQ(E.what(), "Unable to connect to AFC service");
  }
  EXPECT_EQ(fApi.CountOf("lockdown_start_service com.apple.afc"), 10);
  EXPECT_EQ(fSleeps.size(), 10u);  // the tenth failure is waited for too
  // Each attempt but the last is closed before the next one, so idevice_free runs nine times; the
  // last attempt's handles stay with the connection.
  EXPECT_EQ(fApi.CountOf("idevice_free"), 9);
  EXPECT_EQ(fApi.BadFrees(), 0);
  EXPECT_EQ(connection->ConnectionMode(), cmAfc);
  EXPECT_FALSE(connection->Accessible());
}

TEST_F(LibimobiledeviceConnectionTest, NotificationsAreLoggedAndPassedOn) {
  auto connection = MakeConnection();
  connection->ConnectTo(kFakePhoneUdid);
  // The open hands the fake a notify callback, which the test then calls directly, as the
  // library's thread would.
  ASSERT_NE(fApi.NotifyCallback, nullptr);

  std::vector<std::string> received;
  void* sender = nullptr;
  auto handle =
      connection->RegisterDeviceNotificationHandler([&](void* ASender, std::string AUdid, std::string AName) {
        sender = ASender;
        received.push_back(AUdid + "|" + AName);
      });
  // A non-null handler gives a non-null handle.
  ASSERT_NE(handle, nullptr);

  fApi.NotifyCallback("com.apple.language.changed", fApi.NotifyUserData);
  // A name of only whitespace and a null name both reach the handler as <EMPTY>, while a name with
  // text keeps its padding unchanged.
  fApi.NotifyCallback(" \t ", fApi.NotifyUserData);
  fApi.NotifyCallback(nullptr, fApi.NotifyUserData);
  fApi.NotifyCallback(" padded ", fApi.NotifyUserData);
  // The handler's first argument is the connection itself.
  EXPECT_EQ(sender, connection.get());
  EXPECT_EQ(received, (std::vector<std::string>{std::string(kFakePhoneUdid) + "|com.apple.language.changed",
                                                std::string(kFakePhoneUdid) + "|<EMPTY>",
                                                std::string(kFakePhoneUdid) + "|<EMPTY>",
                                                std::string(kFakePhoneUdid) + "| padded "}));
  EXPECT_EQ(LogCount(std::string("[NOTIFY: ") + kFakePhoneUdid + "] com.apple.language.changed"), 1);
  // The two empty names are logged as <EMPTY> too; the padded name's log line is not checked here.
  EXPECT_EQ(LogCount(std::string("[NOTIFY: ") + kFakePhoneUdid + "] <EMPTY>"), 2);

  connection->UnregisterDeviceNotificationHandler(handle);
  // Unregistering a null handle is accepted, and registering a null handler returns a null handle.
  connection->UnregisterDeviceNotificationHandler(nullptr);
  EXPECT_EQ(connection->RegisterDeviceNotificationHandler(nullptr), nullptr);
  // After unregistering, the name reaches no handler, so received still holds four entries.
  fApi.NotifyCallback("com.apple.language.changed", fApi.NotifyUserData);
  EXPECT_EQ(received.size(), 4u);
}

// An exception thrown by a handler stops inside the callback and is recorded in the log's
// exception list.
TEST_F(LibimobiledeviceConnectionTest, AFailingHandlerDoesNotReachTheLibrarysThread) {
  auto connection = MakeConnection();
  connection->ConnectTo(kFakePhoneUdid);
  connection->RegisterDeviceNotificationHandler(
      [](void*, std::string, std::string) { throw std::runtime_error("handler broke"); });
  EXPECT_NO_THROW(fApi.NotifyCallback("com.apple.language.changed", fApi.NotifyUserData));
  EXPECT_EQ(fLog->Exceptions(), std::vector<std::string>{"handler broke"});
}

TEST_F(LibimobiledeviceConnectionTest, SystemLogCharactersAreLoggedLineByLine) {
  auto connection = MakeConnection();
  connection->ConnectTo(kFakePhoneUdid);
  ASSERT_NE(fApi.SysLogCallback, nullptr);
  // Characters arrive one at a time; a line is logged at each \n, a \r before it is kept, and the
  // unterminated "third" is held back.
  for (const char c : std::string("first\r\nsecond\nthird")) fApi.SysLogCallback(c, fApi.SysLogUserData);

  const std::string prefix = std::string("[SYSLOG: ") + kFakePhoneUdid + "] ";
  EXPECT_EQ(fLog->Lines(), (std::vector<std::string>{prefix + "first\r", prefix + "second"}));
  // The final newline ends "third", so it is logged then.
  fApi.SysLogCallback('\n', fApi.SysLogUserData);
  EXPECT_EQ(fLog->Lines().back(), prefix + "third");
}

TEST_F(LibimobiledeviceConnectionTest, AfterTheDeviceIsRemovedNothingReachesTheLibraryOrTheConnection) {
  auto connection = MakeConnection();
  connection->ConnectTo(kFakePhoneUdid);
  // The callbacks and their user data are saved before removal so they can still be called after
  // the connection is destroyed.
  const np_notify_cb_t notify = fApi.NotifyCallback;
  void* notifyData = fApi.NotifyUserData;
  const syslog_relay_receive_cb_t syslog = fApi.SysLogCallback;
  void* syslogData = fApi.SysLogUserData;

  // After DeviceRemoved, neither Disconnect nor destruction makes any library call, so the clients
  // are never freed.
  connection->DeviceRemoved();
  fApi.ClearCalls();
  connection->Disconnect();
  connection.reset();
  EXPECT_TRUE(fApi.Calls().empty());

  // The abandoned clients' threads may still call back after the connection is gone.
  const std::size_t lines = fLog->Lines().size();
  notify("", notifyData);
  syslog('\n', syslogData);
  // No new log lines: the late callbacks no longer reach the destroyed connection's log.
  EXPECT_EQ(fLog->Lines().size(), lines);
}

// A notification handler that waits for the main thread must not stall the main thread while
// it handles an unplug or closes the connection (the library joins its notification thread when
// the notification client is freed).
TEST_F(LibimobiledeviceConnectionTest, AHandlerWaitingForTheMainThreadStallsNeitherUnplugNorDisconnect) {
  // The test thread becomes the main thread, so the handler's Synchronize waits for it and
  // WaitUntil lets its queued work run.
  platform::MainThread::SetMainThread();
  // Covers both paths: an unplug, then a plain Disconnect.
  for (const bool unplug : {true, false}) {
    SCOPED_TRACE(unplug ? "unplug" : "disconnect");
    auto connection = MakeConnection();
    connection->ConnectTo(kFakePhoneUdid);
    std::atomic<bool> inHandler{false};
    std::atomic<bool> ranOnMain{false};
    connection->RegisterDeviceNotificationHandler([&](void*, std::string, std::string) {
      inHandler = true;
      platform::MainThread::Synchronize([&] { ranOnMain = true; });
    });
    // This thread stands in for the library's notification thread; the handler blocks in
    // Synchronize until the main thread runs its work.
    std::thread libraryThread(
        [&] { fApi.NotifyCallback("com.apple.language.changed", fApi.NotifyUserData); });
    // Waits until the handler has been entered, so the unplug or close happens while it is
    // blocked.
    ASSERT_TRUE(platform::MainThread::WaitUntil([&] { return inHandler.load(); }, 10s));
    if (unplug) {
      connection->DeviceRemoved();  // must not wait for the handler
      // While waiting here, the main thread runs the handler's queued work, which lets the handler
      // return and the thread be joined.
      EXPECT_TRUE(platform::MainThread::WaitUntil([&] { return ranOnMain.load(); }, 10s));
      libraryThread.join();
    } else {
      // Freeing the notification client joins the library's thread, as the library does.
      fApi.OnNotificationClientFree = [&] { libraryThread.join(); };
      // If Disconnect held the main thread before reaching the join, the handler's Synchronize
      // could not finish and the join would hang; ranOnMain being true shows the main-thread work
      // ran during Disconnect.
      connection->Disconnect();
      // Cleared before the connection is destroyed at the end of this iteration, so the hook
      // cannot join the finished thread a second time.
      fApi.OnNotificationClientFree = nullptr;
      EXPECT_TRUE(ranOnMain.load());
    }
  }
}

}  // namespace
