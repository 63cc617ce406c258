/*
 * Converts byte strings to and from standard Base64. Encode64 packs each three bytes into four
 * alphabet characters and pads a short last group with "=". Decode64 shifts six bits per character
 * into an accumulator, emits a byte whenever eight are ready, and stops at the first character
 * outside the alphabet.
 */
#include "transfer/vCardBase64.h"

#include <cstdint>

namespace {
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int ValueOf(char AChar) {
  if (AChar >= 'A' && AChar <= 'Z') return AChar - 'A';
  if (AChar >= 'a' && AChar <= 'z') return AChar - 'a' + 26;
  if (AChar >= '0' && AChar <= '9') return AChar - '0' + 52;
  if (AChar == '+') return 62;
  if (AChar == '/') return 63;
  return -1;
}
}  // namespace

std::string Encode64(std::string_view AData) {
  std::string result;
  // Four characters per started group of three bytes: 5 bytes reserve (5 + 2) / 3 * 4 = 8.
  result.reserve((AData.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= AData.size(); i += 3) {
    const uint32_t packet = (uint8_t(AData[i]) << 16) | (uint8_t(AData[i + 1]) << 8) | uint8_t(AData[i + 2]);
    result += kAlphabet[(packet >> 18) & 63];
    result += kAlphabet[(packet >> 12) & 63];
    result += kAlphabet[(packet >> 6) & 63];
    result += kAlphabet[packet & 63];
  }
  const size_t rest = AData.size() - i;
  if (rest > 0) {
    // A single leftover byte 0x4D gives packet 0x4D0000, so "TQ" followed by "==".
    uint32_t packet = uint8_t(AData[i]) << 16;
    if (rest == 2) packet |= uint8_t(AData[i + 1]) << 8;
    result += kAlphabet[(packet >> 18) & 63];
    result += kAlphabet[(packet >> 12) & 63];
    result += rest == 2 ? kAlphabet[(packet >> 6) & 63] : '=';
    result += '=';
  }
  return result;
}

std::string Decode64(std::string_view AText) {
  std::string result;
  result.reserve(AText.size() / 4 * 3);
  uint32_t bits = 0;
  int count = 0;
  for (char c : AText) {
    const int value = ValueOf(c);
    // Padding, spaces and line breaks all end the decoding, so any text after them is ignored.
    if (value < 0) break;
    bits = (bits << 6) | uint32_t(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      // Bits shifted past 32 are lost harmlessly, since only the low count + 8 bits are ever read;
      // fewer than eight leftover bits at the end are dropped.
      result += char((bits >> count) & 0xFF);
    }
  }
  return result;
}
