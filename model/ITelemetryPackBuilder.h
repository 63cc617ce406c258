#pragma once
// Packs diagnostic files into one zip file for a bug report.

#include <string>
#include <vector>

inline constexpr char IID_ITelemetryPackBuilder[] = "{40E41979-7A16-4380-BCA7-4EC8DFE3EDF0}";

class ITelemetryPackBuilder {
 public:
  virtual ~ITelemetryPackBuilder() = default;
  // Writes the listed files into a new zip file and returns its path; the caller removes its
  // input files and, later, the zip file.
  virtual std::string BuildTelemetryPack(const std::vector<std::string>& AFiles) = 0;
};
