#pragma once
// Media files for the playback tests, made with the ffmpeg tool when first asked for, and helpers
// to wait on the main thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/IMessageBoxes.h"
#include "media/VideoFrameSink.h"

namespace media_test {

// Paths of the generated files:
//   "tone.mp3", "tone.m4a", "tone.wav", "tone.flac": 1 s of 440 Hz;
//   "cover.mp3": "tone.mp3" with a red cover picture; "long.mp3": 100 s of 440 Hz, mono;
//   "clip.avi": 1 s of a red 64x48 picture with sound; "clip.mp4": the same as MP4;
//   "silent.mov": 1 s of a green 64x48 picture without sound;
//   "broken.mp3": text, not sound; "missing.mp3": never made.
std::string MediaFile(const std::string& AName);

// Runs the ffmpeg tool with AArgs (after its quiet options) and fails the test when it fails.
void RunFfmpeg(const std::vector<std::string>& AArgs);

// Pumps the main thread's calls until APredicate holds; false after ATimeout.
bool PumpUntil(const std::function<bool()>& APredicate,
               std::chrono::milliseconds ATimeout = std::chrono::seconds(10));
// Pumps the main thread's calls for ADuration.
void PumpFor(std::chrono::milliseconds ADuration);

// Keeps what the player draws.
class TRecordingFrameSink : public IVideoFrameSink {
 public:
  void PresentVideoFrame(const TVideoFrame& AFrame) override;

  std::size_t FrameCount() const;
  // The last frame: size and the pixel at (X, Y) as 0xAARRGGBB.
  int LastWidth() const;
  int LastHeight() const;
  uint32_t LastPixel(int AX, int AY) const;
  // Whether the last frame has a pixel of exactly this 0xAARRGGBB value.
  bool LastFrameHas(uint32_t APixel) const;

 private:
  mutable std::mutex fMutex;
  std::size_t fCount = 0;
  int fWidth = 0;
  int fHeight = 0;
  std::vector<uint32_t> fPixels;
};

class TRecordingMessageBoxes : public IMessageBoxes {
 public:
  void MessageBoxWarnOK(const std::string& AText) override { Warnings.push_back(AText); }
  std::vector<std::string> Warnings;
};

}  // namespace media_test
