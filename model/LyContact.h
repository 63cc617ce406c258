#pragma once
// The address book of one device in memory: contacts with their names, birthday, picture,
// e-mail addresses and phone numbers, the contact groups, and the contact database that owns
// them. The contact list is searchable and sortable, and tells which contact stands behind a
// remote id (an e-mail address or a phone number) of a message or voicemail.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "model/JpegImage.h"
#include "model/LyDataSearch.h"
#include "model/LyDeviceDatabase.h"
#include "model/LyIdentifiableNamedEntity.h"
#include "model/LyIdentifiableNamedEntityList.h"
#include "model/SortKeys.h"
#include "platform/DateTimeUtils.h"

// What a phone number or an e-mail address is for, as the address book labels it: one of its
// standard labels, or a label of the user's own (lkCustom, its text in Text).
enum TLyContactLabelKind : uint8_t {
  lkNone,
  lkMobile,
  lkiPhone,
  lkHome,
  lkWork,
  lkMain,
  lkHomeFax,
  lkWorkFax,
  lkOtherFax,
  lkPager,
  lkOther,
  lkCustom
};

struct TLyContactLabel {
  TLyContactLabelKind Kind = lkNone;
  std::string Text;  // the label as the user sees it ("Mobile", "Bowling club")
  bool operator==(const TLyContactLabel&) const = default;
};

// A phone number or e-mail address with its label.
struct TLyContactValue {
  std::string_view Value;
  TLyContactLabel Label;
};

// The name is the full name as the reader composed it; the id is the device's record number of
// the person.
class TLyContact : public TLyIdentifiableNamedEntity {
 public:
  TLyContact(int64_t AId, std::string AName);

  const std::string& FirstName() const { return fFirstName; }
  const std::string& LastName() const { return fLastName; }
  const std::string& MiddleName() const { return fMiddleName; }
  const std::string& Organization() const { return fOrganization; }
  const std::string& Department() const { return fDepartment; }
  const std::string& Note() const { return fNote; }
  const std::string& Prefix() const { return fPrefix; }
  const std::string& Suffix() const { return fSuffix; }
  const std::string& JobTitle() const { return fJobTitle; }
  const std::string& Nickname() const { return fNickname; }
  TDateTime Birthday() const { return fBirthday; }
  void SetFirstName(std::string AValue) { fFirstName = std::move(AValue); }
  void SetLastName(std::string AValue) { fLastName = std::move(AValue); }
  void SetMiddleName(std::string AValue) { fMiddleName = std::move(AValue); }
  void SetOrganization(std::string AValue) { fOrganization = std::move(AValue); }
  void SetDepartment(std::string AValue) { fDepartment = std::move(AValue); }
  void SetNote(std::string AValue) { fNote = std::move(AValue); }
  void SetPrefix(std::string AValue) { fPrefix = std::move(AValue); }
  void SetSuffix(std::string AValue) { fSuffix = std::move(AValue); }
  void SetJobTitle(std::string AValue) { fJobTitle = std::move(AValue); }
  void SetNickname(std::string AValue) { fNickname = std::move(AValue); }
  void SetBirthday(TDateTime AValue) { fBirthday = AValue; }

  // Always there; empty when the contact has no picture.
  TJpegImage& Image() { return fImage; }
  const TJpegImage& Image() const { return fImage; }

  // Both lists are kept sorted without regard to the case of A-Z, and a value already there in
  // that comparison is dropped; so an index addresses the sorted order, not the order of adding.
  // The label goes with its value (a value dropped as a duplicate keeps the first one's label).
  void AddEmailAddress(std::string_view AValue, TLyContactLabel ALabel = {});
  void AddPhoneNumber(std::string_view AValue, TLyContactLabel ALabel = {});
  // The same as adding each value in turn, with one sort for all of them instead of an insert
  // into the sorted list per value: for a reader that has all of a person's values at hand.
  void AddEmailAddresses(const std::vector<std::string_view>& AValues);
  void AddPhoneNumbers(const std::vector<std::string_view>& AValues);
  void AddEmailAddresses(const std::vector<TLyContactValue>& AValues);
  void AddPhoneNumbers(const std::vector<TLyContactValue>& AValues);
  // "List index out of bounds (n)" for an index outside the list.
  const std::string& GetEmailAddress(int AIndex) const;
  const std::string& GetPhoneNumber(int AIndex) const;
  const TLyContactLabel& GetEmailAddressLabel(int AIndex) const;
  const TLyContactLabel& GetPhoneNumberLabel(int AIndex) const;
  int GetEmailAddressCount() const { return static_cast<int>(fEmailAddresses.size()); }
  int GetPhoneNumberCount() const { return static_cast<int>(fPhoneNumbers.size()); }
  // The digits of phone number AIndex (kept beside it, so matching remote ids allocates nothing).
  const std::string& GetPhoneNumberDigits(int AIndex) const;

  // First name, a blank and last name, trimmed of blanks and control characters at both ends.
  std::string GetDisplayName() const;
  // What the list shows and sorts as the last name: a card without first, middle and last name
  // (one kept by its organisation or nickname) is listed by its name.
  const std::string& ListedLastName() const;

 private:
  struct TPhoneNumber {
    std::string fText;
    std::string fDigits;
    TLyContactLabel fLabel;
  };
  struct TEmailAddress {
    std::string fText;
    TLyContactLabel fLabel;
  };

  std::string fFirstName;
  std::string fLastName;
  std::string fMiddleName;
  std::string fOrganization;
  std::string fDepartment;
  std::string fNote;
  std::string fPrefix;
  std::string fSuffix;
  std::string fJobTitle;
  std::string fNickname;
  TDateTime fBirthday = 0;
  TJpegImage fImage;
  std::vector<TEmailAddress> fEmailAddresses;
  std::vector<TPhoneNumber> fPhoneNumbers;
};

// Scoped: the other content lists have sort columns and directions of the same names.
enum class TLyContactsSortColumn { scLastName = 0, scFirstName = 1, scMiddleName = 2 };
enum class TLyContactsSortDirection { sdAsc = 0, sdDesc = 1 };

// Orders contacts by three name fields, the column's field first, each compared ordinally
// (UTF-16 code units, case-sensitive). Descending exchanges the two contacts first.
class TLyContactListSorter {
 public:
  TLyContactListSorter(TLyContactsSortColumn AColumn, TLyContactsSortDirection ADirection)
      : fSortColumn(AColumn), fSortDirection(ADirection) {}

  // <0, 0 or >0.
  int32_t Compare(const TLyContact* ALeft, const TLyContact* ARight) const;
  int32_t operator()(const TLyContact* ALeft, const TLyContact* ARight) const {
    return Compare(ALeft, ARight);
  }

 private:
  TLyContactsSortColumn fSortColumn;
  TLyContactsSortDirection fSortDirection;
};

// Searchable: first, last and middle name, every e-mail address, every phone number.
class TLyContactListIndexer : public TLyDataIndexer<TLyContact> {
 public:
  void GetValuesToIndex(const std::vector<TLyContact*>& AItems,
                        TLyDataIndexTextList<TLyContact>& AStrings) override;
};

// The contacts, sortable by name and searchable by address. TLyContactList owns its contacts
// (the contact database's list); TLyContactRefList refers to them (a group's members).
template <class TStore>
class TLyContactListOf : public TLySearchableDataList<TLyContact, TStore> {
  using TBase = TLySearchableDataList<TLyContact, TStore>;

 public:
  using TBase::AllItems;
  using TBase::BeginUpdate;
  using TBase::EndUpdate;
  using TBase::Sort;

  TLyContactListOf();

  TLyContactsSortColumn SortColumn() const { return fSortColumn; }
  TLyContactsSortDirection SortDirection() const { return fSortDirection; }
  void SortByNameLastAsc();
  void SortByNameLastDesc();
  void SortByNameFirstAsc();
  void SortByNameFirstDesc();
  void SortByNameMiddleAsc();
  void SortByNameMiddleDesc();
  // Sorts the view by the current column and direction; all items keep their loading order.
  void DoSort();
  // Leaves room for a sort of the view for the next thread that sorts (LyLeaveSortRoom): a loader
  // calls it on its own thread, so the first search or click does not wait for fresh memory.
  void ReserveSortRoom() const;

  // The first contact in loading order with this address, A-Z compared without regard to case;
  // nullptr when none has it (or the value is empty).
  TLyContact* FindContactWithEmailAddress(std::string_view AValue) const;
  // The first contact in loading order, and its first number in sorted order, whose digits equal
  // the value's digits, or, with at least 10 digits on both sides, end the value's digits (a
  // stored number without the country code matches a remote id with it, never the other way
  // round). A value without digits matches nothing.
  TLyContact* FindContactWithPhoneNumber(std::string_view AValue) const;
  // The ASCII digits of the text, in order.
  static std::string NumbersOnly(std::string_view AValue);

  // The contact behind a remote id: e-mail addresses first, then phone numbers. Every answer,
  // "none" too, is kept for this exact id until the list is cleared. Safe to call from any
  // thread while the list is not being filled.
  TLyContact* FindContactByRemoteId(const std::string& AValue);
  // The display name of that contact, or the remote id itself when there is none.
  std::string ContactDisplayNameFromRemoteId(const std::string& AValue);

  // Empties the list in one batch (freeing the contacts when it owns them) and forgets every
  // remote-id answer with it, so no answer outlives its contact.
  void Clear();

 protected:
  // Every filter result comes out in the current sort order.
  void AfterFilterApplied() override;

 private:
  TLyContact* FindContactByRemoteIdLocked(const std::string& AValue);
  // The address and number look-ups, built on first use after the items changed.
  void AddressIndexNeeded() const;
  void ForgetAddressIndex();

  TLyContactsSortColumn fSortColumn = TLyContactsSortColumn::scLastName;
  TLyContactsSortDirection fSortDirection = TLyContactsSortDirection::sdAsc;
  TLySortedView<TLyContact> fSorted;
  // Transfer threads read it besides the main thread.
  mutable std::recursive_mutex fRemoteIdSync;
  std::unordered_map<std::string, TLyContact*> fRemoteIdLookup;
  // A-Z folded address, and the digits of a number, to the first contact in loading order that
  // has it; guarded by fRemoteIdSync.
  mutable bool fAddressIndexValid = false;
  mutable std::unordered_map<std::string, TLyContact*> fEmailIndex;
  mutable std::unordered_map<std::string, std::pair<std::size_t, TLyContact*>>
      fPhoneIndex;  // with the position
  // The lengths of the stored digit strings long enough to match as a suffix, ascending: a value
  // is looked up only at these lengths, however many digits it has.
  mutable std::vector<std::size_t> fPhoneSuffixLengths;
};

using TLyContactList = TLyContactListOf<TLyObjectList<TLyContact>>;
using TLyContactRefList = TLyContactListOf<TLyObjectRefList<TLyContact>>;
extern template class TLyContactListOf<TLyObjectList<TLyContact>>;
extern template class TLyContactListOf<TLyObjectRefList<TLyContact>>;

class TLyContactGroup : public TLyIdentifiableNamedEntity {
 public:
  TLyContactGroup(int64_t AId, std::string AName);

  // True only for the group that holds every contact.
  bool IsMaster() const { return fIsMaster; }
  void SetIsMaster(bool AValue) { fIsMaster = AValue; }
  // The group's contacts; the contact database owns them.
  TLyContactRefList* Items() const { return fItems.get(); }

 private:
  bool fIsMaster = false;
  std::unique_ptr<TLyContactRefList> fItems;
};

class TLyContactGroupList : public TLyIdentifiableNamedEntityList<TLyContactGroup> {
 public:
  // The group of all contacts, set by the reader; not owned by this field.
  TLyContactGroup* Master() const { return fMaster; }
  void SetMaster(TLyContactGroup* AGroup) { fMaster = AGroup; }

  // Empties the list and forgets Master with it, which may just have been freed.
  void Clear();

 private:
  TLyContactGroup* fMaster = nullptr;
};

class TLyContactDatabase : public TLyDeviceDatabase {
 public:
  TLyContactDatabase(std::shared_ptr<IDebugLog> ADebugLog, TLyDeviceLoadThreadManager* ALoadThreadManager,
                     std::unique_ptr<TLyDeviceLoaderFactory> ALoaderFactory);
  ~TLyContactDatabase() override;

  // Owns the contacts.
  TLyContactList* Contacts() const { return fContacts.get(); }
  // Owns the groups, which only refer to contacts.
  TLyContactGroupList* Groups() const { return fGroups.get(); }

 protected:
  // Groups first (they refer to the contacts), then the contacts.
  void ClearContent() override;

 private:
  std::unique_ptr<TLyContactGroupList> fGroups;
  std::unique_ptr<TLyContactList> fContacts;
};
