/*
 * Gives each routine a function-pointer typedef named T plus the routine's name, which TQtmlApi
 * uses for its fields, together with handle and value types built from fixed-width integers and
 * void pointers. The extern "C" block keeps the declarations usable from both C and C++.
 */
#pragma once
/* The QuickTime routines the player calls, as C declarations of our own: the types and
   signatures follow what the player passes and relies on. Shared by the binding and by the
   stand-in library the tests build. */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Zero means success; the player gives up on a file when OpenMovieFile returns anything else. */
typedef int16_t QtOSErr;
/* Handles are opaque pointers; null stands for none, and the player tests them that way. */
typedef void* QtMovie;
typedef void* QtMovieController;
typedef void* QtPort;
typedef void* QtDevice;
/* Counted in the movie's time scale: at a scale of 600, a time of 1500 is 2.5 seconds. */
typedef int32_t QtTimeValue;
/* Normal speed, 1.0, is 65536; 32768 is half speed. */
typedef int32_t QtFixed; /* 16.16 fixed point (rates) */

/* The player fills it as {0, 0, 254, 399} from its 400 by 300 window. */
typedef struct QtRect {
  int16_t top, left, bottom, right;
} QtRect;

/* A file specification: volume, folder and a length-prefixed name. */
typedef struct QtFSSpec {
  int16_t vRefNum;
  int32_t parID;
  /* Byte 0 holds the name's length, so at most 255 name bytes follow. */
  unsigned char name[256];
} QtFSSpec;

typedef QtOSErr (*TFSMakeFSSpec)(int16_t AVRefNum, int32_t ADirID, const unsigned char* AFileName,
                                 QtFSSpec* ASpec);
typedef void (*TDisposeMovieController)(QtMovieController AController);
typedef void (*TDisposeMovie)(QtMovie AMovie);
typedef QtOSErr (*TInitializeQTML)(int32_t AFlags);
typedef QtPort (*TCreatePortAssociation)(void* AWindow, void* AStorage, int32_t AFlags);
typedef void (*TMacSetPort)(QtPort APort);
typedef QtOSErr (*TEnterMovies)(void);
typedef void (*TDestroyPortAssociation)(QtPort APort);
typedef QtPort (*TGetNativeWindowPort)(void* AWindow);
typedef void (*TExitMovies)(void);
typedef void (*TTerminateQTML)(void);
/* Answers with a byte, which the wrapper reads as a bool. */
typedef uint8_t (*TIsMovieDone)(QtMovie AMovie);
typedef QtTimeValue (*TGetMovieTime)(QtMovie AMovie, void* ATimeRecord);
typedef int32_t (*TGetMovieTimeScale)(QtMovie AMovie);
typedef QtTimeValue (*TGetMovieDuration)(QtMovie AMovie);
typedef int16_t (*TGetMovieVolume)(QtMovie AMovie);
typedef QtOSErr (*TOpenMovieFile)(const QtFSSpec* ASpec, int16_t* AFileRef, int8_t APermission);
typedef QtOSErr (*TNewMovieFromFile)(QtMovie* AMovie, int16_t AFileRef, int16_t* AResId,
                                     unsigned char* AResName, int16_t AFlags, uint8_t* ADataRefWasChanged);
typedef void (*TSetGWorld)(QtPort APort, QtDevice ADevice);
typedef void (*TSetMovieGWorld)(QtMovie AMovie, QtPort APort, QtDevice ADevice);
typedef QtDevice (*TGetGWorldDevice)(QtPort APort);
typedef QtMovieController (*TNewMovieController)(QtMovie AMovie, const QtRect* ABounds, int32_t AFlags);
typedef int32_t (*TMCSetControllerBoundsRect)(QtMovieController AController, const QtRect* ABounds);
typedef void (*TSetMovieRate)(QtMovie AMovie, QtFixed ARate);
typedef QtFixed (*TGetMoviePreferredRate)(QtMovie AMovie);
typedef int32_t (*TMCSetVisible)(QtMovieController AController, uint8_t AVisible);
typedef void (*TStopMovie)(QtMovie AMovie);
typedef void (*TStartMovie)(QtMovie AMovie);
typedef void (*TGoToBeginningOfMovie)(QtMovie AMovie);
typedef QtOSErr (*TNativeEventToMacEvent)(void* ANativeEvent, void* AMacEvent);
typedef int32_t (*TMCIsPlayerEvent)(QtMovieController AController, const void* AEvent);
typedef void (*TSetMovieTimeValue)(QtMovie AMovie, QtTimeValue ATime);
typedef void (*TSetMovieVolume)(QtMovie AMovie, int16_t AVolume);

#ifdef __cplusplus
}
#endif
