/*
 * Parses the whole text with std::from_chars, which skips no spaces.
 */
#include "foundation/StrConvert.h"

#include <charconv>

EConvertError::EConvertError(const std::string& AText)
    : std::runtime_error("'" + AText + "' is not a valid integer value") {}

int64_t StrToInt64(const std::string& AText) {
  int64_t value = 0;
  const char* first = AText.data();
  const char* last = first + AText.size();
  // from_chars rejects '+', so one is skipped first; "+" alone then leaves nothing and raises.
  if (first != last && *first == '+') ++first;
  const auto [end, error] = std::from_chars(first, last, value);
  if (first == last || error != std::errc() || end != last) throw EConvertError(AText);
  return value;
}
