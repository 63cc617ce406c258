#include "model/SortKeys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/TextUtils.h"

namespace {

using namespace std::string_literals;

struct TItem {
  std::string fText;
  int64_t fNumber = 0;
};

// Texts where eight-byte keys tie, end, or stop early: NULs, case, bytes above 'Z', non-ASCII
// (an emoji's UTF-16 surrogates sort below U+FF5E although its UTF-8 is above it), broken UTF-8.
std::vector<std::string> Texts() {
  return {"",           "a",           "A",           "ab",          "abcdefgh",     "ABCDEFGH",
          "abcdefghi",  "abcdefgh\0"s, "abcdefg",     "abc\0"s,      "abc\0d"s,      "abc",
          "abc_",       "abcZ",        "abcz",        "Zoë",         "Zoe",          "Zoé longer",
          "Zo\xef\xbd\x9e", "Zo\xf0\x9f\x98\x80", "Zo\xff",  "Zo\x7f", "Zo\x7f!",   "love night heart",
          "love night", "LOVE NIGHT HEART", "love nightz", "\0"s,        "\0\0"s,        "~",
          "love night heartbeat", "LOVE NIGHT HEARTBEAT", "love night hearts", "love night heart\0x"s,
          "love night\xc3\xab", "love night heart\xc3\xab"};
}

// Every text with two numbers, in an order that is not sorted.
std::vector<TItem> Items() {
  std::vector<TItem> items;
  const std::vector<std::string> texts = Texts();
  for (int64_t number : {int64_t{7}, int64_t{-3}})
    for (std::size_t i = 0; i < texts.size(); ++i) items.push_back({texts[(i * 7) % texts.size()], number});
  return items;
}

TEST(SortKeys, OrderEqualsTheComparersOwnStableSortForBothTextKindsAndDirections) {
  struct TCase {
    const char* Name;
    bool Utf16;
    bool Descending;
    std::size_t Words;  // eight-byte keys the text takes
  };
  for (const TCase& c : {TCase{"ignore case asc", false, false, 1}, TCase{"ignore case desc", false, true, 1},
                         TCase{"utf16 asc", true, false, 1}, TCase{"utf16 desc", true, true, 1},
                         TCase{"ignore case in two keys", false, false, 2}, TCase{"utf16 in two keys desc", true, true, 2},
                         TCase{"ignore case in three keys desc", false, true, 3}}) {
    SCOPED_TRACE(c.Name);
    std::vector<TItem> storage = Items();
    std::vector<TItem*> items;
    for (TItem& item : storage) items.push_back(&item);
    const auto compare = [&c](const TItem* ALeft, const TItem* ARight) {
      const int text = c.Utf16 ? platform::Text::CompareOrdinalUtf16(ALeft->fText, ARight->fText)
                               : platform::Text::CompareTextIgnoreCase(ALeft->fText, ARight->fText);
      const int result = text != 0 ? text : (ALeft->fNumber < ARight->fNumber ? -1 : ALeft->fNumber > ARight->fNumber);
      return c.Descending ? -result : result;
    };
    std::vector<TItem*> expected = items;
    std::stable_sort(expected.begin(), expected.end(),
                     [&](const TItem* ALeft, const TItem* ARight) { return compare(ALeft, ARight) < 0; });
    LySortByKeys<4>(
        items,
        [&c](const TItem& AItem, TLySortKeyWriter<4>& AKeys) {
          c.Utf16 ? AKeys.TextUtf16(AItem.fText, c.Words) : AKeys.TextIgnoreCase(AItem.fText, c.Words);
          AKeys.Integer(AItem.fNumber);
        },
        c.Descending);
    ASSERT_EQ(items.size(), expected.size());
    for (std::size_t i = 0; i < items.size(); ++i)
      EXPECT_EQ(items[i], expected[i]) << "position " << i << ": '" << items[i]->fText << "' "
                                       << items[i]->fNumber << " instead of '" << expected[i]->fText << "' "
                                       << expected[i]->fNumber;
  }
}

TEST(SortKeys, IntegersSortSignedAndEqualItemsKeepTheirOrderInBothDirections) {
  std::vector<TItem> storage = {{"b", 5}, {"a", -1}, {"c", INT64_MIN}, {"d", 5}, {"e", INT64_MAX}, {"f", 0}};
  std::vector<TItem*> items;
  for (TItem& item : storage) items.push_back(&item);
  const auto byNumber = [](const TItem& AItem, TLySortKeyWriter<1>& AKeys) { AKeys.Integer(AItem.fNumber); };
  auto texts = [&items] {
    std::string result;
    for (const TItem* item : items) result += item->fText;
    return result;
  };
  LySortByKeys<1>(items, byNumber, false);
  EXPECT_EQ(texts(), "cafbde");
  LySortByKeys<1>(items, byNumber, true);
  EXPECT_EQ(texts(), "ebdfac");
}

}  // namespace
