#pragma once
// Where the media player draws: the player view registers a sink for a window handle of its
// own choosing and hands the same handle to the media controller as its player window; the
// player then delivers every picture it shows (video frames, or the wave display of an audio
// file) to the sink registered for that handle at the time.

#include <cstdint>
#include <memory>

struct TVideoFrame {
  int Width = 0;
  int Height = 0;
  int Stride = 0;  // bytes from one row to the next
  // Width x Height pixels, each a 32-bit 0xAARRGGBB value in the machine's byte order (the
  // layout of an ARGB32 image); valid only during the call that delivers the frame.
  const uint8_t* Pixels = nullptr;
  int64_t PositionUs = 0;  // presentation time, microseconds from the start of the file
};

class IVideoFrameSink {
 public:
  virtual ~IVideoFrameSink() = default;
  // Called on a thread of the player, never the main thread; must copy what it keeps, return
  // quickly and never wait for the main thread (queue the picture to it and ask for a repaint).
  virtual void PresentVideoFrame(const TVideoFrame& AFrame) = 0;
};

// Handle -1 means "no window" and never has a sink. Registering a handle again replaces its sink.
void RegisterVideoFrameSink(int32_t AWindowHandle, std::shared_ptr<IVideoFrameSink> ASink);
void UnregisterVideoFrameSink(int32_t AWindowHandle);
std::shared_ptr<IVideoFrameSink> FindVideoFrameSink(int32_t AWindowHandle);
