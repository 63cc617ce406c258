#pragma once
// Small objects of the kinds a store holds by the hundred thousand (messages and their texts),
// carved one after another from large blocks (platform/MemoryBlocks.h) instead of one heap
// allocation each. Each thread takes from a block of its own; anything may be given back on any
// thread. A block goes back to the system once everything taken from it is back and no thread
// takes from it any more, so clearing a store frees its memory and reloads do not pile up.
// Freed room inside a block is not reused: the kinds kept here are made in bulk and freed in bulk.

#include <cstddef>
#include <cstdint>
#include <string_view>

class TLyBlockPool {
 public:
  // ASize bytes aligned to AAlignment (a power of two, at most 64). Throws std::bad_alloc.
  static void* Allocate(std::size_t ASize, std::size_t AAlignment);
  // Gives back APointer (nullptr does nothing); ASize as it was allocated.
  static void Free(void* APointer, std::size_t ASize) noexcept;
  // How many blocks the pool holds from the system now, on all threads.
  static std::size_t BlockCount() noexcept;
};

// A text kept in the block pool: its owner's bytes, moved but not copied with it.
class TLyPooledText {
 public:
  TLyPooledText() = default;
  explicit TLyPooledText(std::string_view AText);
  TLyPooledText(TLyPooledText&& AOther) noexcept : fData(AOther.fData), fSize(AOther.fSize) {
    AOther.fData = nullptr;
    AOther.fSize = 0;
  }
  TLyPooledText& operator=(TLyPooledText&& AOther) noexcept;
  TLyPooledText(const TLyPooledText&) = delete;
  TLyPooledText& operator=(const TLyPooledText&) = delete;
  ~TLyPooledText() { TLyBlockPool::Free(fData, fSize); }

  std::string_view View() const { return {fData, fSize}; }

 private:
  char* fData = nullptr;  // nullptr for the empty text
  std::size_t fSize = 0;
};
