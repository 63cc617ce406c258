/*
 * Names temporary copies of database files and deletes each one, together with the SQLite
 * companion files beside it, when the object is destroyed.
 */
#include "readers/TempDatabaseCopies.h"

#include "foundation/IOUtils.h"
#include "foundation/PathUtils.h"

TTempDatabaseCopies::~TTempDatabaseCopies() {
  for (const std::string& file : fFiles)
    for (const char* suffix : {"", "-shm", "-wal", "-journal"}) DeleteFile(file + suffix, 1, 0);
}

std::string TTempDatabaseCopies::Add(const std::string& APrefix, const std::string& AExtension) {
  fFiles.push_back(GetTempFile("", APrefix, false, AExtension));
  return fFiles.back();
}
