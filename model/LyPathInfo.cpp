/*
 * Sorts lists of file and folder records, and builds a tree of backup folder nodes that fill
 * themselves on demand. The sorter compares the chosen column and then breaks ties by name,
 * ignoring case. The list sorts by computing an order from keys, moving the records into place and
 * remembering ties, so sorting the same column the other way needs no key comparison. A navigator
 * node owns a file list and its child nodes; Build fills them once through the enumerator
 * delegate, and Clear empties the node so that Build runs again.
 */
#include "model/LyPathInfo.h"

#include <algorithm>
#include <utility>

#include "model/ListErrors.h"
#include "model/SortKeys.h"
#include "platform/TextUtils.h"

using enum TLyPathInfoSortColumn;
using enum TLyPathInfoSortDirection;

namespace {

template <class T>
int32_t CompareValues(const T& ALeft, const T& ARight) {
  // Needs only operator< on T: -1, 1, or 0 when neither value is smaller.
  return ALeft < ARight ? -1 : (ARight < ALeft ? 1 : 0);
}

int32_t CompareNames(const TLyPathInfo& ALeft, const TLyPathInfo& ARight) {
  return platform::Text::CompareTextIgnoreCase(ALeft.Name, ARight.Name);
}

// A default record marked as a directory, used for root nodes and for a node after Clear.
TLyPathInfo EmptyFolderEntry() {
  TLyPathInfo info;
  info.IsDirectory = true;
  return info;
}

}  // namespace

int32_t TLyPathInfoListSorter::Compare(const TLyPathInfo& ALeft, const TLyPathInfo& ARight) const {
  // Swapping the operands for descending also reverses the name tie break. Filename returns at
  // once, because the name is its only key.
  const TLyPathInfo& left = fSortDirection == sdDesc ? ARight : ALeft;
  const TLyPathInfo& right = fSortDirection == sdDesc ? ALeft : ARight;
  int32_t result = 0;
  switch (fSortColumn) {
    case scFilename:
      return CompareNames(left, right);
    case scSize:
      result = CompareValues(left.Size, right.Size);
      break;
    case scDateCreated:
      // Whole milliseconds, so two dates that differ in the last bits of the double are equal
      // and the ordering stays transitive.
      result = CompareValues(platform::DateTime::ToMilliseconds(left.CreationDate),
                             platform::DateTime::ToMilliseconds(right.CreationDate));
      break;
    case scDateModified:
      result = CompareValues(platform::DateTime::ToMilliseconds(left.ModifiedDate),
                             platform::DateTime::ToMilliseconds(right.ModifiedDate));
      break;
  }
  // A tie on the column falls to the name. For example, two 10-byte files "b" and "A" sort
  // ascending as "A", then "b", because case is ignored.
  return result != 0 ? result : CompareNames(left, right);
}

int32_t TLyPathInfoList::Add(const TLyPathInfo& AItem) {
  // Any change to the records makes the saved ties stale, so the reverse shortcut in SortBy cannot
  // use them. Returns the new record's index: 0 after the first Add.
  fSortedTiesValid = false;
  fItems.push_back(AItem);
  return static_cast<int32_t>(fItems.size()) - 1;
}

void TLyPathInfoList::Clear() {
  fSortedTiesValid = false;
  fItems.clear();
}

const TLyPathInfo& TLyPathInfoList::Items(int32_t AIndex) const {
  // Out-of-range indices throw instead of reading past the vector.
  if (AIndex < 0 || static_cast<std::size_t>(AIndex) >= fItems.size()) throw EArgumentOutOfRangeException();
  return fItems[static_cast<std::size_t>(AIndex)];
}

namespace {

// The sorter's keys for a column, read once per record: the name takes sixteen bytes of keys.
template <std::size_t N>
void WritePathKeys(TLyPathInfoSortColumn AColumn, const TLyPathInfo& AItem, TLySortKeyWriter<N>& AKeys) {
  // Filename writes no key before the name, while every other column writes one integer first.
  // That is why SortBy gives the filename sort two key slots and the others three.
  switch (AColumn) {
    case scFilename:
      break;
    case scSize:
      AKeys.Integer(AItem.Size);
      break;
    case scDateCreated:
      AKeys.Integer(platform::DateTime::ToMilliseconds(AItem.CreationDate));
      break;
    case scDateModified:
      AKeys.Integer(platform::DateTime::ToMilliseconds(AItem.ModifiedDate));
      break;
  }
  AKeys.TextIgnoreCase(AItem.Name, 2);
}

template <std::size_t N>
std::vector<uint32_t> PathSortOrder(const std::vector<TLyPathInfo>& AItems, TLyPathInfoSortColumn AColumn,
                                    bool ADescending, std::vector<bool>& ATies) {
  // LySortOrderByKeys takes pointers. They are pushed in record order, so the returned order
  // indexes straight into AItems.
  std::vector<const TLyPathInfo*> items;
  items.reserve(AItems.size());
  for (const TLyPathInfo& item : AItems) items.push_back(&item);
  return LySortOrderByKeys<N>(
      items,
      [AColumn](const TLyPathInfo& AItem, TLySortKeyWriter<N>& AKeys) {
        WritePathKeys(AColumn, AItem, AKeys);
      },
      ADescending, &ATies);
}

}  // namespace

void TLyPathInfoList::SortBy(TLyPathInfoSortColumn AColumn, TLyPathInfoSortDirection ADirection) {
  const bool descending = ADirection == sdDesc;
  std::vector<uint32_t> order;
  // The shortcut needs ties from the last full sort, the same column, the opposite direction, and
  // ties that still cover every record. The records already sit in sorted order, so the identity
  // order is reversed using those ties.
  if (fSortedTiesValid && AColumn == fSortColumn && ADirection != fSortDirection &&
      fSortedTies.size() == fItems.size()) {
    // The same column the other way round (a second click on its header): no sort needed.
    order.resize(fItems.size());
    for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    order = LyReverseSortOrder(order, fSortedTies);
  } else {
    // A full sort also rewrites fSortedTies for the next reverse.
    order = AColumn == scFilename ? PathSortOrder<2>(fItems, AColumn, descending, fSortedTies)
                                  : PathSortOrder<3>(fItems, AColumn, descending, fSortedTies);
  }
  fSortColumn = AColumn;
  fSortDirection = ADirection;
  fSortedTiesValid = true;
  // The records are large: move each into place once, cycle by cycle. order[i] is the old
  // position of the record that belongs at i.
  for (uint32_t start = 0; start < order.size(); ++start) {
    // Follows each cycle of the permutation, holding one record aside. For example, order [2,0,1]:
    // slot 0 takes old 2, slot 2 takes old 1, and slot 1 takes the held old 0. Each placed slot is
    // marked as itself, so later starts skip it.
    if (order[start] == start) continue;
    TLyPathInfo held = std::move(fItems[start]);
    uint32_t at = start;
    while (order[at] != start) {
      const uint32_t from = order[at];
      fItems[at] = std::move(fItems[from]);
      order[at] = at;
      at = from;
    }
    fItems[at] = std::move(held);
    order[at] = at;
  }
}

void TLyPathInfoList::SortByFilenameAsc() { SortBy(scFilename, sdAsc); }
void TLyPathInfoList::SortByFilenameDesc() { SortBy(scFilename, sdDesc); }
void TLyPathInfoList::SortByFileSizeAsc() { SortBy(scSize, sdAsc); }
void TLyPathInfoList::SortByFileSizeDesc() { SortBy(scSize, sdDesc); }
void TLyPathInfoList::SortByFileCreationDateAsc() { SortBy(scDateCreated, sdAsc); }
void TLyPathInfoList::SortByFileCreationDateDesc() { SortBy(scDateCreated, sdDesc); }
void TLyPathInfoList::SortByFileModifiedDateAsc() { SortBy(scDateModified, sdAsc); }
void TLyPathInfoList::SortByFileModifiedDateDesc() { SortBy(scDateModified, sdDesc); }

int32_t TLyPathInfoList::GetPathInfoCount() { return Count(); }

// Returns a copy through Items, so an out-of-range index throws.
TLyPathInfo TLyPathInfoList::GetPathInfo(int32_t AIndex) { return Items(AIndex); }

// Root nodes have no parent and an empty folder entry; only nodes made this way get an enumerator
// delegate.
TLyBackupPathInfoNavigatorNode::TLyBackupPathInfoNavigatorNode(
    TLyBackupPathInfoEnumeratorDelegate AEnumeratorDelegate)
    : TLyBackupPathInfoNavigatorNode(std::string(), nullptr, EmptyFolderEntry(),
                                     std::move(AEnumeratorDelegate)) {}

TLyBackupPathInfoNavigatorNode::TLyBackupPathInfoNavigatorNode(
    std::string AAppContainer, TLyBackupPathInfoEnumeratorDelegate AEnumeratorDelegate)
    : TLyBackupPathInfoNavigatorNode(std::move(AAppContainer), nullptr, EmptyFolderEntry(),
                                     std::move(AEnumeratorDelegate)) {}

TLyBackupPathInfoNavigatorNode::TLyBackupPathInfoNavigatorNode(
    std::string AAppContainer, TLyBackupPathInfoNavigatorNode* AParent, const TLyPathInfo& APathInfo,
    TLyBackupPathInfoEnumeratorDelegate AEnumeratorDelegate)
    : fParent(AParent),
      fPathInfo(APathInfo),
      fFiles(std::make_unique<TLyPathInfoList>()),
      fAppContainer(std::move(AAppContainer)),
      fEnumeratorDelegate(std::move(AEnumeratorDelegate)) {}

// A child inherits its parent's app container but gets no delegate, so Build does nothing on it.
TLyBackupPathInfoNavigatorNode::TLyBackupPathInfoNavigatorNode(TLyBackupPathInfoNavigatorNode* AParent,
                                                               const TLyPathInfo& APathInfo)
    : TLyBackupPathInfoNavigatorNode(AParent ? AParent->AppContainer() : std::string(), AParent, APathInfo,
                                     nullptr) {}

TLyBackupPathInfoNavigatorNode::~TLyBackupPathInfoNavigatorNode() {
  fEnumeratorDelegate = nullptr;
  fParent = nullptr;
  // The children are owned, so clearing them destroys the whole subtree below this node.
  fChildren.clear();
}

TLyBackupPathInfoNavigatorNode* TLyBackupPathInfoNavigatorNode::AddChild(const TLyPathInfo& APathInfo) {
  // Children are held by unique_ptr, so the returned pointer stays valid as the vector grows,
  // until Clear or destruction.
  fChildren.push_back(std::make_unique<TLyBackupPathInfoNavigatorNode>(this, APathInfo));
  return fChildren.back().get();
}

void TLyBackupPathInfoNavigatorNode::Build() {
  // Builds only once, and only on nodes that have a delegate. fBuilt is set after the delegate
  // returns, so if the delegate throws, a later Build tries again.
  if (fBuilt || !fEnumeratorDelegate) return;
  fEnumeratorDelegate(this);
  fBuilt = true;
}

void TLyBackupPathInfoNavigatorNode::Clear() {
  fFiles->Clear();
  fChildren.clear();
  // Clear resets fBuilt as well, so the next Build calls the delegate again.
  fPathInfo = EmptyFolderEntry();
  fBuilt = false;
}

int32_t TLyBackupPathInfoNavigatorNodeComparer::Compare(const TLyBackupPathInfoNavigatorNode* ALeft,
                                                        const TLyBackupPathInfoNavigatorNode* ARight) const {
  // Names only, ignoring case; two nodes with equal names compare as 0.
  return platform::Text::CompareTextIgnoreCase(ALeft->PathInfo().Name, ARight->PathInfo().Name);
}
