#include "foundation/BlockPool.h"

#include <atomic>
#include <cstring>
#include <new>
#include <utility>

#include "platform/MemoryBlocks.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define LY_POOL_POISON(APointer, ASize) ASAN_POISON_MEMORY_REGION(APointer, ASize)
#define LY_POOL_UNPOISON(APointer, ASize) ASAN_UNPOISON_MEMORY_REGION(APointer, ASize)
#else
#define LY_POOL_POISON(APointer, ASize) ((void)(APointer), (void)(ASize))
#define LY_POOL_UNPOISON(APointer, ASize) ((void)(APointer), (void)(ASize))
#endif

namespace {
constexpr std::size_t kBlockSize = platform::Memory::kBlockAlignment;
// Larger requests get a block of their own, so a long text never wastes most of a shared block.
constexpr std::size_t kLargest = kBlockSize / 8;

// At the start of every block, which its allocations find by rounding their address down to the
// block alignment (a block of its own holds one allocation, starting inside its first 2 MB).
struct alignas(64) TBlockHeader {
  // Allocations not yet given back, plus one while a thread takes from the block.
  std::atomic<std::size_t> Live{1};
  std::size_t Size = 0;
};

std::atomic<std::size_t> gBlocks{0};

TBlockHeader* NewBlock(std::size_t ASize) {
  void* memory = platform::Memory::AllocateBlock(ASize);
  gBlocks.fetch_add(1, std::memory_order_relaxed);
  auto* header = new (memory) TBlockHeader();
  header->Size = ASize;
  // Under the address sanitizer nothing in a fresh block may be read before it is handed out.
  LY_POOL_POISON(header + 1, ASize - sizeof(TBlockHeader));
  return header;
}

void Release(TBlockHeader* ABlock) noexcept {
  if (ABlock->Live.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  const std::size_t size = ABlock->Size;
  LY_POOL_UNPOISON(ABlock, size);
  ABlock->~TBlockHeader();
  platform::Memory::FreeBlock(ABlock, size);
  gBlocks.fetch_sub(1, std::memory_order_relaxed);
}

// The block the thread takes from; the thread's hold on it ends with the thread.
struct TCurrentBlock {
  TBlockHeader* Block = nullptr;
  char* Next = nullptr;
  char* End = nullptr;

  ~TCurrentBlock() {
    if (Block) Release(std::exchange(Block, nullptr));
  }
};

thread_local TCurrentBlock tCurrent;

char* AlignUp(char* APointer, std::size_t AAlignment) {
  const auto address = reinterpret_cast<std::uintptr_t>(APointer);
  return reinterpret_cast<char*>((address + AAlignment - 1) & ~(std::uintptr_t{AAlignment} - 1));
}
}  // namespace

void* TLyBlockPool::Allocate(std::size_t ASize, std::size_t AAlignment) {
  if (AAlignment == 0 || (AAlignment & (AAlignment - 1)) != 0 || AAlignment > alignof(TBlockHeader))
    throw std::bad_alloc();
  if (ASize == 0) ASize = 1;  // distinct addresses for distinct allocations
  if (ASize > kLargest) {
    TBlockHeader* block = NewBlock(sizeof(TBlockHeader) + ASize);
    LY_POOL_UNPOISON(block + 1, ASize);
    block->Live.store(1, std::memory_order_relaxed);  // the allocation's hold only
    return block + 1;
  }
  TCurrentBlock& current = tCurrent;
  char* at = current.Block ? AlignUp(current.Next, AAlignment) : nullptr;
  if (!at || ASize > static_cast<std::size_t>(current.End - at)) {
    TBlockHeader* block = NewBlock(kBlockSize);
    if (current.Block) Release(current.Block);
    current.Block = block;
    current.Next = reinterpret_cast<char*>(block + 1);
    current.End = reinterpret_cast<char*>(block) + kBlockSize;
    at = AlignUp(current.Next, AAlignment);
  }
  current.Block->Live.fetch_add(1, std::memory_order_relaxed);
  current.Next = at + ASize;
  LY_POOL_UNPOISON(at, ASize);
  return at;
}

void TLyBlockPool::Free(void* APointer, std::size_t ASize) noexcept {
  if (!APointer) return;
  LY_POOL_POISON(APointer, ASize == 0 ? 1 : ASize);
  const auto address = reinterpret_cast<std::uintptr_t>(APointer);
  Release(reinterpret_cast<TBlockHeader*>(address & ~(std::uintptr_t{kBlockSize} - 1)));
}

std::size_t TLyBlockPool::BlockCount() noexcept { return gBlocks.load(std::memory_order_relaxed); }

void TLyBlockPool::Share(void* APointer) noexcept {
  if (!APointer) return;
  const auto address = reinterpret_cast<std::uintptr_t>(APointer);
  reinterpret_cast<TBlockHeader*>(address & ~(std::uintptr_t{kBlockSize} - 1))
      ->Live.fetch_add(1, std::memory_order_relaxed);
}

void TLyBlockPool::FreeShared(void* APointer) noexcept {
  if (!APointer) return;
  // Not poisoned: another owner may still read it. The block goes once the last one is back.
  const auto address = reinterpret_cast<std::uintptr_t>(APointer);
  Release(reinterpret_cast<TBlockHeader*>(address & ~(std::uintptr_t{kBlockSize} - 1)));
}

// --- TLyPooledText ---

TLyPooledText::TLyPooledText(std::string_view AText) {
  if (AText.empty()) return;
  fData = static_cast<char*>(TLyBlockPool::Allocate(AText.size(), 1));
  fSize = AText.size();
  std::memcpy(fData, AText.data(), AText.size());
}

TLyPooledText TLyPooledText::Share() {
  TLyPooledText shared;
  if (!fData) return shared;
  TLyBlockPool::Share(fData);
  fSize |= kShared;
  shared.fData = fData;
  shared.fSize = fSize;
  return shared;
}

TLyPooledText& TLyPooledText::operator=(TLyPooledText&& AOther) noexcept {
  if (this != &AOther) {
    Drop();
    fData = std::exchange(AOther.fData, nullptr);
    fSize = std::exchange(AOther.fSize, 0);
  }
  return *this;
}
