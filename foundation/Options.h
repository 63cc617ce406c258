#pragma once
// The user's options of the main program. The caller owns the object; a persister fills it or
// stores it.

#include <cstdint>
#include <string>

class TOptions {
 public:
  std::int32_t fDebugLoggingLevel = 0;  // 0 basic, 1 iOS monitoring, 2 I/O tracing, 3 full
  bool fDetailedTransferLogging = false;
  bool fEnableDebugViewer = false;
  std::string fTransferFileTypeFilter;         // extensions separated by ";"
  std::string fTransferFileTypeExcludeFilter;  // extensions separated by ";"
};
