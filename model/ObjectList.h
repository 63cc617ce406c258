#pragma once
// A list of object pointers in insertion order that frees its objects on Clear and on
// destruction when it owns them (fixed at construction), and never when it does not. Extracting
// an object hands it to the caller without freeing it.

#include <algorithm>
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

template <class T>
class TLyObjectList {
 public:
  using const_iterator = typename std::vector<T*>::const_iterator;

  explicit TLyObjectList(bool AOwnsObjects) : fOwnsObjects(AOwnsObjects) {}
  TLyObjectList(const TLyObjectList&) = delete;
  TLyObjectList& operator=(const TLyObjectList&) = delete;
  ~TLyObjectList() { Clear(); }

  bool OwnsObjects() const { return fOwnsObjects; }
  int Count() const { return static_cast<int>(fItems.size()); }
  T* operator[](std::size_t AIndex) const { return fItems[AIndex]; }
  const std::vector<T*>& Items() const { return fItems; }
  const_iterator begin() const { return fItems.begin(); }
  const_iterator end() const { return fItems.end(); }

  // Appends the object and returns its position. An owning list takes the object over once it
  // is in; when appending fails the caller still has it.
  int Add(T* AItem) {
    fItems.push_back(AItem);
    return static_cast<int>(fItems.size()) - 1;
  }

  // Only for owning lists: a list that does not own its objects would lose this one.
  int Add(std::unique_ptr<T> AItem) {
    if (!fOwnsObjects) throw std::logic_error("The list does not own its items");
    const int position = Add(AItem.get());
    AItem.release();
    return position;
  }

  void Clear() {
    std::vector<T*> items;
    items.swap(fItems);
    if (fOwnsObjects)
      for (T* item : items) delete item;
  }

  // Removes the first occurrence without freeing it; nullptr when the object is not here.
  T* Extract(T* AItem) {
    auto it = std::find(fItems.begin(), fItems.end(), AItem);
    if (it == fItems.end()) return nullptr;
    fItems.erase(it);
    return AItem;
  }

  // Empties the list, handing every owned object to ADest (which then frees them). A list
  // that does not own its objects just empties.
  void MoveOwnedInto(std::vector<std::unique_ptr<T>>& ADest) {
    if (fOwnsObjects) {
      ADest.reserve(ADest.size() + fItems.size());
      for (T* item : fItems) ADest.emplace_back(item);
    }
    fItems.clear();
  }

  // Unstable sort with a comparer answering <0, 0 or >0; it must be a strict weak ordering.
  template <class TComparer>
  void Sort(TComparer&& AComparer) {
    std::sort(fItems.begin(), fItems.end(),
              [&AComparer](T* ALeft, T* ARight) { return AComparer(ALeft, ARight) < 0; });
  }

 private:
  std::vector<T*> fItems;
  bool fOwnsObjects;
};
