/* A stand-in for the QuickTime library, for the QuickTime engine's tests. One movie at a time;
   the opened file's text is the movie's length in milliseconds. Time moves only when the test
   advances it. Every call is logged. Built once whole and once without SetMovieVolume. */

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "media/QtmlTypes.h"

/* Each routine is exported with default visibility so that dlsym can find it by name. */
#define EXPORT __attribute__((visibility("default")))
/* Movie time units per second. Milliseconds convert as ms * 600 / 1000: a 5000 ms file lasts 3000
   units, and a 1500 ms advance moves 900 units. */
#define SCALE 600

/* The whole state of a movie: time and duration in SCALE units, rate (0 when stopped; StartMovie
   sets 0x10000), and volume (256 when created). */
typedef struct FakeMovie {
  int32_t time, duration;
  QtFixed rate;
  int16_t volume;
} FakeMovie;

/* Guards gLog and gMovie; the routines that touch them take it through ENTER and LEAVE, and every
   Log call runs with it held. */
static pthread_mutex_t gLock = PTHREAD_MUTEX_INITIALIZER;
static char gLog[65536];
/* The movie last made by NewMovieFromFile, which the test controls act on; DisposeMovie clears it
   when it disposes that movie. */
static FakeMovie* gMovie;
/* The addresses of these two ints serve as the port and controller handles; their values are never
   read. */
static int gWindow;
static int gController;

static void Log(const char* AFormat, ...) __attribute__((format(printf, 1, 2)));
#include <stdarg.h>
/* vsnprintf cuts a line at 511 characters. The line is appended only if it, its newline and the
   terminator all fit; otherwise it is dropped, so gLog never overflows. */
static void Log(const char* AFormat, ...) {
  char line[512];
  va_list args;
  va_start(args, AFormat);
  vsnprintf(line, sizeof line, AFormat, args);
  va_end(args);
  size_t used = strlen(gLog);
  if (used + strlen(line) + 2 < sizeof gLog) {
    strcat(gLog, line);
    strcat(gLog, "\n");
  }
}

#define ENTER pthread_mutex_lock(&gLock)
#define LEAVE pthread_mutex_unlock(&gLock)

/* Test controls. */
EXPORT void FakeQt_Reset(void) {
  ENTER;
  /* Only the log is cleared; the current movie, gOpenedLength and the hold flag keep their values. */
  gLog[0] = 0;
  LEAVE;
}
EXPORT void FakeQt_CallLog(char* ABuffer, int ASize) {
  ENTER;
  /* snprintf cuts the copy to ASize - 1 characters and always terminates it; the test passes
     65536, the size of gLog. */
  snprintf(ABuffer, (size_t)ASize, "%s", gLog);
  LEAVE;
}
/* Time moves only while the rate is nonzero. The sum is done in 64 bits and clamped to the
   duration: a 2000 ms movie (1200 units) advanced 5000 ms would reach 3000 but stops at 1200,
   where IsMovieDone becomes true. */
EXPORT void FakeQt_AdvanceTime(int32_t AMilliseconds) {
  ENTER;
  if (gMovie && gMovie->rate != 0) {
    int64_t time = gMovie->time + (int64_t)AMilliseconds * SCALE / 1000;
    gMovie->time = time > gMovie->duration ? gMovie->duration : (int32_t)time;
  }
  LEAVE;
}
EXPORT int16_t FakeQt_MovieVolume(void) {
  ENTER;
  /* -1 tells the test there is no movie. */
  int16_t volume = gMovie ? gMovie->volume : -1;
  LEAVE;
  return volume;
}
EXPORT void FakeQt_SetMovieVolume(int16_t AVolume) {
  ENTER;
  if (gMovie) gMovie->volume = AVolume;
  LEAVE;
}
/* While held, SetMovieTimeValue waits until released (to keep a request pending). */
static pthread_mutex_t gHoldLock = PTHREAD_MUTEX_INITIALIZER;
/* The hold has its own lock and condition, apart from gLock, so SetMovieTimeValue can wait without
   blocking the other routines. The broadcast wakes every waiter. */
static pthread_cond_t gHoldChanged = PTHREAD_COND_INITIALIZER;
static int gHeld;
EXPORT void FakeQt_Hold(int AHeld) {
  pthread_mutex_lock(&gHoldLock);
  gHeld = AHeld;
  pthread_cond_broadcast(&gHoldChanged);
  pthread_mutex_unlock(&gHoldLock);
}
static void WaitWhileHeld(void) {
  pthread_mutex_lock(&gHoldLock);
  while (gHeld) pthread_cond_wait(&gHoldChanged, &gHoldLock);
  pthread_mutex_unlock(&gHoldLock);
}

EXPORT int FakeQt_Playing(void) {
  ENTER;
  int playing = gMovie && gMovie->rate != 0;
  LEAVE;
  return playing;
}

/* The routines. */
EXPORT QtOSErr FSMakeFSSpec(int16_t AVRefNum, int32_t ADirID, const unsigned char* AFileName,
                            QtFSSpec* ASpec) {
  ENTER;
  /* The name is a length-prefixed string: its first byte is the count and no terminator follows,
     so %.*s prints exactly that many characters, and memcpy copies the count byte plus the
     characters. */
  Log("FSMakeFSSpec %.*s", AFileName[0], (const char*)AFileName + 1);
  ASpec->vRefNum = AVRefNum;
  ASpec->parID = ADirID;
  memcpy(ASpec->name, AFileName, (size_t)AFileName[0] + 1);
  LEAVE;
  return 0;
}
EXPORT void DisposeMovieController(QtMovieController AController) {
  ENTER;
  Log("DisposeMovieController");
  (void)AController;
  LEAVE;
}
EXPORT void DisposeMovie(QtMovie AMovie) {
  ENTER;
  Log("DisposeMovie");
  if (AMovie == gMovie) gMovie = NULL;
  free(AMovie);
  LEAVE;
}
EXPORT QtOSErr InitializeQTML(int32_t AFlags) {
  ENTER;
  Log("InitializeQTML %d", AFlags);
  LEAVE;
  return 0;
}
EXPORT QtPort CreatePortAssociation(void* AWindow, void* AStorage, int32_t AFlags) {
  ENTER;
  Log("CreatePortAssociation");
  (void)AWindow, (void)AStorage, (void)AFlags;
  LEAVE;
  return &gWindow;
}
EXPORT void MacSetPort(QtPort APort) {
  ENTER;
  Log("MacSetPort");
  (void)APort;
  LEAVE;
}
EXPORT QtOSErr EnterMovies(void) {
  ENTER;
  Log("EnterMovies");
  LEAVE;
  return 0;
}
EXPORT void DestroyPortAssociation(QtPort APort) {
  ENTER;
  Log("DestroyPortAssociation");
  (void)APort;
  LEAVE;
}
EXPORT QtPort GetNativeWindowPort(void* AWindow) {
  (void)AWindow;
  return &gWindow;
}
EXPORT void ExitMovies(void) {
  ENTER;
  Log("ExitMovies");
  LEAVE;
}
EXPORT void TerminateQTML(void) {
  ENTER;
  Log("TerminateQTML");
  LEAVE;
}
EXPORT uint8_t IsMovieDone(QtMovie AMovie) {
  ENTER;
  FakeMovie* movie = (FakeMovie*)AMovie;
  uint8_t done = movie->time >= movie->duration;
  LEAVE;
  return done;
}
EXPORT QtTimeValue GetMovieTime(QtMovie AMovie, void* ATimeRecord) {
  (void)ATimeRecord;
  ENTER;
  QtTimeValue time = ((FakeMovie*)AMovie)->time;
  LEAVE;
  return time;
}
EXPORT int32_t GetMovieTimeScale(QtMovie AMovie) {
  (void)AMovie;
  return SCALE;
}
EXPORT QtTimeValue GetMovieDuration(QtMovie AMovie) { return ((FakeMovie*)AMovie)->duration; }
EXPORT int16_t GetMovieVolume(QtMovie AMovie) {
  ENTER;
  int16_t volume = ((FakeMovie*)AMovie)->volume;
  LEAVE;
  return volume;
}

/* Hands the length read by OpenMovieFile to the next NewMovieFromFile; -1 means the file was
   missing or its text was not a number. */
static int32_t gOpenedLength = -1;

EXPORT QtOSErr OpenMovieFile(const QtFSSpec* ASpec, int16_t* AFileRef, int8_t APermission) {
  ENTER;
  char name[256];
  /* name has room for the largest count a byte can hold, 255, plus the terminator. */
  memcpy(name, ASpec->name + 1, ASpec->name[0]);
  name[ASpec->name[0]] = 0;
  Log("OpenMovieFile %s %d", name, APermission);
  FILE* file = fopen(name, "r");
  int length = -1;
  if (file) {
    if (fscanf(file, "%d", &length) != 1) length = -1;
    fclose(file);
  }
  gOpenedLength = length;
  *AFileRef = 1;
  LEAVE;
  /* The file ref is set to 1 even when this fails; a missing file or a non-numeric text gives a
     nonzero error. */
  return length < 0 ? -43 : 0;
}
EXPORT QtOSErr NewMovieFromFile(QtMovie* AMovie, int16_t AFileRef, int16_t* AResId, unsigned char* AResName,
                                int16_t AFlags, uint8_t* ADataRefWasChanged) {
  (void)AFileRef, (void)AResName, (void)ADataRefWasChanged;
  ENTER;
  Log("NewMovieFromFile %d %d", *AResId, AFlags);
  FakeMovie* movie = NULL;
  /* A movie is made only if the last open succeeded. calloc zeroes time and rate, so the movie
     starts stopped at 0. */
  if (gOpenedLength >= 0) {
    movie = (FakeMovie*)calloc(1, sizeof(FakeMovie));
    movie->duration = (int32_t)((int64_t)gOpenedLength * SCALE / 1000);
    movie->volume = 256;
    gMovie = movie;
  }
  *AMovie = movie;
  LEAVE;
  return movie ? 0 : -2048;
}
EXPORT void SetGWorld(QtPort APort, QtDevice ADevice) { (void)APort, (void)ADevice; }
EXPORT void SetMovieGWorld(QtMovie AMovie, QtPort APort, QtDevice ADevice) {
  (void)AMovie, (void)APort, (void)ADevice;
}
EXPORT QtDevice GetGWorldDevice(QtPort APort) {
  (void)APort;
  return NULL;
}
EXPORT QtMovieController NewMovieController(QtMovie AMovie, const QtRect* ABounds, int32_t AFlags) {
  (void)AMovie;
  ENTER;
  Log("NewMovieController %d %d %d %d %d", ABounds->top, ABounds->left, ABounds->bottom, ABounds->right,
      AFlags);
  LEAVE;
  return &gController;
}
EXPORT int32_t MCSetControllerBoundsRect(QtMovieController AController, const QtRect* ABounds) {
  (void)AController, (void)ABounds;
  return 0;
}
/* Logs the raw value: a rate of 0x10000, the value StartMovie sets, appears as "SetMovieRate
   65536". */
EXPORT void SetMovieRate(QtMovie AMovie, QtFixed ARate) {
  ENTER;
  Log("SetMovieRate %d", ARate);
  ((FakeMovie*)AMovie)->rate = ARate;
  LEAVE;
}
EXPORT QtFixed GetMoviePreferredRate(QtMovie AMovie) {
  (void)AMovie;
  return 0x10000;
}
EXPORT int32_t MCSetVisible(QtMovieController AController, uint8_t AVisible) {
  (void)AController, (void)AVisible;
  return 0;
}
EXPORT void StopMovie(QtMovie AMovie) {
  ENTER;
  Log("StopMovie");
  ((FakeMovie*)AMovie)->rate = 0;
  LEAVE;
}
EXPORT void StartMovie(QtMovie AMovie) {
  ENTER;
  Log("StartMovie");
  ((FakeMovie*)AMovie)->rate = 0x10000;
  LEAVE;
}
EXPORT void GoToBeginningOfMovie(QtMovie AMovie) {
  ENTER;
  Log("GoToBeginningOfMovie");
  ((FakeMovie*)AMovie)->time = 0;
  LEAVE;
}
EXPORT QtOSErr NativeEventToMacEvent(void* ANativeEvent, void* AMacEvent) {
  (void)ANativeEvent, (void)AMacEvent;
  return 0;
}
EXPORT int32_t MCIsPlayerEvent(QtMovieController AController, const void* AEvent) {
  (void)AController, (void)AEvent;
  return 0;
}
EXPORT void SetMovieTimeValue(QtMovie AMovie, QtTimeValue ATime) {
  /* The wait comes before ENTER, so a held request does not hold gLock while it waits. The new
     time is clamped to the duration. */
  WaitWhileHeld();
  ENTER;
  Log("SetMovieTimeValue %d", ATime);
  FakeMovie* movie = (FakeMovie*)AMovie;
  movie->time = ATime > movie->duration ? movie->duration : ATime;
  LEAVE;
}
#ifndef FAKEQT_PARTIAL
EXPORT void SetMovieVolume(QtMovie AMovie, int16_t AVolume) {
  ENTER;
  Log("SetMovieVolume %d", AVolume);
  ((FakeMovie*)AMovie)->volume = AVolume;
  LEAVE;
}
#endif
