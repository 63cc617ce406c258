#pragma once
// Shared pieces of the transfer tests: options the test sets, running a task to its end, reading
// and listing files, reading files back with Python, and making sound files with the ffmpeg tool.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "foundation/IOptionsPersist.h"
#include "platform/MainThread.h"
#include "platform/Processes.h"
#include "platform/TempFiles.h"
#include "support/TestFiles.h"
#include "transfer/IMediaTransferTasks.h"

namespace transfer_test {

// Options as the test sets them; detailed logging on unless switched off.
class TFixedOptions : public IOptionsPersist {
 public:
  void Load(TOptions& AOptions) override { AOptions = Options; }
  void Save(const TOptions& AOptions) override { Options = AOptions; }
  TOptions Options{0, true, false, "", ""};
};

// Starts the task and waits (bounded) until its thread has finished.
inline bool RunToEnd(IAsyncTask& ATask, std::chrono::seconds ATimeout = std::chrono::seconds(60)) {
  ATask.StartTask();
  return platform::MainThread::WaitUntil([&] { return ATask.GetTaskFinished(); }, ATimeout);
}

inline std::string ReadFile(const std::string& AName) {
  std::ifstream in(AName, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs a Python program under the system's interpreter with one argument and returns what it
// printed: the way the tests read a file back with another program's library.
inline std::string RunPython(const std::string& AProgram, const std::string& AArgument) {
  const std::string script = platform::Temp::CreateTempFile(".py", "vcard");
  std::ofstream(script) << AProgram;
  const std::string command = "/usr/bin/python3 '" + script + "' '" + AArgument + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return "cannot run python3";
  std::string output;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  pclose(pipe);
  return output;
}

using ::FilesBelow;
using ::WriteFile;

// Runs the ffmpeg tool quietly with AArgs; the test fails when it fails.
inline void RunFfmpeg(const std::vector<std::string>& AArgs) {
  std::vector<std::string> argv{"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y"};
  argv.insert(argv.end(), AArgs.begin(), AArgs.end());
  auto child = platform::Processes::Spawn("ffmpeg", argv);
  ASSERT_TRUE(child.Wait(std::chrono::minutes(2)));
  ASSERT_EQ(0, child.ExitCode()) << "ffmpeg failed making " << AArgs.back();
}

// An MP3 of a tone: ASeconds long at AKbps kbit/s, with the tags given (ffmpeg's metadata keys:
// title, artist, album, track, disc).
inline void MakeMp3(const std::string& AName, int ASeconds, int AKbps,
                    const std::vector<std::pair<std::string, std::string>>& ATags = {}) {
  std::filesystem::create_directories(std::filesystem::path(AName).parent_path());
  std::vector<std::string> args{
      "-f",   "lavfi",      "-i",   "sine=frequency=440:duration=" + std::to_string(ASeconds),
      "-c:a", "libmp3lame", "-b:a", std::to_string(AKbps) + "k"};
  for (const auto& [key, value] : ATags) {
    args.push_back("-metadata");
    args.push_back(key + "=" + value);
  }
  args.push_back(AName);
  RunFfmpeg(args);
}

}  // namespace transfer_test
