#pragma once
// Tells the thread sanitizer about a hand-over between threads that goes through primitives it
// cannot see (Qt's event queue and thread pool lock with futexes of their own): the sending side
// marks the data as handed over once it is made, the receiving side before it reads it. Empty
// in every other build.

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* AAddress);
extern "C" void __tsan_release(void* AAddress);
#define LY_HAND_OVER_RELEASE(AObject) __tsan_release(static_cast<void*>(AObject))
#define LY_HAND_OVER_ACQUIRE(AObject) __tsan_acquire(static_cast<void*>(AObject))
#else
#define LY_HAND_OVER_RELEASE(AObject) static_cast<void>(AObject)
#define LY_HAND_OVER_ACQUIRE(AObject) static_cast<void>(AObject)
#endif
