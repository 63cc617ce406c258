#include "platform/TextUtils.h"

#include <cstring>

#include <algorithm>

namespace platform::Text {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at AIndex and advances it; invalid input yields U+FFFD.
char32_t DecodeUtf8(std::string_view AText, std::size_t& AIndex) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(AText[i]); };
  const unsigned char lead = byte(AIndex);
  if (lead < 0x80) {
    ++AIndex;
    return lead;
  }
  int extra;
  char32_t cp;
  char32_t minimum;
  if ((lead & 0xE0) == 0xC0) {
    extra = 1;
    cp = lead & 0x1F;
    minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2;
    cp = lead & 0x0F;
    minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3;
    cp = lead & 0x07;
    minimum = 0x10000;
  } else {
    ++AIndex;
    return kReplacement;
  }
  std::size_t i = AIndex + 1;
  for (int k = 0; k < extra; ++k, ++i) {
    if (i >= AText.size() || (byte(i) & 0xC0) != 0x80) {
      AIndex = i;
      return kReplacement;
    }
    cp = (cp << 6) | (byte(i) & 0x3F);
  }
  AIndex = i;
  if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kReplacement;
  return cp;
}

void AppendUtf8(std::string& AOut, char32_t ACp) {
  if (ACp < 0x80) {
    AOut += static_cast<char>(ACp);
  } else if (ACp < 0x800) {
    AOut += static_cast<char>(0xC0 | (ACp >> 6));
    AOut += static_cast<char>(0x80 | (ACp & 0x3F));
  } else if (ACp < 0x10000) {
    AOut += static_cast<char>(0xE0 | (ACp >> 12));
    AOut += static_cast<char>(0x80 | ((ACp >> 6) & 0x3F));
    AOut += static_cast<char>(0x80 | (ACp & 0x3F));
  } else {
    AOut += static_cast<char>(0xF0 | (ACp >> 18));
    AOut += static_cast<char>(0x80 | ((ACp >> 12) & 0x3F));
    AOut += static_cast<char>(0x80 | ((ACp >> 6) & 0x3F));
    AOut += static_cast<char>(0x80 | (ACp & 0x3F));
  }
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view AText) {
  std::u16string out;
  out.reserve(AText.size());
  std::size_t i = 0;
  while (i < AText.size()) {
    char32_t cp = DecodeUtf8(AText, i);
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view AText) {
  std::string out;
  out.reserve(AText.size());
  for (std::size_t i = 0; i < AText.size(); ++i) {
    char32_t unit = AText[i];
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i + 1 < AText.size() && AText[i + 1] >= 0xDC00 && AText[i + 1] <= 0xDFFF) {
        unit = 0x10000 + ((unit - 0xD800) << 10) + (AText[i + 1] - 0xDC00);
        ++i;
      } else {
        unit = kReplacement;
      }
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      unit = kReplacement;
    }
    AppendUtf8(out, unit);
  }
  return out;
}

std::string Utf8ToUtf16LEBytes(std::string_view AText) {
  const std::u16string wide = Utf8ToUtf16(AText);
  std::string out;
  out.reserve(wide.size() * 2);
  for (char16_t unit : wide) {
    out += static_cast<char>(unit & 0xFF);
    out += static_cast<char>(unit >> 8);
  }
  return out;
}

std::string Utf16LEBytesToUtf8(std::string_view ABytes) {
  std::u16string wide;
  wide.reserve(ABytes.size() / 2);
  for (std::size_t i = 0; i + 1 < ABytes.size(); i += 2)
    wide += static_cast<char16_t>(static_cast<unsigned char>(ABytes[i]) |
                                  (static_cast<unsigned char>(ABytes[i + 1]) << 8));
  return Utf16ToUtf8(wide);
}

namespace {

// Walks the UTF-16 code units of a UTF-8 text without building the UTF-16 string: sorting calls
// the comparison for every pair, so it must not allocate.
class TUtf16Units {
 public:
  explicit TUtf16Units(std::string_view AText) : fText(AText) {}
  // False at the end; else the next unit in AUnit.
  bool Next(char16_t& AUnit) {
    if (fPending) {
      AUnit = fPending;
      fPending = 0;
      return true;
    }
    if (fIndex >= fText.size()) return false;
    char32_t cp = DecodeUtf8(fText, fIndex);
    if (cp >= 0x10000) {
      cp -= 0x10000;
      AUnit = static_cast<char16_t>(0xD800 + (cp >> 10));
      fPending = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      AUnit = static_cast<char16_t>(cp);
    }
    return true;
  }

 private:
  std::string_view fText;
  std::size_t fIndex = 0;
  char16_t fPending = 0;
};

}  // namespace

int CompareOrdinalUtf16(std::string_view A, std::string_view B) {
  // The usual case is decided on the bytes: up to the first difference both texts are the same,
  // and where the differing bytes (or the end of the shorter text and the next byte of the
  // longer) are ASCII, each starts a code point of its own and decides alone.
  if (A.data() == B.data() && A.size() == B.size()) return 0;
  const std::size_t common = std::min(A.size(), B.size());
  std::size_t i = 0;
  // Eight bytes at a time to the first difference, then byte by byte.
  for (uint64_t a = 0, b = 0; i + 8 <= common; i += 8) {
    std::memcpy(&a, A.data() + i, 8);
    std::memcpy(&b, B.data() + i, 8);
    if (a != b) break;
  }
  while (i < common && A[i] == B[i]) ++i;
  const auto at = [](std::string_view AText, std::size_t AIndex) {
    return static_cast<unsigned char>(AText[AIndex]);
  };
  if (i == common) {
    if (A.size() == B.size()) return 0;
    const std::string_view& longer = A.size() > B.size() ? A : B;
    if (at(longer, i) < 0x80) return A.size() < B.size() ? -1 : 1;
  } else if (at(A, i) < 0x80 && at(B, i) < 0x80) {
    return at(A, i) < at(B, i) ? -1 : 1;
  }
  TUtf16Units a(A), b(B);
  for (;;) {
    char16_t unitA = 0, unitB = 0;
    const bool moreA = a.Next(unitA);
    const bool moreB = b.Next(unitB);
    if (!moreA || !moreB) return moreA ? 1 : (moreB ? -1 : 0);
    if (unitA != unitB) return unitA < unitB ? -1 : 1;
  }
}

char FoldAsciiUpper(char AChar) { return (AChar >= 'a' && AChar <= 'z') ? char(AChar - 32) : AChar; }
char FoldAsciiLower(char AChar) { return (AChar >= 'A' && AChar <= 'Z') ? char(AChar + 32) : AChar; }

std::string UpperCaseAscii(std::string_view AText) {
  std::string out(AText);
  std::transform(out.begin(), out.end(), out.begin(), FoldAsciiUpper);
  return out;
}

std::string LowerCaseAscii(std::string_view AText) {
  std::string out(AText);
  std::transform(out.begin(), out.end(), out.begin(), FoldAsciiLower);
  return out;
}

int CompareTextIgnoreCase(std::string_view A, std::string_view B) {
  const std::size_t n = std::min(A.size(), B.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto a = static_cast<unsigned char>(FoldAsciiUpper(A[i]));
    const auto b = static_cast<unsigned char>(FoldAsciiUpper(B[i]));
    if (a != b) return a < b ? -1 : 1;
  }
  if (A.size() == B.size()) return 0;
  return A.size() < B.size() ? -1 : 1;
}

bool SameTextIgnoreCase(std::string_view A, std::string_view B) {
  return A.size() == B.size() && CompareTextIgnoreCase(A, B) == 0;
}

bool StartsWithIgnoreCase(std::string_view AText, std::string_view APrefix) {
  return AText.size() >= APrefix.size() && SameTextIgnoreCase(AText.substr(0, APrefix.size()), APrefix);
}

bool EndsWithIgnoreCase(std::string_view AText, std::string_view ASuffix) {
  return AText.size() >= ASuffix.size() &&
         SameTextIgnoreCase(AText.substr(AText.size() - ASuffix.size()), ASuffix);
}

std::string_view Trim(std::string_view AText) {
  const auto blank = [](char AChar) { return static_cast<unsigned char>(AChar) <= ' '; };
  while (!AText.empty() && blank(AText.front())) AText.remove_prefix(1);
  while (!AText.empty() && blank(AText.back())) AText.remove_suffix(1);
  return AText;
}

bool IsBlank(std::string_view AText) { return Trim(AText).empty(); }

}  // namespace platform::Text
