// The checker's client and updater against the web-service peer.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "checker/DebugLog.h"
#include "checker/WebServiceClient.h"
#include "platform/Processes.h"
#include "platform/SpecialFolders.h"
#include "platform/TextUtils.h"
#include "services/WebPeer.h"

using namespace checker;

namespace {

// Set for a run of this program under a second name that it removes as it starts.
constexpr char kRemoveOwnFile[] = "LY_CHECKER_TEST_REMOVE_OWN_FILE";

// Each test gets a temporary folder, and the debug log is written under its "logs" folder.
// Settings is a source the client calls when it needs settings; it gives the peer's service path,
// namespace and certificate.
class CheckerWebService : public TWebPeerTest {
 protected:
  void SetUp() override {
    Home = platform::Temp::CreateTempFolder("chkws");
    InitDebugLog(Home + "logs", "Kestrun", "test", 4194304, -1);
    Settings = [this] {
      return TWebServiceSettings{Peer.BaseUrl() + "ztlservice2.asmx", TWebPeer::kNamespace, Peer.CertFile};
    };
  }
  void TearDown() override {
    // The log is freed before the folder is removed, since the log file lies inside that folder.
    FreeDebugLog();
    std::filesystem::remove_all(Home);
  }
  // The log's entries (lines starting with "["), header left out.
  std::vector<std::string> Entries() {
    // The log is read as raw bytes, and the two bytes ahead of the UTF-16LE text are skipped
    // before conversion.
    std::ifstream in(Home + "logs/Kestrun.log", std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    const std::string text = platform::Text::Utf16LEBytesToUtf8(bytes.str().substr(2));
    std::vector<std::string> entries;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
      // Lines end in "\r\n". getline leaves the "\r" in place, so it is dropped here.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // Keeps what follows the first "] ": "[x] [Ctx] text" gives "[Ctx] text", which is the form
      // the tests compare with.
      if (!line.empty() && line[0] == '[') entries.push_back(line.substr(line.find("] ") + 2));
    }
    return entries;
  }
  std::string Home;
  TZTLWebServiceClientWrapper::TSettingsSource Settings;
};

TEST_F(CheckerWebService, UnreachableServiceGivesOneEntry) {
  // A loopback address on port 1, where the connection is expected to fail, with no certificate.
  auto closed = [] { return TWebServiceSettings{"https://127.0.0.1:1/ztlservice2.asmx", "urn:x", ""}; };
  TZTLProductUpdater updater(13, closed);
  std::string url;
  // The updater turns the failure into urServerUnreachable and logs exactly one entry, whose
  // context names the reachability check.
  EXPECT_EQ(updater.CheckForUpdates("/nonexistent", url), TUpdateResult::urServerUnreachable);
  const auto entries = Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].rfind("[TZTLWebServiceClientWrapper.RaiseIfServiceNotReachable] Exception - ", 0), 0u)
      << entries[0];

  // The client throws instead. Its message begins with the failed echo test and ends with a quote.
  TZTLWebServiceClientWrapper client(closed);
  TZTLWebServiceProductNewsArray news;
  try {
    client.GetProductNews({}, 0, "", news);
    FAIL() << "no exception";
  } catch (const EServiceUnreachable& error) {
    const std::string message = error.what();
    EXPECT_EQ(message.rfind("EchoTest failed - ", 0), 0u);
    EXPECT_EQ(message.back(), '"');
  }
}

TEST_F(CheckerWebService, MissingSettingsFailTheEchoAndAreLogged) {
  // The registry root is an empty folder, so no settings are found there. An updater made without
  // a settings source reads its settings from the registry.
  setenv("LY_REGISTRY_ROOT", (Home + "registry").c_str(), 1);
  TZTLProductUpdater updater(13);
  std::string url;
  EXPECT_EQ(updater.CheckForUpdates("/nonexistent", url), TUpdateResult::urServerUnreachable);
  // Cleared right after the call, so later code does not see this registry root.
  unsetenv("LY_REGISTRY_ROOT");
  const auto entries = Entries();
  ASSERT_EQ(entries.size(), 1u);
  // The logged entry names the missing value, WebServiceEndpoint.
  EXPECT_NE(entries[0].find(
                "Exception - ENotConfigured:The web service is not configured (\"WebServiceEndpoint\")"),
            std::string::npos)
      << entries[0];
}

TEST_F(CheckerWebService, EchoMismatchIsUnreachableWithoutEntry) {
  // The peer's echo answer does not match what was sent. That counts as unreachable but is not
  // logged.
  Peer.Command(R"({"cmd": "service", "mode": "echo_case"})");
  TZTLProductUpdater updater(13, Settings);
  std::string url;
  EXPECT_EQ(updater.CheckForUpdates("/nonexistent", url), TUpdateResult::urServerUnreachable);
  EXPECT_TRUE(Entries().empty());
}

TEST_F(CheckerWebService, AnswersMapToResultsAndTheRequestCarriesTheVersion) {
  struct TCase {
    const char* Code;
    TUpdateResult Result;
  } cases[] = {{"UpToDate", TUpdateResult::urUpToDate},
               {"UpdateAvailable", TUpdateResult::urUpdateAvailable},
               {"Error", TUpdateResult::urError},
               {"Sometimes", TUpdateResult::urUnknown}};
  // Each code maps to its result. A code the client does not know gives urUnknown, and for that
  // case the URL and version are not checked.
  for (const TCase& c : cases) {
    Peer.Command(std::string(R"({"cmd": "service", "mode": "normal", "code": ")") + c.Code +
                 R"(", "version": [3, 1, 4, 15], "url": "https://dl.test/x%20y"})");
    TZTLProductUpdater updater(13, Settings);
    std::string url;
    EXPECT_EQ(updater.CheckForUpdates(Home + "no-such-program", url), c.Result) << c.Code;
    if (c.Result != TUpdateResult::urUnknown) {
      EXPECT_EQ(url, "https://dl.test/x%20y");
      EXPECT_EQ(updater.NewVersion.ToStr(), "3.1.4.15");
    }
  }
  const std::string requests = Peer.Requests();
  // The requests reached the ztlservice2.asmx path, and none went to service.asmx.
  EXPECT_NE(requests.find("/ztlservice2.asmx"), std::string::npos);
  EXPECT_EQ(requests.find("/service.asmx"), std::string::npos);
  for (const char* field : {"CurrentMajor", "CurrentMinor", "CurrentRelease", "CurrentBuild"}) {
    EXPECT_NE(requests.find(std::string(field) + ">0</"), std::string::npos) << field;
  }
  EXPECT_NE(requests.find("ProductID>13</"), std::string::npos);
}

TEST_F(CheckerWebService, TheRunningProgramIsCheckedWithItsOwnVersion) {
  // As after an upgrade or a new build while the program runs: its file is gone.
  if (std::getenv(kRemoveOwnFile)) {
    ASSERT_EQ(::unlink(platform::Folders::GetProgramPath().c_str()), 0);
  }
  Peer.Command(R"({"cmd": "service", "mode": "normal", "code": "UpdateAvailable", "version": [7, 7, 0, 0], )"
               R"("url": "https://dl.test/new"})");
  TZTLProductUpdater updater(13, Settings);
  std::string url;
  // The overload without a path checks the running program, and it also keeps the URL in
  // UpdateURL.
  EXPECT_EQ(updater.CheckForUpdates(url), TUpdateResult::urUpdateAvailable);
  EXPECT_EQ(url, "https://dl.test/new");
  EXPECT_EQ(updater.UpdateURL, url);
  EXPECT_EQ(updater.NewVersion.ToStr(), "7.7.0.0");
  // This test program is stamped 7.6.5.4.
  const std::string requests = Peer.Requests();
  EXPECT_NE(requests.find("CurrentMajor>7</"), std::string::npos) << requests;
  EXPECT_NE(requests.find("CurrentMinor>6</"), std::string::npos);
  EXPECT_NE(requests.find("CurrentRelease>5</"), std::string::npos);
  EXPECT_NE(requests.find("CurrentBuild>4</"), std::string::npos);
}

// The same check in a copy of this program that removes its own file first.
TEST_F(CheckerWebService, TheRunningProgramKeepsItsVersionWhenItsFileIsRemoved) {
  // A copy of the test program under a new name, made executable. The variable is set only around
  // the spawn, so the child inherits it and this process does not keep it.
  const std::string copy = Home + "test_checker";
  std::filesystem::copy_file(platform::Folders::GetProgramPath(), copy);
  std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
  setenv(kRemoveOwnFile, "1", 1);
  auto child = platform::Processes::Spawn(
      copy, {copy, "--gtest_filter=CheckerWebService.TheRunningProgramIsCheckedWithItsOwnVersion"});
  unsetenv(kRemoveOwnFile);
  // The child gets up to four minutes. On timeout it is ended and reaped before the test fails.
  if (!child.Wait(std::chrono::minutes(4))) {
    child.Terminate();
    child.Wait();
    FAIL() << "the copy did not end";
  }
  EXPECT_EQ(child.ExitCode(), 0) << "the copy's output above says what failed";
  // Exit code 0 means the child's test passed, and the missing copy shows that the child removed
  // its own file.
  EXPECT_FALSE(std::filesystem::exists(copy));
}

TEST_F(CheckerWebService, FailingNewsRequestIsOneEntryWhileProductChecksRun) {
  // The registry root is in the test folder, so the settings and products the checks read stay
  // there.
  setenv("LY_REGISTRY_ROOT", (Home + "registry").c_str(), 1);
  // The peer fails the news request with the text "news are down".
  Peer.Command(R"({"cmd": "service", "mode": "fault", "text": "news are down"})");
  TRegisteredApps apps;
  apps.Add().ProductID = 13;
  TAppSettings settings;
  TAlertList alerts;
  TCheckerService service(Settings);
  TChecksEnvironment env;
  // The clock and the version are fixed. Log feeds the debug log, so the failure shows up in
  // Entries.
  env.Now = [] { return 46000.0; };
  env.LongDate = [](TDateTime) { return std::string("d"); };
  env.Log = [](const std::string& AMessage, const std::string& AContext) { LogMessage(AMessage, AContext); };
  env.VersionOf = [](const std::string&) { return TBuildNumbers{}; };
  TChecks checks(apps, settings, alerts, service, env);
  // Runs every check once. The news failure must not stop the product checks.
  checks.RunAllChecks(false);
  unsetenv("LY_REGISTRY_ROOT");

  const auto entries = Entries();
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries[0], "[TMainForm.CheckForNews] GetProductNews failed: news are down");
  EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                          [](const std::string& e) { return e.find("CheckForNews") != std::string::npos; }),
            1);
  // The product check still went out after the failed news request.
  EXPECT_NE(Peer.Requests().find("GetProductUpdateURL"), std::string::npos);
  // LastUpdateCheck stays 0 although the clock gives 46000.
  EXPECT_EQ(settings.LastUpdateCheck, 0);
}

TEST_F(CheckerWebService, VideoAndFeedbackOperationsGoToTheCheckersPageWithEvents) {
  // A log of two lines with "\r\n" between them. Once sent, the line break becomes "<br/>",
  // escaped in the XML as "&lt;br/&gt;".
  std::ofstream(Home + "one.log", std::ios::binary) << "a\r\nb";
  struct TCase {
    const char* Name;
    std::function<void(TZTLWebServiceClientWrapper&)> Call;
    std::string Body;
  };
  // Each operation is called with a recorder attached. The recorder must see the whole call, and
  // the requests must contain the expected XML body.
  const TCase cases[] = {
      {"GetVideoURL",
       [](TZTLWebServiceClientWrapper& c) {
         EXPECT_EQ(c.GetVideoURL(-1, "tour"), "https://video.test/-1/tour");
       },
       "<tns:GetVideoURL><tns:productID>-1</tns:productID><tns:videoID>tour</tns:videoID></tns:GetVideoURL>"},
      {"SubmitFeedback",
       [](TZTLWebServiceClientWrapper& c) { EXPECT_TRUE(c.SubmitFeedback("a@b.test", "Hi")); },
       "<tns:SubmitFeedback><tns:senderEmailAddress>a@b.test</tns:senderEmailAddress><tns:Feedback>Hi"
       "</tns:Feedback></tns:SubmitFeedback>"},
      {"SubmitFeedback2",
       [&](TZTLWebServiceClientWrapper& c) {
         EXPECT_TRUE(c.SubmitFeedback2("a@b.test", "", {Home + "one.log"}, {"Log"}));
       },
       "<tns:debugLogs><tns:DebugLog><tns:Description>Log</tns:Description><tns:LogBody>a&lt;br/&gt;b</"
       "tns:LogBody>"
       "</tns:DebugLog></tns:debugLogs></tns:SubmitFeedback2>"},
  };
  for (const TCase& c : cases) {
    TZTLWebServiceClientWrapper client(Settings);
    TCallRecorder recorder;
    recorder.Attach(client);
    c.Call(client);
    EXPECT_TRUE(recorder.WholeCall()) << c.Name;
    EXPECT_NE(Peer.Requests().find(c.Body), std::string::npos) << c.Name;
  }
  // None of these operations went to service.asmx.
  EXPECT_EQ(Peer.Requests().find("/service.asmx"), std::string::npos);

  // A file that cannot be read, or arrays that do not match: nothing is sent, nothing told.
  const std::size_t sent = Peer.Requests().size();
  TZTLWebServiceClientWrapper client(Settings);
  TCallRecorder none;
  none.Attach(client);
  // One of the two files is missing, so the call throws before anything is sent.
  EXPECT_THROW(client.SubmitFeedback2("a@b.test", "", {Home + "one.log", Home + "missing.log"}, {"1", "2"}),
               std::runtime_error);
  try {
    // One file and no description: the arrays differ in length.
    client.SubmitFeedback2("a@b.test", "", {Home + "one.log"}, {});
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Debug file array size mismatch");
  }
  // Neither failure reached the recorder.
  EXPECT_TRUE(none.Seen.empty());
  EXPECT_EQ(Peer.Requests().size(), sent);
}

// When the service cannot be reached, the call throws EServiceUnreachable and the recorder sees no
// events.
TEST_F(CheckerWebService, UnreachableServiceTellsNoEvents) {
  TZTLWebServiceClientWrapper client([] {
    return TWebServiceSettings{"https://127.0.0.1:1/ztlservice2.asmx", "urn:x", ""};
  });
  TCallRecorder none;
  none.Attach(client);
  EXPECT_THROW(client.GetVideoURL(13, "x"), EServiceUnreachable);
  EXPECT_TRUE(none.Seen.empty());
}

}  // namespace
