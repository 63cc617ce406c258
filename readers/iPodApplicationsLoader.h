#pragma once
// The application loader of disk-mode iPods: they have no applications, so a load leaves the
// application database loaded and empty.

#include <memory>

#include "model/LyDeviceLoader.h"

class TiPodApplicationsLoader : public TLyDeviceLoader {
 public:
  void Load(const std::shared_ptr<ILyProgress>&) override {}
};

class TiPodApplicationsLoaderFactory : public TLyDeviceLoaderFactory {
 public:
  std::unique_ptr<TLyDeviceLoader> CreateLyDeviceLoader() override {
    return std::make_unique<TiPodApplicationsLoader>();
  }
};
