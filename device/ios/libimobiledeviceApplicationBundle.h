#pragma once
// One installed application of an iOS device as the installation proxy describes it, and the
// order the program lists applications in.

#include <map>
#include <memory>
#include <string>
#include <vector>

class TlibimobiledeviceApplicationBundle {
 public:
  using TAttributes = std::map<std::string, std::string>;

  TlibimobiledeviceApplicationBundle(std::string AAppId, TAttributes ABundle);

  const std::string& ApplicationId() const { return fApplicationId; }
  const TAttributes& Bundle() const { return fBundle; }
  // Each the attribute's value, or "" when the bundle lacks it.
  std::string ApplicationType() const { return Value("ApplicationType"); }
  std::string CFBundleDisplayName() const { return Value("CFBundleDisplayName"); }
  std::string CFBundleName() const { return Value("CFBundleName"); }
  std::string Path() const { return Value("Path"); }
  std::string BackupContainer() const { return Value("Container"); }
  // The first non-empty of the display name, the bundle name and the identifier.
  std::string DisplayName() const;
  // Shown on the home screen: no "HiddenFromSpringboard" attribute, whatever its value.
  bool IsVisibleApplication() const { return !fBundle.contains("HiddenFromSpringboard"); }

 private:
  std::string Value(const std::string& AKey) const;

  std::string fApplicationId;
  TAttributes fBundle;
};

using TlibimobiledeviceApplicationBundleList =
    std::vector<std::unique_ptr<TlibimobiledeviceApplicationBundle>>;

// Display names ascending, letters A-Z without regard to case, every other character by code.
// Stable: applications whose names compare equal keep the device's order.
void SortApplicationBundles(TlibimobiledeviceApplicationBundleList& ABundles);
