#pragma once
// Base of objects that implement interfaces while their owner alone decides how long they live
// (entities, services the owner frees).

#include <cstdint>
#include <memory>

// Results of QueryInterface.
inline constexpr int32_t S_OK = 0;
inline constexpr int32_t E_NOINTERFACE = static_cast<int32_t>(0x80004002u);

class TNonReferenceCountedInterfacedObject {
 public:
  TNonReferenceCountedInterfacedObject() = default;
  TNonReferenceCountedInterfacedObject(const TNonReferenceCountedInterfacedObject&) = delete;
  TNonReferenceCountedInterfacedObject& operator=(const TNonReferenceCountedInterfacedObject&) = delete;
  virtual ~TNonReferenceCountedInterfacedObject() = default;

  // Hands out the interface I of this object. The handle counts nothing: dropping it (and every
  // copy of it) never frees the object, and it must not be used once the owner has freed it.
  // S_OK with the interface, or E_NOINTERFACE with an empty handle.
  template <class I>
  int32_t QueryInterface(std::shared_ptr<I>& AObj) {
    if (I* intf = dynamic_cast<I*>(this)) {
      // Aliasing an empty owner gives a handle that points at the object but owns nothing.
      AObj = std::shared_ptr<I>(std::shared_ptr<void>(), intf);
      return S_OK;
    }
    AObj.reset();
    return E_NOINTERFACE;
  }
};
