#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "CallbackLoader.h"
#include "model/LyNote.h"
#include "support/TestDoubles.h"

namespace {

struct TNoteSpec {
  int64_t Id;
  std::string Title;
  TDateTime Created;
  TDateTime Modified;
  std::string Text = "";
};

void Fill(TLyNoteList& AList, const std::vector<TNoteSpec>& ASpecs) {
  auto editor = AList.BeginUpdate();
  for (const TNoteSpec& spec : ASpecs) {
    auto note = std::make_unique<TLyNote>(spec.Id, spec.Title);
    note->SetDateCreated(spec.Created);
    note->SetDateModified(spec.Modified);
    note->SetText(spec.Text);
    editor->Add(std::move(note));
  }
  AList.EndUpdate();
}

std::vector<int64_t> ViewIds(const TLyNoteList& AList) {
  std::vector<int64_t> ids;
  for (const TLyNote* note : AList.FilteredItems()) ids.push_back(note->Id());
  return ids;
}

// Titles 1 and 2 differ only in case, 3 and 4 were changed at the same moment.
const std::vector<TNoteSpec> kNotes = {
    {1, "Shopping", 100, 300},  // before 2 if case counted
    {2, "shopping", 100, 200}, {3, "Ideas", 150, 400}, {4, "Books", 120, 400}, {5, "Zen", 90, 250},
};

}  // namespace

TEST(NoteModel, SortsByEachColumnInBothDirectionsWithReversedTieBreaks) {
  TLyNoteList list;
  Fill(list, kNotes);
  // Loaded lists come out by title, A to Z.
  EXPECT_EQ(list.SortColumn(), TLyNoteSortColumn::scTitle);
  EXPECT_EQ(list.SortDirection(), TLyNoteSortDirection::sdAsc);
  EXPECT_EQ(ViewIds(list), (std::vector<int64_t>{4, 3, 2, 1, 5}));

  struct TCase {
    void (TLyNoteList::*Sort)();
    std::vector<int64_t> Expected;
  };
  const TCase cases[] = {
      {&TLyNoteList::SortByTitleAsc, {4, 3, 2, 1, 5}},
      {&TLyNoteList::SortByTitleDesc, {5, 1, 2, 3, 4}},
      {&TLyNoteList::SortByDateCreatedAsc, {5, 2, 1, 4, 3}},
      {&TLyNoteList::SortByDateCreatedDesc, {3, 4, 1, 2, 5}},
      {&TLyNoteList::SortByDateModifiedAsc, {2, 5, 1, 4, 3}},
      // Latest change first; at the same moment the later creation, then the title Z to A.
      {&TLyNoteList::SortByDateModifiedDesc, {3, 4, 1, 5, 2}},
  };
  for (const TCase& c : cases) {
    (list.*c.Sort)();
    EXPECT_EQ(ViewIds(list), c.Expected);
  }

  // Same moment and same creation: the title decides, backwards when descending.
  TLyNoteList ties;
  Fill(ties, {{1, "alpha", 10, 20}, {2, "Beta", 10, 20}});
  ties.SortByDateModifiedDesc();
  EXPECT_EQ(ViewIds(ties), (std::vector<int64_t>{2, 1}));
  ties.SortByDateModifiedAsc();
  EXPECT_EQ(ViewIds(ties), (std::vector<int64_t>{1, 2}));
}

TEST(NoteModel, SearchFindsTitleWordsAndTextWords) {
  TLyNoteList list;
  Fill(list, {{1, "Recipes", 1, 5, "Flour, sugar; two eggs."},
              {2, "Trip to Rome", 2, 4, "Pack the passport"},
              {3, "Passwords", 3, 3, "not here"}});
  struct TCase {
    const char* Filter;
    std::vector<int64_t> Expected;  // in title order
  };
  const TCase cases[] = {
      {"eggs", {1}},     // in the text only
      {"rome", {2}},     // in the title only
      {"pass", {3, 2}},  // in one title and in another text
      {"sugar recipes", {1}}, {"xyzzy", {}}, {" ", {3, 1, 2}},
  };
  for (const TCase& c : cases) {
    list.SetFilter(c.Filter);
    EXPECT_EQ(ViewIds(list), c.Expected) << c.Filter;
  }
  TLyNote* note = nullptr;
  EXPECT_TRUE(list.TryGetValue(2, note));
  EXPECT_EQ(note->Name(), "Trip to Rome");
}

TEST(NoteModel, DatabaseClearEmptiesTheListAndReturnsToNotLoaded) {
  std::unique_ptr<TLyNoteDatabase> database;
  database = std::make_unique<TLyNoteDatabase>(
      std::make_shared<TRecordingDebugLog>(), nullptr,
      std::make_unique<TCallbackLoaderFactory>([&database] { Fill(*database->Notes(), kNotes); }));
  EXPECT_TRUE(database->Notes()->OwnsItems());
  database->Load(nullptr);
  ASSERT_EQ(database->GetStatus(), dsLoaded);
  EXPECT_EQ(database->Notes()->GetCount(), 5);
  database->Notes()->SortByDateCreatedDesc();
  database->Clear();
  EXPECT_EQ(database->GetStatus(), dsNotLoaded);
  EXPECT_EQ(database->Notes()->GetCount(), 0);
  EXPECT_TRUE(database->Notes()->AllItems().empty());
  // The order the view picked holds for the next load.
  database->Load(nullptr);
  EXPECT_EQ(ViewIds(*database->Notes()), (std::vector<int64_t>{3, 4, 1, 2, 5}));
}
