// Closing the real program as a user does: the built lyrabox runs on a private Xvfb display with
// a profile of its own and the sample simulated device attached (argument 0), then with the test
// suite's sample iPhone as well (argument 1); once its start-up box is answered, the window gets the close request a window
// manager sends (WM_DELETE_WINDOW). Timed: from that request to the process's end (the iteration
// time), and to the window going off the screen (counter hide_ms). Goal: the window goes at
// once, the process ends within 2 s on an idle machine.
//
// Needs Xvfb and the built program (LY_BENCH_LYRABOX names another one) and sample phone.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <spawn.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/Processes.h"
#include "platform/TempFiles.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

// Xvfb on the first free display, which it names through a pipe.
class TVirtualDisplay {
 public:
  TVirtualDisplay() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    const char* argv[] = {"Xvfb", "-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp", nullptr};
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
    platform::Processes::TChildProcess(fPid, -1).Wait(5000ms);
  }
  const std::string& Name() const { return fName; }
  Display* X() const { return fDisplay; }

 private:
  pid_t fPid = 0;
  std::string fName;
  Display* fDisplay = nullptr;
};

int IgnoreXErrors(Display*, XErrorEvent*) { return 0; }  // windows come and go while we look

// Starts AArgv[0] with its output dropped (the program logs every line to it as well) and, when
// AInput >= 0, that descriptor as its input.
platform::Processes::TChildProcess SpawnQuiet(const std::vector<std::string>& AArgv, int AInput = -1) {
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

// The test suite's sample iPhone, served on a socket of its own, for as long as the object lives.
class TSamplePhone {
 public:
  explicit TSamplePhone(const std::string& AFolder) {
    const std::string control = AFolder + "control";
    if (::mkfifo(control.c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
    // Read and write: the phone's input stays open without waiting for a writer.
    fControl = ::open(control.c_str(), O_RDWR | O_CLOEXEC);
    fPhone = SpawnQuiet({LY_BENCH_SAMPLE_PHONE, LY_BENCH_SAMPLE_DEVICE, AFolder}, fControl);
    fSocket = AFolder + "usbmuxd.sock";
    for (int i = 0; i < 600 && !fs::exists(fSocket); ++i) std::this_thread::sleep_for(50ms);
    if (!fs::exists(fSocket)) throw std::runtime_error("the sample phone did not start");
  }
  ~TSamplePhone() {
    if (::write(fControl, "quit\n", 5) != 5 || !fPhone.Wait(10000ms)) fPhone.Terminate();
    fPhone.Wait(5000ms);
    ::close(fControl);
  }
  const std::string& Socket() const { return fSocket; }

 private:
  int fControl = -1;
  platform::Processes::TChildProcess fPhone;
  std::string fSocket;
};

struct TTopWindow {
  Window Id;
  bool Transient;  // a box over another window
};

// The program's mapped top-level windows.
std::vector<TTopWindow> MappedWindows(Display* AX) {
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

// The close request of a window manager's close button.
void RequestClose(Display* AX, Window AWindow) {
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

std::string ProgramPath() {
  const char* chosen = std::getenv("LY_BENCH_LYRABOX");
  return chosen && *chosen ? chosen : LY_BENCH_LYRABOX_PATH;
}

// A profile of its own listing the sample device, as scripts/run.sh makes it.
std::string MakeProfile() {
  const std::string root = platform::Temp::CreateTempFolder("profile");
  for (const char* folder : {"home", "data/ZTL/Lyrabox", "config", "registry", "events", "runtime"})
    fs::create_directories(root + folder);
  const std::string sample = LY_BENCH_SAMPLE_DEVICE;
  std::ofstream(root + "data/ZTL/Lyrabox/WinFSMockiPods.xml")
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<WinFSMockiPods>\n"
      << "  <WinFSMockiPod id=\"{5A3C2E1D-7B4F-4C8A-9D6E-0F1A2B3C4D5E}\" name=\"Sample Device\">\n"
      << "    <MusicDatabase path=\"" << sample << "/MusicDatabase.xml\" contentRootPath=\"" << sample << "\"/>\n"
      << "  </WinFSMockiPod>\n</WinFSMockiPods>\n";
  return root;
}

// Argument 0: the sample simulated device only; 1: the sample iPhone attached as well.
void BM_CloseTheProgram(benchmark::State& AState) {
  std::unique_ptr<TVirtualDisplay> display;
  std::unique_ptr<TSamplePhone> phone;
  try {
    display = std::make_unique<TVirtualDisplay>();
    if (AState.range(0) == 1) {
      if (!*LY_BENCH_SAMPLE_PHONE) throw std::runtime_error("the sample phone is built with the tests");
      phone = std::make_unique<TSamplePhone>(platform::Temp::CreateTempFolder("phone"));
    }
  } catch (const std::exception& E) {
    AState.SkipWithError(E.what());
    return;
  }
  XSetErrorHandler(IgnoreXErrors);
  Display* x = display->X();
  double hideMs = 0;
  for (auto _ : AState) {
    const std::string profile = MakeProfile();
    setenv("DISPLAY", display->Name().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    setenv("HOME", (profile + "home").c_str(), 1);
    setenv("XDG_DATA_HOME", (profile + "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (profile + "config").c_str(), 1);
    setenv("LY_REGISTRY_ROOT", (profile + "registry").c_str(), 1);
    setenv("LY_GLOBAL_EVENT_DIR", (profile + "events").c_str(), 1);
    // A copy of the program running elsewhere on this machine must not hold ours off.
    setenv("LY_RUNTIME_DIR", (profile + "runtime").c_str(), 1);
    if (phone)
      setenv("USBMUXD_SOCKET_ADDRESS", ("UNIX:" + phone->Socket()).c_str(), 1);
    else
      unsetenv("USBMUXD_SOCKET_ADDRESS");
    platform::Processes::TChildProcess program = SpawnQuiet({ProgramPath()});

    // Up: the main window shows and every box of the start-up has been answered; then a moment
    // for the device to arrive.
    Window main = 0;
    const auto deadline = TClock::now() + 60s;
    auto quietSince = TClock::now();
    while (TClock::now() < deadline && !program.HasEnded()) {
      bool box = false;
      for (const TTopWindow& window : MappedWindows(x)) {
        if (window.Transient) {
          RequestClose(x, window.Id);
          box = true;
        } else {
          main = window.Id;
        }
      }
      if (box || !main) quietSince = TClock::now();
      if (main && TClock::now() - quietSince > 1500ms) break;
      std::this_thread::sleep_for(50ms);
      program.Wait(0ms);
    }
    if (!main || program.HasEnded()) {
      program.Terminate();
      program.Wait(5000ms);
      AState.SkipWithError("the program did not come up");
      break;
    }

    const auto start = TClock::now();
    RequestClose(x, main);
    auto hidden = start;
    bool gone = false;
    while (!program.Wait(0ms)) {
      if (!gone) {
        XWindowAttributes attributes;
        gone = !XGetWindowAttributes(x, main, &attributes) || attributes.map_state != IsViewable;
        hidden = TClock::now();
      }
      if (TClock::now() - start > 30s) break;
      std::this_thread::sleep_for(2ms);
    }
    const auto end = TClock::now();
    if (!program.HasEnded()) {
      program.Terminate();
      program.Wait(5000ms);
      AState.SkipWithError("the program did not end within 30 s of the close request");
      break;
    }
    if (!gone) hidden = end;
    hideMs += std::chrono::duration<double, std::milli>(hidden - start).count();
    AState.SetIterationTime(std::chrono::duration<double>(end - start).count());
    std::error_code ignored;
    fs::remove_all(profile, ignored);
  }
  AState.counters["hide_ms"] = benchmark::Counter(hideMs, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_CloseTheProgram)->Arg(0)->Arg(1)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
