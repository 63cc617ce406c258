#pragma once
// The maker's installed products, as their installers registered them in the local-machine hive
// under "Software\ZTL\Kestrun\<product id>".

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace checker {

inline constexpr const char* kProductsKey = "Software\\ZTL\\Kestrun";

class TRegisteredApp {
 public:
  std::int32_t ProductID = 0;
  std::string AppExe;            // "InstallPath"
  std::string AppName;           // "ProductName"
  std::string AdditionalParams;  // "AdditionalParams": kept, never passed on
  std::int32_t IconIndex = -1;

  // AppExe names an existing file.
  bool IsValid() const;
};

class TRegisteredApps {
 public:
  // Appends one product per subkey, in the order the registry lists them.
  void Load();
  // Writes every product back under its subkey.
  void Save() const;
  TRegisteredApp& Add();
  // The first product with that identifier, or null.
  TRegisteredApp* FindAppByProductID(std::int32_t AID);
  int Count() const { return static_cast<int>(fItems.size()); }
  TRegisteredApp& GetItem(int AIndex) { return *fItems.at(static_cast<std::size_t>(AIndex)); }
  void SetItem(int AIndex, const TRegisteredApp& AItem) { GetItem(AIndex) = AItem; }
  void Delete(int AIndex);

 private:
  std::vector<std::unique_ptr<TRegisteredApp>> fItems;
};

}  // namespace checker
