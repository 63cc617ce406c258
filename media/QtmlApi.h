/*
 * Declares one wrapper for each QuickTime routine the player uses, each with the signature of its
 * C typedef, and one function pointer per routine. The pointers start null; MapRoutines,
 * overriding the dynamic-library base, fills them, and the wrappers reach them only after
 * LibraryNeeded. Passing another file name to the constructor loads any library that exports the
 * same names.
 */
#pragma once
// The QuickTime library, loaded at run time by name ("QTMLClient.dll" unless told otherwise).
// Each method makes sure the library is loaded and mapped, then calls the routine. Nothing on
// this platform provides the library, so with the default name it never loads.

#include <string>

#include "foundation/CustomDynamicLibrary.h"
#include "media/QtmlTypes.h"

// The default file name given to the library base; the player and the provider constructors
// default to it as well.
inline constexpr char kQtmlLibraryName[] = "QTMLClient.dll";

class TQtmlApi : public TCustomDynamicLibrary {
 public:
  explicit TQtmlApi(std::string ALibraryFilename = kQtmlLibraryName);

  // Fills ASpec from a volume, a folder and a length-prefixed name; OpenMovieFile takes the filled
  // spec.
  QtOSErr FsMakeFsSpec(int16_t AVRefNum, int32_t ADirID, const unsigned char* AFileName, QtFSSpec* ASpec);
  void DisposeMovieController(QtMovieController AController);
  void DisposeMovie(QtMovie AMovie);
  QtOSErr InitializeQTML(int32_t AFlags);
  QtPort CreatePortAssociation(void* AWindow, void* AStorage, int32_t AFlags);
  void MacSetPort(QtPort APort);
  QtOSErr EnterMovies();
  void DestroyPortAssociation(QtPort APort);
  QtPort GetNativeWindowPort(void* AWindow);
  void ExitMovies();
  void TerminateQTML();
  // True when the routine's byte answer is nonzero.
  bool IsMovieDone(QtMovie AMovie);
  // Returns time in units of GetMovieTimeScale; the player passes null for ATimeRecord.
  QtTimeValue GetMovieTime(QtMovie AMovie, void* ATimeRecord);
  int32_t GetMovieTimeScale(QtMovie AMovie);
  QtTimeValue GetMovieDuration(QtMovie AMovie);
  // Volume on the library's scale, which the player reads with 256 as 100 percent.
  int16_t GetMovieVolume(QtMovie AMovie);
  QtOSErr OpenMovieFile(const QtFSSpec* ASpec, int16_t* AFileRef, int8_t APermission);
  QtOSErr NewMovieFromFile(QtMovie* AMovie, int16_t AFileRef, int16_t* AResId, unsigned char* AResName,
                           int16_t AFlags, uint8_t* ADataRefWasChanged);
  void SetGWorld(QtPort APort, QtDevice ADevice);
  void SetMovieGWorld(QtMovie AMovie, QtPort APort, QtDevice ADevice);
  QtDevice GetGWorldDevice(QtPort APort);
  QtMovieController NewMovieController(QtMovie AMovie, const QtRect* ABounds, int32_t AFlags);
  int32_t MCSetControllerBoundsRect(QtMovieController AController, const QtRect* ABounds);
  void SetMovieRate(QtMovie AMovie, QtFixed ARate);
  QtFixed GetMoviePreferredRate(QtMovie AMovie);
  // Sent to the routine as a byte, 1 or 0.
  int32_t MCSetVisible(QtMovieController AController, bool AVisible);
  void StopMovie(QtMovie AMovie);
  void StartMovie(QtMovie AMovie);
  void GoToBeginningOfMovie(QtMovie AMovie);
  QtOSErr NativeEventToMacEvent(void* ANativeEvent, void* AMacEvent);
  int32_t MCIsPlayerEvent(QtMovieController AController, const void* AEvent);
  void SetMovieTimeValue(QtMovie AMovie, QtTimeValue ATime);
  void SetMovieVolume(QtMovie AMovie, int16_t AVolume);

 protected:
  // Binds every field below to the library routine of the same name.
  void MapRoutines() override;

 private:
  // Null until MapRoutines binds it; each field's type is the typedef from QtmlTypes.h named T
  // plus the routine's name.
  TFSMakeFSSpec fFSMakeFSSpec = nullptr;
  TDisposeMovieController fDisposeMovieController = nullptr;
  TDisposeMovie fDisposeMovie = nullptr;
  TInitializeQTML fInitializeQTML = nullptr;
  TCreatePortAssociation fCreatePortAssociation = nullptr;
  TMacSetPort fMacSetPort = nullptr;
  TEnterMovies fEnterMovies = nullptr;
  TDestroyPortAssociation fDestroyPortAssociation = nullptr;
  TGetNativeWindowPort fGetNativeWindowPort = nullptr;
  TExitMovies fExitMovies = nullptr;
  TTerminateQTML fTerminateQTML = nullptr;
  TIsMovieDone fIsMovieDone = nullptr;
  TGetMovieTime fGetMovieTime = nullptr;
  TGetMovieTimeScale fGetMovieTimeScale = nullptr;
  TGetMovieDuration fGetMovieDuration = nullptr;
  TGetMovieVolume fGetMovieVolume = nullptr;
  TOpenMovieFile fOpenMovieFile = nullptr;
  TNewMovieFromFile fNewMovieFromFile = nullptr;
  TSetGWorld fSetGWorld = nullptr;
  TSetMovieGWorld fSetMovieGWorld = nullptr;
  TGetGWorldDevice fGetGWorldDevice = nullptr;
  TNewMovieController fNewMovieController = nullptr;
  TMCSetControllerBoundsRect fMCSetControllerBoundsRect = nullptr;
  TSetMovieRate fSetMovieRate = nullptr;
  TGetMoviePreferredRate fGetMoviePreferredRate = nullptr;
  TMCSetVisible fMCSetVisible = nullptr;
  TStopMovie fStopMovie = nullptr;
  TStartMovie fStartMovie = nullptr;
  TGoToBeginningOfMovie fGoToBeginningOfMovie = nullptr;
  TNativeEventToMacEvent fNativeEventToMacEvent = nullptr;
  TMCIsPlayerEvent fMCIsPlayerEvent = nullptr;
  TSetMovieTimeValue fSetMovieTimeValue = nullptr;
  TSetMovieVolume fSetMovieVolume = nullptr;
};
