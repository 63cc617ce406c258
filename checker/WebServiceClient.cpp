/*
 * Reads the service location from the machine settings and runs each service operation as a
 * checked SOAP call. A wrapper method builds a TZtlServiceOperations whose callback is Call. Call
 * first runs the echo test with its own invoker and then invokes the operation with the wrapper's
 * hooks, so the settings source is called twice per operation. The updater and TCheckerService
 * create a fresh wrapper per request and turn the service's codes into TUpdateResult values.
 */
#include "checker/WebServiceClient.h"

#include "checker/DebugLog.h"
#include "checker/RegisteredApps.h"
#include "platform/Registry.h"
#include "services/SoapInvoker.h"
#include "services/ZtlWebServiceClientWrapper.h"
#include "services/ztlservice2.h"

namespace checker {

namespace {

constexpr char kPingText[] = "ZTL Ping Test";

// Built from the settings passed in each time, so a settings change takes effect on the next
// operation.
TSoapInvoker Invoker(const TWebServiceSettings& ASettings) {
  return TSoapInvoker(ZTLService2SoapDescription(), ASettings.ServiceUrl, ASettings.Namespace,
                      ASettings.CertificateAuthorityFile);
}

soap::TObject NewRequest(const char* AOperation) {
  return soap::TObject(ZTLService2SoapDescription().Operation(AOperation).Request);
}

// Why the service is out of reach, as the user is told: a setting that is missing is named, as
// whoever sets up the computer has to add it.
std::string UnreachableReason(const std::exception* ACause) {
  // dynamic_cast of null yields null, so UnreachableReason(nullptr) and every other exception type
  // fall through to the generic text, as does an ENotConfigured whose setting name is empty.
  const auto* missing = dynamic_cast<const ENotConfigured*>(ACause);
  if (missing && !missing->Setting().empty())
    return "The update service is not set up on this computer: its setting \"" + missing->Setting() +
           "\" is missing from the machine settings.";
  return "The update service could not be reached.";
}

}  // namespace

TWebServiceSettings ReadCheckerServiceSettings() {
  namespace reg = platform::Registry;
  auto key = reg::OpenKey(reg::THive::LocalMachine, kProductsKey, reg::TAccess::Read);
  // An absent key, an absent value and an empty value all count as missing; a required one raises
  // ENotConfigured carrying the value's name.
  auto read = [&](const char* AName, bool ARequired) -> std::string {
    if (key && key->ValueExists(AName)) {
      const std::string value = key->ReadString(AName);
      if (!value.empty()) return value;
    }
    if (ARequired)
      throw ENotConfigured(std::string("The web service is not configured (\"") + AName + "\")", AName);
    return {};
  };
  TWebServiceSettings settings;
  // Read first, so a missing endpoint is the one reported when both required values are absent.
  std::string endpoint = read("WebServiceEndpoint", true);
  if (endpoint.back() != '/') endpoint += '/';
  settings.ServiceUrl = endpoint + kService2Page;
  settings.Namespace = read("WebServiceNamespace", true);
  settings.CertificateAuthorityFile = read("CertificateAuthorityFile", false);
  return settings;
}

TZTLWebServiceClientWrapper::TZTLWebServiceClientWrapper(TSettingsSource ASettings)
    : fSettings(std::move(ASettings)) {}

soap::TObject TZTLWebServiceClientWrapper::Call(const std::string& AOperation,
                                                const soap::TObject& ARequest) {
  // If the echo test raises, the operation itself is never sent.
  RaiseIfServiceNotReachable(fSettings);
  return Invoker(fSettings())
      .Invoke(AOperation, ARequest, ::TZTLWebServiceClientWrapper::CallHooks(*this, this));
}

void TZTLWebServiceClientWrapper::RaiseIfServiceNotReachable(const TSettingsSource& ASettings) {
  std::string answer;
  try {
    const TSoapInvoker invoker = Invoker(ASettings());
    soap::TObject request = NewRequest("EchoTest");
    request.SetString("toEcho", kPingText);
    // Inside the try, so a missing setting, a transport error or a missing result field all end in
    // the handler below.
    answer = invoker.Invoke("EchoTest", request).GetString("EchoTestResult");
  } catch (const std::exception& error) {
    const std::string text = ExceptionClassName(error) + ":" + error.what();
    LogMethodMessage("Exception - " + text, "TZTLWebServiceClientWrapper", "RaiseIfServiceNotReachable");
    // The original exception is passed on so a missing setting can be named to the user; the
    // technical text goes to the log and into the exception.
    throw EServiceUnreachable("EchoTest failed - " + text + "\"", UnreachableReason(&error));
  }
  // Outside the try so this mismatch is not caught, logged and rewrapped by the handler above. The
  // echo is cut to 200 characters and made XML-safe before it enters the message.
  if (answer != kPingText) {
    throw EServiceUnreachable(std::string("EchoTest failed - Out=\"") + kPingText + "\" In=\"" +
                                  soap::MakeXmlSafe(answer.substr(0, 200)) + "\"",
                              UnreachableReason(nullptr));
  }
}

TZtlServiceOperations TZTLWebServiceClientWrapper::Operations() {
  // The result holds a callback into this wrapper, so it is used only inside the calling method
  // and must not outlive the wrapper.
  return TZtlServiceOperations(ZTLService2SoapDescription(),
                               [this](const std::string& AOperation, const soap::TObject& ARequest) {
                                 return Call(AOperation, ARequest);
                               });
}

bool TZTLWebServiceClientWrapper::GetProductNews(const TZTLWebServiceProductArray& AInstalledProducts,
                                                 TDateTime APostedSince, const std::string& ALanguage,
                                                 TZTLWebServiceProductNewsArray& ANews) {
  return Operations().GetProductNews(AInstalledProducts, APostedSince, ALanguage, ANews);
}

TZtlWebServiceErrorCode TZTLWebServiceClientWrapper::GetProductUpdateURL(std::int32_t AProductID,
                                                                         const TBuildNumbers& AVersion,
                                                                         TBuildNumbers& ANewVersion,
                                                                         std::string& AUpdateURL) {
  // The service's int32 numbers are narrowed to uint16 below, which wraps: 65537 becomes 1. The
  // locals start at 0, and whatever the operation leaves in them is copied out, whatever the
  // returned code.
  std::int32_t major = 0, minor = 0, release = 0, build = 0;
  const TZtlWebServiceErrorCode code =
      Operations().GetProductUpdateURL(AProductID, AVersion.Major, AVersion.Minor, AVersion.Release,
                                       AVersion.Build, major, minor, release, build, AUpdateURL);
  ANewVersion.Major = static_cast<std::uint16_t>(major);
  ANewVersion.Minor = static_cast<std::uint16_t>(minor);
  ANewVersion.Release = static_cast<std::uint16_t>(release);
  ANewVersion.Build = static_cast<std::uint16_t>(build);
  return code;
}

std::int32_t TZTLWebServiceClientWrapper::GetProductVersions(TZTLWebServiceProductArray& AProducts) {
  return Operations().GetProductVersions(AProducts);
}

bool TZTLWebServiceClientWrapper::SubmitBugReport(std::int32_t AProductID, const std::string& AProductVersion,
                                                  const std::string& ABody,
                                                  const std::string& ABugReportFileName,
                                                  const std::string& AScreenshotFileName,
                                                  const std::string& AZipFileName) {
  return Operations().SubmitBugReport(AProductID, AProductVersion, ABody, ABugReportFileName,
                                      AScreenshotFileName, AZipFileName);
}

std::string TZTLWebServiceClientWrapper::GetVideoURL(std::int32_t AProductID, const std::string& AVideoID) {
  return Operations().GetVideoURL(AProductID, AVideoID);
}

bool TZTLWebServiceClientWrapper::SubmitFeedback(const std::string& ASenderEmailAddress,
                                                 const std::string& AFeedback) {
  return Operations().SubmitFeedback(ASenderEmailAddress, AFeedback);
}

bool TZTLWebServiceClientWrapper::SubmitFeedback2(const std::string& ASenderEmailAddress,
                                                  const std::string& AFeedback,
                                                  const std::vector<std::string>& AFileNames,
                                                  const std::vector<std::string>& ADescriptions) {
  return Operations().SubmitFeedback2(ASenderEmailAddress, AFeedback, AFileNames, ADescriptions);
}

TZTLProductUpdater::TZTLProductUpdater(std::int32_t AProductID,
                                       TZTLWebServiceClientWrapper::TSettingsSource ASettings)
    : fProductID(AProductID), fSettings(std::move(ASettings)) {}

TUpdateResult TZTLProductUpdater::CheckForUpdates(const std::string& AExecutable, std::string& AUpdateURL) {
  // EServiceUnreachable is handled ahead of the general handler, so an unreachable service gives
  // its own result and no error log entry.
  try {
    const TBuildNumbers version = GetVersionNumbers(AExecutable, true);
    TZTLWebServiceClientWrapper client(fSettings);
    const TZtlWebServiceErrorCode code =
        client.GetProductUpdateURL(fProductID, version, NewVersion, UpdateURL);
    // If anything raises before this point, AUpdateURL is left unchanged.
    AUpdateURL = UpdateURL;
    switch (code) {
      case TZtlWebServiceErrorCode::ecUpToDate:
        return TUpdateResult::urUpToDate;
      case TZtlWebServiceErrorCode::ecUpdateAvailable:
        return TUpdateResult::urUpdateAvailable;
      case TZtlWebServiceErrorCode::ecError:
        return TUpdateResult::urError;
      // Any other code, including one outside the known values, becomes urUnknown.
      default:
        return TUpdateResult::urUnknown;
    }
  } catch (const EServiceUnreachable&) {
    return TUpdateResult::urServerUnreachable;
  } catch (const std::exception& error) {
    LogMethodError("Exception - " + ExceptionClassName(error) + ":" + error.what(), eoSilent,
                   "CheckForUpdates", "TZTLProductUpdater");
    return TUpdateResult::urUnknown;
  }
}

TUpdateResult TZTLProductUpdater::CheckForUpdates(std::string& AUpdateURL) {
  // On Linux this path names the running program's own executable, so its version is the one sent.
  return CheckForUpdates("/proc/self/exe", AUpdateURL);
}

TCheckerService::TCheckerService(TZTLWebServiceClientWrapper::TSettingsSource ASettings)
    : fSettings(std::move(ASettings)) {}

TZTLWebServiceProductNewsArray TCheckerService::GetProductNews(const TZTLWebServiceProductArray& AProducts,
                                                               TDateTime APostedSince) {
  TZTLWebServiceClientWrapper client(fSettings);
  TZTLWebServiceProductNewsArray news;
  // No language is passed and the bool result is not checked: the caller gets whatever news was
  // filled in, possibly none.
  client.GetProductNews(AProducts, APostedSince, "", news);
  return news;
}

TUpdateAnswer TCheckerService::CheckForUpdates(std::int32_t AProductID, const std::string& AExecutable) {
  // A new updater per check; its NewVersion is copied out whatever the result.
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
