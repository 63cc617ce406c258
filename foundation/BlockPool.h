#pragma once
// Small objects of the kinds a store holds by the hundred thousand (messages and their texts),
// carved one after another from large blocks (platform/MemoryBlocks.h) instead of one heap
// allocation each. Each thread takes from a block of its own; anything may be given back on any
// thread. A block goes back to the system once everything taken from it is back and no thread
// takes from it any more, so clearing a store frees its memory and reloads do not pile up.
// Freed room inside a block is not reused: the kinds kept here are made in bulk and freed in bulk.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <string_view>

class TLyBlockPool {
 public:
  // ASize bytes aligned to AAlignment (a power of two, at most 64). Throws std::bad_alloc.
  static void* Allocate(std::size_t ASize, std::size_t AAlignment);
  // Gives back APointer (nullptr does nothing); ASize as it was allocated.
  static void Free(void* APointer, std::size_t ASize) noexcept;
  // How many blocks the pool holds from the system now, on all threads.
  static std::size_t BlockCount() noexcept;
  // One more owner of an allocation: it is then given back once by each owner, with FreeShared.
  static void Share(void* APointer) noexcept;
  // Gives back one owner's hold on a shared allocation; the others still read it.
  static void FreeShared(void* APointer) noexcept;
};

// The block pool as a container's allocator, for bulk data that is filled once and freed as a
// whole with its owner (an index built over a large store): room given back inside a block is
// not reused, so containers that grow step by step should be sized before they fill.
template <class T>
struct TLyBlockPoolAllocator {
  using value_type = T;

  TLyBlockPoolAllocator() noexcept = default;
  template <class U>
  TLyBlockPoolAllocator(const TLyBlockPoolAllocator<U>&) noexcept {}

  T* allocate(std::size_t ACount) {
    if (ACount > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(TLyBlockPool::Allocate(ACount * sizeof(T), alignof(T)));
  }
  void deallocate(T* APointer, std::size_t ACount) noexcept {
    TLyBlockPool::Free(APointer, ACount * sizeof(T));
  }

  template <class U>
  bool operator==(const TLyBlockPoolAllocator<U>&) const noexcept {
    return true;
  }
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
  ~TLyPooledText() { Drop(); }

  std::string_view View() const { return {fData, fSize & ~kShared}; }

  // Another owner of the same bytes, not a copy: the bytes stay until the last owner goes.
  TLyPooledText Share();

 private:
  // The top bit of fSize: the bytes have several owners.
  static constexpr std::size_t kShared = ~(~std::size_t{0} >> 1);

  void Drop() noexcept {
    if (fSize & kShared)
      TLyBlockPool::FreeShared(fData);
    else
      TLyBlockPool::Free(fData, fSize);
  }

  char* fData = nullptr;  // nullptr for the empty text
  std::size_t fSize = 0;
};
