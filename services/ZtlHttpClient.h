#pragma once
// The program's HTTP client (SOAP calls and object-storage uploads), over libcurl.
//
// Only https is spoken, for requests and for redirects: an http address is refused by name
// before anything is sent. Server certificates and host names are always verified (against the
// system's store and, when configured, one more authority file); there is no way to accept a
// certificate despite errors. TLS 1.2 at least; connect time-out 30 s; a transfer slower than
// 1 byte/s for 60 s is aborted.
//
// The body (a text, or a stream) is read in blocks of 65536 bytes and OnSendingData(Sent, Total) is raised
// after each (never for an empty body). Redirects are followed here, at most 5; a POST redirected with 301,
// 302 or 303 becomes a GET without body and without "Content-Type". Proxies: the explicit setting
// "http://direct:80" means a direct connection; otherwise curl's environment proxies apply.

#include <atomic>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "foundation/Streams.h"

inline constexpr char IID_IZtlWinHttpClient[] = "{392DA83C-7DF9-4C52-8A6D-705907A64C50}";

using TSendingDataEvent = std::function<void(int32_t Sent, int32_t Total)>;

class IZtlWinHttpClient {
 public:
  virtual ~IZtlWinHttpClient() = default;
  virtual TSendingDataEvent GetOnSendingData() const = 0;
  virtual void SetOnSendingData(TSendingDataEvent AHandler) = 0;
};

// A failed exchange: transport errors, refused addresses, certificates, time-outs, limits.
class EHttpError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using THttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct THttpRequest {
  std::string Method = "GET";
  std::string Url;
  THttpHeaders Headers;
  std::string Body;
  // When set, the body is read from this stream instead of Body: from its start, as many bytes
  // as its size, in the blocks OnSendingData counts. A stream's read that raises ends the
  // exchange with that exception (a proxy's cancel: EAbort). Not owned.
  TStream* BodyStream = nullptr;
  long TimeoutSeconds = 0;                // whole exchange; 0 = none
  uint64_t MaxResponseBytes = 16u << 20;  // a longer answer fails the exchange
  // When set, a 2xx answer's body goes here instead of THttpResponse::Body, block by block;
  // false stops the transfer (it then fails with EAbort). Other answers' bodies are dropped.
  std::function<bool(const char* AData, std::size_t ASize)> Sink;
  // Called on the exchange's thread often while data flows and about once a second while the
  // server is silent, with the answer's length (-1 while unknown) and the body bytes so far.
  std::function<void(int64_t ATotal, int64_t AReceived)> OnProgress;
  // Set from any thread: the exchange stops at its next block with EAbort.
  const std::atomic<bool>* Cancel = nullptr;
  // Object storage: curl's SigV4 signing ("aws:amz:<region>:s3"), key id and secret.
  std::string AwsSigV4;
  std::string UserName;
  std::string Password;
};

struct THttpResponse {
  long StatusCode = 0;
  std::string Url;       // after redirects
  THttpHeaders Headers;  // duplicates merged with ", "
  std::string Body;
  int64_t ContentLength = -1;  // -1 when the answer did not say
  int64_t Received = 0;        // body bytes received
  std::string Header(const std::string& AName) const;
};

struct THttpProxy {
  std::string Scheme, Host;
  int Port = 0;
  std::string UserName, Password;
};

class TWinHTTPClient final : public IZtlWinHttpClient {
 public:
  TWinHTTPClient();
  ~TWinHTTPClient() override;

  TSendingDataEvent GetOnSendingData() const override { return fOnSendingData; }
  void SetOnSendingData(TSendingDataEvent AHandler) override { fOnSendingData = std::move(AHandler); }

  void SetProxy(THttpProxy AProxy) { fProxy = std::move(AProxy); }
  // An authority trusted beside the system's store (a PEM file); empty for none.
  void SetCertificateAuthorityFile(std::string AFile) { fCaFile = std::move(AFile); }

  // Runs one exchange, following redirects. Any status is an answer; transport failures raise
  // EHttpError, a cancel or a sink's refusal EAbort.
  THttpResponse Execute(THttpRequest ARequest);

  // Resolves ALocation against ABase (for redirects).
  static std::string ResolveUrl(const std::string& ABase, const std::string& ALocation);
  // Raises EHttpError unless AUrl is an https address.
  static void RequireHttps(const std::string& AUrl);

 private:
  // One exchange with ARequest's address, redirects not followed.
  THttpResponse ExecuteOnce(const THttpRequest& ARequest);

  TSendingDataEvent fOnSendingData;
  THttpProxy fProxy;
  std::string fCaFile;
};
