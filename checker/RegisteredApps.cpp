/*
 * Maps the product subkeys under kProductsKey in the local-machine hive to owned TRegisteredApp
 * entries and back. Load reads each subkey's strings into a new entry, Save writes each entry
 * under the subkey named by its ProductID, and the other methods index or search the list in
 * place.
 */
#include "checker/RegisteredApps.h"

#include <sys/stat.h>

#include <charconv>

#include "platform/Registry.h"

namespace checker {

namespace reg = platform::Registry;

namespace {

// Takes an optional leading '+' and then only digits that fill the whole name: "+42" gives 42,
// while "", "+", "42a" and values beyond int32 range give -1.
std::int32_t ToProductID(const std::string& AName) {
  std::int32_t value = 0;
  const char* first = AName.data();
  const char* last = first + AName.size();
  if (first != last && *first == '+') ++first;
  const auto [end, error] = std::from_chars(first, last, value);
  return (error == std::errc() && end == last && first != last) ? value : -1;
}

// A registry error reads as an empty string, so one bad value leaves the rest of the product
// readable.
std::string ReadOrEmpty(const reg::TRegistryKey& AKey, const char* AName) {
  try {
    return AKey.ValueExists(AName) ? AKey.ReadString(AName) : std::string();
  } catch (const reg::ERegistryError&) {
    return {};
  }
}

}  // namespace

bool TRegisteredApp::IsValid() const {
  struct stat info {};
  // stat follows symbolic links, so a link to a regular file passes, while a directory or missing
  // path fails.
  return !AppExe.empty() && ::stat(AppExe.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

void TRegisteredApps::Load() {
  std::vector<std::string> names;
  if (auto root = reg::OpenKey(reg::THive::LocalMachine, kProductsKey, reg::TAccess::Read)) {
    names = root->GetKeyNames();
  }
  for (const std::string& name : names) {
    auto key =
        reg::OpenKey(reg::THive::LocalMachine, std::string(kProductsKey) + "\\" + name, reg::TAccess::Read);
    // The entry is added before the key is checked, so a subkey that cannot be opened still yields
    // an entry holding only its ProductID.
    TRegisteredApp& app = Add();
    app.ProductID = ToProductID(name);
    if (!key) continue;
    app.AppExe = ReadOrEmpty(*key, "InstallPath");
    app.AppName = ReadOrEmpty(*key, "ProductName");
    app.AdditionalParams = ReadOrEmpty(*key, "AdditionalParams");
  }
}

void TRegisteredApps::Save() const {
  for (const auto& app : fItems) {
    auto key = reg::OpenKey(reg::THive::LocalMachine,
                            std::string(kProductsKey) + "\\" + std::to_string(app->ProductID),
                            reg::TAccess::ReadWrite, true);
    if (!key) throw reg::ERegistryError("Cannot open the product key for writing");
    key->WriteString("InstallPath", app->AppExe);
    key->WriteString("ProductName", app->AppName);
    key->WriteString("AdditionalParams", app->AdditionalParams);
  }
}

TRegisteredApp& TRegisteredApps::Add() {
  fItems.push_back(std::make_unique<TRegisteredApp>());
  return *fItems.back();
}

TRegisteredApp* TRegisteredApps::FindAppByProductID(std::int32_t AID) {
  for (const auto& app : fItems) {
    if (app->ProductID == AID) return app.get();
  }
  return nullptr;
}

// AIndex must lie in [0, Count()); later entries shift down by one.
void TRegisteredApps::Delete(int AIndex) { fItems.erase(fItems.begin() + AIndex); }

}  // namespace checker
