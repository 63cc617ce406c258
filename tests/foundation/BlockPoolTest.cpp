#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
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
