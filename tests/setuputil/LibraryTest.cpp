/*
 * Checks the installer helper library from outside: the dynamic symbols it exports, its file
 * version, that it unloads fully, that a C caller can use it through dlsym, how it splits version
 * texts, and the program table it is built with. Most tests load it through TSetupLibrary. The
 * export check instead lists symbols with nm, and the C-caller test goes through the C helper.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "SetupLibrary.h"
#include "foundation/BuildNumbers.h"
#include "setuputil/SetupPrograms.h"

extern "C" int ly_c_caller_split_version(const char* ALibrary, const char* AVersion, int32_t AParts[4]);

namespace {

// The full set both builds must export. The test compares the sets for equality, so an extra
// export fails as surely as a missing one.
const std::set<std::string> kExports{"TerminateProgram", "ProcessIsRunning", "GetVersionNumbersFromStr",
                                     "ServiceIsStopped", "ServiceIsRunning", "StopService",
                                     "StartService",     "ServiceExists",    "AddServiceDescription",
                                     "SubclassControl",  "ReClassControl",   "GetClipboardText"};

std::set<std::string> DefinedDynamicSymbols(const std::string& ALibrary) {
  std::set<std::string> names;
  // Runs nm from PATH. If it cannot be started the set comes back empty and the comparison fails.
  // The path is put in single quotes, so it must not contain one.
  FILE* pipe = popen(("nm -D --defined-only '" + ALibrary + "'").c_str(), "r");
  if (!pipe) return names;
  char line[1024];
  while (fgets(line, sizeof line, pipe)) {
    std::istringstream fields(line);
    std::string address, kind, name;
    // Each nm line is read as address, type letter and name, and a line with fewer than three
    // fields is skipped.
    if (fields >> address >> kind >> name) names.insert(name);
  }
  pclose(pipe);
  return names;
}

TEST(SetupLibrary, ExportsExactlyTheInstallersNames) {
  for (const char* library : {LY_ZTLSETUP_LIBRARY, LY_ZTLSETUP_PROBE_LIBRARY}) {
    SCOPED_TRACE(library);
    EXPECT_EQ(DefinedDynamicSymbols(library), kExports);
  }
}

TEST(SetupLibrary, CarriesItsOwnFileVersion) {
  EXPECT_EQ(GetVersionNumbers(LY_ZTLSETUP_LIBRARY, true).ToStr(), "7.0.0.50");
}

TEST(SetupLibrary, UnloadsCompletelyAndLoadsAgain) {
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    {
      TSetupLibrary library(LY_ZTLSETUP_LIBRARY);
      int32_t parts[4] = {};
      EXPECT_TRUE(library.GetVersionNumbersFromStr("1.2.3.4", &parts[0], &parts[1], &parts[2], &parts[3]));
      EXPECT_EQ(parts[3], 4);
      // Nothing to subclass here, whatever the handle.
      library.SubclassControl(nullptr);
      // An arbitrary non-null value: the test passes as long as neither call crashes on it.
      library.SubclassControl(reinterpret_cast<void*>(0x1234));
      library.ReClassControl(reinterpret_cast<void*>(0x1234));
      library.ReClassControl(nullptr);
    }
    // Gone from the process: nothing inside kept it loaded.
    void* still = dlopen(LY_ZTLSETUP_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
    EXPECT_EQ(still, nullptr);
    // A successful RTLD_NOLOAD open adds a reference, so it is dropped again, or the next round's
    // check could not see the library leave.
    if (still) dlclose(still);
  }
}

TEST(SetupLibrary, ACallerWrittenInCLoadsItAndCallsIt) {
  int32_t parts[4] = {};
  EXPECT_EQ(ly_c_caller_split_version(LY_ZTLSETUP_LIBRARY, "7.0.0.50", parts), 1);
  EXPECT_EQ(std::vector<int32_t>(parts, parts + 4), (std::vector<int32_t>{7, 0, 0, 50}));
  // Only two parts, so the split fails and the helper answers 0 rather than the -1 it gives for a
  // missing library or export.
  EXPECT_EQ(ly_c_caller_split_version(LY_ZTLSETUP_LIBRARY, "7.0", parts), 0);
}

TEST(SetupLibrary, SplitsVersionTexts) {
  struct TCase {
    const char* Text;
    bool Result;
    std::vector<int32_t> Parts;  // all four after the call; each starts as 99
  };
  // Parts are stored one by one as they are parsed, so a failure keeps the parts before the bad
  // one and leaves the rest at 99. For example, "1..3.4" stores 1, then stops at the empty second
  // part.
  const TCase cases[] = {
      {"1.2.3.4", true, {1, 2, 3, 4}},
      {"10.20.30.40.50", true, {10, 20, 30, 40}},  // parts after the fourth are ignored
      {"1.2.3", false, {1, 2, 3, 99}},             // too few: what was stored stays
      {"1..3.4", false, {1, 99, 99, 99}},          // an empty part
      {"1.2.3.", false, {1, 2, 3, 99}},
      {"", false, {99, 99, 99, 99}},
      {"+1.2.3.4", false, {99, 99, 99, 99}},
      {" 1.2.3.4", false, {99, 99, 99, 99}},
      {"1.2 .3.4", false, {1, 99, 99, 99}},
      {"0x1F.2.3.4", false, {99, 99, 99, 99}},
      {"1.4294967296.3.4", false, {1, 99, 99, 99}},
      {"2147483647.-2147483648.0.0", true, {2147483647, -2147483648, 0, 0}},
      {"1.2147483648.3.4", false, {1, 99, 99, 99}},
      {"-1.-0.7.8", true, {-1, 0, 7, 8}},
      {"-.1.2.3", false, {99, 99, 99, 99}},
      {"1.2.3.4x", false, {1, 2, 3, 99}},
  };
  TSetupLibrary library(LY_ZTLSETUP_LIBRARY);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    int32_t p[4] = {99, 99, 99, 99};
    EXPECT_EQ(library.GetVersionNumbersFromStr(c.Text, &p[0], &p[1], &p[2], &p[3]), c.Result);
    EXPECT_EQ(std::vector<int32_t>(p, p + 4), c.Parts);
  }
  int32_t p[4] = {99, 99, 99, 99};
  // A null text or a null output pointer fails before anything is written, so even p[0] keeps its
  // 99.
  EXPECT_FALSE(library.GetVersionNumbersFromStr(nullptr, &p[0], &p[1], &p[2], &p[3]));
  EXPECT_FALSE(library.GetVersionNumbersFromStr("1.2.3.4", &p[0], nullptr, &p[2], &p[3]));
  EXPECT_EQ(std::vector<int32_t>(p, p + 4), (std::vector<int32_t>{99, 99, 99, 99}));
}

// The shipped library's table, read as a table: stopping these for real would end the user's
// own programs.
TEST(SetupLibrary, ProgramTableNamesTheProductPrograms) {
  const auto table = ztlsetup::ProgramTable();
  // Three identifiers, two of which lead to the same program file.
  ASSERT_EQ(table.size(), 3u);
  EXPECT_EQ(ztlsetup::ProgramFileFor("{476C4866-C377-4BA8-BA19-892BA01FF796}"), "lyrabox");
  EXPECT_EQ(ztlsetup::ProgramFileFor("{AF467791-7FB5-4B7E-B34E-95A3EEBDD91D}"), "ztlchecker");
  EXPECT_EQ(ztlsetup::ProgramFileFor("{9E8B8683-D595-42CE-A832-04C55BEB3DD3}"), "ztlchecker");
  // Compared exactly.
  EXPECT_EQ(ztlsetup::ProgramFileFor("{476c4866-c377-4ba8-ba19-892ba01ff796}"), "");
  // Without its braces the identifier does not match, so the braces are part of the key.
  EXPECT_EQ(ztlsetup::ProgramFileFor("476C4866-C377-4BA8-BA19-892BA01FF796"), "");
  EXPECT_EQ(ztlsetup::ProgramFileFor(""), "");
}

}  // namespace
