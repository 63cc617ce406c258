// Start-up to the main window's first frame: the built lyrabox (a profile of its own listing the
// sample simulated device) against a minimal Qt widget program (ly_bench_hello_window), both on
// the same private Xvfb display, started in turn, which goes first alternating. Timed: from the
// start of the process to its main window showing something drawn (the display's root is black;
// a window that shows nothing yet stays black), and the process's peak resident memory at that
// moment. The box lyrabox shows before its main window (the QuickTime warning) is answered as
// soon as it is drawn, as a user who knows it would. Each iteration starts each program seven
// times and keeps the medians; "ratio" is lyrabox's median time over the yardstick's. Goal:
// ratio <= 1.5.
//
// Side by side: LY_BENCH_LYRABOX_B names another build of lyrabox that takes the yardstick's place
// (the ratio is then lyrabox over that build), and LY_BENCH_STARTS sets the starts of each per
// iteration, e.g. 20 for a comparison of two builds. So measured, 20 alternated starts each, load
// average 20-30 on 8 cores (medians, without / with): the main window's memory touched ahead on a
// thread, 684 / 754 ms; the session bus connected ahead on a thread, 926 / 1,057 ms; the header's
// logo drawn ahead on a thread, 995 / 903 ms and again 922 / 908 ms; the same build on both sides,
// 855 / 793 ms (1.08): the noise. None saved a tenth of the start, and all three went.
//
// Needs Xvfb and the built programs (LY_BENCH_LYRABOX names another lyrabox).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BenchDisplay.h"
#include "BenchReport.h"
#include "BenchSupport.h"

namespace {

using namespace lybench;
using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

struct TStart {
  double Ms = 0;
  double PeakMiB = 0;
};

long PeakResidentKiB(pid_t APid) {
  std::ifstream status("/proc/" + std::to_string(APid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

// Whether AWindow shows anything but black at its centre or at the middles of its four quarters.
bool ShowsSomething(Display* AX, Window AWindow) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(AX, AWindow, &attributes) || attributes.map_state != IsViewable) return false;
  const int w = attributes.width, h = attributes.height;
  if (w < 4 || h < 4) return false;
  const int points[5][2] = {
      {w / 2, h / 2}, {w / 4, h / 4}, {3 * w / 4, h / 4}, {w / 4, 3 * h / 4}, {3 * w / 4, 3 * h / 4}};
  for (const auto& point : points) {
    XImage* image = XGetImage(AX, AWindow, point[0], point[1], 1, 1, AllPlanes, ZPixmap);
    if (!image) continue;
    const unsigned long pixel = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    if ((pixel & 0xFFFFFF) != 0) return true;
  }
  return false;
}

// Starts AProgram and returns when its main window (a top-level window that is not a box over
// another) shows something; a box that comes first is answered as soon as it shows. The process
// is ended then. Ms < 0 when nothing showed within 60 s.
TStart TimeFirstFrame(Display* AX, const std::string& AProgram) {
  TStart result;
  const auto start = TClock::now();
  platform::Processes::TChildProcess program = SpawnQuiet({AProgram});
  const auto deadline = start + 60s;
  bool shown = false;
  std::vector<Window> answered;
  while (!shown && TClock::now() < deadline && !program.Wait(0ms)) {
    for (const TTopWindow& window : MappedWindows(AX)) {
      if (!window.Transient) {
        shown = ShowsSomething(AX, window.Id);
        if (shown) break;
      } else if (std::find(answered.begin(), answered.end(), window.Id) == answered.end() &&
                 ShowsSomething(AX, window.Id)) {
        RequestClose(AX, window.Id);
        answered.push_back(window.Id);
      }
    }
    if (!shown) std::this_thread::sleep_for(1ms);
  }
  const auto shownAt = TClock::now();
  if (shown) {
    result.Ms = std::chrono::duration<double, std::milli>(shownAt - start).count();
    result.PeakMiB = static_cast<double>(PeakResidentKiB(program.Pid())) / 1024.0;
  } else {
    result.Ms = -1;
  }
  // Started without a pid descriptor, so ended by its pid; it is our own child until reaped.
  ::kill(program.Pid(), SIGKILL);
  program.Wait(10000ms);
  // The next start finds an empty screen.
  while (!MappedWindows(AX).empty() && TClock::now() < shownAt + 5s) std::this_thread::sleep_for(5ms);
  return result;
}

double Median(std::vector<double> AValues) {
  std::sort(AValues.begin(), AValues.end());
  return AValues.empty() ? 0 : AValues[AValues.size() / 2];
}

void BM_FirstFrame(benchmark::State& AState) {
  std::unique_ptr<TVirtualDisplay> display;
  try {
    display = std::make_unique<TVirtualDisplay>(true);
  } catch (const std::exception& E) {
    AState.SkipWithError(E.what());
    return;
  }
  XSetErrorHandler(IgnoreXErrors);
  Display* x = display->X();
  static int turn = 0;
  const int starts = LyBenchSizeFromEnvironment("LY_BENCH_STARTS", LyBenchSmokeOr(7, 1));
  const char* other = std::getenv("LY_BENCH_LYRABOX_B");
  const std::string yardstick = other && *other ? other : LY_BENCH_HELLO_PATH;
  std::vector<double> helloMs, ourMs, helloPeak, ourPeak;
  for (auto _ : AState) {
    const std::string profile = MakeProfile();
    UseProfile(profile, display->Name());
    std::vector<double> hello, ours;
    for (int i = 0; i < starts && !AState.error_occurred(); ++i) {
      for (int side = 0; side < 2; ++side) {
        const bool oursNow = (side + turn) % 2 == 0;
        const TStart start = TimeFirstFrame(x, oursNow ? ProgramPath() : yardstick);
        if (start.Ms < 0) {
          AState.SkipWithError(oursNow ? "lyrabox showed no window" : "the yardstick showed no window");
          break;
        }
        (oursNow ? ours : hello).push_back(start.Ms);
        (oursNow ? ourPeak : helloPeak).push_back(start.PeakMiB);
      }
      ++turn;
    }
    if (AState.error_occurred()) break;
    helloMs.push_back(Median(hello));
    ourMs.push_back(Median(ours));
    AState.SetIterationTime(ourMs.back() / 1000.0);
    std::error_code ignored;
    fs::remove_all(profile, ignored);
  }
  if (AState.error_occurred()) return;
  AState.counters["lyrabox_ms"] = Median(ourMs);
  AState.counters["hello_ms"] = Median(helloMs);
  AState.counters["ratio"] = Median(ourMs) / Median(helloMs);
  AState.counters["lyrabox_peak_MiB"] = Median(ourPeak);
  AState.counters["hello_peak_MiB"] = Median(helloPeak);
}
BENCHMARK(BM_FirstFrame)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

const bool kGoals = [] {
  LyBenchGoal("BM_FirstFrame",
              "ratio (lyrabox's time to its main window's first frame over a Qt hello world's) <= 1.5",
              "ratio");
  return true;
}();

}  // namespace

LY_BENCH_MAIN()
