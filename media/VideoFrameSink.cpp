/*
 * Keeps a process-wide map from window handle to frame sink, guarded by one mutex, so players can
 * find where to draw.
 */
#include "media/VideoFrameSink.h"

#include <map>
#include <mutex>

namespace {

std::mutex gSinksMutex;
std::map<int32_t, std::shared_ptr<IVideoFrameSink>> gSinks;  // guarded by gSinksMutex

}  // namespace

void RegisterVideoFrameSink(int32_t AWindowHandle, std::shared_ptr<IVideoFrameSink> ASink) {
  if (AWindowHandle == -1) return;
  std::lock_guard lock(gSinksMutex);
  // Registering a null sink removes the handle instead.
  if (ASink)
    gSinks[AWindowHandle] = std::move(ASink);
  else
    gSinks.erase(AWindowHandle);
}

void UnregisterVideoFrameSink(int32_t AWindowHandle) {
  std::lock_guard lock(gSinksMutex);
  gSinks.erase(AWindowHandle);
}

std::shared_ptr<IVideoFrameSink> FindVideoFrameSink(int32_t AWindowHandle) {
  std::lock_guard lock(gSinksMutex);
  auto it = gSinks.find(AWindowHandle);
  // The shared_ptr copy keeps the sink alive while a frame is delivered, even if it is
  // unregistered meanwhile.
  return it == gSinks.end() ? nullptr : it->second;
}
