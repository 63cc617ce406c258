#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "model/SortKeys.h"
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
  return {"",
          "a",
          "A",
          "ab",
          "abcdefgh",
          "ABCDEFGH",
          "abcdefghi",
          "abcdefgh\0"s,
          "abcdefg",
          "abc\0"s,
          "abc\0d"s,
          "abc",
          "abc_",
          "abcZ",
          "abcz",
          "Zoë",
          "Zoe",
          "Zoé longer",
          "Zo\xef\xbd\x9e",
          "Zo\xf0\x9f\x98\x80",
          "Zo\xff",
          "Zo\x7f",
          "Zo\x7f!",
          "love night heart",
          "love night",
          "LOVE NIGHT HEART",
          "love nightz",
          "\0"s,
          "\0\0"s,
          "~",
          "love night heartbeat",
          "LOVE NIGHT HEARTBEAT",
          "love night hearts",
          "love night heart\0x"s,
          "love night\xc3\xab",
          "love night heart\xc3\xab"};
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
  for (const TCase& c :
       {TCase{"ignore case asc", false, false, 1}, TCase{"ignore case desc", false, true, 1},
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
      const int result =
          text != 0 ? text : (ALeft->fNumber < ARight->fNumber ? -1 : ALeft->fNumber > ARight->fNumber);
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
      EXPECT_EQ(items[i], expected[i])
          << "position " << i << ": '" << items[i]->fText << "' " << items[i]->fNumber << " instead of '"
          << expected[i]->fText << "' " << expected[i]->fNumber;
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

TEST(SortKeys, ASecondSortOfTheSameViewTheOtherWayReversesItWithoutReadingTheItems) {
  // Few distinct keys, so most items tie with others; the view starts in no particular order.
  std::vector<TItem> storage;
  for (int i = 0; i < 60; ++i)
    storage.push_back({std::string(1, static_cast<char>('a' + (i * 7) % 4)), (i * 5) % 3});
  std::vector<TItem*> view;
  for (TItem& item : storage) view.push_back(&item);
  int reads = 0;
  const auto keys = [&reads](int AColumn) {
    return [&reads, AColumn](const TItem& AItem, TLySortKeyWriter<2>& AKeys) {
      ++reads;
      if (AColumn == 0) AKeys.TextIgnoreCase(AItem.fText);
      AKeys.Integer(AItem.fNumber);
    };
  };
  // What a stable sort of the view as it stands gives.
  const auto expected = [&view](int AColumn, bool ADescending) {
    std::vector<TItem*> sorted = view;
    std::stable_sort(sorted.begin(), sorted.end(), [&](const TItem* ALeft, const TItem* ARight) {
      const auto key = [AColumn](const TItem* AItem) {
        return std::make_pair(AColumn == 0 ? AItem->fText : std::string(), AItem->fNumber);
      };
      return ADescending ? key(ARight) < key(ALeft) : key(ALeft) < key(ARight);
    });
    return sorted;
  };
  TLySortedView<TItem> memo;
  struct TStep {
    const char* Name;
    int Column;
    bool Descending;
    int Reads;  // items read by the step
  };
  const auto run = [&](const TStep& AStep) {
    SCOPED_TRACE(AStep.Name);
    const std::vector<TItem*> want = expected(AStep.Column, AStep.Descending);
    reads = 0;
    LySortView<2>(view, memo, AStep.Column, AStep.Descending, keys(AStep.Column));
    EXPECT_EQ(view, want);
    EXPECT_EQ(reads, AStep.Reads);
  };
  run({"first sort", 0, false, 60});
  run({"other way", 0, true, 0});
  run({"back again", 0, false, 0});
  run({"same way again sorts", 0, false, 60});

  // Dropping items keeps the ties of the rest: the runs that remain still reverse whole.
  memo.RemoveIf(view, [](const TItem* AItem) { return AItem->fNumber == 1; });
  EXPECT_EQ(view.size(), 40u);
  run({"other way after the drop", 0, true, 0});

  std::swap(view[0], view[1]);  // a view changed elsewhere is sorted again
  run({"changed view", 0, false, 40});
  run({"another column", 1, true, 40});
  memo.Forget();
  run({"forgotten", 1, false, 40});
}

}  // namespace

namespace {

// An item type of this test alone, so no other sort in the program shares its buffers.
struct TRoomItem {
  std::string fText;
};

// Runs AWork on a thread of its own, as a loader or the main thread would.
template <class TWork>
void OnNewThread(TWork&& AWork) {
  std::thread thread(std::forward<TWork>(AWork));
  thread.join();
}

}  // namespace

TEST(SortKeys, RoomLeftByOneThreadIsTakenByTheNextSortOnAnotherAndSortsAsBefore) {
  static constexpr std::size_t kRoom = 5000;
  OnNewThread([] { LyLeaveSortRoom<2, TRoomItem>(kRoom, kRoom, 64 * kRoom); });

  // Texts longer than their keys, so the whole texts go to the room left for them.
  std::vector<TRoomItem> storage;
  for (int i = 0; i < 300; ++i) storage.push_back({"same long prefix " + std::to_string((i * 37) % 101)});
  const auto byText = [](const TRoomItem& AItem, TLySortKeyWriter<2>& AKeys) {
    AKeys.TextUtf16(AItem.fText);
  };
  std::size_t taken = 0, kept = 0;
  OnNewThread([&] {
    std::vector<TRoomItem*> items;
    for (TRoomItem& item : storage) items.push_back(&item);
    std::vector<TRoomItem*> expected = items;
    std::stable_sort(expected.begin(), expected.end(), [](const TRoomItem* ALeft, const TRoomItem* ARight) {
      return platform::Text::CompareOrdinalUtf16(ALeft->fText, ARight->fText) < 0;
    });
    const std::vector<uint32_t> order = LySortOrderByKeys<2>(items, byText, false);
    EXPECT_GE(order.capacity(), kRoom) << "the order is written into the room left for it";
    LyApplySortOrder(items, order);
    EXPECT_EQ(items, expected);
    taken = LySortScratch<TLySortKeyRow<2>>().capacity();
    // A smaller room left meanwhile does not replace the larger buffer the thread holds.
    OnNewThread([] { LyLeaveSortRoom<2, TRoomItem>(kRoom / 10, kRoom / 10, kRoom); });
    LySortByKeys<2>(items, byText, true);
    std::reverse(expected.begin(), expected.end());
    for (std::size_t i = 0; i < items.size(); ++i) EXPECT_EQ(items[i]->fText, expected[i]->fText) << i;
    kept = LySortScratch<TLySortKeyRow<2>>().capacity();
  });
  EXPECT_GE(taken, kRoom) << "the rows' room came from the thread that left it";
  EXPECT_GE(kept, kRoom);
  // The smaller room still waits for a thread with less.
  std::size_t fresh = 0;
  OnNewThread([&] { fresh = LySortScratch<TLySortKeyRow<2>>().capacity(); });
  EXPECT_GE(fresh, kRoom / 10);
}
