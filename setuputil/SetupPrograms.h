#pragma once
// The product programs the installer stops, and how it stops them.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace ztlsetup {

// A program identifier (also the name of the global event the program watches) and the file
// name of the program it stops.
struct TProgramEntry {
  std::string_view Identifier;
  std::string_view ProgramFile;
};

std::span<const TProgramEntry> ProgramTable();

// The program file of an identifier, compared exactly; empty for an identifier not in the table.
std::string_view ProgramFileFor(std::string_view AIdentifier);

// Signals the identifier's global event, waits for its program to end and ends it when it has
// not. Timeouts of a second and more are waited in whole seconds, asking after each whether the
// program still runs; when it has not ended by then it is killed and waited for once more in the
// same steps. A shorter timeout is waited once, then the program is killed and given a moment to
// go. True when the program no longer runs. Throws when the event cannot be signalled.
bool TerminateProgram(const std::string& AIdentifier, uint32_t ATimeout);

}  // namespace ztlsetup
