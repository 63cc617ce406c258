#pragma once
// One QuickTime movie, played through the QuickTime library: opening, the play/pause/stop
// commands, position, length and volume. Everything here runs on the player thread, which owns
// QuickTime for the process.
//
// QuickTime wants a window to associate its port with; the player keeps a hidden stand-in of
// fixed size, whose size gives the movie's rectangle. It is never shown and receives no window
// messages, so there are none to hand to the movie controller.

#include <cstdint>
#include <memory>
#include <string>

#include "media/QtmlApi.h"

enum TPlayerModes { pmClosed, pmStopped, pmPlaying, pmPaused };

// The hidden window the movie is associated with.
struct TQuickTimePlayerWindow {
  int Width = 400;
  int Height = 300;
};

class TQuickTimePlayer {
 public:
  // Starts QuickTime for the process; raises when the library cannot be used.
  explicit TQuickTimePlayer(const std::string& ALibraryFilename = kQtmlLibraryName);
  ~TQuickTimePlayer();
  TQuickTimePlayer(const TQuickTimePlayer&) = delete;
  TQuickTimePlayer& operator=(const TQuickTimePlayer&) = delete;

  const std::string& GetFilename() const { return fFilename; }
  // Opens the movie and plays it at its preferred rate. A file that cannot be opened (or whose
  // name is longer than 255 bytes) leaves no movie.
  void SetFilename(const std::string& AFilename);
  // Milliseconds; 0 without a movie.
  int64_t GetPosition();
  void SetPosition(int64_t AMilliseconds);
  int64_t GetTrackLength();
  // Percent, 0 to 100.
  int32_t GetVolume();
  void SetVolume(int32_t APercent);
  TPlayerModes GetMode();

  void EnablePlayer() {}
  void DisablePlayer() { CloseMovie(); }
  void PlayPlayer();
  // Pauses a playing movie, resumes a paused one.
  void PausePlayer();
  // Stops and rewinds.
  void StopPlayer();

 private:
  void OpenMovie(const std::string& AFilename);
  void CloseMovie();
  int32_t TimeScale();

  std::unique_ptr<TQtmlApi> fQtApi;
  std::string fFilename;
  bool fQTInitialized = false;
  QtPort fWindowAssociation = nullptr;
  QtMovieController fMovieController = nullptr;
  QtRect fMovieRect{};
  QtMovie fMovie = nullptr;
  std::unique_ptr<TQuickTimePlayerWindow> fPlayerWindow;
  TPlayerModes fMode = pmClosed;
};
