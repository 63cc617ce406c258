#pragma once
// The player component behind the FFmpeg playback engine: plays one local file at a time with
// the FFmpeg libraries (demuxing, decoding, resampling, scaling) and SDL2 (audio output), all
// loaded at run time.
//
// Control calls (Open, Pause, Resume, Stop, Seek, the settings) come from one thread, the main
// thread. Open returns at once: opening and probing the file run on a thread of the player, so
// a slow or stalled input never holds the caller; the outcome comes as the file-open event or
// the open-failed event. Reading, decoding and output then run on threads of the player too.
// Its events are raised on the main thread, as queued calls; an event still queued when its
// file is stopped or replaced is dropped, so a handler never hears of a file that is no longer
// open, nor of an open that a later Open or Stop overtook. None of the player's threads ever
// waits for the main thread, so a control call may wait for them without pumping.
//
// Positions are microseconds from the start of the file. While a file plays, the player reports
// its position about ten times a second, and right after each seek; the reported position stays
// below the duration it reported on opening, until the end of the file, where it reports one
// last position equal to that duration (-1 when the file does not tell its duration) and then
// waits, still open, for a seek, Stop or another Open.
//
// Pictures (the video, or the wave display of a file without video when the display is on) go
// to the video frame sink registered for the window handle given to Open. Without a usable audio
// device the sound is decoded and dropped at the pace of playback, so a file still plays and
// ends on time.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

class TFFPlayer {
 public:
  using TFileOpenEvent = std::function<void(TFFPlayer* ASender, int64_t ADurationUs)>;
  using TPositionEvent = std::function<void(TFFPlayer* ASender, int64_t APositionUs)>;
  using TOpenFailedEvent = std::function<void(TFFPlayer* ASender, const std::string& AFileName)>;

  static constexpr int kSeekFlagAny = 4;  // FFmpeg's AVSEEK_FLAG_ANY: any frame may be the target
  static constexpr int kMaxAudioVolume = 128;

  TFFPlayer();
  virtual ~TFFPlayer();  // stops what plays
  TFFPlayer(const TFFPlayer&) = delete;
  TFFPlayer& operator=(const TFFPlayer&) = delete;

  // Loads FFmpeg and SDL2, the system's shared libraries found on the system's library path.
  // True on success.
  bool LoadLibraries();
  // Only checks that they are there, as LoadLibraries would find them; the first Open loads
  // them (waiting for a load that runs meanwhile on another thread). True when all are there.
  bool FindLibraries();

  // The player applies no filter chain of its own: only the empty chain is accepted
  // (std::invalid_argument otherwise).
  void SetVideoFilters(const std::string& AFilters);

  // Starts opening AFileName, to play it from the beginning, drawing into the sink of
  // AWindowHandle (-1: none), and returns at once. False only when nothing can be opened
  // (libraries not loaded, no name). Once the file is open, the file that played before is
  // stopped, the file-open event is raised and the file plays; when it cannot be played
  // (missing, unreadable, no stream that can be decoded) the open-failed event is raised and
  // what played before plays on. A newer Open or a Stop abandons an open still under way.
  bool Open(const std::string& AFileName, int32_t AWindowHandle);
  // While an open is under way they apply to the file it opens.
  void Pause();
  void Resume();
  // Stops and closes the file (and abandons an open under way); returns when every thread of
  // the file has ended.
  void Stop();
  // Asks for a move to APositionUs (clamped to the file) and returns at once: the reader makes
  // the move on its next turn, so a slow input never holds the caller; a newer request replaces
  // one not yet made. AFlags are FFmpeg's seek flags. While an open is under way the move is
  // made once its file plays. False when no file is open or opening.
  bool Seek(int64_t APositionUs, int AFlags);

  // 0 to 128, applied to the sound as it goes to the device; kept across files.
  int GetAudioVolume() const { return fSettings->AudioVolume.load(); }
  void SetAudioVolume(int AVolume);
  // The file of the last successful Open (kept after Stop); empty before the first.
  const std::string& GetCurrentFileName() const { return fCurrentFileName; }
  // Longest time in milliseconds one read of the file may block before it counts as failed.
  void SetReadTimeout(int AMilliseconds) { fSettings->ReadTimeout = AMilliseconds; }
  // Colour of the wave display, 0x00BBGGRR.
  void SetWaveColor(uint32_t AColor) { fSettings->WaveColor = AColor; }

  void SetOnFileOpen(TFileOpenEvent AHandler) { fOnFileOpen = std::move(AHandler); }
  void SetOnPosition(TPositionEvent AHandler) { fOnPosition = std::move(AHandler); }
  void SetOnOpenFailed(TOpenFailedEvent AHandler) { fOnOpenFailed = std::move(AHandler); }

  // Buffers of sound from the file handed to the audio device since the last Open.
  uint64_t GetAudioBufferCount() const { return fSettings->AudioBufferCount.load(); }

 protected:
  // ffplay-style switches read by the next Open: "vn" (no video), "an" (no audio) and "nodisp"
  // (no display: nothing is drawn, and no video is decoded either); 1 on, 0 off.
  void SetSwitch(const std::string& AName, int AValue) { fSwitches[AName] = AValue; }
  int GetSwitch(const std::string& AName) const;

 private:
  struct TSession;
  struct TEventGate;
  // What the player's sessions share with it; an abandoned open may outlive the player.
  struct TSettings {
    std::atomic<int> AudioVolume{kMaxAudioVolume};
    std::atomic<int> ReadTimeout{60000};
    std::atomic<uint32_t> WaveColor{0xFFFFFF};
    std::atomic<uint64_t> AudioBufferCount{0};
  };

  void StopSession();
  void CancelPendingOpen();
  void FinishOpen(std::shared_ptr<TSession> ASession, bool AOpened, const std::string& AFileName,
                  int32_t AWindowHandle);

  std::shared_ptr<TSession> fSession;
  std::shared_ptr<TSession> fPendingOpen;
  bool fPendingPaused = false;
  std::optional<std::pair<int64_t, int>> fPendingSeek;
  std::shared_ptr<TEventGate> fGate;
  std::shared_ptr<TSettings> fSettings;
  uint64_t fGeneration = 0;
  std::map<std::string, int> fSwitches;
  std::string fCurrentFileName;
  TFileOpenEvent fOnFileOpen;
  TPositionEvent fOnPosition;
  TOpenFailedEvent fOnOpenFailed;
  bool fLibrariesLoaded = false;
  bool fLibrariesFound = false;
};
