#pragma once
// The one place for text conversions and comparisons.
//
// Text is UTF-8 inside the program; UTF-16LE only where a file format or a device fixes the bytes.
// Two foldings, neither dependent on the C locale: names, keys and sort orders compare with
// A-Z-only folding (CompareTextIgnoreCase and its kin: other letters compare as they are); search
// folds the letter case of every script (FoldCase).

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
constexpr char FoldAsciiUpper(char AChar) {
  return (AChar >= 'a' && AChar <= 'z') ? char(AChar - 32) : AChar;
}
constexpr char FoldAsciiLower(char AChar) {
  return (AChar >= 'A' && AChar <= 'Z') ? char(AChar + 32) : AChar;
}
std::string UpperCaseAscii(std::string_view AText);
std::string LowerCaseAscii(std::string_view AText);

// Comparison after A-Z-only folding, byte by byte otherwise (<0, 0, >0).
int CompareTextIgnoreCase(std::string_view A, std::string_view B);
bool SameTextIgnoreCase(std::string_view A, std::string_view B);
bool StartsWithIgnoreCase(std::string_view AText, std::string_view APrefix);
bool EndsWithIgnoreCase(std::string_view AText, std::string_view ASuffix);

// Canonical composition (NFC): a letter and the accents that follow it as one code point where
// Unicode has one ("e" + U+0301 becomes "é"), the marks in their canonical order. Bytes that are
// no UTF-8 stay as they are.
std::string ComposeCanonical(std::string_view AText);

// Unicode simple case folding (one code point to one, as CaseFolding.txt's C and S entries
// give): the letter case of every script goes, accents and other marks stay ("É" folds to
// "é", never to "e"; "ẞ" to "ß", never to "ss"). Mostly to lower case. A byte that
// starts no valid UTF-8 sequence is kept as it is. The folded text may be shorter or longer.
// The table (platform/CaseFoldingTable.h) is written by scripts/generate-case-folding.py from
// Debian's unicode-data, which only that script needs.
char32_t FoldCodePoint(char32_t ACode);
// AText in NFC (ComposeCanonical), then folded: a title stored decomposed, as some systems
// store names, is the same text as the one typed. Text that is NFC already, ASCII above all,
// is folded as it stands.
std::string FoldCase(std::string_view AText);
// Appends AText folded to AOut.
void AppendFoldedCase(std::string& AOut, std::string_view AText);
// Whether both texts are the same once folded.
bool SameTextFolded(std::string_view A, std::string_view B);

// Sets of blank characters for Trim and IsBlank.
// Every byte up to ' ': blanks and control characters.
inline constexpr std::string_view kBlanksAndControls{
    "\0\1\2\3\4\5\6\7\10\11\12\13\14\15\16\17\20\21\22\23\24\25\26\27\30\31\32\33\34\35\36\37 ", 33};
// Space, tab, carriage return and line feed.
inline constexpr std::string_view kBlanksAndLineBreaks = " \t\r\n";
// Space and tab.
inline constexpr std::string_view kSpaceAndTab = " \t";

// AText without its leading and trailing characters of ABlanks.
std::string_view Trim(std::string_view AText, std::string_view ABlanks = kBlanksAndControls);
// Whether AText holds nothing but characters of ABlanks.
bool IsBlank(std::string_view AText, std::string_view ABlanks = kBlanksAndControls);

// AText without each occurrence of APiece, found left to right without overlap (occurrences the
// removal brings together are kept); one pass, whatever the number of occurrences.
std::string RemoveAll(std::string AText, std::string_view APiece);

// Appends AText to AOut as XML or HTML text: "&", "<" and ">" become entities, and '"' too when
// AQuotes (text that may stand inside a double-quoted attribute). Every other byte is copied.
void AppendXmlEscaped(std::string& AOut, std::string_view AText, bool AQuotes);
// AText escaped for element text and double-quoted attribute values alike.
std::string XmlEscaped(std::string_view AText);

// AText for one line of a log: carriage return, line feed and the other control characters (all
// but the tab), the C1 controls and the Unicode line and paragraph separators become escapes
// ("\r", "\n", "\x1B", "\u0085", "\u2028"), so text from outside cannot end the line or start
// one that passes for the program's own. Every other byte is kept.
std::string EscapeControlCharacters(std::string_view AText);

// Strict weak ordering for ordered containers keyed by text without regard to A-Z case.
struct TLessIgnoreCase {
  using is_transparent = void;
  bool operator()(std::string_view A, std::string_view B) const { return CompareTextIgnoreCase(A, B) < 0; }
};

}  // namespace platform::Text
