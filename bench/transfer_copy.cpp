// Files copied from a simulated device to a folder on the computer by the files-to-computer
// task, through the transfer factory and controller (with a view that shows nothing), against
// "cp -r" of the same folder onto the same file system in the same run. Both sides run as
// processes and are timed alike (see RunCopies); the source is synced once written, and each
// side starts after a sync (neither pays for the other's write-back). Which goes first
// alternates within each case, over an even count of iterations (six for small files, four for
// a large one). Cases: 200 KB files (500 and 5,000 of them) and one large file (51, 512 and
// 2048 MB).
//
// Reported: both throughputs in MB/s (of the median times), the median of the pairs' ratios
// (cp's time over ours; the goal is at least 0.90) and the peak resident memory of our process;
// for each case the ratio of the times of two sizes a decade apart.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "BenchReport.h"
#include "device/simulated/MockiPodLyDevice.h"
#include "foundation/ServiceContainer.h"
#include "model/LyPathInfo.h"
#include "platform/MainThread.h"
#include "platform/Processes.h"
#include "platform/TempFiles.h"
#include "transfer/MediaTransferController.h"
#include "transfer/MediaTransferFactory.h"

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

// Our side, in a process of this program of its own (LY_BENCH_CHILD=copy, the argument the
// device folder and the target, a newline apart): it makes the device and the task, says "ready",
// waits for a line on its input, copies, and answers with its peak resident size.
TLyBenchFigures CopyInProcess(const std::string& AArgument) {
  const std::string source = AArgument.substr(0, AArgument.find('\n'));
  const std::string target = AArgument.substr(AArgument.find('\n') + 1);
  TMockiPodConfig config(kGuid, "Bench Pod", source + "/MusicDatabase.xml", source);
  TMockiPodLyDevice device(1, nullptr, std::make_unique<TMockiPodDevice>(config, source));
  TServiceContainer container;
  container.Build();
  TMediaTransferFactory factory(container);
  TLyPathInfoList paths;
  paths.Add(device.GetPathInfo(device.GetRootPath()));
  auto task = factory.CreateTransferFilesToPcTask(&device, nullptr, nullptr, paths, target);
  TCopyToPcFileTransferController controller(task, std::make_shared<TQuietView>(),
                                             std::make_shared<TAwake>());
  std::printf("ready\n");
  std::fflush(stdout);
  char go[16];
  if (!std::fgets(go, sizeof go, stdin)) throw std::runtime_error("no go");
  controller.Execute();
  if (!fs::exists(target)) throw std::runtime_error("nothing copied");
  return {{"peak_kb", static_cast<double>(PeakResidentKb())}};
}

const bool kChildren = LyBenchChild("copy", CopyInProcess);

// A started process with a pipe to its input and one from its output.
struct TPipedProcess {
  pid_t Pid = 0;
  int Input = -1, Output = -1;
};

TPipedProcess SpawnPiped(const std::vector<std::string>& AArgv,
                         const std::vector<std::string>& AExtraEnvironment) {
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe failed");
  std::vector<std::string> environment;
  for (char** entry = environ; *entry; ++entry) environment.emplace_back(*entry);
  environment.insert(environment.end(), AExtraEnvironment.begin(), AExtraEnvironment.end());
  std::vector<char*> envp, argv;
  for (std::string& text : environment) envp.push_back(text.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = AArgv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  for (int fd : {in[0], in[1], out[0], out[1]}) posix_spawn_file_actions_addclose(&actions, fd);
  TPipedProcess process;
  const int spawned = posix_spawn(&process.Pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  if (spawned != 0) throw std::runtime_error("cannot start " + AArgv[0]);
  process.Input = in[1];
  process.Output = out[0];
  return process;
}

// Reads what is left of AFd to its end.
std::string ReadAll(int AFd) {
  std::string text;
  char buffer[512];
  ssize_t got = 0;
  while ((got = ::read(AFd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(got));
  return text;
}

bool Succeeded(pid_t APid) {
  int status = 0;
  return waitpid(APid, &status, 0) == APid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Both sides are timed alike, as processes, from the moment their copy may start after a sync
// to the end of the process: cp from its start (a process that copies at once), ours from the
// line that lets the prepared process go (it made its device and task before, as the running
// program has). Which goes first alternates from one iteration of a case to the next; the
// ratio is the median of the pairs' ratios.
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
    AState.SkipWithError(
        ("not enough room in " + base + " for three copies of " + std::to_string(bytes >> 20) + " MB")
            .c_str());
    return;
  }
  const std::string source = base + "Bench Pod";
  MakeDeviceFolder(source, AFiles, AFileSize);
  // The source on the disk before either side reads it, so neither pays for its write-back.
  ::sync();

  std::vector<double> ourTimes, cpTimes, ratios;
  double peakKb = 0;
  int turn = 0;
  for (auto _ : AState) {
    const std::string oursTarget = base + "ours";
    const std::string cpTarget = base + "cp";
    double ours = 0, theirs = 0;
    const auto runOurs = [&] {
      TPipedProcess child = SpawnPiped(
          {"/proc/self/exe"}, {"LY_BENCH_CHILD=copy", "LY_BENCH_CHILD_ARG=" + source + "\n" + oursTarget});
      char ready[8] = {};
      if (::read(child.Output, ready, 6) != 6 || std::string(ready, 5) != "ready") {
        AState.SkipWithError("our copy did not get ready");
        return;
      }
      ::sync();
      const auto start = std::chrono::steady_clock::now();
      if (::write(child.Input, "go\n", 3) != 3) AState.SkipWithError("our copy cannot be started");
      const std::string answer = ReadAll(child.Output);
      const bool ok = Succeeded(child.Pid);
      ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      ::close(child.Input);
      ::close(child.Output);
      if (!ok) AState.SkipWithError("our copy failed");
      const std::size_t at = answer.find("peak_kb ");
      if (at != std::string::npos) peakKb = std::max(peakKb, std::atof(answer.c_str() + at + 8));
    };
    const auto runCp = [&] {
      ::sync();
      const auto start = std::chrono::steady_clock::now();
      auto cp = platform::Processes::Spawn("cp", {"cp", "-r", source, cpTarget});
      cp.Wait();
      theirs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      if (cp.ExitCode() != 0) AState.SkipWithError("cp -r failed");
    };
    if (turn++ % 2 == 0) {
      runOurs();
      runCp();
    } else {
      runCp();
      runOurs();
    }
    if (AState.error_occurred()) break;
    AState.SetIterationTime(ours);
    ourTimes.push_back(ours);
    cpTimes.push_back(theirs);
    ratios.push_back(theirs / ours);
    fs::remove_all(oursTarget);
    fs::remove_all(cpTarget);
  }
  const double megabytes = static_cast<double>(bytes) / (1024 * 1024);
  AState.counters["ours_MBps"] = megabytes / LyBenchMedian(ourTimes);
  AState.counters["cp_MBps"] = megabytes / LyBenchMedian(cpTimes);
  AState.counters["ratio"] = LyBenchMedian(ratios);
  AState.counters["peak_rss_MB"] = peakKb / 1024;
  fs::remove_all(base);
}

// Files of 200 KB, as many as the argument says.
void BM_SmallFiles(benchmark::State& AState) {
  RunCopies(AState, static_cast<int>(AState.range(0)), 200 * 1024);
}

// One file of as many megabytes as the argument says.
void BM_LargeFile(benchmark::State& AState) { RunCopies(AState, 1, AState.range(0) * 1024 * 1024); }

const bool kGoals = [] {
  LyBenchGoal("BM_SmallFiles", "ratio (cp's time over ours) >= 0.90", "ratio");
  LyBenchGoal("BM_LargeFile", "ratio (cp's time over ours) >= 0.90", "ratio");
  return true;
}();

}  // namespace

// A smoke run copies a tenth of the smallest sizes.
BENCHMARK(BM_SmallFiles)
    ->Arg(LyBenchSmokeOr(500, 50))
    ->Arg(5000)
    ->Iterations(LyBenchIterations(6))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LargeFile)
    ->Arg(LyBenchSmokeOr(51, 5))
    ->Arg(512)
    ->Arg(2048)
    ->Iterations(LyBenchIterations(4))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

LY_BENCH_MAIN()
