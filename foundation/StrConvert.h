#pragma once
// Whole numbers from text, as device answers and stored files give them.

#include <cstdint>
#include <stdexcept>
#include <string>

// A text that should hold a whole number does not: "'%s' is not a valid integer value".
class EConvertError : public std::runtime_error {
 public:
  explicit EConvertError(const std::string& AText);
};

// Parses a whole decimal number (optional sign) that fills the text and fits 64 bits;
// EConvertError otherwise.
int64_t StrToInt64(const std::string& AText);
