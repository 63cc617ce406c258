// The iOS notes reader: note stores placed in device backups, bodies from the test's own
// encoder and one from protoc, damaged and hostile bodies.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

#include "model/LyNote.h"
#include "readers/BackupDeviceSupport.h"
#include "readers/ReaderTestSupport.h"
#include "readers/fixtures/NoteStoreBuilder.h"
#include "readers/personal/NoteDbiOS9.h"
#include "readers/personal/Protobuf_NoteStore.h"

using fixtures::Blob;
using fixtures::Gzip;
using fixtures::NoteBody;
using fixtures::TNoteStoreBuilder;
using fixtures::TProtoWriter;
using fixtures::TSqlValue;
using readertests::TFolderBackupDevice;

namespace {

// Unknown fields of every wire type the format allows, to put at any level.
TProtoWriter Unknowns() {
  return TProtoWriter().Varint(90, 300).Fixed64(91, 7).Bytes(92, "zz").Float(93, 2.5f);
}

// Wraps the test encoder's body for AText in gzip, which is the form every store body below takes
// unless a case wants it damaged.
std::string Body(const std::string& AText) { return Gzip(NoteBody(AText).Str()); }

// Holds a fake device whose note database shares fLog with the loader, plus a folder-backed
// backup. Backup must run before Load, or the loader finds no store.
class NoteDbTest : public ::testing::Test {
 protected:
  NoteDbTest() : fLog(std::make_shared<TRecordingDebugLog>()) {
    fDevice.SetNoteDatabase(std::make_unique<TLyNoteDatabase>(fLog, nullptr, nullptr));
  }

  // Writes the store to a temporary SQLite file and copies its bytes into the backup under
  // ADevicePath in the notes app domain. It then deletes the temporary file, so the loader can
  // only read the copy inside the backup.
  void Backup(const TNoteStoreBuilder& AStore,
              const std::string& ADevicePath = TlibimobiledeviceNoteDatabaseLoader::kNoteStore) {
    const std::string file = platform::Temp::CreateTempFolder("notes") + "NoteStore.sqlite";
    AStore.Write(file);
    fixtures::TBackupBuilder backup(fBackup.Folder(), false);
    backup.AddFile(ADevicePath, "AppDomainGroup-group.com.apple.notes", "NoteStore.sqlite",
                   readertests::ReadBytes(file));
    backup.Write();
    std::filesystem::remove(file);
  }

  void Load() { TlibimobiledeviceNoteDatabaseLoader(&fDevice, &fBackup, fLog).Load(fProgress); }
  TLyNoteList& Notes() { return *fDevice.GetNoteDatabase()->Notes(); }
  // Does a linear search by id and returns nullptr when no listed note has that id.
  const TLyNote* Note(int64_t AId) {
    for (const TLyNote* n : Notes().AllItems())
      if (n->Id() == AId) return n;
    return nullptr;
  }

  std::shared_ptr<TRecordingDebugLog> fLog;
  TFakeLyDevice fDevice;
  TFolderBackupDevice fBackup;
  std::shared_ptr<TRecordingProgress> fProgress = std::make_shared<TRecordingProgress>();
};

TEST_F(NoteDbTest, NotesWithTheirTextsAndDates) {
  // Puts unknown fields at every nesting level: outside the document, in the document, in the
  // note, in an attribute run and in that run's field-2 message. The text "Deep" must still come
  // through all of them.
  TProtoWriter unknownEverywhere;
  {
    TProtoWriter run;
    run.Raw(Unknowns().Str()).Varint(1, 3).Message(2, TProtoWriter().Raw(Unknowns().Str()).Varint(2, 1));
    TProtoWriter note;
    note.Raw(Unknowns().Str()).Bytes(2, "Deep").Message(5, run);
    TProtoWriter document;
    document.Raw(Unknowns().Str()).Varint(2, 1).Message(3, note);
    unknownEverywhere.Raw(Unknowns().Str()).Message(2, document).Raw(Unknowns().Str());
  }
  TNoteStoreBuilder store;
  // Covers a good body, one full of unknown fields, a blob that is not gzip, a body with a null
  // key, a second body for id 1, and a body for id 9 that has no object row.
  store.Bodies = {{int64_t{1}, Blob(Body("Groceries\nmilk"))},
                  {int64_t{2}, Blob(Gzip(unknownEverywhere.Str()))},
                  {int64_t{3}, Blob("not gzip")},
                  {TSqlValue{}, Blob(Body("nobody's"))},
                  {int64_t{1}, Blob(Body("second body"))},
                  {int64_t{9}, Blob(Body("no note row"))}};
  // The third value is seconds after the Apple epoch: 86400 is expected back as kAppleEpoch + 1,
  // so dates count in days. The expected order follows the fourth value from highest to lowest
  // (200, 100, 50). Row 4 has no body, so it is not listed.
  store.Objects = {{1, "Groceries", int64_t{0}, int64_t{100}},
                   {2, "Deep", int64_t{86400}, int64_t{200}},
                   {3, "Broken", int64_t{0}, int64_t{50}},
                   {4, "A folder, not a note", int64_t{0}, int64_t{300}}};
  Backup(store);
  // Snapshots the temporary files so the check at the end shows the load left none behind.
  const auto before = readertests::TempFiles();
  Load();

  // Only rows 1 to 3 pair with a body. The null-keyed body and the body for id 9 match no row.
  ASSERT_EQ(Notes().AllItems().size(), 3u);
  EXPECT_EQ(readertests::Names(Notes().AllItems()),
            (std::vector<std::string>{"Deep", "Groceries", "Broken"}));
  EXPECT_EQ(Note(1)->Text(), "Groceries\nmilk");  // the first body wins
  EXPECT_EQ(Note(2)->Text(), "Deep");
  // A body that cannot be decoded still lists its note, with empty text.
  EXPECT_EQ(Note(3)->Text(), "");
  EXPECT_DOUBLE_EQ(Note(1)->DateCreated(), platform::DateTime::UtcToLocal(platform::DateTime::kAppleEpoch));
  EXPECT_DOUBLE_EQ(Note(2)->DateCreated(),
                   platform::DateTime::UtcToLocal(platform::DateTime::kAppleEpoch + 1));
  // Three progress steps, one per listed note here.
  EXPECT_EQ(fProgress->Steps(), 3);
  const auto lines = fLog->Lines();
  // The failure on note 3 and the ignored second body for id 1 are each logged exactly once, not
  // once per attempt.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.find("note 3") != std::string::npos; }),
            1);
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.find("second body") != std::string::npos; }),
            1);
  EXPECT_EQ(readertests::TempFiles(), before);
}

TEST_F(NoteDbTest, AStoreInAnotherAppGroupIsFound) {
  TNoteStoreBuilder store;
  store.Bodies = {{int64_t{1}, Blob(Body("elsewhere"))}};
  store.Objects = {{1, "Moved", int64_t{0}, int64_t{0}}};
  // A differently cased file name under another app group's container is still found as the note
  // store.
  Backup(store, "/containers/Shared/AppGroup/0000AAAA-1111-2222-3333-444455556666/notestore.SQLITE");
  Load();
  ASSERT_EQ(Notes().AllItems().size(), 1u);
  EXPECT_EQ(Notes().AllItems()[0]->Text(), "elsewhere");
}

TEST(NoteBodies, DamagedBodiesRaise) {
  const std::string text = "x";
  TProtoWriter noLength, noAlpha, group, endGroup;
  {
    TProtoWriter note;
    // This attribute run carries only field 5 and lacks its length field 1, which the reader
    // requires.
    note.Bytes(2, text).Message(5, TProtoWriter().Varint(5, 1));
    noLength.Message(2, TProtoWriter().Varint(2, 1).Message(3, note));
  }
  {
    TProtoWriter note;
    note.Bytes(2, text).Message(
        5, TProtoWriter().Varint(1, 1).Message(10, TProtoWriter().Float(1, 1).Float(2, 1).Float(3, 1)));
    noAlpha.Message(2, TProtoWriter().Varint(2, 1).Message(3, note));
  }
  // Wire type 3 starts a group and wire type 4 (next line) ends one; the reader must reject both.
  group.Key(7, 3).Raw(NoteBody(text).Str());
  endGroup.Raw(NoteBody(text).Str()).Key(7, 4);
  const std::string good = NoteBody(text).Str();
  struct TCase {
    const char* Name;
    std::string Stored;
  };
  // In "eleven-byte varint", ten continuation bytes precede the last, one more than a 64-bit
  // varint may use. In "length past the end", a length of 5 is followed by one byte. In "cut
  // gzip", 12 bytes hold little more than the 10-byte gzip header.
  const std::vector<TCase> cases{
      {"no version", Gzip(NoteBody(text, {}, false).Str())},
      {"run without length", Gzip(noLength.Str())},
      {"color without alpha", Gzip(noAlpha.Str())},
      {"group", Gzip(group.Str())},
      {"end group", Gzip(endGroup.Str())},
      {"eleven-byte varint", Gzip(std::string(10, '\x80') + '\x01')},
      {"length past the end", Gzip(TProtoWriter().Key(2, 2).Raw("\x05\x01").Str())},
      {"cut message", Gzip(good.substr(0, good.size() - 1))},
      {"field number 0", Gzip(TProtoWriter().Key(0, 0).Raw("\x01").Raw(good).Str())},
      {"wrong wire type", Gzip(TProtoWriter().Varint(2, 5).Str())},
      {"not gzip", good},
      {"zlib wrapper",
       [&] {
         // The buffer of 64 plus twice the input is larger than zlib's worst-case output for this
         // input. compress then shrinks size to the real length. Its zlib header, not a gzip one,
         // is what makes this case fail.
         std::string out(64 + good.size() * 2, '\0');
         uLongf size = out.size();
         compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(good.data()),
                  good.size());
         out.resize(size);
         return out;
       }()},
      {"cut gzip", Gzip(good).substr(0, 12)},
      {"empty", ""},
  };
  // The case name is printed on failure, showing which case failed to throw.
  for (const auto& c : cases) EXPECT_THROW(TNoteDbiOS9::BodyText(c.Stored), std::exception) << c.Name;
  // Control case: the same body, properly gzipped, reads back.
  EXPECT_EQ(TNoteDbiOS9::BodyText(Gzip(good)), text);
}

TEST(NoteBodies, AnInflationBombStopsAtTheCap) {
  // About 1 MiB of zeros past the cap compresses to under 1 MiB, so a small stored body would
  // inflate beyond the limit.
  const std::string zeros(TNoteDbiOS9::kMaxInflatedBody + 1024 * 1024, '\0');
  const std::string bomb = Gzip(zeros);
  EXPECT_LT(bomb.size(), 1024u * 1024);
  EXPECT_THROW(TNoteDbiOS9::BodyText(bomb), std::exception);
  // With an explicit 2 MiB limit, 3 MiB throws while exactly 2 MiB is returned whole, so reaching
  // the limit is allowed.
  EXPECT_THROW(TNoteDbiOS9::Gunzip(Gzip(std::string(3 * 1024 * 1024, 'a')), 2 * 1024 * 1024), std::exception);
  EXPECT_EQ(TNoteDbiOS9::Gunzip(Gzip(std::string(2 * 1024 * 1024, 'a')), 2 * 1024 * 1024).size(),
            2u * 1024 * 1024);
}

// One body named by twenty object rows: the note is listed once, its text held once (each row
// copied the body before: 1.36 GB for a store of 72 KB).
TEST(NoteHostile, OneBodyNamedByManyRowsIsListedOnce) {
  // A 4 MiB text repeated across 20 rows would otherwise be held 20 times.
  const std::string text(4 * 1024 * 1024, 'n');
  TNoteStoreBuilder store;
  // Lets the builder write 20 object rows with the same key 7.
  store.ObjectKeysUnique = false;
  store.Bodies = {{int64_t{7}, Blob(Body(text))}};
  for (int i = 0; i < 20; ++i) store.Objects.push_back({7, "Title", int64_t{0}, int64_t{i}});
  const std::string file = platform::Temp::CreateTempFolder("notesrepeat") + "NoteStore.sqlite";
  store.Write(file);
  auto log = std::make_shared<TRecordingDebugLog>();
  std::vector<TNoteItemiOS9> items;
  TNoteDbiOS9(file, log).Load(items);
  std::filesystem::remove_all(std::filesystem::path(file).parent_path());
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].Id, 7);
  EXPECT_EQ(items[0].Body.size(), text.size());
  EXPECT_EQ(items[0].Body, text);
  // The repeated rows are reported in the log.
  EXPECT_FALSE(log->Lines().empty());
}

// Small bodies that inflate past the cap each: every note is listed (without text), the
// inflating stops at the per-body cap, and once the bodies together reach the load's cap the rest
// are not inflated at all, with one log line saying so (before: 1.07 GB and 30 s for eight).
TEST(NoteHostile, InflationBombsAreBoundedPerBodyAndPerLoad) {
  // The bomb stays under 64 KiB yet inflates to 1 MiB past the per-body cap.
  const std::string bomb = Gzip(std::string(TNoteDbiOS9::kMaxInflatedBody + 1024 * 1024, '\0'));
  EXPECT_LT(bomb.size(), 64u * 1024);
  // Two bodies more than the load's cap holds. If the total cap were four body caps, there would
  // be 6 bodies: 4 stop at the per-body cap, then the cap is reached and 2 are skipped.
  constexpr int kBodies = TNoteDbiOS9::kMaxInflatedTotal / TNoteDbiOS9::kMaxInflatedBody + 2;
  TNoteStoreBuilder store;
  for (int i = 1; i <= kBodies; ++i) {
    store.Bodies.push_back({int64_t{i}, Blob(bomb)});
    store.Objects.push_back({i, "Bomb " + std::to_string(i), int64_t{0}, int64_t{i}});
  }
  const std::string file = platform::Temp::CreateTempFolder("notesbombs") + "NoteStore.sqlite";
  store.Write(file);
  auto log = std::make_shared<TRecordingDebugLog>();
  std::vector<TNoteItemiOS9> items;
  TNoteDbiOS9(file, log).Load(items);
  std::filesystem::remove_all(std::filesystem::path(file).parent_path());
  ASSERT_EQ(items.size(), static_cast<std::size_t>(kBodies));
  for (const auto& item : items) EXPECT_EQ(item.Body, "") << item.Title;
  int perBody = 0, total = 0;
  for (const std::string& line : log->Lines()) {
    perBody += line.find("past its limit") != std::string::npos;
    total += line.find("MiB together") != std::string::npos;
  }
  // One per-body line for each body inflated before the load's cap was reached, and a single line
  // for the skipped rest.
  EXPECT_EQ(perBody, kBodies - 2);
  EXPECT_EQ(total, 1);
}

// Formatting runs of four bytes each would make a hundred times their size in objects.
TEST(NoteHostile, ABodyOfTooManyFormattingRunsIsRefused) {
  TProtoWriter note;
  note.Bytes(2, "text");
  const TProtoWriter run = TProtoWriter().Varint(1, 1);
  // Loops kMaxAttributeRuns + 1 times, one run past the limit.
  for (std::size_t i = 0; i <= TNote::kMaxAttributeRuns; ++i) note.Message(5, run);
  const std::string body = TProtoWriter().Message(2, TProtoWriter().Varint(2, 1).Message(3, note)).Str();
  // The refusal must be the protobuf error type, not just any exception.
  EXPECT_THROW(TNoteDbiOS9::BodyText(Gzip(body)), EProtobufError);
}

TEST(NoteBodies, ABodyEncodedByProtocReads) {
  const std::string folder = platform::Temp::CreateTempFolder("protoc");
  {
    std::ofstream text(folder + "body.txt");
    // The octal escapes \303\251 are the UTF-8 bytes of é, which the reader must return unchanged
    // as C3 A9.
    text
        << "document { version: 3 note { note_text: \"Written by protoc \\303\\251\" "
           "attribute_run { length: 5 paragraph_style { style_type: 100 checklist { uuid: \"\\001\\002\" "
           "done: 1 } } "
           "font { font_name: \"Helvetica\" point_size: 12.5 } color { red: 1 green: 0 blue: 0 alpha: 1 } "
           "attachment_info { attachment_identifier: \"id\" type_uti: \"public.jpeg\" } link: \"http://x\" } "
           "attribute_run { length: 13 underlined: 1 } } }\n";
  }
  // Needs protoc on the PATH; the fixtures folder is spliced in as adjacent string literals.
  // std::system returning 0 means protoc succeeded.
  const std::string command = "protoc --encode=NoteStoreProto -I " LY_READERS_FIXTURES " " LY_READERS_FIXTURES
                              "/notestore.proto < " +
                              folder + "body.txt > " + folder + "body.bin";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const std::string encoded = readertests::ReadBytes(folder + "body.bin");
  EXPECT_EQ(TNoteDbiOS9::BodyText(Gzip(encoded)), "Written by protoc \xC3\xA9");
  TNoteStoreProto proto;
  proto.Parse(encoded);
  ASSERT_EQ(proto.document->note->attribute_run.size(), 2u);
  const TAttributeRun& run = *proto.document->note->attribute_run[0];
  EXPECT_EQ(run.length, 5);
  EXPECT_EQ(run.paragraph_style->style_type, 100);
  EXPECT_EQ(run.paragraph_style->checklist->uuid, std::string("\x01\x02"));
  EXPECT_FLOAT_EQ(run.font->point_size, 12.5f);
  EXPECT_EQ(run.attachment_info->type_uti, "public.jpeg");
  // The second run has no paragraph_style in the text, yet the parsed run yields one whose
  // style_type reads -1, so absent messages come back with defaults.
  EXPECT_EQ(proto.document->note->attribute_run[1]->paragraph_style->style_type, -1);
  EXPECT_EQ(proto.document->version, 3);
  std::filesystem::remove_all(folder);
}

// Cut and bit-flipped copies of a body and of a store end read or logged, never in a crash.
TEST(NoteFuzz, DamagedBodiesAndStoresNeverCrash) {
  // A fixed seed makes the flipped bits the same on every run.
  std::mt19937 random(20);
  const std::string body = Body("Fuzzed note with some text");
  // Every strict prefix of a gzip stream lacks its trailer.
  for (std::size_t cut = 0; cut < body.size(); ++cut)
    EXPECT_THROW(TNoteDbiOS9::BodyText(body.substr(0, cut)), std::exception) << cut;
  // An ungzipped body, so every flipped bit reaches the protobuf parser directly.
  const std::string plain = NoteBody("Fuzzed").Str();
  for (int i = 0; i < 2000; ++i) {
    std::string flipped = plain;
    flipped[random() % flipped.size()] ^= static_cast<char>(1 << (random() % 8));
    // Exceptions are acceptable here; only a crash fails the test.
    try {
      TNoteStoreProto proto;
      proto.Parse(flipped);
    } catch (const std::exception&) {
    }
  }

  const std::string folder = platform::Temp::CreateTempFolder("notefuzz");
  TNoteStoreBuilder store;
  store.Bodies = {{int64_t{1}, Blob(body)}};
  store.Objects = {{1, "T", int64_t{0}, int64_t{0}}};
  store.Write(folder + "store.sqlite");
  const std::string bytes = readertests::ReadBytes(folder + "store.sqlite");
  auto log = std::make_shared<TRecordingDebugLog>();
  for (int i = 0; i < 60; ++i) {
    // The first 20 passes cut the store to i/20 of its size (0 gives an empty file, 10 gives
    // half). The other 40 passes flip 8 random bits in a full copy.
    std::string damaged = i < 20 ? bytes.substr(0, bytes.size() * static_cast<std::size_t>(i) / 20) : bytes;
    if (i >= 20)
      for (int f = 0; f < 8; ++f)
        damaged[random() % damaged.size()] ^= static_cast<char>(1 << (random() % 8));
    {
      // Truncates on each pass so no bytes from a longer earlier copy remain.
      std::ofstream out(folder + "damaged.sqlite", std::ios::binary | std::ios::trunc);
      out << damaged;
    }
    std::vector<TNoteItemiOS9> items;
    try {
      // A throw is acceptable. The same log is reused across all damaged loads.
      TNoteDbiOS9(folder + "damaged.sqlite", log).Load(items);
    } catch (const std::exception&) {
    }
  }
  // The undamaged store still reads after all that.
  std::vector<TNoteItemiOS9> items;
  // Reading the intact store after the damaged ones shows they left nothing behind that breaks a
  // later load.
  TNoteDbiOS9(folder + "store.sqlite", log).Load(items);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].Body, "Fuzzed note with some text");
  std::filesystem::remove_all(folder);
}

}  // namespace
