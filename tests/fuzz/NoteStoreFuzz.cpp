// NoteStore.sqlite with hostile rows: the notes reader over a fixture database edited case by
// case; the stock blobs are compressed bodies a value may put into any cell.

#include "FuzzHarness.h"
#include "SqliteRowEdits.h"
#include "platform/RemoveTree.h"
#include "platform/TempFiles.h"
#include "readers/personal/NoteDbiOS9.h"
#include "tests/readers/fixtures/NoteStoreBuilder.h"
#include "tests/support/TestDoubles.h"

int main(int argc, char** argv) {
  using fixtures::Blob;
  using fixtures::Gzip;
  using fixtures::NoteBody;
  const std::string folder = platform::Temp::CreateTempFolder("fuzznotes");
  const std::string file = folder + "NoteStore.sqlite";
  fixtures::TNoteStoreBuilder store;
  // Unique keys are not enforced, as in a damaged store: a row may name a note twice.
  store.ObjectKeysUnique = false;
  store.Bodies = {{int64_t{1}, Blob(Gzip(NoteBody("Shopping\nMilk").Str()))},
                  {int64_t{2}, Blob(Gzip(NoteBody("Second").Str()))},
                  {int64_t{9}, Blob(Gzip(NoteBody("Nobody's").Str()))}};
  store.Objects = {{1, "Shopping", int64_t{0}, int64_t{10}}, {2, "Second", 5.5, fixtures::TSqlValue{}}};
  store.Write(file);
  const std::vector<std::string> stock = {
      // A body of 4 MiB of text in a few KB.
      Gzip(NoteBody(std::string(4 * 1024 * 1024, 'n')).Str()),
      // A body that inflates past the per-body limit.
      Gzip(std::string(TNoteDbiOS9::kMaxInflatedBody + 1024 * 1024, '\0')),
      Gzip(NoteBody("").Str()),
  };
  fuzz::TSqliteRowEdits edits({file}, stock);
  using E = fuzz::TSqliteRowEdits;

  // One large body named by twenty object rows (a store of 72 KB once took 1.36 GB).
  std::string manyRows = edits.Set("ZICNOTEDATA", 0, "ZDATA", E::Stock(0));
  for (int i = 0; i < 19; ++i) manyRows += edits.CopyRow("ZICCLOUDSYNCINGOBJECT", 0);
  // Eight bodies that inflate past the limit, each its own note (once 1.07 GB and 30 s): the three
  // bodies written become bombs, the third for note 3, five more rows for notes 4 to 8.
  std::string bombs =
      edits.SetColumn("ZICNOTEDATA", "ZDATA", E::Stock(1)) + edits.Set("ZICNOTEDATA", 2, "ZNOTE", E::Id(3));
  for (int note = 4; note <= 8; ++note)
    bombs += edits.CopyRow("ZICNOTEDATA", 0) +
             edits.Set("ZICNOTEDATA", note - 1, "ZNOTE", E::Id(static_cast<uint8_t>(note)));
  for (int note = 3; note <= 8; ++note)
    bombs += edits.CopyRow("ZICCLOUDSYNCINGOBJECT", 0) +
             edits.Set("ZICCLOUDSYNCINGOBJECT", note - 1, "Z_PK", E::Id(static_cast<uint8_t>(note)));

  // One note named by 200,000 object rows and given 200,000 bodies (once a log line per row).
  const std::string repeatedRows = edits.Fill("ZICCLOUDSYNCINGOBJECT", 0, 200000, "Z_ENT", 1);
  const std::string repeatedBodies = edits.Fill("ZICNOTEDATA", 0, 200000, "Z_ENT", 1);

  std::vector<fuzz::TSeed> seeds = {
      {"as written", ""},
      {"wrong types and NULLs", edits.Set("ZICNOTEDATA", 0, "ZDATA", E::Text("not gzip")) +
                                    edits.Set("ZICNOTEDATA", 1, "ZNOTE", E::Null()) +
                                    edits.Set("ZICCLOUDSYNCINGOBJECT", 0, "ZTITLE1", E::Blob("\xFF\xFF")) +
                                    edits.Set("ZICCLOUDSYNCINGOBJECT", 1, "ZCREATIONDATE3", E::Real(0))},
      {"edge dates and keys", edits.SetColumn("ZICCLOUDSYNCINGOBJECT", "ZMODIFICATIONDATE1", E::Edge(7)) +
                                  edits.SetColumn("ZICCLOUDSYNCINGOBJECT", "ZCREATIONDATE3", E::Real(1)) +
                                  edits.Set("ZICNOTEDATA", 0, "ZNOTE", E::Edge(6))},
      {"a length inside a body", edits.Patch("ZICNOTEDATA", 0, "ZDATA", 10, 5, false)},
      {"an empty body and a copied row",
       edits.Set("ZICNOTEDATA", 1, "ZDATA", E::Stock(2)) + edits.CopyRow("ZICCLOUDSYNCINGOBJECT", 1)},
      {"cut", E::Cut(0, 128)},
      {"one body named by twenty rows", manyRows, false},
      {"eight bodies past the limit", bombs, false},
      {"one note named by 200,000 rows", repeatedRows, false},
      {"one note given 200,000 bodies", repeatedBodies, false},
  };
  // 200 notes, then their title a column added with a default of 1 MB that each of them reads
  // (once 10.6 s and 1 GB under the address sanitizer): the store is refused. The column is added
  // after the seed's edits.
  const std::string longDefault = edits.Fill("ZICCLOUDSYNCINGOBJECT", 0, 200, "Z_PK", 100);
  seeds.push_back({"200 notes reading a default of 1 MB", longDefault, false});
  if (!edits.SeedsTakeEffect(seeds)) return 1;
  const int result = fuzz::Main(argc, argv, "notestore", std::move(seeds), [&](const std::string& AInput) {
    edits.Apply(AInput);
    std::vector<TNoteItemiOS9> items;
    auto log = std::make_shared<TRecordingDebugLog>();
    if (AInput == longDefault) {
      edits.Exec(0,
                 "ALTER TABLE ZICCLOUDSYNCINGOBJECT RENAME COLUMN ZTITLE1 TO ZTITLE1_WRITTEN; ALTER TABLE "
                 "ZICCLOUDSYNCINGOBJECT ADD COLUMN ZTITLE1 VARCHAR DEFAULT '" +
                     std::string(1000000, 'd') + "';");
      try {
        TNoteDbiOS9(file, log).Load(items);
      } catch (const std::exception&) {
        return;
      }
      fuzz::Fail("the notes reading a default of 1 MB were read");
    }
    TNoteDbiOS9(file, log).Load(items);
    if ((AInput == repeatedRows || AInput == repeatedBodies) && log->Lines().size() > 1)
      fuzz::Fail("rows repeated many times are logged once per row, not once");
    if (AInput == manyRows) {
      std::size_t listed = 0;
      for (const TNoteItemiOS9& item : items)
        if (item.Id == 1 && item.Body.size() == 4u * 1024 * 1024) ++listed;
      if (listed != 1 || items.size() != 2)
        fuzz::Fail("one body named by twenty rows is not listed once, whole");
    }
    if (AInput == bombs) {
      bool allEmpty = items.size() == 8;
      for (const TNoteItemiOS9& item : items) allEmpty = allEmpty && item.Body.empty();
      if (!allEmpty) fuzz::Fail("eight bodies past the limit are not eight notes without text");
    }
  });
  platform::Files::RemoveTree(folder);
  return result;
}
