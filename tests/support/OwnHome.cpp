// Every test program runs in a home of its own: from before anything else in it starts until it
// ends, HOME and the XDG folders point into a new temporary folder, so that no test reads or
// writes the settings, logs and caches of whoever runs it, whether ctest or a developer starts the
// program. The programs a test starts inherit that home; a test program started by another keeps
// the home it was given. A case that needs a home of its own still makes one (TemporaryHome.h).

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

namespace {

// Names the home this file made, so that a test program started from a test keeps it.
constexpr const char* kMark = "LY_TEST_HOME";

const std::string* gHome = nullptr;
pid_t gOwner = 0;

// Only by the process that made it: a forked child that exits leaves it to its parent.
void RemoveOwnHome() {
  if (gHome == nullptr || ::getpid() != gOwner) return;
  std::error_code ignored;
  std::filesystem::remove_all(*gHome, ignored);
}

// Before the program's own initialisers (101 is the first priority left to programs), which may
// already ask for a folder.
__attribute__((constructor(101))) void EnterOwnHome() {
  const char* given = std::getenv(kMark);
  const char* home = std::getenv("HOME");
  if (given != nullptr && home != nullptr && std::strcmp(given, home) == 0) return;
  const char* temp = std::getenv("TMPDIR");
  std::string folder = std::string(temp != nullptr && *temp != '\0' ? temp : "/tmp") + "/ly-test-home-XXXXXX";
  if (::mkdtemp(folder.data()) == nullptr) {
    // Running on in the user's home is what this is here to prevent.
    std::perror(("the tests' own home " + folder).c_str());
    std::abort();
  }
  const std::pair<const char*, const char*> folders[] = {{"XDG_CONFIG_HOME", "/.config"},
                                                         {"XDG_DATA_HOME", "/.local/share"},
                                                         {"XDG_STATE_HOME", "/.local/state"},
                                                         {"XDG_CACHE_HOME", "/.cache"},
                                                         {"XDG_RUNTIME_DIR", "/.runtime"}};
  for (const auto& [name, below] : folders) {
    std::error_code error;
    std::filesystem::create_directories(folder + below, error);
    if (error) {
      std::fprintf(stderr, "the tests' own home %s%s: %s\n", folder.c_str(), below, error.message().c_str());
      std::abort();
    }
    ::setenv(name, (folder + below).c_str(), 1);
  }
  ::chmod((folder + "/.runtime").c_str(), 0700);
  ::setenv("HOME", folder.c_str(), 1);
  ::setenv(kMark, folder.c_str(), 1);
  gHome = new std::string(folder);
  gOwner = ::getpid();
  std::atexit(RemoveOwnHome);
}

}  // namespace
