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
  // The progress of the load the calling thread runs, for a function that must see its Cancel.
  static std::shared_ptr<ILyProgress> CurrentProgress() { return Current(); }

 private:
  class TLoader : public TLyDeviceLoader {
   public:
    explicit TLoader(std::function<void()> ALoad) : fLoad(std::move(ALoad)) {}
    void Load(const std::shared_ptr<ILyProgress>& AProgress) override {
      Current() = AProgress;
      try {
        fLoad();
      } catch (...) {
        Current().reset();
        throw;
      }
      Current().reset();
    }

   private:
    std::function<void()> fLoad;
  };

  static std::shared_ptr<ILyProgress>& Current() {
    static thread_local std::shared_ptr<ILyProgress> progress;
    return progress;
  }

  std::function<void()> fLoad;
};
