#pragma once
// The options as values of one registry key.

#include <string>

#include "foundation/IOptionsPersist.h"
#include "platform/Registry.h"

class TOptionsPersistRegistry : public IOptionsPersist {
 public:
  TOptionsPersistRegistry(platform::Registry::THive ARootKey, std::string AKeyName,
                          std::string ADebugLoggingLevelValueName,
                          std::string ADetailedTransferLoggingValueName,
                          std::string ATransferFileFilterValueName,
                          std::string ATransferFileExcludeFilterValueName,
                          std::string AEnableDebugViewerValueName);

  // A missing key leaves the options as they were, except that detailed transfer logging is
  // always switched off first. A value of the wrong type raises platform::Registry::ERegistryError.
  void Load(TOptions& AOptions) override;
  // Writes all five values, creating the key when missing; does nothing when the key cannot be
  // opened for writing.
  void Save(const TOptions& AOptions) override;

 private:
  platform::Registry::THive fRootKey;
  std::string fKeyName;
  std::string fDebugLoggingLevelValueName;
  std::string fDetailedTransferLoggingValueName;
  std::string fEnableDebugViewerValueName;
  std::string fTransferFileFilterValueName;
  std::string fTransferFileExcludeFilterValueName;
};
