#pragma once
// Large blocks of memory straight from the system, for stores that fill hundreds of megabytes at
// once. Each block is aligned to kBlockAlignment and asked to be backed by huge pages where the
// system grants them on request: filling a store then costs one page fault per 2 MB instead of
// one per 4 KB.

#include <cstddef>
#include <memory_resource>

namespace platform::Memory {

// The alignment (and the smallest size) of a block: the size of a huge page.
inline constexpr std::size_t kBlockAlignment = std::size_t{2} * 1024 * 1024;

// ASize bytes rounded up to kBlockAlignment, zeroed, aligned to kBlockAlignment. Throws
// std::bad_alloc when the system has none.
void* AllocateBlock(std::size_t ASize);
// Gives back a block from AllocateBlock with the size it was asked for.
void FreeBlock(void* ABlock, std::size_t ASize) noexcept;

// A memory resource over such blocks: the upstream of an arena (std::pmr::monotonic_buffer_resource)
// that a large read fills and frees as a whole. Thread-safe.
std::pmr::memory_resource* BlockResource() noexcept;

}  // namespace platform::Memory
