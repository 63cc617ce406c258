#include "setuputil/SetupVersion.h"

#include <charconv>

namespace ztlsetup {

namespace {

bool ParsePart(std::string_view APart, int32_t& AValue) {
  // from_chars takes a leading "-" and nothing else before the digits: no blanks, "+" or "0x".
  if (APart.empty()) return false;
  int32_t value = 0;
  const auto [end, error] = std::from_chars(APart.data(), APart.data() + APart.size(), value, 10);
  if (error != std::errc() || end != APart.data() + APart.size()) return false;
  AValue = value;
  return true;
}

}  // namespace

bool GetVersionNumbersFromStr(std::string_view AText, int32_t& AMajor, int32_t& AMinor, int32_t& ARelease,
                              int32_t& ABuild) {
  int32_t* const outputs[] = {&AMajor, &AMinor, &ARelease, &ABuild};
  std::size_t start = 0;
  for (int32_t* output : outputs) {
    if (start > AText.size()) return false;  // fewer than four parts
    const std::size_t dot = AText.find('.', start);
    const std::size_t end = dot == std::string_view::npos ? AText.size() : dot;
    if (!ParsePart(AText.substr(start, end - start), *output)) return false;
    start = end + 1;
  }
  return true;
}

}  // namespace ztlsetup
