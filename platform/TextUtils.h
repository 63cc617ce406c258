#pragma once
// The one place for text conversions and comparisons.
//
// Text is UTF-8 inside the program; UTF-16LE only where a file format or a device fixes the bytes.
// "Case-insensitive" in this program means A-Z-only folding: other letters compare as they are,
// independent of the C locale.

#include <cstdint>
#include <string>
#include <string_view>

namespace platform::Text {

// UTF-8 <-> UTF-16. Invalid sequences become U+FFFD; nothing is dropped silently.
std::u16string Utf8ToUtf16(std::string_view AText);
std::string Utf16ToUtf8(std::u16string_view AText);

// UTF-16LE byte strings (no byte-order mark). An odd trailing byte is ignored.
std::string Utf8ToUtf16LEBytes(std::string_view AText);
std::string Utf16LEBytesToUtf8(std::string_view ABytes);

// Ordinal comparison of the UTF-16 code units of both texts (<0, 0, >0).
int CompareOrdinalUtf16(std::string_view A, std::string_view B);

// A-Z-only folding.
char FoldAsciiUpper(char AChar);
char FoldAsciiLower(char AChar);
std::string UpperCaseAscii(std::string_view AText);
std::string LowerCaseAscii(std::string_view AText);

// Comparison after A-Z-only folding, byte by byte otherwise (<0, 0, >0).
int CompareTextIgnoreCase(std::string_view A, std::string_view B);
bool SameTextIgnoreCase(std::string_view A, std::string_view B);
bool StartsWithIgnoreCase(std::string_view AText, std::string_view APrefix);
bool EndsWithIgnoreCase(std::string_view AText, std::string_view ASuffix);

// Without leading and trailing blanks and control characters (every byte up to ' ').
std::string_view Trim(std::string_view AText);
// Whether AText holds nothing but blanks and control characters.
bool IsBlank(std::string_view AText);

// AText without each occurrence of APiece, found left to right without overlap (occurrences the
// removal brings together are kept); one pass, whatever the number of occurrences.
std::string RemoveAll(std::string AText, std::string_view APiece);

// Strict weak ordering for ordered containers keyed by text without regard to A-Z case.
struct TLessIgnoreCase {
  using is_transparent = void;
  bool operator()(std::string_view A, std::string_view B) const {
    return CompareTextIgnoreCase(A, B) < 0;
  }
};

}  // namespace platform::Text
