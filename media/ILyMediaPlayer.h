#pragma once
// The player the content views hand their playable items to (the player view implements it).

#include <memory>
#include <string>

#include "media/ILyPlayableFile.h"

class ILyMediaPlayer {
 public:
  virtual ~ILyMediaPlayer() = default;
  // Whether the player opens files with this extension (with its dot: ".mp3").
  virtual bool IsPlayableFileType(const std::string& AExtension) = 0;
  // Plays the item; AShowVideo true turns the video display on.
  virtual void PlayFile(std::shared_ptr<ILyPlayableFile> AFile, bool AShowVideo) = 0;
};
