/*
 * Implements the exception classes and their helpers. The constructors build the "[routine]:
 * message" text and put errno back afterwards, so an error-carrying descendant's hook, run at the
 * end of its own constructor, captures the errno of the failure being reported.
 */
#include "foundation/BasicExceptions.h"

#include <cxxabi.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>
#include <typeinfo>

namespace {

// Keeps errno across the work of a constructor.
class TErrnoKeeper {
 public:
  TErrnoKeeper() : fSaved(errno) {}
  // Restoring on destruction covers every exit, including an allocation throwing while the text is
  // built.
  ~TErrnoKeeper() { errno = fSaved; }
  TErrnoKeeper(const TErrnoKeeper&) = delete;
  TErrnoKeeper& operator=(const TErrnoKeeper&) = delete;

 private:
  int fSaved;
};

// "<Class>.<Method>", leaving errno as it was.
std::string JoinRoutine(std::string_view AClass, std::string_view AMethod) {
  TErrnoKeeper keep;
  std::string routine(AClass);
  routine.append(".").append(AMethod);
  return routine;
}

}  // namespace

std::string FormatTextV(const char* AFormat, va_list AArgs) {
  va_list copy;
  va_copy(copy, AArgs);
  // The measuring pass consumes a copy, because AArgs can be walked only once; a length of 0 or a
  // negative one (an encoding error) leaves the result empty.
  const int length = std::vsnprintf(nullptr, 0, AFormat, copy);
  va_end(copy);
  std::string out;
  if (length > 0) {
    out.resize(static_cast<size_t>(length));
    // The size passed counts the terminating NUL, which vsnprintf writes just past the text.
    std::vsnprintf(out.data(), out.size() + 1, AFormat, AArgs);
  }
  return out;
}

std::string FormatText(const char* AFormat, ...) {
  va_list args;
  va_start(args, AFormat);
  std::string out = FormatTextV(AFormat, args);
  va_end(args);
  return out;
}

EZTLExceptionBase::EZTLExceptionBase(std::string_view AMessage, std::string_view ARoutine) {
  TErrnoKeeper keep;
  // Four extra characters: "[" and "]: ". Example: routine "TFoo.Load" and message "Bad" give
  // "[TFoo.Load]: Bad".
  fMessage.reserve(ARoutine.size() + AMessage.size() + 4);
  fMessage.append("[").append(ARoutine).append("]: ").append(AMessage);
  // During base construction this reaches only the base's empty hook.
  LogException();
}

EZTLExceptionBase::EZTLExceptionBase(std::string_view AMessage, std::string_view AClass,
                                     std::string_view AMethod)
    : EZTLExceptionBase(AMessage, JoinRoutine(AClass, AMethod)) {}

ELastWindowsError::ELastWindowsError(std::string_view AMessage, std::string_view ARoutine)
    : EZTLExceptionBase(AMessage, ARoutine) {
  // Runs the override now that the object is an ELastWindowsError; errno still holds the caller's
  // value because the base put it back.
  LogException();
}

ELastWindowsError::ELastWindowsError(std::string_view AMessage, std::string_view AClass,
                                     std::string_view AMethod)
    : EZTLExceptionBase(AMessage, AClass, AMethod) {
  LogException();
}

void ELastWindowsError::LogException() {
  const int error = errno;
  fLastErrorCode = static_cast<uint32_t>(error);
  fLastErrorMessage = SysErrorMessage(error);
  // Written back so that fetching the message leaves errno as found for whatever runs next.
  errno = error;
}

std::string SysErrorMessage(int AErrorCode) {
  // The thread-safe GNU form: returns a pointer to a static text or to the buffer.
  char buffer[256];
  const char* text = strerror_r(AErrorCode, buffer, sizeof(buffer));
  return text ? std::string(text) : std::string();
}

void RaiseLastOSError(const std::string& AContext) {
  const int error = errno != 0 ? errno : EIO;
  throw std::system_error(error, std::generic_category(), AContext);
}

std::string ExceptionClassName(const std::exception& AError) {
  const char* mangled = typeid(AError).name();
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                   std::free);
  // When demangling fails, the mangled name is used as it is.
  std::string name = status == 0 && demangled ? demangled.get() : mangled;
  // Namespaces go; template arguments would keep theirs, but no exception class has any.
  const auto colon = name.rfind("::");
  return colon == std::string::npos ? name : name.substr(colon + 2);
}
