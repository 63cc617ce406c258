/*
 * Checks that StrToInt64 accepts only decimal digits with an optional sign, within the signed
 * 64-bit range, and that every rejected text raises EConvertError with a message quoting the
 * input.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "foundation/StrConvert.h"

TEST(StrToInt64Test, TakesWholeNumbersAndRejectsEverythingElse) {
  const std::vector<std::pair<std::string, int64_t>> good = {{"0", 0},
                                                             {"+17", 17},
                                                             {"-42", -42},
                                                             {"9223372036854775807", INT64_MAX},
                                                             {"-9223372036854775808", INT64_MIN}};
  for (const auto& [text, value] : good) EXPECT_EQ(StrToInt64(text), value) << text;
  // Rejected: empty or sign-only text, surrounding spaces, trailing letters, hex, a decimal point,
  // a doubled sign, and INT64_MAX plus one.
  for (const char* text : {"", "+", "-", " 1", "1 ", "12a", "0x10", "1.5", "++1", "9223372036854775808"}) {
    try {
      StrToInt64(text);
      ADD_FAILURE() << "accepted '" << text << "'";
    } catch (const EConvertError& e) {
      EXPECT_EQ(std::string(e.what()), "'" + std::string(text) + "' is not a valid integer value");
    }
  }
}
