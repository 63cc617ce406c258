/*
 * Builds the SOAP descriptions of two generations of the service from one table: the operations,
 * their request and response fields, and the record types that array fields hold. Build assembles
 * the full list and trims it for the older port type. Each public function keeps its own TTypes
 * and description as function statics, created on first use. Array fields point into the TTypes
 * instance, so the types must live as long as the description, and the order of the statics
 * ensures that.
 */
#include "services/ztlservice2.h"

namespace {

using soap::TFieldDef;
using soap::TKind;
using soap::TOperationDef;
using soap::TServiceDef;
using soap::TTypeDef;

// Field constructors that leave the remaining members at their defaults; Str, Bytes and Array set
// the third member to true, while the numeric, boolean and date kinds set it to false.
TFieldDef Str(const char* AName) { return {AName, TKind::String, true, false, nullptr, {}, {}}; }
TFieldDef Int(const char* AName) { return {AName, TKind::Int, false, false, nullptr, {}, {}}; }
TFieldDef Long(const char* AName) { return {AName, TKind::Long, false, false, nullptr, {}, {}}; }
TFieldDef Bool(const char* AName) { return {AName, TKind::Boolean, false, false, nullptr, {}, {}}; }
TFieldDef Bytes(const char* AName) { return {AName, TKind::Bytes, true, false, nullptr, {}, {}}; }
TFieldDef Date(const char* AName) { return {AName, TKind::DateTime, false, false, nullptr, {}, {}}; }
// AItem is stored by address, so it must outlive the field; only members of a TTypes instance are
// passed here.
TFieldDef Array(const char* AName, const TTypeDef& AItem, const char* AItemName) {
  return {AName, TKind::Array, true, false, &AItem, AItemName, {}};
}

struct TTypes {
  TTypeDef Product{
      "Product", {Int("ProductID"), Int("MajorVersion"), Int("MinorVersion"), Int("Release"), Int("Build")}};
  TTypeDef News{"News",
                {Int("NewsID"),
                 {"ForProductID", TKind::Int, false, true, nullptr, {}, {}},
                 Str("Headline"),
                 Str("ShortText"),
                 Str("FullStoryURL"),
                 Date("PostingDate")}};
  TTypeDef DebugLog{"DebugLog", {Str("Description"), Str("LogBody")}};
  TTypeDef DebugLog2{"DebugLog2", {Str("FileName"), Bytes("LogBody")}};
};

// Request and response types are named after the operation, e.g. "EchoTest" gives the types
// "EchoTest" and "EchoTestResponse".
TOperationDef Op(const char* AName, std::vector<TFieldDef> ARequest, std::vector<TFieldDef> AResponse) {
  return {AName, TTypeDef{AName, std::move(ARequest)},
          TTypeDef{std::string(AName) + "Response", std::move(AResponse)}};
}

// AOlder: the older generation under "ZTLService2Soap", which lacks the last three operations.
TServiceDef Build(const TTypes& T, bool AOlder) {
  TServiceDef s;
  s.PortType = AOlder ? "ZTLService2Soap" : "ServiceSoap";
  // The three names GetProductUpdateURL in the client maps back to its error codes.
  TFieldDef errorCode{"GetProductUpdateURLResult",
                      TKind::Enum,
                      false,
                      false,
                      nullptr,
                      {},
                      {"UpToDate", "UpdateAvailable", "Error"}};
  // The shared head and tail of the two logging requests; join puts each operation's own fields
  // between them, giving LogClientError the order from id to param that the client fills.
  const std::vector<TFieldDef> client = {Str("id"), Int("productID"), Int("operatingSystemMajorVersion"),
                                         Int("operatingSystemMinorVersion"), Int("processorArchitecture")};
  const std::vector<TFieldDef> versions = {Int("majorVersion"), Int("minorVersion"), Int("releaseVersion"),
                                           Int("buildVersion"), Str("param")};
  // Takes its arguments by value, so client and versions stay intact for the second use.
  auto join = [](std::vector<TFieldDef> A, std::vector<TFieldDef> B, std::vector<TFieldDef> C) {
    A.insert(A.end(), B.begin(), B.end());
    A.insert(A.end(), C.begin(), C.end());
    return A;
  };
  s.Operations = {
      Op("EchoTest", {Str("toEcho")}, {Str("EchoTestResult")}),
      Op("GetProductUpdateURL",
         {Int("ProductID"), Int("CurrentMajor"), Int("CurrentMinor"), Int("CurrentRelease"),
          Int("CurrentBuild")},
         {errorCode, Int("NewCurrentMajor"), Int("NewCurrentMinor"), Int("NewCurrentRelease"),
          Int("NewCurrentBuild"), Str("UpdateURL")}),
      Op("SubmitFeedback", {Str("senderEmailAddress"), Str("Feedback")}, {Bool("SubmitFeedbackResult")}),
      Op("GetProductNews",
         {Array("installedProducts", T.Product, "Product"), Date("postedSince"), Str("language")},
         {Array("GetProductNewsResult", T.News, "News")}),
      Op("GetVideoURL", {Int("productID"), Str("videoID")}, {Str("GetVideoURLResult")}),
      Op("GetProductVersions", {}, {Array("GetProductVersionsResult", T.Product, "Product")}),
      Op("SubmitBugReport",
         {Int("productID"), Str("productVersion"), Str("body"), Bytes("bugReportFile"), Bytes("zipFile"),
          Bytes("screenshotFile")},
         {Bool("SubmitBugReportResult")}),
      Op("SubmitFeedback2",
         {Str("senderEmailAddress"), Str("Feedback"), Array("debugLogs", T.DebugLog, "DebugLog")},
         {Bool("SubmitFeedback2Result")}),
      Op("SubmitFeedback3",
         {Str("senderEmailAddress"), Str("Feedback"), Array("debugLogs", T.DebugLog2, "DebugLog2")},
         {Bool("SubmitFeedback3Result")}),
      Op("SubmitFeedback4",
         {Str("UserID"), Str("senderEmailAddress"), Str("Feedback"),
          Array("debugLogs", T.DebugLog2, "DebugLog2")},
         {Bool("SubmitFeedback4Result")}),
      Op("LogAnalyticEvent",
         join(client, {Int("analyticsCounterID"), Str("primaryValue"), Str("additionalParameters")},
              versions),
         {}),
      Op("LogClientError",
         join(client,
              {Str("errorMessage"), Str("stackTrace"), Str("clientmethodName"), Str("clientclassName")},
              versions),
         {}),
      Op("test", {}, {Long("testResult")}),
  };
  // Drops the last three entries, LogAnalyticEvent, LogClientError and test, so an operation
  // appended to the list would be dropped in place of test.
  if (AOlder) s.Operations.erase(s.Operations.end() - 3, s.Operations.end());
  return s;
}

}  // namespace

const soap::TServiceDef& ServiceSoapDescription() {
  // types is declared first, so it is built before description and destroyed after it, since
  // description's array fields point into it.
  static const TTypes types;
  static const TServiceDef description = Build(types, false);
  return description;
}

const soap::TServiceDef& ZTLService2SoapDescription() {
  // Has its own TTypes, so the two descriptions share no type objects.
  static const TTypes types;
  static const TServiceDef description = Build(types, true);
  return description;
}
