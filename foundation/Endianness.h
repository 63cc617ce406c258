#pragma once
// Byte swaps for the big-endian length fields of device protocols.

#include <cstdint>

inline uint32_t Swap32(uint32_t AValue) { return __builtin_bswap32(AValue); }
inline int32_t Swap32(int32_t AValue) {
  return static_cast<int32_t>(__builtin_bswap32(static_cast<uint32_t>(AValue)));
}
