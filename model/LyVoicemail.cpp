/*
 * Compares, indexes, sorts and stores the voicemails of one device. The sorter compares two
 * voicemails through a chain of four keys, with the chosen column's key first. The list's DoSort
 * orders the filtered view by the same chain, written once per voicemail as sort keys. DoSort runs
 * again after every filter and every SortBy, so the view stays in the chosen order. The database
 * owns the list, empties it in ClearContent, and waits for any load before freeing it.
 */
#include "model/LyVoicemail.h"

#include <utility>

#include "model/ClearDataList.h"
#include "platform/TextUtils.h"

namespace {

template <class TValue>
int32_t CompareValues(TValue ALeft, TValue ARight) {
  // Needs only operator<; for example, (3, 5) gives -1, (5, 3) gives 1, and equal values give 0.
  return ALeft < ARight ? -1 : (ARight < ALeft ? 1 : 0);
}

int32_t CompareDates(TDateTime ALeft, TDateTime ARight) {
  // Dates are compared by their millisecond counts.
  return CompareValues(platform::DateTime::ToMilliseconds(ALeft), platform::DateTime::ToMilliseconds(ARight));
}

}  // namespace

// --- TLyVoicemailListSorter ---

int32_t TLyVoicemailListSorter::Compare(const TLyVoicemail* ALeft, const TLyVoicemail* ARight) const {
  // Exchanging the pair here reverses every later key in the chain too, not only the column's own
  // key.
  if (fSortDirection == TLyVoicemailSortDirection::sdDesc) std::swap(ALeft, ARight);
  enum TKey { kDate, kSender, kDuration, kStatus };
  TKey chain[4];
  switch (fSortColumn) {
    case TLyVoicemailSortColumn::scSenderNumber:
      chain[0] = kSender, chain[1] = kDate, chain[2] = kDuration, chain[3] = kStatus;
      break;
    case TLyVoicemailSortColumn::scDuration:
      chain[0] = kDuration, chain[1] = kDate, chain[2] = kSender, chain[3] = kStatus;
      break;
    case TLyVoicemailSortColumn::scStatus:
      chain[0] = kStatus, chain[1] = kDate, chain[2] = kSender, chain[3] = kDuration;
      break;
    case TLyVoicemailSortColumn::scDateCreated:
    default:
      chain[0] = kDate, chain[1] = kSender, chain[2] = kDuration, chain[3] = kStatus;
      break;
  }
  // The first key that differs decides; when all four agree, the voicemails compare equal.
  for (TKey key : chain) {
    int32_t result = 0;
    switch (key) {
      case kDate:
        result = CompareDates(ALeft->DateCreated(), ARight->DateCreated());
        break;
      case kSender:
        result = platform::Text::CompareTextIgnoreCase(ALeft->SenderNumber(), ARight->SenderNumber());
        break;
      case kDuration:
        result = CompareValues(ALeft->DurationInSecs(), ARight->DurationInSecs());
        break;
      case kStatus:
        // Status compares by its enum number: vsNormal (0), then vsNew (1), then vsTrashed (2).
        result = CompareValues(static_cast<int>(ALeft->Status()), static_cast<int>(ARight->Status()));
        break;
    }
    if (result != 0) return result;
  }
  return 0;
}

// --- TLyVoicemailIndexer ---

void TLyVoicemailIndexer::GetValuesToIndex(const std::vector<TLyVoicemail*>& AItems,
                                           TLyDataIndexTextList<TLyVoicemail>& AStrings) {
  // Each voicemail is indexed under its sender number alone.
  for (TLyVoicemail* voicemail : AItems) AStrings.Add(voicemail->SenderNumber(), voicemail);
}

// --- TLyVoicemailList ---

TLyVoicemailList::TLyVoicemailList()
    : TLySearchableDataList<TLyVoicemail>(std::make_unique<TLyVoicemailIndexer>(),
                                          std::make_unique<TLyDataSearcher<TLyVoicemail>>()) {}

// The column and direction are stored, so each later filter result is sorted the same way through
// AfterFilterApplied.
void TLyVoicemailList::SortBy(TLyVoicemailSortColumn AColumn, TLyVoicemailSortDirection ADirection) {
  fSortColumn = AColumn;
  fSortDirection = ADirection;
  DoSort();
}

void TLyVoicemailList::DoSort() {
  // The sorter's chain as keys read once per voicemail.
  const TLyVoicemailSortColumn column = fSortColumn;
  // fSorted remembers the last sort's ties, so a second sort by the same column the other way only
  // reverses runs of equal voicemails.
  LySortView<5>(fItemsFiltered, fSorted, static_cast<int>(column),
                fSortDirection == TLyVoicemailSortDirection::sdDesc,
                [column](const TLyVoicemail& AVoicemail, TLySortKeyWriter<5>& AKeys) {
                  const auto date = [&] {
                    // Integer flips the sign bit, so earlier (even negative) milliseconds order
                    // first as unsigned keys.
                    AKeys.Integer(platform::DateTime::ToMilliseconds(AVoicemail.DateCreated()));
                  };
                  // Each word packs eight bytes of the number; the sender column takes two words,
                  // 16 bytes, to make ties rarer.
                  const auto sender = [&](std::size_t AWords) {
                    AKeys.TextIgnoreCase(AVoicemail.SenderNumber(), AWords);
                  };
                  const auto duration = [&] { AKeys.Integer(AVoicemail.DurationInSecs()); };
                  const auto status = [&] { AKeys.Integer(static_cast<int>(AVoicemail.Status())); };
                  switch (column) {
                    case TLyVoicemailSortColumn::scSenderNumber:
                      // This case writes 2 + 1 + 1 + 1 = 5 keys, the row's size N; the other
                      // columns write only 4.
                      sender(2), date(), duration(), status();
                      break;
                    case TLyVoicemailSortColumn::scDuration:
                      duration(), date(), sender(1), status();
                      break;
                    case TLyVoicemailSortColumn::scStatus:
                      status(), date(), sender(1), duration();
                      break;
                    case TLyVoicemailSortColumn::scDateCreated:
                    default:
                      date(), sender(1), duration(), status();
                      break;
                  }
                });
}

void TLyVoicemailList::AfterFilterApplied() {
  // The view is sorted before the base class's step runs.
  DoSort();
  TLySearchableDataList<TLyVoicemail>::AfterFilterApplied();
}

// --- TLyVoicemailDatabase ---

TLyVoicemailDatabase::TLyVoicemailDatabase(std::shared_ptr<IDebugLog> ADebugLog,
                                           TLyDeviceLoadThreadManager* ALoadThreadManager,
                                           std::unique_ptr<TLyDeviceLoaderFactory> ALoaderFactory)
    : TLyDeviceDatabase(std::move(ADebugLog), ALoadThreadManager, std::move(ALoaderFactory)),
      fVoicemails(std::make_unique<TLyVoicemailList>()) {}

TLyVoicemailDatabase::~TLyVoicemailDatabase() {
  // No loader may be filling the list while it goes.
  CancelAndWaitForLoad();
  // The list is freed only after the wait, while the database is still whole.
  fVoicemails.reset();
}

// Only the list's contents go; the list object itself stays.
void TLyVoicemailDatabase::ClearContent() { ClearDataList(*fVoicemails); }
