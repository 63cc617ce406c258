// Registered products and the registry-backed settings storage.

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "checker/PersistentStorage.h"
#include "checker/RegisteredApps.h"
#include "platform/Registry.h"
#include "platform/TempFiles.h"

using namespace checker;
namespace reg = platform::Registry;

namespace {

// Each test gets a fresh temporary folder and points LY_REGISTRY_ROOT at a "registry" folder
// inside it, so the keys the tests open and write land under that folder and go with it. The
// read-only test below relies on this by making that folder unwritable.
class CheckerStorage : public ::testing::Test {
 protected:
  void SetUp() override {
    Home = platform::Temp::CreateTempFolder("chk");
    setenv("LY_REGISTRY_ROOT", (Home + "registry").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("LY_REGISTRY_ROOT");
    std::filesystem::remove_all(Home);
  }
  // Opens a machine-hive key for reading and writing. The final true lets the key be created,
  // which the tests need because they write to paths that do not exist yet.
  std::unique_ptr<reg::TRegistryKey> Machine(const std::string& APath) {
    return reg::OpenKey(reg::THive::LocalMachine, APath, reg::TAccess::ReadWrite, true);
  }
  std::string Home;
};

// Three product subkeys are written: "13" is complete and points at an existing file, "7" has an
// install path that names no file, and "abc" has a name that is not a number.
TEST_F(CheckerStorage, ProductsLoadFromTheMachineHive) {
  const std::string exe = Home + "app";
  // The file must exist for the first product to count as valid. Item 1 differs from it only in
  // pointing at a missing file.
  std::ofstream(exe) << "x";
  auto numbered = Machine("Software\\ZTL\\Kestrun\\13");
  numbered->WriteString("InstallPath", exe);
  numbered->WriteString("ProductName", "Lyrabox");
  numbered->WriteString("AdditionalParams", "-q");
  Machine("Software\\ZTL\\Kestrun\\abc")->WriteString("ProductName", "Other");
  Machine("Software\\ZTL\\Kestrun\\7")->WriteString("InstallPath", Home + "missing");

  TRegisteredApps apps;
  apps.Load();
  // All three subkeys load, the invalid ones included. Names compare as text, so the order is
  // "13", "7", "abc": '1' sorts before '7', and digits sort before letters.
  ASSERT_EQ(apps.Count(), 3);
  // The registry lists subkeys in name order.
  EXPECT_EQ(apps.GetItem(0).ProductID, 13);
  EXPECT_EQ(apps.GetItem(0).AppName, "Lyrabox");
  EXPECT_EQ(apps.GetItem(0).AdditionalParams, "-q");
  // No icon was written, so the index is -1.
  EXPECT_EQ(apps.GetItem(0).IconIndex, -1);
  EXPECT_TRUE(apps.GetItem(0).IsValid());
  EXPECT_EQ(apps.GetItem(1).ProductID, 7);
  EXPECT_FALSE(apps.GetItem(1).IsValid());
  // A key name that is not a number gives ProductID -1. With no InstallPath written, the
  // executable is empty and the item is invalid.
  EXPECT_EQ(apps.GetItem(2).ProductID, -1);
  EXPECT_EQ(apps.GetItem(2).AppExe, "");
  EXPECT_FALSE(apps.GetItem(2).IsValid());
}

// Without the products key, Load yields an empty list and a lookup returns null rather than
// failing.
TEST_F(CheckerStorage, NoProductKeyGivesNoProducts) {
  TRegisteredApps apps;
  apps.Load();
  EXPECT_EQ(apps.Count(), 0);
  EXPECT_EQ(apps.FindAppByProductID(1), nullptr);
}

TEST_F(CheckerStorage, FindReturnsTheFirstOfSharedIdentifiersAndSaveWritesBack) {
  TRegisteredApps apps;
  // This reference is compared after a second Add, so the test relies on items keeping their
  // address as more are added.
  TRegisteredApp& first = apps.Add();
  first.ProductID = 5;
  first.AppName = "first";
  apps.Add().ProductID = 5;
  // Two items share ID 5, and the lookup returns the one added first.
  EXPECT_EQ(apps.FindAppByProductID(5), &first);

  // Save writes each item under a subkey named by its ProductID, so both items go to the same key
  // "5".
  apps.Save();
  auto key = reg::OpenKey(reg::THive::LocalMachine, "Software\\ZTL\\Kestrun\\5");
  ASSERT_TRUE(key);
  // The second item with the same identifier writes over the first.
  EXPECT_EQ(key->ReadString("ProductName"), "");
  // The value is written even though the second item's parameters are empty.
  EXPECT_TRUE(key->ValueExists("AdditionalParams"));
}

// With nothing stored, the settings start writable, at the product path, with LastUpdateCheck 0.
TEST_F(CheckerStorage, SettingsReadMachineDefaultsAndWriteToTheUserKey) {
  TAppSettings settings;
  EXPECT_FALSE(settings.IsReadOnly());
  EXPECT_EQ(settings.StoragePath(), "\\Software\\ZTL\\Kestrun");
  EXPECT_EQ(settings.LastUpdateCheck, 0);

  // Only the machine hive holds the value here. Load falls back to it because the user key has
  // none.
  Machine("Software\\ZTL\\Kestrun")
      ->WriteBinary("lastupdatecheck", {0, 0, 0, 0, 0, 0x40, 0x8f, 0x40});  // 1000.0
  settings.Load();
  EXPECT_EQ(settings.LastUpdateCheck, 1000.0);

  settings.LastUpdateCheck = 46000.5;
  // Save goes to the current-user key as a binary value of eight bytes, the size of the double.
  settings.Save();
  auto user = reg::OpenKey(reg::THive::CurrentUser, "Software\\ZTL\\Kestrun");
  ASSERT_TRUE(user);
  ASSERT_EQ(user->GetValueType("lastupdatecheck"), reg::TValueType::Binary);
  EXPECT_EQ(user->ReadBinary("lastupdatecheck").size(), 8u);
  // A fresh object reads the user's value, 46000.5, in preference to the machine default.
  TAppSettings again;
  again.Load();
  EXPECT_EQ(again.LastUpdateCheck, 46000.5);
  // The machine's default stays untouched.
  EXPECT_EQ(Machine("Software\\ZTL\\Kestrun")->ReadBinary("lastupdatecheck")[7], 0x40);
}

// A string is stored where a binary double is expected. In all three modes Load keeps the field's
// prior value 3 and returns without throwing; only idtDelete also removes the stored value.
TEST_F(CheckerStorage, ValueOfTheWrongTypeFollowsInvalidDataTypes) {
  struct TCase {
    TInvalidDataTypes Mode;
    bool ValueKept;
  } cases[] = {{TInvalidDataTypes::idtDelete, false},
               {TInvalidDataTypes::idtIgnore, true},
               {TInvalidDataTypes::idtError, true}};
  for (const TCase& c : cases) {
    // Written again on every pass, because the idtDelete case runs first and removes it.
    reg::OpenKey(reg::THive::CurrentUser, "Software\\ZTL\\Kestrun", reg::TAccess::ReadWrite, true)
        ->WriteString("lastupdatecheck", "soon");
    TAppSettings settings;
    settings.InvalidDataTypes = c.Mode;
    settings.LastUpdateCheck = 3;
    settings.Load();
    EXPECT_EQ(settings.LastUpdateCheck, 3);
    EXPECT_EQ(reg::OpenKey(reg::THive::CurrentUser, "Software\\ZTL\\Kestrun")->ValueExists("lastupdatecheck"),
              c.ValueKept);
  }
}

// For a currency, the stored double is the amount divided by 10000, so 123456789 is stored as
// 12345.6789. Dates and times are stored unchanged.
TEST_F(CheckerStorage, CurrencyAndDateTimeValuesAreStoredAsDoubles) {
  // Each pair writes through WriteFloat (a currency as its amount in whole units) and reads back
  // through ReadFloat, with the default when the value is absent.
  struct TCase {
    const char* Name;
    std::function<void(TRegistryStorage&, double)> Write;
    std::function<double(TRegistryStorage&, double)> Read;
    double Value;
    double Stored;
  } cases[] = {
      {"price", [](TRegistryStorage& s, double v) { s.WriteCurrency("price", static_cast<TCurrency>(v)); },
       [](TRegistryStorage& s, double d) {
         return static_cast<double>(s.ReadCurrency("price", static_cast<TCurrency>(d)));
       },
       123456789, 12345.6789},
      {"day", [](TRegistryStorage& s, double v) { s.WriteDate("day", v); },
       [](TRegistryStorage& s, double d) { return s.ReadDate("day", d); }, 46000, 46000},
      {"stamp", [](TRegistryStorage& s, double v) { s.WriteDateTime("stamp", v); },
       [](TRegistryStorage& s, double d) { return s.ReadDateTime("stamp", d); }, 46000.75, 46000.75},
      {"clock", [](TRegistryStorage& s, double v) { s.WriteTime("clock", v); },
       [](TRegistryStorage& s, double d) { return s.ReadTime("clock", d); }, 0.5, 0.5},
  };
  // These settings are rooted at a test path under the current-user hive, which is where the raw
  // reads below look.
  TAppSettings settings("Software\\Test\\Values");
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // When the value is absent, the default comes back; for a currency, 70000 goes through
    // TCurrency and back unchanged.
    EXPECT_EQ(c.Read(settings, 70000), 70000);  // absent: the default, also a currency's
    c.Write(settings, c.Value);
    const auto bytes = reg::OpenKey(reg::THive::CurrentUser, "Software\\Test\\Values")->ReadBinary(c.Name);
    ASSERT_EQ(bytes.size(), sizeof(double));
    double stored = 0;
    std::memcpy(&stored, bytes.data(), sizeof stored);
    EXPECT_EQ(stored, c.Stored);
    // The read converts the stored double back to the written value; the default of 1 is not used.
    EXPECT_EQ(c.Read(settings, 1), c.Value);

    // A value of another type under the same name is refused, not read as a number.
    reg::OpenKey(reg::THive::CurrentUser, "Software\\Test\\Values", reg::TAccess::ReadWrite)
        ->WriteString(c.Name, "later");
    // Unlike Load with InvalidDataTypes, a direct typed read of a value of the wrong type throws.
    EXPECT_THROW(c.Read(settings, 1), reg::ERegistryError);
  }
  // Amounts that are not exact in binary still come back to the ten-thousandth.
  settings.WriteCurrency("cents", 10);
  EXPECT_EQ(settings.ReadCurrency("cents", 0), 10);
  settings.WriteCurrency("debt", -5000001);
  EXPECT_EQ(settings.ReadCurrency("debt", 0), -5000001);
}

// A small storable tree: an object with an integer, a string list and a collection of items.
struct TItem : TStorable {
  std::string Name;
  // The getter and setter capture this, so the returned list is usable only while the item lives.
  std::vector<TStoredProperty> StoredProperties() override {
    TStoredProperty name{"Name", TPropertyKind::String};
    name.GetString = [this] { return Name; };
    name.SetString = [this](const std::string& AValue) { Name = AValue; };
    return {name};
  }
};

// Items are held through unique_ptr, so a reference returned by AddItem stays valid when the
// vector grows. Clear empties the list so a load can refill it through AddItem.
struct TItems : TStorableCollection {
  std::vector<std::unique_ptr<TItem>> Items;
  void Clear() override { Items.clear(); }
  TStorable& AddItem() override { return *Items.emplace_back(std::make_unique<TItem>()); }
  int Count() const override { return static_cast<int>(Items.size()); }
  TStorable& ItemAt(int AIndex) override { return *Items[static_cast<std::size_t>(AIndex)]; }
};

// This storage mixes a 64-bit integer, a 32-bit integer, a collection and a string list. The
// stored names are lower-cased, as the checks on "count", "entries" and "lines" show.
struct TTreeStorage : TRegistryStorage {
  TTreeStorage() : TRegistryStorage("Software\\Test\\Tree", THive::CurrentUser) {}
  std::int32_t Count = 0;
  std::int64_t Big = 0;
  std::vector<std::string> Lines;
  TItems Entries;
  std::vector<TStoredProperty> StoredProperties() override {
    TStoredProperty big{"Big", TPropertyKind::Int64};
    big.GetInt64 = [this] { return Big; };
    big.SetInt64 = [this](std::int64_t AValue) { Big = AValue; };
    TStoredProperty count{"Count", TPropertyKind::Integer};
    count.GetInteger = [this] { return Count; };
    count.SetInteger = [this](std::int32_t AValue) { Count = AValue; };
    // The collection and the list are exposed by pointer to the live members, so a load fills them
    // in place and needs no setter.
    TStoredProperty entries{"Entries", TPropertyKind::Collection};
    entries.GetCollection = [this] { return &Entries; };
    TStoredProperty lines{"Lines", TPropertyKind::StringList};
    lines.GetStringList = [this] { return &Lines; };
    return {big, count, entries, lines};
  }
};

// Saving three entries and then one must leave only subkey "0": the second save removes the
// subkeys "1" and "2" left by the first.
TEST_F(CheckerStorage, CollectionsAndListsRoundTripAndShrink) {
  {
    TTreeStorage tree;
    // A negative 32-bit value and 2^40, which needs more than 32 bits, check that both sign and
    // width survive the round trip.
    tree.Count = -4;
    tree.Big = 1LL << 40;
    tree.Lines = {"one", "two"};
    for (const char* name : {"a", "b", "c"}) static_cast<TItem&>(tree.Entries.AddItem()).Name = name;
    tree.Save();
    tree.Entries.Items.resize(1);
    tree.Save();
  }
  auto entries = reg::OpenKey(reg::THive::CurrentUser, "Software\\Test\\Tree\\entries");
  ASSERT_TRUE(entries);
  EXPECT_EQ(entries->GetKeyNames(), std::vector<std::string>{"0"});
  auto root = reg::OpenKey(reg::THive::CurrentUser, "Software\\Test\\Tree");
  EXPECT_EQ(root->GetValueType("count"), reg::TValueType::DWord);
  const auto text = root->ReadBinary("lines");
  // Both lines, the last included, end with "\r\n" in the stored text.
  EXPECT_EQ(std::string(text.begin(), text.end()), "one\r\ntwo\r\n");

  TTreeStorage loaded;
  loaded.Load();
  EXPECT_EQ(loaded.Count, -4);
  EXPECT_EQ(loaded.Big, 1LL << 40);
  EXPECT_EQ(loaded.Lines, (std::vector<std::string>{"one", "two"}));
  ASSERT_EQ(loaded.Entries.Count(), 1);
  EXPECT_EQ(loaded.Entries.Items[0]->Name, "a");
  // Loading is false again once Load has returned.
  EXPECT_FALSE(loaded.Loading);
}

// Runs ABody on a thread of its own that lacks the capability to write past a file's permissions
// (which root has), so a read-only folder is read-only to it as to any user. Capabilities belong
// to a thread: the rest of the test program keeps them. It goes from the permitted set too, as
// access() checks root against that set. Returns why ABody could not run so, or nothing.
std::string WithoutPermissionOverride(const std::function<void()>& ABody) {
  // Filled on the helper thread and read only after join, so no lock is needed.
  std::string failure;
  std::thread([&] {
    // Version 3 with pid 0 addresses the calling thread.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    // Version 3 uses _LINUX_CAPABILITY_U32S_3 words per set. CAP_TO_INDEX picks the word that
    // holds the capability, and CAP_TO_MASK picks its bit.
    __user_cap_data_struct caps[_LINUX_CAPABILITY_U32S_3]{};
    // If reading or setting the capabilities fails, the body does not run and the reason is
    // returned so the caller can skip.
    if (::syscall(SYS_capget, &header, caps) != 0) {
      failure = std::string("cannot read the thread's capabilities: ") + std::strerror(errno);
      return;
    }
    caps[CAP_TO_INDEX(CAP_DAC_OVERRIDE)].effective &= ~CAP_TO_MASK(CAP_DAC_OVERRIDE);
    caps[CAP_TO_INDEX(CAP_DAC_OVERRIDE)].permitted &= ~CAP_TO_MASK(CAP_DAC_OVERRIDE);
    if (::syscall(SYS_capset, &header, caps) != 0) {
      failure = std::string("cannot drop CAP_DAC_OVERRIDE: ") + std::strerror(errno);
      return;
    }
    // ABody runs on the thread that dropped the capability, and the function returns only after it
    // has finished.
    ABody();
  }).join();
  return failure;
}

// The registry folder is set to mode 0500 so nothing can be created in it. The storage must then
// report itself read-only and refuse to save.
TEST_F(CheckerStorage, UnwritableHiveGivesReadOnlyStorage) {
  const std::string folder = Home + "registry";
  // The folder is created here because nothing has written to the registry yet in this test.
  std::filesystem::create_directories(folder);
  std::filesystem::permissions(folder,
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  bool writable = false;
  const std::string failure = WithoutPermissionOverride([&] {
    // If the file system still allows the write, the body stops and the test is skipped below.
    writable = ::access(folder.c_str(), W_OK) == 0;
    if (writable) return;
    TAppSettings settings;
    EXPECT_TRUE(settings.IsReadOnly());
    settings.LastUpdateCheck = 2;
    // Saving into the unwritable hive throws a registry error.
    EXPECT_THROW(settings.Save(), reg::ERegistryError);
  });
  // Write access is restored before any skip, so TearDown can remove the folder.
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
  if (!failure.empty()) GTEST_SKIP() << failure;
  if (writable) GTEST_SKIP() << "the file system lets this process write a folder of mode 0500";
}

}  // namespace
