#pragma once
// The QuickTime playback engine: audio formats only QuickTime decodes (protected ".m4p" tracks,
// audiobooks, ringtones, Core Audio files). Each operation is a request to the player thread,
// which owns QuickTime; the engine never shows a picture.

#include <memory>
#include <string>

#include "media/CustomMediaProvider.h"
#include "media/QuicktimePlayerThread.h"

class TQuicktimeMediaProvider : public TCustomMediaProvider {
 public:
  explicit TQuicktimeMediaProvider(std::string ALibraryFilename = kQtmlLibraryName);
  ~TQuicktimeMediaProvider() override;

  TMCStatus GetControllerStatus() override;
  std::string GetFilename() override { return fQuicktimeThread->GetFilename(); }
  int64_t GetPosition() override;
  int64_t GetTrackLength() override;
  int32_t GetVolume() override;
  void SetFilename(const std::string& AValue) override;
  void SetPosition(int64_t AValue) override;
  void SetVolume(int32_t AValue) override;
  bool GetShowVideo() override { return false; }
  void SetShowVideo(bool) override {}
  void EnablePlayer() override;
  void DisablePlayer() override;
  void PlayPlayer() override;
  void PausePlayer() override;
  void StopPlayer() override;
  void SeekPosition(int64_t APosition) override;

 private:
  std::unique_ptr<TQuicktimeThread> fQuicktimeThread;
};
