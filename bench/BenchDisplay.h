#pragma once
// The built program on a private Xvfb display, for the benchmarks that run it as a user does:
// the display, a quiet start of a process, the program's top-level windows, and a profile of its
// own listing the sample simulated device. Include after defining LY_BENCH_LYRABOX_PATH and
// LY_BENCH_SAMPLE_DEVICE (bench/CMakeLists.txt does).
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/Processes.h"
#include "platform/TempFiles.h"

extern char** environ;

namespace lybench {

namespace fs = std::filesystem;

// Xvfb on the first free display, which it names through a pipe.
class TVirtualDisplay {
 public:
  explicit TVirtualDisplay(bool ABlackRoot = false) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    // A black root (-br) lets a window that shows nothing yet be told from one that is drawn.
    const char* argv[] = {"Xvfb",      "-displayfd", "3",
                          "-screen",   "0",          "1280x1024x24",
                          "-nolisten", "tcp",        ABlackRoot ? "-br" : nullptr,
                          nullptr};
    const int rc = ::posix_spawnp(&fPid, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
      ::close(fds[0]);
      throw std::runtime_error("Xvfb cannot be started");
    }
    std::string number;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (number.empty()) throw std::runtime_error("Xvfb named no display");
    fName = ":" + number;
    fDisplay = XOpenDisplay(fName.c_str());
    if (!fDisplay) throw std::runtime_error("cannot open " + fName);
  }
  ~TVirtualDisplay() {
    if (fDisplay) XCloseDisplay(fDisplay);
    ::kill(fPid, SIGTERM);
    platform::Processes::TChildProcess(fPid, -1).Wait(std::chrono::milliseconds(5000));
  }
  const std::string& Name() const { return fName; }
  Display* X() const { return fDisplay; }

 private:
  pid_t fPid = 0;
  std::string fName;
  Display* fDisplay = nullptr;
};

inline int IgnoreXErrors(Display*, XErrorEvent*) { return 0; }  // windows come and go while we look

// Starts AArgv[0] with its output dropped (the program logs every line to it as well) and, when
// AInput >= 0, that descriptor as its input.
inline platform::Processes::TChildProcess SpawnQuiet(const std::vector<std::string>& AArgv, int AInput = -1) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (AInput >= 0) posix_spawn_file_actions_adddup2(&actions, AInput, 0);
  std::vector<char*> argv;
  for (const std::string& arg : AArgv) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + AArgv[0]);
  return platform::Processes::TChildProcess(pid, -1);
}

struct TTopWindow {
  Window Id;
  bool Transient;  // a box over another window
};

// The program's mapped top-level windows.
inline std::vector<TTopWindow> MappedWindows(Display* AX) {
  std::vector<TTopWindow> found;
  Window root, parent, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(AX, DefaultRootWindow(AX), &root, &parent, &children, &count)) return found;
  for (unsigned i = 0; i < count; ++i) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(AX, children[i], &attributes) || attributes.map_state != IsViewable) continue;
    Window owner = 0;
    found.push_back({children[i], XGetTransientForHint(AX, children[i], &owner) != 0});
  }
  if (children) XFree(children);
  return found;
}

// The close request of a window manager's close button (how a box is answered, or a window
// closed, as a user does).
inline void RequestClose(Display* AX, Window AWindow) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = AWindow;
  event.xclient.message_type = XInternAtom(AX, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(AX, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(AX, AWindow, False, NoEventMask, &event);
  XFlush(AX);
}

inline std::string ProgramPath() {
  const char* chosen = std::getenv("LY_BENCH_LYRABOX");
  return chosen && *chosen ? chosen : LY_BENCH_LYRABOX_PATH;
}

// A profile of its own listing the sample device, as scripts/run.sh makes it.
inline std::string MakeProfile() {
  const std::string root = platform::Temp::CreateTempFolder("profile");
  for (const char* folder : {"home", "data/ZTL/Lyrabox", "config", "registry", "events", "runtime"})
    fs::create_directories(root + folder);
  const std::string sample = LY_BENCH_SAMPLE_DEVICE;
  std::ofstream(root + "data/ZTL/Lyrabox/WinFSMockiPods.xml")
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<WinFSMockiPods>\n"
      << "  <WinFSMockiPod id=\"{5A3C2E1D-7B4F-4C8A-9D6E-0F1A2B3C4D5E}\" name=\"Sample Device\">\n"
      << "    <MusicDatabase path=\"" << sample << "/MusicDatabase.xml\" contentRootPath=\"" << sample
      << "\"/>\n"
      << "  </WinFSMockiPod>\n</WinFSMockiPods>\n";
  return root;
}

// Points the environment of programs started from here at AProfile (made by MakeProfile) and
// ADisplay.
inline void UseProfile(const std::string& AProfile, const std::string& ADisplay) {
  setenv("DISPLAY", ADisplay.c_str(), 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  setenv("HOME", (AProfile + "home").c_str(), 1);
  setenv("XDG_DATA_HOME", (AProfile + "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (AProfile + "config").c_str(), 1);
  setenv("LY_REGISTRY_ROOT", (AProfile + "registry").c_str(), 1);
  setenv("LY_GLOBAL_EVENT_DIR", (AProfile + "events").c_str(), 1);
  // A copy of the program running elsewhere on this machine must not hold ours off.
  setenv("LY_RUNTIME_DIR", (AProfile + "runtime").c_str(), 1);
}

}  // namespace lybench
