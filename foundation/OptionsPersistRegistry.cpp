/*
 * Maps TOptions onto named values of one registry key through platform::Registry. Load copies each
 * value that is present into the caller's object, and Save writes every field back. The key's
 * location and all five value names come from the constructor. Each call opens the key afresh and
 * keeps nothing open afterwards.
 */
#include "foundation/OptionsPersistRegistry.h"

#include <string_view>

#include "platform/TextUtils.h"

using namespace platform::Registry;

// Among the parameters the exclude-filter name comes before the debug-viewer name, unlike the
// member order; each member takes only its own parameter, so the initialization order does not
// matter.
TOptionsPersistRegistry::TOptionsPersistRegistry(THive ARootKey, std::string AKeyName,
                                                 std::string ADebugLoggingLevelValueName,
                                                 std::string ADetailedTransferLoggingValueName,
                                                 std::string ATransferFileFilterValueName,
                                                 std::string ATransferFileExcludeFilterValueName,
                                                 std::string AEnableDebugViewerValueName)
    : fRootKey(ARootKey),
      fKeyName(std::move(AKeyName)),
      fDebugLoggingLevelValueName(std::move(ADebugLoggingLevelValueName)),
      fDetailedTransferLoggingValueName(std::move(ADetailedTransferLoggingValueName)),
      fEnableDebugViewerValueName(std::move(AEnableDebugViewerValueName)),
      fTransferFileFilterValueName(std::move(ATransferFileFilterValueName)),
      fTransferFileExcludeFilterValueName(std::move(ATransferFileExcludeFilterValueName)) {}

void TOptionsPersistRegistry::Load(TOptions& AOptions) {
  // Without a stored value (or key), detailed transfer logging is off whatever the object held.
  AOptions.fDetailedTransferLogging = false;
  // A key that cannot be opened gives an empty handle, and Load then returns with the reset above
  // as its only effect.
  const auto key = OpenKey(fRootKey, fKeyName, TAccess::Read);
  if (!key) return;
  // Each value is read only when present, so a value absent from the key keeps whatever the object
  // held, e.g. its default level 0.
  if (key->ValueExists(fDebugLoggingLevelValueName))
    AOptions.fDebugLoggingLevel = key->ReadInteger(fDebugLoggingLevelValueName);
  if (key->ValueExists(fDetailedTransferLoggingValueName))
    AOptions.fDetailedTransferLogging = key->ReadBool(fDetailedTransferLoggingValueName);
  if (key->ValueExists(fEnableDebugViewerValueName))
    AOptions.fEnableDebugViewer = key->ReadBool(fEnableDebugViewerValueName);
  // Filters pass through platform::Text::Trim only here; Save writes them as they stand.
  if (key->ValueExists(fTransferFileFilterValueName))
    AOptions.fTransferFileTypeFilter = platform::Text::Trim(key->ReadString(fTransferFileFilterValueName));
  if (key->ValueExists(fTransferFileExcludeFilterValueName))
    AOptions.fTransferFileTypeExcludeFilter =
        platform::Text::Trim(key->ReadString(fTransferFileExcludeFilterValueName));
}

void TOptionsPersistRegistry::Save(const TOptions& AOptions) {
  // The last argument lets OpenKey create the key when missing; when even that fails, nothing is
  // written and no error is raised.
  const auto key = OpenKey(fRootKey, fKeyName, TAccess::ReadWrite, true);
  if (!key) return;
  key->WriteInteger(fDebugLoggingLevelValueName, AOptions.fDebugLoggingLevel);
  key->WriteBool(fDetailedTransferLoggingValueName, AOptions.fDetailedTransferLogging);
  key->WriteBool(fEnableDebugViewerValueName, AOptions.fEnableDebugViewer);
  key->WriteString(fTransferFileFilterValueName, AOptions.fTransferFileTypeFilter);
  key->WriteString(fTransferFileExcludeFilterValueName, AOptions.fTransferFileTypeExcludeFilter);
}
