#include "media/IPlayableCopyProgress.h"

#include <mutex>

namespace {

std::mutex gMakerSync;
TPlayableCopyProgressWindowMaker gMaker;

class TSilentCopyProgressWindow final : public IPlayableCopyProgressWindow {
 public:
  std::shared_ptr<ILyProgress> Progress() override { return fProgress; }
  void Show() override {}
  void HandleMessages() override {}
  void Close() override {}

 private:
  std::shared_ptr<ILyProgress> fProgress = std::make_shared<TLyProgressPlacebo>();
};

}  // namespace

void SetPlayableCopyProgressWindowMaker(TPlayableCopyProgressWindowMaker AMaker) {
  std::lock_guard lock(gMakerSync);
  gMaker = std::move(AMaker);
}

std::unique_ptr<IPlayableCopyProgressWindow> MakePlayableCopyProgressWindow(const std::string& ATask,
                                                                            const std::string& AItem) {
  TPlayableCopyProgressWindowMaker maker;
  {
    std::lock_guard lock(gMakerSync);
    maker = gMaker;
  }
  if (maker) {
    if (auto window = maker(ATask, AItem)) return window;
  }
  return std::make_unique<TSilentCopyProgressWindow>();
}
