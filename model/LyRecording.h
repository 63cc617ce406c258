#pragma once
// The voice recordings of one device in memory: one entity per recording, a sortable list of
// them (not searchable), and the recording database that owns the list.

#include <cstdint>
#include <memory>
#include <string>

#include "model/LyDeviceDatabase.h"
#include "model/LyIdentifiableNamedEntity.h"
#include "model/LyIdentifiableNamedEntityList.h"
#include "model/SortKeys.h"
#include "platform/DateTimeUtils.h"

// The id is the recording's primary key in the device's recordings database; the name is its
// label.
class TLyRecording : public TLyIdentifiableNamedEntity {
 public:
  using TLyIdentifiableNamedEntity::TLyIdentifiableNamedEntity;

  // Whole days: the device keeps no time of day.
  TDateTime DateCreated() const { return fDateCreated; }
  int64_t DurationInSecs() const { return fDurationInSecs; }
  // The file's path in the device's media file system.
  const std::string& Filename() const { return fFilename; }
  void SetDateCreated(TDateTime AValue) { fDateCreated = AValue; }
  void SetDurationInSecs(int64_t AValue) { fDurationInSecs = AValue; }
  void SetFilename(std::string AValue) { fFilename = std::move(AValue); }

 private:
  TDateTime fDateCreated = 0;
  int64_t fDurationInSecs = 0;
  std::string fFilename;
};

// Scoped: the other content lists have sort columns and directions of the same names.
enum class TLyRecordingSortColumn { scDateCreated = 0, scName = 1, scDuration = 2 };
enum class TLyRecordingSortDirection { sdAsc = 0, sdDesc = 1 };

// Orders recordings by the column's chain of keys (date created, name, duration, the column's
// key first). Descending exchanges the two recordings first, so every tie break is reversed too.
class TLyRecordingListSorter {
 public:
  TLyRecordingListSorter(TLyRecordingSortColumn AColumn, TLyRecordingSortDirection ADirection)
      : fSortColumn(AColumn), fSortDirection(ADirection) {}

  // <0, 0 or >0.
  int32_t Compare(const TLyRecording* ALeft, const TLyRecording* ARight) const;
  int32_t operator()(const TLyRecording* ALeft, const TLyRecording* ARight) const {
    return Compare(ALeft, ARight);
  }

 private:
  TLyRecordingSortColumn fSortColumn;
  TLyRecordingSortDirection fSortDirection;
};

// Keeps the order in which the reader added the recordings (newest first) until one of the
// sort operations sorts the whole list; the sort properties read date created, ascending, until
// then.
class TLyRecordingList : public TLyIdentifiableNamedEntityList<TLyRecording> {
 public:
  TLyRecordingSortColumn SortColumn() const { return fSortColumn; }
  TLyRecordingSortDirection SortDirection() const { return fSortDirection; }
  void SortByDateCreatedAsc() {
    SortBy(TLyRecordingSortColumn::scDateCreated, TLyRecordingSortDirection::sdAsc);
  }
  void SortByDateCreatedDesc() {
    SortBy(TLyRecordingSortColumn::scDateCreated, TLyRecordingSortDirection::sdDesc);
  }
  void SortByNameAsc() { SortBy(TLyRecordingSortColumn::scName, TLyRecordingSortDirection::sdAsc); }
  void SortByNameDesc() { SortBy(TLyRecordingSortColumn::scName, TLyRecordingSortDirection::sdDesc); }
  void SortByDurationAsc() { SortBy(TLyRecordingSortColumn::scDuration, TLyRecordingSortDirection::sdAsc); }
  void SortByDurationDesc() { SortBy(TLyRecordingSortColumn::scDuration, TLyRecordingSortDirection::sdDesc); }

  // Also called on every Add and Clear: the last sort's order no longer holds.
  void ClearIndexes() override;

 private:
  void SortBy(TLyRecordingSortColumn AColumn, TLyRecordingSortDirection ADirection);

  TLyRecordingSortColumn fSortColumn = TLyRecordingSortColumn::scDateCreated;
  TLyRecordingSortDirection fSortDirection = TLyRecordingSortDirection::sdAsc;
  TLySortedView<TLyRecording> fSorted;
};

class TLyRecordingDatabase : public TLyDeviceDatabase {
 public:
  TLyRecordingDatabase(std::shared_ptr<IDebugLog> ADebugLog, TLyDeviceLoadThreadManager* ALoadThreadManager,
                       std::unique_ptr<TLyDeviceLoaderFactory> ALoaderFactory);
  ~TLyRecordingDatabase() override;

  // Owns the recordings.
  TLyRecordingList* Recordings() const { return fRecordings.get(); }

 protected:
  void ClearContent() override { fRecordings->Clear(); }

 private:
  std::unique_ptr<TLyRecordingList> fRecordings;
};
