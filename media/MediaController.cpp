/*
 * Forwards each playback call to one engine, the one the last SetFilename chose by the file's
 * extension. The controller either owns its engines or borrows them, but both constructors fill
 * the same ordered pointer list, which every lookup walks. Until a file is set, or after a file no
 * engine plays, the calls do nothing and the getters give defaults: an empty name, window -1, and
 * 0 or false for the rest. The window handle and the end-of-file handler go to every engine, so
 * whichever engine is chosen later already has them.
 */
#include "media/MediaController.h"

#include "foundation/PathUtils.h"

TMediaController::TMediaController(std::vector<std::unique_ptr<TCustomMediaProvider>> AProviders)
    : fOwnedProviders(std::move(AProviders)) {
  // The borrowed-pointer list mirrors the owned list in the same order, so the rest of the class
  // needs only fProviders.
  for (const auto& provider : fOwnedProviders) fProviders.push_back(provider.get());
}

TMediaController::TMediaController(const std::vector<TCustomMediaProvider*>& AProviders)
    : fProviders(AProviders) {}

TMediaController::~TMediaController() {
  // The active pointer goes first, so nothing still points at an engine while the engines are
  // being freed.
  fActiveProvider = nullptr;
  for (auto& provider : fOwnedProviders) provider.reset();
}

// The first match in list order wins: when two engines both take ".mp3", the earlier one plays it.
// An empty list gives nullptr.
TCustomMediaProvider* TMediaController::SelectMediaController(const std::string& AExtension) const {
  for (TCustomMediaProvider* provider : fProviders)
    if (provider->PlayableFile(AExtension)) return provider;
  return nullptr;
}

void TMediaController::Enable() {
  if (fActiveProvider) fActiveProvider->EnablePlayer();
}

void TMediaController::Disable() {
  if (fActiveProvider) fActiveProvider->DisablePlayer();
}

void TMediaController::Play() {
  if (fActiveProvider) fActiveProvider->PlayPlayer();
}

void TMediaController::Pause() {
  if (fActiveProvider) fActiveProvider->PausePlayer();
}

void TMediaController::Stop() {
  if (fActiveProvider) fActiveProvider->StopPlayer();
}

void TMediaController::SeekPosition(int64_t AMilliseconds) {
  if (fActiveProvider) fActiveProvider->SeekPosition(AMilliseconds);
}

bool TMediaController::IsPlayableFile(const std::string& AExtension) {
  return SelectMediaController(AExtension) != nullptr;
}

std::string TMediaController::GetFilename() {
  return fActiveProvider ? fActiveProvider->GetFilename() : std::string();
}

int32_t TMediaController::GetPlayerWindowHandle() {
  return fActiveProvider ? fActiveProvider->GetPlayerWindow() : -1;
}

int64_t TMediaController::GetPosition() { return fActiveProvider ? fActiveProvider->GetPosition() : 0; }

int64_t TMediaController::GetTrackLength() { return fActiveProvider ? fActiveProvider->GetTrackLength() : 0; }

int32_t TMediaController::GetVolume() { return fActiveProvider ? fActiveProvider->GetVolume() : 0; }

void TMediaController::SetFilename(const std::string& AFileName) {
  // A file that no engine plays sets fActiveProvider to null rather than keeping the previous
  // engine, so later calls do nothing. The previous engine is not stopped here.
  fActiveProvider = SelectMediaController(std::string(ExtractPathExt(AFileName)));
  if (fActiveProvider) fActiveProvider->SetFilename(AFileName);
}

void TMediaController::SetPlayerWindowHandle(int32_t AHandle) {
  // Every engine gets the handle, not only the active one, so a later SetFilename that switches
  // engines finds the window already set.
  for (TCustomMediaProvider* provider : fProviders) provider->SetPlayerWindow(AHandle);
}

void TMediaController::SetPosition(int64_t AMilliseconds) {
  if (fActiveProvider) fActiveProvider->SetPosition(AMilliseconds);
}

void TMediaController::SetVolume(int32_t AValue) {
  if (fActiveProvider) fActiveProvider->SetVolume(AValue);
}

bool TMediaController::GetShowVideo() { return fActiveProvider ? fActiveProvider->GetShowVideo() : false; }

void TMediaController::SetShowVideo(bool AValue) {
  if (fActiveProvider) fActiveProvider->SetShowVideo(AValue);
}

void TMediaController::SetOnEndOfFileHandler(TMediaEndOfFileEvent AHandler) {
  for (TCustomMediaProvider* provider : fProviders) provider->SetOnEndOfFile(AHandler);
}
