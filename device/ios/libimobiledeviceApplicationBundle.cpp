/*
 * Holds one installed application's identifier and its flat string attributes, answers attribute
 * lookups with "" for anything absent, and orders a list of applications by the name each would
 * show. DisplayName feeds the sort, so the same fallbacks decide both the shown label and the
 * order.
 */
#include "device/ios/libimobiledeviceApplicationBundle.h"

#include <algorithm>

#include "platform/TextUtils.h"

TlibimobiledeviceApplicationBundle::TlibimobiledeviceApplicationBundle(std::string AAppId,
                                                                       TAttributes ABundle)
    : fApplicationId(std::move(AAppId)), fBundle(std::move(ABundle)) {}

std::string TlibimobiledeviceApplicationBundle::Value(const std::string& AKey) const {
  const auto it = fBundle.find(AKey);
  // Returns a copy, so an absent key and a key stored with an empty value look the same to every
  // accessor.
  return it == fBundle.end() ? std::string() : it->second;
}

std::string TlibimobiledeviceApplicationBundle::DisplayName() const {
  std::string name = CFBundleDisplayName();
  if (name.empty()) name = CFBundleName();
  // The identifier is the last resort, so no name comes out empty unless the identifier itself is.
  if (name.empty()) name = fApplicationId;
  return name;
}

void SortApplicationBundles(TlibimobiledeviceApplicationBundleList& ABundles) {
  std::stable_sort(ABundles.begin(), ABundles.end(), [](const auto& ALeft, const auto& ARight) {
    return platform::Text::CompareTextIgnoreCase(ALeft->DisplayName(), ARight->DisplayName()) < 0;
  });
}
