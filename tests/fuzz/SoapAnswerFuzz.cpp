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
  const soap::TOperationDef& operation = ServiceSoapDescription().Operation("GetProductVersions");
  return fuzz::Main(argc, argv, "soap", std::move(seeds), [&](const std::string& AInput) {
    soap::DecodeResponse(operation, kNs, AInput);
  });
}
