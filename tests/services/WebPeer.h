#pragma once
// Starts the web-service peer (peer/web_peer.py) on 127.0.0.1 with a certificate made here by
// openssl, and talks to it by JSON lines. See the peer's docstring for the commands.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/TempFiles.h"
#include "services/IZtlWebServiceClient.h"
#include "tests/support/ChildProcess.h"

extern char** environ;

// The interpreter the build found for the peers (python3 on the PATH, resolved).
#ifndef LY_WEB_PEER_PYTHON
#define LY_WEB_PEER_PYTHON "python3"
#endif

// A Python peer on stdin/stdout: JSON lines in, JSON lines out.
class TPeerProcess {
 public:
  TPeerProcess(const std::string& AScript, const std::vector<std::string>& AArgs) {
    signal(SIGPIPE, SIG_IGN);
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, in[1]);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    const std::string script = std::string(LY_WEB_PEER_DIR) + "/" + AScript;
    std::vector<const char*> argv = {"python3", script.c_str()};
    for (const std::string& a : AArgs) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    const int rc =
        posix_spawnp(&fPid, LY_WEB_PEER_PYTHON, &fa, nullptr, const_cast<char**>(argv.data()), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(out[1]);
    fToPeer = in[1];
    fFromPeer = out[0];
    if (rc != 0) throw std::runtime_error("python3 could not be started");
  }

  ~TPeerProcess() {
    if (fToPeer >= 0) {
      const std::string quit = "{\"cmd\": \"quit\"}\n";
      (void)!write(fToPeer, quit.data(), quit.size());
      close(fToPeer);
    }
    if (fPid > 0) WaitForChildOrKill(fPid, std::chrono::seconds(15));
    if (fFromPeer >= 0) close(fFromPeer);
  }

  // Sends one command; answers the peer's JSON line.
  std::string Command(const std::string& AJson) {
    const std::string line = AJson + "\n";
    if (write(fToPeer, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
      throw std::runtime_error("the peer is gone");
    return ReadLine();
  }

  std::string ReadLine(std::chrono::seconds ATimeout = std::chrono::seconds(20)) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + ATimeout;
    for (;;) {
      pollfd p{fFromPeer, POLLIN, 0};
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0)
        throw std::runtime_error("the peer did not answer");
      char c;
      if (read(fFromPeer, &c, 1) != 1) throw std::runtime_error("the peer ended");
      if (c == '\n') return line;
      line += c;
    }
  }

 private:
  pid_t fPid = -1;
  int fToPeer = -1;
  int fFromPeer = -1;
};

// A certificate for 127.0.0.1 made by openssl in AFolder: {cert, key}. An elliptic-curve key:
// every test that starts a peer makes one, and an RSA key costs several times the CPU.
inline std::pair<std::string, std::string> MakePeerCertificate(const std::string& AFolder) {
  const std::string cert = AFolder + "cert.pem", key = AFolder + "key.pem";
  const std::string cmd =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=127.0.0.1 "
      "-addext subjectAltName=IP:127.0.0.1 -keyout '" +
      key + "' -out '" + cert + "' >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0)
    throw std::runtime_error("openssl could not make the peer's certificate");
  return {cert, key};
}

// Answers the number after "\"AName\": " in a JSON line, or the string in quotes after it.
inline std::string JsonField(const std::string& AJson, const std::string& AName) {
  const std::string tag = "\"" + AName + "\": ";
  const auto p = AJson.find(tag);
  if (p == std::string::npos) return {};
  auto b = p + tag.size();
  if (AJson[b] == '"') {
    const auto e = AJson.find('"', b + 1);
    return AJson.substr(b + 1, e - b - 1);
  }
  auto e = AJson.find_first_of(",}", b);
  return AJson.substr(b, e - b);
}

class TWebPeer {
 public:
  static constexpr const char* kNamespace = "http://services.example.test/";

  TWebPeer()
      : fFolder(platform::Temp::CreateTempFolder("peer")),
        fCert(MakePeerCertificate(fFolder)),
        CertFile(fCert.first),
        fProcess("web_peer.py", {fCert.first, fCert.second, kNamespace}) {
    const std::string hello = fProcess.ReadLine();
    Port = std::atoi(JsonField(hello, "port").c_str());
    if (Port <= 0) throw std::runtime_error("the web peer did not start: " + hello);
  }

  std::string BaseUrl() const { return "https://127.0.0.1:" + std::to_string(Port) + "/"; }
  std::string Command(const std::string& AJson) { return fProcess.Command(AJson); }
  std::string Requests() { return Command("{\"cmd\": \"requests\"}"); }

 private:
  std::string fFolder;
  std::pair<std::string, std::string> fCert;

 public:
  std::string CertFile;
  int Port = 0;

 private:
  TPeerProcess fProcess;
};

// A fixture whose tests share one web peer (its start is most of a short test's time): each test
// finds it as a fresh one would be, with the "normal" service, no routes and nothing recorded.
class TWebPeerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { fShared = new TWebPeer(); }
  static void TearDownTestSuite() {
    delete fShared;
    fShared = nullptr;
  }

  TWebPeer& Peer = ResetShared();

 private:
  static TWebPeer& ResetShared() {
    if (fShared == nullptr) throw std::runtime_error("the web peer did not start");
    const std::string answer = fShared->Command("{\"cmd\": \"reset\"}");
    if (answer != "{\"ok\": true}") throw std::runtime_error("the web peer was not reset: " + answer);
    return *fShared;
  }
  static inline TWebPeer* fShared = nullptr;
};

// What the client's events saw of a call, in order: "before", "write d/t", "read d/t", "after".
struct TCallRecorder {
  std::vector<std::string> Seen;
  const void* Client = nullptr;
  bool OtherSender = false;
  template <typename TClient>
  void Attach(TClient& AClient) {
    Client = &AClient;
    AClient.OnBeforeWebServiceCall = [this](void* ASender) { Note(ASender, "before"); };
    AClient.OnAfterWebServiceCall = [this](void* ASender) { Note(ASender, "after"); };
    AClient.OnProgress = [this](void* ASender, TWebServiceDataDirection ADirection, int32_t ADone,
                                int32_t ATotal) {
      Note(ASender, std::string(ADirection == TWebServiceDataDirection::ddWrite ? "write " : "read ") +
                        std::to_string(ADone) + "/" + std::to_string(ATotal));
    };
  }
  void Note(void* ASender, const std::string& AWhat) {
    OtherSender = OtherSender || ASender != Client;
    Seen.push_back(AWhat);
  }
  // Before, the request going out, the answer coming in, after: each step once, in that order,
  // progress ending with done equal to total.
  ::testing::AssertionResult WholeCall() const {
    std::string order;
    for (const std::string& s : Seen) {
      const char step = s[0];
      if (order.empty() || order.back() != step) order += step;
    }
    if (order != "bwra") return ::testing::AssertionFailure() << "order " << order;
    for (const char* direction : {"write ", "read "}) {
      std::string last;
      for (const std::string& s : Seen)
        if (s.rfind(direction, 0) == 0) last = s.substr(std::string(direction).size());
      const auto slash = last.find('/');
      if (last.substr(0, slash) != last.substr(slash + 1))
        return ::testing::AssertionFailure() << direction << "ends at " << last;
    }
    if (OtherSender) return ::testing::AssertionFailure() << "another sender";
    return ::testing::AssertionSuccess();
  }
};
