#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/BlockPool.h"

namespace {

struct TAllocation {
  unsigned char* Data;
  std::size_t Size;
  unsigned char Fill;
};

}  // namespace

// Allocations made on one thread keep their bytes side by side with many others, and every
// block goes back to the system once the thread has ended and the last allocation in it is back,
// whichever thread gives it back.
TEST(BlockPool, BlocksGoBackWhenTheirLastAllocationIsBack) {
  const std::size_t before = TLyBlockPool::BlockCount();
  std::vector<TAllocation> allocations;
  std::thread([&] {
    struct TCase {
      std::size_t Size, Alignment;
    };
    // Small ones fill several shared blocks; the large one takes a block of its own.
    const TCase cases[] = {{1, 1}, {7, 1}, {96, 8}, {64, 64}, {0, 1}, {1000, 16}, {300 * 1024, 8}};
    unsigned char fill = 1;
    for (int round = 0; round < 20000; ++round)
      for (const TCase& c : cases) {
        if (c.Size > 1024 && round % 500 != 0) continue;
        auto* data = static_cast<unsigned char*>(TLyBlockPool::Allocate(c.Size, c.Alignment));
        ASSERT_EQ(reinterpret_cast<std::uintptr_t>(data) % c.Alignment, 0u) << c.Size;
        std::memset(data, fill, c.Size);
        allocations.push_back({data, c.Size, fill});
        fill = static_cast<unsigned char>(fill % 250 + 1);
      }
  }).join();
  ASSERT_GT(TLyBlockPool::BlockCount(), before + 10);

  for (const TAllocation& a : allocations)
    for (std::size_t i = 0; i < a.Size; ++i) ASSERT_EQ(a.Data[i], a.Fill) << "an allocation was overwritten";
  const TAllocation last = allocations.back();
  allocations.pop_back();
  for (const TAllocation& a : allocations) TLyBlockPool::Free(a.Data, a.Size);
  EXPECT_EQ(TLyBlockPool::BlockCount(), before + 1) << "only the block of the one allocation left stays";
  TLyBlockPool::Free(last.Data, last.Size);
  EXPECT_EQ(TLyBlockPool::BlockCount(), before);
}

TEST(BlockPool, PooledTextsHoldTheirBytesAndMoveWithoutCopies) {
  const TLyPooledText empty;
  EXPECT_EQ(empty.View(), "");
  TLyPooledText text(std::string_view("caf\xC3\xA9\0end", 9));
  EXPECT_EQ(text.View(), std::string_view("caf\xC3\xA9\0end", 9));
  const char* bytes = text.View().data();
  TLyPooledText moved(std::move(text));
  EXPECT_EQ(moved.View().data(), bytes);
  EXPECT_EQ(text.View(), "");  // NOLINT(bugprone-use-after-move): a moved-from text is empty
  moved = TLyPooledText("other");
  EXPECT_EQ(moved.View(), "other");
}

// Shared texts are one set of bytes whoever holds them; the bytes stay readable until the last
// owner goes, in whatever order they go, and then the block is back with the system (a text of a
// block of its own shows that).
TEST(BlockPool, SharedTextsKeepTheirBytesUntilTheLastOwnerGoes) {
  const std::size_t before = TLyBlockPool::BlockCount();
  const std::string long_(400 * 1024, 'q');
  for (const int goesFirst : {0, 1, 2}) {
    auto original = std::make_unique<TLyPooledText>(long_);
    auto first = std::make_unique<TLyPooledText>(original->Share());
    auto second = std::make_unique<TLyPooledText>(first->Share());
    EXPECT_EQ(first->View().data(), original->View().data()) << "a share is no copy";
    EXPECT_EQ(second->View(), long_);
    EXPECT_EQ(original->View().size(), long_.size());
    std::unique_ptr<TLyPooledText>* owners[] = {&original, &first, &second};
    owners[goesFirst]->reset();
    for (auto* owner : owners) {
      if (*owner) {
        EXPECT_EQ((*owner)->View(), long_);  // under ASan: read after a share went
      }
    }
    // A moved share still counts once.
    TLyPooledText moved(std::move(*owners[(goesFirst + 1) % 3]->get()));
    owners[(goesFirst + 1) % 3]->reset();
    EXPECT_EQ(moved.View(), long_);
    owners[(goesFirst + 2) % 3]->reset();
    EXPECT_EQ(TLyBlockPool::BlockCount(), before + 1);
    moved = TLyPooledText();
    EXPECT_EQ(TLyBlockPool::BlockCount(), before) << "round " << goesFirst;
  }
  TLyPooledText empty;
  EXPECT_EQ(empty.Share().View(), "");
}
