#pragma once
// Lists of objects in insertion order, in two kinds that are distinct types:
//
// - TLyObjectList<T> owns its objects (std::unique_ptr): Add takes an object over, Clear and the
//   destructor free them, Extract hands one back to the caller as a std::unique_ptr.
// - TLyObjectRefList<T> refers to objects that something else owns: Add takes a plain pointer,
//   Clear and Extract only forget the object.
//
// Both read alike: Count, operator[], Items() (the objects as plain pointers, in list order) and
// iteration over plain pointers. Generic code tells them apart by THandle, what Add takes.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

template <class T>
class TLyObjectList {
 public:
  using THandle = std::unique_ptr<T>;
  using TExtracted = std::unique_ptr<T>;
  using const_iterator = typename std::vector<T*>::const_iterator;
  static constexpr bool kOwnsObjects = true;

  TLyObjectList() = default;
  TLyObjectList(const TLyObjectList&) = delete;
  TLyObjectList& operator=(const TLyObjectList&) = delete;
  ~TLyObjectList() { Clear(); }

  int Count() const { return static_cast<int>(fItems.size()); }
  T* operator[](std::size_t AIndex) const { return fItems[AIndex]; }
  const std::vector<T*>& Items() const { return fItems; }
  const_iterator begin() const { return fItems.begin(); }
  const_iterator end() const { return fItems.end(); }

  // Appends the object, which the list owns from then on, and returns it. When appending fails
  // the object is freed with its handle.
  T* Add(std::unique_ptr<T> AItem) {
    if (!AItem) throw std::invalid_argument("No object to add");
    // Room first (growing geometrically): once the object is owned, nothing fails.
    if (fItems.size() == fItems.capacity()) fItems.reserve(std::max<std::size_t>(16, fItems.capacity() * 2));
    fItems.push_back(AItem.release());
    return fItems.back();
  }

  // Room for ACount objects in all, so filling the list to that size grows nothing.
  void Reserve(std::size_t ACount) { fItems.reserve(ACount); }

  // Frees every object, in list order; while they go, the list is empty already.
  void Clear() noexcept {
    std::vector<T*> owned;
    owned.swap(fItems);
    for (T* item : owned) delete item;
  }

  // Removes the first occurrence and hands it to the caller; empty when it is not here.
  std::unique_ptr<T> Extract(T* AItem) {
    auto it = std::find(fItems.begin(), fItems.end(), AItem);
    if (it == fItems.end()) return nullptr;
    fItems.erase(it);
    return std::unique_ptr<T>(AItem);
  }

  // Removes every object APredicate answers true for, in one pass (the others keep their order),
  // and hands them to the caller in list order.
  template <class TPredicate>
  std::vector<std::unique_ptr<T>> ExtractIf(TPredicate&& APredicate) {
    std::vector<char> taken(fItems.size());
    std::size_t count = 0;
    for (std::size_t i = 0; i < fItems.size(); ++i) count += taken[i] = APredicate(fItems[i]) ? 1 : 0;
    std::vector<std::unique_ptr<T>> extracted;
    extracted.reserve(count);  // nothing fails once objects start to move
    std::size_t kept = 0;
    for (std::size_t i = 0; i < fItems.size(); ++i) {
      if (taken[i])
        extracted.emplace_back(fItems[i]);
      else
        fItems[kept++] = fItems[i];
    }
    fItems.resize(kept);
    return extracted;
  }

  // Empties the list, handing every object to the caller in list order. When there is no room
  // for the handles the list stays as it was.
  std::vector<std::unique_ptr<T>> ExtractAll() {
    std::vector<std::unique_ptr<T>> owned;
    owned.reserve(fItems.size());
    for (T* item : fItems) owned.emplace_back(item);
    fItems.clear();
    return owned;
  }

  // Unstable sort with a comparer answering <0, 0 or >0; it must be a strict weak ordering.
  template <class TComparer>
  void Sort(TComparer&& AComparer) {
    std::sort(fItems.begin(), fItems.end(),
              [&AComparer](T* ALeft, T* ARight) { return AComparer(ALeft, ARight) < 0; });
  }

  // Puts the objects into AOrder: their positions, first to last, each once. An order that
  // names a position twice or one past the end is refused and changes nothing.
  void Reorder(const std::vector<uint32_t>& AOrder) {
    if (AOrder.size() != fItems.size()) throw std::invalid_argument("Order does not match the list");
    std::vector<T*> items(fItems.size(), nullptr);
    for (std::size_t i = 0; i < AOrder.size(); ++i) {
      // A taken slot is null: the list holds no null objects.
      if (AOrder[i] >= fItems.size() || !fItems[AOrder[i]]) {
        // Put back what was taken, so the list is as it was.
        for (std::size_t k = 0; k < i; ++k) fItems[AOrder[k]] = items[k];
        throw std::invalid_argument("Order does not match the list");
      }
      items[i] = std::exchange(fItems[AOrder[i]], nullptr);
    }
    fItems.swap(items);
  }

 private:
  // The objects the list owns, in list order; each is freed by the list.
  std::vector<T*> fItems;
};

template <class T>
class TLyObjectRefList {
 public:
  using THandle = T*;
  using TExtracted = T*;
  using const_iterator = typename std::vector<T*>::const_iterator;
  static constexpr bool kOwnsObjects = false;

  TLyObjectRefList() = default;
  TLyObjectRefList(const TLyObjectRefList&) = delete;
  TLyObjectRefList& operator=(const TLyObjectRefList&) = delete;

  int Count() const { return static_cast<int>(fItems.size()); }
  T* operator[](std::size_t AIndex) const { return fItems[AIndex]; }
  const std::vector<T*>& Items() const { return fItems; }
  const_iterator begin() const { return fItems.begin(); }
  const_iterator end() const { return fItems.end(); }

  // Room for ACount objects in all.
  void Reserve(std::size_t ACount) { fItems.reserve(ACount); }

  // Appends the object and returns it; its owner keeps it.
  T* Add(T* AItem) {
    if (!AItem) throw std::invalid_argument("No object to add");
    fItems.push_back(AItem);
    return AItem;
  }

  void Clear() { fItems.clear(); }

  // Removes the first occurrence; nullptr when the object is not here.
  T* Extract(T* AItem) {
    auto it = std::find(fItems.begin(), fItems.end(), AItem);
    if (it == fItems.end()) return nullptr;
    fItems.erase(it);
    return AItem;
  }

  template <class TComparer>
  void Sort(TComparer&& AComparer) {
    std::sort(fItems.begin(), fItems.end(),
              [&AComparer](T* ALeft, T* ARight) { return AComparer(ALeft, ARight) < 0; });
  }

  // Puts the objects into AOrder: their positions, first to last, each once.
  void Reorder(const std::vector<uint32_t>& AOrder) {
    if (AOrder.size() != fItems.size()) throw std::invalid_argument("Order does not match the list");
    std::vector<T*> items;
    items.reserve(fItems.size());
    for (uint32_t position : AOrder) items.push_back(fItems.at(position));
    fItems.swap(items);
  }

 private:
  std::vector<T*> fItems;
};
