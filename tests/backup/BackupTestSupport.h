#pragma once
// Small helpers of the backup suite.

#include <filesystem>
#include <string>

#include "tests/support/TestDoubles.h"

// The UDID of the phone whose backups the suite makes and reads.
inline const std::string kUdid = "00008101-000A1B2C3D4E001E";

// How many log lines start with APrefix.
inline int LinesStartingWith(TRecordingDebugLog& ALog, const std::string& APrefix) {
  int count = 0;
  for (const std::string& line : ALog.Lines())
    if (line.rfind(APrefix, 0) == 0) ++count;
  return count;
}

// The folder of a test source (pass __FILE__). A shared compiler cache compiles with paths
// relative to the build folder, the parent of the folder holding the test program.
inline std::filesystem::path SourceFolderOf(const char* AFile) {
  std::filesystem::path here = std::filesystem::path(AFile).parent_path();
  if (here.is_relative())
    here = std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / here;
  return here.lexically_normal();
}
