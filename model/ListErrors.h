#pragma once
// The errors that lists raise: a position outside the list, and the list errors
// ("Item not found", "Duplicates not allowed").

#include <stdexcept>
#include <string>

class EArgumentOutOfRangeException : public std::out_of_range {
 public:
  explicit EArgumentOutOfRangeException(const std::string& AMessage = "Argument out of range")
      : std::out_of_range(AMessage) {}
};

class EListError : public std::runtime_error {
 public:
  explicit EListError(const std::string& AMessage) : std::runtime_error(AMessage) {}
};
