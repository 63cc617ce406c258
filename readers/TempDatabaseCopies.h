#pragma once
// Local copies of a device's database files for the length of one load.

#include <string>
#include <vector>

// Names the copies in the process's private temporary folder and deletes each, with the
// companions SQLite may leave beside it ("-shm", "-wal", "-journal"), when the guard goes,
// whichever way the load ends.
class TTempDatabaseCopies {
 public:
  TTempDatabaseCopies() = default;
  ~TTempDatabaseCopies();
  TTempDatabaseCopies(const TTempDatabaseCopies&) = delete;
  TTempDatabaseCopies& operator=(const TTempDatabaseCopies&) = delete;

  // A fresh name "<APrefix><random><AExtension>" (no file is left under it) for one copy.
  std::string Add(const std::string& APrefix, const std::string& AExtension);

 private:
  std::vector<std::string> fFiles;
};
