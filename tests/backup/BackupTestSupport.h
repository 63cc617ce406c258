#pragma once
// Small helpers of the backup suite.

#include <string>

#include "tests/support/TestDoubles.h"

// How many log lines start with APrefix.
inline int LinesStartingWith(TRecordingDebugLog& ALog, const std::string& APrefix) {
  int count = 0;
  for (const std::string& line : ALog.Lines())
    if (line.rfind(APrefix, 0) == 0) ++count;
  return count;
}
