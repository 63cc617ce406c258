/*
 * Reads the web service and object storage settings from the machine-hive key named by
 * kProductSettingsKey, and turns each missing or empty required value into ENotConfigured naming
 * that value.
 */
#include "services/ServiceSettings.h"

#include "platform/Registry.h"

namespace {

using platform::Registry::THive;

// A null key, an absent value and a failed read all yield an empty string, so callers cannot tell
// them apart.
std::string Optional(const platform::Registry::TRegistryKey* AKey, const char* AName) {
  if (!AKey || !AKey->ValueExists(AName)) return {};
  try {
    return AKey->ReadString(AName);
  } catch (const platform::Registry::ERegistryError&) {
    return {};
  }
}

// An empty value counts as missing, so a value present but blank also raises.
std::string Required(const platform::Registry::TRegistryKey* AKey, const char* AName, const char* AWhat) {
  std::string value = Optional(AKey, AName);
  if (value.empty())
    throw ENotConfigured(std::string(AWhat) + " is not configured (\"" + AName + "\")", AName);
  return value;
}

}  // namespace

TWebServiceSettings ReadWebServiceSettings() {
  // key may be null when the key cannot be opened; the first Required call then raises.
  const auto key = platform::Registry::OpenKey(THive::LocalMachine, kProductSettingsKey);
  TWebServiceSettings s;
  std::string endpoint = Required(key.get(), "WebServiceEndpoint", "The web service");
  if (!endpoint.ends_with('/')) endpoint += '/';
  s.ServiceUrl = endpoint + "service.asmx";
  s.Namespace = Required(key.get(), "WebServiceNamespace", "The web service");
  s.CertificateAuthorityFile = Optional(key.get(), "CertificateAuthorityFile");
  return s;
}

TStorageSettings ReadStorageSettings() {
  const auto key = platform::Registry::OpenKey(THive::LocalMachine, kProductSettingsKey);
  TStorageSettings s;
  s.Endpoint = Required(key.get(), "StorageEndpoint", "The object storage");
  while (s.Endpoint.ends_with('/')) s.Endpoint.pop_back();
  s.Region = Required(key.get(), "StorageRegion", "The object storage");
  s.Bucket = Required(key.get(), "StorageBucket", "The object storage");
  s.AccessKeyId = Required(key.get(), "StorageAccessKeyId", "The object storage");
  s.SecretAccessKey = Required(key.get(), "StorageSecretAccessKey", "The object storage");
  // PathStyle stays false when the value is absent or unreadable; any non-zero DWORD sets it.
  if (key && key->ValueExists("StoragePathStyle")) {
    try {
      s.PathStyle = key->ReadDWord("StoragePathStyle") != 0;
    } catch (const platform::Registry::ERegistryError&) {
    }
  }
  s.CertificateAuthorityFile = Optional(key.get(), "CertificateAuthorityFile");
  return s;
}
