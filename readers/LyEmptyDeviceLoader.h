#pragma once
// Loaders of content kinds a device kind does not have (a simulated device or a disk-mode iPod
// keeps no contacts, messages, voicemails, notes or recordings): they read nothing, so the
// database becomes loaded and empty.

#include <memory>

#include "model/LyDeviceLoader.h"

class TLyEmptyDeviceLoader : public TLyDeviceLoader {
 public:
  void Load(const std::shared_ptr<ILyProgress>&) override {}
};

template <typename TLoader>
class TLyEmptyDeviceLoaderFactory : public TLyDeviceLoaderFactory {
 public:
  std::unique_ptr<TLyDeviceLoader> CreateLyDeviceLoader() override { return std::make_unique<TLoader>(); }
};
