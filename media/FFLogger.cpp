/*
 * Keeps a process-wide list of live loggers behind one mutex: each logger adds itself when made
 * and removes itself when destroyed, and FFLogCallback formats every line once and passes it to
 * each handler.
 */
#include "media/FFLogger.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <vector>

namespace {

std::mutex& LoggersMutex() {
  static std::mutex mutex;
  return mutex;
}

std::vector<TFFLogger*>& Loggers() {
  static std::vector<TFFLogger*> loggers;
  return loggers;
}

}  // namespace

TFFLogger::TFFLogger() {
  std::lock_guard lock(LoggersMutex());
  Loggers().push_back(this);
}

TFFLogger::~TFFLogger() {
  std::lock_guard lock(LoggersMutex());
  auto& loggers = Loggers();
  loggers.erase(std::remove(loggers.begin(), loggers.end(), this), loggers.end());
}

void TFFLogger::SetOnLog(TLogEvent AHandler) {
  std::lock_guard lock(LoggersMutex());
  fOnLog = std::move(AHandler);
}

void FFLogCallback(void* /*AContext*/, int ALevel, const char* AFormat, va_list AArgs) {
  // No exception may travel back into the C library.
  try {
    // The lock is held while handlers run, so a destructor or SetOnLog waits until delivery
    // finishes.
    std::lock_guard lock(LoggersMutex());
    const auto& loggers = Loggers();
    if (loggers.empty() || !AFormat) return;
    char buffer[1024];
    const int length = std::vsnprintf(buffer, sizeof buffer, AFormat, AArgs);
    if (length < 0) return;
    // vsnprintf returns the untruncated length, so longer lines are cut to 1023 characters.
    std::string line(buffer, std::min<std::size_t>(static_cast<std::size_t>(length), sizeof buffer - 1));
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    for (TFFLogger* logger : loggers)
      if (logger->fOnLog) logger->fOnLog(logger, ALevel, line);
  } catch (...) {
  }
}
