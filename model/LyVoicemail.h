#pragma once
// The visual voicemail of one device in memory: one entity per voicemail, a searchable and
// sortable list of them, and the voicemail database that owns the list.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "model/LyDataSearch.h"
#include "model/LyDeviceDatabase.h"
#include "model/LyIdentifiableNamedEntity.h"
#include "model/SortKeys.h"
#include "platform/DateTimeUtils.h"

enum TLyVoicemailStatus { vsNormal = 0, vsNew = 1, vsTrashed = 2 };

// The id is the voicemail's row id in the device's voicemail database; the name is empty.
class TLyVoicemail : public TLyIdentifiableNamedEntity {
 public:
  explicit TLyVoicemail(int64_t AId) : TLyIdentifiableNamedEntity(AId, std::string()) {}

  TLyVoicemailStatus Status() const { return fStatus; }
  // When the voicemail was received.
  TDateTime DateCreated() const { return fDateCreated; }
  // The caller's number as the device stores it.
  const std::string& SenderNumber() const { return fSenderNumber; }
  const std::string& CallbackNumber() const { return fCallbackNumber; }
  int64_t DurationInSecs() const { return fDurationInSecs; }
  TDateTime DateTrashed() const { return fDateTrashed; }
  TDateTime DateExpires() const { return fDateExpires; }
  // The audio file's path on the device.
  const std::string& AudioFilenameDevice() const { return fAudioFilenameDevice; }
  // The audio file's local copy inside the device backup; empty when it was not found.
  const std::string& AudioFilenameLocal() const { return fAudioFilenameLocal; }

  void SetStatus(TLyVoicemailStatus AValue) { fStatus = AValue; }
  void SetDateCreated(TDateTime AValue) { fDateCreated = AValue; }
  void SetSenderNumber(std::string AValue) { fSenderNumber = std::move(AValue); }
  void SetCallbackNumber(std::string AValue) { fCallbackNumber = std::move(AValue); }
  void SetDurationInSecs(int64_t AValue) { fDurationInSecs = AValue; }
  void SetDateTrashed(TDateTime AValue) { fDateTrashed = AValue; }
  void SetDateExpires(TDateTime AValue) { fDateExpires = AValue; }
  void SetAudioFilenameDevice(std::string AValue) { fAudioFilenameDevice = std::move(AValue); }
  void SetAudioFilenameLocal(std::string AValue) { fAudioFilenameLocal = std::move(AValue); }

 private:
  TLyVoicemailStatus fStatus = vsNormal;
  TDateTime fDateCreated = 0;
  std::string fSenderNumber;
  std::string fCallbackNumber;
  int64_t fDurationInSecs = 0;
  TDateTime fDateTrashed = 0;
  TDateTime fDateExpires = 0;
  std::string fAudioFilenameDevice;
  std::string fAudioFilenameLocal;
};

// Scoped: the other content lists have sort columns and directions of the same names.
enum class TLyVoicemailSortColumn { scDateCreated = 0, scSenderNumber = 1, scDuration = 2, scStatus = 3 };
enum class TLyVoicemailSortDirection { sdAsc = 0, sdDesc = 1 };

// Orders voicemails by the column's chain of keys (date created, sender number, duration,
// status, the column's key first). Descending exchanges the two voicemails first, so every tie
// break is reversed too.
class TLyVoicemailListSorter {
 public:
  TLyVoicemailListSorter(TLyVoicemailSortColumn AColumn, TLyVoicemailSortDirection ADirection)
      : fSortColumn(AColumn), fSortDirection(ADirection) {}

  // <0, 0 or >0.
  int32_t Compare(const TLyVoicemail* ALeft, const TLyVoicemail* ARight) const;
  int32_t operator()(const TLyVoicemail* ALeft, const TLyVoicemail* ARight) const {
    return Compare(ALeft, ARight);
  }

 private:
  TLyVoicemailSortColumn fSortColumn;
  TLyVoicemailSortDirection fSortDirection;
};

// Only the sender number is searchable.
class TLyVoicemailIndexer : public TLyDataIndexer<TLyVoicemail> {
 public:
  void GetValuesToIndex(const std::vector<TLyVoicemail*>& AItems,
                        TLyDataIndexTextList<TLyVoicemail>& AStrings) override;
};

// Every filter result comes out sorted by the current column and direction: after a load by
// date, oldest first, until a view picks another order.
class TLyVoicemailList : public TLySearchableDataList<TLyVoicemail> {
 public:
  TLyVoicemailList();

  TLyVoicemailSortColumn SortColumn() const { return fSortColumn; }
  TLyVoicemailSortDirection SortDirection() const { return fSortDirection; }
  void SortByDateCreatedAsc() {
    SortBy(TLyVoicemailSortColumn::scDateCreated, TLyVoicemailSortDirection::sdAsc);
  }
  void SortByDateCreatedDesc() {
    SortBy(TLyVoicemailSortColumn::scDateCreated, TLyVoicemailSortDirection::sdDesc);
  }
  void SortBySenderNumberAsc() {
    SortBy(TLyVoicemailSortColumn::scSenderNumber, TLyVoicemailSortDirection::sdAsc);
  }
  void SortBySenderNumberDesc() {
    SortBy(TLyVoicemailSortColumn::scSenderNumber, TLyVoicemailSortDirection::sdDesc);
  }
  void SortByDurationAsc() { SortBy(TLyVoicemailSortColumn::scDuration, TLyVoicemailSortDirection::sdAsc); }
  void SortByDurationDesc() { SortBy(TLyVoicemailSortColumn::scDuration, TLyVoicemailSortDirection::sdDesc); }
  void SortByStatusAsc() { SortBy(TLyVoicemailSortColumn::scStatus, TLyVoicemailSortDirection::sdAsc); }
  void SortByStatusDesc() { SortBy(TLyVoicemailSortColumn::scStatus, TLyVoicemailSortDirection::sdDesc); }

 protected:
  void AfterFilterApplied() override;

 private:
  // Sorts the voicemails the filter lets through.
  void SortBy(TLyVoicemailSortColumn AColumn, TLyVoicemailSortDirection ADirection);
  void DoSort();

  TLyVoicemailSortColumn fSortColumn = TLyVoicemailSortColumn::scDateCreated;
  TLyVoicemailSortDirection fSortDirection = TLyVoicemailSortDirection::sdAsc;
  TLySortedView<TLyVoicemail> fSorted;
};

class TLyVoicemailDatabase : public TLyDeviceDatabase {
 public:
  TLyVoicemailDatabase(std::shared_ptr<IDebugLog> ADebugLog, TLyDeviceLoadThreadManager* ALoadThreadManager,
                       std::unique_ptr<TLyDeviceLoaderFactory> ALoaderFactory);
  ~TLyVoicemailDatabase() override;

  // Owns the voicemails.
  TLyVoicemailList* Voicemails() const { return fVoicemails.get(); }

 protected:
  void ClearContent() override;

 private:
  std::unique_ptr<TLyVoicemailList> fVoicemails;
};
