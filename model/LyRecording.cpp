/*
 * Orders recordings in two ways that follow the same key chain for each column. The pairwise
 * comparer returns a three-way result, and the list's sort writes the chain as keys once per
 * recording and then reorders the list. Both use name, date and duration for scName, duration,
 * date and name for scDuration, and date, name and duration otherwise. The database stops any
 * running load before it frees its list.
 */
#include "model/LyRecording.h"

#include <utility>

#include "platform/TextUtils.h"

namespace {

// Needs only operator<; for example 3 and 5 give -1, 5 and 5 give 0.
template <class TValue>
int32_t CompareValues(TValue ALeft, TValue ARight) {
  return ALeft < ARight ? -1 : (ARight < ALeft ? 1 : 0);
}

}  // namespace

// --- TLyRecordingListSorter ---

int32_t TLyRecordingListSorter::Compare(const TLyRecording* ALeft, const TLyRecording* ARight) const {
  // The swap comes before any key is read, so the tie breaks are reversed as well: descending by
  // duration, two equally long recordings put the later date first.
  if (fSortDirection == TLyRecordingSortDirection::sdDesc) std::swap(ALeft, ARight);
  const auto date = [&] {
    // Dates are whole days, so recordings of the same day tie here and fall through to the next
    // key.
    return CompareValues(platform::DateTime::ToMilliseconds(ALeft->DateCreated()),
                         platform::DateTime::ToMilliseconds(ARight->DateCreated()));
  };
  const auto name = [&] {
    return static_cast<int32_t>(platform::Text::CompareTextIgnoreCase(ALeft->Name(), ARight->Name()));
  };
  const auto duration = [&] { return CompareValues(ALeft->DurationInSecs(), ARight->DurationInSecs()); };
  int32_t result = 0;
  switch (fSortColumn) {
    case TLyRecordingSortColumn::scName:
      if ((result = name()) != 0) return result;
      if ((result = date()) != 0) return result;
      return duration();
    case TLyRecordingSortColumn::scDuration:
      if ((result = duration()) != 0) return result;
      if ((result = date()) != 0) return result;
      return name();
    case TLyRecordingSortColumn::scDateCreated:
    // A column value outside the enum sorts as date created.
    default:
      if ((result = date()) != 0) return result;
      if ((result = name()) != 0) return result;
      return duration();
  }
}

// --- TLyRecordingList ---

void TLyRecordingList::SortBy(TLyRecordingSortColumn AColumn, TLyRecordingSortDirection ADirection) {
  // The properties are set first, so they show this request even while the view is being rebuilt.
  fSortColumn = AColumn;
  fSortDirection = ADirection;
  // The sorter's chain as keys read once per recording; the name takes sixteen bytes of keys.
  LySortViewBy<4>(
      ItemList().Items(), fSorted, static_cast<int>(AColumn), ADirection == TLyRecordingSortDirection::sdDesc,
      [AColumn](const TLyRecording& ARecording, TLySortKeyWriter<4>& AKeys) {
        const auto date = [&] {
          AKeys.Integer(platform::DateTime::ToMilliseconds(ARecording.DateCreated()));
        };
        const auto name = [&](std::size_t AWords) { AKeys.TextIgnoreCase(ARecording.Name(), AWords); };
        const auto duration = [&] { AKeys.Integer(ARecording.DurationInSecs()); };
        // Every column writes four key words in all: the name takes two, and the date and the
        // duration one each.
        switch (AColumn) {
          case TLyRecordingSortColumn::scName:
            name(2), date(), duration();
            break;
          case TLyRecordingSortColumn::scDuration:
            duration(), date(), name(2);
            break;
          case TLyRecordingSortColumn::scDateCreated:
          default:
            date(), name(2), duration();
            break;
        }
      },
      [this](const std::vector<uint32_t>& AOrder) { Reorder(AOrder); });
}

void TLyRecordingList::ClearIndexes() {
  // The sorted view is forgotten before the base indexes, so an order from before an Add or Clear
  // is not reused.
  fSorted.Forget();
  TLyIdentifiableNamedEntityList<TLyRecording>::ClearIndexes();
}

// --- TLyRecordingDatabase ---

TLyRecordingDatabase::TLyRecordingDatabase(std::shared_ptr<IDebugLog> ADebugLog,
                                           TLyDeviceLoadThreadManager* ALoadThreadManager,
                                           std::unique_ptr<TLyDeviceLoaderFactory> ALoaderFactory)
    : TLyDeviceDatabase(std::move(ADebugLog), ALoadThreadManager, std::move(ALoaderFactory)),
      fRecordings(std::make_unique<TLyRecordingList>()) {}

TLyRecordingDatabase::~TLyRecordingDatabase() {
  // No loader may be filling the list while it goes.
  CancelAndWaitForLoad();
  // The list is freed here, only after the load has ended, rather than when the members are
  // destroyed.
  fRecordings.reset();
}
