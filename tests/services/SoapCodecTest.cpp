// The SOAP codec against golden messages of the maker's service description.

#include <gtest/gtest.h>
#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>

#include "services/SoapCodec.h"
#include "services/ztlservice2.h"
#include "tests/services/SoapAnswers.h"

namespace {

using soap::TObject;

// The namespace the tests encode and decode against. It ends with '/', so SoapAction yields the
// namespace followed directly by the operation name.
const std::string kNs = "http://ns.example.test/";

// Looks up an operation by name in the generated service description. Its Request field describes
// the fields a request object may hold.
const soap::TOperationDef& Op(const char* AName) { return ServiceSoapDescription().Operation(AName); }

// The offset 11 is the length of "<soap:Body>", so the result is the body's content without its
// tags. A missing tag yields "<no body>", so the comparison fails with a readable value.
std::string BodyOf(const std::string& AEnvelope) {
  const auto begin = AEnvelope.find("<soap:Body>");
  const auto end = AEnvelope.find("</soap:Body>");
  if (begin == std::string::npos || end == std::string::npos) return "<no body>";
  return AEnvelope.substr(begin + 11, end - begin - 11);
}

// Wraps the inner elements in an envelope that also declares the xsi prefix, which the nil marker
// in the news answer needs.
std::string Answer(const std::string& AInner) {
  return "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
         "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><s:Body>" +
         AInner + "</s:Body></s:Envelope>";
}

// Runs a test body in a fixed time zone two hours east of UTC.
class TZoneGuard {
 public:
  // Saves any previous TZ before setting it. tzset makes the C library reread the variable, so
  // dates are encoded and decoded at +02:00 whatever the machine's zone is.
  TZoneGuard() {
    if (const char* tz = std::getenv("TZ")) fOld = tz, fHad = true;
    setenv("TZ", "<+02>-2", 1);
    tzset();
  }
  // Restores the saved TZ, or removes it if there was none, and rereads it so later tests see the
  // machine's own zone.
  ~TZoneGuard() {
    if (fHad)
      setenv("TZ", fOld.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  std::string fOld;
  bool fHad = false;
};

TEST(SoapCodec, EnvelopeCarriesQualifiedWrapperAndAction) {
  TObject request(Op("EchoTest").Request);
  request.SetString("toEcho", "hi");
  // The whole envelope is compared exactly. The soap, xsi, xsd and tns prefixes are declared on
  // the envelope, with tns bound to the given namespace and used for both the wrapper and its
  // fields.
  EXPECT_EQ(soap::EncodeRequest(Op("EchoTest"), kNs, request),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope "
            "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" "
            "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
            "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
            "xmlns:tns=\"http://ns.example.test/\"><soap:Body><tns:EchoTest><tns:toEcho>hi</tns:toEcho>"
            "</tns:EchoTest></soap:Body></soap:Envelope>");
  EXPECT_EQ(soap::SoapAction(kNs, "SubmitBugReport"), "http://ns.example.test/SubmitBugReport");
}

TEST(SoapCodec, RequestsMatchTheirGoldenBodies) {
  TZoneGuard zone;
  struct TCase {
    const char* Name;
    const char* Operation;
    std::function<void(TObject&)> Fill;
    std::string Body;
  };
  // Each case fills a fresh request for its operation and compares only the body.
  const TCase cases[] = {
      {"unassigned string is absent", "EchoTest", [](TObject&) {}, "<tns:EchoTest/>"},
      {"assigned empty string is an empty element", "EchoTest", [](TObject& r) { r.SetString("toEcho", ""); },
       "<tns:EchoTest><tns:toEcho/></tns:EchoTest>"},
      {"markup is escaped", "EchoTest", [](TObject& r) { r.SetString("toEcho", "a<b>&\"c'"); },
       "<tns:EchoTest><tns:toEcho>a&lt;b&gt;&amp;\"c'</tns:toEcho></tns:EchoTest>"},
      {"invalid UTF-8 and control characters are replaced", "EchoTest",
       [](TObject& r) {
         // \x01 is a control character and \xff cannot start a UTF-8 sequence, so each becomes the
         // replacement character EF BF BD. The tab and the two-byte é pass through unchanged.
         r.SetString("toEcho", std::string("a\x01"
                                           "b\xff"
                                           "c\xc3\xa9\t"));
       },
       "<tns:EchoTest><tns:toEcho>a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD"
       "c\xc3\xa9\t</tns:toEcho></tns:EchoTest>"},
      {"no fields", "GetProductVersions", [](TObject&) {}, "<tns:GetProductVersions/>"},
      {"required numbers are always sent", "GetProductUpdateURL",
       [](TObject& r) { r.SetInt("ProductID", 13).SetInt("CurrentBuild", -1); },
       "<tns:GetProductUpdateURL><tns:ProductID>13</tns:ProductID><tns:CurrentMajor>0</tns:CurrentMajor>"
       "<tns:CurrentMinor>0</tns:CurrentMinor><tns:CurrentRelease>0</tns:CurrentRelease>"
       "<tns:CurrentBuild>-1</tns:CurrentBuild></tns:GetProductUpdateURL>"},
      {"bytes in wire order, base64", "SubmitBugReport",
       [](TObject& r) {
         // The fields are assigned in a different order from the body. They are written in the
         // description's order, not in the order they were assigned, and bytes go out as base64:
         // {'a','b','c'} is YWJj, {0x00,0xff} is AP8= and {'s'} is cw==.
         r.SetBytes("screenshotFile", {'s'});
         r.SetBytes("bugReportFile", {'a', 'b', 'c'});
         r.SetBytes("zipFile", {0x00, 0xff});
         r.SetInt("productID", 13).SetString("body", "b");
       },
       "<tns:SubmitBugReport><tns:productID>13</tns:productID><tns:body>b</tns:body>"
       "<tns:bugReportFile>YWJj</tns:bugReportFile><tns:zipFile>AP8=</tns:zipFile>"
       "<tns:screenshotFile>cw==</tns:screenshotFile></tns:SubmitBugReport>"},
      {"array items and a date with its offset", "GetProductNews",
       [](TObject& r) {
         r.AddItem("installedProducts").SetInt("ProductID", 1).SetInt("Build", 4);
         r.AddItem("installedProducts").SetInt("ProductID", 2);
         // The parts are year, month, day, hour, minute, second and millisecond, so 7 becomes
         // ".007". The +02:00 offset comes from TZoneGuard. Numbers left unassigned in the Product
         // items are still sent as 0.
         platform::DateTime::TDateTimeParts p{2024, 2, 3, 4, 5, 6, 7};
         r.SetDateTime("postedSince", platform::DateTime::Encode(p));
       },
       "<tns:GetProductNews><tns:installedProducts><tns:Product><tns:ProductID>1</tns:ProductID>"
       "<tns:MajorVersion>0</tns:MajorVersion><tns:MinorVersion>0</tns:MinorVersion><tns:Release>0</"
       "tns:Release>"
       "<tns:Build>4</tns:Build></tns:Product><tns:Product><tns:ProductID>2</tns:ProductID>"
       "<tns:MajorVersion>0</tns:MajorVersion><tns:MinorVersion>0</tns:MinorVersion><tns:Release>0</"
       "tns:Release>"
       "<tns:Build>0</tns:Build></tns:Product></tns:installedProducts>"
       "<tns:postedSince>2024-02-03T04:05:06.007+02:00</tns:postedSince></tns:GetProductNews>"},
      {"an assigned empty array is an empty element", "GetProductNews",
       [](TObject& r) { r.AssignEmptyArray("installedProducts"); },
       "<tns:GetProductNews><tns:installedProducts/><tns:postedSince>1899-12-30T00:00:00.000+02:00"
       "</tns:postedSince></tns:GetProductNews>"},
  };
  // A case that never sets postedSince still gets it in the body: the unassigned date is encoded
  // as 1899-12-30T00:00:00.000 in the guard's zone.
  for (const TCase& c : cases) {
    TObject request(Op(c.Operation).Request);
    c.Fill(request);
    EXPECT_EQ(BodyOf(soap::EncodeRequest(Op(c.Operation), kNs, request)), c.Body) << c.Name;
  }
}

TEST(SoapCodec, ClientErrorFieldsTravelUnderTheirWireNames) {
  TObject request(Op("LogClientError").Request);
  request.SetString("clientmethodName", "M").SetString("clientclassName", "C");
  const std::string body = BodyOf(soap::EncodeRequest(Op("LogClientError"), kNs, request));
  EXPECT_EQ(body.find("stackTrace"), std::string::npos);  // unassigned: absent
  // Both assigned fields come before majorVersion, following the description's order rather than
  // assignment order.
  EXPECT_LT(body.find("<tns:clientmethodName>M</tns:clientmethodName><tns:clientclassName>C"),
            body.find("<tns:majorVersion>"));
}

TEST(SoapCodec, ReadsAnswers) {
  TZoneGuard zone;
  // A default namespace declaration on the wrapper qualifies its unprefixed children with kNs,
  // which the codec requires before it accepts an element as a field.
  const std::string q = " xmlns=\"" + kNs + "\"";
  {
    const TObject r = soap::DecodeResponse(
        Op("EchoTest"), kNs,
        Answer("<EchoTestResponse" + q + "><EchoTestResult>x &amp; y</EchoTestResult></EchoTestResponse>"));
    EXPECT_EQ(r.GetString("EchoTestResult"), "x & y");
  }
  {  // a child of another namespace is not the field
    // Here the wrapper is qualified through the prefix t, but its child has no namespace, so the
    // child must not be taken for the field.
    const TObject r =
        soap::DecodeResponse(Op("EchoTest"), kNs,
                             Answer("<t:EchoTestResponse xmlns:t=\"" + kNs +
                                    "\"><EchoTestResult>unqualified</EchoTestResult></t:EchoTestResponse>"));
    EXPECT_FALSE(r.IsAssigned("EchoTestResult"));
  }
  {
    const TObject r =
        soap::DecodeResponse(Op("GetProductUpdateURL"), kNs,
                             Answer("<GetProductUpdateURLResponse" + q +
                                    "><GetProductUpdateURLResult>Maybe</GetProductUpdateURLResult>"
                                    "<NewCurrentMajor>9</NewCurrentMajor></GetProductUpdateURLResponse>"));
    // The enumeration comes back as its text even for a value like "Maybe". The absent UpdateURL
    // reads as an empty string.
    EXPECT_EQ(r.GetEnum("GetProductUpdateURLResult"), "Maybe");
    EXPECT_EQ(r.GetInt("NewCurrentMajor"), 9);
    EXPECT_EQ(r.GetString("UpdateURL"), "");
  }
  {
    const TObject r = soap::DecodeResponse(
        Op("GetProductNews"), kNs,
        Answer("<GetProductNewsResponse" + q +
               "><GetProductNewsResult>"
               "<News><NewsID>1</NewsID><ForProductID xsi:nil=\"true\"/><Headline>H</Headline>"
               "<PostingDate>2024-01-01T00:00:00Z</PostingDate></News>"
               "<News><NewsID>2</NewsID><ForProductID>13</ForProductID>"
               "<PostingDate>2024-01-01T00:00:00-01:30</PostingDate></News>"
               "<News><NewsID>3</NewsID><PostingDate>2024-01-01T10:20:30.5</PostingDate></News>"
               "</GetProductNewsResult></GetProductNewsResponse>"));
    const auto& news = r.GetItems("GetProductNewsResult");
    ASSERT_EQ(news.size(), 3u);
    // An int marked xsi:nil and an absent int both read as -1, while a present value reads as
    // itself.
    EXPECT_EQ(news[0].GetInt("ForProductID"), -1);
    EXPECT_EQ(news[2].GetInt("ForProductID"), -1);  // absent reads as nil too
    EXPECT_EQ(news[1].GetInt("ForProductID"), 13);
    EXPECT_EQ(news[0].GetString("Headline"), "H");
    EXPECT_FALSE(news[1].IsAssigned("Headline"));
    const auto at = [](int d, int h, int m, int s, int ms) {
      return platform::DateTime::Encode({2024, 1, d, h, m, s, ms});
    };
    // 00:00Z is 02:00 at +02. 00:00-01:30 is 01:30 UTC, and so 03:30 at +02. A time without a zone
    // is taken as local and kept as written, milliseconds included.
    EXPECT_NEAR(news[0].GetDateTime("PostingDate"), at(1, 2, 0, 0, 0), 1e-8);       // Z, shown at +02
    EXPECT_NEAR(news[1].GetDateTime("PostingDate"), at(1, 3, 30, 0, 0), 1e-8);      // -01:30
    EXPECT_NEAR(news[2].GetDateTime("PostingDate"), at(1, 10, 20, 30, 500), 1e-8);  // no zone: as is
  }
  {
    // A response with no result yields an empty list, and an operation with nothing to read leaves
    // every name unassigned.
    const TObject r =
        soap::DecodeResponse(Op("GetProductVersions"), kNs, Answer("<GetProductVersionsResponse" + q + "/>"));
    EXPECT_TRUE(r.GetItems("GetProductVersionsResult").empty());
    const TObject l =
        soap::DecodeResponse(Op("LogClientError"), kNs, Answer("<LogClientErrorResponse" + q + "/>"));
    EXPECT_FALSE(l.IsAssigned("anything"));
  }
  {
    const TObject r = soap::DecodeResponse(
        Op("test"), kNs,
        Answer("<testResponse" + q + "><testResult>-9000000000</testResult></testResponse>"));
    // -9000000000 does not fit in 32 bits, so this result is read as a 64-bit integer.
    EXPECT_EQ(r.GetInt("testResult"), -9000000000LL);
  }
}

TEST(SoapCodec, FaultsAndHostileAnswersRaiseClearErrors) {
  try {
    // A Fault in the body raises ESoapFault, with faultstring as its message and faultcode kept as
    // written.
    soap::DecodeResponse(
        Op("EchoTest"), kNs,
        Answer(
            "<s:Fault><faultcode>s:Server</faultcode><faultstring>No such product</faultstring></s:Fault>"));
    FAIL() << "a fault was read as an answer";
  } catch (const soap::ESoapFault& e) {
    EXPECT_STREQ(e.what(), "No such product");
    EXPECT_EQ(e.FaultCode(), "s:Server");
  }
  const std::string q = " xmlns=\"" + kNs + "\"";
  struct TCase {
    const char* Name;
    std::string Answer;
    const char* Message;
  };
  // Each answer must raise ESoapError whose message holds the given text. A DOCTYPE is refused
  // even in front of a valid envelope, and a response element with the wrong name or namespace is
  // refused as not holding the operation's response.
  const TCase cases[] = {
      {"doctype", "<!DOCTYPE x [<!ENTITY a \"aaaa\">]>" + Answer("<EchoTestResponse" + q + "/>"),
       "document type declaration"},
      {"not XML", "\x00\x01garbage", "not well-formed"},
      {"HTML", "<html><body>500</body></html>", "not a SOAP envelope"},
      {"other response", Answer("<OtherResponse" + q + "/>"), "does not hold EchoTestResponse"},
      {"wrong namespace", Answer("<EchoTestResponse xmlns=\"urn:other\"/>"),
       "does not hold EchoTestResponse"},
  };
  for (const TCase& c : cases) {
    try {
      soap::DecodeResponse(Op("EchoTest"), kNs, c.Answer);
      ADD_FAILURE() << c.Name << ": accepted";
    } catch (const soap::ESoapError& e) {
      EXPECT_NE(std::string(e.what()).find(c.Message), std::string::npos) << c.Name << ": " << e.what();
    }
  }
  // 2147483648 is one above the largest 32-bit int, so NewCurrentMajor refuses it. An empty
  // element is refused too rather than read as 0.
  const TCase typed[] = {
      {"non-numeric int", "<NewCurrentMajor>12a</NewCurrentMajor>", "invalid number \"12a\""},
      {"int out of range", "<NewCurrentMajor>2147483648</NewCurrentMajor>", "invalid number"},
      {"empty int", "<NewCurrentMajor/>", "invalid number"},
  };
  for (const TCase& c : typed) {
    try {
      soap::DecodeResponse(
          Op("GetProductUpdateURL"), kNs,
          Answer("<GetProductUpdateURLResponse" + q + ">" + c.Answer + "</GetProductUpdateURLResponse>"));
      ADD_FAILURE() << c.Name << ": accepted";
    } catch (const soap::ESoapError& e) {
      EXPECT_NE(std::string(e.what()).find(c.Message), std::string::npos) << c.Name << ": " << e.what();
    }
  }
  // A result whose text is not valid for the result field's type raises ESoapError as well.
  EXPECT_THROW(soap::DecodeResponse(Op("SubmitBugReport"), kNs,
                                    Answer("<SubmitBugReportResponse" + q +
                                           "><SubmitBugReportResult>yes"
                                           "</SubmitBugReportResult></SubmitBugReportResponse>")),
               soap::ESoapError);
  // Month 13 and free text are both refused as dates.
  EXPECT_THROW(soap::ParseDateTime("2024-13-01T00:00:00"), soap::ESoapError);
  EXPECT_THROW(soap::ParseDateTime("yesterday"), soap::ESoapError);
  // Base64 padding inside the data is refused, while spaces and line breaks between characters are
  // skipped.
  EXPECT_THROW(soap::Base64Decode("YW=J"), soap::ESoapError);
  EXPECT_EQ(soap::Base64Decode("YW Jj\n"), (std::vector<uint8_t>{'a', 'b', 'c'}));

  // The content alone is kMaxAnswerBytes long and the document is never closed. The size check
  // must therefore come before parsing for the size message to appear.
  std::string huge = Answer("<EchoTestResponse" + q + "><EchoTestResult>");
  huge.append(soap::kMaxAnswerBytes, 'a');
  try {
    soap::DecodeResponse(Op("EchoTest"), kNs, huge);
    FAIL() << "an answer over the limit was read";
  } catch (const soap::ESoapError& e) {
    EXPECT_NE(std::string(e.what()).find("larger than 1 MiB"), std::string::npos) << e.what();
  }
}

// An answer of about 1 MB: 40,000 attributes on the envelope and 40,000 array items is read whole.
// How its cost grows with its size is bench_soap_decode's figure: a ratio of processor times
// here depended on the machine's memory allocator, not on the reading.
TEST(SoapCodec, ManyAttributesAndItemsAreReadWhole) {
  // As many as an answer within the size limit holds.
  constexpr int kCount = 40000;
  // The answer holds kCount attributes on the envelope and kCount items in kNs, plus one Product
  // that redeclares p to another namespace.
  const std::string answer = ManyAttributesAndItems(kCount, kNs);
  // The test only means something if the generated answer stays within the limit that
  // DecodeResponse enforces.
  ASSERT_LE(answer.size(), soap::kMaxAnswerBytes);
  const TObject r = soap::DecodeResponse(Op("GetProductVersions"), kNs, answer);
  const auto& items = r.GetItems("GetProductVersionsResult");
  // The redeclared Product is not counted, so the count is exactly kCount.
  ASSERT_EQ(items.size(), static_cast<std::size_t>(kCount));
  EXPECT_EQ(items[0].GetInt("ProductID"), 7);
  // items[1] is the first empty Product, because the second Product element in the document
  // belongs to urn:other. Its missing ProductID reads as 0.
  EXPECT_EQ(items[1].GetInt("ProductID"), 0);
}

}  // namespace
