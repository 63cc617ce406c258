#pragma once
// The system's debug output: the systemd journal where one runs, else standard error.

#include <string>

#include "foundation/TextWriter.h"

class TSystemDebugOutputTextWriter : public TTextWriter {
 protected:
  void WriteSynchronized(const std::string& AText) override;
};
