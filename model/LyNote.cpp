/*
 * Orders, indexes and sorts a device's notes, and ties the note list's lifetime to the note
 * database. TLyNoteListSorter compares two notes through a chain of three keys, with the chosen
 * column first. TLyNoteList sorts its filtered view by writing that same chain as keys, once per
 * note, and sorts again after every filter pass. The database owns the list and stops any running
 * load before freeing it.
 */
#include "model/LyNote.h"

#include <utility>

#include "model/ClearDataList.h"
#include "platform/TextUtils.h"

namespace {

// Compares at whole-millisecond resolution, so two dates less than a millisecond apart tie and the
// next key in the chain decides.
int32_t CompareDates(TDateTime ALeft, TDateTime ARight) {
  const int64_t left = platform::DateTime::ToMilliseconds(ALeft);
  const int64_t right = platform::DateTime::ToMilliseconds(ARight);
  return left < right ? -1 : (right < left ? 1 : 0);
}

}  // namespace

// --- TLyNoteListSorter ---

int32_t TLyNoteListSorter::Compare(const TLyNote* ALeft, const TLyNote* ARight) const {
  // Swapping the operands up front reverses every key in the chain, tie breaks included, so
  // descending is the exact mirror of ascending.
  if (fSortDirection == TLyNoteSortDirection::sdDesc) std::swap(ALeft, ARight);
  // The lambdas run only when every earlier key ties, so a date or name is read only when it is
  // needed.
  const auto title = [&] { return platform::Text::CompareTextIgnoreCase(ALeft->Name(), ARight->Name()); };
  const auto created = [&] { return CompareDates(ALeft->DateCreated(), ARight->DateCreated()); };
  const auto modified = [&] { return CompareDates(ALeft->DateModified(), ARight->DateModified()); };
  int32_t result = 0;
  switch (fSortColumn) {
    case TLyNoteSortColumn::scDateCreated:
      if ((result = created()) != 0) return result;
      if ((result = modified()) != 0) return result;
      return title();
    case TLyNoteSortColumn::scDateModified:
      if ((result = modified()) != 0) return result;
      if ((result = created()) != 0) return result;
      return title();
    case TLyNoteSortColumn::scTitle:
    // Any column value not listed also takes the title chain.
    default:
      if ((result = title()) != 0) return result;
      if ((result = modified()) != 0) return result;
      return created();
  }
}

// --- TLyNoteIndexer ---

void TLyNoteIndexer::GetValuesToIndex(const std::vector<TLyNote*>& AItems,
                                      TLyDataIndexTextList<TLyNote>& AStrings) {
  // Each note adds two texts, its name and its text, and both point at the note, so a search hit
  // in either one finds it.
  for (TLyNote* note : AItems) {
    AStrings.Add(note->Name(), note);
    AStrings.Add(note->Text(), note);
  }
}

// --- TLyNoteList ---

TLyNoteList::TLyNoteList()
    : TLySearchableDataList<TLyNote>(std::make_unique<TLyNoteIndexer>(),
                                     std::make_unique<TLyDataSearcher<TLyNote>>()) {}

// The column and direction are stored before sorting, so each later filter pass
// (AfterFilterApplied) keeps this order.
void TLyNoteList::SortBy(TLyNoteSortColumn AColumn, TLyNoteSortDirection ADirection) {
  fSortColumn = AColumn;
  fSortDirection = ADirection;
  DoSort();
}

void TLyNoteList::DoSort() {
  // The sorter's chain as keys read once per note; the title takes sixteen bytes of keys.
  const TLyNoteSortColumn column = fSortColumn;
  // Sorts fItemsFiltered into fSorted. The column is captured by value, so the key writer never
  // reads fSortColumn, and its key chain matches TLyNoteListSorter::Compare.
  LySortView<4>(fItemsFiltered, fSorted, static_cast<int>(column),
                fSortDirection == TLyNoteSortDirection::sdDesc,
                [column](const TLyNote& ANote, TLySortKeyWriter<4>& AKeys) {
                  // Both dates are computed for every note, since each column's chain uses both of
                  // them.
                  const int64_t created = platform::DateTime::ToMilliseconds(ANote.DateCreated());
                  const int64_t modified = platform::DateTime::ToMilliseconds(ANote.DateModified());
                  switch (column) {
                    case TLyNoteSortColumn::scDateCreated:
                      AKeys.Integer(created);
                      AKeys.Integer(modified);
                      AKeys.TextIgnoreCase(ANote.Name(), 2);
                      break;
                    case TLyNoteSortColumn::scDateModified:
                      AKeys.Integer(modified);
                      AKeys.Integer(created);
                      AKeys.TextIgnoreCase(ANote.Name(), 2);
                      break;
                    case TLyNoteSortColumn::scTitle:
                    default:
                      AKeys.TextIgnoreCase(ANote.Name(), 2);
                      AKeys.Integer(modified);
                      AKeys.Integer(created);
                      break;
                  }
                });
}

// The view is sorted before the base class's step runs, so that step already sees the filter
// result in order.
void TLyNoteList::AfterFilterApplied() {
  DoSort();
  TLySearchableDataList<TLyNote>::AfterFilterApplied();
}

// --- TLyNoteDatabase ---

TLyNoteDatabase::TLyNoteDatabase(std::shared_ptr<IDebugLog> ADebugLog,
                                 TLyDeviceLoadThreadManager* ALoadThreadManager,
                                 std::unique_ptr<TLyDeviceLoaderFactory> ALoaderFactory)
    : TLyDeviceDatabase(std::move(ADebugLog), ALoadThreadManager, std::move(ALoaderFactory)),
      fNotes(std::make_unique<TLyNoteList>()) {}

TLyNoteDatabase::~TLyNoteDatabase() {
  // No loader may be filling the list while it goes.
  CancelAndWaitForLoad();
  // Reset here, after the load is cancelled, so the list is gone before the base destructor runs.
  fNotes.reset();
}

void TLyNoteDatabase::ClearContent() { ClearDataList(*fNotes); }
