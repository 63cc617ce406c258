#include "ui/framework/WindowMemoryWarmUp.h"

#include <sys/mman.h>
#include <unistd.h>

#include <QBackingStore>
#include <QImage>
#include <QWidget>
#include <atomic>
#include <cstdint>

TWindowMemoryWarmUp::TWindowMemoryWarmUp(QWidget* AWindow) {
  AWindow->winId();
  QBackingStore* store = AWindow->backingStore();
  if (!store) return;
  // The size the first paint asks for, so it keeps this picture instead of making another.
  store->resize(AWindow->size());
  QPaintDevice* device = store->paintDevice();
  if (!device || device->devType() != QInternal::Image) return;
  const auto* image = static_cast<const QImage*>(device);
  // The picture's own memory, not a copy.
  auto* bytes = const_cast<unsigned char*>(image->constBits());
  const auto size = static_cast<std::size_t>(image->sizeInBytes());
  const long page = ::sysconf(_SC_PAGESIZE);
  const std::size_t step = page > 0 ? static_cast<std::size_t>(page) : 4096;
  if (!bytes || size == 0) return;
  fThread = std::thread([bytes, size, step] {
#ifdef MADV_POPULATE_WRITE
    // The system maps the pages in one call, far cheaper than a fault for each; what is left
    // is the first write to each, below. Without it the writes do all the work.
    const auto begin = reinterpret_cast<std::uintptr_t>(bytes) & ~(step - 1);
    const auto end = reinterpret_cast<std::uintptr_t>(bytes) + size;
    ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#endif
    // One write per page that leaves its byte as it is (a read first would fault twice).
    for (std::size_t offset = 0; offset < size; offset += step)
      std::atomic_ref<unsigned char>(bytes[offset]).fetch_add(0, std::memory_order_relaxed);
  });
}

TWindowMemoryWarmUp::~TWindowMemoryWarmUp() { Wait(); }

void TWindowMemoryWarmUp::Wait() {
  if (fThread.joinable()) fThread.join();
}
