/*
 * Contacts keep their e-mail addresses and phone numbers sorted case-insensitively and without
 * duplicates, each number also stored as its digits alone. The contact list template sorts by a
 * name column and direction, and sorts again after each filter. It resolves a remote id string to
 * a contact: first an exact case-insensitive address match by binary search, then a digit match on
 * phone numbers. It caches each answer, including "none", under its own mutex, and Clear empties
 * that cache around the list clear. Groups hold reference lists of contacts, and the database
 * frees groups before contacts.
 */
#include "model/UnitCode_LyContact.h"

#include <algorithm>
#include <utility>

#include "model/ListErrors.h"
#include "platform/TextUtils.h"

namespace Text = platform::Text;

namespace {

// The message carries the bad index, e.g. 5 gives "List index out of bounds (5)".
[[noreturn]] void RaiseIndexError(int AIndex) {
  throw EListError("List index out of bounds (" + std::to_string(AIndex) + ")");
}

bool EndsWith(std::string_view AText, std::string_view ASuffix) {
  return AText.size() >= ASuffix.size() && AText.substr(AText.size() - ASuffix.size()) == ASuffix;
}

// Digit strings this long or longer may match as a suffix (a number with and without its
// country code); shorter ones (service numbers, extensions) only exactly.
constexpr std::size_t kMinSuffixMatchDigits = 10;

// Equal digits always match; otherwise both need at least 10 digits and the stored number must end
// the remote one. Remote 4930123456789 matches stored 30123456789, but remote 30123456789 does not
// match stored 4930123456789, and remote 1234567 never matches stored 4567.
bool PhoneDigitsMatch(std::string_view ARemoteDigits, std::string_view AStoredDigits) {
  if (ARemoteDigits == AStoredDigits) return true;
  return ARemoteDigits.size() >= kMinSuffixMatchDigits && AStoredDigits.size() >= kMinSuffixMatchDigits &&
         EndsWith(ARemoteDigits, AStoredDigits);
}

}  // namespace

// --- TLyContact ---

TLyContact::TLyContact(int64_t AId, std::string AName) : TLyIdentifiableNamedEntity(AId, std::move(AName)) {}

void TLyContact::AddEmailAddress(std::string_view AValue) {
  // The same case-insensitive order as the lookup keeps the vector searchable by
  // FindContactWithEmailAddress's binary search; an address equal but for case is dropped, so the
  // first spelling stays.
  auto it = std::lower_bound(fEmailAddresses.begin(), fEmailAddresses.end(), AValue,
                             [](const std::string& AItem, std::string_view AKey) {
                               return Text::CompareTextIgnoreCase(AItem, AKey) < 0;
                             });
  if (it != fEmailAddresses.end() && Text::CompareTextIgnoreCase(*it, AValue) == 0) return;
  fEmailAddresses.emplace(it, AValue);
}

void TLyContact::AddPhoneNumber(std::string_view AValue) {
  auto it = std::lower_bound(fPhoneNumbers.begin(), fPhoneNumbers.end(), AValue,
                             [](const TPhoneNumber& AItem, std::string_view AKey) {
                               return Text::CompareTextIgnoreCase(AItem.fText, AKey) < 0;
                             });
  if (it != fPhoneNumbers.end() && Text::CompareTextIgnoreCase(it->fText, AValue) == 0) return;
  // The digits are computed once here, so phone lookups compare stored digits without scanning the
  // text again.
  fPhoneNumbers.insert(it, TPhoneNumber{std::string(AValue), TLyContactList::NumbersOnly(AValue)});
}

const std::string& TLyContact::GetEmailAddress(int AIndex) const {
  if (AIndex < 0 || AIndex >= GetEmailAddressCount()) RaiseIndexError(AIndex);
  return fEmailAddresses[static_cast<std::size_t>(AIndex)];
}

const std::string& TLyContact::GetPhoneNumber(int AIndex) const {
  if (AIndex < 0 || AIndex >= GetPhoneNumberCount()) RaiseIndexError(AIndex);
  return fPhoneNumbers[static_cast<std::size_t>(AIndex)].fText;
}

const std::string& TLyContact::GetPhoneNumberDigits(int AIndex) const {
  if (AIndex < 0 || AIndex >= GetPhoneNumberCount()) RaiseIndexError(AIndex);
  return fPhoneNumbers[static_cast<std::size_t>(AIndex)].fDigits;
}

std::string TLyContact::GetDisplayName() const {
  // The middle name is left out; trimming removes the joining space when one of the two names is
  // empty.
  return std::string(TLyDataBaseSearchSupport::TrimText(fFirstName + " " + fLastName));
}

// --- TLyContactListSorter ---

int32_t TLyContactListSorter::Compare(const TLyContact* ALeft, const TLyContact* ARight) const {
  // Swapping the operands reverses every field comparison at once, giving descending order without
  // negating results.
  if (fSortDirection == TLyContactsSortDirection::sdDesc) std::swap(ALeft, ARight);
  using TField = const std::string& (TLyContact::*)() const;
  TField order[3];
  // The chosen column comes first and the other two break ties; any other column value sorts like
  // last name.
  switch (fSortColumn) {
    case TLyContactsSortColumn::scFirstName:
      order[0] = &TLyContact::FirstName, order[1] = &TLyContact::LastName, order[2] = &TLyContact::MiddleName;
      break;
    case TLyContactsSortColumn::scMiddleName:
      order[0] = &TLyContact::MiddleName, order[1] = &TLyContact::LastName, order[2] = &TLyContact::FirstName;
      break;
    case TLyContactsSortColumn::scLastName:
    default:
      order[0] = &TLyContact::LastName, order[1] = &TLyContact::FirstName, order[2] = &TLyContact::MiddleName;
      break;
  }
  for (TField field : order) {
    const std::string& left = (ALeft->*field)();
    const std::string& right = (ARight->*field)();
    if (left == right) continue;  // equal bytes are equal code units: skip the conversion
    // A nonzero result decides; contacts compare equal only when all three fields tie.
    if (const int result = Text::CompareOrdinalUtf16(left, right)) return result;
  }
  return 0;
}

// --- TLyContactListIndexer ---

void TLyContactListIndexer::GetValuesToIndex(const std::vector<TLyContact*>& AItems,
                                             TLyDataIndexTextList<TLyContact>& AStrings) {
  // Each contact is indexed under every name part, address and number as displayed, so a search
  // for any of them finds it.
  for (TLyContact* contact : AItems) {
    AStrings.Add(contact->FirstName(), contact);
    AStrings.Add(contact->LastName(), contact);
    AStrings.Add(contact->MiddleName(), contact);
    for (int i = 0; i < contact->GetEmailAddressCount(); ++i)
      AStrings.Add(contact->GetEmailAddress(i), contact);
    for (int i = 0; i < contact->GetPhoneNumberCount(); ++i)
      AStrings.Add(contact->GetPhoneNumber(i), contact);
  }
}

// --- TLyContactList ---

template <class TStore>
TLyContactListOf<TStore>::TLyContactListOf()
    : TBase(std::make_unique<TLyContactListIndexer>(), std::make_unique<TLyDataSearcher<TLyContact>>()) {}

template <class TStore>
void TLyContactListOf<TStore>::SortByNameLastAsc() {
  fSortColumn = TLyContactsSortColumn::scLastName;
  fSortDirection = TLyContactsSortDirection::sdAsc;
  DoSort();
}

template <class TStore>
void TLyContactListOf<TStore>::SortByNameLastDesc() {
  fSortColumn = TLyContactsSortColumn::scLastName;
  fSortDirection = TLyContactsSortDirection::sdDesc;
  DoSort();
}

template <class TStore>
void TLyContactListOf<TStore>::SortByNameFirstAsc() {
  fSortColumn = TLyContactsSortColumn::scFirstName;
  fSortDirection = TLyContactsSortDirection::sdAsc;
  DoSort();
}

template <class TStore>
void TLyContactListOf<TStore>::SortByNameFirstDesc() {
  fSortColumn = TLyContactsSortColumn::scFirstName;
  fSortDirection = TLyContactsSortDirection::sdDesc;
  DoSort();
}

template <class TStore>
void TLyContactListOf<TStore>::SortByNameMiddleAsc() {
  fSortColumn = TLyContactsSortColumn::scMiddleName;
  fSortDirection = TLyContactsSortDirection::sdAsc;
  DoSort();
}

template <class TStore>
void TLyContactListOf<TStore>::SortByNameMiddleDesc() {
  fSortColumn = TLyContactsSortColumn::scMiddleName;
  fSortDirection = TLyContactsSortDirection::sdDesc;
  DoSort();
}

template <class TStore>
void TLyContactListOf<TStore>::DoSort() { Sort(TLyContactListSorter(fSortColumn, fSortDirection)); }

template <class TStore>
void TLyContactListOf<TStore>::AfterFilterApplied() {
  // The items are put in order before the base handler runs.
  DoSort();
  TBase::AfterFilterApplied();
}

template <class TStore>
TLyContact* TLyContactListOf<TStore>::FindContactWithEmailAddress(std::string_view AValue) const {
  // No remote id is an empty address, whatever a contact may hold.
  if (AValue.empty()) return nullptr;
  // Walks AllItems, so the current filter does not hide a contact from these lookups.
  for (TLyContact* contact : AllItems()) {
    // The addresses are sorted in the very comparison that decides equality: a binary search.
    int low = 0;
    int high = contact->GetEmailAddressCount();
    while (low < high) {
      // low + (high - low) / 2 keeps the sum from overflowing; the halving works only because
      // AddEmailAddress inserts in this same order.
      const int middle = low + (high - low) / 2;
      const int result = Text::CompareTextIgnoreCase(contact->GetEmailAddress(middle), AValue);
      if (result == 0) return contact;
      if (result < 0)
        low = middle + 1;
      else
        high = middle;
    }
  }
  return nullptr;
}

template <class TStore>
TLyContact* TLyContactListOf<TStore>::FindContactWithPhoneNumber(std::string_view AValue) const {
  // Only ASCII digits survive, e.g. "+1 (555) 010-0000" gives "15550100000".
  const std::string digits = NumbersOnly(AValue);
  // Two numbers without digits are not the same number.
  if (digits.empty()) return nullptr;
  for (TLyContact* contact : AllItems())
    for (int i = 0; i < contact->GetPhoneNumberCount(); ++i)
      if (PhoneDigitsMatch(digits, contact->GetPhoneNumberDigits(i))) return contact;
  return nullptr;
}

template <class TStore>
std::string TLyContactListOf<TStore>::NumbersOnly(std::string_view AValue) {
  std::string result;
  for (char c : AValue)
    if (c >= '0' && c <= '9') result.push_back(c);
  return result;
}

template <class TStore>
TLyContact* TLyContactListOf<TStore>::FindContactByRemoteIdLocked(const std::string& AValue) {
  auto it = fRemoteIdLookup.find(AValue);
  // A cached nullptr is returned as well, so a remote id with no contact is not searched again
  // until Clear.
  if (it != fRemoteIdLookup.end()) return it->second;
  // Addresses are tried before numbers, so a remote id that matches both ways resolves to the
  // address's owner.
  TLyContact* contact = FindContactWithEmailAddress(AValue);
  if (!contact) contact = FindContactWithPhoneNumber(AValue);
  fRemoteIdLookup.emplace(AValue, contact);
  return contact;
}

template <class TStore>
TLyContact* TLyContactListOf<TStore>::FindContactByRemoteId(const std::string& AValue) {
  std::lock_guard lock(fRemoteIdSync);
  // The Locked variant expects fRemoteIdSync to be held; this method and
  // ContactDisplayNameFromRemoteId take it.
  return FindContactByRemoteIdLocked(AValue);
}

template <class TStore>
std::string TLyContactListOf<TStore>::ContactDisplayNameFromRemoteId(const std::string& AValue) {
  std::lock_guard lock(fRemoteIdSync);
  if (const TLyContact* contact = FindContactByRemoteIdLocked(AValue)) return contact->GetDisplayName();
  // With no contact found, the remote id itself serves as the name.
  return AValue;
}

template <class TStore>
void TLyContactListOf<TStore>::Clear() {
  {
    // A lookup never scans the items while they are taken out, and finds no answer left over.
    std::lock_guard lock(fRemoteIdSync);
    fRemoteIdLookup.clear();
    auto editor = BeginUpdate();
    try {
      editor->Clear();
    } catch (...) {
      // The update is ended even when clearing fails, so the list is not left inside BeginUpdate.
      EndUpdate();
      throw;
    }
  }
  // Frees the contacts and tells the views, outside the lock: a view's handler may wait for a
  // thread that is waiting for this lock.
  try {
    EndUpdate();
  } catch (...) {
    std::lock_guard lock(fRemoteIdSync);
    // If EndUpdate throws, the cache is still emptied before the exception leaves.
    fRemoteIdLookup.clear();
    throw;
  }
  // A lookup in between saw an empty list; its "none" must not outlive the clear either.
  std::lock_guard lock(fRemoteIdSync);
  fRemoteIdLookup.clear();
}

// The template's members are defined only in this file, so both list kinds are instantiated here.
template class TLyContactListOf<TLyObjectList<TLyContact>>;
template class TLyContactListOf<TLyObjectRefList<TLyContact>>;

// --- TLyContactGroup ---

TLyContactGroup::TLyContactGroup(int64_t AId, std::string AName)
    : TLyIdentifiableNamedEntity(AId, std::move(AName)), fItems(std::make_unique<TLyContactRefList>()) {}

// --- TLyContactGroupList ---

void TLyContactGroupList::Clear() {
  fMaster = nullptr;
  TLyIdentifiableNamedEntityList<TLyContactGroup>::Clear();
}

// --- TLyContactDatabase ---

TLyContactDatabase::TLyContactDatabase(std::shared_ptr<IDebugLog> ADebugLog,
                                       TLyDeviceLoadThreadManager* ALoadThreadManager,
                                       std::unique_ptr<TLyDeviceLoaderFactory> ALoaderFactory)
    : TLyDeviceDatabase(std::move(ADebugLog), ALoadThreadManager, std::move(ALoaderFactory)) {
  fGroups = std::make_unique<TLyContactGroupList>();
  fContacts = std::make_unique<TLyContactList>();
}

TLyContactDatabase::~TLyContactDatabase() {
  // No loader may be filling the lists while they go.
  CancelAndWaitForLoad();
  // Groups go first, so no group's contact reference list outlives the contacts list.
  fGroups.reset();
  fContacts.reset();
}

void TLyContactDatabase::ClearContent() {
  // Same order as the destructor: groups are cleared before the contacts they refer to.
  fGroups->Clear();
  fContacts->Clear();
}
