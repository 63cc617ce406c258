#pragma once
// Playback of one file at a time, by whichever engine plays the file's extension. Used from the
// main thread only; its end-of-file event arrives there too.

#include <cstdint>
#include <functional>
#include <string>

inline constexpr char IID_IMediaController[] = "{C08F9D37-3B78-4F9B-AE2A-59D6909F023F}";

// Raised with the engine as sender.
using TMediaEndOfFileEvent = std::function<void(void* ASender)>;

class IMediaController {
 public:
  virtual ~IMediaController() = default;

  // Each of these goes to the active engine, the one chosen by the last SetFilename; without
  // one they do nothing or answer the neutral value given.
  virtual void Enable() = 0;
  virtual void Disable() = 0;
  virtual void Play() = 0;
  virtual void Pause() = 0;
  virtual void Stop() = 0;
  virtual void SeekPosition(int64_t AMilliseconds) = 0;
  // Whether some engine plays AExtension (with its leading dot: ".mp3", not a file name).
  virtual bool IsPlayableFile(const std::string& AExtension) = 0;
  virtual std::string GetFilename() = 0;        // empty
  virtual int32_t GetPlayerWindowHandle() = 0;  // -1
  virtual int64_t GetPosition() = 0;            // 0, milliseconds
  virtual int64_t GetTrackLength() = 0;         // 0, milliseconds
  virtual int32_t GetVolume() = 0;              // 0
  // Chooses the engine for the file's extension and opens the file in it. The engine active
  // before is not told; stopping it is the caller's business.
  virtual void SetFilename(const std::string& AFileName) = 0;
  // Reaches every engine, active or not.
  virtual void SetPlayerWindowHandle(int32_t AHandle) = 0;
  virtual void SetPosition(int64_t AMilliseconds) = 0;
  virtual void SetVolume(int32_t AValue) = 0;
  virtual bool GetShowVideo() = 0;  // false
  virtual void SetShowVideo(bool AValue) = 0;
  // Reaches every engine, active or not.
  virtual void SetOnEndOfFileHandler(TMediaEndOfFileEvent AHandler) = 0;
};
