#include "checker/WebServiceClient.h"

#include "checker/DebugLog.h"
#include "checker/RegisteredApps.h"
#include "platform/Registry.h"
#include "services/SoapInvoker.h"
#include "services/UnitCode_ZtlWebServiceClientWrapper.h"
#include "services/ztlservice2.h"

namespace checker {

namespace {

constexpr char kPingText[] = "ZTL Ping Test";

TSoapInvoker Invoker(const TWebServiceSettings& ASettings) {
  return TSoapInvoker(ZTLService2SoapDescription(), ASettings.ServiceUrl, ASettings.Namespace,
                      ASettings.CertificateAuthorityFile);
}

soap::TObject NewRequest(const char* AOperation) {
  return soap::TObject(ZTLService2SoapDescription().Operation(AOperation).Request);
}

}  // namespace

TWebServiceSettings ReadCheckerServiceSettings() {
  namespace reg = platform::Registry;
  auto key = reg::OpenKey(reg::THive::LocalMachine, kProductsKey, reg::TAccess::Read);
  auto read = [&](const char* AName, bool ARequired) -> std::string {
    if (key && key->ValueExists(AName)) {
      const std::string value = key->ReadString(AName);
      if (!value.empty()) return value;
    }
    if (ARequired) throw ENotConfigured(std::string("The web service is not configured (\"") + AName + "\")");
    return {};
  };
  TWebServiceSettings settings;
  std::string endpoint = read("WebServiceEndpoint", true);
  if (endpoint.back() != '/') endpoint += '/';
  settings.ServiceUrl = endpoint + kService2Page;
  settings.Namespace = read("WebServiceNamespace", true);
  settings.CertificateAuthorityFile = read("CertificateAuthorityFile", false);
  return settings;
}

TZTLWebServiceClientWrapper::TZTLWebServiceClientWrapper(TSettingsSource ASettings) : fSettings(std::move(ASettings)) {}

soap::TObject TZTLWebServiceClientWrapper::Call(const char* AOperation, const soap::TObject& ARequest) {
  RaiseIfServiceNotReachable(fSettings);
  return Invoker(fSettings()).Invoke(AOperation, ARequest, ::TZTLWebServiceClientWrapper::CallHooks(*this, this));
}

void TZTLWebServiceClientWrapper::RaiseIfServiceNotReachable(const TSettingsSource& ASettings) {
  std::string answer;
  try {
    const TSoapInvoker invoker = Invoker(ASettings());
    soap::TObject request = NewRequest("EchoTest");
    request.SetString("toEcho", kPingText);
    answer = invoker.Invoke("EchoTest", request).GetString("EchoTestResult");
  } catch (const std::exception& error) {
    const std::string text = ExceptionClassName(error) + ":" + error.what();
    LogMethodMessage("Exception - " + text, "TZTLWebServiceClientWrapper", "RaiseIfServiceNotReachable");
    throw EServiceUnreachable("EchoTest failed - " + text + "\"");
  }
  if (answer != kPingText) {
    throw EServiceUnreachable(std::string("EchoTest failed - Out=\"") + kPingText + "\" In=\"" +
                              soap::MakeXmlSafe(answer.substr(0, 200)) + "\"");
  }
}

bool TZTLWebServiceClientWrapper::GetProductNews(const TZTLWebServiceProductArray& AInstalledProducts,
                                                 TDateTime APostedSince, const std::string& ALanguage,
                                                 TZTLWebServiceProductNewsArray& ANews) {
  soap::TObject request = NewRequest("GetProductNews");
  request.AssignEmptyArray("installedProducts");
  for (const TZTLWebServiceProduct& p : AInstalledProducts) {
    request.AddItem("installedProducts")
        .SetInt("ProductID", p.ProductID)
        .SetInt("MajorVersion", p.MajorVersion)
        .SetInt("MinorVersion", p.MinorVersion)
        .SetInt("Release", p.Release)
        .SetInt("Build", p.Build);
  }
  request.SetDateTime("postedSince", APostedSince);
  request.SetString("language", ALanguage);
  const soap::TObject response = Call("GetProductNews", request);
  ANews.clear();
  for (const soap::TObject& n : response.GetItems("GetProductNewsResult")) {
    TZTLWebServiceProductNews news;
    news.NewsID = static_cast<std::int32_t>(n.GetInt("NewsID"));
    news.ForProductID = static_cast<std::int32_t>(n.GetInt("ForProductID"));
    news.NewsHeadline = n.GetString("Headline");
    news.NewsFullStoryURL = n.GetString("FullStoryURL");
    news.NewsShortText = n.GetString("ShortText");
    news.NewsPostingDate = n.GetDateTime("PostingDate");
    ANews.push_back(std::move(news));
  }
  return !ANews.empty();
}

TZtlWebServiceErrorCode TZTLWebServiceClientWrapper::GetProductUpdateURL(std::int32_t AProductID,
                                                                        const TBuildNumbers& AVersion,
                                                                        TBuildNumbers& ANewVersion,
                                                                        std::string& AUpdateURL) {
  soap::TObject request = NewRequest("GetProductUpdateURL");
  request.SetInt("ProductID", AProductID)
      .SetInt("CurrentMajor", AVersion.Major)
      .SetInt("CurrentMinor", AVersion.Minor)
      .SetInt("CurrentRelease", AVersion.Release)
      .SetInt("CurrentBuild", AVersion.Build);
  const soap::TObject r = Call("GetProductUpdateURL", request);
  ANewVersion.Major = static_cast<std::uint16_t>(r.GetInt("NewCurrentMajor"));
  ANewVersion.Minor = static_cast<std::uint16_t>(r.GetInt("NewCurrentMinor"));
  ANewVersion.Release = static_cast<std::uint16_t>(r.GetInt("NewCurrentRelease"));
  ANewVersion.Build = static_cast<std::uint16_t>(r.GetInt("NewCurrentBuild"));
  AUpdateURL = r.GetString("UpdateURL");
  const std::string code = r.GetEnum("GetProductUpdateURLResult");
  if (code == "UpToDate") return TZtlWebServiceErrorCode::ecUpToDate;
  if (code == "UpdateAvailable") return TZtlWebServiceErrorCode::ecUpdateAvailable;
  if (code == "Error") return TZtlWebServiceErrorCode::ecError;
  return static_cast<TZtlWebServiceErrorCode>(3);
}

std::int32_t TZTLWebServiceClientWrapper::GetProductVersions(TZTLWebServiceProductArray& AProducts) {
  const soap::TObject r = Call("GetProductVersions", NewRequest("GetProductVersions"));
  const auto& items = r.GetItems("GetProductVersionsResult");
  if (items.empty()) return 0;
  AProducts.clear();
  for (const soap::TObject& p : items) {
    AProducts.push_back({static_cast<std::int32_t>(p.GetInt("ProductID")),
                         static_cast<std::int32_t>(p.GetInt("MajorVersion")),
                         static_cast<std::int32_t>(p.GetInt("MinorVersion")),
                         static_cast<std::int32_t>(p.GetInt("Release")), static_cast<std::int32_t>(p.GetInt("Build"))});
  }
  return static_cast<std::int32_t>(items.size());
}

bool TZTLWebServiceClientWrapper::SubmitBugReport(std::int32_t AProductID, const std::string& AProductVersion,
                                                  const std::string& ABody, const std::string& ABugReportFileName,
                                                  const std::string& AScreenshotFileName,
                                                  const std::string& AZipFileName) {
  soap::TObject request = NewRequest("SubmitBugReport");
  request.SetInt("productID", AProductID).SetString("productVersion", AProductVersion).SetString("body", ABody);
  std::vector<std::uint8_t> bytes;
  if (::TZTLWebServiceClientWrapper::ReadFileBytes(ABugReportFileName, bytes)) {
    request.SetBytes("bugReportFile", std::move(bytes));
  }
  if (::TZTLWebServiceClientWrapper::ReadFileBytes(AScreenshotFileName, bytes)) {
    request.SetBytes("screenshotFile", std::move(bytes));
  }
  if (::TZTLWebServiceClientWrapper::ReadFileBytes(AZipFileName, bytes)) request.SetBytes("zipFile", std::move(bytes));
  return Call("SubmitBugReport", request).GetBool("SubmitBugReportResult");
}

std::string TZTLWebServiceClientWrapper::GetVideoURL(std::int32_t AProductID, const std::string& AVideoID) {
  soap::TObject request = NewRequest("GetVideoURL");
  request.SetInt("productID", AProductID).SetString("videoID", AVideoID);
  return Call("GetVideoURL", request).GetString("GetVideoURLResult");
}

bool TZTLWebServiceClientWrapper::SubmitFeedback(const std::string& ASenderEmailAddress, const std::string& AFeedback) {
  soap::TObject request = NewRequest("SubmitFeedback");
  request.SetString("senderEmailAddress", ASenderEmailAddress).SetString("Feedback", AFeedback);
  return Call("SubmitFeedback", request).GetBool("SubmitFeedbackResult");
}

bool TZTLWebServiceClientWrapper::SubmitFeedback2(const std::string& ASenderEmailAddress, const std::string& AFeedback,
                                                  const std::vector<std::string>& AFileNames,
                                                  const std::vector<std::string>& ADescriptions) {
  soap::TObject request = NewRequest("SubmitFeedback2");
  request.SetString("senderEmailAddress", ASenderEmailAddress).SetString("Feedback", AFeedback);
  ::TZTLWebServiceClientWrapper::AddDebugLogs(request, AFileNames, ADescriptions);
  return Call("SubmitFeedback2", request).GetBool("SubmitFeedback2Result");
}

TZTLProductUpdater::TZTLProductUpdater(std::int32_t AProductID, TZTLWebServiceClientWrapper::TSettingsSource ASettings)
    : fProductID(AProductID), fSettings(std::move(ASettings)) {}

TUpdateResult TZTLProductUpdater::CheckForUpdates(const std::string& AExecutable, std::string& AUpdateURL) {
  try {
    const TBuildNumbers version = GetVersionNumbers(AExecutable, true);
    TZTLWebServiceClientWrapper client(fSettings);
    const TZtlWebServiceErrorCode code = client.GetProductUpdateURL(fProductID, version, NewVersion, UpdateURL);
    AUpdateURL = UpdateURL;
    switch (code) {
      case TZtlWebServiceErrorCode::ecUpToDate: return TUpdateResult::urUpToDate;
      case TZtlWebServiceErrorCode::ecUpdateAvailable: return TUpdateResult::urUpdateAvailable;
      case TZtlWebServiceErrorCode::ecError: return TUpdateResult::urError;
      default: return TUpdateResult::urUnknown;
    }
  } catch (const EServiceUnreachable&) {
    return TUpdateResult::urServerUnreachable;
  } catch (const std::exception& error) {
    LogMethodError("Exception - " + ExceptionClassName(error) + ":" + error.what(), eoSilent, "CheckForUpdates",
                   "TZTLProductUpdater");
    return TUpdateResult::urUnknown;
  }
}

TCheckerService::TCheckerService(TZTLWebServiceClientWrapper::TSettingsSource ASettings)
    : fSettings(std::move(ASettings)) {}

TZTLWebServiceProductNewsArray TCheckerService::GetProductNews(const TZTLWebServiceProductArray& AProducts,
                                                               TDateTime APostedSince) {
  TZTLWebServiceClientWrapper client(fSettings);
  TZTLWebServiceProductNewsArray news;
  client.GetProductNews(AProducts, APostedSince, "", news);
  return news;
}

TUpdateAnswer TCheckerService::CheckForUpdates(std::int32_t AProductID, const std::string& AExecutable) {
  TZTLProductUpdater updater(AProductID, fSettings);
  TUpdateAnswer answer;
  answer.Result = updater.CheckForUpdates(AExecutable, answer.UpdateURL);
  answer.Major = updater.NewVersion.Major;
  answer.Minor = updater.NewVersion.Minor;
  answer.Release = updater.NewVersion.Release;
  answer.Build = updater.NewVersion.Build;
  return answer;
}

}  // namespace checker
