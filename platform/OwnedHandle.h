#pragma once
// A handle of a C library owned for a scope: freed once, by the library's own routine, on every
// path out. TOwnedHandle<sd_bus, sd_bus_flush_close_unref> bus(raw) is a std::unique_ptr, so it
// moves, resets and releases as one does; so is what OwnedBy answers. TDescriptor does the same
// for a file descriptor.

#include <unistd.h>

#include <memory>
#include <utility>

namespace platform {

// Calls AFree on a handle (never on null: std::unique_ptr does not pass null to its deleter).
template <auto AFree>
struct TFreeWith {
  template <class T>
  void operator()(T* AHandle) const noexcept {
    AFree(AHandle);
  }
};

template <class T, auto AFree>
using TOwnedHandle = std::unique_ptr<T, TFreeWith<AFree>>;

// The same for a routine reached at run time through an object (a library bound on first use, or
// a test's stand-in for it): OwnedBy(node, [api](plist_t A) { api->plist_free(A); }).
template <class T, class TFree>
std::unique_ptr<T, TFree> OwnedBy(T* AHandle, TFree AFree) {
  return std::unique_ptr<T, TFree>(AHandle, std::move(AFree));
}

// A file descriptor owned for a scope (-1 for none), closed at its end.
class TDescriptor {
 public:
  TDescriptor() : fFd(-1) {}
  explicit TDescriptor(int AFd) : fFd(AFd) {}
  ~TDescriptor() { Reset(); }
  TDescriptor(TDescriptor&& AOther) noexcept : fFd(std::exchange(AOther.fFd, -1)) {}
  TDescriptor& operator=(TDescriptor&& AOther) noexcept {
    if (this != &AOther) {
      Reset();
      fFd = std::exchange(AOther.fFd, -1);
    }
    return *this;
  }
  int Get() const { return fFd; }
  bool Valid() const { return fFd >= 0; }
  int Release() { return std::exchange(fFd, -1); }
  void Reset() {
    if (fFd >= 0) ::close(fFd);
    fFd = -1;
  }

 private:
  int fFd;
};

}  // namespace platform
