#include "ui/framework/PictureDecoder.h"

#include <QThreadPool>
#include <atomic>
#include <mutex>
#include <utility>

#include "platform/HandOver.h"
#include "platform/MainThread.h"
#include "ui/framework/GraphicLoaders.h"

namespace {

std::mutex gGateSync;
std::function<void()> gGate;

void PassGate() {
  std::function<void()> gate;
  {
    std::lock_guard lock(gGateSync);
    gate = gGate;
  }
  if (gate) gate();
}

}  // namespace

struct TPictureDecoder::TState {
  // Raised by DropPending: a request of an older generation is neither decoded nor shown.
  std::atomic<unsigned> Generation{0};
  // Asked for and not handed over or skipped yet.
  std::atomic<int> Outstanding{0};
};

TPictureDecoder::TPictureDecoder() : fState(std::make_shared<TState>()) {}

TPictureDecoder::~TPictureDecoder() = default;

void TPictureDecoder::SetDecodeGate(std::function<void()> AGate) {
  std::lock_guard lock(gGateSync);
  gGate = std::move(AGate);
}

void TPictureDecoder::DropPending() { ++fState->Generation; }

bool TPictureDecoder::Busy() const { return fState->Outstanding.load() > 0; }

void TPictureDecoder::DecodeFile(std::string AFilename, QSize ABounds, TDone ADone) {
  Start([file = std::move(AFilename),
         ABounds](bool& AFailed) { return LoadGraphicFromFile(file, ABounds, &AFailed); },
        std::move(ADone));
}

void TPictureDecoder::DecodeData(QByteArray AData, QSize ABounds, TDone ADone) {
  Start(
      [data = std::move(AData), ABounds](bool& AFailed) {
        QImage picture = LoadGraphicFromData(data, ABounds);
        AFailed = picture.isNull() && !data.isEmpty();
        return picture;
      },
      std::move(ADone));
}

void TPictureDecoder::Start(std::function<QImage(bool&)> ADecode, TDone ADone) {
  const unsigned generation = fState->Generation.load();
  ++fState->Outstanding;
  // The state is held weakly: a decoder gone (its window closed) drops what comes after it. It
  // is made and freed on the main thread only, where the result is handed over.
  std::weak_ptr<TState> state = fState;
  // The pool hands the task over under a lock of its own, which the thread checker does not see:
  // marked through a fixed address, as the task's captures cannot be read before it.
  static char handOver;
  std::function<void()> task = [state, generation, decode = std::move(ADecode),
                                done = std::move(ADone)]() mutable {
    LY_HAND_OVER_ACQUIRE(&handOver);
    const auto current = [&state, generation] {
      const std::shared_ptr<TState> alive = state.lock();
      return alive && alive->Generation.load() == generation;
    };
    if (!current()) {
      if (const std::shared_ptr<TState> alive = state.lock()) --alive->Outstanding;
      return;
    }
    PassGate();
    bool failed = false;
    QImage picture;
    try {
      picture = decode(failed);
    } catch (...) {
      // The loaders answer a null picture for what they cannot read; nothing may leave the pool.
      failed = true;
      picture = QImage();
    }
    platform::MainThread::Queue(
        [state = std::move(state), generation, done = std::move(done), picture = std::move(picture), failed] {
          const std::shared_ptr<TState> alive = state.lock();
          if (!alive) return;
          --alive->Outstanding;
          if (alive->Generation.load() == generation) done(picture, failed);
        });
  };
  LY_HAND_OVER_RELEASE(&handOver);
  QThreadPool::globalInstance()->start(std::move(task));
}
