// Encrypted backups: the key bag, unlocking with the password, the key-cache export and the
// decryption of single files from the key cache, over backups written by the fixture builder.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "backup/iOSBackupDecrypt.h"
#include "device/plist/LibPList.h"
#include "platform/Abort.h"
#include "platform/TempFiles.h"
#include "tests/backup/BackupTestSupport.h"
#include "tests/backup/fixtures/BackupBuilder.h"

using fixtures::TBackupBuilder;

namespace {

// Appends the records in the given order; order matters because the parser assigns each record to
// the bag or to a class record by where it stands.
TBytes Bag(std::initializer_list<std::pair<std::string, TBytes>> ARecords) {
  TBytes bag;
  for (const auto& [tag, value] : ARecords) TBackupBuilder::AppendRecord(bag, tag, value);
  return bag;
}

// A bag of one round per derivation and ACount class records whose keys do not unwrap.
TBytes ClassRecords(int ACount) {
  // The bag's own UUID comes first; each class record then starts with one of its own.
  TBytes bag = Bag({{"UUID", TBytes(16)},
                    {"SALT", TBytes(20)},
                    {"ITER", TBackupBuilder::BE32(1)},
                    {"DPIC", TBackupBuilder::BE32(1)},
                    {"DPSL", TBytes(20)}});
  // Class numbers run from 1 to ACount, so no class repeats; an ITER and a DPIC of 1 keep the
  // derivation cheap, and the all-zero WPKY cannot unwrap.
  for (int i = 0; i < ACount; ++i)
    for (const auto& [tag, value] : {std::pair<std::string, TBytes>{"UUID", TBytes(16)},
                                     {"CLAS", TBackupBuilder::BE32(static_cast<uint32_t>(i + 1))},
                                     {"WRAP", TBackupBuilder::BE32(2)},
                                     {"WPKY", TBytes(40)}})
      TBackupBuilder::AppendRecord(bag, tag, value);
  return bag;
}

// Returns what() of a thrown std::exception, or "(no error)" when the action returns normally;
// exceptions of other types pass through.
std::string Message(const std::function<void()>& AAction) {
  try {
    AAction();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "(no error)";
}

// Counts entries in the private temp folder whose names begin with "lybackup-" (rfind at 0 is a
// prefix test); comparing the counts before and after shows that working folders were removed.
int CountWorkingFolders() {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(platform::Temp::GetPrivateTempFolder()))
    if (entry.path().filename().string().rfind("lybackup-", 0) == 0) ++count;
  return count;
}

}  // namespace

// Parsing alone, without Unlock: the bag's type and attributes are read, and each class record
// keeps its 40-byte wrapped key while its unwrapped Key stays empty.
TEST(KeyBagTest, ParsesTheBagAndItsClassKeys) {
  TBackupBuilder backup(platform::Temp::CreateTempFolder("bag"), true, "pw");
  TKeyBag bag(backup.KeyBag());
  EXPECT_EQ(bag.Type().Value(), 1);
  EXPECT_EQ(bag.Wrap().Value(), 0);  // the bag's own WRAP, before the first class
  EXPECT_EQ(bag.UUID().size(), 16u);
  EXPECT_EQ(bag.Attributes().count("SALT"), 1u);
  EXPECT_EQ(bag.Attributes().count("HMCK"), 1u);
  EXPECT_EQ(bag.Attributes().count("PBKY"), 0u);
  ASSERT_EQ(bag.Keys().size(), static_cast<std::size_t>(TBackupBuilder::kClassCount));
  for (const auto& [clas, key] : bag.Keys()) {
    EXPECT_EQ(key.WRAP.Value(), 2) << clas;
    EXPECT_EQ(key.WPKY.size(), 40u) << clas;
    EXPECT_EQ(key.Attributes.at("PBKY").size(), 32u) << clas;  // each class record has its own
    EXPECT_TRUE(key.Key.empty()) << clas;
  }
}

// Tags other than the class-key ones repeat from class record to class record; only a repeat
// inside one record, or among the bag's own attributes, is damage.
TEST(KeyBagTest, EachClassRecordHasItsOwnAttributes) {
  const TBytes one = TBackupBuilder::BE32(1), two = TBackupBuilder::BE32(2), wrap2 = TBackupBuilder::BE32(2);
  // The head carries the bag's own UUID and WRAP, so in each case the next UUID opens a class
  // record and anything before it belongs to the bag.
  const TBytes head = Bag({{"TYPE", one}, {"UUID", TBytes(16)}, {"WRAP", TBytes(4)}});
  auto bag = [&](std::initializer_list<std::pair<std::string, TBytes>> ARecords) {
    TBytes data = head;
    const TBytes rest = Bag(ARecords);
    data.insert(data.end(), rest.begin(), rest.end());
    return data;
  };
  struct TCase {
    const char* Name;
    TBytes Data;
    std::string Expected;  // empty: parses
  };
  // The first two cases must parse; the last three must fail with the exact message.
  const TCase cases[] = {
      {"PBKY on two classes",
       bag({{"UUID", TBytes(16, 1)},
            {"CLAS", one},
            {"WRAP", wrap2},
            {"PBKY", TBytes(32, 1)},
            {"UUID", TBytes(16, 2)},
            {"CLAS", two},
            {"WRAP", wrap2},
            {"PBKY", TBytes(32, 2)}}),
       ""},
      {"a bag attribute and a class attribute of the same tag",
       bag({{"SALT", TBytes(20)}, {"UUID", TBytes(16, 1)}, {"CLAS", one}, {"SALT", TBytes(20, 1)}}), ""},
      {"PBKY twice in one class",
       bag({{"UUID", TBytes(16, 1)}, {"CLAS", one}, {"PBKY", TBytes(32, 1)}, {"PBKY", TBytes(32, 2)}}),
       "The key bag's class record holds \"PBKY\" twice."},
      {"WPKY twice in one class",
       bag({{"UUID", TBytes(16, 1)}, {"CLAS", one}, {"WPKY", TBytes(40)}, {"WPKY", TBytes(40)}}),
       "The key bag's class record holds \"WPKY\" twice."},
      {"a bag attribute twice", bag({{"DPIC", one}, {"DPIC", one}}),
       "The key bag holds the attribute \"DPIC\" twice."},
  };
  for (const TCase& c : cases) {
    std::string message;
    try {
      TKeyBag parsed(c.Data);
      // Only the first case has two classes, so the per-class PBKY check runs only for it; class 1
      // must hold bytes of 1 and class 2 bytes of 2.
      if (c.Expected.empty() && parsed.Keys().size() == 2) {
        EXPECT_EQ(parsed.Keys().at(1).Attributes.at("PBKY"), TBytes(32, 1)) << c.Name;
        EXPECT_EQ(parsed.Keys().at(2).Attributes.at("PBKY"), TBytes(32, 2)) << c.Name;
      }
    } catch (const std::exception& error) {
      message = error.what();
    }
    // An empty message means parsing succeeded, which is what the empty Expected of the first two
    // cases asks for.
    EXPECT_EQ(message, c.Expected) << c.Name;
  }
}

TEST(KeyBagTest, DamagedBagsAreRefused) {
  const TBytes four = TBackupBuilder::BE32(4);
  struct TCase {
    const char* Name;
    TBytes Data;
    std::string Expected;  // start of the message
  };
  // Dropping the last 3 bytes leaves SALT with 17 of its 20 declared bytes, so its length runs
  // past the end of the data.
  TBytes truncated = Bag({{"TYPE", TBackupBuilder::BE32(1)}, {"SALT", TBytes(20, 1)}});
  // GCC 12 sees the growing branch of resize() with a size that wrapped below zero and warns of
  // a huge memset; the vector only shrinks here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"
  truncated.resize(truncated.size() - 3);
#pragma GCC diagnostic pop
  // Three bytes after a complete record are too few for a record header, which is the "ends inside
  // a record" case.
  TBytes shortHeader = Bag({{"TYPE", TBackupBuilder::BE32(1)}});
  shortHeader.insert(shortHeader.end(), {'S', 'A', 'L'});
  const TCase cases[] = {
      {"type 4", Bag({{"TYPE", four}}), "Unexpected KeyBag Type: 4"},
      {"a record longer than the bytes left", truncated, "The key bag record \"SALT\" runs past"},
      {"a header cut short", shortHeader, "The key bag ends inside a record."},
      {"a class twice",
       Bag({{"UUID", TBytes(16)},
            {"WRAP", TBytes(4)},
            {"UUID", TBytes(16, 1)},
            {"CLAS", four},
            {"UUID", TBytes(16, 2)},
            {"CLAS", four}}),
       "The key bag holds class 4 twice."},
      {"an attribute twice", Bag({{"SALT", TBytes(4)}, {"SALT", TBytes(4)}}),
       "The key bag holds the attribute \"SALT\" twice."},
      {"more class records than a device writes", ClassRecords(257),
       "The key bag holds more than 256 class records."},
  };
  for (const TCase& c : cases) {
    const std::string message = Message([&] { TKeyBag bag(c.Data); });
    // Only the start of each message is compared, because some messages go on after the given
    // prefix.
    EXPECT_EQ(message.rfind(c.Expected, 0), 0u) << c.Name << ": " << message;
  }
}

TEST(KeyBagTest, OnlyThePasswordUnlocksAndAClassThatDoesNotUnwrapIsSkipped) {
  // The bytes are UTF-8 for a letter outside ASCII, so the unlock must use the password's UTF-8
  // bytes.
  const std::string password = "p\xC3\xA4ss";  // non-ASCII: derived from its UTF-8 bytes
  TBackupBuilder backup(platform::Temp::CreateTempFolder("bag"), true, password, 16, 8,
                        /*AWithLockedClass*/ true);
  {
    TKeyBag bag(backup.KeyBag());
    // After Unlock every ordinary class key equals the key the builder used, while the locked
    // class keeps its wrap type and no key.
    bag.Unlock(password);
    for (int32_t clas = 1; clas <= TBackupBuilder::kClassCount; ++clas)
      EXPECT_EQ(bag.Keys().at(clas).Key, backup.ClassKey(clas)) << clas;
    EXPECT_EQ(bag.Keys().at(TBackupBuilder::kLockedClass).WRAP.Value(), 2);
    EXPECT_TRUE(bag.Keys().at(TBackupBuilder::kLockedClass).Key.empty());
    EXPECT_THROW(bag.UnwrapEncryptionKeyForProtectionClass(TBackupBuilder::kLockedClass, TBytes(40)),
                 EBackupFormatError);
    // Class 99 is not in the bag, so unwrapping for it fails like the locked class does.
    EXPECT_THROW(bag.UnwrapEncryptionKeyForProtectionClass(99, TBytes(40)), EBackupFormatError);
    const TBytes fileKey(32, 0x5A);
    // Round trip: a 32-byte file key wrapped with class 3's key comes back unchanged.
    EXPECT_EQ(bag.UnwrapEncryptionKeyForProtectionClass(3, AESKeyWrap(backup.ClassKey(3), fileKey)), fileKey);
  }
  // A fresh bag is parsed for each wrong password, so one failed unlock cannot affect the next;
  // the empty password is refused as well.
  for (const std::string& wrong : {std::string("p?ss"), std::string("pass"), std::string()}) {
    TKeyBag bag(backup.KeyBag());
    EXPECT_THROW(bag.Unlock(wrong), EBackupPasswordError) << wrong;
  }
  // DPIC is missing while SALT, ITER and DPSL are present; the unlock fails by naming the missing
  // tag.
  TKeyBag withoutIterations(
      Bag({{"SALT", TBytes(20)}, {"ITER", TBackupBuilder::BE32(1)}, {"DPSL", TBytes(20)}}));
  EXPECT_EQ(Message([&] { withoutIterations.Unlock("x"); }), "The key bag lacks \"DPIC\".");
}

// Devices write DPIC 10,000,000 and ITER 10,000; counts far beyond are refused before any work,
// and what is allowed can be cancelled while it runs.
TEST(KeyBagTest, IterationCountsAreBoundedAndTheDerivationCanBeCancelled) {
  // One class record of class 3, with the two iteration counts as parameters.
  auto bag = [](uint32_t ADpic, uint32_t AIter) {
    return Bag({{"SALT", TBytes(20)},
                {"ITER", TBackupBuilder::BE32(AIter)},
                {"DPIC", TBackupBuilder::BE32(ADpic)},
                {"DPSL", TBytes(20)},
                {"UUID", TBytes(16)},
                {"UUID", TBytes(16, 1)},
                {"CLAS", TBackupBuilder::BE32(3)},
                {"WRAP", TBackupBuilder::BE32(2)},
                {"WPKY", TBytes(40)}});
  };
  struct TCase {
    uint32_t Dpic, Iter;
    std::string Expected;
  };
  // Limits: at most 100000000 DPIC rounds and 1000000 ITER rounds; the values are printed in
  // decimal, so 0x7FFFFFFF appears as 2147483647 and 0x40000008 as 1073741832.
  const TCase refused[] = {
      {0x7FFFFFFF, 10000,
       "The key bag asks for 2147483647 key-derivation rounds (\"DPIC\"), more than the 100000000 allowed."},
      {100000001, 10000,
       "The key bag asks for 100000001 key-derivation rounds (\"DPIC\"), more than the 100000000 allowed."},
      {10000000, 0x40000008,
       "The key bag asks for 1073741832 key-derivation rounds (\"ITER\"), more than the 1000000 allowed."},
      {10000000, 1000001,
       "The key bag asks for 1000001 key-derivation rounds (\"ITER\"), more than the 1000000 allowed."},
  };
  for (const TCase& c : refused) {
    TKeyBag parsed(bag(c.Dpic, c.Iter));
    EXPECT_EQ(Message([&] { parsed.Unlock("pw"); }), c.Expected);
  }
  // The largest counts allowed start, and the first cancel ends them.
  int asked = 0;
  // Both counts sit exactly at the limits, so the unlock starts; the cancel callback returns true
  // on its first call, and asked == 1 shows the derivation stopped there.
  TKeyBag largest(bag(100000000, 1000000));
  EXPECT_THROW(largest.Unlock("pw", [&] { return ++asked > 0; }), EAbort);
  EXPECT_EQ(asked, 1);
}

// Cancel is asked between the class keys' unwraps too: the first one asked after the derivations
// ends the unlock before the class keys.
TEST(KeyBagTest, CancelStopsTheUnwraps) {
  // With no class records, a callback that never cancels lets the unlock run to its end, which
  // fails with a password error; derivations then holds how many times cancel was asked during the
  // derivations.
  int derivations = 0;
  TKeyBag none(ClassRecords(0));
  EXPECT_THROW(none.Unlock("pw", [&] { return ++derivations < 0; }), EBackupPasswordError);
  int asked = 0;
  TKeyBag many(ClassRecords(256));
  // With 256 class records the callback first returns true on ask number derivations + 1, which is
  // the first ask after the derivations, so the unlock ends there with EAbort.
  EXPECT_THROW(many.Unlock("pw", [&] { return ++asked > derivations; }), EAbort);
  EXPECT_EQ(asked, derivations + 1);
}

// Each test gets its own backup folder; Export writes the key cache to fkc.plist inside it and
// reads it back, and Decrypt turns one cache entry into the file's bytes.
class BackupExportTest : public ::testing::Test {
 protected:
  void SetUp() override { fFolder = platform::Temp::CreateTempFolder("backup"); }

  std::unique_ptr<TPropertyList> Export(const std::string& APassword) {
    TiOSBackupDecryptClient::ExecuteExportManifestToPropList(fFolder, APassword, fFolder + "fkc.plist", fLog);
    return TPropertyList::FromFile(fFolder + "fkc.plist");
  }

  // Takes the entry's "tk" key (passed Base64-encoded) and its "sz" size when present, decrypts
  // into out.bin and returns the bytes of that file.
  std::string Decrypt(const TPropertyList& ACache, const std::string& AId) {
    const TPropertyListDictionary& entry = ACache.GetAsDictionary()[AId]->GetAsDictionary();
    std::optional<uint64_t> size;
    TPropertyListNode* sz = nullptr;
    if (entry.TryGetValue("sz", sz)) size = sz->GetAsUnsignedInteger();
    const std::string out = fFolder + "out.bin";
    TiOSBackupDecryptClient::ExecuteDecrypt(fFolder, AId, Base64Encode(entry["tk"]->GetAsData().GetData()),
                                            out, false, size);
    return TBackupBuilder::ReadBytes(out);
  }

  std::string fFolder;
  std::shared_ptr<TRecordingDebugLog> fLog = std::make_shared<TRecordingDebugLog>();
};

TEST_F(BackupExportTest, TheKeyCacheListsEveryRecordAndDecryptsEveryKeyedFile) {
  const int foldersBefore = CountWorkingFolders();
  TBackupBuilder backup(fFolder, true, "secret", 16, 8, /*AWithLockedClass*/ true);
  const std::string sms =
      backup.AddFile("/Library/SMS/sms.db", "HomeDomain", "Library/SMS/sms.db", "messages");
  const std::string plain =
      backup.AddFile("/Library/Plain.txt", "HomeDomain", "Library/Plain.txt", "no key", {.WithKey = false});
  const std::string locked = backup.AddFile("/Library/Locked", "HomeDomain", "Library/Locked", "locked",
                                            {.ProtectionClass = TBackupBuilder::kLockedClass});
  const std::string damaged = backup.AddFile("/Library/Damaged", "HomeDomain", "Library/Damaged", "x",
                                             {.DamagedRecord = "bplist00 not really"});
  // A file key whose last byte is 0x01, used for the 100-byte file below.
  TBytes keyEndingInOne(32, 0x33);
  keyEndingInOne.back() = 0x01;
  const std::string odd = backup.AddFile("/Library/Odd", "AppDomain-x", "Library/Odd", std::string(100, 'o'),
                                         {.FileKey = keyEndingInOne});
  const std::string flat =
      backup.AddFile("/Library/Flat", "HomeDomain", "Library/Flat", "flat", {.Flat = true});
  backup.Write();

  std::unique_ptr<TPropertyList> cachePtr = Export("secret");
  const TPropertyList& cache = *cachePtr;
  const TPropertyListDictionary& entries = cache.GetAsDictionary();
  EXPECT_EQ(entries.Count(), 7);  // six files and the check value
  for (const std::string& id : {sms, plain, locked, damaged, odd, flat}) {
    ASSERT_TRUE(entries.KeyExists(id)) << id;
    EXPECT_EQ(entries[id]->GetAsDictionary()["id"]->GetAsString(), id);
  }
  EXPECT_EQ(entries[sms]->GetAsDictionary()["d"]->GetAsString(), "HomeDomain");
  EXPECT_EQ(entries[sms]->GetAsDictionary()["rp"]->GetAsString(), "Library/SMS/sms.db");
  // 8 is the length of "messages".
  EXPECT_EQ(entries[sms]->GetAsDictionary()["sz"]->GetAsUnsignedInteger(), 8u);
  EXPECT_EQ(entries[sms]->GetAsDictionary()["tk"]->GetAsData().Size(), 32);
  // Listed without a key: no record key, a locked class, a damaged record; the last two logged.
  for (const std::string& id : {plain, locked, damaged})
    EXPECT_FALSE(entries[id]->GetAsDictionary().KeyExists("tk")) << id;
  EXPECT_EQ(LinesStartingWith(*fLog, "No key for backup file " + locked), 1);
  EXPECT_EQ(LinesStartingWith(*fLog, "No key for backup file " + damaged), 1);

  EXPECT_EQ(Decrypt(cache, sms), "messages");
  EXPECT_EQ(Decrypt(cache, odd), std::string(100, 'o'));
  EXPECT_EQ(Decrypt(cache, flat), "flat");

  struct stat info {};
  ASSERT_EQ(::stat((fFolder + "fkc.plist").c_str(), &info), 0);
  // The exported cache is readable only by its owner, the XML manifest is left in the backup
  // folder, and no working folder remains.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_TRUE(SafeFileExists(fFolder + "Manifest-xml.plist"));
  EXPECT_EQ(CountWorkingFolders(), foldersBefore);
  // Nothing of the cache key is readable in the file: the secret lies elsewhere, 0600.
  ASSERT_EQ(::stat(BackupKeyCacheSecretFilename().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(info.st_size, 32);
}

// "Secret" differs from "secret" only in letter case, and that is enough to be refused; nothing is
// written and no working folder remains.
TEST_F(BackupExportTest, AWrongPasswordWritesNothingAndLeavesNoWorkingFolder) {
  const int foldersBefore = CountWorkingFolders();
  TBackupBuilder backup(fFolder, true, "secret");
  backup.AddFile("/Library/A", "HomeDomain", "Library/A", "a");
  backup.Write();
  EXPECT_THROW(Export("Secret"), EBackupPasswordError);
  EXPECT_FALSE(SafeFileExists(fFolder + "fkc.plist"));
  EXPECT_EQ(CountWorkingFolders(), foldersBefore);
}

TEST_F(BackupExportTest, PaddingAndRecordedSizesDecideTheDecryptedLength) {
  TBackupBuilder backup(fFolder, true, "pw");
  // Not padded, last byte 0: every byte stays.
  std::string zeroEnd(32, 'z');
  zeroEnd.back() = '\0';
  // Pad false with RecordSize false: no padding and no recorded size, so the trailing zero byte is
  // kept.
  const std::string unpadded = backup.AddFile("/a", "D", "a", zeroEnd, {.Pad = false, .RecordSize = false});
  // Not padded but ending like padding: the rule cuts it, and the recorded size catches that.
  std::string lookalike(32, 'l');
  // The last two bytes of 0x02 look like two bytes of padding; cutting them gives 30 bytes against
  // a recorded size of 32, so the decryption fails and out.bin is not left behind.
  lookalike[30] = lookalike[31] = '\x02';
  const std::string cut = backup.AddFile("/b", "D", "b", lookalike, {.Pad = false});
  backup.Write();
  std::unique_ptr<TPropertyList> cachePtr = Export("pw");
  const TPropertyList& cache = *cachePtr;
  EXPECT_EQ(Decrypt(cache, unpadded), zeroEnd);
  EXPECT_THROW(Decrypt(cache, cut), EBackupFormatError);
  EXPECT_FALSE(SafeFileExists(fFolder + "out.bin"));
}

TEST_F(BackupExportTest, AnUnusableManifestKeyFailsTheExport) {
  TBackupBuilder backup(fFolder, true, "pw");
  backup.Write();
  // The manifest key's class stays locked when only the locked class exists.
  TBytes bag;
  // The replacement bag is a single TYPE record with the value 4.
  TBackupBuilder::AppendRecord(bag, "TYPE", TBackupBuilder::BE32(4));
  backup.SetKeyBag(bag);
  backup.Write();
  EXPECT_EQ(Message([&] { Export("pw"); }), "Unexpected KeyBag Type: 4");
  EXPECT_FALSE(SafeFileExists(fFolder + "fkc.plist"));
}

TEST_F(BackupExportTest, AManifestAskingForTooManyRoundsIsRefusedBeforeAnyWork) {
  TBackupBuilder backup(fFolder, true, "pw");
  backup.AddFile("/Library/A", "HomeDomain", "Library/A", "a");
  // One bit flipped in ITER (8): without the bound this would derive for hours.
  backup.SetKeyBag(
      TBackupBuilder::WithRecordValue(backup.KeyBag(), "ITER", TBackupBuilder::BE32(0x40000008)));
  backup.Write();
  // The refusal comes from the bound check, before any derivation, and no cache file is written.
  EXPECT_EQ(
      Message([&] { Export("pw"); }),
      "The key bag asks for 1073741832 key-derivation rounds (\"ITER\"), more than the 1000000 allowed.");
  EXPECT_FALSE(SafeFileExists(fFolder + "fkc.plist"));
}

TEST_F(BackupExportTest, AManifestWhoseRowsEachReadALongDefaultIsRefused) {
  // 200 records, then their path a column added with a default of 1 MB that each of them reads:
  // 200 MB from a file of about 1 MB.
  TBackupBuilder backup(fFolder, true, "pw");
  for (int i = 0; i < 200; ++i) {
    const std::string name = "F" + std::to_string(i);
    backup.AddFile("/Library/" + name, "HomeDomain", name, "f");
  }
  // The original column is renamed, and a new relativePath column with a 1,000,000-character
  // default is added, so each of the 200 rows reads that default; the reader refuses the file
  // because of the default's length.
  backup.SetManifestAfterRows(
      "ALTER TABLE Files RENAME COLUMN relativePath TO relativePath_written; ALTER TABLE Files ADD COLUMN "
      "relativePath TEXT DEFAULT '" +
      std::string(1000000, 'd') + "';");
  backup.Write();
  const std::string message = Message([&] { Export("pw"); });
  EXPECT_NE(message.find("the file is refused: the default of \"Files\".\"relativePath\" is longer than"),
            std::string::npos)
      << message;
  EXPECT_FALSE(SafeFileExists(fFolder + "fkc.plist"));
}

// A valid id gives folder + first two characters + "/" + id, unless a file of that id already
// exists directly in the folder; uppercase, 39 characters or any path parts are refused with a
// format error.
TEST(BackupFileIdTest, OnlyFortyLowerCaseHexDigitsNameAFile) {
  const std::string folder = platform::Temp::CreateTempFolder("ids");
  const std::string id(40, 'a');
  EXPECT_EQ(TiOSBackupDecryptClient::BackupFileOfId(folder, id), folder + "aa/" + id);
  TBackupBuilder::WriteBytes(folder + id, "flat");
  EXPECT_EQ(TiOSBackupDecryptClient::BackupFileOfId(folder, id), folder + id);
  for (const std::string& bad : {std::string(40, 'A'), std::string(39, 'a'), "../" + std::string(37, 'a'),
                                 std::string(38, 'a') + "/."})
    EXPECT_THROW(TiOSBackupDecryptClient::BackupFileOfId(folder, bad), EBackupFormatError) << bad;
}
