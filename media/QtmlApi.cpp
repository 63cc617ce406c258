/*
 * Binds the QuickTime routines by exported name and forwards each wrapper call through the
 * matching pointer. MapRoutines supplies the pairing of names and fields, and every wrapper calls
 * LibraryNeeded before it touches a pointer. Arguments pass through unchanged apart from two bool
 * conversions, and results come back as the library gives them: nothing here checks an error code
 * or a null handle, so callers such as the player decide what those mean.
 */
#include "media/QtmlApi.h"

TQtmlApi::TQtmlApi(std::string ALibraryFilename) : TCustomDynamicLibrary(std::move(ALibraryFilename)) {}

// Pairs each exported name with the field of the matching typedef from QtmlTypes.h, so adding a
// routine takes a typedef there, a field in the header, a line here and a wrapper below.
void TQtmlApi::MapRoutines() {
  MapRoutine("FSMakeFSSpec", fFSMakeFSSpec);
  MapRoutine("DisposeMovieController", fDisposeMovieController);
  MapRoutine("DisposeMovie", fDisposeMovie);
  MapRoutine("InitializeQTML", fInitializeQTML);
  MapRoutine("CreatePortAssociation", fCreatePortAssociation);
  MapRoutine("MacSetPort", fMacSetPort);
  MapRoutine("EnterMovies", fEnterMovies);
  MapRoutine("DestroyPortAssociation", fDestroyPortAssociation);
  MapRoutine("GetNativeWindowPort", fGetNativeWindowPort);
  MapRoutine("ExitMovies", fExitMovies);
  MapRoutine("TerminateQTML", fTerminateQTML);
  MapRoutine("IsMovieDone", fIsMovieDone);
  MapRoutine("GetMovieTime", fGetMovieTime);
  MapRoutine("GetMovieTimeScale", fGetMovieTimeScale);
  MapRoutine("GetMovieDuration", fGetMovieDuration);
  MapRoutine("GetMovieVolume", fGetMovieVolume);
  MapRoutine("OpenMovieFile", fOpenMovieFile);
  MapRoutine("NewMovieFromFile", fNewMovieFromFile);
  MapRoutine("SetGWorld", fSetGWorld);
  MapRoutine("SetMovieGWorld", fSetMovieGWorld);
  MapRoutine("GetGWorldDevice", fGetGWorldDevice);
  MapRoutine("NewMovieController", fNewMovieController);
  MapRoutine("MCSetControllerBoundsRect", fMCSetControllerBoundsRect);
  MapRoutine("SetMovieRate", fSetMovieRate);
  MapRoutine("GetMoviePreferredRate", fGetMoviePreferredRate);
  MapRoutine("MCSetVisible", fMCSetVisible);
  MapRoutine("StopMovie", fStopMovie);
  MapRoutine("StartMovie", fStartMovie);
  MapRoutine("GoToBeginningOfMovie", fGoToBeginningOfMovie);
  MapRoutine("NativeEventToMacEvent", fNativeEventToMacEvent);
  MapRoutine("MCIsPlayerEvent", fMCIsPlayerEvent);
  MapRoutine("SetMovieTimeValue", fSetMovieTimeValue);
  MapRoutine("SetMovieVolume", fSetMovieVolume);
}

// AFileName is length-prefixed: its first byte gives the count of name bytes that follow, as
// OpenMovie builds it. The result is written into ASpec.
QtOSErr TQtmlApi::FsMakeFsSpec(int16_t AVRefNum, int32_t ADirID, const unsigned char* AFileName,
                               QtFSSpec* ASpec) {
  LibraryNeeded();
  return fFSMakeFSSpec(AVRefNum, ADirID, AFileName, ASpec);
}

void TQtmlApi::DisposeMovieController(QtMovieController AController) {
  LibraryNeeded();
  fDisposeMovieController(AController);
}

void TQtmlApi::DisposeMovie(QtMovie AMovie) {
  LibraryNeeded();
  fDisposeMovie(AMovie);
}

// Comes before every other QuickTime call; the player makes it first in its constructor, with
// flags 0.
QtOSErr TQtmlApi::InitializeQTML(int32_t AFlags) {
  LibraryNeeded();
  return fInitializeQTML(AFlags);
}

// The player passes its hidden window object as AWindow, with no storage and flags 0.
QtPort TQtmlApi::CreatePortAssociation(void* AWindow, void* AStorage, int32_t AFlags) {
  LibraryNeeded();
  return fCreatePortAssociation(AWindow, AStorage, AFlags);
}

void TQtmlApi::MacSetPort(QtPort APort) {
  LibraryNeeded();
  fMacSetPort(APort);
}

QtOSErr TQtmlApi::EnterMovies() {
  LibraryNeeded();
  return fEnterMovies();
}

void TQtmlApi::DestroyPortAssociation(QtPort APort) {
  LibraryNeeded();
  fDestroyPortAssociation(APort);
}

QtPort TQtmlApi::GetNativeWindowPort(void* AWindow) {
  LibraryNeeded();
  return fGetNativeWindowPort(AWindow);
}

void TQtmlApi::ExitMovies() {
  LibraryNeeded();
  fExitMovies();
}

void TQtmlApi::TerminateQTML() {
  LibraryNeeded();
  fTerminateQTML();
}

bool TQtmlApi::IsMovieDone(QtMovie AMovie) {
  LibraryNeeded();
  // The routine answers with a byte; any nonzero value counts as done.
  return fIsMovieDone(AMovie) != 0;
}

// The time is in units of the movie's time scale, not milliseconds; the player divides it by
// GetMovieTimeScale to convert.
QtTimeValue TQtmlApi::GetMovieTime(QtMovie AMovie, void* ATimeRecord) {
  LibraryNeeded();
  return fGetMovieTime(AMovie, ATimeRecord);
}

int32_t TQtmlApi::GetMovieTimeScale(QtMovie AMovie) {
  LibraryNeeded();
  return fGetMovieTimeScale(AMovie);
}

QtTimeValue TQtmlApi::GetMovieDuration(QtMovie AMovie) {
  LibraryNeeded();
  return fGetMovieDuration(AMovie);
}

int16_t TQtmlApi::GetMovieVolume(QtMovie AMovie) {
  LibraryNeeded();
  return fGetMovieVolume(AMovie);
}

// On success the opened file's reference is written into AFileRef, which NewMovieFromFile then
// takes.
QtOSErr TQtmlApi::OpenMovieFile(const QtFSSpec* ASpec, int16_t* AFileRef, int8_t APermission) {
  LibraryNeeded();
  return fOpenMovieFile(ASpec, AFileRef, APermission);
}

// The new movie handle is written into AMovie; the player passes null for AResName and
// ADataRefWasChanged and treats a null movie as failure.
QtOSErr TQtmlApi::NewMovieFromFile(QtMovie* AMovie, int16_t AFileRef, int16_t* AResId,
                                   unsigned char* AResName, int16_t AFlags, uint8_t* ADataRefWasChanged) {
  LibraryNeeded();
  return fNewMovieFromFile(AMovie, AFileRef, AResId, AResName, AFlags, ADataRefWasChanged);
}

void TQtmlApi::SetGWorld(QtPort APort, QtDevice ADevice) {
  LibraryNeeded();
  fSetGWorld(APort, ADevice);
}

void TQtmlApi::SetMovieGWorld(QtMovie AMovie, QtPort APort, QtDevice ADevice) {
  LibraryNeeded();
  fSetMovieGWorld(AMovie, APort, ADevice);
}

QtDevice TQtmlApi::GetGWorldDevice(QtPort APort) {
  LibraryNeeded();
  return fGetGWorldDevice(APort);
}

QtMovieController TQtmlApi::NewMovieController(QtMovie AMovie, const QtRect* ABounds, int32_t AFlags) {
  LibraryNeeded();
  return fNewMovieController(AMovie, ABounds, AFlags);
}

int32_t TQtmlApi::MCSetControllerBoundsRect(QtMovieController AController, const QtRect* ABounds) {
  LibraryNeeded();
  return fMCSetControllerBoundsRect(AController, ABounds);
}

// ARate is 16.16 fixed point, so 65536 is normal speed; the player passes the movie's own
// preferred rate.
void TQtmlApi::SetMovieRate(QtMovie AMovie, QtFixed ARate) {
  LibraryNeeded();
  fSetMovieRate(AMovie, ARate);
}

QtFixed TQtmlApi::GetMoviePreferredRate(QtMovie AMovie) {
  LibraryNeeded();
  return fGetMoviePreferredRate(AMovie);
}

int32_t TQtmlApi::MCSetVisible(QtMovieController AController, bool AVisible) {
  LibraryNeeded();
  // The routine takes a byte, so the bool is passed as 1 or 0.
  return fMCSetVisible(AController, AVisible ? 1 : 0);
}

void TQtmlApi::StopMovie(QtMovie AMovie) {
  LibraryNeeded();
  fStopMovie(AMovie);
}

void TQtmlApi::StartMovie(QtMovie AMovie) {
  LibraryNeeded();
  fStartMovie(AMovie);
}

void TQtmlApi::GoToBeginningOfMovie(QtMovie AMovie) {
  LibraryNeeded();
  fGoToBeginningOfMovie(AMovie);
}

QtOSErr TQtmlApi::NativeEventToMacEvent(void* ANativeEvent, void* AMacEvent) {
  LibraryNeeded();
  return fNativeEventToMacEvent(ANativeEvent, AMacEvent);
}

int32_t TQtmlApi::MCIsPlayerEvent(QtMovieController AController, const void* AEvent) {
  LibraryNeeded();
  return fMCIsPlayerEvent(AController, AEvent);
}

// ATime is counted in the movie's time scale, like GetMovieTime.
void TQtmlApi::SetMovieTimeValue(QtMovie AMovie, QtTimeValue ATime) {
  LibraryNeeded();
  fSetMovieTimeValue(AMovie, ATime);
}

void TQtmlApi::SetMovieVolume(QtMovie AMovie, int16_t AVolume) {
  LibraryNeeded();
  fSetMovieVolume(AMovie, AVolume);
}
