#pragma once
// Lists of entities with lookups by identifier and, in the unique-name variant, by exact name.
//
// TStore decides ownership (model/ObjectList.h): the default TLyObjectList owns the entities,
// TLyObjectRefList refers to entities that another list owns (TLy...RefList aliases).
//
// The lookup maps are caches, built on the first lookup after a change rather than kept up to
// date on every Add, so filling a list and then looking things up costs one pass. An empty map
// counts as not built. The lists have no lock: one thread at a time uses them.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "model/ListErrors.h"
#include "model/LyIdentifiableNamedEntity.h"
#include "model/ObjectList.h"

// Hash for maps keyed by std::string that are also searched with a string_view.
struct TLyTextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view AText) const { return std::hash<std::string_view>{}(AText); }
};

template <class T, class TStore = TLyObjectList<T>>
class TLyIdentifiableNamedEntityList {
  static_assert(std::is_base_of_v<TLyIdentifiableNamedEntity, T>);

 public:
  using const_iterator = typename TStore::const_iterator;
  // What Add takes: a std::unique_ptr for an owning list, a plain pointer otherwise.
  using THandle = typename TStore::THandle;
  // What Extract hands back: the object itself for an owning list.
  using TExtracted = typename TStore::TExtracted;

  TLyIdentifiableNamedEntityList() = default;
  TLyIdentifiableNamedEntityList(const TLyIdentifiableNamedEntityList&) = delete;
  TLyIdentifiableNamedEntityList& operator=(const TLyIdentifiableNamedEntityList&) = delete;
  virtual ~TLyIdentifiableNamedEntityList() = default;

  static constexpr bool OwnsItems() { return TStore::kOwnsObjects; }
  int GetCount() const { return fItems.Count(); }
  const_iterator begin() const { return fItems.begin(); }
  const_iterator end() const { return fItems.end(); }

  T* GetItems(int AIndex) const {
    if (AIndex < 0 || AIndex >= fItems.Count()) throw EArgumentOutOfRangeException();
    return fItems[static_cast<std::size_t>(AIndex)];
  }

  // Appends without checking for a repeated identifier or name and returns the item. An
  // owning list takes the item over.
  T* Add(THandle AItem) {
    T* item = fItems.Add(std::move(AItem));
    ClearIndexes();
    return item;
  }

  void Clear() {
    fItems.Clear();
    ClearIndexes();
  }

  virtual void ClearIndexes() { fIndexId.clear(); }

  T* GetItemsById(int64_t AId) {
    IndexIdNeeded();
    auto it = fIndexId.find(AId);
    if (it == fIndexId.end()) throw EListError("Item not found");
    return it->second;
  }

  bool ContainsId(int64_t AId) {
    IndexIdNeeded();
    return fIndexId.count(AId) != 0;
  }

  bool TryGetValue(int64_t AId, T*& AItem) {
    IndexIdNeeded();
    auto it = fIndexId.find(AId);
    const bool found = it != fIndexId.end();
    AItem = found ? it->second : nullptr;
    return found;
  }

  // Unstable sort with a comparer answering <0, 0 or >0 (a strict weak ordering). The
  // identifier map stays valid: it holds no positions.
  template <class TComparer>
  void Sort(TComparer&& AComparer) {
    fItems.Sort(std::forward<TComparer>(AComparer));
  }

  // Puts the items into AOrder: their positions, first to last, each once. The identifier map
  // stays valid.
  void Reorder(const std::vector<uint32_t>& AOrder) { fItems.Reorder(AOrder); }

  // Removes the item with this identifier without freeing it and hands it to the caller;
  // "Item not found" when the identifier is not there.
  TExtracted Extract(int64_t AId) { return Extract(GetItemsById(AId)); }

  // Removes the first occurrence of the item without freeing it; empty when it is not here.
  // The lookup maps are left as they are, so until the next Add or Clear a lookup by
  // identifier still finds the extracted item (the music readers rely on that while they move
  // folder children out of the playlist list); the caller must keep it alive until then.
  TExtracted Extract(T* AItem) { return fItems.Extract(AItem); }

  // Removes every item APredicate answers true for, as Extract does one, in one pass, and hands
  // them to the caller in list order (an owning list only).
  template <class TPredicate>
  std::vector<TExtracted> ExtractIf(TPredicate&& APredicate) {
    return fItems.ExtractIf(std::forward<TPredicate>(APredicate));
  }

 protected:
  const TStore& ItemList() const { return fItems; }

  void IndexIdNeeded() {
    if (!fIndexId.empty()) return;
    // Built aside and swapped in, so a failed build leaves the map empty (not built) rather
    // than half filled.
    std::unordered_map<int64_t, T*> index;
    index.reserve(fItems.Items().size());
    for (T* item : fItems)
      if (!index.try_emplace(item->Id(), item).second) throw EListError("Duplicates not allowed");
    fIndexId.swap(index);
  }

 private:
  std::unordered_map<int64_t, T*> fIndexId;
  TStore fItems;
};

// Adds lookups by exact, case-sensitive name. The list itself accepts several items with one
// name; the name map keeps the first of each name in list order.
template <class T, class TStore = TLyObjectList<T>>
class TLyIdentifiableNamedEntityWithUniqueNameList : public TLyIdentifiableNamedEntityList<T, TStore> {
 public:
  void ClearIndexes() override {
    fIndexName.clear();
    TLyIdentifiableNamedEntityList<T, TStore>::ClearIndexes();
  }

  T* GetItemsByName(std::string_view AName) {
    IndexNameNeeded();
    auto it = fIndexName.find(AName);
    if (it == fIndexName.end()) throw EListError("Item not found");
    return it->second;
  }

  bool ContainsName(std::string_view AName) {
    IndexNameNeeded();
    return fIndexName.find(AName) != fIndexName.end();
  }

  bool TryGetValueByName(std::string_view AName, T*& AItem) {
    IndexNameNeeded();
    auto it = fIndexName.find(AName);
    const bool found = it != fIndexName.end();
    AItem = found ? it->second : nullptr;
    return found;
  }

 protected:
  void IndexNameNeeded() {
    if (!fIndexName.empty()) return;
    TNameIndex index;
    index.reserve(this->ItemList().Items().size());
    for (T* item : this->ItemList()) index.try_emplace(item->Name(), item);  // first one wins
    fIndexName.swap(index);
  }

 private:
  using TNameIndex = std::unordered_map<std::string, T*, TLyTextHash, std::equal_to<>>;
  TNameIndex fIndexName;
};

// A list of entities that another list owns.
template <class T>
using TLyIdentifiableNamedEntityRefList = TLyIdentifiableNamedEntityList<T, TLyObjectRefList<T>>;
