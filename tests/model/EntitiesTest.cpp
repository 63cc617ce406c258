/*
 * Checks the model's base pieces: the global id generator, identifier-indexed entity lists (owning
 * and borrowing), the unique-name list, interface lookup that does not own its object, and the
 * reentrant entity lock. Each test that needs to see frees builds entities of TCountedEntity,
 * which moves a caller's counter up and down, so `live` tells how many entities still exist. The
 * list tests show that the identifier and name maps are built lazily at the first lookup and
 * dropped by Add, Clear or ClearIndexes but not by Extract. The generator is shared state, so the
 * test that reseeds it calls Initialize again at the end.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "model/IdGenerator.h"
#include "model/LyIdentifiableNamedEntityList.h"
#include "model/LySynchronizedEntity.h"

namespace {

// An entity that counts how many of its kind are alive, so tests see who frees what.
class TCountedEntity : public TLyIdentifiableNamedEntity {
 public:
  // The counter is held by reference and must outlive the entity. The tests declare `live` before
  // the list, so the list, and with it every entity, is destroyed first.
  TCountedEntity(int64_t AId, std::string AName, int& ALive)
      : TLyIdentifiableNamedEntity(AId, std::move(AName)), fLive(ALive) {
    ++fLive;
  }
  ~TCountedEntity() override { --fLive; }

 private:
  int& fLive;
};

class IPlayable {
 public:
  virtual ~IPlayable() = default;
  virtual int Play() = 0;
};
class IUnrelated {
 public:
  virtual ~IUnrelated() = default;
};

// Inherits IPlayable so QueryInterface has an interface to find, while IUnrelated is one it must
// refuse.
class TPlayableEntity : public TCountedEntity, public IPlayable {
 public:
  using TCountedEntity::TCountedEntity;
  int Play() override { return 7; }
};

using TCountedEntityList = TLyIdentifiableNamedEntityList<TCountedEntity>;
using TNameList = TLyIdentifiableNamedEntityWithUniqueNameList<TCountedEntity>;

// Returns the message of a thrown std::exception. If nothing is thrown it returns "(no error)", so
// a missing throw shows as a mismatch rather than passing.
template <class F>
std::string ErrorOf(F&& AFunction) {
  try {
    AFunction();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

}  // namespace

// After Initialize the first id is lowest + 1, so the lowest value itself is never handed out.
// Reseeding at max - 1 yields max once, and the next id wraps to lowest + 1 rather than to lowest.
TEST(IdGenerator, StartsAboveLowestValueAndWrapsAfterHighest) {
  constexpr int64_t kLowest = std::numeric_limits<int64_t>::min();
  TIdGenerator::Initialize();
  EXPECT_EQ(TIdGenerator::NewId(), kLowest + 1);
  EXPECT_EQ(TIdGenerator::NewId(), kLowest + 2);
  TIdGenerator::InitSeed(std::numeric_limits<int64_t>::max() - 1);
  EXPECT_EQ(TIdGenerator::NewId(), std::numeric_limits<int64_t>::max());  // handed out once
  EXPECT_EQ(TIdGenerator::NewId(), kLowest + 1);
  // Resets the global generator so later tests do not start just past the wrap.
  TIdGenerator::Initialize();
}

// 4 threads × 20000 = 80000 ids. The set reaches that size only if no id repeats.
TEST(IdGenerator, ThreadsNeverGetTheSameId) {
  constexpr int kThreads = 4, kPerThread = 20000;
  std::vector<std::vector<int64_t>> ids(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&ids, t] {
      // Each thread pushes only into its own vector, so `ids` needs no lock.
      for (int i = 0; i < kPerThread; ++i) ids[t].push_back(TIdGenerator::NewId());
    });
  for (auto& thread : threads) thread.join();
  std::set<int64_t> all;
  for (const auto& list : ids) all.insert(list.begin(), list.end());
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kPerThread));
}

TEST(EntityList, PositionsOutsideTheListRaise) {
  int live = 0;
  TCountedEntityList list;
  EXPECT_EQ(ErrorOf([&] { list.GetItems(0); }), "Argument out of range");
  list.Add(std::make_unique<TCountedEntity>(1, "a", live));
  EXPECT_EQ(list.GetItems(0)->Name(), "a");
  EXPECT_THROW(list.GetItems(-1), EArgumentOutOfRangeException);
  EXPECT_THROW(list.GetItems(1), EArgumentOutOfRangeException);
  EXPECT_EQ(list.GetCount(), 1);
}

TEST(EntityList, LookupAfterAddRebuildsTheIdentifierMap) {
  int live = 0;
  TCountedEntityList list;
  TCountedEntity* found = nullptr;
  // A failed TryGetValue leaves the out pointer null.
  EXPECT_FALSE(list.TryGetValue(1, found));
  EXPECT_EQ(found, nullptr);
  TCountedEntity* first = list.Add(std::make_unique<TCountedEntity>(1, "first", live));
  EXPECT_EQ(list.GetItems(0), first);
  EXPECT_EQ(list.GetItemsById(1), first);
  TCountedEntity* second = list.Add(std::make_unique<TCountedEntity>(2, "second", live));
  EXPECT_EQ(list.GetItems(1), second);
  EXPECT_EQ(list.GetItemsById(2), second);
  EXPECT_TRUE(list.TryGetValue(2, found));
  EXPECT_EQ(found, second);
  EXPECT_TRUE(list.ContainsId(1));
  EXPECT_FALSE(list.ContainsId(3));
  EXPECT_EQ(ErrorOf([&] { list.GetItemsById(3); }), "Item not found");
}

// Extract removes the item from the list but leaves the built map alone. Until the next Add, a
// lookup of id 2 still returns the extracted object.
TEST(EntityList, ExtractedItemStaysFindableUntilNextAddOrClear) {
  int live = 0;
  TCountedEntityList list;
  for (int64_t id = 1; id <= 3; ++id) list.Add(std::make_unique<TCountedEntity>(id, "e", live));
  ASSERT_TRUE(list.ContainsId(2));  // map built
  std::unique_ptr<TCountedEntity> extracted = list.Extract(int64_t{2});
  ASSERT_NE(extracted, nullptr);
  EXPECT_EQ(extracted->Id(), 2);
  EXPECT_EQ(list.GetCount(), 2);
  EXPECT_EQ(list.GetItems(1)->Id(), 3);
  EXPECT_TRUE(list.ContainsId(2));
  EXPECT_EQ(list.GetItemsById(2), extracted.get());
  // Extract by pointer searches the list itself, so it finds nothing here.
  EXPECT_EQ(list.Extract(extracted.get()), nullptr);  // no longer in the list itself

  list.Add(std::make_unique<TCountedEntity>(4, "e", live));
  EXPECT_FALSE(list.ContainsId(2));
  // 3 added + 1 more − 0 freed = 4. The extracted item now belongs only to `extracted`.
  EXPECT_EQ(live, 4);  // the list never freed the extracted item
  extracted.reset();
  EXPECT_EQ(live, 3);
}

TEST(EntityList, ExtractOfAbsentIdRaisesAndRemovesNothing) {
  int live = 0;
  TCountedEntityList list;
  list.Add(std::make_unique<TCountedEntity>(1, "a", live));
  EXPECT_EQ(ErrorOf([&] { list.Extract(int64_t{9}); }), "Item not found");
  EXPECT_EQ(list.GetCount(), 1);
}

// Add does not check identifiers. The repeat shows up only when the first lookup builds the map
// and throws, and every later lookup throws again rather than using a half-built map.
TEST(EntityList, RepeatedIdentifierRaisesAtLookupAndIsNeverHalfIndexed) {
  int live = 0;
  TCountedEntityList list;
  list.Add(std::make_unique<TCountedEntity>(1, "a", live));
  list.Add(std::make_unique<TCountedEntity>(1, "b", live));  // accepted here
  list.Add(std::make_unique<TCountedEntity>(2, "c", live));
  EXPECT_EQ(list.GetCount(), 3);
  EXPECT_EQ(ErrorOf([&] { list.GetItemsById(2); }), "Duplicates not allowed");
  // The failed build left nothing behind that a later lookup would trust.
  TCountedEntity* found = nullptr;
  EXPECT_THROW(list.TryGetValue(1, found), EListError);
  EXPECT_THROW(list.ContainsId(2), EListError);
  // Extract by pointer does not touch the map. Dropping the returned pointer frees "b", leaving
  // ids 1 and 2.
  EXPECT_NE(list.Extract(list.GetItems(1)), nullptr);
  // Forces the next lookup to rebuild, which now succeeds.
  list.ClearIndexes();
  EXPECT_EQ(list.GetItemsById(2)->Name(), "c");
}

TEST(EntityList, SortKeepsTheIdentifierMap) {
  int live = 0;
  TCountedEntityList list;
  for (int64_t id : {3, 1, 2}) list.Add(std::make_unique<TCountedEntity>(id, std::to_string(id), live));
  auto* three = list.GetItemsById(3);
  // The comparator returns a negative, zero or positive int. The map stays valid because it keys
  // ids to pointers, not positions.
  list.Sort([](const TCountedEntity* A, const TCountedEntity* B) {
    return A->Id() < B->Id() ? -1 : (A->Id() > B->Id() ? 1 : 0);
  });
  EXPECT_EQ(list.GetItems(0)->Id(), 1);
  EXPECT_EQ(list.GetItems(2), three);
  EXPECT_EQ(list.GetItemsById(3), three);
}

TEST(EntityList, OwningListFreesItsItemsAndNonOwningListDoesNot) {
  int live = 0;
  {
    TCountedEntityList owning;
    TLyIdentifiableNamedEntityRefList<TCountedEntity> borrowing;
    // OwnsItems is usable in a constant expression, so ownership is fixed by the list type.
    static_assert(TCountedEntityList::OwnsItems() && !decltype(borrowing)::OwnsItems());
    for (int64_t id = 1; id <= 3; ++id)
      borrowing.Add(owning.Add(std::make_unique<TCountedEntity>(id, "x", live)));
    EXPECT_EQ(borrowing.GetItemsById(2), owning.GetItemsById(2));
    TCountedEntity* second = owning.GetItems(1);
    // A borrowing list's Extract only forgets the item and returns the same raw pointer.
    EXPECT_EQ(borrowing.Extract(second), second);  // only forgotten
    EXPECT_EQ(live, 3);
    borrowing.Clear();
    EXPECT_EQ(live, 3);
    EXPECT_EQ(borrowing.GetCount(), 0);
    EXPECT_FALSE(borrowing.ContainsId(1));
    owning.Clear();
    EXPECT_EQ(live, 0);
    owning.Add(std::make_unique<TCountedEntity>(5, "z", live));
    borrowing.Add(owning.GetItems(0));
  }
  // The borrowing list still held the item at scope end, yet live is 0 and not negative.
  EXPECT_EQ(live, 0);  // destroying the owning list freed the last item exactly once
}

// Position i takes the item that was at old position order[i]. Starting from 1,2,3,4, the order
// {3,1,0,2} gives pos0 = old3 = 4, pos1 = 2, pos2 = 1 and pos3 = 3.
TEST(EntityList, ReorderTakesEachPositionOnceAndABadOrderChangesNothing) {
  int live = 0;
  {
    TCountedEntityList list;
    for (int64_t id = 1; id <= 4; ++id) list.Add(std::make_unique<TCountedEntity>(id, "x", live));
    auto ids = [&list] {
      std::vector<int64_t> result;
      for (int i = 0; i < list.GetCount(); ++i) result.push_back(list.GetItems(i)->Id());
      return result;
    };
    list.Reorder({3, 1, 0, 2});
    EXPECT_EQ(ids(), (std::vector<int64_t>{4, 2, 1, 3}));
    // A position named twice, one past the end, or an order of the wrong length: refused, and
    // the list keeps every item once in its order.
    for (const std::vector<uint32_t>& bad :
         {std::vector<uint32_t>{0, 1, 1, 2}, std::vector<uint32_t>{2, 0, 4, 1},
          std::vector<uint32_t>{0, 1, 2}}) {
      // The three bad orders are a repeated index, an index equal to the count, and a short order.
      EXPECT_THROW(list.Reorder(bad), std::invalid_argument);
      EXPECT_EQ(ids(), (std::vector<int64_t>{4, 2, 1, 3}));
    }
    // After reordering, the id map still finds id 1 at its new position 2.
    EXPECT_EQ(list.GetItemsById(1), list.GetItems(2));
    EXPECT_EQ(live, 4);
  }
  EXPECT_EQ(live, 0);  // each freed once
}

// Repeated names, unlike repeated ids, raise nothing: the first item of that name is the one
// found, and lookup is case-sensitive.
TEST(UniqueNameList, FirstItemOfANameWinsAndNamesAreCaseSensitive) {
  int live = 0;
  TNameList list;
  list.Add(std::make_unique<TCountedEntity>(1, "Rock", live));
  list.Add(std::make_unique<TCountedEntity>(2, "Rock", live));
  list.Add(std::make_unique<TCountedEntity>(3, "Jazz", live));
  EXPECT_EQ(list.GetItemsByName("Rock")->Id(), 1);
  EXPECT_EQ(ErrorOf([&] { list.GetItemsByName("rock"); }), "Item not found");
  EXPECT_FALSE(list.ContainsName("ROCK"));
  TCountedEntity* found = nullptr;
  EXPECT_FALSE(list.TryGetValueByName("Pop", found));
  EXPECT_EQ(found, nullptr);

  list.Add(std::make_unique<TCountedEntity>(4, "Pop", live));  // clears both maps
  EXPECT_TRUE(list.TryGetValueByName("Pop", found));
  EXPECT_EQ(found->Id(), 4);
  EXPECT_EQ(list.GetItemsById(4), found);
  list.Clear();
  EXPECT_FALSE(list.ContainsName("Rock"));
  EXPECT_EQ(live, 0);
}

// QueryInterface fills a shared_ptr whose release leaves the entity alive. On E_NOINTERFACE it
// empties the given pointer, even one that was set.
TEST(NonReferenceCountedInterfacedObject, HandsOutInterfacesWithoutOwningTheObject) {
  int live = 0;
  auto entity = std::make_unique<TPlayableEntity>(1, "song", live);
  std::shared_ptr<IPlayable> playable;
  EXPECT_EQ(entity->QueryInterface(playable), S_OK);
  ASSERT_TRUE(playable);
  EXPECT_EQ(playable->Play(), 7);
  std::shared_ptr<IPlayable> copy = playable;
  playable.reset();
  copy.reset();
  EXPECT_EQ(live, 1);  // releasing every handle left the object alone

  std::shared_ptr<IUnrelated> unrelated = std::make_shared<IUnrelated>();
  EXPECT_EQ(entity->QueryInterface(unrelated), E_NOINTERFACE);
  EXPECT_FALSE(unrelated);
  entity.reset();
  EXPECT_EQ(live, 0);
}

// The holder's Lock and TryLock count as two holds, so one Unlock still excludes other threads and
// only the second releases.
TEST(SynchronizedEntity, LockIsReentrantForItsHolderAndExcludesOthers) {
  TLySynchronizedEntity entity;
  entity.Lock();
  EXPECT_TRUE(entity.TryLock());  // the holder may enter again
  std::atomic<bool> otherGotIt{true};
  std::thread([&] { otherGotIt = entity.TryLock(); }).join();
  EXPECT_FALSE(otherGotIt);
  entity.Unlock();
  std::thread([&] { otherGotIt = entity.TryLock(); }).join();
  EXPECT_FALSE(otherGotIt);  // still held once
  entity.Unlock();
  std::thread([&] {
    otherGotIt = entity.TryLock();
    // Releases at once so the entity is free again for the lock_guard below.
    if (otherGotIt) entity.Unlock();
  }).join();
  EXPECT_TRUE(otherGotIt);
  {
    std::lock_guard guard(entity);
    std::thread([&] { otherGotIt = entity.TryLock(); }).join();
    EXPECT_FALSE(otherGotIt);
  }
}
