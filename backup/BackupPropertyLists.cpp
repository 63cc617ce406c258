/*
 * Loads a property list so that both the parser's errors and the list layer's errors become
 * EInputRefused, carrying only the file's name (no folder) and the original message; other
 * exceptions pass through.
 */
#include "backup/BackupPropertyLists.h"

#include <filesystem>

#include "device/plist/LibPList.h"
#include "foundation/BasicExceptions.h"
#include "model/ListErrors.h"

void LoadBackupPropertyList(TPropertyList& AList, const std::string& AFilename, int64_t AMaxSize) {
  try {
    AList.LoadFromFile(AFilename, AMaxSize);
  } catch (const EPropertyListError& error) {
    throw EInputRefused(std::filesystem::path(AFilename).filename().string(), error.what());
  } catch (const EListError& error) {
    throw EInputRefused(std::filesystem::path(AFilename).filename().string(), error.what());
  }
}
