/*
 * Drives one QuickTime movie through TQtmlApi. The constructor starts QuickTime against a hidden
 * window; OpenMovie builds a length-prefixed file spec, opens the movie and its controller and
 * starts playback, and CloseMovie disposes both. Positions convert between the movie's time scale
 * and milliseconds, and volume between the 256 scale and percent. The commands set fMode, and
 * GetMode moves it to stopped once the movie is done.
 */
#include "media/QuicktimePlayer.h"

#include <cmath>
#include <cstring>

namespace {

constexpr int8_t kReadPermission = 1;
constexpr int16_t kNewMovieActive = 1;
constexpr int32_t kMovieControllerTopLeft = 1;

}  // namespace

TQuickTimePlayer::TQuickTimePlayer(const std::string& ALibraryFilename)
    : fQtApi(std::make_unique<TQtmlApi>(ALibraryFilename)),
      fPlayerWindow(std::make_unique<TQuickTimePlayerWindow>()) {
  // QuickTime is started before any window or movie call, and EnterMovies comes only after the
  // port is set.
  fQtApi->InitializeQTML(0);
  fWindowAssociation = fQtApi->CreatePortAssociation(fPlayerWindow.get(), nullptr, 0);
  fQtApi->MacSetPort(fQtApi->GetNativeWindowPort(fPlayerWindow.get()));
  fQtApi->EnterMovies();
  // Floating-point exceptions are masked on this platform already; nothing to set for QuickTime.
  fQTInitialized = true;
}

TQuickTimePlayer::~TQuickTimePlayer() {
  try {
    // The movie and its controller are disposed before the port association and QuickTime itself
    // are torn down.
    CloseMovie();
    if (fQTInitialized) {
      fQtApi->DestroyPortAssociation(fQtApi->GetNativeWindowPort(fPlayerWindow.get()));
      fQtApi->ExitMovies();
      fQtApi->TerminateQTML();
    }
  } catch (...) {
    // QuickTime is going away with the player regardless.
  }
}

void TQuickTimePlayer::SetFilename(const std::string& AFilename) { OpenMovie(AFilename); }

void TQuickTimePlayer::OpenMovie(const std::string& AFilename) {
  // The previous movie is closed first, so a failed open leaves no movie and mode pmClosed.
  CloseMovie();
  QtPort port = fQtApi->GetNativeWindowPort(fPlayerWindow.get());
  fQtApi->SetGWorld(port, nullptr);
  // A length-prefixed name holds at most 255 bytes; a longer one is refused, never cut short
  // (a cut name could open another file).
  if (AFilename.empty() || AFilename.size() > 255) return;
  unsigned char name[256];
  // For "a.m4a" the buffer starts 5, 'a', '.', 'm', '4', 'a'.
  name[0] = static_cast<unsigned char>(AFilename.size());
  std::memcpy(name + 1, AFilename.data(), AFilename.size());
  QtFSSpec spec{};
  fQtApi->FsMakeFsSpec(0, 0, name, &spec);
  int16_t fileRef = 0;
  if (fQtApi->OpenMovieFile(&spec, &fileRef, kReadPermission) != 0) return;
  int16_t resId = 0;
  QtMovie movie = nullptr;
  fQtApi->NewMovieFromFile(&movie, fileRef, &resId, nullptr, kNewMovieActive, nullptr);
  if (!movie) return;
  fMovie = movie;
  fFilename = AFilename;
  fQtApi->SetMovieGWorld(fMovie, port, fQtApi->GetGWorldDevice(port));
  // With the 400 by 300 window this gives top 0, left 0, bottom 254, right 399.
  fMovieRect = QtRect{0, 0, static_cast<int16_t>(fPlayerWindow->Height - 46),
                      static_cast<int16_t>(fPlayerWindow->Width - 1)};
  fMovieController = fQtApi->NewMovieController(fMovie, &fMovieRect, kMovieControllerTopLeft);
  if (!fMovieController) return;
  fQtApi->MCSetControllerBoundsRect(fMovieController, &fMovieRect);
  try {
    fQtApi->SetMovieRate(fMovie, fQtApi->GetMoviePreferredRate(fMovie));
    fMode = pmPlaying;
  } catch (...) {
    // The movie stays open, not playing.
  }
}

void TQuickTimePlayer::CloseMovie() {
  fMode = pmClosed;
  fFilename.clear();
  if (fMovieController) {
    // Each field is cleared before its dispose call, so a throwing dispose is not repeated by a
    // later CloseMovie.
    QtMovieController controller = fMovieController;
    fMovieController = nullptr;
    fQtApi->DisposeMovieController(controller);
  }
  if (fMovie) {
    QtMovie movie = fMovie;
    fMovie = nullptr;
    fQtApi->DisposeMovie(movie);
  }
}

int32_t TQuickTimePlayer::TimeScale() {
  const int32_t scale = fMovie ? fQtApi->GetMovieTimeScale(fMovie) : 1;
  // A zero or negative scale becomes 1, so the conversions below never divide by zero.
  return scale > 0 ? scale : 1;
}

int64_t TQuickTimePlayer::GetPosition() {
  if (!fMovie) return 0;
  // At scale 600, a movie time of 1500 gives 1500 / 600 * 1000 = 2500 ms.
  return static_cast<int64_t>(std::trunc(fQtApi->GetMovieTime(fMovie, nullptr) / double(TimeScale()) * 1000));
}

void TQuickTimePlayer::SetPosition(int64_t AMilliseconds) {
  if (!fMovie) return;
  // The reverse conversion: 2500 ms at scale 600 gives 600 * 2.5 = 1500.
  fQtApi->SetMovieTimeValue(fMovie,
                            static_cast<QtTimeValue>(std::trunc(TimeScale() * (AMilliseconds / 1000.0))));
}

int64_t TQuickTimePlayer::GetTrackLength() {
  if (!fMovie) return 0;
  return static_cast<int64_t>(std::trunc(fQtApi->GetMovieDuration(fMovie) / double(TimeScale()) * 1000));
}

int32_t TQuickTimePlayer::GetVolume() {
  if (!fMovie) return 0;
  // 256 reads as 100 percent and 128 as 50; integer division drops fractions, so 255 gives 99.
  return fQtApi->GetMovieVolume(fMovie) * 100 / 256;
}

void TQuickTimePlayer::SetVolume(int32_t APercent) {
  if (!fMovie) return;
  // 50 percent becomes 128 and 100 becomes 256.
  fQtApi->SetMovieVolume(fMovie, static_cast<int16_t>(APercent * 256 / 100));
}

TPlayerModes TQuickTimePlayer::GetMode() {
  // The end of playback is noticed only here, when the mode is polled.
  if (fMovie && fQtApi->IsMovieDone(fMovie)) fMode = pmStopped;
  return fMode;
}

void TQuickTimePlayer::PlayPlayer() {
  if (!fMovie) return;
  fQtApi->StartMovie(fMovie);
  fMode = pmPlaying;
}

void TQuickTimePlayer::PausePlayer() {
  if (fMode == pmPlaying) {
    if (fMovie) fQtApi->StopMovie(fMovie);
    fMode = pmPaused;
  } else if (fMode == pmPaused) {
    PlayPlayer();
  }
}

void TQuickTimePlayer::StopPlayer() {
  if (!fMovie) return;
  fQtApi->StopMovie(fMovie);
  // Rewinding makes the next PlayPlayer start from the beginning.
  fQtApi->GoToBeginningOfMovie(fMovie);
  fMode = pmStopped;
}
