#pragma once
// Packs diagnostic files into one zip file in the private temporary folder, each entry under the
// file's bare name.

#include "model/ITelemetryPackBuilder.h"

class TZipFileBasedTelemetryPackBuilder final : public ITelemetryPackBuilder {
 public:
  // Zip errors raise std::runtime_error; no partial zip is left behind.
  std::string BuildTelemetryPack(const std::vector<std::string>& AFiles) override;
};
