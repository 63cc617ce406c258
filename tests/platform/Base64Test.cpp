/*
 * Checks Base64 encoding with padding and three decoding modes. Decode64 returns an optional
 * string, and an empty optional means the text was refused. A table gives each input's result
 * under each mode, and the call without a mode must match UpToForeign.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/Base64.h"

using platform::Base64::Decode64;
using platform::Base64::Encode64;
using platform::Base64::TDecoding;

TEST(Base64, EncodesPaddedAndEveryByteComesBackUnderEveryDecoding) {
  EXPECT_EQ(Encode64(""), "");
  EXPECT_EQ(Encode64("M"), "TQ==");
  EXPECT_EQ(Encode64("Ma"), "TWE=");
  EXPECT_EQ(Encode64("Man"), "TWFu");
  // Bytes FB FF exercise '+' and '/', the two alphabet symbols that are not letters or digits.
  EXPECT_EQ(Encode64("\xFB\xFF"), "+/8=");
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  // Lengths 250, 251 and 252 leave remainders 1, 2 and 0 modulo 3, so every padding case is
  // covered along with every byte value from 0x00 to 0xFF.
  for (std::size_t n = 250; n <= 256; ++n) {
    const std::string text = Encode64(all.substr(0, n));
    for (const TDecoding decoding : {TDecoding::UpToForeign, TDecoding::Padded, TDecoding::SkipBlanks})
      EXPECT_EQ(Decode64(text, decoding), all.substr(0, n)) << n;
  }
}

TEST(Base64, EachDecodingKeepsItsOwnRules) {
  const std::optional<std::string> refused;
  struct TCase {
    std::string Text;
    std::optional<std::string> UpToForeign, Padded, SkipBlanks;
  };
  // UpToForeign keeps the bytes decoded before the first character outside the alphabet, so
  // "TW\r\nFu" gives "M". Padded accepts only complete padded groups of four. SkipBlanks passes
  // over whitespace but refuses other foreign characters and data after the padding.
  const TCase cases[] = {
      {"", "", "", ""},
      {"TWFu", "Man", "Man", "Man"},
      {"TWE=", "Ma", "Ma", "Ma"},
      {"TQ==", "M", "M", "M"},
      {"TWE", "Ma", refused, "Ma"},  // no padding
      {"TQ", "M", refused, "M"},
      {"T", "", refused, refused},        // a group of one character holds no byte
      {"TW\r\nFu", "M", refused, "Man"},  // a line break
      {" TWFu", "", refused, "Man"},
      {"TQ= =\n", "M", refused, "M"},
      {"TW!u", "M", refused, refused},       // a foreign character
      {"TWE=TWFu", "Ma", refused, refused},  // data after the padding
      {"TQ===", "M", refused, refused},
      {"A===", "", refused, refused},
      {"====", "", refused, refused},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(Decode64(c.Text, TDecoding::UpToForeign), c.UpToForeign) << c.Text;
    EXPECT_EQ(Decode64(c.Text, TDecoding::Padded), c.Padded) << c.Text;
    EXPECT_EQ(Decode64(c.Text, TDecoding::SkipBlanks), c.SkipBlanks) << c.Text;
    // Every UpToForeign entry holds a value, so it can be dereferenced to compare with the call
    // without a mode.
    EXPECT_EQ(Decode64(c.Text), *c.UpToForeign) << c.Text;
  }
}
