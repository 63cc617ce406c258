#pragma once
// The base of the program's own exceptions and the exception that carries an operating-system
// error.
//
// Every message has the form "[<routine>]: <message>". The routine is either a free routine's
// name or "<Class>.<Method>". The CreateFmt forms of the constructors are written here as
// EZTLExceptionBase(FormatText("...%d...", value), "Routine").
//
// LogException is the hook a descendant uses to record something at the moment the exception is
// made. A C++ constructor only reaches the overrides of its own class, so every class that
// overrides LogException calls it at the end of each of its constructors (the base calls its
// own, which does nothing). The base constructors leave errno as they found it, so a hook that
// reads errno sees the error of the failed call that preceded the throw.

#include <cstdarg>
#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>

// printf-style formatting into a std::string.
std::string FormatText(const char* AFormat, ...) __attribute__((format(printf, 1, 2)));
std::string FormatTextV(const char* AFormat, va_list AArgs) __attribute__((format(printf, 1, 0)));

class EZTLExceptionBase : public std::exception {
 public:
  EZTLExceptionBase(std::string_view AMessage, std::string_view ARoutine);
  EZTLExceptionBase(std::string_view AMessage, std::string_view AClass, std::string_view AMethod);

  const char* what() const noexcept override { return fMessage.c_str(); }
  const std::string& Message() const noexcept { return fMessage; }

 protected:
  virtual void LogException() {}

 private:
  std::string fMessage;
};

// Carries the calling thread's errno and its system message as they were when the exception
// was made, whatever later calls do to errno.
class ELastWindowsError : public EZTLExceptionBase {
 public:
  ELastWindowsError(std::string_view AMessage, std::string_view ARoutine);
  ELastWindowsError(std::string_view AMessage, std::string_view AClass, std::string_view AMethod);

  uint32_t LastErrorCode() const noexcept { return fLastErrorCode; }
  const std::string& LastErrorMessage() const noexcept { return fLastErrorMessage; }

 protected:
  void LogException() override;

 private:
  uint32_t fLastErrorCode = 0;
  std::string fLastErrorMessage;
};

// A file from outside (a device, a backup) that the program refused to read for what it holds: an
// outcome the user is told of and the log records as refused input, not a fault of the program.
// The message is "<file name> could not be read: <reason>".
class EInputRefused : public std::runtime_error {
 public:
  EInputRefused(const std::string& AFileName, const std::string& AReason)
      : std::runtime_error(AFileName + " could not be read: " + AReason), fFileName(AFileName) {}
  const std::string& FileName() const noexcept { return fFileName; }

 private:
  std::string fFileName;
};

// Raises the calling thread's last operating-system error (errno) as std::system_error, its
// text "<AContext>: <system message>". With errno 0 the error raised is EIO, so a failure is
// never reported as "Success".
[[noreturn]] void RaiseLastOSError(const std::string& AContext);

// The system's message for an errno value.
std::string SysErrorMessage(int AErrorCode);

// The plain name of an exception's class, as logs show it: demangled, namespaces dropped.
std::string ExceptionClassName(const std::exception& AError);
