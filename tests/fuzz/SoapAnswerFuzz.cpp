// The web service's answers, decoded against the service description.

#include "FuzzHarness.h"
#include "services/SoapCodec.h"
#include "services/ztlservice2.h"

namespace {

const std::string kNs = "http://ns.example.test/";

// Wraps AInner in a SOAP envelope body, declaring the xsi prefix so that the nil item in the
// versions seed resolves.
std::string Answer(const std::string& AInner) {
  return "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
         "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><s:Body>" +
         AInner + "</s:Body></s:Envelope>";
}

}  // namespace

int main(int argc, char** argv) {
  const std::string q = " xmlns=\"" + kNs + "\"";
  std::vector<fuzz::TSeed> seeds = {
      {"versions", Answer("<GetProductVersionsResponse" + q +
                          "><GetProductVersionsResult><ProductVersion><Version>1.2.3</Version>"
                          "</ProductVersion><ProductVersion xsi:nil=\"true\"/></GetProductVersionsResult>"
                          "</GetProductVersionsResponse>")},
      {"empty", Answer("<GetProductVersionsResponse" + q + "/>")},
      {"a fault", Answer("<s:Fault><faultcode>s:Server</faultcode><faultstring>no</faultstring></s:Fault>")},
  };
  // 40,000 attributes on the envelope and 40,000 items, within the size limit (150,000 of each,
  // about 3 MB, once 101 s): run once.
  std::string flood =
      "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"";
  for (int i = 0; i < 40000; ++i) flood += " a" + std::to_string(i) + "=\"\"";
  // Here kNs is bound to the prefix p rather than made the default, so the decoder must resolve
  // prefixed names.
  flood += " xmlns:p=\"" + kNs + "\"><s:Body><p:GetProductVersionsResponse><p:GetProductVersionsResult>";
  for (int i = 0; i < 40000; ++i) flood += "<p:Product/>";
  flood += "</p:GetProductVersionsResult></p:GetProductVersionsResponse></s:Body></s:Envelope>";
  seeds.push_back({"40,000 attributes and items", std::move(flood), false});
  // Answers at the size limit, filled with the smallest items and fields the reader keeps: each
  // byte of them becomes the most memory.
  auto atTheLimit = [&](const std::string& AOperation, const std::string& AItem) {
    const std::string head =
        "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\">"
        "<s:Body><" +
        AOperation + "Response" + q + "><" + AOperation + "Result>";
    const std::string tail = "</" + AOperation + "Result></" + AOperation + "Response></s:Body></s:Envelope>";
    std::string answer = head;
    while (answer.size() + AItem.size() + tail.size() <= soap::kMaxAnswerBytes) answer += AItem;
    // Items are added only while head, items, one more item and tail stay within kMaxAnswerBytes.
    // With a limit of 100, a head of 60, a tail of 30 and a 10-byte item, one item fits and a
    // second does not.
    return answer + tail;
  };
  seeds.push_back({"empty items at the limit", atTheLimit("GetProductVersions", "<Product/>"), false});
  seeds.push_back({"whole items at the limit",
                   atTheLimit("GetProductVersions",
                              "<Product><ProductID>1</ProductID><MajorVersion>2</MajorVersion><MinorVersion>3"
                              "</MinorVersion><Release>4</Release><Build>5</Build></Product>"),
                   false});
  seeds.push_back({"news of empty texts at the limit",
                   atTheLimit("GetProductNews", "<News><Headline/><ShortText/><FullStoryURL/></News>"),
                   false});
  // Both operation definitions are looked up once, outside the per-case callback.
  const soap::TOperationDef& operation = ServiceSoapDescription().Operation("GetProductVersions");
  const soap::TOperationDef& news = ServiceSoapDescription().Operation("GetProductNews");
  return fuzz::Main(argc, argv, "soap", std::move(seeds), [&](const std::string& AInput) {
    // Any input containing GetProductNewsResponse, mutated or not, is decoded as news. All others,
    // faults and empty answers included, are decoded as versions. The decoded result is discarded.
    soap::DecodeResponse(AInput.find("GetProductNewsResponse") != std::string::npos ? news : operation, kNs,
                         AInput);
  });
}
