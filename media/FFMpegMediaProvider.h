#pragma once
// The FFmpeg playback engine, always present and first in the media controller's list.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "media/CustomMediaProvider.h"
#include "media/FFLogger.h"
#include "media/FFPlayer.h"

// The player with the three ffplay switches the engine sets before each file.
class TLYFFPlayer : public TFFPlayer {
 public:
  void SetDisableVideo(bool AValue) { SetSwitch("vn", AValue ? 1 : 0); }
  void SetDisableAudio(bool AValue) { SetSwitch("an", AValue ? 1 : 0); }
  void SetDisableDisplay(bool AValue) { SetSwitch("nodisp", AValue ? 1 : 0); }
  bool GetDisableVideo() const { return GetSwitch("vn") != 0; }
  bool GetDisableAudio() const { return GetSwitch("an") != 0; }
  bool GetDisableDisplay() const { return GetSwitch("nodisp") != 0; }
};

inline constexpr char kFailedToLoadFFMpegMessage[] = "Failed to load FFMpeg dlls";

class TFFMpegMediaProvider : public TCustomMediaProvider {
 public:
  // ALibPath: the program's folder. FFmpeg and SDL2 are the system's shared libraries, found on
  // the system's library path, not there. Raises std::runtime_error "Failed to load FFMpeg dlls"
  // when they cannot be loaded.
  explicit TFFMpegMediaProvider(const std::string& ALibPath);
  ~TFFMpegMediaProvider() override;

  TMCStatus GetControllerStatus() override;
  std::string GetFilename() override;
  int64_t GetPosition() override;
  int64_t GetTrackLength() override;
  int32_t GetVolume() override;
  void SetFilename(const std::string& AValue) override;
  void SetPosition(int64_t AValue) override;
  void SetVolume(int32_t AValue) override;
  bool GetShowVideo() override;
  void SetShowVideo(bool AValue) override;
  void EnablePlayer() override;
  void DisablePlayer() override;
  void PlayPlayer() override;
  void PausePlayer() override;
  void StopPlayer() override;
  void SeekPosition(int64_t APosition) override;

  // An open is under way in the engine: the file counts as playing until it answers.
  bool Opening() const { return fOpening; }
  // How many files the engine has reported open.
  uint64_t FilesOpened() const { return fFilesOpened; }

 private:
  void RegisterPlayableExtensions();
  void RegisterVideoExtensions();
  void FileOpen(int64_t ADurationUs);
  void PositionChanged(int64_t APositionUs);
  void OpenFailed();

  int64_t fPosition = 0;  // microseconds, as the player last reported
  int64_t fDuration = 0;  // microseconds, as reported when the file was opened
  std::unique_ptr<TLYFFPlayer> fPlayer;
  TMCStatus fState = TMCStatus::csStopped;
  bool fOpening = false;  // an open is under way in the engine
  uint64_t fFilesOpened = 0;
  TMCStatus fStateBeforeOpen = TMCStatus::csStopped;
  std::unique_ptr<TFFLogger> fLogger;
  // How long after the provider is made the worker starts loading the libraries: past the
  // first window of a start.
  static constexpr std::chrono::milliseconds kLibraryMappingDelay{1500};
  // The loading worker runs detached and owns this state with the provider: a program that
  // ends at once (_exit) leaves no finished thread behind to be joined.
  struct TLibraryMapper;
  std::shared_ptr<TLibraryMapper> fLibraryMapper;
  bool fShowVideo = false;
  std::string fFilename;
};
