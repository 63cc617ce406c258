#pragma once
// An optional value whose read fails loudly when nothing was set.

#include <stdexcept>

template <typename T>
class TNullable {
 public:
  bool HasValue() const noexcept { return fHasValue; }
  const T& Value() const {
    if (!fHasValue) throw std::runtime_error("Nullable type value is nil.");
    return fValue;
  }
  void SetValue(const T& AValue) {
    fValue = AValue;
    fHasValue = true;
  }

 private:
  bool fHasValue = false;
  T fValue{};
};
