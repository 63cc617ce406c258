/*
 * Runs HTTPS requests on libcurl, which is loaded at run time through TCurlApi and reached through
 * Curl(). Execute checks the scheme and loops over ExecuteOnce; FollowRedirect rewrites the
 * request for each redirect, up to five. ExecuteOnce sets up one easy handle and ties the read,
 * write, header and progress callbacks to a TExchange on its stack. After the transfer,
 * RaiseIfFailed raises what a callback recorded or what curl reported. No exception crosses curl:
 * a callback stores it in TExchange and aborts, and it is rethrown after curl_easy_perform
 * returns.
 */
#include "services/ZtlHttpClient.h"

#include <curl/curl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "foundation/CustomDynamicLibrary.h"
#include "platform/Abort.h"
#include "platform/OwnedHandle.h"
#include "platform/TextUtils.h"

namespace {

// ReadBody gives curl at most this many bytes per call and reports OnSendingData each time a block
// fills.
constexpr std::size_t kBlockSize = 65536;
constexpr int kMaxRedirects = 5;

constexpr const char* kCurlLibrary = "libcurl.so.4";

// libcurl and the thirty-odd libraries it pulls in are loaded at the first web request, not at
// program start: most runs never make one, and loading them costs a visible part of start-up.
class TCurlApi : public TCustomDynamicLibrary {
 public:
  TCurlApi() : TCustomDynamicLibrary(kCurlLibrary) {}

  decltype(&curl_global_init) GlobalInit = nullptr;
  decltype(&curl_easy_init) EasyInit = nullptr;
  decltype(&curl_easy_cleanup) EasyCleanup = nullptr;
  decltype(&curl_easy_setopt) EasySetopt = nullptr;
  decltype(&curl_easy_perform) EasyPerform = nullptr;
  decltype(&curl_easy_getinfo) EasyGetinfo = nullptr;
  decltype(&curl_easy_strerror) EasyStrerror = nullptr;
  decltype(&curl_slist_append) SlistAppend = nullptr;
  decltype(&curl_slist_free_all) SlistFreeAll = nullptr;
  decltype(&curl_url) Url = nullptr;
  decltype(&curl_url_cleanup) UrlCleanup = nullptr;
  decltype(&curl_url_set) UrlSet = nullptr;
  decltype(&curl_url_get) UrlGet = nullptr;
  decltype(&curl_free) Free = nullptr;
  // From libssl, which comes in with libcurl; linking it would load it at program start too.
  X509_STORE* (*SslCtxGetCertStore)(const void*) = nullptr;

 protected:
  void MapRoutines() override {
    MapRoutine("curl_global_init", GlobalInit);
    MapRoutine("curl_easy_init", EasyInit);
    MapRoutine("curl_easy_cleanup", EasyCleanup);
    MapRoutine("curl_easy_setopt", EasySetopt);
    MapRoutine("curl_easy_perform", EasyPerform);
    MapRoutine("curl_easy_getinfo", EasyGetinfo);
    MapRoutine("curl_easy_strerror", EasyStrerror);
    MapRoutine("curl_slist_append", SlistAppend);
    MapRoutine("curl_slist_free_all", SlistFreeAll);
    MapRoutine("curl_url", Url);
    MapRoutine("curl_url_cleanup", UrlCleanup);
    MapRoutine("curl_url_set", UrlSet);
    MapRoutine("curl_url_get", UrlGet);
    MapRoutine("curl_free", Free);
    MapRoutine("SSL_CTX_get_cert_store", SslCtxGetCertStore);
  }
};

// The loaded and initialised library, loaded once per process and kept for its lifetime (never
// unloaded: a request may still be ending on another thread at exit). Raises EHttpError, every
// time it is asked, when it cannot be loaded.
const TCurlApi& Curl() {
  static TCurlApi& api = *new TCurlApi;
  // Runs once, with the thread safety of a function-local static; the message is kept, so a failed
  // load is never retried and every later call throws the same text.
  static const std::string failure = []() -> std::string {
    try {
      api.LibraryNeeded();
    } catch (const ELibraryLoadError& error) {
      return "The HTTPS library " + std::string(kCurlLibrary) +
             " could not be loaded: " + error.SystemMessage();
    } catch (const ERoutineNotFound& error) {
      return "The HTTPS library " + std::string(kCurlLibrary) + " cannot be used: it has no " +
             error.RoutineName();
    }
    if (const CURLcode rc = api.GlobalInit(CURL_GLOBAL_DEFAULT); rc != CURLE_OK)
      return "The HTTPS library could not be initialised: " + std::string(api.EasyStrerror(rc));
    return {};
  }();
  if (!failure.empty()) throw EHttpError(failure);
  return api;
}

bool IsHttpsUrl(const std::string& AUrl) {
  return AUrl.size() > 8 &&
         platform::Text::SameTextIgnoreCase(std::string_view(AUrl).substr(0, 8), "https://");
}

// Repeated names are folded into one entry, matched without case: "X-A: 1" then "x-a: 2" gives one
// "X-A" header with value "1, 2".
void MergeHeader(THttpHeaders& AHeaders, std::string AName, std::string AValue) {
  for (auto& [name, value] : AHeaders)
    if (platform::Text::SameTextIgnoreCase(name, AName)) {
      value += ", " + AValue;
      return;
    }
  AHeaders.emplace_back(std::move(AName), std::move(AValue));
}

// The state one attempt shares with curl's callbacks.
struct TExchange {
  const THttpRequest* Request = nullptr;
  const TSendingDataEvent* OnSendingData = nullptr;
  THttpResponse* Response = nullptr;
  // BodySize is fixed before the transfer; ReadBody never hands out more than it, even when the
  // stream holds more.
  std::size_t BodySize = 0;  // of Body, or of the body stream
  std::size_t Sent = 0;
  // Bytes handed to curl since the last OnSendingData report; kept below kBlockSize.
  std::size_t BlockFill = 0;
  // Set by callbacks to record why the transfer ended; RaiseIfFailed reads them after curl
  // returns.
  bool Cancelled = false;
  bool TooLarge = false;
  bool SinkRefused = false;
  bool Discard = false;  // the body of a redirect: not the answer's
  // Status of the answer whose headers arrived last; WriteBody uses it to keep error bodies away
  // from the sink.
  int Status = 0;
  std::exception_ptr Error;  // an exception of a handler, carried past curl

  bool CancelRequested() const { return Request->Cancel && Request->Cancel->load(); }
};

size_t ReadBody(char* ABuffer, size_t ASize, size_t ACount, void* AUser) {
  auto* x = static_cast<TExchange*>(AUser);
  if (x->CancelRequested()) {
    x->Cancelled = true;
    return CURL_READFUNC_ABORT;
  }
  try {
    const std::size_t size = x->BodySize;
    // Stops at the body's end and at each block boundary. Example: a 100000-byte body goes out as
    // up to 65536 bytes, then 34464, with a report after each.
    std::size_t want = std::min({ASize * ACount, size - x->Sent, kBlockSize - x->BlockFill});
    if (TStream* stream = x->Request->BodyStream) {
      const int64_t got = stream->Read(ABuffer, static_cast<int64_t>(want));
      // A stream that ends before its size would leave the server waiting for the rest.
      if (got <= 0 && want > 0) throw EReadError();
      // The stream may return fewer bytes than asked; only those are counted and reported.
      want = static_cast<std::size_t>(got);
    } else {
      std::memcpy(ABuffer, x->Request->Body.data() + x->Sent, want);
    }
    x->Sent += want;
    x->BlockFill += want;
    if (x->BlockFill == kBlockSize || (x->Sent == size && x->BlockFill > 0)) {
      x->BlockFill = 0;
      if (*x->OnSendingData) (*x->OnSendingData)(static_cast<int32_t>(x->Sent), static_cast<int32_t>(size));
    }
    return want;
  } catch (...) {
    x->Error = std::current_exception();
    // Returning abort makes curl fail with its own code, but RaiseIfFailed checks Error first, so
    // the caller sees the handler's exception.
    return CURL_READFUNC_ABORT;
  }
}

size_t WriteBody(char* AData, size_t ASize, size_t ACount, void* AUser) {
  auto* x = static_cast<TExchange*>(AUser);
  const std::size_t n = ASize * ACount;
  if (x->CancelRequested()) {
    x->Cancelled = true;
    return 0;
  }
  // Counts every byte of this attempt, discarded ones included. With a limit of 1000 and 900
  // received, a 200-byte chunk is refused, and returning 0 makes curl end the transfer.
  if (static_cast<uint64_t>(x->Response->Received) + n > x->Request->MaxResponseBytes) {
    x->TooLarge = true;
    return 0;
  }
  x->Response->Received += static_cast<int64_t>(n);
  if (x->Discard) return n;
  // With a sink, error answers are counted but dropped, so the sink receives only a 2xx body;
  // without one, every body that is not a redirect lands in Body.
  if (x->Request->Sink && (x->Status < 200 || x->Status > 299)) return n;
  if (x->Request->Sink) {
    try {
      // A sink that returns false ends the transfer as a silent abort rather than an error.
      if (!x->Request->Sink(AData, n)) {
        x->SinkRefused = true;
        return 0;
      }
    } catch (...) {
      x->Error = std::current_exception();
      return 0;
    }
  } else {
    x->Response->Body.append(AData, n);
  }
  return n;
}

bool IsRedirectStatus(long AStatus) {
  return AStatus == 301 || AStatus == 302 || AStatus == 303 || AStatus == 307 || AStatus == 308;
}

size_t ReadHeader(char* AData, size_t ASize, size_t ACount, void* AUser) {
  auto* x = static_cast<TExchange*>(AUser);
  const std::string_view line(AData, ASize * ACount);
  // Reads the three digits after the first space, so "HTTP/1.1 302 Found" gives 302 and marks this
  // answer's body as discarded; without a space the status is 0.
  if (line.starts_with("HTTP/")) {
    x->Response->Headers.clear();  // a new answer (after "100 Continue")
    const auto space = line.find(' ');
    const int status =
        space == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(space + 1, 3)).c_str());
    x->Discard = IsRedirectStatus(status);
    x->Status = status;
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos && colon > 0) {
    using platform::Text::kBlanksAndLineBreaks;
    using platform::Text::Trim;
    // Only lines with a colon after at least one character get here, so the blank line that ends
    // the headers is ignored.
    MergeHeader(x->Response->Headers, std::string(Trim(line.substr(0, colon), kBlanksAndLineBreaks)),
                std::string(Trim(line.substr(colon + 1), kBlanksAndLineBreaks)));
  }
  // Anything other than the full size would make curl abort the transfer.
  return ASize * ACount;
}

int Progress(void* AUser, curl_off_t ATotal, curl_off_t, curl_off_t, curl_off_t) {
  auto* x = static_cast<TExchange*>(AUser);
  // Redirect answers are not reported. The total is -1 while curl knows no length, and the
  // received count comes from WriteBody, not from curl.
  if (x->Request->OnProgress && !x->Discard) {
    try {
      x->Request->OnProgress(ATotal > 0 ? ATotal : -1, x->Response->Received);
    } catch (...) {
      x->Error = std::current_exception();
      // Any nonzero return makes curl abort the transfer.
      return 1;
    }
  }
  if (x->CancelRequested()) {
    x->Cancelled = true;
    return 1;
  }
  return 0;
}

// Adds the file's certificates to the TLS context's store; a file that fails to load gives
// CURLE_SSL_CACERT_BADFILE, which RaiseIfFailed reports as a certificate that was not accepted.
CURLcode AddAuthority(CURL*, void* ASslContext, void* AFile) {
  X509_STORE* store = Curl().SslCtxGetCertStore(ASslContext);
  return X509_STORE_load_file(store, static_cast<const char*>(AFile)) == 1 ? CURLE_OK
                                                                           : CURLE_SSL_CACERT_BADFILE;
}

using TCurlHandle = platform::TOwnedHandle<CURL, [](CURL* A) { Curl().EasyCleanup(A); }>;
using TSlistHandle = platform::TOwnedHandle<curl_slist, [](curl_slist* A) { Curl().SlistFreeAll(A); }>;
using TUrlHandle = platform::TOwnedHandle<CURLU, [](CURLU* A) { Curl().UrlCleanup(A); }>;

// Transport, security, proxy and signing options of one attempt.
void SetConnectionOptions(const TCurlApi& AApi, CURL* ACurl, const THttpRequest& ARequest,
                          const std::string& ACaFile, const THttpProxy& AProxy) {
  AApi.EasySetopt(ACurl, CURLOPT_URL, ARequest.Url.c_str());
  // Only https is allowed, and curl follows no redirects itself: Execute follows them so that each
  // hop is checked and the request rewritten.
  AApi.EasySetopt(ACurl, CURLOPT_PROTOCOLS_STR, "https");
  AApi.EasySetopt(ACurl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  AApi.EasySetopt(ACurl, CURLOPT_FOLLOWLOCATION, 0L);
  AApi.EasySetopt(ACurl, CURLOPT_SSL_VERIFYPEER, 1L);
  AApi.EasySetopt(ACurl, CURLOPT_SSL_VERIFYHOST, 2L);
  AApi.EasySetopt(ACurl, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  AApi.EasySetopt(ACurl, CURLOPT_CONNECTTIMEOUT, 30L);
  // A transfer slower than 1 byte per second for 60 seconds ends as a timeout, apart from the
  // overall TimeoutSeconds.
  AApi.EasySetopt(ACurl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  AApi.EasySetopt(ACurl, CURLOPT_LOW_SPEED_TIME, 60L);
  AApi.EasySetopt(ACurl, CURLOPT_TIMEOUT, ARequest.TimeoutSeconds);
  // Stops curl from using signals, which a process with several threads needs when timeouts are
  // set.
  AApi.EasySetopt(ACurl, CURLOPT_NOSIGNAL, 1L);
  if (!ACaFile.empty()) {
    AApi.EasySetopt(ACurl, CURLOPT_SSL_CTX_FUNCTION, &AddAuthority);
    // curl keeps only the pointer, so fCaFile must not change while a transfer runs.
    AApi.EasySetopt(ACurl, CURLOPT_SSL_CTX_DATA, const_cast<char*>(ACaFile.c_str()));
  }
  if (!AProxy.Host.empty()) {
    std::string proxy = AProxy.Scheme.empty() ? std::string() : AProxy.Scheme + "://";
    proxy += AProxy.Host + ":" + std::to_string(AProxy.Port);
    // With scheme "http", host "direct" and port 80 the built text matches; the empty
    // CURLOPT_PROXY then forces a direct connection.
    if (platform::Text::SameTextIgnoreCase(proxy, "http://direct:80")) {
      AApi.EasySetopt(ACurl, CURLOPT_PROXY, "");  // no proxy, whatever the environment says
    } else {
      AApi.EasySetopt(ACurl, CURLOPT_PROXY, proxy.c_str());
      if (!AProxy.UserName.empty()) {
        AApi.EasySetopt(ACurl, CURLOPT_PROXYUSERNAME, AProxy.UserName.c_str());
        AApi.EasySetopt(ACurl, CURLOPT_PROXYPASSWORD, AProxy.Password.c_str());
      }
    }
  }
  if (!ARequest.AwsSigV4.empty()) {
    // curl computes the signature itself, taking UserName and Password as the access key and the
    // secret key.
    AApi.EasySetopt(ACurl, CURLOPT_AWS_SIGV4, ARequest.AwsSigV4.c_str());
    AApi.EasySetopt(ACurl, CURLOPT_USERNAME, ARequest.UserName.c_str());
    AApi.EasySetopt(ACurl, CURLOPT_PASSWORD, ARequest.Password.c_str());
  }
}

// The request's header lines, handed to curl; the list must outlive the attempt.
TSlistHandle SetHeaders(const TCurlApi& AApi, CURL* ACurl, const THttpRequest& ARequest) {
  TSlistHandle headers;
  auto add = [&headers, &AApi](const std::string& ALine) {
    curl_slist* next = AApi.SlistAppend(headers.get(), ALine.c_str());
    if (!next) throw std::bad_alloc();
    (void)headers.release();
    headers.reset(next);
  };
  for (const auto& [name, value] : ARequest.Headers) add(name + ": " + value);
  // No "100-continue" round trip; a signed request keeps curl's default, as an empty header
  // line would be signed as a header of its own.
  if (ARequest.AwsSigV4.empty()) add("Expect:");
  AApi.EasySetopt(ACurl, CURLOPT_HTTPHEADER, headers.get());
  return headers;
}

// The method, and the callbacks that move the body and headers through AExchange.
void SetMethodAndCallbacks(const TCurlApi& AApi, CURL* ACurl, const THttpRequest& ARequest,
                           TExchange& AExchange) {
  // GET and HEAD send no body. Any other method is an upload of exactly BodySize bytes from
  // ReadBody, and CUSTOMREQUEST replaces curl's default PUT with the request's method.
  if (ARequest.Method == "GET") {
    AApi.EasySetopt(ACurl, CURLOPT_HTTPGET, 1L);
  } else if (ARequest.Method == "HEAD") {
    AApi.EasySetopt(ACurl, CURLOPT_NOBODY, 1L);
  } else {
    AApi.EasySetopt(ACurl, CURLOPT_UPLOAD, 1L);
    AApi.EasySetopt(ACurl, CURLOPT_CUSTOMREQUEST, ARequest.Method.c_str());
    AApi.EasySetopt(ACurl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(AExchange.BodySize));
    // Matching kBlockSize lets a single ReadBody call fill a whole block.
    AApi.EasySetopt(ACurl, CURLOPT_UPLOAD_BUFFERSIZE, static_cast<long>(kBlockSize));
    AApi.EasySetopt(ACurl, CURLOPT_READFUNCTION, &ReadBody);
    AApi.EasySetopt(ACurl, CURLOPT_READDATA, &AExchange);
  }
  AApi.EasySetopt(ACurl, CURLOPT_WRITEFUNCTION, &WriteBody);
  AApi.EasySetopt(ACurl, CURLOPT_WRITEDATA, &AExchange);
  AApi.EasySetopt(ACurl, CURLOPT_HEADERFUNCTION, &ReadHeader);
  AApi.EasySetopt(ACurl, CURLOPT_HEADERDATA, &AExchange);
  // Progress has to be switched on for the callback to run, and it notices a cancel even while no
  // data flows.
  AApi.EasySetopt(ACurl, CURLOPT_NOPROGRESS, 0L);
  AApi.EasySetopt(ACurl, CURLOPT_XFERINFOFUNCTION, &Progress);
  AApi.EasySetopt(ACurl, CURLOPT_XFERINFODATA, &AExchange);
}

// Raises what ended an attempt early: a handler's exception, a cancel, an answer too large, or a
// transport failure with curl's detail.
void RaiseIfFailed(const TCurlApi& AApi, CURLcode AResult, const char* AErrors, const TExchange& AExchange) {
  // Order matters: each of these conditions also leaves curl with an error code, and that code
  // would be reported in their place.
  if (AExchange.Error) std::rethrow_exception(AExchange.Error);
  if (AExchange.Cancelled || AExchange.SinkRefused) throw EAbort();
  if (AExchange.TooLarge)
    throw EHttpError("The server's answer is larger than " +
                     std::to_string(AExchange.Request->MaxResponseBytes) + " bytes");
  if (AResult == CURLE_OK) return;
  // Prefers curl's error buffer, which holds the specific message, and falls back to the generic
  // text for the code.
  const std::string detail = AErrors[0] ? std::string(AErrors) : std::string(AApi.EasyStrerror(AResult));
  switch (AResult) {
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
      throw EHttpError("The server's certificate was not accepted: " + detail);
    case CURLE_OPERATION_TIMEDOUT:
      throw EHttpError("The server did not answer in time: " + detail);
    case CURLE_PARTIAL_FILE:
      throw EHttpError("The connection closed before the whole answer arrived: " + detail);
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
      throw EHttpError("Error connecting to server: " + detail);
    default:
      throw EHttpError("Error sending data: " + detail);
  }
}

// Whether AResponse sends the request on to another address; if so, ARequest is pointed there
// (as a GET without body after a 303, or after a 301 or 302 to a POST). ARedirects is how many
// were followed before.
bool FollowRedirect(THttpRequest& ARequest, const THttpResponse& AResponse, int ARedirects) {
  const long s = AResponse.StatusCode;
  const std::string location = AResponse.Header("Location");
  if (!IsRedirectStatus(s) || location.empty()) return false;
  // ARedirects counts hops already followed, so five are followed and a sixth redirect raises.
  if (ARedirects >= kMaxRedirects) throw EHttpError("Too many redirects");
  const std::string next = TWinHTTPClient::ResolveUrl(ARequest.Url, location);
  if (!IsHttpsUrl(next))
    throw EHttpError("A redirect to a non-https address was refused: \"" + next.substr(0, 200) + "\"");
  // A 307 or 308 keeps the method and body; ExecuteOnce reads a body stream again from its start.
  if (s == 303 || ((s == 301 || s == 302) && ARequest.Method == "POST")) {
    ARequest.Method = "GET";
    ARequest.Body.clear();
    ARequest.BodyStream = nullptr;
    // Only Content-Type is dropped; every other header of the request goes to the new address.
    std::erase_if(ARequest.Headers, [](const auto& AHeader) {
      return platform::Text::SameTextIgnoreCase(AHeader.first, "Content-Type");
    });
  }
  ARequest.Url = next;
  return true;
}

}  // namespace

// Returns the first match, ignoring case; a missing header and an empty one both give an empty
// string.
std::string THttpResponse::Header(const std::string& AName) const {
  for (const auto& [name, value] : Headers)
    if (platform::Text::SameTextIgnoreCase(name, AName)) return value;
  return {};
}

TWinHTTPClient::TWinHTTPClient() = default;
TWinHTTPClient::~TWinHTTPClient() = default;

void TWinHTTPClient::RequireHttps(const std::string& AUrl) {
  if (!IsHttpsUrl(AUrl))
    throw EHttpError("Only https addresses are allowed: \"" + AUrl.substr(0, 200) + "\"");
}

std::string TWinHTTPClient::ResolveUrl(const std::string& ABase, const std::string& ALocation) {
  const TCurlApi& curl = Curl();
  TUrlHandle url(curl.Url());
  char* text = nullptr;
  // Setting the base first makes the location resolve against it. CURLU_NON_SUPPORT_SCHEME lets
  // any scheme parse, so FollowRedirect, not the parser, refuses non-https targets.
  if (!url || curl.UrlSet(url.get(), CURLUPART_URL, ABase.c_str(), 0) != CURLUE_OK ||
      curl.UrlSet(url.get(), CURLUPART_URL, ALocation.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK ||
      curl.UrlGet(url.get(), CURLUPART_URL, &text, 0) != CURLUE_OK)
    throw EHttpError("The server redirected to an invalid address");
  std::string result = text;
  curl.Free(text);
  return result;
}

THttpResponse TWinHTTPClient::Execute(THttpRequest ARequest) {
  // Only the first address is checked here; each redirect target is checked in FollowRedirect.
  RequireHttps(ARequest.Url);
  for (int redirects = 0;; ++redirects) {
    // Execute takes ARequest by value, so the redirect rewrites change only its own request.
    THttpResponse response = ExecuteOnce(ARequest);
    if (!FollowRedirect(ARequest, response, redirects)) return response;
  }
}

THttpResponse TWinHTTPClient::ExecuteOnce(const THttpRequest& ARequest) {
  const TCurlApi& api = Curl();
  THttpResponse response;
  response.Url = ARequest.Url;
  TExchange x;
  x.Request = &ARequest;
  x.OnSendingData = &fOnSendingData;
  x.Response = &response;
  if (ARequest.BodyStream) {
    // Each attempt (a redirect sends the body again) reads the stream from its start.
    ARequest.BodyStream->SetPosition(0);
    // A negative size counts as 0, so such a stream sends an empty body.
    x.BodySize = static_cast<std::size_t>(std::max<int64_t>(ARequest.BodyStream->GetSize(), 0));
  } else {
    x.BodySize = ARequest.Body.size();
  }

  TCurlHandle curl(api.EasyInit());
  if (!curl) throw EHttpError("Error obtaining session handle");
  CURL* c = curl.get();
  // curl writes a detailed message here on failure; the buffer lives on this stack until perform
  // has returned.
  char errors[CURL_ERROR_SIZE] = {};
  api.EasySetopt(c, CURLOPT_ERRORBUFFER, errors);
  SetConnectionOptions(api, c, ARequest, fCaFile, fProxy);
  // Kept until the function returns because curl uses the list throughout the perform.
  const TSlistHandle headers = SetHeaders(api, c, ARequest);
  SetMethodAndCallbacks(api, c, ARequest, x);

  // Raises before the status is read, so a cancelled or failed attempt never returns a response.
  RaiseIfFailed(api, api.EasyPerform(c), errors, x);
  api.EasyGetinfo(c, CURLINFO_RESPONSE_CODE, &response.StatusCode);
  curl_off_t length = -1;
  // curl leaves -1 when the server sent no length, so ContentLength is then -1.
  api.EasyGetinfo(c, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  response.ContentLength = length;
  return response;
}
