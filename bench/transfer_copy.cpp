// Files copied from a simulated device to a folder on the computer by the files-to-computer
// task, through the transfer factory and controller (with a view that shows nothing), against
// "cp -r" of the same folder onto the same file system in the same run. The device holds three
// large files (a quarter of the size each) and small files of 1-200 KB for the rest.
//
// The size in megabytes comes from LY_TRANSFER_BENCH_MB (2048 unless set; 64 makes a quick run).
// Reported: both throughputs in MB/s, their ratio (the goal is at least 0.90) and the peak
// resident memory of the process during the task's run.
#include <benchmark/benchmark.h>
#include <sys/statvfs.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "device/UnitCode_MockiPodLyDevice.h"
#include "foundation/UnitCode_ServiceContainer.h"
#include "model/UnitCode_LyPathInfo.h"
#include "platform/MainThread.h"
#include "platform/Processes.h"
#include "platform/TempFiles.h"
#include "transfer/UnitCode_MediaTransferController.h"
#include "transfer/UnitCode_MediaTransferFactory.h"

namespace fs = std::filesystem;

namespace {

const char kGuid[] = "{8C1E9D2A-5B7F-4E3C-9A10-2D4B6F8E0C31}";

int64_t BenchMegabytes() {
  const char* value = std::getenv("LY_TRANSFER_BENCH_MB");
  const long long megabytes = value ? std::atoll(value) : 2048;
  return megabytes > 0 ? megabytes : 2048;
}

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

// The device's folder: three large files and small ones in folders of 100.
void MakeDeviceFolder(const std::string& AFolder, int64_t ABytes) {
  std::mt19937_64 random(17);
  fs::create_directories(AFolder + "/Large");
  for (int i = 0; i < 3; ++i)
    WriteFileOfSize(AFolder + "/Large/video" + std::to_string(i) + ".mov", ABytes / 4, random);
  int64_t left = ABytes - 3 * (ABytes / 4);
  std::uniform_int_distribution<int64_t> size(1024, 200 * 1024);
  for (int n = 0; left > 0; ++n) {
    const std::string folder = AFolder + "/Small/" + std::to_string(n / 100);
    if (n % 100 == 0) fs::create_directories(folder);
    const int64_t bytes = std::min(left, size(random));
    WriteFileOfSize(folder + "/file" + std::to_string(n) + ".bin", bytes, random);
    left -= bytes;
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

void BM_TransferCopy(benchmark::State& AState) {
  const int64_t bytes = BenchMegabytes() * 1024 * 1024;
  const std::string base = platform::Temp::CreateTempFolder("transferbench");
  // Tasks make folders in the user's profile: a home of the benchmark's own.
  setenv("HOME", (base + "home").c_str(), 1);
  setenv("XDG_DATA_HOME", (base + "home/.local/share").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (base + "home/.config").c_str(), 1);
  struct statvfs space {};
  if (statvfs(base.c_str(), &space) == 0 &&
      static_cast<int64_t>(space.f_bavail) * static_cast<int64_t>(space.f_frsize) < 3 * bytes + (256 << 20)) {
    AState.SkipWithError(("not enough room in " + base + " for three copies of " +
                          std::to_string(bytes >> 20) + " MB (set LY_TRANSFER_BENCH_MB lower)")
                             .c_str());
    return;
  }
  const std::string source = base + "Bench Pod";
  MakeDeviceFolder(source, bytes);
  TMockiPodConfig config(kGuid, "Bench Pod", source + "/MusicDatabase.xml", source);
  TMockiPodLyDevice device(1, nullptr, std::make_unique<TMockiPodDevice>(config, source));
  TServiceContainer container;
  container.Build();
  TMediaTransferFactory factory(container);

  double ours = 0, theirs = 0;
  int64_t peakKb = 0;
  int run = 0;
  for (auto _ : AState) {
    const std::string oursTarget = base + "ours" + std::to_string(run);
    const std::string cpTarget = base + "cp" + std::to_string(run++);
    TLyPathInfoList paths;
    paths.Add(device.GetPathInfo(device.GetRootPath()));
    auto task = factory.CreateTransferFilesToPcTask(&device, nullptr, nullptr, paths, oursTarget);
    TCopyToPcFileTransferController controller(task, std::make_shared<TQuietView>(),
                                               std::make_shared<TAwake>());
    ResetPeakResident();
    auto start = std::chrono::steady_clock::now();
    controller.Execute();
    ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    peakKb = PeakResidentKb();

    start = std::chrono::steady_clock::now();
    auto cp = platform::Processes::Spawn("cp", {"cp", "-r", source, cpTarget});
    cp.Wait();
    theirs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (cp.ExitCode() != 0) AState.SkipWithError("cp -r failed");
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

}  // namespace

BENCHMARK(BM_TransferCopy)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
