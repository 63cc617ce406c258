/*
 * Provides the shared base of the text writers, which turns formatted or plain text into whole
 * writes under the writer's lock. Each public write takes fSync and hands one finished string to
 * the descendant's WriteSynchronized.
 */
#include "foundation/TextWriter.h"

#include <cstdarg>
#include <cstdio>

namespace {

// A va_list can be walked only once, so the length is measured on a copy and the original fills
// the buffer, sized one larger for the terminating zero that resize then drops.
std::string FormatV(const char* AFormat, va_list AArgs) {
  va_list copy;
  va_copy(copy, AArgs);
  const int length = std::vsnprintf(nullptr, 0, AFormat, copy);
  va_end(copy);
  // When formatting fails, the format string itself is written.
  if (length < 0) return AFormat;
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), AFormat, AArgs);
  text.resize(static_cast<std::size_t>(length));
  return text;
}

}  // namespace

std::string TTextWriter::GetCrLf() const {
  std::lock_guard lock(fSync);
  return fCrLf;
}

void TTextWriter::SetCrLf(const std::string& ACrLf) {
  std::lock_guard lock(fSync);
  fCrLf = ACrLf;
}

void TTextWriter::Write(const std::string& AText) {
  std::lock_guard lock(fSync);
  WriteSynchronized(AText);
}

void TTextWriter::WriteLine(const std::string& AText) {
  std::lock_guard lock(fSync);
  // The line end is read and appended under the same lock, so a concurrent SetCrLf cannot change
  // it halfway through a line.
  WriteSynchronized(AText + fCrLf);
}

// Formatting happens before the lock is taken; only Write holds it.
void TTextWriter::WriteFmt(const char* AFormat, ...) {
  va_list args;
  va_start(args, AFormat);
  std::string text = FormatV(AFormat, args);
  va_end(args);
  Write(text);
}

void TTextWriter::WriteLineFmt(const char* AFormat, ...) {
  va_list args;
  va_start(args, AFormat);
  std::string text = FormatV(AFormat, args);
  va_end(args);
  WriteLine(text);
}
