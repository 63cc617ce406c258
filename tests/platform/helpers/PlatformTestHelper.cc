// A second process for the platform tests (kept as .cc so the test program's glob of *.cpp does
// not take it in).
//   signal <event>                 sets the named global event, exit 0
//   signal-as <uid> <event>        (root only) becomes that user first, then signals
//   hold <lock> <ready file>       takes the single-instance lock, writes "held" or "refused" to
//                                  the ready file and, when held, sleeps until killed
#include <grp.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "platform/GlobalEvents.h"
#include "platform/SingleInstance.h"

namespace {

void WriteReadyFile(const std::string& APath, const char* AText) {
  const std::string temp = APath + ".tmp";
  std::FILE* file = std::fopen(temp.c_str(), "w");
  if (!file) std::exit(4);
  std::fputs(AText, file);
  std::fclose(file);
  if (std::rename(temp.c_str(), APath.c_str()) != 0) std::exit(4);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  try {
    if (mode == "signal" && argc == 3) {
      platform::Events::TNamedGlobalEvent(argv[2]).Signal();
      return 0;
    }
    if (mode == "signal-as" && argc == 4) {
      const auto id = static_cast<uid_t>(std::strtoul(argv[2], nullptr, 10));
      if (setgroups(0, nullptr) != 0 || setresgid(id, id, id) != 0 || setresuid(id, id, id) != 0) return 5;
      platform::Events::TNamedGlobalEvent(argv[3]).Signal();
      return 0;
    }
    if (mode == "hold" && argc == 4) {
      platform::Instance::TSingleInstanceLock lock(argv[2]);
      const bool held = lock.TryAcquire();
      WriteReadyFile(argv[3], held ? "held" : "refused");
      if (held)
        for (;;) pause();
      return 0;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 3;
  }
  std::fprintf(stderr, "usage: signal <event> | signal-as <uid> <event> | hold <lock> <ready file>\n");
  return 2;
}
