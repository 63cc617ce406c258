// The checker's log file: encoding, header, entries and rollover.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "checker/DebugLog.h"
#include "checker/PersistentStorage.h"
#include "platform/Registry.h"
#include "platform/TempFiles.h"
#include "platform/TextUtils.h"
#include "services/WebPeer.h"

using namespace checker;

namespace {

class CheckerLog : public ::testing::Test {
 protected:
  void SetUp() override {
    Folder = platform::Temp::CreateTempFolder("chklog") + "ZTL/Kestrun/Logs/";
    // A static setting, so it is set again before each test creates its log.
    TDebugLog::DeleteDelayMs = 1;
  }
  void TearDown() override {
    // The global log is freed first, so its file is closed before the folder goes and the next
    // test's InitDebugLog starts a new log.
    FreeDebugLog();
    // Three parent_path steps from the trailing-slash path end at the ZTL folder. The first step
    // only drops the empty name after the slash, giving ".../Logs", then ".../Kestrun", then
    // ".../ZTL".
    std::filesystem::remove_all(std::filesystem::path(Folder).parent_path().parent_path().parent_path());
  }
  static std::string Bytes(const std::string& APath) {
    std::ifstream in(APath, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // The file's text without its mark; fails the test when the mark is missing.
  static std::string Text(const std::string& APath) {
    const std::string bytes = Bytes(APath);
    // Every log file starts with the UTF-16LE mark FF FE. The rest is converted so the tests can
    // compare plain UTF-8 text.
    EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE") << APath;
    return platform::Text::Utf16LEBytesToUtf8(bytes.substr(2));
  }
  std::string Folder;
};

TEST_F(CheckerLog, HeaderAndEntries) {
  // The arguments are the folder, the log's name, the context shown in the header, a 4 MiB size
  // limit, and product -1. With -1 the header asks no service for a version, as the next test
  // shows.
  InitDebugLog(Folder, "Kestrun", "Kestrun - entry point", 4194304, -1);
  LogMethodMessage("hello é", "TZTLWebServiceClientWrapper", "RaiseIfServiceNotReachable");
  // Only an entry from a thread other than the one that began the log carries a "[0x…]" thread
  // field, as the expected text shows.
  std::thread([] { LogMessage("from a worker", "Ctx"); }).join();
  // Called outside any catch, so the error handling adds its own HandleException entry after this
  // one.
  LogMethodError("GetProductNews failed: x", eoSilent, "CheckForNews", "TMainForm");
  LogMessageFmt("Ctx", "%d of %s", 3, "four");
  LogMethodMessageFmt("TChecks", "RunAllChecks", "%s: %u products", "done", 2u);

  const std::string text = Text(Folder + "Kestrun.log");
  // regex_match must cover the whole text, so an extra, missing or reordered line fails the test.
  const std::regex expected(
      "Begin logger initialization\\.\\.\\.\r\n"
      "Initializing thread ID = 0x[0-9a-f]+ - Context: Kestrun - entry point\r\n"
      "Executable: /[^\r]+\r\n"
      "Version: \\d+\\.\\d+\\.\\d+\\.\\d+\r\n"
      "Maximum filesize set to 4194304 bytes\r\n"
      "ME not enabled\r\nEL not enabled\r\nEnd logger initialization\r\n"
      "\\[\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d:\\d{3}\\] "
      "\\[TZTLWebServiceClientWrapper\\.RaiseIfServiceNotReachable\\] hello é\r\n"
      "\\[[^\\]]+\\] \\[0x[0-9a-f]+\\] \\[Ctx\\] from a worker\r\n"
      "\\[[^\\]]+\\] \\[TMainForm\\.CheckForNews\\] GetProductNews failed: x\r\n"
      // Outside a handler and without a debugger, the error handling writes one entry of its own.
      "\\[[^\\]]+\\] \\[TDebugLog\\.HandleException\\] LogError called without an exception\r\n"
      "\\[[^\\]]+\\] \\[Ctx\\] 3 of four\r\n"
      "\\[[^\\]]+\\] \\[TChecks\\.RunAllChecks\\] done: 2 products\r\n");
  EXPECT_TRUE(std::regex_match(text, expected)) << text;
}

// The header asks the web service for the product's current version, for products above 0 only.
TEST_F(CheckerLog, HeaderAsksTheServiceForTheCurrentProductVersion) {
  // The registry root is placed in the same temporary folder, beside ZTL.
  const std::string registry = Folder.substr(0, Folder.find("ZTL/")) + "registry";
  setenv("LY_REGISTRY_ROOT", registry.c_str(), 1);
  TWebPeer peer;
  peer.Command(R"({"cmd": "service", "mode": "normal", "versions": [[5, 9, 9, 9, 9], [13, 2, 3, 4, 5]]})");
  const auto header = [&] {
    const std::string text = Text(Folder + "Kestrun.log");
    return text.substr(0, text.find("End logger initialization"));
  };

  // Not configured: the failure is one header line and the version stays zero.
  InitDebugLog(Folder, "Kestrun", "start", 4194304, 13);
  EXPECT_EQ(GetDebugLog()->CurrentProductVersion().ToStr(), "0.0.0.0");
  EXPECT_NE(
      header().find(
          "bytes\r\n"
          "Failed to load current product version - EServiceUnreachable:EchoTest failed - ENotConfigured:The web service is not configured (\"WebServiceEndpoint\")\"\r\n"
          "ME not enabled\r\n"),
      std::string::npos)
      << header();
  FreeDebugLog();
  std::filesystem::remove_all(Folder);

  // The machine key is created if absent (true) and filled with the peer's address, namespace and
  // certificate. The next InitDebugLog reads these settings.
  auto key = platform::Registry::OpenKey(platform::Registry::THive::LocalMachine, "Software\\ZTL\\Kestrun",
                                         platform::Registry::TAccess::ReadWrite, true);
  key->WriteString("WebServiceEndpoint", peer.BaseUrl());
  key->WriteString("WebServiceNamespace", TWebPeer::kNamespace);
  key->WriteString("CertificateAuthorityFile", peer.CertFile);
  InitDebugLog(Folder, "Kestrun", "start", 4194304, 13);
  EXPECT_EQ(GetDebugLog()->CurrentProductVersion().ToStr(), "2.3.4.5");
  EXPECT_EQ(header().find("Failed"), std::string::npos) << header();
  FreeDebugLog();
  EXPECT_NE(peer.Requests().find("GetProductVersions"), std::string::npos);

  // The checker itself (-1) never asks.
  std::filesystem::remove_all(Folder);
  // The peer's request record so far; an unchanged size shows that product -1 sent nothing.
  const std::size_t before = peer.Requests().size();
  InitDebugLog(Folder, "Kestrun", "start", 4194304, -1);
  EXPECT_EQ(GetDebugLog()->CurrentProductVersion().ToStr(), "0.0.0.0");
  EXPECT_EQ(peer.Requests().size(), before);
  unsetenv("LY_REGISTRY_ROOT");
}

TEST_F(CheckerLog, HandledExceptionIsShownUnlessSilent) {
  InitDebugLog(Folder, "Kestrun", "start", 4194304, -1);
  std::vector<std::string> boxes;
  // Captures each message box as "caption|text" instead of showing it.
  GetDebugLog()->ShowMessageBox = [&](const std::string& ACaption, const std::string& AText) {
    boxes.push_back(ACaption + "|" + AText);
  };
  try {
    throw std::runtime_error("bad");
  } catch (...) {
    LogMethodError("silent", eoSilent, "M", "C");
    LogMethodError("loud", 0, "M", "C");
  }
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0],
            "Kestrun Error|An unexpected error has occured:\r\n\r\nruntime_error : bad\r\n\r\n"
            "If this continues, please contact ZTL technical support.");
  // With an exception being handled, no "called without an exception" entry is written.
  EXPECT_EQ(Text(Folder + "Kestrun.log").find("LogError called without"), std::string::npos);
}

TEST_F(CheckerLog, FileWithoutMarkIsReplacedAndFullFileRollsOver) {
  std::filesystem::create_directories(Folder);
  std::ofstream(Folder + "Kestrun.log") << "plain old text\n";
  std::ofstream(Folder + "archive_Kestrun.log") << "older archive";
  // The old file lacks the FF FE mark, so it is replaced rather than added to. The 600-byte limit
  // makes a rollover come after a few entries.
  InitDebugLog(Folder, "Kestrun", "start", 600, -1);
  EXPECT_EQ(Text(Folder + "Kestrun.log").find("plain old"), std::string::npos);

  // Each entry is well over 100 bytes; the one that finds the file at or past 600 bytes still
  // goes in, and the next starts a new file.
  std::uintmax_t before = 0;
  int written = 0;
  // The file's size is read before each entry. The loop stops once it reaches 600 bytes, and the
  // 50-entry bound keeps it from running forever.
  while (std::filesystem::exists(Folder + "Kestrun.log") &&
         (before = std::filesystem::file_size(Folder + "Kestrun.log")) < 600 && written < 50) {
    LogMessage("entry " + std::to_string(written++), "C");
  }
  ASSERT_GE(before, 600u);
  // This entry still goes into the full file, which then becomes the archive and replaces the
  // older archive. The new Kestrun.log holds only its mark.
  LogMessage("entry " + std::to_string(written++), "C");
  const std::string archive = Text(Folder + "archive_Kestrun.log");
  EXPECT_NE(archive.find("entry " + std::to_string(written - 1) + "\r\n"), std::string::npos);
  EXPECT_EQ(archive.find("older archive"), std::string::npos);
  EXPECT_EQ(Bytes(Folder + "Kestrun.log"), "\xFF\xFE");
  LogMessage("next", "C");
  EXPECT_NE(Text(Folder + "Kestrun.log").find("[C] next\r\n"), std::string::npos);
}

TEST_F(CheckerLog, ClassNamesDropTheirNamespaces) {
  // The namespace is dropped, so std::runtime_error gives "runtime_error".
  EXPECT_EQ(ExceptionClassName(std::runtime_error("x")), "runtime_error");
  EXPECT_EQ(ExceptionClassName(std::system_error(std::make_error_code(std::errc::io_error))), "system_error");
  EXPECT_EQ(ExceptionClassName(EStorageError("x")), "EStorageError");
}

}  // namespace
