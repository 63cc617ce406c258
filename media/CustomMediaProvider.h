#pragma once
// The base of the playback engines: each declares the file extensions it plays and those whose
// files carry a picture, and plays one file at a time for the media controller.

#include <cstdint>
#include <functional>
#include <set>
#include <string>

#include "model/IMediaController.h"
#include "platform/TextUtils.h"

enum class TMCStatus { csClosed, csStopped, csPlaying, csPaused };

class TCustomMediaProvider {
 public:
  TCustomMediaProvider() = default;
  virtual ~TCustomMediaProvider() = default;
  TCustomMediaProvider(const TCustomMediaProvider&) = delete;
  TCustomMediaProvider& operator=(const TCustomMediaProvider&) = delete;

  virtual TMCStatus GetControllerStatus() = 0;
  virtual std::string GetFilename() = 0;
  // Positions and lengths in whole milliseconds.
  virtual int64_t GetPosition() = 0;
  virtual int64_t GetTrackLength() = 0;
  virtual int32_t GetVolume() = 0;
  // Opens the file and starts playing it.
  virtual void SetFilename(const std::string& AValue) = 0;
  virtual void SetPosition(int64_t AValue) = 0;
  virtual void SetVolume(int32_t AValue) = 0;
  virtual bool GetShowVideo() = 0;
  virtual void SetShowVideo(bool AValue) = 0;
  virtual void EnablePlayer() = 0;
  virtual void DisablePlayer() = 0;
  virtual void PlayPlayer() = 0;
  virtual void PausePlayer() = 0;
  virtual void StopPlayer() = 0;
  virtual void SeekPosition(int64_t APosition) = 0;
  // AFileExt with its leading dot, compared without regard to case.
  virtual bool PlayableFile(const std::string& AFileExt);
  virtual bool IsVideoFile(const std::string& AFileExt);
  virtual bool CanPlay();

  int32_t GetPlayerWindow() const { return fPlayerWindow; }
  void SetPlayerWindow(int32_t AValue) { fPlayerWindow = AValue; }
  const TMediaEndOfFileEvent& GetOnEndOfFile() const { return fOnEndOfFile; }
  void SetOnEndOfFile(TMediaEndOfFileEvent AValue) { fOnEndOfFile = std::move(AValue); }

 protected:
  using TExtensionList = std::set<std::string, platform::Text::TLessIgnoreCase>;

  void DoEndOfFile();

  // Sorted, without regard to case; adding one already there changes nothing.
  TExtensionList fPlayableFileExtensions;
  TExtensionList fVideoFileExtensions;
  int32_t fPlayerWindow = -1;  // -1 until the controller sets one
  TMediaEndOfFileEvent fOnEndOfFile;
};
