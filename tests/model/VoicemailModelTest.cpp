/*
 * Checks the voicemail list. It checks a new voicemail's defaults and sorting by each column in
 * both directions with full tie-break chains. It checks the sender comparison rules and filtering
 * by sender number. Finally it checks the database's load, clear and reload cycle. Fill adds items
 * between BeginUpdate and EndUpdate, and the list comes out date-ordered. ViewIds reads
 * FilteredItems, so every expectation reflects both the current filter and the current sort.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "CallbackLoader.h"
#include "model/LyVoicemail.h"
#include "platform/DateTimeUtils.h"
#include "support/TestDoubles.h"

namespace {

// Callback defaults to empty, so most specs leave it out.
struct TVoicemailSpec {
  int64_t Id;
  TDateTime Date;
  std::string Sender;
  int64_t Duration;
  TLyVoicemailStatus Status;
  std::string Callback = "";
};

std::unique_ptr<TLyVoicemail> MakeVoicemail(const TVoicemailSpec& ASpec) {
  auto voicemail = std::make_unique<TLyVoicemail>(ASpec.Id);
  voicemail->SetDateCreated(ASpec.Date);
  voicemail->SetSenderNumber(ASpec.Sender);
  voicemail->SetDurationInSecs(ASpec.Duration);
  voicemail->SetStatus(ASpec.Status);
  voicemail->SetCallbackNumber(ASpec.Callback);
  return voicemail;
}

// Adds through the editor BeginUpdate returns and closes with EndUpdate; afterwards the view is
// already in date order, as 499 shows.
void Fill(TLyVoicemailList& AList, const std::vector<TVoicemailSpec>& ASpecs) {
  auto editor = AList.BeginUpdate();
  for (const TVoicemailSpec& spec : ASpecs) editor->Add(MakeVoicemail(spec));
  AList.EndUpdate();
}

// Reads the filtered view rather than all items, so hidden voicemails are left out.
std::vector<int64_t> ViewIds(const TLyVoicemailList& AList) {
  std::vector<int64_t> ids;
  for (const TLyVoicemail* voicemail : AList.FilteredItems()) ids.push_back(voicemail->Id());
  return ids;
}

// TDateTime counts days, so one minute is 1/1440 of a day.
const TDateTime kDay = 45000.0;
const TDateTime kOneMinute = 1.0 / 1440.0;

// Every pair differs somewhere, and each tie-break of every chain is needed by some pair.
const std::vector<TVoicemailSpec> kVoicemails = {
    {1, kDay, "+1555", 30, vsNew},
    {2, kDay, "+1555", 30, vsNormal},   // ties 1 up to the status
    {3, kDay, "+1555", 10, vsTrashed},  // ties 1 up to the duration
    {4, kDay, "+1444", 60, vsNormal},   // ties 1 on the date only
    {5, kDay + kOneMinute, "+1444", 10, vsNew},
    {6, kDay - kOneMinute, "+1666", 30, vsNormal},
};

}  // namespace

// A voicemail built from an id alone has empty texts, zero duration and vsNormal status.
TEST(VoicemailModel, ANewVoicemailIsEmpty) {
  TLyVoicemail voicemail(42);
  EXPECT_EQ(voicemail.Id(), 42);
  EXPECT_EQ(voicemail.Name(), "");
  EXPECT_EQ(voicemail.Status(), vsNormal);
  EXPECT_EQ(voicemail.DurationInSecs(), 0);
  EXPECT_EQ(voicemail.AudioFilenameLocal(), "");
}

TEST(VoicemailModel, SortsByEachColumnInBothDirectionsWithReversedTieBreaks) {
  TLyVoicemailList list;
  Fill(list, kVoicemails);
  // Loaded lists come out by date, oldest first.
  EXPECT_EQ(list.SortColumn(), TLyVoicemailSortColumn::scDateCreated);
  EXPECT_EQ(list.SortDirection(), TLyVoicemailSortDirection::sdAsc);
  // 6 is one minute early and 5 one minute late. Among the four at kDay, sender +1444 puts 4
  // first. Duration 10 puts 3 before 2 and 1. Those two differ only in status, and vsNormal sorts
  // before vsNew.
  EXPECT_EQ(ViewIds(list), (std::vector<int64_t>{6, 4, 3, 2, 1, 5}));

  struct TCase {
    void (TLyVoicemailList::*Sort)();
    TLyVoicemailSortColumn Column;
    TLyVoicemailSortDirection Direction;
    std::vector<int64_t> Expected;
  };
  using C = TLyVoicemailSortColumn;
  using D = TLyVoicemailSortDirection;
  // Every descending list is the exact reverse of its ascending one, so each tie-break flips with
  // the direction too. For status ascending the order is vsNormal (6, 4, 2), vsNew (1, 5),
  // vsTrashed (3); within each group the date decides, then the sender.
  const TCase cases[] = {
      {&TLyVoicemailList::SortByDateCreatedAsc, C::scDateCreated, D::sdAsc, {6, 4, 3, 2, 1, 5}},
      {&TLyVoicemailList::SortByDateCreatedDesc, C::scDateCreated, D::sdDesc, {5, 1, 2, 3, 4, 6}},
      {&TLyVoicemailList::SortBySenderNumberAsc, C::scSenderNumber, D::sdAsc, {4, 5, 3, 2, 1, 6}},
      {&TLyVoicemailList::SortBySenderNumberDesc, C::scSenderNumber, D::sdDesc, {6, 1, 2, 3, 5, 4}},
      {&TLyVoicemailList::SortByDurationAsc, C::scDuration, D::sdAsc, {3, 5, 6, 2, 1, 4}},
      {&TLyVoicemailList::SortByDurationDesc, C::scDuration, D::sdDesc, {4, 1, 2, 6, 5, 3}},
      {&TLyVoicemailList::SortByStatusAsc, C::scStatus, D::sdAsc, {6, 4, 2, 1, 5, 3}},
      {&TLyVoicemailList::SortByStatusDesc, C::scStatus, D::sdDesc, {3, 5, 1, 2, 4, 6}},
  };
  // Each case sorts from the order the previous case left.
  for (const TCase& c : cases) {
    (list.*c.Sort)();
    EXPECT_EQ(list.SortColumn(), c.Column);
    EXPECT_EQ(list.SortDirection(), c.Direction);
    EXPECT_EQ(ViewIds(list), c.Expected)
        << static_cast<int>(c.Column) << "/" << static_cast<int>(c.Direction);
  }
}

TEST(VoicemailModel, SenderNumbersIgnoreTheCaseOfAToZOnly) {
  TLyVoicemailListSorter sorter(TLyVoicemailSortColumn::scSenderNumber, TLyVoicemailSortDirection::sdAsc);
  TLyVoicemail a(1), b(2);
  a.SetSenderNumber("Unknown");
  b.SetSenderNumber("UNKNOWN");
  b.SetDurationInSecs(5);
  // "Unknown" and "UNKNOWN" compare equal, so a's duration of 0 puts it before b's 5.
  EXPECT_LT(sorter.Compare(&a, &b), 0);  // equal senders: the duration decides
  EXPECT_GT(sorter.Compare(&b, &a), 0);
  // Folding goes to upper case: '_' sorts after the letters.
  a.SetSenderNumber("_x");
  b.SetSenderNumber("ax");
  // Folded to upper case, 'a' becomes 0x41, which is below '_' at 0x5F; a plain byte compare would
  // put "_x" first, because 'a' is 0x61.
  EXPECT_GT(sorter.Compare(&a, &b), 0);
  // Dates compare to the millisecond: a difference far below it counts as equal.
  TLyVoicemailListSorter byDate(TLyVoicemailSortColumn::scDateCreated, TLyVoicemailSortDirection::sdAsc);
  a.SetDateCreated(kDay);
  // 1e-9 day is 0.0864 ms, because a day has 86,400,000 ms.
  b.SetDateCreated(kDay + 1e-9);  // a tenth of a millisecond later
  a.SetSenderNumber("2");
  b.SetSenderNumber("1");
  // The dates count as equal, so the sender decides: "2" after "1" puts a after b even though a is
  // earlier.
  EXPECT_GT(byDate.Compare(&a, &b), 0);
}

TEST(VoicemailModel, SearchUsesTheSenderNumberOnlyAndSortsWhatItFinds) {
  TLyVoicemailList list;
  Fill(list, {{1, kDay + 2, "+44 20 7946 0958", 5, vsNormal, "+1 555 0100"},
              {2, kDay + 1, "+44 20 7946 0111", 9, vsNormal},
              {3, kDay, "+1 555 0199", 7, vsNormal}});
  list.SortByDurationDesc();
  list.SetFilter("7946");
  // The filter matches the senders of 1 and 2, and duration descending gives 9 s (2) before 5 s
  // (1).
  EXPECT_EQ(ViewIds(list), (std::vector<int64_t>{2, 1}));
  // Re-sorting while filtered orders only what the filter lets through ...
  list.SortByDateCreatedAsc();
  EXPECT_EQ(ViewIds(list), (std::vector<int64_t>{2, 1}));
  list.SortByDateCreatedDesc();
  EXPECT_EQ(ViewIds(list), (std::vector<int64_t>{1, 2}));
  // ... and the next filter keeps that order.
  list.SetFilter("+44");
  EXPECT_EQ(ViewIds(list), (std::vector<int64_t>{1, 2}));
  list.SetFilter("");
  // An empty filter shows every voicemail again, in the date-descending order set last.
  EXPECT_EQ(ViewIds(list), (std::vector<int64_t>{1, 2, 3}));
  // The callback number is not searchable.
  list.SetFilter("0100");
  // GetCount counts the filtered view: voicemail 1's callback contains "0100", yet nothing is
  // shown.
  EXPECT_EQ(list.GetCount(), 0);

  TLyVoicemail* found = nullptr;
  // Lookup by id ignores the filter, so 3 is found while hidden.
  EXPECT_TRUE(list.TryGetValue(3, found));
  EXPECT_EQ(found->SenderNumber(), "+1 555 0199");
}

TEST(VoicemailModel, DatabaseClearEmptiesTheListAndReturnsToNotLoaded) {
  std::unique_ptr<TLyVoicemailDatabase> database;
  database = std::make_unique<TLyVoicemailDatabase>(
      std::make_shared<TRecordingDebugLog>(), nullptr, std::make_unique<TCallbackLoaderFactory>([&database] {
        Fill(*database->Voicemails(), {{1, kDay, "+1555", 30, vsNew}, {2, kDay, "+1444", 30, vsNew}});
      }));
  EXPECT_TRUE(database->Voicemails()->OwnsItems());
  database->Load(nullptr);
  ASSERT_EQ(database->GetStatus(), dsLoaded);
  // Both share kDay, so sender +1444 puts 2 first.
  EXPECT_EQ(ViewIds(*database->Voicemails()), (std::vector<int64_t>{2, 1}));
  database->Clear();
  EXPECT_EQ(database->GetStatus(), dsNotLoaded);
  EXPECT_EQ(database->Voicemails()->GetCount(), 0);
  // Clear empties the full item list, not just the view.
  EXPECT_TRUE(database->Voicemails()->AllItems().empty());
  // Load runs the loader again, so a cleared database can be refilled.
  database->Load(nullptr);
  EXPECT_EQ(database->Voicemails()->GetCount(), 2);
}
