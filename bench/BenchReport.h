#pragma once
// The console report of a benchmark program, with each goal beside its figure and, for every
// benchmark run at two sizes a decade apart, the ratio of their times: about 10 means the work
// grows with the size, about 100 that it grows with its square.
//
// A program registers its goals (in the benchmark's time unit) with LyBenchGoal and ends with
// LY_BENCH_MAIN() instead of linking benchmark's own main; that main also runs the measurements a
// benchmark hands to a process of its own (BenchProcess.h), ends with a failure when a benchmark
// failed (SkipWithError), and makes the smoke run (BenchSupport.h): the benchmarks at their
// smallest first argument, one iteration each where they set none (explicit iteration counts go
// through LyBenchIterations).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "BenchProcess.h"
#include "BenchSupport.h"

struct TLyBenchGoal {
  std::string Goal;
  std::string Counter;  // the counter the goal is about; empty: the time
};

inline std::map<std::string, TLyBenchGoal>& LyBenchGoals() {
  static std::map<std::string, TLyBenchGoal> goals;
  return goals;
}

// AGoal is printed beside every run of the benchmark named AName (without its arguments), with
// the median time, and the median of ACounter when the goal is about a counter (a ratio).
inline void LyBenchGoal(const std::string& AName, const std::string& AGoal,
                        const std::string& ACounter = {}) {
  LyBenchGoals()[AName] = {AGoal, ACounter};
}

class TLyBenchReporter : public benchmark::ConsoleReporter {
 public:
  int Failures() const { return fFailures; }

  void ReportRuns(const std::vector<Run>& ARuns) override {
    ConsoleReporter::ReportRuns(ARuns);
    for (const Run& run : ARuns) {
      if (run.error_occurred) {
        ++fFailures;
        continue;
      }
      const std::string name = run.benchmark_name();
      const std::string family = name.substr(0, name.find('/'));
      auto goal = LyBenchGoals().find(family);
      // The median of repetitions, or the one run there is.
      const bool aggregate = run.run_type == Run::RT_Aggregate;
      if (aggregate && run.aggregate_name != "median") continue;
      if (!aggregate && run.repetitions > 1) continue;
      const double time = run.GetAdjustedRealTime();
      if (goal != LyBenchGoals().end()) {
        const std::string& counter = goal->second.Counter;
        const auto value = run.counters.find(counter);
        if (!counter.empty() && value != run.counters.end())
          std::printf("  %-50s %10.3f %-3s %s %.3f  goal %s\n", name.c_str(), time,
                      benchmark::GetTimeUnitString(run.time_unit), counter.c_str(), value->second.value,
                      goal->second.Goal.c_str());
        else
          std::printf("  %-50s %10.3f %-3s goal %s\n", name.c_str(), time,
                      benchmark::GetTimeUnitString(run.time_unit), goal->second.Goal.c_str());
      }
      const std::size_t slash = name.find('/');
      if (slash == std::string::npos) continue;
      const std::string size = name.substr(slash + 1, name.find_first_of("/_", slash + 1) - slash - 1);
      const long long count = std::atoll(size.c_str());
      if (count > 0) fTimes[family][count] = time;
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const auto& [family, times] : fTimes)
      for (const auto& [size, time] : times) {
        auto larger = times.find(size * 10);
        if (larger == times.end() || time <= 0) continue;
        std::printf("  %-50s %lld -> %lld: time x %.1f (10 = linear)\n", family.c_str(), size, larger->first,
                    larger->second / time);
      }
  }

 private:
  std::map<std::string, std::map<long long, double>> fTimes;
  int fFailures = 0;
};

// The argument of a part of a run's name ("8000", "tracks:8000"); false for a setting
// ("iterations:3", "manual_time") or a part of the benchmark's own name.
inline bool LyBenchNameArgument(const std::string& APart, long long& AValue) {
  for (const char* setting : {"iterations:", "repeats:", "min_time:", "min_warmup_time:", "threads:"})
    if (APart.rfind(setting, 0) == 0) return false;
  const std::size_t colon = APart.find(':');
  const std::string number = colon == std::string::npos ? APart : APart.substr(colon + 1);
  std::size_t used = 0;
  try {
    AValue = std::stoll(number, &used);
  } catch (const std::exception&) {
    return false;
  }
  return used == number.size();
}

// A filter of the runs ANames that a smoke run makes: of each benchmark, the runs at its smallest
// first argument (those of another argument beside it, modes, all run).
inline std::string LyBenchSmokeFilter(const std::vector<std::string>& ANames) {
  struct TRun {
    std::string Name;
    bool HasArgument = false;
    long long First = 0;
  };
  std::map<std::string, std::vector<TRun>> families;
  for (const std::string& name : ANames) {
    TRun run{name};
    std::string family;
    std::istringstream parts(name);
    for (std::string part; std::getline(parts, part, '/');) {
      long long value = 0;
      if (LyBenchNameArgument(part, value)) {
        if (!run.HasArgument) run.First = value;
        run.HasArgument = true;
      } else if (part.find(':') == std::string::npos && part.find("_time") == std::string::npos) {
        family += "/" + part;
      }
    }
    families[family].push_back(run);
  }
  std::string filter;
  for (const auto& [family, runs] : families) {
    long long smallest = runs.front().First;
    for (const TRun& run : runs) smallest = std::min(smallest, run.First);
    for (const TRun& run : runs) {
      if (run.HasArgument && run.First != smallest) continue;
      std::string quoted;
      for (char c : run.Name) {
        if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) quoted += '\\';
        quoted += c;
      }
      filter += (filter.empty() ? "^(" : "|") + quoted;
    }
  }
  return filter.empty() ? "^$" : filter + ")$";
}

// benchmark::Initialize over AArgv with AExtra flags after it; false (and a message) when an
// argument is not the library's.
inline bool LyBenchInitialize(int AArgc, char** AArgv, std::vector<std::string> AExtra) {
  static std::vector<std::vector<std::string>> kept;  // the library keeps pointers into argv
  std::vector<std::string>& arguments = kept.emplace_back(AArgv, AArgv + AArgc);
  arguments.insert(arguments.end(), AExtra.begin(), AExtra.end());
  static std::vector<std::vector<char*>> pointers;
  std::vector<char*>& argv = pointers.emplace_back();
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  int argc = static_cast<int>(arguments.size());
  benchmark::Initialize(&argc, argv.data());
  return !benchmark::ReportUnrecognizedArguments(argc, argv.data());
}

inline int LyBenchMain(int AArgc, char** AArgv) {
  if (const int child = LyBenchRunChildIfAsked(); child >= 0) return child;
  std::string filter;
  if (LyBenchSmoke()) {
    if (!LyBenchInitialize(AArgc, AArgv, {"--benchmark_list_tests=true"})) return 1;
    std::ostringstream listed;
    benchmark::ConsoleReporter lister;
    lister.SetOutputStream(&listed);
    lister.SetErrorStream(&listed);
    benchmark::RunSpecifiedBenchmarks(&lister);
    std::vector<std::string> names;
    std::istringstream lines(listed.str());
    for (std::string line; std::getline(lines, line);)
      if (!line.empty()) names.push_back(line);
    filter = LyBenchSmokeFilter(names);
    if (!LyBenchInitialize(AArgc, AArgv, {"--benchmark_list_tests=false", "--benchmark_min_time=0"}))
      return 1;
  } else {
    benchmark::Initialize(&AArgc, AArgv);
    if (benchmark::ReportUnrecognizedArguments(AArgc, AArgv)) return 1;
  }
  TLyBenchReporter reporter;
  if (filter.empty())
    benchmark::RunSpecifiedBenchmarks(&reporter);
  else
    benchmark::RunSpecifiedBenchmarks(&reporter, filter);
  benchmark::Shutdown();
  if (reporter.Failures() > 0) {
    std::fprintf(stderr, "%d benchmark run(s) failed\n", reporter.Failures());
    return 1;
  }
  return 0;
}

#define LY_BENCH_MAIN() \
  int main(int argc, char** argv) { return LyBenchMain(argc, argv); }
