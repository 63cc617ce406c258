#pragma once
// Property lists of a backup folder, read with the bound that fits their kind (LibPList.h).

#include <cstdint>
#include <string>

class TPropertyList;

// Loads AFilename into AList; a file that is not a sound property list within AMaxSize raises
// EInputRefused naming the file and the reason. A file that cannot be opened raises as before.
void LoadBackupPropertyList(TPropertyList& AList, const std::string& AFilename, int64_t AMaxSize);
