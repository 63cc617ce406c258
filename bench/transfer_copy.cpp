// Files copied from a simulated device to a folder on the computer by the files-to-computer
// task, through the transfer factory and controller (with a view that shows nothing), against
// "cp -r" of the same folder onto the same file system in the same run. Both sides start after
// a sync (neither pays for the other's write-back), and which goes first alternates from one
// repetition to the next. Cases: 200 KB files (500 and 5,000 of them) and one large file (51,
// 512 and 2048 MB).
//
// Reported: both throughputs in MB/s, their ratio (cp's time over ours; the goal is at least
// 0.90) and the peak resident memory of the process during the task's run; for each case the
// ratio of the times of two sizes a decade apart. Run with --benchmark_repetitions=5 for medians.
#include <benchmark/benchmark.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "device/simulated/MockiPodLyDevice.h"
#include "foundation/ServiceContainer.h"
#include "model/LyPathInfo.h"
#include "platform/MainThread.h"
#include "platform/Processes.h"
#include "platform/TempFiles.h"
#include "transfer/MediaTransferController.h"
#include "transfer/MediaTransferFactory.h"
#include "BenchReport.h"

namespace fs = std::filesystem;

namespace {

const char kGuid[] = "{8C1E9D2A-5B7F-4E3C-9A10-2D4B6F8E0C31}";


class TQuietView : public IMediaTransferView {
 public:
  bool GetCancelled() const override { return false; }
  void TaskStarted() override {}
  void TaskFinished() override {}
  void TaskWorking() override {}
  void SetProgressIndeterminate() override {}
  void SetProgressDeterminate(int32_t, int32_t) override {}
  void SetStepProgressDeterminate(int32_t, int32_t) override {}
  void SetHelpId(int32_t) override {}
  void SetStatusTextLine1(const std::string&) override {}
  void SetStatusTextLine2(const std::string&) override {}
  void BlockedByiTunesDialog() override {}
  void UserMustCloseiTunes() override {}
};

class TAwake : public IThreadExecutionStateService {
 public:
  void DisableHibernate() override {}
  void RestorePriorState() override {}
};

void WriteFileOfSize(const std::string& AName, int64_t ASize, std::mt19937_64& ARandom) {
  std::ofstream out(AName, std::ios::binary);
  std::vector<char> block(1 << 20);
  for (auto& c : block) c = static_cast<char>(ARandom());
  for (int64_t left = ASize; left > 0; left -= static_cast<int64_t>(block.size()))
    out.write(block.data(),
              static_cast<std::streamsize>(std::min<int64_t>(left, static_cast<int64_t>(block.size()))));
}

// The device's folder: AFiles files of ASize bytes each, in folders of 100.
void MakeDeviceFolder(const std::string& AFolder, int AFiles, int64_t ASize) {
  std::mt19937_64 random(17);
  for (int n = 0; n < AFiles; ++n) {
    const std::string folder = AFolder + "/Files/" + std::to_string(n / 100);
    if (n % 100 == 0) fs::create_directories(folder);
    WriteFileOfSize(folder + "/file" + std::to_string(n) + ".bin", ASize, random);
  }
}

int64_t PeakResidentKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atoll(line.c_str() + 6);
  return -1;
}

void ResetPeakResident() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Times one side from a clean start: the page cache's dirty pages written out first.
template <class TCopy>
double TimedAfterSync(TCopy ACopy) {
  ::sync();
  const auto start = std::chrono::steady_clock::now();
  ACopy();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void RunCopies(benchmark::State& AState, int AFiles, int64_t AFileSize) {
  const int64_t bytes = AFiles * AFileSize;
  const std::string base = platform::Temp::CreateTempFolder("transferbench");
  // Tasks make folders in the user's profile: a home of the benchmark's own.
  setenv("HOME", (base + "home").c_str(), 1);
  setenv("XDG_DATA_HOME", (base + "home/.local/share").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (base + "home/.config").c_str(), 1);
  struct statvfs space {};
  if (statvfs(base.c_str(), &space) == 0 &&
      static_cast<int64_t>(space.f_bavail) * static_cast<int64_t>(space.f_frsize) < 3 * bytes + (256 << 20)) {
    AState.SkipWithError(("not enough room in " + base + " for three copies of " + std::to_string(bytes >> 20) +
                          " MB")
                             .c_str());
    return;
  }
  const std::string source = base + "Bench Pod";
  MakeDeviceFolder(source, AFiles, AFileSize);
  TMockiPodConfig config(kGuid, "Bench Pod", source + "/MusicDatabase.xml", source);
  TMockiPodLyDevice device(1, nullptr, std::make_unique<TMockiPodDevice>(config, source));
  TServiceContainer container;
  container.Build();
  TMediaTransferFactory factory(container);

  // Which side goes first alternates over the repetitions of the whole program.
  static int turn = 0;
  double ours = 0, theirs = 0;
  int64_t peakKb = 0;
  for (auto _ : AState) {
    const std::string oursTarget = base + "ours";
    const std::string cpTarget = base + "cp";
    const auto runOurs = [&] {
      TLyPathInfoList paths;
      paths.Add(device.GetPathInfo(device.GetRootPath()));
      auto task = factory.CreateTransferFilesToPcTask(&device, nullptr, nullptr, paths, oursTarget);
      TCopyToPcFileTransferController controller(task, std::make_shared<TQuietView>(), std::make_shared<TAwake>());
      ResetPeakResident();
      ours = TimedAfterSync([&] { controller.Execute(); });
      peakKb = PeakResidentKb();
    };
    const auto runCp = [&] {
      theirs = TimedAfterSync([&] {
        auto cp = platform::Processes::Spawn("cp", {"cp", "-r", source, cpTarget});
        cp.Wait();
        if (cp.ExitCode() != 0) AState.SkipWithError("cp -r failed");
      });
    };
    if (turn++ % 2 == 0) {
      runOurs();
      runCp();
    } else {
      runCp();
      runOurs();
    }
    AState.SetIterationTime(ours);
    fs::remove_all(oursTarget);
    fs::remove_all(cpTarget);
  }
  const double megabytes = static_cast<double>(bytes) / (1024 * 1024);
  AState.counters["ours_MBps"] = megabytes / ours;
  AState.counters["cp_MBps"] = megabytes / theirs;
  AState.counters["ratio"] = theirs / ours;
  AState.counters["peak_rss_MB"] = static_cast<double>(peakKb) / 1024;
  fs::remove_all(base);
}

// Files of 200 KB, as many as the argument says.
void BM_SmallFiles(benchmark::State& AState) { RunCopies(AState, static_cast<int>(AState.range(0)), 200 * 1024); }

// One file of as many megabytes as the argument says.
void BM_LargeFile(benchmark::State& AState) { RunCopies(AState, 1, AState.range(0) * 1024 * 1024); }

const bool kGoals = [] {
  LyBenchGoal("BM_SmallFiles", "ratio (cp's time over ours) >= 0.90", "ratio");
  LyBenchGoal("BM_LargeFile", "ratio (cp's time over ours) >= 0.90", "ratio");
  return true;
}();

}  // namespace

BENCHMARK(BM_SmallFiles)->Arg(500)->Arg(5000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LargeFile)->Arg(51)->Arg(512)->Arg(2048)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

LY_BENCH_MAIN()
