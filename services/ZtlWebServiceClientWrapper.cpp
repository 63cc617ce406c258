/*
 * Implements the client as a thin layer: each public operation builds a fresh
 * TZtlServiceOperations over the newer service description, and its call function routes back into
 * Call. Call first runs the echo probe on a separate instance built from the same settings source.
 * It then sends the real request through a new TSoapInvoker, with hooks that raise this instance's
 * events. Settings are fetched anew for every invoker, so the probe and the following exchange
 * each read them once. The static helpers read attachment files and turn debug logs into request
 * items for the upload operations.
 */
#include "services/ZtlWebServiceClientWrapper.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "services/ztlservice2.h"

namespace {
// The probe text; the echo must return it byte for byte, and it is also quoted in the failure
// message.
constexpr char kPingText[] = "ZTL Ping Test";
}

// The settings source is only stored here and not called, so a source that fails does so at the
// first operation, not at construction.
TZTLWebServiceClientWrapper::TZTLWebServiceClientWrapper(TSettingsSource ASettings)
    : fSettings(std::move(ASettings)) {}

// Builds a new invoker from a fresh settings read, so a changed URL, namespace or certificate
// authority file takes effect at the next call without rebuilding the wrapper.
TSoapInvoker TZTLWebServiceClientWrapper::Invoker() const {
  const TWebServiceSettings s = fSettings();
  return TSoapInvoker(ServiceSoapDescription(), s.ServiceUrl, s.Namespace, s.CertificateAuthorityFile);
}

// Every operation costs two exchanges: the echo probe, whose failure throws before the request
// goes out, and then the request itself. Only the second carries the hooks, with this instance as
// sender. The hooks capture *this by reference, which holds because Invoke returns before Call
// does.
soap::TObject TZTLWebServiceClientWrapper::Call(const std::string& AOperation,
                                                const soap::TObject& ARequest) {
  RaiseIfServiceNotReachable(fSettings);
  return Invoker().Invoke(AOperation, ARequest, CallHooks(*this, this));
}

// Sends the text with no hooks, so no events are raised even on an instance that has them set. It
// does not run the probe itself, which keeps RaiseIfServiceNotReachable from recursing into
// another probe.
std::string TZTLWebServiceClientWrapper::EchoTest(const std::string& AText) {
  const TSoapInvoker invoker = Invoker();
  soap::TObject request = invoker.NewRequest("EchoTest");
  request.SetString("toEcho", AText);
  return invoker.Invoke("EchoTest", request).GetString("EchoTestResult");
}

// A mismatch throws with both texts; the received one is cut to its first 200 characters and
// passed through MakeXmlSafe, so a 1000-character error page shows only its first 200. Errors from
// the exchange itself propagate from EchoTest unchanged.
void TZTLWebServiceClientWrapper::RaiseIfServiceNotReachable(const TSettingsSource& ASettings) {
  TZTLWebServiceClientWrapper probe(ASettings);
  const std::string answer = probe.EchoTest(kPingText);
  if (answer != kPingText)
    throw EServiceUnreachable(std::string("EchoTest failed - Out=\"") + kPingText + "\" In=\"" +
                              soap::MakeXmlSafe(answer.substr(0, 200)) + "\"");
}

bool TZTLWebServiceClientWrapper::ReadFileBytes(const std::string& AFileName, std::vector<uint8_t>& ABytes) {
  if (AFileName.empty()) return false;
  const int fd = ::open(AFileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  // Only regular files pass, so a directory, pipe or device gives false even when it opens.
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (ok) {
    // Sized once from fstat. A file that grows afterwards is read only up to this size, and one
    // that shrinks makes read return 0 and the whole read fail.
    ABytes.assign(static_cast<std::size_t>(st.st_size), 0);
    std::size_t done = 0;
    while (ok && done < ABytes.size()) {
      // Reads at most 2048 bytes per call. A 5000-byte file takes reads of 2048, 2048 and 904 when
      // each is filled; a short read simply loops again from the new offset.
      const ssize_t n = ::read(fd, ABytes.data() + done, std::min<std::size_t>(2048, ABytes.size() - done));
      if (n <= 0)
        ok = false;
      else
        done += static_cast<std::size_t>(n);
    }
  }
  ::close(fd);
  // A failed read leaves ABytes empty rather than half-filled, so callers can rely on the result
  // alone.
  if (!ok) ABytes.clear();
  return ok;
}

// Built anew for each operation. The lambda captures this, so the returned object must not outlive
// the wrapper, and every call it makes goes through Call with its probe and events.
TZtlServiceOperations TZTLWebServiceClientWrapper::Operations() {
  return TZtlServiceOperations(ServiceSoapDescription(),
                               [this](const std::string& AOperation, const soap::TObject& ARequest) {
                                 return Call(AOperation, ARequest);
                               });
}

bool TZTLWebServiceClientWrapper::GetProductNews(const TZTLWebServiceProductArray& AInstalledProducts,
                                                 TDateTime APostedSince, const std::string& ALanguage,
                                                 TZTLWebServiceProductNewsArray& ANews) {
  return Operations().GetProductNews(AInstalledProducts, APostedSince, ALanguage, ANews);
}

TZtlWebServiceErrorCode TZTLWebServiceClientWrapper::GetProductUpdateURL(
    int32_t AProductID, int32_t AMajor, int32_t AMinor, int32_t ARelease, int32_t ABuild, int32_t& ANewMajor,
    int32_t& ANewMinor, int32_t& ANewRelease, int32_t& ANewBuild, std::string& AUpdateURL) {
  return Operations().GetProductUpdateURL(AProductID, AMajor, AMinor, ARelease, ABuild, ANewMajor, ANewMinor,
                                          ANewRelease, ANewBuild, AUpdateURL);
}

bool TZTLWebServiceClientWrapper::SubmitFeedback(const std::string& ASenderEmailAddress,
                                                 const std::string& AFeedback) {
  return Operations().SubmitFeedback(ASenderEmailAddress, AFeedback);
}

std::string TZTLWebServiceClientWrapper::GetVideoURL(int32_t AProductID, const std::string& AVideoID) {
  return Operations().GetVideoURL(AProductID, AVideoID);
}

int32_t TZTLWebServiceClientWrapper::GetProductVersions(TZTLWebServiceProductArray& AProducts) {
  return Operations().GetProductVersions(AProducts);
}

bool TZTLWebServiceClientWrapper::SubmitBugReport(int32_t AProductID, const std::string& AProductVersion,
                                                  const std::string& ABody,
                                                  const std::string& ABugReportFileName,
                                                  const std::string& AScreenshotFileName,
                                                  const std::string& AZipFileName) {
  return Operations().SubmitBugReport(AProductID, AProductVersion, ABody, ABugReportFileName,
                                      AScreenshotFileName, AZipFileName);
}

bool TZTLWebServiceClientWrapper::SubmitFeedback2(const std::string& ASenderEmailAddress,
                                                  const std::string& AFeedback,
                                                  const std::vector<std::string>& AFileNames,
                                                  const std::vector<std::string>& ADescriptions) {
  return Operations().SubmitFeedback2(ASenderEmailAddress, AFeedback, AFileNames, ADescriptions);
}

int64_t TZTLWebServiceClientWrapper::Test() { return Operations().Test(); }

void TZTLWebServiceClientWrapper::LogClientError(
    const std::string& AId, int32_t AProductID, int32_t AOSMajor, int32_t AOSMinor,
    int32_t AProcessorArchitecture, const std::string& AErrorMessage, const std::string& AStackTrace,
    const std::string& AMethodName, const std::string& AClassName, int32_t AMajor, int32_t AMinor,
    int32_t ARelease, int32_t ABuild, const std::string& AParam) {
  // The service's answer is dropped by TZtlServiceOperations, so this method has nothing to
  // return.
  Operations().LogClientError(AId, AProductID, AOSMajor, AOSMinor, AProcessorArchitecture, AErrorMessage,
                              AStackTrace, AMethodName, AClassName, AMajor, AMinor, ARelease, ABuild, AParam);
}

void TZTLWebServiceClientWrapper::AddDebugLogs(soap::TObject& ARequest,
                                               const std::vector<std::string>& AFileNames,
                                               const std::vector<std::string>& ADescriptions) {
  // Checked before the array is touched, so a size mismatch leaves ARequest unchanged.
  if (AFileNames.size() != ADescriptions.size()) throw std::runtime_error("Debug file array size mismatch");
  // The array is set even when AFileNames is empty, so the request always carries debugLogs,
  // possibly with no items.
  ARequest.AssignEmptyArray("debugLogs");
  std::size_t items = 0;
  for (std::size_t i = 0; i < AFileNames.size(); ++i) {
    std::vector<uint8_t> bytes;
    // An unreadable file is skipped rather than ending the loop, so the remaining files are still
    // added before the count check below throws.
    if (!ReadFileBytes(AFileNames[i], bytes)) continue;
    std::string body;
    body.reserve(bytes.size());
    for (std::size_t k = 0; k < bytes.size(); ++k) {
      // Only the CR LF pair becomes a tag; a lone CR or LF stays as it is, and a CR as the last
      // byte is kept because k + 1 is out of range. Example: bytes a, CR, LF, b, LF give "a<br/>b"
      // followed by the LF.
      if (bytes[k] == '\r' && k + 1 < bytes.size() && bytes[k + 1] == '\n') {
        body += "<br/>";
        ++k;
      } else {
        body += static_cast<char>(bytes[k]);
      }
    }
    ARequest.AddItem("debugLogs").SetString("Description", ADescriptions[i]).SetString("LogBody", body);
    ++items;
  }
  // items counts only files that were read, so any skipped file makes this throw; by then the
  // request already holds the items added so far.
  if (items != AFileNames.size()) throw std::runtime_error("");
}

// fService is kept by reference; the descriptions returned by ServiceSoapDescription are function
// statics, so they outlive any instance.
TZtlServiceOperations::TZtlServiceOperations(const soap::TServiceDef& AService, TCall ACall)
    : fService(AService), fCall(std::move(ACall)) {}

// AOperation must name an operation in fService; the request starts empty, typed by that
// operation's request definition.
soap::TObject TZtlServiceOperations::NewRequest(const char* AOperation) const {
  return soap::TObject(fService.Operation(AOperation).Request);
}

bool TZtlServiceOperations::GetProductNews(const TZTLWebServiceProductArray& AInstalledProducts,
                                           TDateTime APostedSince, const std::string& ALanguage,
                                           TZTLWebServiceProductNewsArray& ANews) {
  soap::TObject request = NewRequest("GetProductNews");
  request.AssignEmptyArray("installedProducts");
  for (const TZTLWebServiceProduct& p : AInstalledProducts)
    request.AddItem("installedProducts")
        .SetInt("ProductID", p.ProductID)
        .SetInt("MajorVersion", p.MajorVersion)
        .SetInt("MinorVersion", p.MinorVersion)
        .SetInt("Release", p.Release)
        .SetInt("Build", p.Build);
  request.SetDateTime("postedSince", APostedSince);
  request.SetString("language", ALanguage);
  const soap::TObject response = fCall("GetProductNews", request);
  // Cleared only after the exchange returns, so a throwing call leaves the caller's array as it
  // was.
  ANews.clear();
  for (const soap::TObject& n : response.GetItems("GetProductNewsResult")) {
    TZTLWebServiceProductNews news;
    news.NewsID = static_cast<int32_t>(n.GetInt("NewsID"));
    news.ForProductID = static_cast<int32_t>(n.GetInt("ForProductID"));
    news.NewsHeadline = n.GetString("Headline");
    news.NewsFullStoryURL = n.GetString("FullStoryURL");
    news.NewsShortText = n.GetString("ShortText");
    news.NewsPostingDate = n.GetDateTime("PostingDate");
    ANews.push_back(std::move(news));
  }
  // True only when the service returned at least one news item.
  return !ANews.empty();
}

TZtlWebServiceErrorCode TZtlServiceOperations::GetProductUpdateURL(
    int32_t AProductID, int32_t AMajor, int32_t AMinor, int32_t ARelease, int32_t ABuild, int32_t& ANewMajor,
    int32_t& ANewMinor, int32_t& ANewRelease, int32_t& ANewBuild, std::string& AUpdateURL) {
  soap::TObject request = NewRequest("GetProductUpdateURL");
  request.SetInt("ProductID", AProductID)
      .SetInt("CurrentMajor", AMajor)
      .SetInt("CurrentMinor", AMinor)
      .SetInt("CurrentRelease", ARelease)
      .SetInt("CurrentBuild", ABuild);
  const soap::TObject r = fCall("GetProductUpdateURL", request);
  // The out-parameters are written before the result code is examined, so they hold the service's
  // values even when the code is Error.
  ANewMajor = static_cast<int32_t>(r.GetInt("NewCurrentMajor"));
  ANewMinor = static_cast<int32_t>(r.GetInt("NewCurrentMinor"));
  ANewRelease = static_cast<int32_t>(r.GetInt("NewCurrentRelease"));
  ANewBuild = static_cast<int32_t>(r.GetInt("NewCurrentBuild"));
  AUpdateURL = r.GetString("UpdateURL");
  // The code arrives as the enum's text and is matched by name against the three names the
  // description lists.
  const std::string code = r.GetEnum("GetProductUpdateURLResult");
  if (code == "UpToDate") return TZtlWebServiceErrorCode::ecUpToDate;
  if (code == "UpdateAvailable") return TZtlWebServiceErrorCode::ecUpdateAvailable;
  if (code == "Error") return TZtlWebServiceErrorCode::ecError;
  return static_cast<TZtlWebServiceErrorCode>(3);
}

bool TZtlServiceOperations::SubmitFeedback(const std::string& ASenderEmailAddress,
                                           const std::string& AFeedback) {
  soap::TObject request = NewRequest("SubmitFeedback");
  request.SetString("senderEmailAddress", ASenderEmailAddress).SetString("Feedback", AFeedback);
  return fCall("SubmitFeedback", request).GetBool("SubmitFeedbackResult");
}

std::string TZtlServiceOperations::GetVideoURL(int32_t AProductID, const std::string& AVideoID) {
  soap::TObject request = NewRequest("GetVideoURL");
  request.SetInt("productID", AProductID).SetString("videoID", AVideoID);
  return fCall("GetVideoURL", request).GetString("GetVideoURLResult");
}

int32_t TZtlServiceOperations::GetProductVersions(TZTLWebServiceProductArray& AProducts) {
  const soap::TObject request = NewRequest("GetProductVersions");
  const soap::TObject r = fCall("GetProductVersions", request);
  const auto& items = r.GetItems("GetProductVersionsResult");
  // An empty result returns 0 and leaves AProducts as it was; a non-empty one replaces its
  // contents, and the returned count is the item count narrowed to int32_t.
  if (items.empty()) return 0;
  AProducts.clear();
  for (const soap::TObject& p : items)
    AProducts.push_back({static_cast<int32_t>(p.GetInt("ProductID")),
                         static_cast<int32_t>(p.GetInt("MajorVersion")),
                         static_cast<int32_t>(p.GetInt("MinorVersion")),
                         static_cast<int32_t>(p.GetInt("Release")), static_cast<int32_t>(p.GetInt("Build"))});
  return static_cast<int32_t>(items.size());
}

bool TZtlServiceOperations::SubmitBugReport(int32_t AProductID, const std::string& AProductVersion,
                                            const std::string& ABody, const std::string& ABugReportFileName,
                                            const std::string& AScreenshotFileName,
                                            const std::string& AZipFileName) {
  soap::TObject request = NewRequest("SubmitBugReport");
  request.SetInt("productID", AProductID)
      .SetString("productVersion", AProductVersion)
      .SetString("body", ABody);
  // One buffer serves all three files: ReadFileBytes reassigns it on success and clears it on
  // failure, so its moved-from state after SetBytes does not matter, and an unreadable file leaves
  // its field unset.
  std::vector<uint8_t> bytes;
  if (TZTLWebServiceClientWrapper::ReadFileBytes(ABugReportFileName, bytes))
    request.SetBytes("bugReportFile", std::move(bytes));
  if (TZTLWebServiceClientWrapper::ReadFileBytes(AScreenshotFileName, bytes))
    request.SetBytes("screenshotFile", std::move(bytes));
  if (TZTLWebServiceClientWrapper::ReadFileBytes(AZipFileName, bytes))
    request.SetBytes("zipFile", std::move(bytes));
  return fCall("SubmitBugReport", request).GetBool("SubmitBugReportResult");
}

bool TZtlServiceOperations::SubmitFeedback2(const std::string& ASenderEmailAddress,
                                            const std::string& AFeedback,
                                            const std::vector<std::string>& AFileNames,
                                            const std::vector<std::string>& ADescriptions) {
  soap::TObject request = NewRequest("SubmitFeedback2");
  request.SetString("senderEmailAddress", ASenderEmailAddress).SetString("Feedback", AFeedback);
  // AddDebugLogs throws before fCall runs, so a size mismatch or an unreadable file means no
  // exchange at all, not even the probe.
  TZTLWebServiceClientWrapper::AddDebugLogs(request, AFileNames, ADescriptions);
  return fCall("SubmitFeedback2", request).GetBool("SubmitFeedback2Result");
}

int64_t TZtlServiceOperations::Test() {
  const soap::TObject request = NewRequest("test");
  // testResult is described as a Long, hence the 64-bit return.
  return fCall("test", request).GetInt("testResult");
}

void TZtlServiceOperations::LogClientError(const std::string& AId, int32_t AProductID, int32_t AOSMajor,
                                           int32_t AOSMinor, int32_t AProcessorArchitecture,
                                           const std::string& AErrorMessage, const std::string& AStackTrace,
                                           const std::string& AMethodName, const std::string& AClassName,
                                           int32_t AMajor, int32_t AMinor, int32_t ARelease, int32_t ABuild,
                                           const std::string& AParam) {
  soap::TObject request = NewRequest("LogClientError");
  request.SetString("id", AId)
      .SetInt("productID", AProductID)
      .SetInt("operatingSystemMajorVersion", AOSMajor)
      .SetInt("operatingSystemMinorVersion", AOSMinor)
      .SetInt("processorArchitecture", AProcessorArchitecture)
      .SetString("errorMessage", AErrorMessage)
      .SetString("stackTrace", AStackTrace)
      .SetString("clientmethodName", AMethodName)
      .SetString("clientclassName", AClassName)
      .SetInt("majorVersion", AMajor)
      .SetInt("minorVersion", AMinor)
      .SetInt("releaseVersion", ARelease)
      .SetInt("buildVersion", ABuild)
      .SetString("param", AParam);
  // The description gives LogClientError an empty response, so the returned object is discarded.
  fCall("LogClientError", request);
}
