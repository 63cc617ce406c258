/*
 * Tests for a registry kept as one text file per hive, under a root folder that LY_REGISTRY_ROOT
 * names. The fixture points that variable at a fresh temporary folder before each test and removes
 * it afterwards, so each test begins with no hive file. Tests write through key handles and read
 * back, sometimes from a copy under a new root or from forked child processes, so every read has
 * to come from the file. They also check the file's text, its permissions, case folding of paths,
 * and how a corrupt hive is set aside and reported.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/Registry.h"
#include "platform/TempFiles.h"
#include "support/TestFiles.h"

using namespace platform::Registry;
namespace fs = std::filesystem;

namespace {

// Finds set-aside copies of the user hive by name prefix; rfind with position 0 only matches at
// the start. Sorting gives a stable order, although the corrupt-hive test accepts either order.
std::vector<std::string> CorruptFiles(const std::string& AFolder) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(AFolder))
    if (entry.path().filename().string().rfind("HKEY_CURRENT_USER.txt.corrupt-", 0) == 0)
      found.push_back(entry.path().string());
  std::sort(found.begin(), found.end());
  return found;
}

// Runs AWork in a child process; true when it finished without an exception.
template <typename TWork>
pid_t StartChild(TWork AWork) {
  // The forked child has a copy of the whole test process. It runs AWork, exits with 1 if AWork
  // threw a std::exception and with 0 otherwise, and never returns here. The parent only gets the
  // pid.
  const pid_t pid = fork();
  if (pid == 0) {
    int code = 0;
    try {
      AWork();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "child: %s\n", e.what());
      code = 1;
    }
    // _exit skips atexit handlers and stdio flushing, so the child does not run the test
    // framework's shutdown or print the parent's buffered output a second time.
    _exit(code);
  }
  return pid;
}

// A child counts as successful only when waitpid reaped this pid, it exited normally (not by a
// signal), and its status is 0. A child whose work threw, or that a signal killed, counts as
// failed.
bool ChildSucceeded(pid_t APid) {
  int status = 0;
  return waitpid(APid, &status, 0) == APid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class Registry : public ::testing::Test {
 protected:
  void SetUp() override {
    fRoot = platform::Temp::CreateTempFolder("registry");
    // The overwrite flag is 1, so each test replaces the previous test's root with its own empty
    // folder.
    setenv("LY_REGISTRY_ROOT", fRoot.c_str(), 1);
    // What earlier tests reported without a listener is no business of this one.
    SetDiagnosticHandler([](const std::string&) {});
    SetDiagnosticHandler(nullptr);
  }
  void TearDown() override {
    // Later tests in the same process fall back to the default hive location only if this variable
    // is gone.
    unsetenv("LY_REGISTRY_ROOT");
    SetDiagnosticHandler(nullptr);
  }
  // HiveFileLocations checks that GetHiveFilePath gives exactly this string.
  std::string HivePath() const { return fRoot + "HKEY_CURRENT_USER.txt"; }
  std::string fRoot;
};

// Packs in what a line-based text format must escape: a newline, CR, tab, backslash, quotes, a
// 0x01 byte, bytes that are not valid UTF-8, and an embedded NUL. The NUL is appended as
// std::string(1, '\0') because a literal would end at it.
const std::string kTricky = std::string("line1\nline2\r\t\\ \"quoted\" caf\xC3\xA9 \x01 bad:\xFF\xC3 nul:") +
                            std::string(1, '\0') + "end";

}  // namespace

TEST_F(Registry, EveryValueTypeSurvivesTheFile) {
  std::vector<std::uint8_t> allBytes;
  // All 256 byte values, so the binary encoding is checked for every byte.
  for (int i = 0; i < 256; ++i) allBytes.push_back(static_cast<std::uint8_t>(i));
  const std::vector<std::string> list = {"first", "", kTricky, "a,\"b\""};
  {
    // The last argument creates any missing keys along the path. ReadWrite is needed because
    // read-only handles throw on writes.
    auto key = OpenKey(THive::CurrentUser, "Software\\ZTL\\Lyrabox\\8", TAccess::ReadWrite, true);
    ASSERT_TRUE(key);
    key->WriteString("Text", kTricky);
    key->WriteString("Empty", "");
    // The empty name is the key's default value, written as "@" in a hive file.
    key->WriteString("", "the default value");
    key->WriteExpandString("Expand", "%HOME%\\Music");
    key->WriteDWord("DWord", 0xFFFFFFFFu);
    key->WriteQWord("QWord", 0xFFFFFFFFFFFFFFFFull);
    key->WriteBinary("Binary", allBytes);
    // Empty binary and empty multi-string values must still exist afterwards with their type, and
    // not disappear.
    key->WriteBinary("NoBytes", {});
    key->WriteMultiString("Multi", list);
    key->WriteMultiString("NoStrings", {});
    key->WriteDWord(kTricky, 7);  // names are escaped like data
    // A key with no values must also survive the round trip through the file.
    CreateKey(THive::CurrentUser, "Software\\ZTL\\Empty key");
  }

  // The file is text with one entry per line: no raw control characters inside entries.
  const std::string text = ReadAll(HivePath());
  // The cast to unsigned char lets bytes of 0x80 and above pass, while CR, tab, NUL and 0x01 from
  // kTricky must have been escaped.
  for (char c : text) EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << int(c);
  // DWords are written in decimal: 0xFFFFFFFF appears as 4294967295.
  EXPECT_NE(text.find("\"DWord\"=dword:4294967295\n"), std::string::npos) << text;
  EXPECT_NE(text.find("[Software\\ZTL\\Lyrabox\\8]\n"), std::string::npos) << text;

  // A reader that has never seen the hive: the same file under a new root.
  const std::string other = platform::Temp::CreateTempFolder("registry-copy");
  fs::copy_file(HivePath(), other + "HKEY_CURRENT_USER.txt");
  // A fresh root holding only the copied file means every read below has to parse the file, not
  // use state this process built while writing.
  setenv("LY_REGISTRY_ROOT", other.c_str(), 1);
  auto key = OpenKey(THive::CurrentUser, "Software\\ZTL\\Lyrabox\\8");
  ASSERT_TRUE(key);
  EXPECT_EQ(key->ReadString("Text"), kTricky);
  EXPECT_EQ(key->ReadString("Empty"), "");
  EXPECT_EQ(key->ReadString(""), "the default value");
  EXPECT_EQ(key->GetValueType("Expand"), TValueType::ExpandString);
  EXPECT_EQ(key->ReadString("Expand"), "%HOME%\\Music");
  EXPECT_EQ(key->ReadDWord("DWord"), 0xFFFFFFFFu);
  // ReadInteger takes the 32 bits as signed, so 0xFFFFFFFF reads as -1.
  EXPECT_EQ(key->ReadInteger("DWord"), -1);
  EXPECT_EQ(key->ReadQWord("QWord"), 0xFFFFFFFFFFFFFFFFull);
  EXPECT_EQ(key->ReadBinary("Binary"), allBytes);
  EXPECT_TRUE(key->ReadBinary("NoBytes").empty());
  EXPECT_EQ(key->GetValueType("NoBytes"), TValueType::Binary);
  EXPECT_EQ(key->ReadMultiString("Multi"), list);
  EXPECT_TRUE(key->ReadMultiString("NoStrings").empty());
  EXPECT_EQ(key->ReadDWord(kTricky), 7u);
  EXPECT_TRUE(KeyExists(THive::CurrentUser, "Software\\ZTL\\Empty key"));
  // 11 names: Text, Empty, the default, Expand, DWord, QWord, Binary, NoBytes, Multi, NoStrings,
  // and the kTricky-named value.
  EXPECT_EQ(key->GetValueNames().size(), 11u);
}

TEST_F(Registry, HandWrittenHiveIsRead) {
  // Covers CRLF line ends, ";" and "#" comment lines, blank lines, padding around headers, around
  // "=" and around commas, a header that differs only in case, "%25" in a key name, and a "Level"
  // with a different type in another key.
  WriteFile(HivePath(),
            "LYRABOX-REGISTRY-HIVE 1\r\n"
            "; edited by hand\r\n"
            "\r\n"
            "  [Software\\App]  \r\n"
            "  \"Level\" = dword:3\r\n"
            "@=sz:\"default\"\r\n"
            "# another comment\n"
            "[software\\APP\\100%25 sure]\n"
            "\"List\"=multi_sz: \"a\" , \"b\"\n"
            "\"Level\"=qword:5\n");
  auto app = OpenKey(THive::CurrentUser, "Software\\App");
  ASSERT_TRUE(app);
  // A lowercase value name finds "Level".
  EXPECT_EQ(app->ReadDWord("level"), 3u);
  EXPECT_EQ(app->ReadString(""), "default");
  // The name comes back decoded, with "%25" turned into "%".
  EXPECT_EQ(app->GetKeyNames(), std::vector<std::string>{"100% sure"});
  auto sure = OpenKey(THive::CurrentUser, "Software\\App\\100% sure");
  ASSERT_TRUE(sure);
  EXPECT_EQ(sure->ReadMultiString("List"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(sure->ReadQWord("Level"), 5u);
  // A hive that parses fully is left where it is.
  EXPECT_TRUE(CorruptFiles(fRoot).empty());
}

TEST_F(Registry, PathsAndNamesIgnoreAsciiCaseOnly) {
  {
    auto key = OpenKey(THive::CurrentUser, "Software\\ZTL\\Lyrabox\\8", TAccess::ReadWrite, true);
    ASSERT_TRUE(key);
    key->WriteInteger("DebugLoggingLevel", 2);
    // The second write replaces the value but not the spelling of its name.
    key->WriteInteger("debugloggingLEVEL", 3);  // the same value; keeps its first spelling
  }
  // A leading separator, a trailing separator and a doubled leading separator are all accepted,
  // and any ASCII case matches.
  for (const char* path :
       {"SOFTWARE\\ztl\\LYRABOX\\8", "\\Software\\ZTL\\Lyrabox\\8\\", "\\\\software\\ztl\\lyrabox\\8"}) {
    SCOPED_TRACE(path);
    auto key = OpenKey(THive::CurrentUser, path);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->ReadInteger("DEBUGLOGGINGLEVEL"), 3);
    EXPECT_EQ(key->GetValueNames(), std::vector<std::string>{"DebugLoggingLevel"});
  }
  // Path() drops the outer separators and gives the spelling the keys were created with.
  EXPECT_EQ(OpenKey(THive::CurrentUser, "\\Software\\ZTL\\")->Path(), "Software\\ZTL");
  auto software = OpenKey(THive::CurrentUser, "software");
  ASSERT_TRUE(software);
  EXPECT_EQ(software->GetKeyNames(), std::vector<std::string>{"ZTL"});

  // Only A-Z fold: "Ä" and "ä" are different keys.
  ASSERT_TRUE(CreateKey(THive::CurrentUser, "Software\\\xC3\x84"));
  EXPECT_FALSE(KeyExists(THive::CurrentUser, "Software\\\xC3\xA4"));
  // A doubled separator inside a path is an error, unlike the doubled leading one above.
  EXPECT_THROW(KeyExists(THive::CurrentUser, "Software\\\\ZTL"), ERegistryError);
}

TEST_F(Registry, KeyTreeDeleteAndEnumeration) {
  // Every key along the path is created, down to the deepest one.
  ASSERT_TRUE(CreateKey(THive::CurrentUser, "Root\\beta\\Deep\\Deeper"));
  ASSERT_TRUE(CreateKey(THive::CurrentUser, "Root\\Alpha"));
  ASSERT_TRUE(CreateKey(THive::CurrentUser, "Root\\gamma"));
  auto deep = OpenKey(THive::CurrentUser, "Root\\Beta\\Deep", TAccess::ReadWrite);
  ASSERT_TRUE(deep);
  deep->WriteString("b", "2");
  deep->WriteString("A", "1");
  deep->WriteString("c", "3");
  // Names come back sorted, not in the order written: "b" was written first.
  EXPECT_EQ(deep->GetValueNames(), (std::vector<std::string>{"A", "b", "c"}));

  auto root = OpenKey(THive::CurrentUser, "Root");
  ASSERT_TRUE(root);
  EXPECT_EQ(root->GetKeyNames(), (std::vector<std::string>{"Alpha", "beta", "gamma"}));
  EXPECT_TRUE(root->HasSubKeys());
  EXPECT_TRUE(root->GetValueNames().empty());

  // Deleting a key removes its whole subtree, and the path is matched without regard to case.
  EXPECT_TRUE(DeleteKey(THive::CurrentUser, "ROOT\\BETA"));
  EXPECT_EQ(root->GetKeyNames(), (std::vector<std::string>{"Alpha", "gamma"}));
  EXPECT_FALSE(KeyExists(THive::CurrentUser, "Root\\beta\\Deep\\Deeper"));
  // Deleting a key that is no longer there returns false instead of throwing.
  EXPECT_FALSE(DeleteKey(THive::CurrentUser, "Root\\beta"));
  // The hive's own root cannot be deleted and throws.
  EXPECT_THROW(DeleteKey(THive::CurrentUser, "\\"), ERegistryError);

  // A handle on a deleted key reads as empty and refuses writes.
  EXPECT_FALSE(deep->ValueExists("A"));
  EXPECT_TRUE(deep->GetValueNames().empty());
  EXPECT_THROW(deep->ReadString("A"), ERegistryError);
  EXPECT_THROW(deep->WriteString("A", "again"), ERegistryError);
  EXPECT_FALSE(KeyExists(THive::CurrentUser, "Root\\beta"));  // not brought back by the write

  // The other hive is a separate file.
  EXPECT_FALSE(KeyExists(THive::LocalMachine, "Root"));
  ASSERT_TRUE(CreateKey(THive::LocalMachine, "Root\\Machine"));
  EXPECT_FALSE(KeyExists(THive::CurrentUser, "Root\\Machine"));
  struct stat user {
  }, machine{};
  ASSERT_EQ(stat(HivePath().c_str(), &user), 0);
  ASSERT_EQ(stat((fRoot + "HKEY_LOCAL_MACHINE.txt").c_str(), &machine), 0);
  // The user hive is readable by its owner only; the machine hive is world-readable.
  EXPECT_EQ(user.st_mode & 0777, 0600u);
  EXPECT_EQ(machine.st_mode & 0777, 0644u);
}

TEST_F(Registry, OpenAccessAndTypeErrors) {
  // Without the create flag, a missing key gives nullptr for either access mode.
  EXPECT_EQ(OpenKey(THive::CurrentUser, "Missing"), nullptr);
  EXPECT_EQ(OpenKey(THive::CurrentUser, "Missing", TAccess::ReadWrite), nullptr);
  EXPECT_FALSE(fs::exists(HivePath()));  // looking does not create anything

  auto writer = OpenKey(THive::CurrentUser, "Software\\Test", TAccess::ReadWrite, true);
  ASSERT_TRUE(writer);
  writer->WriteString("Text", "abc");
  writer->WriteBool("Flag", true);
  auto reader = OpenKey(THive::CurrentUser, "Software\\Test");
  ASSERT_TRUE(reader);
  // A handle opened with the default access throws on any change, even while another handle may
  // write.
  EXPECT_THROW(reader->WriteString("Text", "x"), ERegistryError);
  EXPECT_THROW(reader->DeleteValue("Text"), ERegistryError);

  EXPECT_TRUE(reader->ReadBool("Flag"));
  // The message must name both the problem and the quoted value name, so the exception is caught
  // to inspect it.
  try {
    reader->ReadInteger("Text");
    ADD_FAILURE() << "reading a string as an integer must raise";
  } catch (const ERegistryError& e) {
    EXPECT_NE(std::string(e.what()).find("Invalid data type"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("\"Text\""), std::string::npos) << e.what();
  }
  // Each Read checks the stored type exactly; a value written by WriteBool does not read as a
  // string or a QWord.
  EXPECT_THROW(reader->ReadString("Flag"), ERegistryError);
  EXPECT_THROW(reader->ReadQWord("Flag"), ERegistryError);
  EXPECT_THROW(reader->ReadBinary("Text"), ERegistryError);
  EXPECT_THROW(reader->ReadMultiString("Text"), ERegistryError);
  // An absent value throws; there is no default.
  EXPECT_THROW(reader->ReadString("Absent"), ERegistryError);

  // DeleteValue matches names case-insensitively and returns true only when it removed something.
  EXPECT_TRUE(writer->DeleteValue("TEXT"));
  EXPECT_FALSE(writer->DeleteValue("Text"));
  EXPECT_FALSE(reader->ValueExists("Text"));
  EXPECT_EQ(reader->GetValueType("Text"), std::nullopt);

  // A value changes type when written with another.
  writer->WriteQWord("Flag", 5);
  // The reader handle caches nothing: it sees the writer's type change at once.
  EXPECT_EQ(reader->GetValueType("Flag"), TValueType::QWord);
  EXPECT_THROW(reader->ReadBool("Flag"), ERegistryError);
}

TEST_F(Registry, UnwritableHiveOffersReadAccessOnly) {
  const std::string blocker = fRoot + "not-a-folder";
  WriteFile(blocker, "x");
  // The root lies under a regular file, so no folder can be created there. Reads then see an empty
  // hive, and writes fail by their return values instead of throwing.
  setenv("LY_REGISTRY_ROOT", (blocker + "/registry").c_str(), 1);
  EXPECT_FALSE(KeyExists(THive::CurrentUser, "Software"));
  EXPECT_EQ(OpenKey(THive::CurrentUser, "Software", TAccess::ReadWrite, true), nullptr);
  EXPECT_FALSE(CreateKey(THive::CurrentUser, "Software"));
  EXPECT_FALSE(DeleteKey(THive::CurrentUser, "Software"));
}

TEST_F(Registry, ReaderSeesWritesOfOtherProcesses) {
  auto writer = OpenKey(THive::CurrentUser, "Shared", TAccess::ReadWrite, true);
  ASSERT_TRUE(writer);
  writer->WriteString("Value", "mine");
  auto reader = OpenKey(THive::CurrentUser, "Shared");
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->ReadString("Value"), "mine");

  ASSERT_TRUE(ChildSucceeded(StartChild([] {
    auto key = OpenKey(THive::CurrentUser, "Shared", TAccess::ReadWrite);
    if (!key) throw std::runtime_error("no key");
    key->WriteString("Value", "theirs");
  })));
  // A handle opened before the child wrote still reads the value the child stored, so the file is
  // read again on each access.
  EXPECT_EQ(reader->ReadString("Value"), "theirs");

  // Once a child deletes the key, the handle read as empty and the key is reported missing.
  ASSERT_TRUE(ChildSucceeded(StartChild([] { DeleteKey(THive::CurrentUser, "Shared"); })));
  EXPECT_FALSE(reader->ValueExists("Value"));
  EXPECT_FALSE(KeyExists(THive::CurrentUser, "Shared"));
}

TEST_F(Registry, ConcurrentWritersInTwoProcessesLoseNothing) {
  // 2 processes × 2 threads × 60 writes give 240 values. Subkeys are made at i = 0, 10, …, 50,
  // which is 6 per thread and 24 in all.
  constexpr int kThreads = 2, kPerThread = 60;
  // Runs inside each forked child. A thread's exception is stored under the mutex, and the last
  // one is rethrown after the joins, so the child exits with 1 and ChildSucceeded fails.
  const auto writeMany = [](int AProcess) {
    std::vector<std::thread> threads;
    std::mutex errorMutex;
    std::string error;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        try {
          for (int i = 0; i < kPerThread; ++i) {
            // Each write opens the key anew, as callers do; some go to keys of their own.
            auto key = OpenKey(THive::CurrentUser, "Software\\Shared", TAccess::ReadWrite, true);
            if (!key) throw std::runtime_error("cannot open the key");
            const std::string name =
                "p" + std::to_string(AProcess) + "-t" + std::to_string(t) + "-" + std::to_string(i);
            key->WriteDWord(name, static_cast<std::uint32_t>(i));
            if (i % 10 == 0) CreateKey(THive::CurrentUser, "Software\\Shared\\" + name);
          }
        } catch (const std::exception& e) {
          std::lock_guard lock(errorMutex);
          error = e.what();
        }
      });
    for (auto& thread : threads) thread.join();
    if (!error.empty()) throw std::runtime_error(error);
  };
  const pid_t first = StartChild([&] { writeMany(1); });
  // Both children start before either is waited for, so their writes overlap on the same hive.
  const pid_t second = StartChild([&] { writeMany(2); });
  ASSERT_TRUE(ChildSucceeded(first));
  ASSERT_TRUE(ChildSucceeded(second));

  auto key = OpenKey(THive::CurrentUser, "Software\\Shared");
  ASSERT_TRUE(key);
  EXPECT_EQ(key->GetValueNames().size(), 2u * kThreads * kPerThread);
  EXPECT_EQ(key->GetKeyNames().size(), 2u * kThreads * (kPerThread / 10));
  for (int p = 1; p <= 2; ++p)
    for (int t = 0; t < kThreads; ++t)
      for (int i = 0; i < kPerThread; ++i)
        EXPECT_EQ(
            key->ReadDWord("p" + std::to_string(p) + "-t" + std::to_string(t) + "-" + std::to_string(i)),
            static_cast<std::uint32_t>(i));
  // Concurrent writers must never leave a hive that a later read finds unparseable.
  EXPECT_TRUE(CorruptFiles(fRoot).empty());
}

TEST_F(Registry, CorruptHiveIsSetAsideAndReported) {
  std::vector<std::string> lines;
  SetDiagnosticHandler([&](const std::string& ALine) { lines.push_back(ALine); });

  const std::string first = "LYRABOX-REGISTRY-HIVE 1\n[Software]\n\"Level\"=dword:many\n";
  WriteFile(HivePath(), first);
  // The corrupt file is moved aside and the hive reads as empty. One diagnostic line names the
  // hive path, the failing line and the set-aside path.
  EXPECT_FALSE(KeyExists(THive::CurrentUser, "Software"));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(HivePath()), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("line 3"), std::string::npos) << lines[0];
  EXPECT_FALSE(fs::exists(HivePath()));
  auto aside = CorruptFiles(fRoot);
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_NE(lines[0].find(aside[0]), std::string::npos) << lines[0];
  // The set-aside copy keeps the bad file's bytes unchanged.
  EXPECT_EQ(ReadAll(aside[0]), first);

  // The hive starts empty and is written anew; the set-aside file stays as it was.
  auto key = OpenKey(THive::CurrentUser, "Software", TAccess::ReadWrite, true);
  ASSERT_TRUE(key);
  key->WriteString("After", "yes");
  EXPECT_EQ(ReadAll(aside[0]), first);

  // A second bad file (not a hive at all) within the same second gets a name of its own.
  const std::string second = "\x89PNG\r\n\x1a\n binary junk";
  WriteFile(HivePath(), second);
  // The key handle opened earlier still works; the fresh hive has no "After" value.
  EXPECT_FALSE(key->ValueExists("After"));
  ASSERT_EQ(lines.size(), 2u);
  aside = CorruptFiles(fRoot);
  ASSERT_EQ(aside.size(), 2u);
  // Which set-aside name holds which file is not relied on.
  EXPECT_TRUE(ReadAll(aside[0]) == second || ReadAll(aside[1]) == second);
  EXPECT_TRUE(ReadAll(aside[0]) == first || ReadAll(aside[1]) == first);
}

TEST_F(Registry, HiveFileLocations) {
  EXPECT_EQ(GetHiveFilePath(THive::CurrentUser), HivePath());
  EXPECT_EQ(GetHiveFilePath(THive::LocalMachine), fRoot + "HKEY_LOCAL_MACHINE.txt");
  // With no root variable set, the user hive goes under XDG_CONFIG_HOME and the machine hive under
  // a fixed folder in /etc.
  unsetenv("LY_REGISTRY_ROOT");
  const char* saved = std::getenv("XDG_CONFIG_HOME");
  // The value is copied, since setenv may overwrite the storage that getenv returned. It is
  // restored afterwards for later tests.
  const std::string savedValue = saved ? saved : "";
  setenv("XDG_CONFIG_HOME", "/config/home", 1);
  EXPECT_EQ(GetHiveFilePath(THive::CurrentUser), "/config/home/ZTL/registry/HKEY_CURRENT_USER.txt");
  EXPECT_EQ(GetHiveFilePath(THive::LocalMachine), "/etc/ZTL/registry/HKEY_LOCAL_MACHINE.txt");
  if (saved)
    setenv("XDG_CONFIG_HOME", savedValue.c_str(), 1);
  else
    unsetenv("XDG_CONFIG_HOME");
}

TEST_F(Registry, AWriteCutShortLeavesThePreviousHiveIntact) {
  OpenKey(THive::CurrentUser, "Software\\App", TAccess::ReadWrite, true)->WriteString("Kept", "previous");
  const std::string before = ReadAll(HivePath());
  ASSERT_FALSE(before.empty());
  // A process that may write only a few kilobytes is ended by the system in the middle of a
  // large write, as a crash or a full disk would end it.
  const pid_t pid = StartChild([] {
    const rlimit noCore{0, 0};
    // Core dumps are turned off because the signal that ends this child would otherwise dump core.
    setrlimit(RLIMIT_CORE, &noCore);
    const rlimit small{4096, 4096};
    // Writing past 4096 bytes raises SIGXFSZ, which ends the process by default. The 1 MiB value
    // below (1 << 20 bytes) goes far past that limit.
    setrlimit(RLIMIT_FSIZE, &small);
    OpenKey(THive::CurrentUser, "Software\\App", TAccess::ReadWrite)
        ->WriteString("Big", std::string(1 << 20, 'x'));
  });
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // The child either died from the signal or exited nonzero.
  EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the large write cannot have succeeded";
  // The hive must be byte-for-byte what it was, so a write must not touch the live file until the
  // new contents are complete.
  EXPECT_EQ(ReadAll(HivePath()), before);
  auto key = OpenKey(THive::CurrentUser, "Software\\App");
  EXPECT_EQ(key->ReadString("Kept"), "previous");
  EXPECT_FALSE(key->ValueExists("Big"));
}
