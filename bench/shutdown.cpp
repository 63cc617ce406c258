// Closing the real program as a user does: the built lyrabox runs on a private Xvfb display with
// a profile of its own and the sample simulated device attached (argument 0), then with the test
// suite's sample iPhone as well (argument 1); once its start-up box is answered, the window gets the close
// request a window manager sends (WM_DELETE_WINDOW). Timed: from that request to the process's end (the
// iteration time), and to the window going off the screen (counter hide_ms). Goal: the window goes at once,
// the process ends within 2 s on an idle machine.
//
// Needs Xvfb and the built program (LY_BENCH_LYRABOX names another one) and sample phone.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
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

#include "BenchDisplay.h"
#include "BenchReport.h"
#include "platform/Processes.h"
#include "platform/TempFiles.h"

namespace {

using namespace lybench;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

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
    UseProfile(profile, display->Name());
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
BENCHMARK(BM_CloseTheProgram)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(LyBenchIterations(3))
    ->Unit(benchmark::kMillisecond);

}  // namespace

LY_BENCH_MAIN()
