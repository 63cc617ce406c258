#pragma once
// IZtlWebServiceClient over the described service: plain arguments in, plain records out.
// Before every operation an echo test on a separate instance proves that the service answers.
// The settings are read at each call, so an instance keeps no state between calls and may serve
// several threads.

#include <functional>

#include "services/ServiceSettings.h"
#include "services/SoapInvoker.h"
#include "services/UnitCode_IZtlWebServiceClient.h"

class TZTLWebServiceClientWrapper final : public IZtlWebServiceClient {
 public:
  using TSettingsSource = std::function<TWebServiceSettings()>;
  explicit TZTLWebServiceClientWrapper(TSettingsSource ASettings = &ReadWebServiceSettings);

  bool GetProductNews(const TZTLWebServiceProductArray& AInstalledProducts, TDateTime APostedSince,
                      const std::string& ALanguage, TZTLWebServiceProductNewsArray& ANews) override;
  TZtlWebServiceErrorCode GetProductUpdateURL(int32_t AProductID, int32_t AMajor, int32_t AMinor, int32_t ARelease,
                                              int32_t ABuild, int32_t& ANewMajor, int32_t& ANewMinor,
                                              int32_t& ANewRelease, int32_t& ANewBuild,
                                              std::string& AUpdateURL) override;
  bool SubmitFeedback(const std::string& ASenderEmailAddress, const std::string& AFeedback) override;
  std::string GetVideoURL(int32_t AProductID, const std::string& AVideoID) override;
  int32_t GetProductVersions(TZTLWebServiceProductArray& AProducts) override;
  bool SubmitBugReport(int32_t AProductID, const std::string& AProductVersion, const std::string& ABody,
                       const std::string& ABugReportFileName, const std::string& AScreenshotFileName,
                       const std::string& AZipFileName) override;
  bool SubmitFeedback2(const std::string& ASenderEmailAddress, const std::string& AFeedback,
                       const std::vector<std::string>& AFileNames,
                       const std::vector<std::string>& ADescriptions) override;
  int64_t Test() override;
  void LogClientError(const std::string& AId, int32_t AProductID, int32_t AOSMajor, int32_t AOSMinor,
                      int32_t AProcessorArchitecture, const std::string& AErrorMessage, const std::string& AStackTrace,
                      const std::string& AMethodName, const std::string& AClassName, int32_t AMajor, int32_t AMinor,
                      int32_t ARelease, int32_t ABuild, const std::string& AParam) override;

  std::string EchoTest(const std::string& AText);
  // Echoes "ZTL Ping Test" through a new instance; EServiceUnreachable when the echo differs.
  static void RaiseIfServiceNotReachable(const TSettingsSource& ASettings = &ReadWebServiceSettings);

  // Reads a whole file; false when it is missing or cannot be read whole.
  static bool ReadFileBytes(const std::string& AFileName, std::vector<uint8_t>& ABytes);

 private:
  TSoapInvoker Invoker() const;
  soap::TObject Call(const std::string& AOperation, const soap::TObject& ARequest);

  TSettingsSource fSettings;
};
