#pragma once
// The console report of a benchmark program, with each goal beside its figure and, for every
// benchmark run at two sizes a decade apart, the ratio of their times: about 10 means the work
// grows with the size, about 100 that it grows with its square.
//
// A program registers its goals (in the benchmark's time unit) with LyBenchGoal and ends with
// LY_BENCH_MAIN() instead of linking benchmark's own main; that main also runs the measurements a
// benchmark hands to a process of its own (BenchProcess.h).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "BenchProcess.h"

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
  void ReportRuns(const std::vector<Run>& ARuns) override {
    ConsoleReporter::ReportRuns(ARuns);
    for (const Run& run : ARuns) {
      if (run.error_occurred) continue;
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
};

#define LY_BENCH_MAIN()                                                       \
  int main(int argc, char** argv) {                                           \
    if (const int child = LyBenchRunChildIfAsked(); child >= 0) return child; \
    benchmark::Initialize(&argc, argv);                                       \
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;         \
    TLyBenchReporter reporter;                                                \
    benchmark::RunSpecifiedBenchmarks(&reporter);                             \
    benchmark::Shutdown();                                                    \
    return 0;                                                                 \
  }
