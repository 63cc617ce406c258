#pragma once
// Addresses and keys of the web service and the object storage: values of the machine hive
// under "Software\ZTL\Lyrabox\8", written by the install step. They are read when a feature
// needs them; a missing one fails that feature with "... is not configured". None of them is
// ever logged or shown.

#include <stdexcept>
#include <string>
#include <utility>

#include "platform/ProductConstants.h"

class ENotConfigured : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  ENotConfigured(const std::string& AMessage, std::string ASetting)
      : std::runtime_error(AMessage), fSetting(std::move(ASetting)) {}
  // The name of the missing value; empty when not known.
  const std::string& Setting() const { return fSetting; }

 private:
  std::string fSetting;
};

struct TWebServiceSettings {
  std::string ServiceUrl;  // the endpoint with "service.asmx" appended
  std::string Namespace;
  std::string CertificateAuthorityFile;  // optional
};

struct TStorageSettings {
  std::string Endpoint;  // "https://host[:port]"
  std::string Region;
  std::string Bucket;
  std::string AccessKeyId;
  std::string SecretAccessKey;
  bool PathStyle = false;
  std::string CertificateAuthorityFile;  // optional
};

// Raise ENotConfigured naming the first missing value.
TWebServiceSettings ReadWebServiceSettings();
TStorageSettings ReadStorageSettings();
