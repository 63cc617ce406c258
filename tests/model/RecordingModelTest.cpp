/*
 * Checks how the recording list sorts and how the recording database loads and clears. Fill builds
 * recordings from specs and adds them in the order given, and Ids reads back the order the list
 * holds at that moment. The first test first shows that adding items does not sort them. It then
 * drives every column and direction through a table of member-function pointers, each sort
 * starting from the order the previous one left. The second test loads through a callback loader
 * that fills the database's own list, then clears it.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "CallbackLoader.h"
#include "model/ListErrors.h"
#include "model/LyRecording.h"
#include "support/TestDoubles.h"

namespace {

// One recording as Fill builds it; Date is a TDateTime day serial, so 45002 is two whole days
// after 45000.
struct TRecordingSpec {
  int64_t Id;
  std::string Name;
  TDateTime Date;
  int64_t Duration;
};

// Adds each spec in turn, handing ownership of the recording to the list; the file name comes from
// the id, so id 3 gets "/Recordings/3.m4a".
void Fill(TLyRecordingList& AList, const std::vector<TRecordingSpec>& ASpecs) {
  for (const TRecordingSpec& spec : ASpecs) {
    auto recording = std::make_unique<TLyRecording>(spec.Id, spec.Name);
    recording->SetDateCreated(spec.Date);
    recording->SetDurationInSecs(spec.Duration);
    recording->SetFilename("/Recordings/" + std::to_string(spec.Id) + ".m4a");
    AList.Add(std::move(recording));
  }
}

// Copies the ids in the list's current iteration order, so whole orders can be compared in one
// assertion.
std::vector<int64_t> Ids(const TLyRecordingList& AList) {
  std::vector<int64_t> ids;
  for (const TLyRecording* recording : AList) ids.push_back(recording->Id());
  return ids;
}

// Newest first, as the reader adds them. Dates are whole days; 1 and 2 were made the same day,
// and their labels differ only in case, as 4's does from 5's.
const std::vector<TRecordingSpec> kRecordings = {
    {1, "Memo", 45002, 60},                                                       // before 2 if case counted
    {2, "memo", 45002, 30}, {3, "Lecture", 45001, 3600}, {4, "Call", 45000, 60},  // before 5 if case counted
    {5, "call", 44999, 90},
};

}  // namespace

TEST(RecordingModel, KeepsTheReadersOrderUntilSortedThenSortsTheWholeList) {
  TLyRecordingList list;
  Fill(list, kRecordings);
  // Before any sort method runs, the properties report their defaults and say nothing about the
  // actual order.
  EXPECT_EQ(list.SortColumn(), TLyRecordingSortColumn::scDateCreated);
  EXPECT_EQ(list.SortDirection(), TLyRecordingSortDirection::sdAsc);
  EXPECT_EQ(list.GetItems(0)->Id(), 1);  // the newest, though the properties say date ascending

  // Sort takes no arguments; Column and Direction are what the list must report once that sort has
  // run.
  struct TCase {
    void (TLyRecordingList::*Sort)();
    TLyRecordingSortColumn Column;
    TLyRecordingSortDirection Direction;
    std::vector<int64_t> Expected;
  };
  using C = TLyRecordingSortColumn;
  using D = TLyRecordingSortDirection;
  // In the name cases, 5 comes before 4 ascending even though "Call" would precede "call" if case
  // counted, because 5 has the earlier date; 2 and 1 share a date, so duration 30 puts 2 first.
  // Ids 4 and 1 both last 60 s and trade places between the two duration directions, so that tie
  // follows the direction too.
  const TCase cases[] = {
      // Same day: the name decides (equal ignoring case), then the duration.
      {&TLyRecordingList::SortByDateCreatedAsc, C::scDateCreated, D::sdAsc, {5, 4, 3, 2, 1}},
      {&TLyRecordingList::SortByDateCreatedDesc, C::scDateCreated, D::sdDesc, {1, 2, 3, 4, 5}},
      {&TLyRecordingList::SortByNameAsc, C::scName, D::sdAsc, {5, 4, 3, 2, 1}},
      {&TLyRecordingList::SortByNameDesc, C::scName, D::sdDesc, {1, 2, 3, 4, 5}},
      {&TLyRecordingList::SortByDurationAsc, C::scDuration, D::sdAsc, {2, 4, 1, 5, 3}},
      {&TLyRecordingList::SortByDurationDesc, C::scDuration, D::sdDesc, {3, 5, 1, 4, 2}},
  };
  // Each sort starts from the order the previous one left, and the streamed numbers name the
  // failing case.
  for (const TCase& c : cases) {
    (list.*c.Sort)();
    EXPECT_EQ(list.SortColumn(), c.Column);
    EXPECT_EQ(list.SortDirection(), c.Direction);
    EXPECT_EQ(Ids(list), c.Expected) << static_cast<int>(c.Column) << "/" << static_cast<int>(c.Direction);
  }
  // Lookups by identifier survive sorting.
  EXPECT_EQ(list.GetItemsById(3)->Name(), "Lecture");
  // An unknown id throws EListError rather than returning null.
  EXPECT_THROW(list.GetItemsById(9), EListError);
}

TEST(RecordingModel, DatabaseClearEmptiesTheListAndReturnsToNotLoaded) {
  // Declared before it is constructed so the loader callback can capture it by reference and fill
  // the database's own list once Load runs.
  std::unique_ptr<TLyRecordingDatabase> database;
  database = std::make_unique<TLyRecordingDatabase>(
      std::make_shared<TRecordingDebugLog>(), nullptr,
      std::make_unique<TCallbackLoaderFactory>([&database] { Fill(*database->Recordings(), kRecordings); }));
  // The list owns the recordings Fill hands it.
  EXPECT_TRUE(database->Recordings()->OwnsItems());
  database->Load(nullptr);
  ASSERT_EQ(database->GetStatus(), dsLoaded);
  EXPECT_EQ(database->Recordings()->GetCount(), 5);
  EXPECT_TRUE(database->Recordings()->ContainsId(4));
  // Clear resets the status and drops the items; ContainsId then fails, so the id lookup is
  // emptied along with them.
  database->Clear();
  EXPECT_EQ(database->GetStatus(), dsNotLoaded);
  EXPECT_EQ(database->Recordings()->GetCount(), 0);
  EXPECT_FALSE(database->Recordings()->ContainsId(4));
}
