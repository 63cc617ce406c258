#pragma once
// Version texts as the installer compares them.

#include <cstdint>
#include <string_view>

namespace ztlsetup {

// Splits AText at every "." and stores the first four parts in AMajor, AMinor, ARelease and
// ABuild, in that order. A part is a decimal integer within 32 bits with an optional leading "-"
// and nothing else. True when all four are valid; at the first part missing or invalid the answer
// is false, and the outputs stored before it keep their new values. Parts after the fourth are
// ignored.
bool GetVersionNumbersFromStr(std::string_view AText, int32_t& AMajor, int32_t& AMinor, int32_t& ARelease,
                              int32_t& ABuild);

}  // namespace ztlsetup
