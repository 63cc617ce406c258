#pragma once
// The checker's web-service client and per-product updater, over the older service description
// (page "ztlservice2.asmx") with the shared SOAP codec and HTTPS transport. Every operation
// starts with an echo test; every failure to reach the service surfaces as EServiceUnreachable.
// The client's events are raised on the calling thread around the operation's own exchange (the
// echo test's second client raises none): OnBeforeWebServiceCall, OnProgress while the request
// goes out (ddWrite) and the answer comes in (ddRead), OnAfterWebServiceCall once it answered.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "checker/Checks.h"
#include "services/IZtlWebServiceClient.h"
#include "services/ServiceSettings.h"
#include "services/SoapCodec.h"

class TZtlServiceOperations;

namespace checker {

// Machine hive "Software\ZTL\Kestrun": "WebServiceEndpoint", "WebServiceNamespace" and the
// optional "CertificateAuthorityFile". Raises ENotConfigured naming the first missing value.
TWebServiceSettings ReadCheckerServiceSettings();

class TZTLWebServiceClientWrapper {
 public:
  using TSettingsSource = std::function<TWebServiceSettings()>;
  explicit TZTLWebServiceClientWrapper(TSettingsSource ASettings = &ReadCheckerServiceSettings);

  bool GetProductNews(const TZTLWebServiceProductArray& AInstalledProducts, TDateTime APostedSince,
                      const std::string& ALanguage, TZTLWebServiceProductNewsArray& ANews);
  // A received code outside the three known ones comes back as a value outside them.
  TZtlWebServiceErrorCode GetProductUpdateURL(std::int32_t AProductID, const TBuildNumbers& AVersion,
                                              TBuildNumbers& ANewVersion, std::string& AUpdateURL);
  std::int32_t GetProductVersions(TZTLWebServiceProductArray& AProducts);
  bool SubmitBugReport(std::int32_t AProductID, const std::string& AProductVersion, const std::string& ABody,
                       const std::string& ABugReportFileName, const std::string& AScreenshotFileName,
                       const std::string& AZipFileName);
  std::string GetVideoURL(std::int32_t AProductID, const std::string& AVideoID);
  bool SubmitFeedback(const std::string& ASenderEmailAddress, const std::string& AFeedback);
  // Raises "Debug file array size mismatch" (nothing sent) when the arrays differ in length, and
  // an empty message when a file cannot be read.
  bool SubmitFeedback2(const std::string& ASenderEmailAddress, const std::string& AFeedback,
                       const std::vector<std::string>& AFileNames,
                       const std::vector<std::string>& ADescriptions);

  TWebServiceCallProgress OnProgress;
  TWebServiceCallEvent OnBeforeWebServiceCall;
  TWebServiceCallEvent OnAfterWebServiceCall;

  // Echoes "ZTL Ping Test" through a second client. A differing echo raises EServiceUnreachable
  // as it is; any other failure is logged and raised as EServiceUnreachable.
  static void RaiseIfServiceNotReachable(const TSettingsSource& ASettings);

 private:
  TZtlServiceOperations Operations();
  soap::TObject Call(const std::string& AOperation, const soap::TObject& ARequest);
  TSettingsSource fSettings;
};

class TZTLProductUpdater {
 public:
  explicit TZTLProductUpdater(
      std::int32_t AProductID,
      TZTLWebServiceClientWrapper::TSettingsSource ASettings = &ReadCheckerServiceSettings);
  // Asks for an update of the executable's stamped version (0.0.0.0 without one).
  TUpdateResult CheckForUpdates(const std::string& AExecutable, std::string& AUpdateURL);
  // The same for the running program's own executable.
  TUpdateResult CheckForUpdates(std::string& AUpdateURL);
  TBuildNumbers NewVersion;
  std::string UpdateURL;

 private:
  std::int32_t fProductID;
  TZTLWebServiceClientWrapper::TSettingsSource fSettings;
};

// The checks' access to the service: a client per news request, an updater per product check.
class TCheckerService : public ICheckerService {
 public:
  explicit TCheckerService(
      TZTLWebServiceClientWrapper::TSettingsSource ASettings = &ReadCheckerServiceSettings);
  TZTLWebServiceProductNewsArray GetProductNews(const TZTLWebServiceProductArray& AProducts,
                                                TDateTime APostedSince) override;
  TUpdateAnswer CheckForUpdates(std::int32_t AProductID, const std::string& AExecutable) override;

 private:
  TZTLWebServiceClientWrapper::TSettingsSource fSettings;
};

}  // namespace checker
