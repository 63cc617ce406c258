#pragma once
// Measurements in a process of their own, so each starts on a fresh heap as a user's first load
// after start-up does. The benchmark program runs itself again with LY_BENCH_CHILD naming a
// measurement registered with LyBenchChild and LY_BENCH_CHILD_ARG its argument; LY_BENCH_MAIN()
// hands such a run to the measurement, which answers with named figures, one "name value" line
// each on its standard output, and the program ends there.

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

extern char** environ;

using TLyBenchFigures = std::map<std::string, double>;
using TLyBenchChildMeasurement = TLyBenchFigures (*)(const std::string& AArgument);

inline std::map<std::string, TLyBenchChildMeasurement>& LyBenchChildren() {
  static std::map<std::string, TLyBenchChildMeasurement> children;
  return children;
}

// Registers AMeasurement under AName; returns true so it can initialise a constant.
inline bool LyBenchChild(const std::string& AName, TLyBenchChildMeasurement AMeasurement) {
  LyBenchChildren()[AName] = AMeasurement;
  return true;
}

// Runs the measurement AName with AArgument in a new process of this program and returns its
// figures. Throws when the process fails.
inline TLyBenchFigures LyBenchInFreshProcess(const std::string& AName, const std::string& AArgument) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry; ++entry) {
    const std::string text = *entry;
    if (text.rfind("LY_BENCH_CHILD", 0) != 0) environment.push_back(text);
  }
  environment.push_back("LY_BENCH_CHILD=" + AName);
  environment.push_back("LY_BENCH_CHILD_ARG=" + AArgument);
  std::vector<char*> envp;
  for (std::string& text : environment) envp.push_back(text.data());
  envp.push_back(nullptr);
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
  posix_spawn_file_actions_addclose(&actions, pipeEnds[1]);
  char self[] = "/proc/self/exe";
  char* argv[] = {self, nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, self, &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(pipeEnds[1]);
  std::string output;
  char buffer[4096];
  ssize_t got = 0;
  while (spawned == 0 && (got = read(pipeEnds[0], buffer, sizeof buffer)) > 0)
    output.append(buffer, static_cast<std::size_t>(got));
  close(pipeEnds[0]);
  int status = 0;
  if (spawned != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("the measurement " + AName + " failed in its own process");
  TLyBenchFigures figures;
  std::istringstream lines(output);
  std::string name;
  double value = 0;
  while (lines >> name >> value) figures[name] = value;
  return figures;
}

// In a process started by LyBenchInFreshProcess: runs the measurement and returns the exit
// code; otherwise -1.
inline int LyBenchRunChildIfAsked() {
  const char* name = std::getenv("LY_BENCH_CHILD");
  if (!name) return -1;
  const auto found = LyBenchChildren().find(name);
  if (found == LyBenchChildren().end()) return 2;
  const char* argument = std::getenv("LY_BENCH_CHILD_ARG");
  try {
    for (const auto& [figure, value] : found->second(argument ? argument : ""))
      std::printf("%s %.9g\n", figure.c_str(), value);
  } catch (const std::exception& AError) {
    std::fprintf(stderr, "%s\n", AError.what());
    return 1;
  }
  std::fflush(stdout);
  return 0;
}

// One pair of measurements: ALoad ("load") and its yardstick ("sqlite"), each with AArgument and
// each in a new process; which goes first alternates with ATurn. Returns the figures of both.
inline std::pair<TLyBenchFigures, TLyBenchFigures> LyBenchPairInFreshProcesses(const std::string& AArgument,
                                                                               std::size_t ATurn) {
  TLyBenchFigures load, sqlite;
  if (ATurn % 2 == 0) {
    sqlite = LyBenchInFreshProcess("sqlite", AArgument);
    load = LyBenchInFreshProcess("load", AArgument);
  } else {
    load = LyBenchInFreshProcess("load", AArgument);
    sqlite = LyBenchInFreshProcess("sqlite", AArgument);
  }
  return {load, sqlite};
}

// The median of AValues (0 for none).
inline double LyBenchMedian(std::vector<double> AValues) {
  if (AValues.empty()) return 0;
  std::sort(AValues.begin(), AValues.end());
  const std::size_t half = AValues.size() / 2;
  return AValues.size() % 2 ? AValues[half] : (AValues[half - 1] + AValues[half]) / 2;
}

// Times each iteration of AState as one such pair (the load's time), and sets the counters
// "load<ASuffix>" and "sqlite<ASuffix>" (medians, seconds times AScale) and "x_sqlite" (the median
// of the pairs' ratios). Returns the load figures of the last pair.
inline TLyBenchFigures LyBenchTimeFreshPairs(benchmark::State& AState, const std::string& AArgument,
                                             const std::string& ASuffix, double AScale) {
  std::vector<double> loads, sqlites, ratios;
  TLyBenchFigures load;
  for (auto _ : AState) {
    TLyBenchFigures sqlite;
    std::tie(load, sqlite) = LyBenchPairInFreshProcesses(AArgument, loads.size());
    AState.SetIterationTime(load["seconds"]);
    loads.push_back(load["seconds"]);
    sqlites.push_back(sqlite["seconds"]);
    ratios.push_back(load["seconds"] / sqlite["seconds"]);
  }
  AState.counters["load" + ASuffix] = LyBenchMedian(loads) * AScale;
  AState.counters["sqlite" + ASuffix] = LyBenchMedian(sqlites) * AScale;
  AState.counters["x_sqlite"] = LyBenchMedian(ratios);
  return load;
}
