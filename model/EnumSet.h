#pragma once
// A small set of enumeration values held as a bit set: bit n stands for the value with ordinal n.
// The bits are what is stored and compared (track kind sets of tree nodes, transfer kind sets).

#include <cstdint>
#include <initializer_list>
#include <limits>

template <class TEnum, class TBits = uint16_t>
class TLyEnumSet {
 public:
  constexpr TLyEnumSet() = default;
  constexpr TLyEnumSet(std::initializer_list<TEnum> AValues) {
    for (TEnum value : AValues) Include(value);
  }

  static constexpr TLyEnumSet FromBits(TBits ABits) {
    TLyEnumSet set;
    set.fBits = ABits;
    return set;
  }
  constexpr TBits Bits() const { return fBits; }

  constexpr bool Empty() const { return fBits == 0; }
  // Values outside the set's range are never members.
  constexpr bool Contains(TEnum AValue) const { return InRange(AValue) && (fBits & Bit(AValue)) != 0; }
  constexpr TLyEnumSet& Include(TEnum AValue) {
    if (InRange(AValue)) fBits = static_cast<TBits>(fBits | Bit(AValue));
    return *this;
  }
  constexpr TLyEnumSet& Exclude(TEnum AValue) {
    if (InRange(AValue)) fBits = static_cast<TBits>(fBits & ~Bit(AValue));
    return *this;
  }

  friend constexpr bool operator==(TLyEnumSet A, TLyEnumSet B) { return A.fBits == B.fBits; }

 private:
  static constexpr bool InRange(TEnum AValue) {
    const auto ordinal = static_cast<long long>(AValue);
    return ordinal >= 0 && ordinal < std::numeric_limits<TBits>::digits;
  }
  static constexpr TBits Bit(TEnum AValue) {
    return static_cast<TBits>(TBits{1} << static_cast<int>(AValue));
  }

  TBits fBits = 0;
};
