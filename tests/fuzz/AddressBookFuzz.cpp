// AddressBook.sqlitedb and AddressBookImages.sqlitedb with hostile rows: the contacts reader over
// fixture databases edited case by case, the contacts made from them, and each contact's first
// number looked up as the messages views look up a sender; the stock blobs are pictures.

#include "FuzzHarness.h"
#include "SqliteRowEdits.h"
#include "model/LyContact.h"
#include "platform/RemoveTree.h"
#include "platform/TempFiles.h"
#include "readers/personal/AddressBookiOS7.h"
#include "tests/readers/fixtures/AddressBookBuilder.h"
#include "tests/readers/fixtures/ImageFiles.h"
#include "tests/support/FakeLyDevice.h"
#include "tests/support/TestDoubles.h"

// The fixtures are written once; every case then edits the same two files in place. The folder is
// removed only when Main returns, so a failure that exits through the harness leaves the files in
// place for a look.
int main(int argc, char** argv) {
  const std::string folder = platform::Temp::CreateTempFolder("fuzzbook");
  const std::string main = folder + "AddressBook.sqlitedb", images = folder + "AddressBookImages.sqlitedb";
  fixtures::TAddressBookBuilder book;
  book.Labels = {"_$!<Home>!$_", "_$!<Work>!$_"};
  // The three persons fill different fields: the first has a name and a birthday, the second only
  // a last name, an organization and a note, the third only a nickname.
  book.Persons = {{.RowId = 1, .First = "Ada", .Last = "L", .Birthday = "100"},
                  {.RowId = 2, .Last = "Bo", .Organization = "Org", .Note = "n"},
                  {.RowId = 3, .Nickname = "C"}};
  // Each value's RecordId ties it to a person. Persons 1 and 3 get property-3 values shaped like
  // phone numbers, which the loop at the end of each case then looks up.
  book.Values = {{.Uid = 1, .RecordId = 1, .Property = 4, .Label = int64_t{1}, .Value = "a@b.c"},
                 {.Uid = 2, .RecordId = 1, .Property = 3, .Label = int64_t{2}, .Value = "+44 20 7946 0000"},
                 {.Uid = 3, .RecordId = 2, .Property = 5, .Value = "address"},
                 {.Uid = 4, .RecordId = 3, .Property = 3, .Value = "555-0100"}};
  book.Entries = {{3, 2, "second"}, {3, 1, "first"}};
  book.Groups = {{3, "G"}};
  book.Members = {{3, 1}, {3, 2}};
  // The thumbnail table gets one row for person 1 with a six-byte blob.
  book.Pictures = {{1, fixtures::TSqlValue{std::vector<uint8_t>{0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10}}}};
  book.Write(main, images);
  // Seeds name these by index through E::Stock: 0 is 8192 square, 1 is 1024 square, and 2 is 256
  // square with one scan repeated 20,000 times.
  const std::vector<std::string> stock = {
      fixtures::EncodeProgressiveJpeg(8192, 8192), fixtures::EncodeProgressiveJpeg(1024, 1024),
      fixtures::WithRepeatedScan(fixtures::EncodeProgressiveJpeg(256, 256), 20000)};
  // Edits name their target file by its index in this list and the stock pictures by their index
  // in stock.
  fuzz::TSqliteRowEdits edits({main, images}, stock);
  using E = fuzz::TSqliteRowEdits;

  // Seeds with a third field of false run once and are never mutated; the harness copies only
  // seeds marked for mutation. The trailing 4 multiplies the time limits for that one seed.
  std::vector<fuzz::TSeed> seeds = {
      {"as written", ""},
      {"wrong types and NULLs", edits.Set("ABPerson", 0, "First", E::Blob("\xC3\x28")) +
                                    edits.Set("ABPerson", 0, "Birthday", E::Text("-1e400")) +
                                    edits.Set("ABMultiValue", 0, "value", E::Null()) +
                                    edits.Set("ABMultiValue", 1, "property", E::Text("3"))},
      {"ids and labels that name nothing", edits.SetColumn("ABMultiValue", "label", E::Edge(7)) +
                                               edits.SetColumn("ABMultiValue", "record_id", E::Edge(3)) +
                                               edits.Set("ABMultiValueEntry", 0, "parent_id", E::Edge(1)) +
                                               edits.SetColumn("ABGroupMembers", "member_id", E::Id(31))},
      {"edge keys and long values", edits.SetColumn("ABMultiValueEntry", "key", E::Edge(6)) +
                                        edits.Set("ABPerson", 1, "Note", E::LongText(127)) +
                                        edits.Set("ABThumbnailImage", 0, "data", E::LongBlob(63))},
      {"copied rows, no indexes", edits.DropIndexes() + edits.CopyRow("ABMultiValue", 0) +
                                      edits.CopyRow("ABGroupMembers", 0) +
                                      edits.CopyRow("ABThumbnailImage", 0)},
      {"cut", E::Cut(0, 160) + E::Cut(1, 90)},
      // The costly shapes, run once each, with what each once cost.
      {"a number of 100,000 digits looked up (2 GB of suffixes, minutes)",
       edits.Set("ABMultiValue", 1, "value", E::Repeat("9", 100000)), false},
      {"a label of 250,000 marks (55 s)",
       edits.Set("ABMultiValueLabel", 0, "value", E::Repeat("_$!<", 250000)), false},
      // Sound, and up to 1.5 s of processor time and 15 s of wall time under the address
      // sanitizer at load 30: four times the run's limits.
      {"one person with 50,000 numbers and 50,000 addresses (67 s)",
       edits.Fill("ABMultiValue", 1, 50000, "value", 1) + edits.Fill("ABMultiValue", 0, 50000, "value", 1),
       false, 4},
      {"twenty progressive pictures of 8192 x 8192 (over 100 s)",
       edits.Set("ABThumbnailImage", 0, "data", E::Stock(0)) +
           edits.Fill("ABThumbnailImage", 0, 19, "format", 1),
       false},
      {"twenty progressive pictures at the size limit",
       edits.Set("ABThumbnailImage", 0, "data", E::Stock(1)) +
           edits.Fill("ABThumbnailImage", 0, 19, "format", 1),
       false},
      {"a picture that repeats a scan 20,000 times (over 80 s)",
       edits.Set("ABThumbnailImage", 0, "data", E::Stock(2)), false},
      {"5,000 damaged pictures of one person (a row buffer zeroed for each: 4 s)",
       edits.Fill("ABThumbnailImage", 0, 5000, "format", 1), false},
  };
  if (!edits.SeedsTakeEffect(seeds)) return 1;
  // The device and log are built once and shared by all cases. Each case installs a new contact
  // database, so no contacts carry over from one case to the next.
  TFakeLyDevice device;
  const auto log = std::make_shared<TRecordingDebugLog>();
  // Each case reads the edited databases into a new book, loads the contacts onto the device, and
  // then looks up each contact's first number.
  const int result = fuzz::Main(argc, argv, "addressbook", std::move(seeds), [&](const std::string& AInput) {
    edits.Apply(AInput);
    TAddressBookiOS7 book;
    device.SetContactDatabase(std::make_unique<TLyContactDatabase>(log, nullptr, nullptr));
    TAddressBookLoader loader(&device, log);
    loader.LoadAddressBookDb(book, main, images);
    TLyProgressPlacebo progress;
    // The placebo progress object lets LoadLyDevice run without any display.
    loader.LoadLyDevice(book, progress);
    TLyContactList& contacts = *device.GetContactDatabase()->Contacts();
    for (TLyContact* contact : contacts.AllItems())
      if (contact->GetPhoneNumberCount() > 0)
        contacts.ContactDisplayNameFromRemoteId(contact->GetPhoneNumber(0));
  });
  // Main returns here only when every case passed or when a case failed through RunCase; Fail and
  // the signal paths exit the process earlier.
  platform::Files::RemoveTree(folder);
  return result;
}
