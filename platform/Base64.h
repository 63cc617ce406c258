#pragma once
// Base64 of byte strings: the alphabet "A-Z a-z 0-9 + /", "=" padding, no line breaks. The readers
// differ in what else they accept, so the decoder takes the rule of the format it reads.

#include <optional>
#include <string>
#include <string_view>

namespace platform::Base64 {

// What a decoder accepts besides plain padded Base64.
enum class TDecoding {
  // Reads up to the first character outside the alphabet ("=" included) and never refuses.
  UpToForeign,
  // Nothing else: the length is a multiple of four, "=" stands only as the last one or two
  // characters.
  Padded,
  // Blanks and line breaks (space, tab, CR, LF) anywhere; up to two "=" after the data, which may
  // also go without; a last group of one character is refused.
  SkipBlanks,
};

// Four characters per started group of three bytes.
std::string Encode64(std::string_view AData);
// The bytes AText holds, or nullopt where ADecoding refuses the text.
std::optional<std::string> Decode64(std::string_view AText, TDecoding ADecoding);
// The bytes up to the first character outside the alphabet.
std::string Decode64(std::string_view AText);

}  // namespace platform::Base64
