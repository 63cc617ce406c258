#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <utility>

#include "platform/DateTimeUtils.h"
#include "platform/TextUtils.h"

using namespace platform;

TEST(Text, Utf16RoundTripKeepsEveryPlane) {
  const std::string text =
      "Zoë \xE2\x80\x94 \xF0\x9F\x8E\xB5 end";  // e-diaeresis, em dash, a note outside the BMP
  const std::u16string wide = Text::Utf8ToUtf16(text);
  EXPECT_EQ(wide.size(), 12u);  // the note takes a surrogate pair
  EXPECT_EQ(Text::Utf16ToUtf8(wide), text);
  const std::string le = Text::Utf8ToUtf16LEBytes("Az");
  EXPECT_EQ(le, std::string("A\0z\0", 4));
  EXPECT_EQ(Text::Utf16LEBytesToUtf8(Text::Utf8ToUtf16LEBytes(text)), text);
}

TEST(Text, InvalidInputBecomesReplacementCharacter) {
  EXPECT_EQ(Text::Utf8ToUtf16("a\xC3"), (std::u16string{u'a', 0xFFFD}));
  EXPECT_EQ(Text::Utf8ToUtf16("\xE0\x80\x80"), std::u16string(1, 0xFFFD));  // overlong
  EXPECT_EQ(Text::Utf16ToUtf8(std::u16string(1, 0xD800)), "\xEF\xBF\xBD");  // lone surrogate
  EXPECT_EQ(Text::Utf16LEBytesToUtf8(std::string("A\0B", 3)), "A");         // odd byte dropped
}

TEST(Text, Utf16EdgeCasesConvertAlikeFromUnitsAndLittleEndianBytes) {
  struct TCase {
    std::u16string Units;
    std::string Utf8;
  };
  const std::string fffd = "\xEF\xBF\xBD";
  const TCase cases[] = {
      {u"", ""},
      {std::u16string(u"a\0b", 3), std::string("a\0b", 3)},  // an embedded zero is kept
      {u"abcdefgh\u00E9", "abcdefgh\xC3\xA9"},               // past an ASCII run
      {u"abc\u0141defg",
       "abc\xC5\x81"
       "defg"},                                                           // a high byte set
      {u"\u007F\u0080\u07FF\u0800", "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80"},  // length steps
      {u"\uD7FF\uE000\uFFFF", "\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF"},
      {{0xD83C, 0xDFB5, 'x'}, "\xF0\x9F\x8E\xB5x"},           // a pair
      {{0xDBFF, 0xDFFF}, "\xF4\x8F\xBF\xBF"},                 // the last code point
      {{'a', 0xD800}, "a" + fffd},                            // a lead at the end
      {{0xD800, 'x'}, fffd + "x"},                            // a lead before a non-trail
      {{0xD800, 0xD83C, 0xDFB5}, fffd + "\xF0\x9F\x8E\xB5"},  // a lead before a pair
      {{0xDC00, 'y'}, fffd + "y"},                            // a trail alone
      {{0xDFB5, 0xD83C}, fffd + fffd},                        // a pair reversed
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(Text::Utf16ToUtf8(c.Units), c.Utf8);
    std::string bytes;
    for (const char16_t unit : c.Units) {
      bytes += static_cast<char>(unit & 0xFF);
      bytes += static_cast<char>(unit >> 8);
    }
    EXPECT_EQ(Text::Utf16LEBytesToUtf8(bytes), c.Utf8);
    EXPECT_EQ(Text::Utf16LEBytesToUtf8(bytes + '\x41'), c.Utf8);  // an odd last byte is left out
  }
}

TEST(Text, OrdinalUtf16OrdersByCodeUnit) {
  // U+FF21 sorts after a surrogate pair's lead unit in UTF-16 but before it in UTF-8 byte order.
  EXPECT_GT(Text::CompareOrdinalUtf16("\xEF\xBC\xA1", "\xF0\x9F\x8E\xB5"), 0);
  EXPECT_LT(Text::CompareOrdinalUtf16("B", "a"), 0);
  EXPECT_EQ(Text::CompareOrdinalUtf16("x", "x"), 0);
  EXPECT_LT(Text::CompareOrdinalUtf16("ab", "abc"), 0);
  EXPECT_GT(Text::CompareOrdinalUtf16("abc", "ab"), 0);
  EXPECT_EQ(Text::CompareOrdinalUtf16("", ""), 0);
  // Equal to comparing the converted strings, invalid bytes included.
  const std::string texts[] = {"",
                               "a",
                               "\xC3\xA9",
                               "\xEF\xBC\xA1x",
                               "\xF0\x9F\x8E\xB5",
                               "\xF0\x9F\x8E\xB5"
                               "a",
                               "a\xC3",
                               "\xFF"};
  for (const auto& x : texts)
    for (const auto& y : texts) {
      const int expected = Text::Utf8ToUtf16(x).compare(Text::Utf8ToUtf16(y));
      EXPECT_EQ(Text::CompareOrdinalUtf16(x, y), expected < 0 ? -1 : (expected > 0 ? 1 : 0))
          << x << " | " << y;
    }
}

TEST(Text, FoldingIsAsciiOnly) {
  EXPECT_TRUE(Text::SameTextIgnoreCase("iTunes.EXE", "ITUNES.exe"));
  EXPECT_FALSE(Text::SameTextIgnoreCase("É", "é"));
  EXPECT_EQ(Text::UpperCaseAscii("abz-é"), "ABZ-é");
  EXPECT_LT(Text::CompareTextIgnoreCase("apple", "Banana"), 0);
  EXPECT_LT(Text::CompareTextIgnoreCase("ab", "ABC"), 0);
  EXPECT_TRUE(Text::EndsWithIgnoreCase("Song.MP3", ".mp3"));
  EXPECT_TRUE(Text::StartsWithIgnoreCase("Global\\x", "GLOBAL\\"));
}

// Search's folding: every script's letter case, one code point to one, accents kept, bytes that
// are no UTF-8 kept as they are.
TEST(Text, FoldCaseFoldsEveryScriptAndKeepsEverythingElse) {
  struct TCase {
    const char* Text;
    const char* Folded;
  };
  const TCase cases[] = {
      {"Hello, World 42", "hello, world 42"},
      {"\u00c9MILE \u00c7ELIK", "\u00e9mile \u00e7elik"},
      {"\u039f\u0394\u039f\u03a3 \u03bf\u03b4\u03bf\u03c2",
       "\u03bf\u03b4\u03bf\u03c3 \u03bf\u03b4\u03bf\u03c3"},
      {"\u041c\u0410\u0420\u0422\u0410", "\u043c\u0430\u0440\u0442\u0430"},
      {"\u0540\u0531\u0545", "\u0570\u0561\u0575"},
      {"STRA\u1e9eE stra\u00dfe", "stra\u00dfe stra\u00dfe"},  // never "ss"
      {"\u0130I\u0131", "\u0130i\u0131"},                      // İ has no simple folding
      {"\u023a\u212a", "\u2c65k"},                             // longer and shorter in UTF-8
      {"\U00010400", "\U00010428"},
      {"\u00e9\u65e5\U0001F600", "\u00e9\u65e5\U0001F600"},
      {"A\xff\xc3"
       "B\xe2\x82",
       "a\xff\xc3"
       "b\xe2\x82"},  // broken sequences stay
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Text::FoldCase(c.Text), c.Folded) << c.Text;
  EXPECT_TRUE(Text::SameTextFolded("\u041c\u0430\u0440\u0442\u0430", "\u043c\u0410\u0420\u0422\u0430"));
  EXPECT_FALSE(Text::SameTextFolded("\u00e9", "e"));
  // Folding a folded code point changes nothing, over the whole range: a mapping the table got
  // wrong (a run one too long, a wrong stride) would fold some letter twice.
  for (char32_t cp = 0; cp < 0x110000; ++cp) {
    const char32_t once = Text::FoldCodePoint(cp);
    ASSERT_EQ(Text::FoldCodePoint(once), once) << std::hex << static_cast<uint32_t>(cp);
  }
}

// Canonical composition: what a system that stores names decomposed writes comes out as the
// same text as what is typed; marks in any order that means the same thing compose alike.
TEST(Text, ComposeCanonicalGivesNfc) {
  struct TCase {
    const char* Text;
    const char* Composed;
  };
  const TCase cases[] = {
      {"Beyonce\u0301", "Beyonc\u00e9"},
      {"Beyonc\u00e9", "Beyonc\u00e9"},
      {"A\u030a \u212b \u00c5", "\u00c5 \u00c5 \u00c5"},  // the angstrom sign is a singleton
      {"o\u0308\u0304", "\u022b"},                        // two levels: ö, then ȫ
      {"q\u0307\u0323", "q\u0323\u0307"},                 // no composite: marks in class order
      {"e\u0323\u0302 e\u0302\u0323", "\u1ec7 \u1ec7"},   // either order composes alike
      {"a\u0301\u0301", "\u00e1\u0301"},                  // the second is blocked by the first
      {"\u1100\u1161\u11a8 \uac01", "\uac01 \uac01"},     // Hangul by arithmetic
      {"\u0301e", "\u0301e"},                             // a leading mark stays
      {"\u0958", "\u0915\u093c"},                         // excluded from composition
      {"x\xff\u0301e\u0301", "x\xff\u0301\u00e9"},        // broken bytes stay where they are
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Text::ComposeCanonical(c.Text), c.Composed) << c.Text;
}

// Search folds the NFC of a text: typed composed, stored decomposed (or the other way round),
// a title is the same text.
TEST(Text, FoldCaseComparesInNfc) {
  const std::pair<const char*, const char*> pairs[] = {
      {"beyonc\u00e9", "BEYONCE\u0301"},
      {"Sigur R\u00f3s", "SIGUR RO\u0301S"},
      {"\u00c5ngstr\u00f6m", "A\u030angstro\u0308m"},
      {"\ud55c\uad6d", "\u1112\u1161\u11ab\u1100\u116e\u11a8"},
      {"\u1f00\u0345", "\u03b1\u0313\u0345"},
  };
  for (const auto& [nfc, nfd] : pairs) {
    EXPECT_EQ(Text::FoldCase(nfc), Text::FoldCase(nfd)) << nfc;
    EXPECT_TRUE(Text::SameTextFolded(nfc, nfd)) << nfc;
  }
  // Folding is no more than that: accents are still letters of their own.
  EXPECT_NE(Text::FoldCase("beyonce"), Text::FoldCase("Beyonce\u0301"));
  EXPECT_EQ(Text::FoldCase("BEYONCE\u0301 "), "beyonc\u00e9 ");
}

TEST(Text, RemoveAllTakesEachOccurrenceOnce) {
  struct TCase {
    const char* Text;
    const char* Piece;
    const char* Expected;
  };
  const TCase cases[] = {
      {"_$!<Home>!$_", "_$!<", "Home>!$_"},
      {"none here", "_$!<", "none here"},
      {"xxxx", "xx", ""},
      {"xxx", "xx", "x"},
      {"_$!_$!<<", "_$!<", "_$!<"},  // what a removal brings together stays
      {"aXbXc", "X", "abc"},
      {"", "X", ""},
      {"keep", "", "keep"},
  };
  for (const TCase& c : cases) EXPECT_EQ(Text::RemoveAll(c.Text, c.Piece), c.Expected) << c.Text;
}

TEST(Text, XmlEscapingTurnsOnlyMarkupIntoEntities) {
  struct TCase {
    std::string Text;
    std::string WithQuotes, WithoutQuotes;
  };
  const TCase cases[] = {
      {"plain \xC3\xA9 'x'", "plain \xC3\xA9 'x'", "plain \xC3\xA9 'x'"},
      {"a & b <c> \"d\"", "a &amp; b &lt;c&gt; &quot;d&quot;", "a &amp; b &lt;c&gt; \"d\""},
      {"&amp;", "&amp;amp;", "&amp;amp;"},  // escaped again, never taken for an entity
      {"<>&\"", "&lt;&gt;&amp;&quot;", "&lt;&gt;&amp;\""},
      {std::string("a\0<", 3), std::string("a\0&lt;", 6), std::string("a\0&lt;", 6)},
      {"", "", ""},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(Text::XmlEscaped(c.Text), c.WithQuotes) << c.Text;
    std::string out = "kept|";
    Text::AppendXmlEscaped(out, c.Text, false);
    EXPECT_EQ(out, "kept|" + c.WithoutQuotes) << c.Text;
  }
}

TEST(Text, TrimTakesOnlyTheBlanksOfItsSet) {
  struct TCase {
    std::string Text;
    std::string_view Blanks;
    std::string_view Expected;
  };
  const std::string controls = std::string("\0\x01\x1F", 3);
  const TCase cases[] = {
      {" \t\r\n x y \n", Text::kBlanksAndControls, "x y"},
      {controls + "x" + controls, Text::kBlanksAndControls, "x"},  // a NUL is a control too
      {"\v\fx\x7F", Text::kBlanksAndControls, "x\x7F"},
      {"\xC2\xA0x", Text::kBlanksAndControls, "\xC2\xA0x"},  // bytes above ' ' stay
      {"\v x\f\r\n", Text::kBlanksAndLineBreaks, "\v x\f"},
      {" \tx\r\n", Text::kSpaceAndTab, "x\r\n"},
      {"\r x \r", " \t\r", "x"},
      {"", Text::kBlanksAndControls, ""},
      {" \t \t", Text::kSpaceAndTab, ""},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(Text::Trim(c.Text, c.Blanks), c.Expected) << c.Text;
    EXPECT_EQ(Text::IsBlank(c.Text, c.Blanks), c.Expected.empty()) << c.Text;
  }
  EXPECT_EQ(Text::Trim("\t x \x01"), "x");  // the default set is every byte up to ' '
  EXPECT_TRUE(Text::IsBlank(std::string("\0 \n", 3)));
}

TEST(DateTime, EpochsLandOnKnownDates) {
  struct Case {
    TDateTime value;
    int y, m, d, h, n, s;
  };
  const Case cases[] = {
      {DateTime::FromUnixSeconds(0), 1970, 1, 1, 0, 0, 0},
      {DateTime::FromUnixSeconds(1700000000), 2023, 11, 14, 22, 13, 20},
      {DateTime::FromAppleSeconds(0), 2001, 1, 1, 0, 0, 0},
      {DateTime::FromAppleSeconds(726062400), 2024, 1, 4, 12, 0, 0},
      {DateTime::FromAppleNanoseconds(726062400123000000LL), 2024, 1, 4, 12, 0, 0},
      {DateTime::FromMacSeconds(0), 1904, 1, 1, 0, 0, 0},
      {DateTime::FromMacSeconds(3786912000.0), 2024, 1, 1, 0, 0, 0},
      {0.0, 1899, 12, 30, 0, 0, 0},
      {-1.25, 1899, 12, 29, 6, 0, 0},
      {DateTime::kMinDateTime, 100, 1, 1, 0, 0, 0},
  };
  for (const auto& c : cases) {
    const auto p = DateTime::Decode(c.value);
    EXPECT_EQ((std::array{p.Year, p.Month, p.Day, p.Hour, p.Minute, p.Second}),
              (std::array{c.y, c.m, c.d, c.h, c.n, c.s}))
        << c.value;
  }
  EXPECT_EQ(DateTime::Decode(DateTime::FromAppleNanoseconds(726062400123000000LL)).Millisecond, 123);
}

TEST(DateTime, EncodeDecodeRoundTrip) {
  const DateTime::TDateTimeParts parts{2026, 12, 13, 13, 45, 12, 345};
  const TDateTime value = DateTime::Encode(parts);
  const auto back = DateTime::Decode(value);
  EXPECT_EQ(
      (std::array{back.Year, back.Month, back.Day, back.Hour, back.Minute, back.Second, back.Millisecond}),
      (std::array{2026, 12, 13, 13, 45, 12, 345}));
  EXPECT_NEAR(DateTime::ToUnixSeconds(DateTime::FromUnixSeconds(1234.5)), 1234.5, 1e-6);
  EXPECT_EQ(DateTime::ToMilliseconds(DateTime::FromUnixSeconds(0.0004)),
            DateTime::ToMilliseconds(DateTime::kUnixEpoch));
}

TEST(DateTime, BrokenDownTimeCarriesTheDaysOfWeekAndYear) {
  const std::tm leap = DateTime::ToTm(DateTime::Encode({2024, 2, 29, 13, 14, 15, 678}));
  EXPECT_EQ((std::array{leap.tm_year, leap.tm_mon, leap.tm_mday, leap.tm_hour, leap.tm_min, leap.tm_sec}),
            (std::array{124, 1, 29, 13, 14, 15}));
  EXPECT_EQ(leap.tm_wday, 4);  // a Thursday
  EXPECT_EQ(leap.tm_yday, 59);
  EXPECT_EQ(leap.tm_isdst, -1);
  const std::tm early = DateTime::ToTm(-1.25);  // 1899-12-29 06:00, before the day count's zero
  EXPECT_EQ((std::array{early.tm_year, early.tm_mon, early.tm_mday, early.tm_hour, early.tm_wday}),
            (std::array{-1, 11, 29, 6, 5}));
}

TEST(DateTime, LocaleTextLeavesOutTheTimeOnlyAtExactlyMidnight) {
  // The tests run in the C locale: "%m/%d/%y" and "%H:%M:%S".
  struct TCase {
    DateTime::TDateTimeParts Parts;
    const char* Expected;
  };
  const TCase cases[] = {
      {{2016, 3, 7, 0, 0, 0, 0}, "03/07/16"},
      {{2016, 3, 7, 0, 0, 0, 1}, "03/07/16 00:00:00"},
      {{2016, 3, 7, 0, 0, 1, 0}, "03/07/16 00:00:01"},
      {{2016, 3, 7, 14, 5, 9, 0}, "03/07/16 14:05:09"},
      {{2016, 3, 7, 23, 59, 59, 999}, "03/07/16 23:59:59"},
  };
  for (const TCase& c : cases) EXPECT_EQ(DateTime::ToLocaleText(DateTime::Encode(c.Parts)), c.Expected);
}

// Times in a row converted by one converter come out exactly as UtcToLocal has them, in a zone
// without summer time, one that changes on the hour and one that changes on the half hour by half
// an hour, before 1970 as after, dense and sparse, forwards and back.
TEST(DateTime, AConverterOfTimesInARowAgreesWithUtcToLocal) {
  const char* const previous = std::getenv("TZ");
  const std::string saved = previous ? previous : "";
  for (const char* zone : {"UTC0", "CET-1CEST,M3.5.0,M10.5.0/3", "LHST-10:30LHDT-11,M10.1.0,M4.1.0"}) {
    setenv("TZ", zone, 1);
    tzset();
    DateTime::TUtcToLocalConverter converter;
    for (const int year : {1965, 2023}) {
      const TDateTime start = DateTime::Encode({year, 1, 1, 0, 0, 0, 0});
      for (double at = start; at < start + 366; at += (37 * 60 + 13) / DateTime::kSecondsPerDay) {
        ASSERT_EQ(converter.Convert(at), DateTime::UtcToLocal(at)) << zone << " at " << at;
        const TDateTime earlier = at - 0.4;  // a step back now and then
        ASSERT_EQ(converter.Convert(earlier), DateTime::UtcToLocal(earlier)) << zone << " at " << earlier;
      }
    }
    EXPECT_EQ(converter.Convert(2e10), DateTime::UtcToLocal(2e10));  // past the hours it works out
  }
  if (previous)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}
