#pragma once
// Starts the web-service peer (peer/web_peer.py) on 127.0.0.1 with a certificate made here by
// openssl, and talks to it by JSON lines. See the peer's docstring for the commands.

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/TempFiles.h"

extern char** environ;

class TWebPeer {
 public:
  static constexpr const char* kNamespace = "http://services.example.test/";

  TWebPeer() {
    signal(SIGPIPE, SIG_IGN);
    fFolder = platform::Temp::CreateTempFolder("peer");
    CertFile = fFolder + "cert.pem";
    const std::string key = fFolder + "key.pem";
    const std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 "
                            "-addext subjectAltName=IP:127.0.0.1 -keyout '" + key + "' -out '" + CertFile +
                            "' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("openssl could not make the peer's certificate");
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, in[1]);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    const std::string script = std::string(LY_WEB_PEER_DIR) + "/web_peer.py";
    const char* argv[] = {"python3", script.c_str(), CertFile.c_str(), key.c_str(), kNamespace, nullptr};
    const int rc = posix_spawnp(&fPid, "python3", &fa, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(out[1]);
    fToPeer = in[1];
    fFromPeer = out[0];
    if (rc != 0) throw std::runtime_error("python3 could not be started");
    const std::string hello = ReadLine();
    const auto p = hello.find("\"port\": ");
    if (p == std::string::npos) throw std::runtime_error("the web peer did not start: " + hello);
    Port = std::atoi(hello.c_str() + p + 8);
  }

  ~TWebPeer() {
    if (fToPeer >= 0) {
      const std::string quit = "{\"cmd\": \"quit\"}\n";
      (void)!write(fToPeer, quit.data(), quit.size());
      close(fToPeer);
    }
    if (fPid > 0) {
      int status = 0;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (waitpid(fPid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
          kill(fPid, SIGKILL);
          waitpid(fPid, &status, 0);
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    if (fFromPeer >= 0) close(fFromPeer);
  }

  std::string BaseUrl() const { return "https://127.0.0.1:" + std::to_string(Port) + "/"; }

  // Sends one command; answers the peer's JSON line.
  std::string Command(const std::string& AJson) {
    const std::string line = AJson + "\n";
    if (write(fToPeer, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
      throw std::runtime_error("the web peer is gone");
    return ReadLine();
  }

  std::string Requests() { return Command("{\"cmd\": \"requests\"}"); }

  int Port = 0;
  std::string CertFile;

 private:
  std::string ReadLine() {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
      pollfd p{fFromPeer, POLLIN, 0};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0)
        throw std::runtime_error("the web peer did not answer");
      char c;
      if (read(fFromPeer, &c, 1) != 1) throw std::runtime_error("the web peer ended");
      if (c == '\n') return line;
      line += c;
    }
  }

  std::string fFolder;
  pid_t fPid = -1;
  int fToPeer = -1;
  int fFromPeer = -1;
};
