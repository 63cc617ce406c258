/*
 * Uploads one object to S3-style storage. UploadStream reads the whole stream into memory, and
 * PutObject sends it as one signed PUT whose body is hashed beforehand for the
 * x-amz-content-sha256 header. The body is read through a TStreamProxy whose read handler, Work,
 * counts the bytes, turns them into progress reports and polls the shared Cancelled flag, which
 * Cancel may set from any thread. The provider makes its storage service on the first upload and
 * keeps it, forwarding the service's work events to the provider's handlers as they stand when
 * each event fires.
 */
#include "services/AmazonS3UploadProvider.h"

#include <openssl/evp.h>

#include <fstream>
#include <pugixml.hpp>

#include "platform/Abort.h"
#include "services/SoapCodec.h"
#include "services/StreamProxy.h"
#include "services/ZtlHttpClient.h"

namespace {

// Lowercase hex of the SHA-256 digest, two characters per byte with the high nibble first: a byte
// 0x3c becomes "3c".
std::string Sha256Hex(const std::string& AData) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(AData.data(), AData.size(), digest, &length, EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 failed");
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

}  // namespace

// Keeps letters, digits and "-_.~"; every other byte, '/' and each byte of a multibyte UTF-8
// character included, becomes %XX in uppercase hex, so "a b/c" becomes "a%20b%2Fc".
std::string TZtlAmazonStorageService::PercentEncode(const std::string& AText) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : AText) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string TZtlAmazonStorageService::ObjectUrl(const std::string& AObjectName) const {
  const std::string object = PercentEncode(AObjectName);
  if (fSettings.PathStyle) return fSettings.Endpoint + "/" + fSettings.Bucket + "/" + object;
  const auto scheme = fSettings.Endpoint.find("://");
  const std::size_t hostStart = scheme == std::string::npos ? 0 : scheme + 3;
  return fSettings.Endpoint.substr(0, hostStart) + fSettings.Bucket + "." +
         fSettings.Endpoint.substr(hostStart) + "/" + object;
}

void TZtlAmazonStorageService::Work(bool& AAbort, int64_t ACount, int64_t ATotal) {
  fWorkTotal = ATotal;
  fTotalBytesRead += ACount;
  // The abort flag follows Cancelled on every read, even when no handler is set or the total is
  // unknown.
  AAbort = Cancelled.load();
  if (!OnWork || fWorkTotal <= 0) return;
  bool abort = AAbort;
  if (ProgressCountAsPercent) {
    // One report per percent: the window has nothing new to show in between.
    const int64_t percent = std::min<int64_t>(fTotalBytesRead * 100 / fWorkTotal, 100);
    if (percent == fLastWorkCount) return;
    fLastWorkCount = percent;
    OnWork(this, abort, percent, 100);
  } else {
    OnWork(this, abort, fTotalBytesRead, fWorkTotal);
  }
  // A handler may cancel the upload: the body's next read ends it.
  if (abort) Cancelled = true;
}

bool TZtlAmazonStorageService::PutObject(const std::string& AObjectName, TMemoryStream& ABody) {
  TWinHTTPClient http;
  http.SetCertificateAuthorityFile(fSettings.CertificateAuthorityFile);
  TStreamProxy body(ABody);
  body.SetOnRead(
      [this](void*, bool& AAbort, int64_t ACount, int64_t ATotal) { Work(AAbort, ACount, ATotal); });
  THttpRequest request;
  request.Method = "PUT";
  request.Url = ObjectUrl(AObjectName);
  request.BodyStream = &body;
  // The digest covers the whole body before any byte is sent, because the signed request carries
  // it.
  request.Headers = {{"x-amz-acl", "private"}, {"x-amz-content-sha256", Sha256Hex(ABody.Bytes())}};
  request.AwsSigV4 = "aws:amz:" + fSettings.Region + ":s3";
  request.UserName = fSettings.AccessKeyId;
  request.Password = fSettings.SecretAccessKey;
  request.Cancel = &Cancelled;
  request.MaxResponseBytes = 1u << 20;

  // These are reset for each upload; -1 lets the first percent, even 0, be reported.
  fTotalBytesRead = 0;
  fLastWorkCount = -1;
  if (OnWorkBegin) OnWorkBegin(this);
  THttpResponse response;
  try {
    // A cancel that comes before the request starts returns false without sending anything.
    if (Cancelled) throw EAbort();
    response = http.Execute(std::move(request));
  } catch (const EAbort&) {
    if (OnWorkEnd) OnWorkEnd(this);
    return false;
  } catch (...) {
    if (OnWorkEnd) OnWorkEnd(this);
    throw;
  }
  if (OnWorkEnd) OnWorkEnd(this);
  if (response.StatusCode >= 200 && response.StatusCode <= 299) return true;

  // The XML error body supplies Code and Message. When it does not parse or has no Code, the
  // status is used instead, as in "HTTP 403".
  std::string code, message;
  pugi::xml_document doc;
  if (doc.load_buffer(response.Body.data(), response.Body.size())) {
    code = doc.child("Error").child_value("Code");
    message = doc.child("Error").child_value("Message");
  }
  if (code.empty()) code = "HTTP " + std::to_string(response.StatusCode);
  // The code is cut to 200 characters and the message to 500 before escaping.
  throw ECloudStorageError(soap::MakeXmlSafe(code.substr(0, 200)) +
                           (message.empty() ? "" : ": " + soap::MakeXmlSafe(message.substr(0, 500))));
}

TAmazonS3UploadProvider::TAmazonS3UploadProvider(TSettingsSource ASettings)
    : fSettings(std::move(ASettings)) {}
TAmazonS3UploadProvider::~TAmazonS3UploadProvider() = default;

void TAmazonS3UploadProvider::Cancel() {
  if (TZtlAmazonStorageService* service = fAwsService.load()) service->Cancelled = true;
}

bool TAmazonS3UploadProvider::UploadFile(const std::string& AObjectName, const std::string& AFileName) {
  std::ifstream file(AFileName, std::ios::binary);
  if (!file) throw std::runtime_error("Cannot open file \"" + AFileName + "\"");
  return UploadStream(AObjectName, file);
}

// The settings are read once, when the service is made; the forwarding lambdas call through this,
// so handlers set later are the ones used.
bool TAmazonS3UploadProvider::UploadStream(const std::string& AObjectName, std::istream& AStream) {
  if (!fAwsServiceOwner) {
    fAwsServiceOwner = std::make_unique<TZtlAmazonStorageService>(fSettings());
    fAwsServiceOwner->OnWorkBegin = [this](void* ASender) {
      if (fOnWorkBegin) fOnWorkBegin(ASender);
    };
    fAwsServiceOwner->OnWork = [this](void* ASender, bool& AAbort, int64_t ACount, int64_t ATotal) {
      if (fOnWork) fOnWork(ASender, AAbort, ACount, ATotal);
    };
    fAwsServiceOwner->OnWorkEnd = [this](void* ASender) {
      if (fOnWorkEnd) fOnWorkEnd(ASender);
    };
    // Stored only after the handlers are wired, so Cancel sees either no service or a finished
    // one.
    fAwsService = fAwsServiceOwner.get();
  }
  // A cancel belongs to the upload it was meant for: every upload starts uncancelled.
  fAwsServiceOwner->Cancelled = false;
  // The size comes from seeking to the end, so the stream must be seekable; a failed tellg gives
  // -1 and fails below.
  AStream.seekg(0, std::ios::end);
  const std::streamoff size = AStream.tellg();
  AStream.seekg(0, std::ios::beg);
  if (size < 0) throw std::runtime_error("Failed to read entire input stream");
  std::string bytes(static_cast<std::size_t>(size), '\0');
  AStream.read(bytes.data(), size);
  // A short read fails the upload rather than sending part of the stream.
  if (AStream.gcount() != size) throw std::runtime_error("Failed to read entire input stream");
  TMemoryStream body(std::move(bytes));
  return fAwsServiceOwner->PutObject(AObjectName, body);
}
