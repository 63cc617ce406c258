/*
 * Encodes bytes to padded Base64 and decodes text back under one of three acceptance rules.
 * Encoding packs each three bytes into 24 bits and writes four 6-bit characters, padding a last
 * group of one or two bytes. Decoding looks each character up in a table built at compile time,
 * gathers six bits per character and writes a byte whenever eight are available.
 */
#include "platform/Base64.h"

#include <array>
#include <cstdint>

namespace platform::Base64 {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Each byte's value in the alphabet, -1 outside it.
constexpr std::array<int8_t, 256> kValues = [] {
  std::array<int8_t, 256> values{};
  values.fill(-1);
  // Only the 64 alphabet characters get a value; '=' keeps -1 and is handled by the decoder.
  for (int i = 0; i < 64; ++i) values[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  return values;
}();

bool IsBlankOrLineBreak(char AChar) {
  return AChar == ' ' || AChar == '\t' || AChar == '\r' || AChar == '\n';
}

}  // namespace

std::string Encode64(std::string_view AData) {
  const auto byte = [AData](std::size_t AIndex) {
    return static_cast<uint32_t>(static_cast<uint8_t>(AData[AIndex]));
  };
  std::string result;
  // Example: 4 bytes reserve (4 + 2) / 3 * 4 = 8 characters.
  result.reserve((AData.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= AData.size(); i += 3) {
    const uint32_t packet = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
    result += kAlphabet[(packet >> 18) & 63];
    result += kAlphabet[(packet >> 12) & 63];
    result += kAlphabet[(packet >> 6) & 63];
    result += kAlphabet[packet & 63];
  }
  const std::size_t rest = AData.size() - i;
  if (rest > 0) {
    // One byte left gives two characters and "=="; two bytes left give three characters and one
    // "=".
    const uint32_t packet = (byte(i) << 16) | (rest == 2 ? byte(i + 1) << 8 : 0);
    result += kAlphabet[(packet >> 18) & 63];
    result += kAlphabet[(packet >> 12) & 63];
    result += rest == 2 ? kAlphabet[(packet >> 6) & 63] : '=';
    result += '=';
  }
  return result;
}

std::optional<std::string> Decode64(std::string_view AText, TDecoding ADecoding) {
  int padding = 0;
  if (ADecoding == TDecoding::Padded) {
    if (AText.size() % 4 != 0) return std::nullopt;
    // At most two trailing '=' are cut off; a third stays and is refused as foreign in the loop.
    while (padding < 2 && !AText.empty() && AText.back() == '=') {
      AText.remove_suffix(1);
      ++padding;
    }
  }
  std::string result;
  // Room for every byte up front: the text may hold a key, and no copy of it is left behind in
  // memory given back.
  result.reserve(AText.size() / 4 * 3 + 2);
  uint32_t bits = 0;
  int count = 0;
  for (const char c : AText) {
    const int value = kValues[static_cast<unsigned char>(c)];
    if (value < 0) {
      if (ADecoding == TDecoding::UpToForeign) break;
      if (ADecoding == TDecoding::Padded) return std::nullopt;
      if (c == '=') {
        ++padding;
        continue;
      }
      if (IsBlankOrLineBreak(c)) continue;
      return std::nullopt;
    }
    // Under SkipBlanks, any data character after an '=' is refused.
    if (padding > 0 && ADecoding == TDecoding::SkipBlanks) return std::nullopt;
    bits = (bits << 6) | static_cast<uint32_t>(value);
    count += 6;
    // Example: two characters give 12 bits, so one byte goes out and 4 bits wait; bits short of a
    // byte at the end are dropped.
    if (count >= 8) {
      count -= 8;
      result += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  // A count of 6 or more at the end means a last group of one character, which gives 6 bits and no
  // byte.
  if (ADecoding == TDecoding::SkipBlanks && (padding > 2 || count >= 6)) return std::nullopt;
  return result;
}

// UpToForeign never yields nullopt, so the dereference always has a value.
std::string Decode64(std::string_view AText) { return *Decode64(AText, TDecoding::UpToForeign); }

}  // namespace platform::Base64
