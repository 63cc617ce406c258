#pragma once
// IZtlWebServiceClient over the described service: plain arguments in, plain records out.
// Before every operation an echo test on a separate instance proves that the service answers.
// The settings are read at each call, so an instance keeps no state between calls besides its
// events. The events are raised on the calling thread, around the operation's own exchange (the
// echo test's separate instance raises none): OnBeforeWebServiceCall, OnProgress while the
// request goes out (ddWrite) and the answer comes in (ddRead), then OnAfterWebServiceCall when
// an answer came back. An instance whose events are set serves one thread at a time.

#include <functional>

#include "services/IZtlWebServiceClient.h"
#include "services/ServiceSettings.h"
#include "services/SoapInvoker.h"

// The operations as every generation of the service carries them: each request built from the
// plain arguments over AService's description, sent through ACall (the client's own exchange,
// with its echo test and events), and its answer read back into plain records.
class TZtlServiceOperations {
 public:
  using TCall = std::function<soap::TObject(const std::string& AOperation, const soap::TObject& ARequest)>;
  TZtlServiceOperations(const soap::TServiceDef& AService, TCall ACall);

  bool GetProductNews(const TZTLWebServiceProductArray& AInstalledProducts, TDateTime APostedSince,
                      const std::string& ALanguage, TZTLWebServiceProductNewsArray& ANews);
  // A received code outside the three known ones comes back as a value outside them.
  TZtlWebServiceErrorCode GetProductUpdateURL(int32_t AProductID, int32_t AMajor, int32_t AMinor,
                                              int32_t ARelease, int32_t ABuild, int32_t& ANewMajor,
                                              int32_t& ANewMinor, int32_t& ANewRelease, int32_t& ANewBuild,
                                              std::string& AUpdateURL);
  bool SubmitFeedback(const std::string& ASenderEmailAddress, const std::string& AFeedback);
  std::string GetVideoURL(int32_t AProductID, const std::string& AVideoID);
  int32_t GetProductVersions(TZTLWebServiceProductArray& AProducts);
  bool SubmitBugReport(int32_t AProductID, const std::string& AProductVersion, const std::string& ABody,
                       const std::string& ABugReportFileName, const std::string& AScreenshotFileName,
                       const std::string& AZipFileName);
  bool SubmitFeedback2(const std::string& ASenderEmailAddress, const std::string& AFeedback,
                       const std::vector<std::string>& AFileNames,
                       const std::vector<std::string>& ADescriptions);
  int64_t Test();
  void LogClientError(const std::string& AId, int32_t AProductID, int32_t AOSMajor, int32_t AOSMinor,
                      int32_t AProcessorArchitecture, const std::string& AErrorMessage,
                      const std::string& AStackTrace, const std::string& AMethodName,
                      const std::string& AClassName, int32_t AMajor, int32_t AMinor, int32_t ARelease,
                      int32_t ABuild, const std::string& AParam);

 private:
  soap::TObject NewRequest(const char* AOperation) const;

  const soap::TServiceDef& fService;
  TCall fCall;
};

class TZTLWebServiceClientWrapper final : public IZtlWebServiceClient {
 public:
  using TSettingsSource = std::function<TWebServiceSettings()>;
  explicit TZTLWebServiceClientWrapper(TSettingsSource ASettings = &ReadWebServiceSettings);

  bool GetProductNews(const TZTLWebServiceProductArray& AInstalledProducts, TDateTime APostedSince,
                      const std::string& ALanguage, TZTLWebServiceProductNewsArray& ANews) override;
  TZtlWebServiceErrorCode GetProductUpdateURL(int32_t AProductID, int32_t AMajor, int32_t AMinor,
                                              int32_t ARelease, int32_t ABuild, int32_t& ANewMajor,
                                              int32_t& ANewMinor, int32_t& ANewRelease, int32_t& ANewBuild,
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
                      int32_t AProcessorArchitecture, const std::string& AErrorMessage,
                      const std::string& AStackTrace, const std::string& AMethodName,
                      const std::string& AClassName, int32_t AMajor, int32_t AMinor, int32_t ARelease,
                      int32_t ABuild, const std::string& AParam) override;

  std::string EchoTest(const std::string& AText);
  // Echoes "ZTL Ping Test" through a new instance; EServiceUnreachable when the echo differs.
  static void RaiseIfServiceNotReachable(const TSettingsSource& ASettings = &ReadWebServiceSettings);

  // Reads a whole file; false when it is missing or cannot be read whole.
  static bool ReadFileBytes(const std::string& AFileName, std::vector<uint8_t>& ABytes);
  // Fills the "debugLogs" of a SubmitFeedback2 request: one item per file, its text with CR LF
  // as "<br/>". Raises "Debug file array size mismatch", or an empty message when a file cannot
  // be read whole.
  static void AddDebugLogs(soap::TObject& ARequest, const std::vector<std::string>& AFileNames,
                           const std::vector<std::string>& ADescriptions);

  TWebServiceCallProgress OnProgress;
  TWebServiceCallEvent OnBeforeWebServiceCall;
  TWebServiceCallEvent OnAfterWebServiceCall;

  // The hooks of one exchange that raise AOwner's events with ASender as the sender.
  template <typename TOwner>
  static TSoapCallHooks CallHooks(TOwner& AOwner, void* ASender);

 private:
  TZtlServiceOperations Operations();
  TSoapInvoker Invoker() const;
  soap::TObject Call(const std::string& AOperation, const soap::TObject& ARequest);

  TSettingsSource fSettings;
};

template <typename TOwner>
TSoapCallHooks TZTLWebServiceClientWrapper::CallHooks(TOwner& AOwner, void* ASender) {
  TSoapCallHooks hooks;
  if (AOwner.OnBeforeWebServiceCall)
    hooks.OnBeforeExecute = [&AOwner, ASender] { AOwner.OnBeforeWebServiceCall(ASender); };
  if (AOwner.OnAfterWebServiceCall)
    hooks.OnAfterExecute = [&AOwner, ASender] { AOwner.OnAfterWebServiceCall(ASender); };
  if (AOwner.OnProgress) {
    hooks.OnSendingData = [&AOwner, ASender](int32_t ASent, int32_t ATotal) {
      AOwner.OnProgress(ASender, TWebServiceDataDirection::ddWrite, ASent, ATotal);
    };
    hooks.OnReceivingData = [&AOwner, ASender](int32_t AReceived, int32_t ATotal) {
      AOwner.OnProgress(ASender, TWebServiceDataDirection::ddRead, AReceived, ATotal);
    };
  }
  return hooks;
}
