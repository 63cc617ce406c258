/*
 * Sorts recordings by name, duration or creation date, with the other two keys as tie-breaks in a
 * fixed order for each column. The list stores the chosen column and direction and sorts at once.
 * The database owns the list and stops its loader before it frees the list.
 */
#include "model/UnitCode_LyRecording.h"

#include <utility>

#include "platform/TextUtils.h"

namespace {

template <class TValue>
int32_t CompareValues(TValue ALeft, TValue ARight) {
  return ALeft < ARight ? -1 : (ARight < ALeft ? 1 : 0);
}

}  // namespace

// --- TLyRecordingListSorter ---

int32_t TLyRecordingListSorter::Compare(const TLyRecording* ALeft, const TLyRecording* ARight) const {
  // Swapping the pointers reverses every key at once for descending order.
  if (fSortDirection == TLyRecordingSortDirection::sdDesc) std::swap(ALeft, ARight);
  const auto date = [&] {
    // Compared in whole milliseconds, so creation times less than a millisecond apart tie and fall
    // through to the next key.
    return CompareValues(platform::DateTime::ToMilliseconds(ALeft->DateCreated()),
                         platform::DateTime::ToMilliseconds(ARight->DateCreated()));
  };
  const auto name = [&] {
    return static_cast<int32_t>(platform::Text::CompareTextIgnoreCase(ALeft->Name(), ARight->Name()));
  };
  const auto duration = [&] { return CompareValues(ALeft->DurationInSecs(), ARight->DurationInSecs()); };
  int32_t result = 0;
  // Example: by duration, two 90-second recordings are ordered by creation date, and then by name.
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
    // Any column value not named above sorts as by date.
    default:
      if ((result = date()) != 0) return result;
      if ((result = name()) != 0) return result;
      return duration();
  }
}

// --- TLyRecordingList ---

void TLyRecordingList::SortBy(TLyRecordingSortColumn AColumn, TLyRecordingSortDirection ADirection) {
  fSortColumn = AColumn;
  fSortDirection = ADirection;
  // The sorter is built from the values just stored, so the list's state and its order agree.
  Sort(TLyRecordingListSorter(fSortColumn, fSortDirection));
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
  fRecordings.reset();
}
