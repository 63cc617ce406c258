#pragma once
// Posts one SOAP request to a service page and reads its answer: the transport shared by every
// client of a described service. Keeps no state between calls, so one invoker may serve several
// threads.

#include <string>

#include "services/SoapCodec.h"
#include "services/UnitCode_ZtlWinHttpClient.h"

class TSoapInvoker {
 public:
  TSoapInvoker(const soap::TServiceDef& AService, std::string AServiceUrl, std::string ANamespace,
               std::string ACertificateAuthorityFile = {});

  // Raises EHttpError for transport failures and an answer that is neither 200 nor a fault,
  // ESoapFault for a fault, ESoapError for an answer that cannot be read.
  soap::TObject Invoke(const std::string& AOperation, const soap::TObject& ARequest,
                       const TSendingDataEvent& AOnSendingData = {}) const;

  soap::TObject NewRequest(const std::string& AOperation) const;

 private:
  const soap::TServiceDef& fService;
  std::string fServiceUrl;
  std::string fNamespace;
  std::string fCaFile;
};
