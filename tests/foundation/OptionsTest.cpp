/*
 * Tests that the registry-backed options store reads and writes five option values under a
 * per-user key, with each test pointing the registry at a new temporary folder through
 * LY_REGISTRY_ROOT. MakePersist builds a new persister for every call, so no state carries over
 * between a Save and a later Load inside one persister object. WritableKey plants raw values
 * beforehand, and Filled supplies a non-default TOptions that shows which fields Load leaves
 * alone. The cases cover a missing key, a partial key, trimming and non-zero booleans, round trips
 * beside unrelated values, type mismatches and a root that cannot be created.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "foundation/OptionsPersistRegistry.h"
#include "platform/ProductConstants.h"
#include "platform/Registry.h"
#include "platform/TempFiles.h"

using namespace platform::Registry;

namespace {

constexpr const char* kKey = kProductSettingsKey;

class Options : public ::testing::Test {
 protected:
  void SetUp() override {
    fRoot = platform::Temp::CreateTempFolder("options");
    // Set before any key is opened, so every registry access in the test lands under this
    // temporary root; the final 1 overwrites a value left over from an earlier test.
    setenv("LY_REGISTRY_ROOT", fRoot.c_str(), 1);
  }
  // Clearing the variable keeps this root from reaching tests of other fixtures, which do not set
  // it.
  void TearDown() override { unsetenv("LY_REGISTRY_ROOT"); }

  // Configured as the program's container configures it.
  static std::shared_ptr<IOptionsPersist> MakePersist() {
    // The five value names follow the order of the constructor's parameters;
    // SaveThenLoadGivesBackEveryField reads the stored values back under these same names.
    return std::make_shared<TOptionsPersistRegistry>(THive::CurrentUser, kKey, "DebugLoggingLevel",
                                                     "DetailedTransferLogging", "TransferFileTypeFilter",
                                                     "TransferFileTypeExcludeFilter", "EnableDebugViewer");
  }
  static std::unique_ptr<TRegistryKey> WritableKey() {
    // The last argument asks for the key to be created if it is missing. EXPECT_TRUE records a
    // failure without aborting, so callers may still receive an empty pointer.
    auto key = OpenKey(THive::CurrentUser, kKey, TAccess::ReadWrite, true);
    EXPECT_TRUE(key);
    return key;
  }
  // Four of the five fields differ from a default TOptions (fEnableDebugViewer stays false), so a
  // field that Load leaves untouched can be told apart from one it resets.
  static TOptions Filled() {
    TOptions options;
    options.fDebugLoggingLevel = 2;
    options.fDetailedTransferLogging = true;
    options.fEnableDebugViewer = false;
    options.fTransferFileTypeFilter = "mp3;m4a";
    options.fTransferFileTypeExcludeFilter = "wav";
    return options;
  }

  std::string fRoot;
};

}  // namespace

// With no key at all, the test expects Load to force fDetailedTransferLogging to false even when
// it was true. The level and the filters keep their earlier values, and no key is created.
TEST_F(Options, LoadWithoutKeyKeepsFieldsButSwitchesDetailedLoggingOff) {
  TOptions fresh;
  MakePersist()->Load(fresh);
  EXPECT_EQ(fresh.fDebugLoggingLevel, 0);
  EXPECT_FALSE(fresh.fDetailedTransferLogging);
  EXPECT_FALSE(fresh.fEnableDebugViewer);
  EXPECT_EQ(fresh.fTransferFileTypeFilter, "");
  EXPECT_EQ(fresh.fTransferFileTypeExcludeFilter, "");

  TOptions filled = Filled();
  MakePersist()->Load(filled);
  EXPECT_EQ(filled.fDebugLoggingLevel, 2);
  EXPECT_FALSE(filled.fDetailedTransferLogging);
  EXPECT_EQ(filled.fTransferFileTypeFilter, "mp3;m4a");
  EXPECT_EQ(filled.fTransferFileTypeExcludeFilter, "wav");
  EXPECT_FALSE(KeyExists(THive::CurrentUser, kKey));  // loading creates nothing
}

TEST_F(Options, LoadReadsOnlyTheValuesPresent) {
  // Only EnableDebugViewer exists, yet the filled fDetailedTransferLogging still ends up false,
  // while the other absent values keep their filled state.
  WritableKey()->WriteInteger("EnableDebugViewer", 1);
  TOptions options = Filled();
  MakePersist()->Load(options);
  EXPECT_TRUE(options.fEnableDebugViewer);
  EXPECT_FALSE(options.fDetailedTransferLogging);
  EXPECT_EQ(options.fDebugLoggingLevel, 2);
  EXPECT_EQ(options.fTransferFileTypeFilter, "mp3;m4a");
  EXPECT_EQ(options.fTransferFileTypeExcludeFilter, "wav");
}

TEST_F(Options, LoadTrimsTheFiltersAndTakesAnyNonZeroAsTrue) {
  auto key = WritableKey();
  key->WriteString("TransferFileTypeFilter", "  mp3;m4a ");
  key->WriteString("TransferFileTypeExcludeFilter", "\t wav;aiff\r\n");
  // 7 and -1 show the split: the level keeps the stored integer as it is, while for the flag any
  // non-zero value becomes true.
  key->WriteInteger("DetailedTransferLogging", 7);
  key->WriteInteger("DebugLoggingLevel", -1);
  TOptions options;
  MakePersist()->Load(options);
  EXPECT_EQ(options.fTransferFileTypeFilter, "mp3;m4a");
  EXPECT_EQ(options.fTransferFileTypeExcludeFilter, "wav;aiff");
  EXPECT_TRUE(options.fDetailedTransferLogging);
  EXPECT_EQ(options.fDebugLoggingLevel, -1);
}

TEST_F(Options, SaveThenLoadGivesBackEveryField) {
  auto key = WritableKey();
  // Written before Save to show that Save sets only its own values and leaves the other values of
  // the shared key in place.
  key->WriteString("ApplicationStyle", "Dark");  // the key is shared with other settings
  TOptions saved = Filled();
  saved.fDebugLoggingLevel = 3;
  saved.fEnableDebugViewer = true;
  MakePersist()->Save(saved);

  // Stored under the configured names with the expected types.
  EXPECT_EQ(key->ReadDWord("DebugLoggingLevel"), 3u);
  // Booleans are stored as DWORD 1 or 0, not as strings.
  EXPECT_EQ(key->ReadDWord("DetailedTransferLogging"), 1u);
  EXPECT_EQ(key->ReadDWord("EnableDebugViewer"), 1u);
  EXPECT_EQ(key->GetValueType("TransferFileTypeFilter"), TValueType::String);
  EXPECT_EQ(key->ReadString("TransferFileTypeFilter"), "mp3;m4a");
  EXPECT_EQ(key->ReadString("TransferFileTypeExcludeFilter"), "wav");
  EXPECT_EQ(key->ReadString("ApplicationStyle"), "Dark");

  TOptions loaded;
  MakePersist()->Load(loaded);
  EXPECT_EQ(loaded.fDebugLoggingLevel, 3);
  EXPECT_TRUE(loaded.fDetailedTransferLogging);
  EXPECT_TRUE(loaded.fEnableDebugViewer);
  EXPECT_EQ(loaded.fTransferFileTypeFilter, "mp3;m4a");
  EXPECT_EQ(loaded.fTransferFileTypeExcludeFilter, "wav");

  // The second save turns the flag off and empties a filter. Reloading into the already filled
  // loaded would keep true and "wav" if Save skipped false or empty values.
  saved.fDetailedTransferLogging = false;
  saved.fTransferFileTypeExcludeFilter = "";
  MakePersist()->Save(saved);
  MakePersist()->Load(loaded);
  EXPECT_FALSE(loaded.fDetailedTransferLogging);
  EXPECT_EQ(loaded.fTransferFileTypeExcludeFilter, "");
  EXPECT_EQ(key->ReadDWord("DetailedTransferLogging"), 0u);
}

TEST_F(Options, ValueOfTheWrongTypeRaisesTheRegistryError) {
  // A string where an integer is expected makes Load throw instead of falling back to a default;
  // the second case reverses it, with an integer where a string belongs.
  WritableKey()->WriteString("DebugLoggingLevel", "3");
  TOptions options;
  EXPECT_THROW(MakePersist()->Load(options), ERegistryError);
  WritableKey()->WriteInteger("DebugLoggingLevel", 3);
  WritableKey()->WriteInteger("TransferFileTypeFilter", 1);
  EXPECT_THROW(MakePersist()->Load(options), ERegistryError);
}

TEST_F(Options, SaveWithoutAWritableKeyDoesNothing) {
  // A plain file stands where the root's parent folder would be, so the root path can never be
  // created, because a folder cannot be made beneath a file.
  const std::string blocker = fRoot + "file";
  std::ofstream(blocker) << "x";
  setenv("LY_REGISTRY_ROOT", (blocker + "/registry").c_str(), 1);
  // Save absorbs the failure to open the key: there is no exception, no key and no folder left
  // behind.
  EXPECT_NO_THROW(MakePersist()->Save(Filled()));
  EXPECT_FALSE(KeyExists(THive::CurrentUser, kKey));
  EXPECT_FALSE(std::filesystem::exists(blocker + "/registry"));
}
