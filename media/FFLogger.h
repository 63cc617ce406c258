#pragma once
// The logger component of the media player: receives the log lines of the FFmpeg libraries.
//
// FFmpeg has one log output per process; once the libraries are loaded it goes to the loggers
// that exist at the time, each line to each of them, on the thread that logged it (often a
// decoding thread). Lines logged while no logger exists are dropped, so the libraries never
// write to the program's standard error.

#include <cstdarg>
#include <functional>
#include <string>

class TFFLogger {
 public:
  // ALevel is FFmpeg's level (AV_LOG_ERROR, AV_LOG_WARNING, ...); ALine has no line end.
  using TLogEvent = std::function<void(TFFLogger* ASender, int ALevel, const std::string& ALine)>;

  TFFLogger();
  ~TFFLogger();
  TFFLogger(const TFFLogger&) = delete;
  TFFLogger& operator=(const TFFLogger&) = delete;

  // Called on the thread that logged; must be quick and must not log through FFmpeg itself.
  void SetOnLog(TLogEvent AHandler);

 private:
  friend void FFLogCallback(void* AContext, int ALevel, const char* AFormat, va_list AArgs);
  TLogEvent fOnLog;  // guarded by the loggers' lock
};

// FFmpeg's log callback, installed when the libraries are loaded.
void FFLogCallback(void* AContext, int ALevel, const char* AFormat, va_list AArgs);
