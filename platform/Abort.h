#pragma once
// The silent exception: it ends an operation (a cancelled load, a cancelled transfer) without an
// error message. Callers that log failures let it pass unlogged.

#include <exception>

namespace platform {

class EAbort : public std::exception {
 public:
  const char* what() const noexcept override { return "Operation aborted"; }
};

// Raises EAbort.
[[noreturn]] inline void Abort() { throw EAbort(); }

}  // namespace platform

using platform::EAbort;
