#pragma once
// The program's diagnostic log as its users see it.

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>

#include "foundation/BasicExceptions.h"
#include "foundation/MultiCastEvents.h"

inline constexpr char IID_IDebugLog[] = "{4933F1A7-DA5B-4BEB-8935-47AA0FED9109}";

class IDebugLog {
 public:
  virtual ~IDebugLog() = default;

  virtual std::string ExportLogContent() = 0;
  // Path of a zip file in a new temporary folder; the caller removes the folder.
  virtual std::string ExportLogContentCompressed() = 0;
  // A setting callers test (0 basic, 1 iOS monitoring, 2 I/O tracing, 3 full); the log itself
  // never filters by it.
  virtual int32_t GetDebugLoggingLevel() = 0;
  // Raised with the report text of an exception that reached the reporter unhandled.
  virtual TMultiCastEvent<std::string>& GetOnFullBugReportGenerated() = 0;
  // Raised with every formatted line (without line end) on the thread that wrote it.
  virtual TMultiCastEvent<std::string>& GetOnWriteLine() = 0;
  virtual void SetDebugLoggingLevel(int32_t ALevel) = 0;
  virtual void WriteCurrentStackTrace() noexcept = 0;
  // Writes the report of E between the bug-report markers. AOmitSystemSections leaves out the
  // thread, module, process and processor sections; AOmitBugReportEvent keeps the bug-report
  // event quiet.
  virtual void WriteException(const std::exception& E, bool AOmitSystemSections,
                              bool AOmitBugReportEvent) noexcept = 0;
  // Never raises: logging must not be what makes the caller fail.
  virtual void WriteLine(const std::string& AText) noexcept = 0;

  // A failure of a step as the log records it: refused input (EInputRefused) as one line, as it
  // is no fault of the program; anything else as a report without the system sections.
  void WriteFailure(const std::exception& E) noexcept {
    if (dynamic_cast<const EInputRefused*>(&E)) {
      try {
        WriteLine(std::string("Refused input: ") + E.what());
      } catch (...) {
      }
      return;
    }
    WriteException(E, true, true);
  }

  // printf-style formatting with the process locale, then WriteLine.
  void WriteLineFmt(const char* AFormat, ...) noexcept __attribute__((format(printf, 2, 3))) {
    va_list args;
    va_start(args, AFormat);
    WriteLineFmtV(AFormat, args);
    va_end(args);
  }

  void WriteLineFmtV(const char* AFormat, va_list AArgs) noexcept {
    try {
      va_list copy;
      va_copy(copy, AArgs);
      const int length = std::vsnprintf(nullptr, 0, AFormat, copy);
      va_end(copy);
      if (length < 0) {
        WriteLine(AFormat);  // a format the C library rejects: keep at least its text
        return;
      }
      std::string text(static_cast<std::size_t>(length) + 1, '\0');
      std::vsnprintf(text.data(), text.size(), AFormat, AArgs);
      text.resize(static_cast<std::size_t>(length));
      WriteLine(text);
    } catch (...) {
      // Out of memory while formatting: the line is lost, the caller goes on.
    }
  }
};
