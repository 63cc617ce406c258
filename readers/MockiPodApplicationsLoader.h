#pragma once
// The application loader of simulated devices: they have no applications, so a load leaves the
// application database loaded and empty.

#include <memory>

#include "model/LyDeviceLoader.h"

class TMockiPodApplicationsLoader : public TLyDeviceLoader {
 public:
  void Load(const std::shared_ptr<ILyProgress>&) override {}
};

class TMockiPodApplicationsLoaderFactory : public TLyDeviceLoaderFactory {
 public:
  std::unique_ptr<TLyDeviceLoader> CreateLyDeviceLoader() override {
    return std::make_unique<TMockiPodApplicationsLoader>();
  }
};
