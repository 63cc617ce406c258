// The web service's answers, decoded against the service description.

#include "FuzzHarness.h"
#include "services/SoapCodec.h"
#include "services/ztlservice2.h"

namespace {

const std::string kNs = "http://ns.example.test/";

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
  // 150,000 attributes on the envelope and 150,000 items, about 3 MB (once 101 s): run once.
  std::string flood = "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"";
  for (int i = 0; i < 150000; ++i) flood += " a" + std::to_string(i) + "=\"\"";
  flood += " xmlns:p=\"" + kNs + "\"><s:Body><p:GetProductVersionsResponse><p:GetProductVersionsResult>";
  for (int i = 0; i < 150000; ++i) flood += "<p:Product/>";
  flood += "</p:GetProductVersionsResult></p:GetProductVersionsResponse></s:Body></s:Envelope>";
  seeds.push_back({"150,000 attributes and items", std::move(flood), false});
  const soap::TOperationDef& operation = ServiceSoapDescription().Operation("GetProductVersions");
  return fuzz::Main(argc, argv, "soap", std::move(seeds), [&](const std::string& AInput) {
    soap::DecodeResponse(operation, kNs, AInput);
  });
}
