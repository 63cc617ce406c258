#include "foundation/SystemDebugOutputTextWriter.h"

#include <sys/stat.h>
#include <syslog.h>
#include <systemd/sd-journal.h>
#include <unistd.h>

#include <cerrno>

namespace {

// The journal library drops entries silently when no journal listens, so look for its socket.
bool JournalRuns() {
  struct stat info {};
  return ::stat("/run/systemd/journal/socket", &info) == 0 && S_ISSOCK(info.st_mode);
}

}  // namespace

void TSystemDebugOutputTextWriter::WriteSynchronized(const std::string& AText) {
  // The journal keeps entries apart by itself, so the text goes there without its line end.
  std::string message = AText;
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
  if (JournalRuns() && sd_journal_print(LOG_DEBUG, "%s", message.c_str()) >= 0) return;

  // No journal (a container, a session without systemd): the text goes to standard error.
  message += '\n';
  std::size_t written = 0;
  while (written < message.size()) {
    const ssize_t result = ::write(STDERR_FILENO, message.data() + written, message.size() - written);
    if (result < 0 && errno == EINTR) continue;
    if (result <= 0) return;  // nowhere left to report to
    written += static_cast<std::size_t>(result);
  }
}
