/*
 * Declares the client interface for the product's web service, with the plain records and callback
 * types its calls use. Product records carry an ID and a four-part version. News records carry a
 * headline, a link, a short text and a posting date for one product. Calls hand their results back
 * through reference parameters or return values, and the progress and event callbacks receive
 * their sender as an untyped pointer. The exceptions EZTLServiceError and its subclass
 * EServiceUnreachable are declared here; the subclass keeps a user-facing reason apart from the
 * message meant for the log.
 */
#pragma once
// The program's way to call the maker's web service, and the plain records it answers with.

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/DateTimeUtils.h"

// The interface identifier, kept as a braced string constant beside the interface it names.
inline constexpr char IID_IZtlWebServiceClient[] = "{408CDEA5-9CA7-45F9-BA5B-8C951CFF398B}";

// An installed or published product: its ID plus the four version parts,
// Major.Minor.Release.Build, all 0 until set.
struct TZTLWebServiceProduct {
  int32_t ProductID = 0;
  int32_t MajorVersion = 0;
  int32_t MinorVersion = 0;
  int32_t Release = 0;
  int32_t Build = 0;
};
using TZTLWebServiceProductArray = std::vector<TZTLWebServiceProduct>;

struct TZTLWebServiceProductNews {
  int32_t NewsID = 0;
  int32_t ForProductID = 0;
  std::string NewsHeadline;
  std::string NewsFullStoryURL;
  std::string NewsShortText;
  TDateTime NewsPostingDate = 0;
};
using TZTLWebServiceProductNewsArray = std::vector<TZTLWebServiceProductNews>;

// Progress of a call: data being posted (ddWrite) or received (ddRead).
enum class TWebServiceDataDirection { ddRead, ddWrite };
using TWebServiceCallProgress =
    std::function<void(void* ASender, TWebServiceDataDirection ADirection, int32_t ADone, int32_t ATotal)>;
// Before and after the exchange of a call.
using TWebServiceCallEvent = std::function<void(void* ASender)>;

// A received name outside the three is passed on as a value outside them.
enum class TZtlWebServiceErrorCode : int32_t { ecUpToDate = 0, ecUpdateAvailable = 1, ecError = 2 };

// Base of the client's exceptions, so one catch of it also takes EServiceUnreachable.
class EZTLServiceError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
class EServiceUnreachable : public EZTLServiceError {
 public:
  using EZTLServiceError::EZTLServiceError;
  // AReason: what a user is told, one sentence without the program's own names; the message is
  // for the log.
  EServiceUnreachable(const std::string& AMessage, std::string AReason)
      : EZTLServiceError(AMessage), fReason(std::move(AReason)) {}
  // Empty when the exception was built through the inherited one-argument constructor.
  const std::string& Reason() const { return fReason; }

 private:
  std::string fReason;
};

class IZtlWebServiceClient {
 public:
  virtual ~IZtlWebServiceClient() = default;
  // Takes the installed products, a posting-date cut-off and a language; the news items come back
  // through ANews.
  virtual bool GetProductNews(const TZTLWebServiceProductArray& AInstalledProducts, TDateTime APostedSince,
                              const std::string& ALanguage, TZTLWebServiceProductNewsArray& ANews) = 0;
  // The current version goes in as five values; the offered version and its URL come back through
  // the references. The result may hold a value outside the three enumerators.
  virtual TZtlWebServiceErrorCode GetProductUpdateURL(int32_t AProductID, int32_t AMajor, int32_t AMinor,
                                                      int32_t ARelease, int32_t ABuild, int32_t& ANewMajor,
                                                      int32_t& ANewMinor, int32_t& ANewRelease,
                                                      int32_t& ANewBuild, std::string& AUpdateURL) = 0;
  virtual bool SubmitFeedback(const std::string& ASenderEmailAddress, const std::string& AFeedback) = 0;
  virtual std::string GetVideoURL(int32_t AProductID, const std::string& AVideoID) = 0;
  virtual int32_t GetProductVersions(TZTLWebServiceProductArray& AProducts) = 0;
  virtual bool SubmitBugReport(int32_t AProductID, const std::string& AProductVersion,
                               const std::string& ABody, const std::string& ABugReportFileName,
                               const std::string& AScreenshotFileName, const std::string& AZipFileName) = 0;
  virtual bool SubmitFeedback2(const std::string& ASenderEmailAddress, const std::string& AFeedback,
                               const std::vector<std::string>& AFileNames,
                               const std::vector<std::string>& ADescriptions) = 0;
  virtual int64_t Test() = 0;
  virtual void LogClientError(const std::string& AId, int32_t AProductID, int32_t AOSMajor, int32_t AOSMinor,
                              int32_t AProcessorArchitecture, const std::string& AErrorMessage,
                              const std::string& AStackTrace, const std::string& AMethodName,
                              const std::string& AClassName, int32_t AMajor, int32_t AMinor, int32_t ARelease,
                              int32_t ABuild, const std::string& AParam) = 0;
};
