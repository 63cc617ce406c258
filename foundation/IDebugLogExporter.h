#pragma once
// Export of the log's files, implemented by the file writer.

#include <string>

inline constexpr char IID_IDebugLogExporter[] = "{0E238698-B13D-4DB5-948C-FE5C0D8EDB52}";

class IDebugLogExporter {
 public:
  virtual ~IDebugLogExporter() = default;
  // The archive's lines, then "\n\n" and the active file's lines; each line ended by "\r\n".
  virtual std::string ExportLogContent() = 0;
  // Path of "Logs.zip" in a new temporary folder holding the active file and the archive.
  virtual std::string ExportLogContentCompressed() = 0;
};
