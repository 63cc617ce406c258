// The HTTPS client and the web-service client against the peer on 127.0.0.1.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <thread>

#include "WebPeer.h"
#include "platform/Abort.h"
#include "services/AmazonS3UploadProvider.h"
#include "services/ZtlHttpClient.h"
#include "services/ZtlWebServiceClientWrapper.h"

namespace {

// Each test sees the shared peer reset to the "normal" service, with no routes and nothing
// recorded. The helpers below build clients that reach it at its base URL and trust only its
// self-signed certificate.
class WebService : public TWebPeerTest {
 protected:
  TWebServiceSettings Settings() const {
    return {Peer.BaseUrl() + "service.asmx", TWebPeer::kNamespace, Peer.CertFile};
  }
  // The wrapper reads its settings through the callback. The lambda captures this, so a wrapper
  // made here must not outlive the test. A callback that throws, as in the unconfigured case
  // below, makes the call itself fail with that error.
  TZTLWebServiceClientWrapper Client() const {
    return TZTLWebServiceClientWrapper([this] { return Settings(); });
  }
  // Each call returns a fresh client trusting the peer's certificate file, so no state set on one
  // client carries into the next check.
  TWinHTTPClient Http() const {
    TWinHTTPClient http;
    http.SetCertificateAuthorityFile(Peer.CertFile);
    return http;
  }
  // Answers the exception's what() text, or the "<no exception>" marker when the call returns
  // normally. Only std::exception and types derived from it are caught.
  static std::string ErrorOf(const std::function<void()>& ACall) {
    try {
      ACall();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "<no exception>";
  }
};

// The cases fix the block size at 65536. A 0-byte body gives no report and a 1-byte body gives one
// (1, 1). A 65537-byte body gives (65536, 65537) and then (65537, 65537): the sent count adds up
// across blocks, and the total is the whole body.
TEST_F(WebService, UploadProgressComesPerBlockOfTheBody) {
  struct TCase {
    std::size_t Size;
    std::vector<std::pair<int32_t, int32_t>> Calls;
  };
  const TCase cases[] = {
      {0, {}}, {1, {{1, 1}}}, {65536, {{65536, 65536}}}, {65537, {{65536, 65537}, {65537, 65537}}}};
  for (const TCase& c : cases) {
    TWinHTTPClient http = Http();
    std::vector<std::pair<int32_t, int32_t>> calls;
    http.SetOnSendingData([&](int32_t ASent, int32_t ATotal) { calls.emplace_back(ASent, ATotal); });
    THttpRequest request;
    request.Method = "POST";
    request.Url = Peer.BaseUrl() + "upload";
    request.Body.assign(c.Size, 'b');
    // The case's size is streamed into each failure so the message names the failing case.
    EXPECT_EQ(http.Execute(request).StatusCode, 200) << c.Size;
    EXPECT_EQ(calls, c.Calls) << c.Size;
  }
  // Every body arrived whole.
  const std::string requests = Peer.Requests();
  // Requests accumulate across the four cases. This checks only that the largest, two-block body
  // was announced at its full length.
  EXPECT_NE(requests.find("\"Content-Length\": \"65537\""), std::string::npos);
}

TEST_F(WebService, RefusesWhatIsNotHttpsOrNotTrusted) {
  THttpRequest request;
  request.Url = "http://127.0.0.1:" + std::to_string(Peer.Port) + "/";
  EXPECT_NE(ErrorOf([&] { Http().Execute(request); }).find("Only https addresses are allowed"),
            std::string::npos);

  request.Url = Peer.BaseUrl() + "x";
  // No certificate file is set, so verification has only the system store, which lacks the peer's
  // self-signed certificate.
  TWinHTTPClient untrusting;  // the system store does not know the peer's certificate
  EXPECT_NE(ErrorOf([&] { untrusting.Execute(request); }).find("certificate was not accepted"),
            std::string::npos);

  // The redirect leads to plain http on port 1, and the expected error is the refusal, not a
  // connection failure.
  Peer.Command(R"({"cmd": "route", "path": "/to-http", "mode": "redirect", "to": "http://127.0.0.1:1/x"})");
  request.Url = Peer.BaseUrl() + "to-http";
  EXPECT_NE(ErrorOf([&] { Http().Execute(request); }).find("redirect to a non-https address was refused"),
            std::string::npos);

  // A route that redirects to itself, so the client's redirect limit ends the chain with this
  // exact message.
  Peer.Command(R"({"cmd": "route", "path": "/loop", "mode": "redirect", "to": "/loop"})");
  request.Url = Peer.BaseUrl() + "loop";
  EXPECT_EQ(ErrorOf([&] { Http().Execute(request); }), "Too many redirects");

  // Port 1 is used as an address where no server answers.
  request.Url = "https://127.0.0.1:1/";  // nothing listens there
  EXPECT_NE(ErrorOf([&] { Http().Execute(request); }).find("Error connecting to server"), std::string::npos);
}

// A 302 answer to a POST makes the follow-up a GET. The body and Content-Type are dropped, but
// other headers such as X-Kept are carried over. r.Url reports the final address.
TEST_F(WebService, RedirectedPostBecomesGetWithoutBodyOrContentType) {
  Peer.Command(R"({"cmd": "route", "path": "/moved", "mode": "file", "file": "/dev/null"})");
  Peer.Command(R"({"cmd": "route", "path": "/old", "mode": "redirect", "status": 302, "to": "/moved"})");
  THttpRequest request;
  request.Method = "POST";
  request.Url = Peer.BaseUrl() + "old";
  request.Headers = {{"Content-Type", "text/plain"}, {"X-Kept", "1"}};
  request.Body = "payload";
  const THttpResponse r = Http().Execute(request);
  EXPECT_EQ(r.StatusCode, 200);
  EXPECT_EQ(r.Url, Peer.BaseUrl() + "moved");
  const std::string requests = Peer.Requests();
  const auto old = requests.find("{\"method\": \"POST\", \"path\": \"/old\"");
  const auto moved = requests.find("{\"method\": \"GET\", \"path\": \"/moved\"");
  ASSERT_NE(old, std::string::npos) << requests;
  ASSERT_NE(moved, std::string::npos) << requests;
  // Only the text from the GET onward is searched, so the Content-Type of the first, POST request
  // cannot satisfy or spoil the check.
  const std::string second = requests.substr(moved);
  EXPECT_EQ(second.find("Content-Type"), std::string::npos);
  EXPECT_NE(second.find("X-Kept"), std::string::npos);
}

// The 404 answer's 300000-byte body is over the 100000 limit. The call fails on size rather than
// returning the status, so the limit also bounds error bodies.
TEST_F(WebService, BoundsTheAnswerAndHonoursCancel) {
  Peer.Command(R"({"cmd": "route", "path": "/big404", "mode": "status", "status": 404, "size": 300000})");
  THttpRequest request;
  request.Url = Peer.BaseUrl() + "big404";
  request.MaxResponseBytes = 100000;
  EXPECT_NE(ErrorOf([&] { Http().Execute(request); }).find("larger than 100000 bytes"), std::string::npos);

  // A silent server: a cancel from another thread ends the wait.
  Peer.Command(R"({"cmd": "route", "path": "/stall", "mode": "stall"})");
  // The client is handed a pointer to this flag. The stall route never answers, so only the flag
  // ends the call.
  std::atomic<bool> cancel{false};
  request.Url = Peer.BaseUrl() + "stall";
  request.Cancel = &cancel;
  // Cancelled once the server has the request, while the call waits for its answer.
  std::thread canceller([&] {
    // Polls the peer's record every 10 ms until it has seen /stall, giving up after 20 s. The
    // cancel then comes after the request was sent. Past the deadline it cancels anyway, so the
    // test cannot hang.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (Peer.Requests().find("/stall") == std::string::npos && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    cancel = true;
  });
  EXPECT_THROW(Http().Execute(request), EAbort);
  // The thread captures locals by reference, so it is joined before they go out of scope.
  canceller.join();
}

TEST_F(WebService, ExplicitDirectProxyIgnoresTheEnvironment) {
  const char* old = std::getenv("https_proxy");
  const std::string saved = old ? old : "";
  // The environment's proxy points at port 1, so only a client that follows it fails.
  setenv("https_proxy", "http://127.0.0.1:1", 1);
  THttpRequest request;
  request.Url = Peer.BaseUrl() + "x";
  TWinHTTPClient viaEnvironment = Http();
  EXPECT_NE(ErrorOf([&] { viaEnvironment.Execute(request); }), "<no exception>");
  TWinHTTPClient direct = Http();
  direct.SetProxy({"http", "direct", 80, "", ""});
  // The peer has no route for /x after the reset, so its 404 shows the direct client reached the
  // peer without the proxy.
  EXPECT_EQ(direct.Execute(request).StatusCode, 404);
  // Puts the variable back as it was, unset if it had no value before.
  if (old)
    setenv("https_proxy", saved.c_str(), 1);
  else
    unsetenv("https_proxy");
}

TEST_F(WebService, ClientEchoesBeforeEachCallAndReadsUpdateCodes) {
  struct TCase {
    const char* Code;
    TZtlWebServiceErrorCode Expected;
  };
  // A code string the client does not name, "Maybe", is expected back as the bare value 3.
  const TCase cases[] = {{"UpToDate", TZtlWebServiceErrorCode::ecUpToDate},
                         {"UpdateAvailable", TZtlWebServiceErrorCode::ecUpdateAvailable},
                         {"Error", TZtlWebServiceErrorCode::ecError},
                         {"Maybe", static_cast<TZtlWebServiceErrorCode>(3)}};
  for (const TCase& c : cases) {
    // The "normal" service answers the update query with this version, URL and code.
    Peer.Command(
        std::string(
            R"({"cmd": "service", "mode": "normal", "version": [8, 2, 3, 4], "url": "https://x/p", "code": ")") +
        c.Code + "\"}");
    int32_t a = 0, b = 0, r = 0, d = 0;
    std::string url;
    // Whatever the code, the four integer outputs and the URL must carry what the peer announced.
    EXPECT_EQ(Client().GetProductUpdateURL(13, 8, 1, 0, 0, a, b, r, d, url), c.Expected) << c.Code;
    EXPECT_EQ(std::vector<int32_t>({a, b, r, d}), std::vector<int32_t>({8, 2, 3, 4}));
    EXPECT_EQ(url, "https://x/p");
  }
  // The recorded requests must show the echo operation, with its quoted SOAPAction and ping text,
  // and the query with ProductID 13 and CurrentMajor 8.
  const std::string requests = Peer.Requests();
  EXPECT_NE(requests.find("\"SOAPAction\": \"\\\"http://services.example.test/EchoTest\\\"\""),
            std::string::npos);
  EXPECT_NE(requests.find("<tns:toEcho>ZTL Ping Test</tns:toEcho>"), std::string::npos);
  EXPECT_NE(requests.find("<tns:ProductID>13</tns:ProductID><tns:CurrentMajor>8</tns:CurrentMajor>"),
            std::string::npos);
}

TEST_F(WebService, ClientReportsServiceTrouble) {
  // The peer sends the echo back with its case swapped. The client compares exactly and raises
  // EServiceUnreachable naming both strings. The inner catch checks the message and rethrows so
  // EXPECT_THROW still sees the type.
  Peer.Command(R"({"cmd": "service", "mode": "echo_case"})");
  EXPECT_THROW(
      try { Client().Test(); } catch (const EServiceUnreachable& e) {
        EXPECT_STREQ(e.what(), "EchoTest failed - Out=\"ZTL Ping Test\" In=\"ztl pING tEST\"");
        throw;
      },
      EServiceUnreachable);
  // After the failed echo, no request for the operation itself reaches the peer.
  EXPECT_EQ(Peer.Requests().find("<tns:test"), std::string::npos);  // the operation was not sent

  Peer.Command(R"({"cmd": "service", "mode": "fault", "text": "Product unknown"})");
  // A SOAP fault's text becomes the exception message as it stands.
  EXPECT_EQ(ErrorOf([&] { Client().Test(); }), "Product unknown");
  Peer.Command(R"({"cmd": "service", "mode": "html500"})");
  EXPECT_EQ(ErrorOf([&] { Client().Test(); }), "The web service answered with HTTP status 500");
  Peer.Command(R"({"cmd": "service", "mode": "garbage"})");
  // A body that does not parse as XML surfaces the parser's "not well-formed" error.
  EXPECT_NE(ErrorOf([&] { Client().Test(); }).find("not well-formed"), std::string::npos);

  TZTLWebServiceClientWrapper unconfigured([]() -> TWebServiceSettings {
    throw ENotConfigured("The web service is not configured (\"WebServiceEndpoint\")");
  });
  EXPECT_NE(ErrorOf([&] { unconfigured.Test(); }).find("not configured"), std::string::npos);
}

TEST_F(WebService, BugReportsAttachOnlyReadableFiles) {
  TZTLWebServiceClientWrapper client = Client();
  EXPECT_TRUE(
      client.SubmitBugReport(13, "8.1.0.0", "Debug package submitted: x.zip", "", "", "/no/such/file"));
  const std::string requests = Peer.Requests();
  EXPECT_NE(
      requests.find("<tns:productVersion>8.1.0.0</tns:productVersion><tns:body>Debug package submitted: x.zip"
                    "</tns:body></tns:SubmitBugReport>"),
      std::string::npos);
  // Two files against one description are refused with an exception.
  EXPECT_THROW(client.SubmitFeedback2("a@b", "f", {"x", "y"}, {"one"}), std::runtime_error);
}

// Four threads make three calls each on one wrapper. good reaches 12 only if every call returns
// the announced code and version.
TEST_F(WebService, OneClientServesConcurrentCalls) {
  Peer.Command(R"({"cmd": "service", "mode": "normal", "code": "UpdateAvailable", "version": [9, 0, 0, 1]})");
  TZTLWebServiceClientWrapper client = Client();
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&] {
      for (int k = 0; k < 3; ++k) {
        int32_t a, b, r, d;
        std::string url;
        // With && the uninitialised outputs are read only after the call returned
        // ecUpdateAvailable, having filled them.
        if (client.GetProductUpdateURL(13, 8, 0, 0, 0, a, b, r, d, url) ==
                TZtlWebServiceErrorCode::ecUpdateAvailable &&
            a == 9 && d == 1)
          ++good;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(good, 12);
}

TEST_F(WebService, VideoAndFeedbackOperationsSendTheirRequestsWithEventsAroundEachCall) {
  const std::string folder = platform::Temp::CreateTempFolder("feedback");
  // Written in binary so the CRLF stays as written. The expected LogBody shows the line break sent
  // as an escaped <br/>. Each temporary stream closes at the end of its statement, before any
  // read.
  std::ofstream(folder + "one.log", std::ios::binary) << "a\r\nb";
  std::ofstream(folder + "two.log", std::ios::binary) << "c";
  struct TCase {
    const char* Name;
    std::function<void(TZTLWebServiceClientWrapper&)> Call;
    std::string Body;
  };
  const TCase cases[] = {
      {"GetVideoURL",
       [](TZTLWebServiceClientWrapper& c) {
         EXPECT_EQ(c.GetVideoURL(13, "intro"), "https://video.test/13/intro");
       },
       "<tns:GetVideoURL><tns:productID>13</tns:productID><tns:videoID>intro</tns:videoID></"
       "tns:GetVideoURL>"},
      {"SubmitFeedback",
       [](TZTLWebServiceClientWrapper& c) { EXPECT_TRUE(c.SubmitFeedback("a@b.test", "")); },
       "<tns:SubmitFeedback><tns:senderEmailAddress>a@b.test</tns:senderEmailAddress><tns:Feedback/>"
       "</tns:SubmitFeedback>"},
      {"SubmitFeedback2",
       [&](TZTLWebServiceClientWrapper& c) {
         EXPECT_TRUE(
             c.SubmitFeedback2("a@b.test", "Fine", {folder + "one.log", folder + "two.log"}, {"One", "Two"}));
       },
       "<tns:SubmitFeedback2><tns:senderEmailAddress>a@b.test</tns:senderEmailAddress><tns:Feedback>Fine"
       "</tns:Feedback><tns:debugLogs><tns:DebugLog><tns:Description>One</tns:Description><tns:LogBody>"
       "a&lt;br/&gt;b</tns:LogBody></tns:DebugLog><tns:DebugLog><tns:Description>Two</tns:Description>"
       "<tns:LogBody>c</tns:LogBody></tns:DebugLog></tns:debugLogs></tns:SubmitFeedback2>"},
  };
  for (const TCase& c : cases) {
    // A fresh client and recorder for each case. WholeCall then judges the events of one operation
    // alone.
    TZTLWebServiceClientWrapper client = Client();
    TCallRecorder recorder;
    recorder.Attach(client);
    c.Call(client);
    EXPECT_TRUE(recorder.WholeCall()) << c.Name;
    EXPECT_NE(Peer.Requests().find(c.Body), std::string::npos) << c.Name;
  }
}

TEST_F(WebService, EventsOnFailedCalls) {
  // A fault is an answer: the call's events all come, then the fault is raised.
  Peer.Command(R"({"cmd": "service", "mode": "fault", "text": "No videos"})");
  TZTLWebServiceClientWrapper client = Client();
  TCallRecorder recorder;
  recorder.Attach(client);
  EXPECT_EQ(ErrorOf([&] { client.GetVideoURL(13, "x"); }), "No videos");
  EXPECT_TRUE(recorder.WholeCall());

  // Nothing is sent, and nothing told, when the echo test fails or the files do not match.
  TZTLWebServiceClientWrapper closed([] {
    return TWebServiceSettings{"https://127.0.0.1:1/service.asmx", "urn:x", ""};
  });
  TCallRecorder none;
  none.Attach(closed);
  // SubmitFeedback fails at the echo.
  EXPECT_NE(ErrorOf([&] { closed.SubmitFeedback("a@b.test", "f"); }), "<no exception>");
  // SubmitFeedback2's two files against one description are refused first, with this exact
  // message.
  EXPECT_EQ(ErrorOf([&] {
              closed.SubmitFeedback2("a@b.test", "f", {"x", "y"}, {"one"});
            }),
            "Debug file array size mismatch");
  // Neither failure raised a single event on the recorder.
  EXPECT_TRUE(none.Seen.empty());
}

bool CurlIsLoaded() {
  // RTLD_NOLOAD only looks for an already loaded library and never loads one. The dlclose drops
  // the reference that a successful lookup adds.
  void* handle = dlopen("libcurl.so.4", RTLD_NOW | RTLD_NOLOAD);
  if (handle) dlclose(handle);
  return handle != nullptr;
}

// Whether libcurl came in with the program itself, before any test ran.
const bool kCurlLoadedAtStart = CurlIsLoaded();

// libcurl is not linked: it comes in with the first call that needs it, not with the program or
// with a client object.
TEST(HttpClientLibrary, LoadsAtTheFirstCallThatNeedsIt) {
  // If libcurl is present from the start, it came in with the program, and the test fails rather
  // than skips.
  ASSERT_FALSE(kCurlLoadedAtStart);
  // Each test runs in a process of its own under ctest; in one run of the whole program an
  // earlier test has loaded it already.
  if (CurlIsLoaded()) GTEST_SKIP() << "libcurl was loaded by an earlier test in this process";
  TWinHTTPClient client;
  // Making a client and setting a file must not load the library.
  client.SetCertificateAuthorityFile("/nonexistent.pem");
  EXPECT_FALSE(CurlIsLoaded());
  // ResolveUrl is the first call that needs it. "../d" against /a/b?c=1 resolves to /d without the
  // query.
  EXPECT_EQ(TWinHTTPClient::ResolveUrl("https://example.test/a/b?c=1", "../d"), "https://example.test/d");
  EXPECT_TRUE(CurlIsLoaded());
}

}  // namespace

namespace {

// The object storage's upload against the peer: the body is read through the proxy stream,
// whose reads make the percent progress and carry the cancel.
TEST_F(WebService, TheStorageUploadReadsItsBodyThroughTheProxyStream) {
  TStorageSettings settings;
  // Drops BaseUrl's trailing slash. With path-style addressing the bucket goes into the path,
  // giving /bucket/... below.
  settings.Endpoint = Peer.BaseUrl().substr(0, Peer.BaseUrl().size() - 1);
  settings.Region = "us-east-1";
  settings.Bucket = "bucket";
  settings.AccessKeyId = "TESTKEYID";
  settings.SecretAccessKey = "test-secret";  // the peer checks no signature
  settings.PathStyle = true;
  settings.CertificateAuthorityFile = Peer.CertFile;
  struct TCase {
    const char* Name;
    bool CancelAtFirstReport;
  };
  // The whole upload must succeed. The other sets the abort flag at the first progress report and
  // must fail.
  for (const TCase& c : {TCase{"whole", false}, TCase{"cancel mid-body", true}}) {
    SCOPED_TRACE(c.Name);
    TZtlAmazonStorageService service(settings);
    std::vector<int64_t> percents;
    std::vector<void*> senders;
    int begins = 0, ends = 0;
    service.OnWorkBegin = [&](void* ASender) {
      senders.push_back(ASender);
      ++begins;
    };
    // Progress is reported in percent, so the total is always 100. The flag must arrive false at
    // every report, including after the cancel case set it.
    service.OnWork = [&](void* ASender, bool& AAbort, int64_t ACount, int64_t ATotal) {
      senders.push_back(ASender);
      EXPECT_EQ(ATotal, 100);
      EXPECT_FALSE(AAbort);
      percents.push_back(ACount);
      if (c.CancelAtFirstReport) AAbort = true;
    };
    service.OnWorkEnd = [&](void* ASender) {
      senders.push_back(ASender);
      ++ends;
    };
    // 200000 bytes, enough for the reads to produce several percent steps.
    TMemoryStream body(std::string(200000, 'u'));
    EXPECT_EQ(service.PutObject(std::string("pack ") + c.Name + ".zip", body), !c.CancelAtFirstReport);
    ASSERT_FALSE(percents.empty());
    if (c.CancelAtFirstReport) {
      // The read after the cancel ends the upload: nothing more is reported.
      EXPECT_EQ(percents.size(), 1u);
      EXPECT_LT(percents[0], 100);
    } else {
      // Percent by percent, once each, up to the whole.
      EXPECT_TRUE(std::adjacent_find(percents.begin(), percents.end(), std::greater_equal<int64_t>()) ==
                  percents.end());
      EXPECT_EQ(percents.back(), 100);
    }
    EXPECT_EQ(begins, 1);
    EXPECT_EQ(ends, 1);
    // Every begin, progress and end event must name the service object as its sender.
    for (void* sender : senders) EXPECT_EQ(sender, &service);
  }
  // The whole body arrived at the object's address.
  const std::string requests = Peer.Requests();
  // The space in the object name is sent percent-encoded as %20. Only the whole upload's path is
  // looked for.
  EXPECT_NE(requests.find("\"path\": \"/bucket/pack%20whole.zip\""), std::string::npos) << requests;
  EXPECT_NE(requests.find("\"Content-Length\": \"200000\""), std::string::npos);
}

}  // namespace
