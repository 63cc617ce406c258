#include "platform/MemoryBlocks.h"

#include <sys/mman.h>

#include <cstdint>
#include <new>

namespace platform::Memory {

namespace {
std::size_t RoundUp(std::size_t ASize) {
  if (ASize == 0) return kBlockAlignment;
  if (ASize > SIZE_MAX - kBlockAlignment) throw std::bad_alloc();
  return (ASize + kBlockAlignment - 1) & ~(kBlockAlignment - 1);
}

class TBlockResource final : public std::pmr::memory_resource {
 protected:
  void* do_allocate(std::size_t ABytes, std::size_t AAlignment) override {
    if (AAlignment > kBlockAlignment) throw std::bad_alloc();
    return AllocateBlock(ABytes);
  }
  void do_deallocate(void* APointer, std::size_t ABytes, std::size_t) override {
    FreeBlock(APointer, ABytes);
  }
  bool do_is_equal(const std::pmr::memory_resource& AOther) const noexcept override {
    return this == &AOther;
  }
};
}  // namespace

void* AllocateBlock(std::size_t ASize) {
  const std::size_t size = RoundUp(ASize);
  // Mapped with room to spare, then trimmed to an aligned block: the system aligns mappings to
  // pages only, and a huge page needs its own alignment.
  const std::size_t mapped = size + kBlockAlignment;
  void* memory = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) throw std::bad_alloc();
  const auto start = reinterpret_cast<std::uintptr_t>(memory);
  const std::uintptr_t aligned = (start + kBlockAlignment - 1) & ~(std::uintptr_t{kBlockAlignment} - 1);
  if (aligned > start) ::munmap(memory, aligned - start);
  const std::size_t tail = start + mapped - (aligned + size);
  if (tail > 0) ::munmap(reinterpret_cast<void*>(aligned + size), tail);
  // A request only: where huge pages are off or none is free, the block has ordinary pages.
  ::madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
  return reinterpret_cast<void*>(aligned);
}

void FreeBlock(void* ABlock, std::size_t ASize) noexcept {
  if (ABlock) ::munmap(ABlock, RoundUp(ASize));
}

std::pmr::memory_resource* BlockResource() noexcept {
  static TBlockResource resource;
  return &resource;
}

}  // namespace platform::Memory
