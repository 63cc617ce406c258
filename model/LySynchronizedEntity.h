#pragma once
// An object with a lock of its own; the base of devices, device lists and content databases,
// which decide what the lock guards.

#include <mutex>

class TLySynchronizedEntity {
 public:
  TLySynchronizedEntity() = default;
  TLySynchronizedEntity(const TLySynchronizedEntity&) = delete;
  TLySynchronizedEntity& operator=(const TLySynchronizedEntity&) = delete;
  virtual ~TLySynchronizedEntity() = default;

  // Waits for the lock; the thread that holds it may enter again (and leaves once per entry).
  void Lock();
  // Takes the lock only if that is possible at once.
  bool TryLock();
  void Unlock();

  // So std::lock_guard / std::unique_lock can hold the lock for a scope.
  void lock() { Lock(); }
  bool try_lock() { return TryLock(); }
  void unlock() { Unlock(); }

 private:
  std::recursive_mutex fSync;
};
