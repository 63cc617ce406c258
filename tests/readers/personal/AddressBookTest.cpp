// The iOS contacts reader over address books written by the fixture builder and placed in a
// device backup folder.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "model/LyContact.h"
#include "readers/BackupDeviceSupport.h"
#include "readers/ReaderTestSupport.h"
#include "readers/fixtures/AddressBookBuilder.h"
#include "readers/fixtures/ImageFiles.h"
#include "readers/personal/AddressBookiOS7.h"

using fixtures::TAddressBookBuilder;
using fixtures::TSqlValue;
using readertests::TFolderBackupDevice;

namespace {

constexpr double kDay = 1.0;
const TDateTime kEpoch = platform::DateTime::kAppleEpoch;

std::string Jpeg() { return fixtures::EncodeJpeg(2, 2, std::vector<uint8_t>(12, 200)); }
std::vector<uint8_t> Bytes(const std::string& AText) { return {AText.begin(), AText.end()}; }

TAddressBookBuilder SampleBook() {
  TAddressBookBuilder book;
  book.Labels = {"_$!<Mobile>!$_", "Custom"};
  book.Persons = {
      {.RowId = 1, .First = "Ada", .Last = "Lovelace", .Prefix = "Lady", .Birthday = "86400.4"},
      {.RowId = 2, .First = "", .Last = TSqlValue{}},                 // nameless
      {.RowId = 3, .First = "Bob", .Prefix = "Dr", .Birthday = "0"},  // prefix and first name only
      {.RowId = 4, .Last = "Curie", .Birthday = TSqlValue{}},
  };
  book.Values = {
      {.Uid = 10, .RecordId = 1, .Property = 4, .Label = int64_t{1}, .Value = "ada@Example.org"},
      {.Uid = 11, .RecordId = 1, .Property = 4, .Label = TSqlValue{}, .Value = "ADA@example.org"},
      {.Uid = 12, .RecordId = 1, .Property = 4, .Label = int64_t{2}, .Value = "a@b.c"},
      {.Uid = 13, .RecordId = 1, .Property = 3, .Label = int64_t{1}, .Value = "+44 20 7946 0000"},
      {.Uid = 14, .RecordId = 1, .Property = 5, .Value = "not carried"},
      {.Uid = 15, .RecordId = 3, .Property = 3, .Value = "555-0100"},
  };
  book.Entries = {{14, 2, "second"}, {14, 1, "first"}};
  book.Groups = {{7, "Work"}, {8, "Empty"}, {9, "Family"}};
  book.Members = {{9, 4}, {9, 1}, {9, 2}, {9, 1}, {9, 99}, {7, 3}, {42, 1}};
  book.Pictures = {{1, Bytes(Jpeg())}, {3, Bytes("not a jpeg")}, {4, TSqlValue{}}, {77, Bytes(Jpeg())}};
  return book;
}

class AddressBookTest : public ::testing::Test {
 protected:
  AddressBookTest() : fLog(std::make_shared<TRecordingDebugLog>()) {
    fDevice.SetContactDatabase(std::make_unique<TLyContactDatabase>(fLog, nullptr, nullptr));
  }

  // Puts the two databases (or only those asked for) into a plain backup.
  void Backup(const TAddressBookBuilder& ABook, bool AMain = true, bool AImages = true) {
    const std::string folder = platform::Temp::CreateTempFolder("ab");
    ABook.Write(folder + "main.sqlitedb", folder + "images.sqlitedb");
    fixtures::TBackupBuilder backup(fBackup.Folder(), false);
    if (AMain)
      backup.AddFile("/Library/AddressBook/AddressBook.sqlitedb", "HomeDomain",
                     "Library/AddressBook/AddressBook.sqlitedb",
                     readertests::ReadBytes(folder + "main.sqlitedb"));
    if (AImages)
      backup.AddFile("/Library/AddressBook/AddressBookImages.sqlitedb", "HomeDomain",
                     "Library/AddressBook/AddressBookImages.sqlitedb",
                     readertests::ReadBytes(folder + "images.sqlitedb"));
    backup.Write();
    std::filesystem::remove_all(folder);
  }

  void Load() {
    TlibimobiledeviceContactDatabaseLoader loader(&fDevice, fLog, &fBackup);
    loader.Load(fProgress);
  }

  TLyContactList& Contacts() { return *fDevice.GetContactDatabase()->Contacts(); }
  TLyContactGroupList& Groups() { return *fDevice.GetContactDatabase()->Groups(); }
  TLyContact* Contact(int64_t AId) {
    TLyContact* contact = nullptr;
    Contacts().TryGetValue(AId, contact);
    return contact;
  }

  std::shared_ptr<TRecordingDebugLog> fLog;
  TFakeLyDevice fDevice;
  TFolderBackupDevice fBackup;
  std::shared_ptr<TRecordingProgress> fProgress = std::make_shared<TRecordingProgress>();
};

TEST_F(AddressBookTest, PersonsBecomeContactsWithTheirValuesAndPictures) {
  Backup(SampleBook());
  Load();

  ASSERT_EQ(Contacts().AllItems().size(), 3u);  // the nameless person is left out
  EXPECT_EQ(Contact(2), nullptr);
  TLyContact* ada = Contact(1);
  ASSERT_NE(ada, nullptr);
  EXPECT_EQ(ada->Name(), "Lady Ada Lovelace");
  EXPECT_EQ(Contact(3)->Name(), "Dr Bob");
  EXPECT_EQ(Contact(4)->Name(), "Curie");
  // Case-folded duplicates count once; the list is sorted.
  ASSERT_EQ(ada->GetEmailAddressCount(), 2);
  EXPECT_EQ(ada->GetEmailAddress(0), "a@b.c");
  EXPECT_TRUE(platform::Text::CompareTextIgnoreCase(ada->GetEmailAddress(1), "ada@example.org") == 0);
  ASSERT_EQ(ada->GetPhoneNumberCount(), 1);
  EXPECT_EQ(ada->GetPhoneNumber(0), "+44 20 7946 0000");
  EXPECT_EQ(Contact(3)->GetPhoneNumber(0), "555-0100");
  // A stored birthday is a day after 2001-01-01 or on it ("0"); a NULL one is none at all.
  EXPECT_NEAR(ada->Birthday(), kEpoch + kDay, 1e-9);
  EXPECT_EQ(Contact(3)->Birthday(), kEpoch);
  EXPECT_EQ(Contact(4)->Birthday(), 0);

  // Pictures: a JPEG is kept byte for byte, anything else leaves the picture empty.
  EXPECT_EQ(ada->Image().Data(), Jpeg());
  EXPECT_TRUE(Contact(3)->Image().Empty());
  EXPECT_TRUE(Contact(4)->Image().Empty());

  // Every person counts in the progress, named or not, and every group.
  EXPECT_EQ(fProgress->Max(), 4 + 4);
  EXPECT_EQ(fProgress->Steps(), 4 + 4);
}

TEST_F(AddressBookTest, GroupsComeAfterTheMasterInNameOrderWithKnownMembersOnce) {
  Backup(SampleBook());
  Load();

  ASSERT_EQ(readertests::Names(Groups()), (std::vector<std::string>{"(All)", "Empty", "Family", "Work"}));
  ASSERT_NE(Groups().Master(), nullptr);
  EXPECT_EQ(Groups().Master()->Name(), "(All)");
  EXPECT_TRUE(Groups().Master()->IsMaster());
  auto members = [&](int AIndex) {
    std::vector<int64_t> ids;
    for (const TLyContact* c : Groups().GetItems(AIndex)->Items()->AllItems()) ids.push_back(c->Id());
    return ids;
  };
  EXPECT_EQ(members(0), (std::vector<int64_t>{1, 3, 4}));  // the nameless one is in no group
  EXPECT_TRUE(members(1).empty());
  // Listed twice, a nameless member and an unknown person: each known contact once.
  EXPECT_EQ(members(2), (std::vector<int64_t>{4, 1}));
  EXPECT_EQ(members(3), (std::vector<int64_t>{3}));

  // Each group's word index is built by the load, so the view's first search does not build it;
  // searches still find what they should.
  for (int i = 0; i < Groups().GetCount(); ++i) {
    SCOPED_TRACE(Groups().GetItems(i)->Name());
    EXPECT_FALSE(Groups().GetItems(i)->Items()->WordIndexStale());
  }
  TLyContactRefList& all = *Groups().Master()->Items();
  all.SetFilter("lovel");
  ASSERT_EQ(all.GetCount(), 1);
  EXPECT_EQ(all.GetItems(0)->Id(), 1);
  all.SetFilter("");
  EXPECT_EQ(all.GetCount(), 3);
}

// A shop or a practice is often kept by its organisation alone, a relative by a nickname: such
// cards are listed, and grouped, under that text; a card with none of these is still left out.
TEST_F(AddressBookTest, CardsKeptByOrganisationOrNicknameAreListedAndGrouped) {
  TAddressBookBuilder book;
  book.Persons = {
      {.RowId = 1, .Organization = "Pizza Roma ", .Department = "Delivery"},
      {.RowId = 2, .First = "", .Last = "", .Nickname = "Oma"},
      {.RowId = 3, .Nickname = "Nick", .Organization = "Acme"},                      // the organisation wins
      {.RowId = 4, .First = "Ada", .Nickname = "Countess", .Organization = "Acme"},  // a name wins
      {.RowId = 5, .Nickname = " ", .Organization = "  ", .Note = "nothing to show"},
      {.RowId = 6, .Department = "Sales", .JobTitle = "Clerk"},
  };
  book.Values = {{.Uid = 10, .RecordId = 1, .Property = 3, .Value = "+39 06 1234"},
                 {.Uid = 11, .RecordId = 5, .Property = 3, .Value = "+1 555 0199"}};
  book.Groups = {{7, "Shops"}, {8, "Family"}};
  book.Members = {{7, 1}, {7, 5}, {7, 6}, {8, 2}, {8, 4}};
  Backup(book);
  Load();

  std::vector<std::string> names;
  for (int64_t id = 1; id <= 6; ++id) names.push_back(Contact(id) ? Contact(id)->Name() : "-");
  EXPECT_EQ(names, (std::vector<std::string>{"Pizza Roma", "Oma", "Acme", "Ada", "-", "-"}));
  // The card keeps its own fields: the name parts stay empty.
  EXPECT_EQ(Contact(1)->Organization(), "Pizza Roma ");
  EXPECT_EQ(Contact(1)->LastName(), "");
  EXPECT_EQ(Contact(1)->GetPhoneNumber(0), "+39 06 1234");
  EXPECT_EQ(Contact(2)->Nickname(), "Oma");

  ASSERT_EQ(readertests::Names(Groups()), (std::vector<std::string>{"(All)", "Family", "Shops"}));
  EXPECT_EQ(readertests::Names(Groups().GetItems(0)->Items()->AllItems()),
            (std::vector<std::string>{"Pizza Roma", "Oma", "Acme", "Ada"}));
  EXPECT_EQ(readertests::Names(Groups().GetItems(1)->Items()->AllItems()),
            (std::vector<std::string>{"Oma", "Ada"}));
  EXPECT_EQ(readertests::Names(Groups().GetItems(2)->Items()->AllItems()),
            (std::vector<std::string>{"Pizza Roma"}));
}

TEST_F(AddressBookTest, BirthdaysAndLabelsReadAsTheDeviceMeansThem) {
  struct TCase {
    const char* Text;
    double Days;
  };
  for (const TCase& c : {TCase{"0", 0}, TCase{"86400.4", kDay}, TCase{"0.5", 0}, TCase{"1.5", 2.0 / 86400},
                         TCase{"-86400", -kDay}, TCase{" 172800 ", 2 * kDay}, TCase{"1e3", 1000.0 / 86400}})
    EXPECT_NEAR(TAddressBookDbiOS7::BirthdayFromText(c.Text), kEpoch + c.Days, 1e-9) << c.Text;
  // No birthday (NULL reads as empty) or one that is not a number is none, not 2001-01-01.
  for (const char* text : {"", "  ", "abc", "1990-04-12"})
    EXPECT_EQ(TAddressBookDbiOS7::BirthdayFromText(text), 0) << text;

  EXPECT_EQ(TAddressBookDbiOS7::CleanLabel("_$!<Home>!$_"), "Home");
  EXPECT_EQ(TAddressBookDbiOS7::CleanLabel("My label"), "My label");

  // Labels are keyed by their row ids; entries come in key order.
  const std::string folder = platform::Temp::CreateTempFolder("ab");
  SampleBook().Write(folder + "m", folder + "i");
  TAddressBookiOS7 book;
  TAddressBookDbiOS7(folder + "m", folder + "i").Load(book);
  ASSERT_NE(book.GetMultiValueLabel(1), nullptr);
  EXPECT_EQ(book.GetMultiValueLabel(1)->Value, "Mobile");
  EXPECT_EQ(book.GetMultiValueLabel(2)->Value, "Custom");
  EXPECT_EQ(book.GetMultiValueLabel(3), nullptr);
  const TAddressBookPersoniOS7* ada = book.GetPersonById(1);
  ASSERT_EQ(ada->MultiValueProperties.size(), 5u);
  EXPECT_EQ(ada->MultiValueProperties[1]->LabelId, 0);
  const auto& entries = ada->MultiValueProperties[4]->Entries;
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].Value, "first");
  EXPECT_EQ(entries[1].Value, "second");
  EXPECT_EQ(book.FindPersonWithEmailAddress("A@B.C"), ada);
  EXPECT_EQ(book.FindPersonWithPhoneNumber("20 7946 0000"), nullptr);  // the stored number is longer
  EXPECT_EQ(book.FindPersonWithPhoneNumber("+1 44 20 7946 0000"), ada);
  EXPECT_EQ(book.FindPersonWithEmailAddress(""), nullptr);
  std::filesystem::remove_all(folder);
}

// A deleted label leaves a gap in the row ids; an id no value can name (not a positive 32-bit
// number) is not taken, so one past 32 bits does not replace the label its low bits name.
TEST_F(AddressBookTest, LabelsAreKeyedByTheirRowIdsAcrossGaps) {
  TAddressBookBuilder builder;
  builder.Labels = {"_$!<Home>!$_", "_$!<Mobile>!$_", "Choir"};
  builder.RemovedLabels = {1};
  const std::string folder = platform::Temp::CreateTempFolder("ab");
  builder.Write(folder + "m", folder + "i");
  fixtures::TSqliteWriter(folder + "m", fixtures::TSqliteWriter::TOpenExisting{})
      .Exec(
          "INSERT INTO ABMultiValueLabel (ROWID, value) VALUES (4294967298, '_$!<Pager>!$_'), (0, 'zero'), "
          "(-3, 'negative'), (9, '_$!<Work>!$_');");
  TAddressBookiOS7 book;
  TAddressBookDbiOS7(folder + "m", folder + "i").Load(book);
  std::filesystem::remove_all(folder);
  struct TCase {
    uint32_t Id;
    const char* Value;  // nullptr: no label
  };
  for (const TCase& c : {TCase{0, nullptr}, TCase{1, nullptr}, TCase{2, "Mobile"}, TCase{3, "Choir"},
                         TCase{4, nullptr}, TCase{9, "Work"}}) {
    const TMultiValueLabeliOS7* label = book.GetMultiValueLabel(c.Id);
    if (!c.Value) {
      EXPECT_EQ(label, nullptr) << c.Id;
      continue;
    }
    ASSERT_NE(label, nullptr) << c.Id;
    EXPECT_EQ(label->Value, c.Value);
  }
  EXPECT_EQ(book.GetMultiValueLabel(2)->Label.Kind, lkMobile);
}

TEST_F(AddressBookTest, EveryPhoneNumberAndAddressKeepsItsLabel) {
  struct TCase {
    TSqlValue Stored;  // the label as the address book holds it; NULL: none
    TLyContactLabel Label;
  };
  const std::vector<TCase> cases = {
      {"_$!<Mobile>!$_", {lkMobile, "Mobile"}},
      {"iPhone", {lkiPhone, "iPhone"}},
      {"_$!<Home>!$_", {lkHome, "Home"}},
      {"_$!<Work>!$_", {lkWork, "Work"}},
      {"_$!<Main>!$_", {lkMain, "Main"}},
      {"_$!<HomeFAX>!$_", {lkHomeFax, "HomeFAX"}},
      {"_$!<WorkFAX>!$_", {lkWorkFax, "WorkFAX"}},
      {"_$!<OtherFAX>!$_", {lkOtherFax, "OtherFAX"}},
      {"_$!<Pager>!$_", {lkPager, "Pager"}},
      {"_$!<Other>!$_", {lkOther, "Other"}},
      {"Bowling club", {lkCustom, "Bowling club"}},
      {"Home", {lkCustom, "Home"}},              // typed by the user: not the standard one
      {"_$!<School>!$_", {lkCustom, "School"}},  // a standard label without a vCard type
      {std::string(255, 'x') + "\xC3\xA9", {lkCustom, std::string(255, 'x')}},  // cut before the "é"
      {"", {}},
      {TSqlValue{}, {}},
  };
  TAddressBookBuilder book;
  book.Persons = {{.RowId = 1, .First = "Ada"}};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const bool stored = !std::holds_alternative<std::monostate>(cases[i].Stored);
    if (stored) book.Labels.push_back(std::get<std::string>(cases[i].Stored));
    const TSqlValue label = stored ? TSqlValue{static_cast<int64_t>(book.Labels.size())} : TSqlValue{};
    // Values sort as text: letters keep the order of the table.
    const std::string key(1, char('a' + i));
    book.Values.push_back(
        {.Uid = int64_t(10 + 2 * i), .RecordId = 1, .Property = 3, .Label = label, .Value = key});
    book.Values.push_back(
        {.Uid = int64_t(11 + 2 * i), .RecordId = 1, .Property = 4, .Label = label, .Value = key + "@x"});
  }
  Backup(book);
  Load();
  TLyContact* ada = Contact(1);
  ASSERT_NE(ada, nullptr);
  ASSERT_EQ(ada->GetPhoneNumberCount(), static_cast<int>(cases.size()));
  ASSERT_EQ(ada->GetEmailAddressCount(), static_cast<int>(cases.size()));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(ada->GetPhoneNumber(static_cast<int>(i)));
    EXPECT_EQ(ada->GetPhoneNumberLabel(static_cast<int>(i)), cases[i].Label);
    EXPECT_EQ(ada->GetEmailAddressLabel(static_cast<int>(i)), cases[i].Label);
  }
}

// The fixture's tables have none of the device's indexes: each table is still read in one pass,
// so the statements run do not grow with the persons (one query per person took 26 s for 20,000).
TEST(AddressBookHostile, TwentyThousandPersonsWithoutIndexesTakeAFewStatements) {
  TAddressBookBuilder builder;
  builder.Values.push_back({.Uid = 1, .RecordId = 99999, .Property = 3, .Value = "of nobody"});
  const std::string folder = platform::Temp::CreateTempFolder("abnoindex");
  builder.Write(folder + "m", folder + "i");
  // Each person with a phone number and an e-mail address of two entries (the second stored first).
  fixtures::TSqliteWriter(folder + "m", fixtures::TSqliteWriter::TOpenExisting{})
      .Exec(
          "BEGIN;"
          "CREATE TEMP TABLE n AS WITH RECURSIVE s(p) AS (SELECT 1 UNION ALL SELECT p + 1 FROM s WHERE p < "
          "20000) "
          "SELECT p FROM s;"
          "INSERT INTO ABPerson (ROWID, First) SELECT p, 'Person' || p FROM n;"
          "INSERT INTO ABMultiValue (UID, record_id, property, identifier, value) "
          "SELECT 2 * p, p, 3, 2 * p, '+1555' || p FROM n;"
          "INSERT INTO ABMultiValue (UID, record_id, property, identifier, value) "
          "SELECT 2 * p + 1, p, 4, 2 * p + 1, p || '@x.y' FROM n;"
          "INSERT INTO ABMultiValueEntry (parent_id, key, value) SELECT 2 * p + 1, 2, 'second' FROM n;"
          "INSERT INTO ABMultiValueEntry (parent_id, key, value) SELECT 2 * p + 1, 1, 'first' FROM n;"
          "COMMIT;");
  TAddressBookiOS7 book;
  TAddressBookDbiOS7 reader(folder + "m", folder + "i");
  reader.Load(book);
  std::filesystem::remove_all(folder);
  EXPECT_LE(reader.StatementsRun(), 10u);
  ASSERT_EQ(book.GetPersonCount(), 20000);
  for (int i = 0; i < book.GetPersonCount(); i += 997) {
    const TAddressBookPersoniOS7& person = *book.GetPerson(i);
    ASSERT_EQ(person.MultiValueProperties.size(), 2u);
    EXPECT_EQ(person.MultiValueProperties[0]->Value, "+1555" + std::to_string(person.Id));
    const auto& entries = person.MultiValueProperties[1]->Entries;
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].Value, "first");
    EXPECT_EQ(entries[1].Value, "second");
  }
}

TEST_F(AddressBookTest, NoBackupOrAMissingFileLoadsNothing) {
  struct TCase {
    const char* Name;
    bool Needed, Succeeds, Main, Images;
    int Backups;
  };
  for (const TCase& c :
       {TCase{"refused", true, false, true, true, 1}, TCase{"no main", false, true, false, true, 0},
        TCase{"no images", false, true, true, false, 0}}) {
    AddressBookTest::TearDown();
    fDevice.GetContactDatabase()->Contacts()->Clear();
    fDevice.GetContactDatabase()->Groups()->Clear();
    TFolderBackupDevice device;
    device.Needed = c.Needed;
    device.BackupSucceeds = c.Succeeds;
    {
      const std::string folder = platform::Temp::CreateTempFolder("ab");
      SampleBook().Write(folder + "m", folder + "i");
      fixtures::TBackupBuilder backup(device.Folder(), false);
      if (c.Main)
        backup.AddFile("/Library/AddressBook/AddressBook.sqlitedb", "HomeDomain", "x/m",
                       readertests::ReadBytes(folder + "m"));
      if (c.Images)
        backup.AddFile("/Library/AddressBook/AddressBookImages.sqlitedb", "HomeDomain", "x/i",
                       readertests::ReadBytes(folder + "i"));
      backup.Write();
      std::filesystem::remove_all(folder);
    }
    TlibimobiledeviceContactDatabaseLoader(&fDevice, fLog, &device).Load(fProgress);
    EXPECT_TRUE(Contacts().AllItems().empty()) << c.Name;
    EXPECT_EQ(Groups().GetCount(), 0) << c.Name;
    EXPECT_EQ(device.Backups, c.Backups) << c.Name;
  }
}

TEST_F(AddressBookTest, ABackupIsMadeOnceAndNoCopyStaysBehind) {
  Backup(SampleBook());
  fBackup.Needed = true;
  const auto before = readertests::TempFiles();
  Load();
  EXPECT_EQ(fBackup.Backups, 1);
  EXPECT_EQ(Contacts().AllItems().size(), 3u);
  fDevice.GetContactDatabase()->Groups()->Clear();
  fDevice.GetContactDatabase()->Contacts()->Clear();
  Load();
  EXPECT_EQ(fBackup.Backups, 1);
  EXPECT_EQ(Contacts().AllItems().size(), 3u);
  EXPECT_EQ(readertests::TempFiles(), before);
}

TEST_F(AddressBookTest, ADamagedDatabaseRaisesAndLeavesNoCopy) {
  const auto before = readertests::TempFiles();
  fixtures::TBackupBuilder backup(fBackup.Folder(), false);
  backup.AddFile("/Library/AddressBook/AddressBook.sqlitedb", "HomeDomain", "x/m",
                 "SQLite format 3 but not really");
  backup.AddFile("/Library/AddressBook/AddressBookImages.sqlitedb", "HomeDomain", "x/i", "junk");
  backup.Write();
  EXPECT_ANY_THROW(Load());
  EXPECT_TRUE(Contacts().AllItems().empty());
  EXPECT_EQ(readertests::TempFiles(), before);
}

TEST(JpegCheckTest, OnlyWholeJpegsPass) {
  const std::string jpeg = Jpeg();
  EXPECT_TRUE(TAddressBookDbiOS7::IsDecodableJpeg(jpeg));
  EXPECT_FALSE(TAddressBookDbiOS7::IsDecodableJpeg(""));
  EXPECT_FALSE(TAddressBookDbiOS7::IsDecodableJpeg("\xFF\xD8\xFF garbage"));
  EXPECT_FALSE(TAddressBookDbiOS7::IsDecodableJpeg(jpeg.substr(0, jpeg.size() / 3)));
  // Progressive pictures pass up to the size of a contact picture, and not past it; one that
  // repeats a scan is refused.
  const std::string progressive = fixtures::EncodeProgressiveJpeg(640, 480);
  EXPECT_TRUE(TAddressBookDbiOS7::IsDecodableJpeg(progressive));
  EXPECT_FALSE(TAddressBookDbiOS7::IsDecodableJpeg(fixtures::WithRepeatedScan(progressive, 200)));
  EXPECT_TRUE(TAddressBookDbiOS7::IsDecodableJpeg(fixtures::EncodeProgressiveJpeg(1024, 1024)));
  EXPECT_FALSE(TAddressBookDbiOS7::IsDecodableJpeg(fixtures::EncodeProgressiveJpeg(1024, 1025)));
}

}  // namespace
