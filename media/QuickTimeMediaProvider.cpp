/*
 * Turns each playback operation into a request on the QuickTime thread, tagged as a read, a set or
 * a command, with a key and, where needed, a number or a text. Only the listed extensions are
 * offered as playable, and the thread's end-of-file notice is passed on through DoEndOfFile.
 */
#include "media/QuickTimeMediaProvider.h"

using K = TQuicktimeRequestKind;

TQuicktimeMediaProvider::TQuicktimeMediaProvider(std::string ALibraryFilename)
    : fQuicktimeThread(std::make_unique<TQuicktimeThread>(std::move(ALibraryFilename))) {
  for (const char* extension : {".m4a", ".m4p", ".m4b", ".m4r", ".caf", ".amr"})
    fPlayableFileExtensions.insert(extension);
  // The callback captures this, which is why the destructor drops the thread before anything else.
  fQuicktimeThread->SetOnEndOfFile([this] { DoEndOfFile(); });
}

TQuicktimeMediaProvider::~TQuicktimeMediaProvider() {
  // The thread goes first, so no end-of-file notice reaches a provider being destroyed.
  fQuicktimeThread.reset();
}

TMCStatus TQuicktimeMediaProvider::GetControllerStatus() {
  // The mode comes back as a number and is matched against the player's modes; pmClosed and any
  // other value read as closed.
  switch (fQuicktimeThread->Request(K::Read, kQtMode)) {
    case pmStopped:
      return TMCStatus::csStopped;
    case pmPlaying:
      return TMCStatus::csPlaying;
    case pmPaused:
      return TMCStatus::csPaused;
    default:
      return TMCStatus::csClosed;
  }
}

int64_t TQuicktimeMediaProvider::GetPosition() { return fQuicktimeThread->Request(K::Read, kQtPosition); }
int64_t TQuicktimeMediaProvider::GetTrackLength() {
  return fQuicktimeThread->Request(K::Read, kQtTrackLength);
}
int32_t TQuicktimeMediaProvider::GetVolume() {
  return static_cast<int32_t>(fQuicktimeThread->Request(K::Read, kQtVolume));
}
void TQuicktimeMediaProvider::SetFilename(const std::string& AValue) {
  // The name travels as the text argument; the number argument is just 0.
  fQuicktimeThread->Request(K::Set, kQtFilename, 0, AValue);
}
void TQuicktimeMediaProvider::SetPosition(int64_t AValue) {
  fQuicktimeThread->Request(K::Set, kQtPosition, AValue);
}
void TQuicktimeMediaProvider::SetVolume(int32_t AValue) {
  fQuicktimeThread->Request(K::Set, kQtVolume, AValue);
}
void TQuicktimeMediaProvider::EnablePlayer() { fQuicktimeThread->Request(K::Command, kQtEnable); }
void TQuicktimeMediaProvider::DisablePlayer() { fQuicktimeThread->Request(K::Command, kQtDisable); }
void TQuicktimeMediaProvider::PlayPlayer() { fQuicktimeThread->Request(K::Command, kQtPlay); }
void TQuicktimeMediaProvider::PausePlayer() { fQuicktimeThread->Request(K::Command, kQtPause); }
void TQuicktimeMediaProvider::StopPlayer() { fQuicktimeThread->Request(K::Command, kQtStop); }
void TQuicktimeMediaProvider::SeekPosition(int64_t APosition) {
  fQuicktimeThread->Request(K::Command, kQtSeek, APosition);
}
