#include "platform/TextUtils.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>

#include "platform/CaseFoldingTable.h"
#include "platform/CompositionTable.h"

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

namespace {

// UTF-16 code units to UTF-8 in two passes over the units: the exact length first, so the text
// is allocated once at its size (a short one stays in the string itself), then the bytes. A
// lead surrogate followed by a trail one is one code point; any other surrogate is U+FFFD.
// AUnits.Size() units, AUnits.At(i) the i-th; AUnits.AsciiPrefix() how many units from the start
// are below 0x80.
template <typename TUnits>
std::string Utf16UnitsToUtf8(const TUnits& AUnits) {
  const std::size_t units = AUnits.Size();
  const std::size_t ascii = AUnits.AsciiPrefix();
  const auto isTrail = [&](std::size_t i) { return i < units && (AUnits.At(i) & 0xFC00) == 0xDC00; };
  std::size_t length = ascii;
  for (std::size_t i = ascii; i < units; ++i) {
    const char32_t unit = AUnits.At(i);
    if (unit < 0x80) {
      length += 1;
    } else if (unit < 0x800) {
      length += 2;
    } else if ((unit & 0xFC00) == 0xD800 && isTrail(i + 1)) {
      length += 4;
      ++i;
    } else {
      length += 3;
    }
  }
  std::string out(length, '\0');
  char* o = out.data();
  for (std::size_t i = 0; i < ascii; ++i) *o++ = static_cast<char>(AUnits.At(i));
  for (std::size_t i = ascii; i < units; ++i) {
    char32_t cp = AUnits.At(i);
    if (cp < 0x80) {
      *o++ = static_cast<char>(cp);
    } else if (cp < 0x800) {
      *o++ = static_cast<char>(0xC0 | (cp >> 6));
      *o++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else if ((cp & 0xFC00) == 0xD800 && isTrail(i + 1)) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (AUnits.At(i + 1) - 0xDC00);
      ++i;
      *o++ = static_cast<char>(0xF0 | (cp >> 18));
      *o++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      *o++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      *o++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      if ((cp & 0xF800) == 0xD800) cp = kReplacement;
      *o++ = static_cast<char>(0xE0 | (cp >> 12));
      *o++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      *o++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

// How many of the AUnits 16-bit units at AData, in the byte order ALittleEndian says, are below
// 0x80 before the first that is not: four units at a time, then one by one.
std::size_t AsciiUnitPrefix(const void* AData, std::size_t AUnits, bool ALittleEndian) {
  const auto* bytes = static_cast<const unsigned char*>(AData);
  // In a word read in the machine's order, a unit below 0x80 has no bit of this mask set.
  const bool nativeOrder = ALittleEndian == (std::endian::native == std::endian::little);
  const uint64_t mask = nativeOrder ? 0xFF80FF80FF80FF80ull : 0x80FF80FF80FF80FFull;
  std::size_t i = 0;
  for (uint64_t word = 0; i + 4 <= AUnits; i += 4) {
    std::memcpy(&word, bytes + 2 * i, 8);
    if (word & mask) break;
  }
  const int low = ALittleEndian ? 0 : 1;
  while (i < AUnits && bytes[2 * i + low] < 0x80 && bytes[2 * i + 1 - low] == 0) ++i;
  return i;
}

struct TNativeUnits {
  std::u16string_view Text;
  std::size_t Size() const { return Text.size(); }
  char32_t At(std::size_t AIndex) const { return Text[AIndex]; }
  std::size_t AsciiPrefix() const {
    return AsciiUnitPrefix(Text.data(), Text.size(), std::endian::native == std::endian::little);
  }
};

// The bytes of an odd last unit are left out.
struct TLittleEndianUnits {
  const unsigned char* Bytes;
  std::size_t Units;
  std::size_t Size() const { return Units; }
  char32_t At(std::size_t AIndex) const { return Bytes[2 * AIndex] | (Bytes[2 * AIndex + 1] << 8); }
  std::size_t AsciiPrefix() const { return AsciiUnitPrefix(Bytes, Units, true); }
};

}  // namespace

std::string Utf16ToUtf8(std::u16string_view AText) { return Utf16UnitsToUtf8(TNativeUnits{AText}); }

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
  return Utf16UnitsToUtf8(
      TLittleEndianUnits{reinterpret_cast<const unsigned char*>(ABytes.data()), ABytes.size() / 2});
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

std::string RemoveAll(std::string AText, std::string_view APiece) {
  if (APiece.empty()) return AText;
  std::size_t at = AText.find(APiece);
  if (at == std::string::npos) return AText;
  // The text between occurrences moves down once.
  std::size_t kept = at;
  while (at != std::string::npos) {
    const std::size_t from = at + APiece.size();
    at = AText.find(APiece, from);
    const std::size_t to = at == std::string::npos ? AText.size() : at;
    // A forward copy to a lower position is safe over the overlap.
    std::copy(AText.begin() + static_cast<std::ptrdiff_t>(from),
              AText.begin() + static_cast<std::ptrdiff_t>(to),
              AText.begin() + static_cast<std::ptrdiff_t>(kept));
    kept += to - from;
  }
  AText.resize(kept);
  return AText;
}

void AppendXmlEscaped(std::string& AOut, std::string_view AText, bool AQuotes) {
  const std::string_view special = AQuotes ? std::string_view("&<>\"") : std::string_view("&<>");
  // The text between special characters goes over in one piece.
  std::size_t from = 0;
  for (std::size_t at = AText.find_first_of(special); at != std::string_view::npos;
       at = AText.find_first_of(special, from)) {
    AOut.append(AText, from, at - from);
    switch (AText[at]) {
      case '&':
        AOut += "&amp;";
        break;
      case '<':
        AOut += "&lt;";
        break;
      case '>':
        AOut += "&gt;";
        break;
      default:
        AOut += "&quot;";
    }
    from = at + 1;
  }
  AOut.append(AText, from);
}

std::string EscapeControlCharacters(std::string_view AText) {
  const auto isPlain = [](unsigned char C) {
    return (C >= 0x20 && C != 0x7F && C != 0xC2 && C != 0xE2) || C == '\t';
  };
  std::size_t at = 0;
  while (at < AText.size() && isPlain(static_cast<unsigned char>(AText[at]))) ++at;
  if (at == AText.size()) return std::string(AText);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out(AText.substr(0, at));
  out.reserve(AText.size() + 16);
  for (; at < AText.size(); ++at) {
    const auto c = static_cast<unsigned char>(AText[at]);
    const auto next = [&](std::size_t AOffset) {
      return at + AOffset < AText.size() ? static_cast<unsigned char>(AText[at + AOffset]) : 0;
    };
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c < 0x20 && c != '\t') {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else if (c == 0x7F) {
      out += "\\x7F";
    } else if (c == 0xC2 && next(1) >= 0x80 && next(1) <= 0x9F) {  // U+0080 to U+009F
      out += "\\u00";
      out += kHex[next(1) >> 4];
      out += kHex[next(1) & 0xF];
      ++at;
    } else if (c == 0xE2 && next(1) == 0x80 && (next(2) == 0xA8 || next(2) == 0xA9)) {
      out += next(2) == 0xA8 ? "\\u2028" : "\\u2029";
      at += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string XmlEscaped(std::string_view AText) {
  std::string out;
  out.reserve(AText.size());
  AppendXmlEscaped(out, AText, true);
  return out;
}

namespace {

// Trim's default path compares instead of looking the character up in the set.
static_assert(
    [] {
      for (std::size_t i = 0; i < kBlanksAndControls.size(); ++i)
        if (static_cast<unsigned char>(kBlanksAndControls[i]) != static_cast<unsigned char>(i)) return false;
      return kBlanksAndControls.size() == std::size_t(' ') + 1;
    }(),
    "kBlanksAndControls holds every byte up to ' ', in order");

template <typename TIsBlank>
std::string_view TrimWhere(std::string_view AText, TIsBlank AIsBlank) {
  while (!AText.empty() && AIsBlank(AText.front())) AText.remove_prefix(1);
  while (!AText.empty() && AIsBlank(AText.back())) AText.remove_suffix(1);
  return AText;
}

}  // namespace

char32_t FoldCodePoint(char32_t ACode) {
  if (ACode < 0x80) return (ACode >= 'A' && ACode <= 'Z') ? ACode + 32 : ACode;
  const auto& runs = CaseFolding::kRuns;
  // The last run that starts at or before the code point.
  const auto* after =
      std::upper_bound(std::begin(runs), std::end(runs), ACode,
                       [](char32_t ACp, const CaseFolding::TRun& ARun) { return ACp < ARun.First; });
  if (after == std::begin(runs)) return ACode;
  const CaseFolding::TRun& run = *(after - 1);
  if (ACode > run.Last || (ACode - run.First) % run.Stride != 0) return ACode;
  return static_cast<char32_t>(static_cast<int32_t>(ACode) + run.Delta);
}

namespace {

void AppendUtf8(std::string& AOut, char32_t ACode) {
  if (ACode < 0x80) {
    AOut.push_back(static_cast<char>(ACode));
  } else if (ACode < 0x800) {
    AOut.push_back(static_cast<char>(0xC0 | (ACode >> 6)));
    AOut.push_back(static_cast<char>(0x80 | (ACode & 0x3F)));
  } else if (ACode < 0x10000) {
    AOut.push_back(static_cast<char>(0xE0 | (ACode >> 12)));
    AOut.push_back(static_cast<char>(0x80 | ((ACode >> 6) & 0x3F)));
    AOut.push_back(static_cast<char>(0x80 | (ACode & 0x3F)));
  } else {
    AOut.push_back(static_cast<char>(0xF0 | (ACode >> 18)));
    AOut.push_back(static_cast<char>(0x80 | ((ACode >> 12) & 0x3F)));
    AOut.push_back(static_cast<char>(0x80 | ((ACode >> 6) & 0x3F)));
    AOut.push_back(static_cast<char>(0x80 | (ACode & 0x3F)));
  }
}

// Hangul syllables compose and decompose by arithmetic.
constexpr char32_t kSyllableFirst = 0xAC00, kLeadFirst = 0x1100, kVowelFirst = 0x1161, kTrailFirst = 0x11A7;
constexpr char32_t kLeadCount = 19, kVowelCount = 21, kTrailCount = 28;
constexpr char32_t kSyllableCount = kLeadCount * kVowelCount * kTrailCount;

// Whether ACode may keep a text from being NFC; false for nearly every code point in use.
bool MayNeedComposition(char32_t ACode) {
  if (ACode < Composition::kFirstToCheck) return false;
  const auto& ranges = Composition::kToCheck;
  const auto* after =
      std::upper_bound(std::begin(ranges), std::end(ranges), ACode,
                       [](char32_t ACp, const Composition::TRange& ARange) { return ACp < ARange.First; });
  return after != std::begin(ranges) && ACode <= (after - 1)->Last;
}

uint8_t CombiningClass(char32_t ACode) {
  if (ACode < Composition::kFirstToCheck) return 0;
  const auto& runs = Composition::kClasses;
  const auto* after =
      std::upper_bound(std::begin(runs), std::end(runs), ACode,
                       [](char32_t ACp, const Composition::TClassRun& ARun) { return ACp < ARun.First; });
  return after != std::begin(runs) && ACode <= (after - 1)->Last ? (after - 1)->Class : 0;
}

// Appends the full canonical decomposition of ACode.
void AppendDecomposed(std::u32string& AOut, char32_t ACode) {
  if (ACode >= kSyllableFirst && ACode < kSyllableFirst + kSyllableCount) {
    const char32_t index = ACode - kSyllableFirst;
    AOut.push_back(kLeadFirst + index / (kVowelCount * kTrailCount));
    AOut.push_back(kVowelFirst + index % (kVowelCount * kTrailCount) / kTrailCount);
    if (index % kTrailCount != 0) AOut.push_back(kTrailFirst + index % kTrailCount);
    return;
  }
  const auto& table = Composition::kDecompositions;
  const auto* found = ACode < 0xC0 ? std::end(table)
                                   : std::lower_bound(std::begin(table), std::end(table), ACode,
                                                      [](const Composition::TDecomposition& AEntry,
                                                         char32_t ACp) { return AEntry.Code < ACp; });
  if (found == std::end(table) || found->Code != ACode) {
    AOut.push_back(ACode);
    return;
  }
  AppendDecomposed(AOut, found->First);
  if (found->Second != 0) AppendDecomposed(AOut, found->Second);
}

// The primary composite of the pair, or 0.
char32_t Composite(char32_t AFirst, char32_t ASecond) {
  if (AFirst >= kLeadFirst && AFirst < kLeadFirst + kLeadCount && ASecond >= kVowelFirst &&
      ASecond < kVowelFirst + kVowelCount)
    return kSyllableFirst + ((AFirst - kLeadFirst) * kVowelCount + (ASecond - kVowelFirst)) * kTrailCount;
  if (AFirst >= kSyllableFirst && AFirst < kSyllableFirst + kSyllableCount &&
      (AFirst - kSyllableFirst) % kTrailCount == 0 && ASecond > kTrailFirst &&
      ASecond < kTrailFirst + kTrailCount)
    return AFirst + (ASecond - kTrailFirst);
  const auto& table = Composition::kCompositions;
  const auto* found =
      std::lower_bound(std::begin(table), std::end(table), std::pair{AFirst, ASecond},
                       [](const Composition::TComposition& AEntry, std::pair<char32_t, char32_t> APair) {
                         return std::pair{AEntry.First, AEntry.Second} < APair;
                       });
  return found != std::end(table) && found->First == AFirst && found->Second == ASecond ? found->Composite
                                                                                        : 0;
}

// Puts fully decomposed code points into canonical order, then composes them.
void ReorderAndCompose(std::u32string& ACodes) {
  // Canonical order: each run of marks (class other than 0) sorted by class, stably.
  for (std::size_t i = 0; i < ACodes.size();) {
    if (CombiningClass(ACodes[i]) == 0) {
      ++i;
      continue;
    }
    std::size_t end = i + 1;
    while (end < ACodes.size() && CombiningClass(ACodes[end]) != 0) ++end;
    if (end - i > 1)
      std::stable_sort(ACodes.begin() + static_cast<std::ptrdiff_t>(i),
                       ACodes.begin() + static_cast<std::ptrdiff_t>(end),
                       [](char32_t A, char32_t B) { return CombiningClass(A) < CombiningClass(B); });
    i = end;
  }
  if (ACodes.empty()) return;
  // Each code point joins the last starter unless a mark of the same or a higher class stands
  // between them (it is blocked).
  std::size_t starter = 0;
  int lastClass = CombiningClass(ACodes[0]) == 0 ? 0 : 256;
  std::size_t kept = 1;
  for (std::size_t i = 1; i < ACodes.size(); ++i) {
    const char32_t code = ACodes[i];
    const int codeClass = CombiningClass(code);
    const char32_t composite = Composite(ACodes[starter], code);
    if (composite != 0 && (lastClass < codeClass || lastClass == 0)) {
      ACodes[starter] = composite;
      continue;
    }
    if (codeClass == 0) starter = kept;
    lastClass = codeClass;
    ACodes[kept++] = code;
  }
  ACodes.resize(kept);
}

// Folds AText as FoldCase says; with ACheckComposition, a code point that may keep the text from
// being NFC makes it fold the text's NFC instead.
void AppendFolded(std::string& AOut, std::string_view AText, bool ACheckComposition) {
  const std::size_t outStart = AOut.size();
  std::size_t i = 0;
  while (i < AText.size()) {
    // Most text is ASCII: a run of it is folded in one go.
    std::size_t end = i;
    while (end < AText.size() && static_cast<unsigned char>(AText[end]) < 0x80) ++end;
    if (end > i) {
      const std::size_t at = AOut.size();
      AOut.resize(at + (end - i));
      std::transform(AText.begin() + static_cast<std::ptrdiff_t>(i),
                     AText.begin() + static_cast<std::ptrdiff_t>(end),
                     AOut.begin() + static_cast<std::ptrdiff_t>(at), FoldAsciiLower);
      i = end;
      if (i == AText.size()) break;
    }
    const std::size_t start = i;
    const char32_t cp = DecodeUtf8(AText, i);
    if (ACheckComposition && MayNeedComposition(cp)) {
      AOut.resize(outStart);
      AppendFolded(AOut, ComposeCanonical(AText), false);
      return;
    }
    const char32_t folded = FoldCodePoint(cp);
    // Unchanged, or not a valid sequence (U+FFFD folds to itself): the bytes as they were.
    if (folded == cp)
      AOut.append(AText.substr(start, i - start));
    else
      AppendUtf8(AOut, folded);
  }
}

}  // namespace

std::string ComposeCanonical(std::string_view AText) {
  std::string out;
  out.reserve(AText.size());
  std::u32string codes;
  const auto flush = [&] {
    ReorderAndCompose(codes);
    for (char32_t code : codes) AppendUtf8(out, code);
    codes.clear();
  };
  std::size_t i = 0;
  while (i < AText.size()) {
    const std::size_t start = i;
    const char32_t cp = DecodeUtf8(AText, i);
    const std::string_view bytes = AText.substr(start, i - start);
    if (cp == kReplacement && bytes != "\xEF\xBF\xBD") {
      // Bytes that are no UTF-8 stay as they are, between the pieces on either side.
      flush();
      out.append(bytes);
    } else {
      AppendDecomposed(codes, cp);
    }
  }
  flush();
  return out;
}

void AppendFoldedCase(std::string& AOut, std::string_view AText) { AppendFolded(AOut, AText, true); }

std::string FoldCase(std::string_view AText) {
  std::string out;
  out.reserve(AText.size());
  AppendFoldedCase(out, AText);
  return out;
}

bool SameTextFolded(std::string_view A, std::string_view B) {
  // ASCII on both sides, the usual case, is compared where it is: every list of a large message
  // store asks this for each key typed.
  const auto ascii = [](std::string_view AText) {
    return std::all_of(AText.begin(), AText.end(),
                       [](char AChar) { return static_cast<unsigned char>(AChar) < 0x80; });
  };
  if (ascii(A) && ascii(B))
    return A.size() == B.size() && std::equal(A.begin(), A.end(), B.begin(), [](char ALeft, char ARight) {
             return FoldAsciiLower(ALeft) == FoldAsciiLower(ARight);
           });
  return A == B || FoldCase(A) == FoldCase(B);
}

std::string_view Trim(std::string_view AText, std::string_view ABlanks) {
  // The default set is one comparison per character: the word search trims every text it indexes.
  if (ABlanks.data() == kBlanksAndControls.data() && ABlanks.size() == kBlanksAndControls.size())
    return TrimWhere(AText, [](char AChar) { return static_cast<unsigned char>(AChar) <= ' '; });
  return TrimWhere(AText, [ABlanks](char AChar) { return ABlanks.find(AChar) != std::string_view::npos; });
}

bool IsBlank(std::string_view AText, std::string_view ABlanks) { return Trim(AText, ABlanks).empty(); }

}  // namespace platform::Text
