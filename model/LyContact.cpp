#include "model/LyContact.h"

#include <algorithm>
#include <array>
#include <utility>

#include "model/ListErrors.h"
#include "model/SortKeys.h"
#include "platform/TextUtils.h"

namespace Text = platform::Text;

namespace {

[[noreturn]] void RaiseIndexError(int AIndex) {
  throw EListError("List index out of bounds (" + std::to_string(AIndex) + ")");
}

// Digit strings this long or longer may match as a suffix (a number with and without its
// country code); shorter ones (service numbers, extensions) only exactly.
constexpr std::size_t kMinSuffixMatchDigits = 10;

}  // namespace

// --- TLyContact ---

TLyContact::TLyContact(int64_t AId, std::string AName) : TLyIdentifiableNamedEntity(AId, std::move(AName)) {}

void TLyContact::AddEmailAddress(std::string_view AValue, TLyContactLabel ALabel) {
  auto it = std::lower_bound(fEmailAddresses.begin(), fEmailAddresses.end(), AValue,
                             [](const TEmailAddress& AItem, std::string_view AKey) {
                               return Text::CompareTextIgnoreCase(AItem.fText, AKey) < 0;
                             });
  if (it != fEmailAddresses.end() && Text::CompareTextIgnoreCase(it->fText, AValue) == 0) return;
  fEmailAddresses.insert(it, TEmailAddress{std::string(AValue), std::move(ALabel)});
}

void TLyContact::AddPhoneNumber(std::string_view AValue, TLyContactLabel ALabel) {
  auto it = std::lower_bound(fPhoneNumbers.begin(), fPhoneNumbers.end(), AValue,
                             [](const TPhoneNumber& AItem, std::string_view AKey) {
                               return Text::CompareTextIgnoreCase(AItem.fText, AKey) < 0;
                             });
  if (it != fPhoneNumbers.end() && Text::CompareTextIgnoreCase(it->fText, AValue) == 0) return;
  fPhoneNumbers.insert(
      it, TPhoneNumber{std::string(AValue), TLyContactList::NumbersOnly(AValue), std::move(ALabel)});
}

namespace {

// AList (sorted, distinct) with AValues merged in as single adds would leave it: a stable sort
// keeps the values already there, then the earlier of equal new ones, first in each run of
// equal values, and only the first of each run stays.
template <class T, class TSource, class TText, class TMake>
void MergeSortedDistinct(std::vector<T>& AList, const std::vector<TSource>& AValues, TText&& AText,
                         TMake&& AMake) {
  AList.reserve(AList.size() + AValues.size());
  for (const TSource& value : AValues) AList.push_back(AMake(value));
  std::stable_sort(AList.begin(), AList.end(), [&](const T& A, const T& B) {
    return Text::CompareTextIgnoreCase(AText(A), AText(B)) < 0;
  });
  AList.erase(std::unique(AList.begin(), AList.end(),
                          [&](const T& A, const T& B) {
                            return Text::CompareTextIgnoreCase(AText(A), AText(B)) == 0;
                          }),
              AList.end());
}

std::vector<TLyContactValue> Unlabelled(const std::vector<std::string_view>& AValues) {
  std::vector<TLyContactValue> values;
  values.reserve(AValues.size());
  for (std::string_view value : AValues) values.push_back({value, {}});
  return values;
}

}  // namespace

void TLyContact::AddEmailAddresses(const std::vector<std::string_view>& AValues) {
  AddEmailAddresses(Unlabelled(AValues));
}

void TLyContact::AddPhoneNumbers(const std::vector<std::string_view>& AValues) {
  AddPhoneNumbers(Unlabelled(AValues));
}

void TLyContact::AddEmailAddresses(const std::vector<TLyContactValue>& AValues) {
  MergeSortedDistinct(
      fEmailAddresses, AValues, [](const TEmailAddress& A) -> const std::string& { return A.fText; },
      [](const TLyContactValue& AValue) {
        return TEmailAddress{std::string(AValue.Value), AValue.Label};
      });
}

void TLyContact::AddPhoneNumbers(const std::vector<TLyContactValue>& AValues) {
  MergeSortedDistinct(
      fPhoneNumbers, AValues, [](const TPhoneNumber& A) -> const std::string& { return A.fText; },
      [](const TLyContactValue& AValue) {
        return TPhoneNumber{std::string(AValue.Value), TLyContactList::NumbersOnly(AValue.Value),
                            AValue.Label};
      });
}

const std::string& TLyContact::GetEmailAddress(int AIndex) const {
  if (AIndex < 0 || AIndex >= GetEmailAddressCount()) RaiseIndexError(AIndex);
  return fEmailAddresses[static_cast<std::size_t>(AIndex)].fText;
}

const std::string& TLyContact::GetPhoneNumber(int AIndex) const {
  if (AIndex < 0 || AIndex >= GetPhoneNumberCount()) RaiseIndexError(AIndex);
  return fPhoneNumbers[static_cast<std::size_t>(AIndex)].fText;
}

const TLyContactLabel& TLyContact::GetEmailAddressLabel(int AIndex) const {
  if (AIndex < 0 || AIndex >= GetEmailAddressCount()) RaiseIndexError(AIndex);
  return fEmailAddresses[static_cast<std::size_t>(AIndex)].fLabel;
}

const TLyContactLabel& TLyContact::GetPhoneNumberLabel(int AIndex) const {
  if (AIndex < 0 || AIndex >= GetPhoneNumberCount()) RaiseIndexError(AIndex);
  return fPhoneNumbers[static_cast<std::size_t>(AIndex)].fLabel;
}

const std::string& TLyContact::GetPhoneNumberDigits(int AIndex) const {
  if (AIndex < 0 || AIndex >= GetPhoneNumberCount()) RaiseIndexError(AIndex);
  return fPhoneNumbers[static_cast<std::size_t>(AIndex)].fDigits;
}

std::string TLyContact::GetDisplayName() const {
  return std::string(platform::Text::Trim(fFirstName + " " + fLastName));
}

const std::string& TLyContact::ListedLastName() const {
  const bool unnamed = platform::Text::IsBlank(fFirstName) && platform::Text::IsBlank(fLastName) &&
                       platform::Text::IsBlank(fMiddleName);
  return unnamed ? Name() : fLastName;
}

namespace {

using TContactField = const std::string& (TLyContact::*)() const;
using TContactSortFields = std::array<TContactField, 3>;

// The name fields a sort by AColumn compares, in order.
TContactSortFields ContactSortFields(TLyContactsSortColumn AColumn) {
  switch (AColumn) {
    case TLyContactsSortColumn::scFirstName:
      return {&TLyContact::FirstName, &TLyContact::ListedLastName, &TLyContact::MiddleName};
    case TLyContactsSortColumn::scMiddleName:
      return {&TLyContact::MiddleName, &TLyContact::ListedLastName, &TLyContact::FirstName};
    case TLyContactsSortColumn::scLastName:
    default:
      return {&TLyContact::ListedLastName, &TLyContact::FirstName, &TLyContact::MiddleName};
  }
}

}  // namespace

// --- TLyContactListSorter ---

int32_t TLyContactListSorter::Compare(const TLyContact* ALeft, const TLyContact* ARight) const {
  if (fSortDirection == TLyContactsSortDirection::sdDesc) std::swap(ALeft, ARight);
  const TContactSortFields order = ContactSortFields(fSortColumn);
  for (TContactField field : order) {
    const std::string& left = (ALeft->*field)();
    const std::string& right = (ARight->*field)();
    if (left == right) continue;  // equal bytes are equal code units: skip the conversion
    if (const int result = Text::CompareOrdinalUtf16(left, right)) return result;
  }
  return 0;
}

// --- TLyContactListIndexer ---

void TLyContactListIndexer::GetValuesToIndex(const std::vector<TLyContact*>& AItems,
                                             TLyDataIndexTextList<TLyContact>& AStrings) {
  for (TLyContact* contact : AItems) {
    AStrings.Add(contact->FirstName(), contact);
    AStrings.Add(contact->ListedLastName(), contact);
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
void TLyContactListOf<TStore>::DoSort() {
  // The sorter's fields in its order, each read once per contact before the sort.
  const TContactSortFields order = ContactSortFields(fSortColumn);
  LySortView<3>(this->fItemsFiltered, fSorted, static_cast<int>(fSortColumn),
                fSortDirection == TLyContactsSortDirection::sdDesc,
                [&order](const TLyContact& AContact, TLySortKeyWriter<3>& AKeys) {
                  for (TContactField field : order) AKeys.TextUtf16((AContact.*field)());
                });
}

template <class TStore>
void TLyContactListOf<TStore>::ReserveSortRoom() const {
  const std::vector<TLyContact*>& view = this->fItemsFiltered;
  std::size_t bytes = 0;
  for (const TLyContact* contact : view)
    bytes += contact->FirstName().size() + contact->LastName().size() + contact->MiddleName().size();
  LyLeaveSortRoom<3, TLyContact>(view.size(), 3 * view.size(), bytes);
}

template <class TStore>
void TLyContactListOf<TStore>::AfterFilterApplied() {
  // The items may have changed in the batch that ends here.
  ForgetAddressIndex();
  DoSort();
  TBase::AfterFilterApplied();
}

template <class TStore>
void TLyContactListOf<TStore>::AddressIndexNeeded() const {
  if (fAddressIndexValid) return;
  fEmailIndex.clear();
  fPhoneIndex.clear();
  fPhoneSuffixLengths.clear();
  const auto& items = AllItems();
  for (std::size_t position = 0; position < items.size(); ++position) {
    TLyContact* contact = items[position];
    for (int i = 0; i < contact->GetEmailAddressCount(); ++i)
      fEmailIndex.emplace(Text::UpperCaseAscii(contact->GetEmailAddress(i)), contact);  // the first one stays
    for (int i = 0; i < contact->GetPhoneNumberCount(); ++i)
      if (!contact->GetPhoneNumberDigits(i).empty())
        fPhoneIndex.emplace(contact->GetPhoneNumberDigits(i), std::make_pair(position, contact));
  }
  for (const auto& [digits, found] : fPhoneIndex)
    if (digits.size() >= kMinSuffixMatchDigits) fPhoneSuffixLengths.push_back(digits.size());
  std::sort(fPhoneSuffixLengths.begin(), fPhoneSuffixLengths.end());
  fPhoneSuffixLengths.erase(std::unique(fPhoneSuffixLengths.begin(), fPhoneSuffixLengths.end()),
                            fPhoneSuffixLengths.end());
  fAddressIndexValid = true;
}

template <class TStore>
void TLyContactListOf<TStore>::ForgetAddressIndex() {
  std::lock_guard lock(fRemoteIdSync);
  fAddressIndexValid = false;
  fEmailIndex.clear();
  fPhoneIndex.clear();
  fPhoneSuffixLengths.clear();
}

template <class TStore>
TLyContact* TLyContactListOf<TStore>::FindContactWithEmailAddress(std::string_view AValue) const {
  // No remote id is an empty address, whatever a contact may hold.
  if (AValue.empty()) return nullptr;
  std::lock_guard lock(fRemoteIdSync);
  AddressIndexNeeded();
  const auto it = fEmailIndex.find(Text::UpperCaseAscii(AValue));
  return it == fEmailIndex.end() ? nullptr : it->second;
}

template <class TStore>
TLyContact* TLyContactListOf<TStore>::FindContactWithPhoneNumber(std::string_view AValue) const {
  const std::string digits = NumbersOnly(AValue);
  // Two numbers without digits are not the same number.
  if (digits.empty()) return nullptr;
  std::lock_guard lock(fRemoteIdSync);
  AddressIndexNeeded();
  // The same digits, or, both with at least 10 digits, a stored number the value's digits end
  // with: every such stored number is a suffix of the value of 10 digits or more. Of all that
  // match, the first contact in loading order.
  TLyContact* best = nullptr;
  std::size_t bestPosition = 0;
  std::string key;  // reused: one allocation for all the suffixes
  auto consider = [&](std::string_view AKey) {
    key.assign(AKey);
    const auto it = fPhoneIndex.find(key);
    if (it == fPhoneIndex.end()) return;
    const auto [position, contact] = it->second;
    if (!best || position < bestPosition) {
      best = contact;
      bestPosition = position;
    }
  };
  consider(digits);
  // Only a suffix as long as some stored number can match one.
  for (std::size_t length : fPhoneSuffixLengths) {
    if (length >= digits.size()) break;
    consider(std::string_view(digits).substr(digits.size() - length));
  }
  return best;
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
  if (it != fRemoteIdLookup.end()) return it->second;
  TLyContact* contact = FindContactWithEmailAddress(AValue);
  if (!contact) contact = FindContactWithPhoneNumber(AValue);
  fRemoteIdLookup.emplace(AValue, contact);
  return contact;
}

template <class TStore>
TLyContact* TLyContactListOf<TStore>::FindContactByRemoteId(const std::string& AValue) {
  std::lock_guard lock(fRemoteIdSync);
  return FindContactByRemoteIdLocked(AValue);
}

template <class TStore>
std::string TLyContactListOf<TStore>::ContactDisplayNameFromRemoteId(const std::string& AValue) {
  std::lock_guard lock(fRemoteIdSync);
  if (const TLyContact* contact = FindContactByRemoteIdLocked(AValue)) {
    // A card without first and last name (a company, a nickname) answers by the name it is
    // listed under; only a contact with no name at all leaves the id itself.
    std::string name = contact->GetDisplayName();
    if (name.empty()) name = platform::Text::Trim(contact->Name());
    if (!name.empty()) return name;
  }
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
    fRemoteIdLookup.clear();
    throw;
  }
  // A lookup in between saw an empty list; its "none" must not outlive the clear either.
  std::lock_guard lock(fRemoteIdSync);
  fRemoteIdLookup.clear();
}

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
  fGroups.reset();
  fContacts.reset();
}

void TLyContactDatabase::ClearContent() {
  fGroups->Clear();
  fContacts->Clear();
}
