#pragma once
// The notes of one device in memory: one entity per note, a searchable and sortable list of
// them, and the note database that owns the list.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "model/LyDataSearch.h"
#include "model/LyDeviceDatabase.h"
#include "model/LyIdentifiableNamedEntity.h"
#include "model/SortKeys.h"
#include "platform/DateTimeUtils.h"

// The id is the note's primary key in the device's note store; the name is its title.
class TLyNote : public TLyIdentifiableNamedEntity {
 public:
  using TLyIdentifiableNamedEntity::TLyIdentifiableNamedEntity;

  // Both in the computer's local time.
  TDateTime DateCreated() const { return fDateCreated; }
  TDateTime DateModified() const { return fDateModified; }
  // The plain text as the note store holds it.
  const std::string& Text() const { return fText; }
  void SetDateCreated(TDateTime AValue) { fDateCreated = AValue; }
  void SetDateModified(TDateTime AValue) { fDateModified = AValue; }
  void SetText(std::string AValue) { fText = std::move(AValue); }

 private:
  TDateTime fDateCreated = 0;
  TDateTime fDateModified = 0;
  std::string fText;
};

// Scoped: the other content lists have sort columns and directions of the same names.
enum class TLyNoteSortColumn { scTitle = 0, scDateCreated = 1, scDateModified = 2 };
enum class TLyNoteSortDirection { sdAsc = 0, sdDesc = 1 };

// Orders notes by the column's chain of keys (title, date modified, date created, the column's
// key first). Descending exchanges the two notes first, so every tie break is reversed too.
class TLyNoteListSorter {
 public:
  TLyNoteListSorter(TLyNoteSortColumn AColumn, TLyNoteSortDirection ADirection)
      : fSortColumn(AColumn), fSortDirection(ADirection) {}

  // <0, 0 or >0.
  int32_t Compare(const TLyNote* ALeft, const TLyNote* ARight) const;
  int32_t operator()(const TLyNote* ALeft, const TLyNote* ARight) const { return Compare(ALeft, ARight); }

 private:
  TLyNoteSortColumn fSortColumn;
  TLyNoteSortDirection fSortDirection;
};

// Searchable: the title, then the text.
class TLyNoteIndexer : public TLyDataIndexer<TLyNote> {
 public:
  void GetValuesToIndex(const std::vector<TLyNote*>& AItems,
                        TLyDataIndexTextList<TLyNote>& AStrings) override;
};

// Every filter result comes out sorted by the current column and direction: after a load by
// title, A to Z, until a view picks another order.
class TLyNoteList : public TLySearchableDataList<TLyNote> {
 public:
  TLyNoteList();

  TLyNoteSortColumn SortColumn() const { return fSortColumn; }
  TLyNoteSortDirection SortDirection() const { return fSortDirection; }
  void SortByTitleAsc() { SortBy(TLyNoteSortColumn::scTitle, TLyNoteSortDirection::sdAsc); }
  void SortByTitleDesc() { SortBy(TLyNoteSortColumn::scTitle, TLyNoteSortDirection::sdDesc); }
  void SortByDateCreatedAsc() { SortBy(TLyNoteSortColumn::scDateCreated, TLyNoteSortDirection::sdAsc); }
  void SortByDateCreatedDesc() { SortBy(TLyNoteSortColumn::scDateCreated, TLyNoteSortDirection::sdDesc); }
  void SortByDateModifiedAsc() { SortBy(TLyNoteSortColumn::scDateModified, TLyNoteSortDirection::sdAsc); }
  void SortByDateModifiedDesc() { SortBy(TLyNoteSortColumn::scDateModified, TLyNoteSortDirection::sdDesc); }

 protected:
  void AfterFilterApplied() override;

 private:
  // Sorts the notes the filter lets through.
  void SortBy(TLyNoteSortColumn AColumn, TLyNoteSortDirection ADirection);
  void DoSort();

  TLyNoteSortColumn fSortColumn = TLyNoteSortColumn::scTitle;
  TLyNoteSortDirection fSortDirection = TLyNoteSortDirection::sdAsc;
  TLySortedView<TLyNote> fSorted;
};

class TLyNoteDatabase : public TLyDeviceDatabase {
 public:
  TLyNoteDatabase(std::shared_ptr<IDebugLog> ADebugLog, TLyDeviceLoadThreadManager* ALoadThreadManager,
                  std::unique_ptr<TLyDeviceLoaderFactory> ALoaderFactory);
  ~TLyNoteDatabase() override;

  // Owns the notes.
  TLyNoteList* Notes() const { return fNotes.get(); }

 protected:
  void ClearContent() override;

 private:
  std::unique_ptr<TLyNoteList> fNotes;
};
