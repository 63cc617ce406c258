#pragma once
// A loader factory for content-database tests: every loader it makes runs the given function,
// which fills the database the way a reader would.

#include <functional>
#include <memory>
#include <utility>

#include "model/LyDeviceLoader.h"

class TCallbackLoaderFactory : public TLyDeviceLoaderFactory {
 public:
  explicit TCallbackLoaderFactory(std::function<void()> ALoad) : fLoad(std::move(ALoad)) {}

  std::unique_ptr<TLyDeviceLoader> CreateLyDeviceLoader() override {
    return std::make_unique<TLoader>(fLoad);
  }

 private:
  class TLoader : public TLyDeviceLoader {
   public:
    explicit TLoader(std::function<void()> ALoad) : fLoad(std::move(ALoad)) {}
    void Load(const std::shared_ptr<ILyProgress>&) override { fLoad(); }

   private:
    std::function<void()> fLoad;
  };

  std::function<void()> fLoad;
};
