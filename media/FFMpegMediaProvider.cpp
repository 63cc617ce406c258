#include "media/FFMpegMediaProvider.h"

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "foundation/PathUtils.h"
#include "media/FFmpegApi.h"
#include "platform/MainThread.h"

struct TFFMpegMediaProvider::TLibraryMapper {
  std::mutex lock;
  std::condition_variable wake;
  bool stop = false;  // the provider is going: the worker loads nothing more
  bool done = false;  // the worker has finished with the libraries
};

TFFMpegMediaProvider::TFFMpegMediaProvider(const std::string& /*ALibPath*/) {
  fState = TMCStatus::csStopped;
  // The libraries' own log output is of no use to the program.
  fLogger = std::make_unique<TFFLogger>();
  fLogger->SetOnLog([](TFFLogger*, int, const std::string&) {});

  // The player raises its events on the main thread by design.
  fPlayer = std::make_unique<TLYFFPlayer>();
  fPlayer->SetOnFileOpen([this](TFFPlayer*, int64_t ADurationUs) { FileOpen(ADurationUs); });
  fPlayer->SetOnPosition([this](TFFPlayer*, int64_t APositionUs) { PositionChanged(APositionUs); });
  fPlayer->SetOnOpenFailed([this](TFFPlayer*, const std::string&) { OpenFailed(); });
  fPlayer->SetDisableVideo(false);
  fPlayer->SetReadTimeout(60000);
  fPlayer->SetWaveColor(0xFF0000);  // blue, in blue-green-red order

  if (!fPlayer->FindLibraries()) throw std::runtime_error(kFailedToLoadFFMpegMessage);
  // Loading the libraries pulls in a good many codec libraries and holds the dynamic loader's
  // lock meanwhile, which the first window's own loading (Qt's plugins) and the start of helper
  // processes wait for: it runs on a worker once the window is up. A first playback before it
  // is done loads them itself (or waits for the worker).
  fLibraryMapper = std::make_shared<TLibraryMapper>();
  std::thread([mapper = fLibraryMapper] {
    bool stopped = false;
    {
      std::unique_lock lock(mapper->lock);
      stopped = mapper->wake.wait_for(lock, kLibraryMappingDelay, [&] { return mapper->stop; });
    }
    if (!stopped) {
      try {
        TFFmpegLibraries::Instance().Load();
      } catch (...) {
        // The first playback tries again and fails there as it would have.
      }
    }
    std::lock_guard lock(mapper->lock);
    mapper->done = true;
  }).detach();

  RegisterPlayableExtensions();
  RegisterVideoExtensions();
}

TFFMpegMediaProvider::~TFFMpegMediaProvider() {
  {
    // A program closed before the worker began does not load the libraries at all.
    std::lock_guard lock(fLibraryMapper->lock);
    fLibraryMapper->stop = true;
  }
  fLibraryMapper->wake.notify_all();
  // Not done before the worker is: it may be loading, and the player below uses the libraries.
  platform::MainThread::WaitUntil([mapper = fLibraryMapper.get()] {
    std::lock_guard lock(mapper->lock);
    return mapper->done;
  });
  StopPlayer();
  fPlayer.reset();
  fLogger.reset();
}

void TFFMpegMediaProvider::RegisterPlayableExtensions() {
  for (const char* extension :
       {".mp3", ".mp4", ".wav", ".m4a", ".amr", ".m4v", ".mpg", ".mpeg", ".avi", ".3gp", ".mov", ".flac"})
    fPlayableFileExtensions.insert(extension);
}

void TFFMpegMediaProvider::RegisterVideoExtensions() {
  for (const char* extension : {".m4v", ".mpg", ".mpeg", ".avi", ".3gp", ".mov"})
    fVideoFileExtensions.insert(extension);
}

TMCStatus TFFMpegMediaProvider::GetControllerStatus() { return fState; }

std::string TFFMpegMediaProvider::GetFilename() { return fPlayer->GetCurrentFileName(); }

int64_t TFFMpegMediaProvider::GetPosition() { return fPosition / 1000; }

int64_t TFFMpegMediaProvider::GetTrackLength() { return fDuration / 1000; }

int32_t TFFMpegMediaProvider::GetVolume() { return fPlayer->GetAudioVolume(); }

void TFFMpegMediaProvider::SetVolume(int32_t AValue) { fPlayer->SetAudioVolume(AValue); }

bool TFFMpegMediaProvider::GetShowVideo() { return fShowVideo; }

void TFFMpegMediaProvider::SetPosition(int64_t AValue) { SeekPosition(AValue); }

void TFFMpegMediaProvider::EnablePlayer() {}

void TFFMpegMediaProvider::DisablePlayer() {}

void TFFMpegMediaProvider::SetFilename(const std::string& AValue) {
  fPlayer->SetVideoFilters("");
  fFilename = AValue;
  fPlayer->SetDisableAudio(false);
  fPlayer->SetDisableVideo(false);
  // An audio file gets a picture (the wave display) only on request.
  fPlayer->SetDisableDisplay(!IsVideoFile(std::string(ExtractPathExt(fFilename))) && !fShowVideo);
  // The engine opens the file on a thread of its own; until it answers the file counts as
  // playing. When it cannot be played, the state before comes back (what played plays on).
  const TMCStatus before = fOpening ? fStateBeforeOpen : fState;
  if (!fPlayer->Open(fFilename, fPlayerWindow)) return;
  fOpening = true;
  fStateBeforeOpen = before;
  fState = TMCStatus::csPlaying;
}

void TFFMpegMediaProvider::OpenFailed() {
  if (!fOpening) return;
  fOpening = false;
  fState = fStateBeforeOpen;
}

void TFFMpegMediaProvider::PlayPlayer() {
  if (fState == TMCStatus::csStopped) {
    SetFilename(fFilename);  // from the beginning
    return;
  }
  fPlayer->Resume();
  fState = TMCStatus::csPlaying;
}

void TFFMpegMediaProvider::PausePlayer() {
  fPlayer->Pause();
  fState = TMCStatus::csPaused;
}

void TFFMpegMediaProvider::StopPlayer() {
  try {
    if (fState == TMCStatus::csPlaying || fState == TMCStatus::csPaused) fPlayer->Stop();
  } catch (...) {
    // A failed stop still leaves the engine stopped.
  }
  fState = TMCStatus::csStopped;
  fOpening = false;
}

void TFFMpegMediaProvider::SeekPosition(int64_t APosition) {
  fPlayer->Seek(APosition * 1000, TFFPlayer::kSeekFlagAny);
}

void TFFMpegMediaProvider::SetShowVideo(bool AValue) {
  if (AValue == fShowVideo) return;
  fShowVideo = AValue;
  const TMCStatus state = fState;
  StopPlayer();
  SetFilename(fFilename);
  if (state != TMCStatus::csPlaying && state != TMCStatus::csPaused) StopPlayer();
}

void TFFMpegMediaProvider::FileOpen(int64_t ADurationUs) {
  ++fFilesOpened;
  fOpening = false;
  fDuration = ADurationUs;
  fPosition = 0;
}

void TFFMpegMediaProvider::PositionChanged(int64_t APositionUs) {
  fPosition = APositionUs;
  if (fPosition != fDuration) return;
  StopPlayer();
  SetPosition(0);
  fPosition = 0;
  DoEndOfFile();
}
