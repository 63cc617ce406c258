#pragma once
// Starts the fake device peer (fake_device.py beside this file) for a test or a benchmark and
// points the iOS device library at it: while the object lives, USBMUXD_SOCKET_ADDRESS names the
// peer's socket. Control commands go to the peer's stdin as JSON lines; each answer is one JSON
// line. See README.md for the configuration.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"

extern char** environ;

class TFakeDevicePeer {
 public:
  // AFolder (ending in "/") receives the configuration, the socket and the peer's log.
  TFakeDevicePeer(const std::string& AFolder, const std::string& AConfigJson)
      : fConfigPath(AFolder + "peer-config.json"),
        fSocketPath(AFolder + "usbmuxd.sock"),
        fLogPath(AFolder + "peer.log") {
    signal(SIGPIPE, SIG_IGN);  // a peer that died must fail the test, not kill it
    std::ofstream(fConfigPath) << AConfigJson;
    Start();
    if (const char* old = std::getenv("USBMUXD_SOCKET_ADDRESS")) fOldAddress = old;
    setenv("USBMUXD_SOCKET_ADDRESS", ("UNIX:" + fSocketPath).c_str(), 1);
  }

  ~TFakeDevicePeer() {
    if (fOldAddress)
      setenv("USBMUXD_SOCKET_ADDRESS", fOldAddress->c_str(), 1);
    else
      unsetenv("USBMUXD_SOCKET_ADDRESS");
    if (fToPeer >= 0) {
      WriteAll("{\"cmd\": \"quit\"}\n");
      close(fToPeer);
    }
    if (fPid > 0) WaitForChildOrKill(fPid, std::chrono::seconds(5));
    if (fFromPeer >= 0) close(fFromPeer);
  }

  TFakeDevicePeer(const TFakeDevicePeer&) = delete;
  TFakeDevicePeer& operator=(const TFakeDevicePeer&) = delete;

  // Sends one command (a JSON object) and returns the peer's answer line.
  std::string Command(const std::string& AJson) {
    WriteAll(AJson + "\n");
    return ReadLine(std::chrono::seconds(30));
  }

  const std::string& SocketPath() const { return fSocketPath; }
  const std::string& LogPath() const { return fLogPath; }

  // A JSON string literal for a text.
  static std::string Json(const std::string& AText) {
    std::string result = "\"";
    for (const char c : AText) {
      switch (c) {
        case '"':
          result += "\\\"";
          break;
        case '\\':
          result += "\\\\";
          break;
        case '\n':
          result += "\\n";
          break;
        case '\r':
          result += "\\r";
          break;
        case '\t':
          result += "\\t";
          break;
        default:
          if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            result += escaped;
          } else {
            result += c;
          }
      }
    }
    return result + "\"";
  }

  // The device's side of a backup that sends the backup written in AFolder (ending in "/") and
  // finishes: the folders made, every file uploaded, then success. AIdToDevicePath gives the
  // device path of a file by its file name in the backup; other files go as "/" + their path
  // in the folder.
  static std::string BackupSendScript(const std::string& AUdid, const std::string& AFolder,
                                      const std::map<std::string, std::string>& AIdToDevicePath) {
    auto step = [](const std::string& AOp, const std::string& ARest) {
      return "{\"op\": \"" + AOp + "\", " + ARest + "}";
    };
    std::string script = step("mkdir", "\"path\": " + Json(AUdid));
    std::string files;
    std::vector<std::filesystem::path> entries;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(AFolder))
      entries.push_back(entry.path());
    std::sort(entries.begin(), entries.end());  // folders before what they hold
    for (const auto& entry : entries) {
      const std::string relative = entry.string().substr(AFolder.size());
      if (std::filesystem::is_directory(entry)) {
        script += ", " + step("mkdir", "\"path\": " + Json(AUdid + "/" + relative));
        continue;
      }
      const auto known = AIdToDevicePath.find(entry.filename().string());
      const std::string devicePath = known != AIdToDevicePath.end() ? known->second : "/" + relative;
      files += std::string(files.empty() ? "" : ", ") + "{\"device\": " + Json(devicePath) +
               ", \"path\": " + Json(AUdid + "/" + relative) + ", \"source\": " + Json(entry.string()) + "}";
    }
    return script + ", " + step("upload", "\"files\": [" + files + "]") + ", " +
           step("finish", "\"code\": 0");
  }

  static std::string ScriptPath() {
    std::filesystem::path here = std::filesystem::path(__FILE__).parent_path();
    // A shared compiler cache compiles with paths relative to the build folder, which is the
    // parent of the folder holding the running test or benchmark program. (A definition naming
    // the source folder would keep the cache from being shared between checkouts.)
    if (here.is_relative())
      here = std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / here;
    return (here / "fake_device.py").lexically_normal().string();
  }

 private:
  void Start() {
    int toPeer[2];
    int fromPeer[2];
    if (pipe2(toPeer, O_CLOEXEC) != 0 || pipe2(fromPeer, O_CLOEXEC) != 0)
      throw std::runtime_error("cannot make pipes for the fake device peer");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toPeer[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromPeer[1], 1);
    const std::string script = ScriptPath();
    // Debian's interpreter (the package list installs it); a PATH lookup only where it is not.
    const char* python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
    // -B: no byte-code files in the source tree.
    const char* argv[] = {python,
                          "-B",
                          script.c_str(),
                          "--socket",
                          fSocketPath.c_str(),
                          "--config",
                          fConfigPath.c_str(),
                          "--log",
                          fLogPath.c_str(),
                          nullptr};
    const int error = posix_spawnp(&fPid, python, &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(toPeer[0]);
    close(fromPeer[1]);
    fToPeer = toPeer[1];
    fFromPeer = fromPeer[0];
    if (error != 0) {
      fPid = 0;
      throw std::runtime_error("cannot start python3 for the fake device peer");
    }
    std::string ready;
    try {
      ready = ReadLine(std::chrono::seconds(30));
    } catch (const std::exception&) {
    }
    if (ready.find("\"ready\": true") == std::string::npos) {
      // The destructor does not run for a constructor that raises.
      kill(fPid, SIGKILL);
      waitpid(fPid, nullptr, 0);
      close(fToPeer);
      close(fFromPeer);
      throw std::runtime_error("the fake device peer did not start: " + ready + PeerLog());
    }
  }

  std::string PeerLog() const {
    std::ifstream in(fLogPath);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  void WriteAll(const std::string& AText) {
    std::size_t done = 0;
    while (done < AText.size()) {
      const ssize_t written = write(fToPeer, AText.data() + done, AText.size() - done);
      if (written <= 0) throw std::runtime_error("the fake device peer is gone");
      done += static_cast<std::size_t>(written);
    }
  }

  std::string ReadLine(std::chrono::milliseconds ATimeout) {
    const auto deadline = std::chrono::steady_clock::now() + ATimeout;
    while (true) {
      const std::size_t end = fBuffer.find('\n');
      if (end != std::string::npos) {
        std::string line = fBuffer.substr(0, end);
        fBuffer.erase(0, end + 1);
        return line;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) throw std::runtime_error("the fake device peer does not answer");
      pollfd fd{fFromPeer, POLLIN, 0};
      if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[4096];
      const ssize_t count = read(fFromPeer, chunk, sizeof chunk);
      if (count <= 0) throw std::runtime_error("the fake device peer ended");
      fBuffer.append(chunk, static_cast<std::size_t>(count));
    }
  }

  std::string fConfigPath;
  std::string fSocketPath;
  std::string fLogPath;
  pid_t fPid = 0;
  int fToPeer = -1;
  int fFromPeer = -1;
  std::string fBuffer;
  std::optional<std::string> fOldAddress;
};
