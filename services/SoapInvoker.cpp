#include "services/SoapInvoker.h"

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
                                   const TSendingDataEvent& AOnSendingData) const {
  const soap::TOperationDef& op = fService.Operation(AOperation);
  TWinHTTPClient http;
  http.SetCertificateAuthorityFile(fCaFile);
  http.SetOnSendingData(AOnSendingData);
  THttpRequest request;
  request.Method = "POST";
  request.Url = fServiceUrl;
  request.Headers = {{"Content-Type", "text/xml; charset=utf-8"},
                     {"SOAPAction", "\"" + soap::SoapAction(fNamespace, op.Name) + "\""}};
  request.Body = soap::EncodeRequest(op, fNamespace, ARequest);
  request.TimeoutSeconds = 120;
  request.MaxResponseBytes = soap::kMaxAnswerBytes;
  const THttpResponse response = http.Execute(std::move(request));
  if (response.StatusCode == 200) return soap::DecodeResponse(op, fNamespace, response.Body);
  if (response.StatusCode == 500) {
    // A fault comes with 500; anything else with that status is the server's own failure.
    try {
      soap::DecodeResponse(op, fNamespace, response.Body);
    } catch (const soap::ESoapFault&) {
      throw;
    } catch (const soap::ESoapError&) {
    }
  }
  throw EHttpError("The web service answered with HTTP status " + std::to_string(response.StatusCode));
}
