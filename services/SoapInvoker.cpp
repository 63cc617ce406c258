/*
 * Builds one SOAP POST for a described operation, sends it through TWinHTTPClient and returns the
 * decoded answer or raises. Invoke encodes the request with the invoker's namespace and adds the
 * quoted SOAPAction header. It turns the transport's progress reports into OnReceivingData, then
 * closes the exchange with one call whose received equals its total. A 200 answer is decoded; a
 * 500 answer is decoded only to let a fault through, and every other status ends as EHttpError.
 */
#include "services/SoapInvoker.h"

#include <algorithm>
#include <limits>

namespace {

// Fits a 64-bit count into the hook's int32 range: the transport's unknown total of -1 becomes 0,
// and 3 GiB becomes 2147483647.
int32_t Clamped(int64_t AValue) {
  return static_cast<int32_t>(std::clamp<int64_t>(AValue, 0, std::numeric_limits<int32_t>::max()));
}

}  // namespace

TSoapInvoker::TSoapInvoker(const soap::TServiceDef& AService, std::string AServiceUrl, std::string ANamespace,
                           std::string ACertificateAuthorityFile)
    : fService(AService),
      fServiceUrl(std::move(AServiceUrl)),
      fNamespace(std::move(ANamespace)),
      fCaFile(std::move(ACertificateAuthorityFile)) {}

soap::TObject TSoapInvoker::NewRequest(const std::string& AOperation) const {
  return soap::TObject(fService.Operation(AOperation).Request);
}

soap::TObject TSoapInvoker::Invoke(const std::string& AOperation, const soap::TObject& ARequest,
                                   const TSoapCallHooks& AHooks) const {
  const soap::TOperationDef& op = fService.Operation(AOperation);
  TWinHTTPClient http;
  http.SetCertificateAuthorityFile(fCaFile);
  http.SetOnSendingData(AHooks.OnSendingData);
  THttpRequest request;
  request.Method = "POST";
  request.Url = fServiceUrl;
  request.Headers = {{"Content-Type", "text/xml; charset=utf-8"},
                     {"SOAPAction", "\"" + soap::SoapAction(fNamespace, op.Name) + "\""}};
  request.Body = soap::EncodeRequest(op, fNamespace, ARequest);
  // The whole exchange may take 120 seconds; the client also ends one that stalls for 60 seconds.
  request.TimeoutSeconds = 120;
  request.MaxResponseBytes = soap::kMaxAnswerBytes;
  // The transport also reports while nothing arrives: only news of more data is passed on.
  int64_t reported = 0;
  if (AHooks.OnReceivingData) {
    request.OnProgress = [&](int64_t ATotal, int64_t AReceived) {
      // Example: with total 1000, reports of 400, 400 and 1000 pass only the first 400; the 1000
      // is dropped so that the call after Execute is the only one with received equal to total.
      if (AReceived <= reported || (ATotal > 0 && AReceived >= ATotal)) return;  // the end is told below
      reported = AReceived;
      AHooks.OnReceivingData(Clamped(AReceived), Clamped(ATotal));
    };
  }
  if (AHooks.OnBeforeExecute) AHooks.OnBeforeExecute();
  const THttpResponse response = http.Execute(std::move(request));
  // Received counts the final answer's body bytes, so a hook sees received equal to total once; an
  // empty body gets no closing call.
  if (AHooks.OnReceivingData && response.Received > 0)
    AHooks.OnReceivingData(Clamped(response.Received), Clamped(response.Received));
  if (AHooks.OnAfterExecute) AHooks.OnAfterExecute();
  if (response.StatusCode == 200) return soap::DecodeResponse(op, fNamespace, response.Body);
  if (response.StatusCode == 500) {
    // A fault comes with 500; anything else with that status is the server's own failure.
    try {
      // Decoding runs only for its exceptions: ESoapFault escapes, and any other ESoapError is
      // swallowed. A 500 body that decodes without a fault also falls through to the EHttpError
      // below.
      soap::DecodeResponse(op, fNamespace, response.Body);
    } catch (const soap::ESoapFault&) {
      throw;
    } catch (const soap::ESoapError&) {
    }
  }
  throw EHttpError("The web service answered with HTTP status " + std::to_string(response.StatusCode));
}
