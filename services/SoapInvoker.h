#pragma once
// Posts one SOAP request to a service page and reads its answer: the transport shared by every
// client of a described service. Keeps no state between calls, so one invoker may serve several
// threads.

#include <cstdint>
#include <functional>
#include <string>

#include "services/SoapCodec.h"
#include "services/ZtlHttpClient.h"

// Notifications around one exchange, each optional, raised on the calling thread.
struct TSoapCallHooks {
  std::function<void()> OnBeforeExecute;  // before the HTTP exchange starts
  std::function<void()> OnAfterExecute;   // once it has returned an answer (not when it failed)
  TSendingDataEvent OnSendingData;        // (sent, total) after each block of the request
  // (received, total) as the answer comes in, total 0 while its length is unknown; the last call
  // has received equal to total.
  std::function<void(int32_t AReceived, int32_t ATotal)> OnReceivingData;
};

class TSoapInvoker {
 public:
  TSoapInvoker(const soap::TServiceDef& AService, std::string AServiceUrl, std::string ANamespace,
               std::string ACertificateAuthorityFile = {});

  // Raises EHttpError for transport failures and an answer that is neither 200 nor a fault,
  // ESoapFault for a fault, ESoapError for an answer that cannot be read.
  soap::TObject Invoke(const std::string& AOperation, const soap::TObject& ARequest,
                       const TSoapCallHooks& AHooks = {}) const;

  soap::TObject NewRequest(const std::string& AOperation) const;

 private:
  const soap::TServiceDef& fService;
  std::string fServiceUrl;
  std::string fNamespace;
  std::string fCaFile;
};
