/*
 * Tests the path-info list, which sorts file records by name, size, creation or modification date
 * in either direction and falls back to the name on ties, along with the comparer it sorts with
 * and the backup navigator node that fills itself through a delegate. Each sort records its column
 * and direction, and records added after a sort are appended without re-sorting. The comparer is
 * checked on near-equal random records for the strict weak ordering that std::sort needs. The node
 * tests check that a root calls its delegate once until cleared, that children only inherit the
 * app container, and that a failing delegate can be retried.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "model/ListErrors.h"
#include "model/LyPathInfo.h"
#include "support/TestFiles.h"

namespace {

// One millisecond as a fraction of a day: a day has 86,400,000 milliseconds, so 0.3 * kMillisecond
// is a gap too small to order two dates.
constexpr double kMillisecond = 1.0 / 86400000.0;

// FullPath is "/" plus the name, so records whose names differ only in case still differ by path
// in the tie tests.
TLyPathInfo Entry(const std::string& AName, int64_t ASize = 0, TDateTime ACreated = 0,
                  TDateTime AModified = 0) {
  TLyPathInfo info;
  info.Name = AName;
  info.FullPath = "/" + AName;
  info.Size = ASize;
  info.CreationDate = ACreated;
  info.ModifiedDate = AModified;
  return info;
}

// Names come out in the list's current order, which is the order of its last sort followed by any
// later additions.
std::vector<std::string> Names(const TLyPathInfoList& AList) {
  std::vector<std::string> names;
  for (const TLyPathInfo& info : AList) names.push_back(info.Name);
  return names;
}

}  // namespace

TEST(PathInfoList, SortingEmptyAndSingleElementLists) {
  TLyPathInfoList list;
  list.SortByFileSizeDesc();
  EXPECT_EQ(list.Count(), 0);
  list.Add(Entry("only.txt", 7));
  list.SortByFilenameDesc();
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(list.Items(0).Name, "only.txt");
  EXPECT_EQ(list.Items(0).Size, 7);
}

TEST(PathInfoList, SortsByEachColumnWithNameFallbackReversedInDescendingOrder) {
  const TDateTime day = 45000.5;
  struct TCase {
    void (TLyPathInfoList::*Sort)();
    std::vector<TLyPathInfo> Items;
    std::vector<std::string> Expected;
  };
  const std::vector<TCase> cases = {
      // Names compare without regard to A-Z case.
      {&TLyPathInfoList::SortByFilenameAsc, {Entry("b"), Entry("C"), Entry("A")}, {"A", "b", "C"}},
      {&TLyPathInfoList::SortByFilenameDesc, {Entry("b"), Entry("C"), Entry("A")}, {"C", "b", "A"}},
      // 64-bit sizes.
      {&TLyPathInfoList::SortByFileSizeAsc, {Entry("five", 5 * kGiB), Entry("one", kGiB)}, {"one", "five"}},
      {&TLyPathInfoList::SortByFileSizeDesc, {Entry("one", kGiB), Entry("five", 5 * kGiB)}, {"five", "one"}},
      // Equal sizes fall back to the name, reversed as well when descending.
      {&TLyPathInfoList::SortByFileSizeAsc, {Entry("b.txt", 10), Entry("A.txt", 10)}, {"A.txt", "b.txt"}},
      {&TLyPathInfoList::SortByFileSizeDesc, {Entry("A.txt", 10), Entry("b.txt", 10)}, {"b.txt", "A.txt"}},
      // Dates: earlier first; within the same millisecond they are equal and the name decides.
      {&TLyPathInfoList::SortByFileCreationDateAsc,
       {Entry("late", 0, day + 1), Entry("early", 0, day)},
       {"early", "late"}},
      {&TLyPathInfoList::SortByFileCreationDateAsc,
       {Entry("b", 0, day + 0.3 * kMillisecond), Entry("a", 0, day)},
       {"a", "b"}},
      {&TLyPathInfoList::SortByFileCreationDateAsc,
       {Entry("a", 0, day + 0.3 * kMillisecond), Entry("b", 0, day)},
       {"a", "b"}},
      {&TLyPathInfoList::SortByFileCreationDateDesc,
       {Entry("a", 0, day), Entry("b", 0, day + 0.3 * kMillisecond), Entry("new", 0, day + 2 * kMillisecond)},
       {"new", "b", "a"}},
      {&TLyPathInfoList::SortByFileModifiedDateAsc,
       {Entry("x", 0, day, day + 1), Entry("y", 0, day + 1, day)},
       {"y", "x"}},
      {&TLyPathInfoList::SortByFileModifiedDateDesc,
       {Entry("x", 0, day, day + 1), Entry("y", 0, day + 1, day)},
       {"x", "y"}},
  };
  // A fresh list per case keeps earlier sorts from deciding how later ties come out.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    TLyPathInfoList list;
    for (const TLyPathInfo& item : cases[i].Items) list.Add(item);
    (list.*cases[i].Sort)();
    EXPECT_EQ(Names(list), cases[i].Expected) << "case " << i;
  }
}

TEST(PathInfoList, SortRecordsColumnAndDirectionAndLaterAddsAppend) {
  TLyPathInfoList list;
  EXPECT_EQ(list.SortColumn(), TLyPathInfoSortColumn::scFilename);
  EXPECT_EQ(list.SortDirection(), TLyPathInfoSortDirection::sdAsc);
  list.Add(Entry("b", 2));
  list.Add(Entry("a", 1));
  list.SortByFileModifiedDateDesc();
  EXPECT_EQ(list.SortColumn(), TLyPathInfoSortColumn::scDateModified);
  EXPECT_EQ(list.SortDirection(), TLyPathInfoSortDirection::sdDesc);
  list.SortByFileSizeAsc();
  // The file named "0" has size 0 yet ends up last: Add appends after the sort and does not
  // re-sort.
  list.Add(Entry("0"));
  EXPECT_EQ(Names(list), (std::vector<std::string>{"a", "b", "0"}));
}

TEST(PathInfoList, TheOtherDirectionOfTheSameColumnKeepsTiesInOrderAndSeesLaterAdds) {
  TLyPathInfoList list;
  // "a" and "A" tie on every key (the name ignores case); the full paths tell them apart.
  for (const char* name : {"b", "a", "c", "A"}) list.Add(Entry(name, 5));
  const auto paths = [&list] {
    std::vector<std::string> paths;
    for (const TLyPathInfo& info : list) paths.push_back(info.FullPath);
    return paths;
  };
  list.SortByFileSizeAsc();
  EXPECT_EQ(paths(), (std::vector<std::string>{"/a", "/A", "/b", "/c"}));
  // Descending reverses the name fallback (c before b before a), but "/a" still precedes "/A"
  // because those two tie on every key and keep their earlier order.
  list.SortByFileSizeDesc();
  EXPECT_EQ(paths(), (std::vector<std::string>{"/c", "/b", "/a", "/A"}));
  list.Add(Entry("d", 1));
  list.SortByFileSizeAsc();
  // The ascending sort is run again after the add, so "d" with size 1 moves to the front.
  EXPECT_EQ(paths(), (std::vector<std::string>{"/d", "/a", "/A", "/b", "/c"}));
  list.Clear();
  for (const char* name : {"y", "x", "z", "w", "v"}) list.Add(Entry(name, 1));
  // All sizes are equal, so the reversed name fallback alone gives z down to v.
  list.SortByFileSizeDesc();
  EXPECT_EQ(paths(), (std::vector<std::string>{"/z", "/y", "/x", "/w", "/v"}));
}

// GetPathInfo hands out a copy, so editing it leaves the list untouched, and both one past the end
// and -1 throw.
TEST(PathInfoList, PathListFaceCopiesAndChecksPositions) {
  TLyPathInfoList list;
  list.Add(Entry("a", 1));
  ILyPathList& paths = list;
  EXPECT_EQ(paths.GetPathInfoCount(), 1);
  TLyPathInfo copy = paths.GetPathInfo(0);
  copy.Name = "changed";
  EXPECT_EQ(list.Items(0).Name, "a");
  EXPECT_THROW(paths.GetPathInfo(1), EArgumentOutOfRangeException);
  EXPECT_THROW(paths.GetPathInfo(-1), EArgumentOutOfRangeException);
}

// std::sort needs a strict weak ordering; dates that differ below a millisecond and names that
// differ only in case are where a careless comparison breaks it.
TEST(PathInfoListSorter, IsAStrictWeakOrderingOnNearEqualRecords) {
  // A fixed seed makes the random records, and therefore any failure, repeat on every run.
  std::mt19937 random(42);
  const std::vector<std::string> names = {"a", "A", "b", "B", "_", "z"};
  std::vector<TLyPathInfo> items;
  for (int i = 0; i < 40; ++i) {
    // Steps of 0.4 ms place dates at 0, 0.4, 0.8 and 1.2 ms, so many pairs are less than a
    // millisecond apart.
    const TDateTime date = 45000.0 + (random() % 4) * 0.4 * kMillisecond;
    // The names include case pairs and "_", which lies between the ASCII upper and lower case
    // letters, so the result would change depending on which case names were folded to.
    items.push_back(Entry(names[random() % names.size()], random() % 3, date, date));
  }
  for (auto column : {TLyPathInfoSortColumn::scFilename, TLyPathInfoSortColumn::scSize,
                      TLyPathInfoSortColumn::scDateCreated, TLyPathInfoSortColumn::scDateModified}) {
    for (auto direction : {TLyPathInfoSortDirection::sdAsc, TLyPathInfoSortDirection::sdDesc}) {
      const TLyPathInfoListSorter sorter(column, direction);
      for (const auto& a : items) {
        // Irreflexivity: no record sorts before itself.
        EXPECT_FALSE(sorter(a, a));
        for (const auto& b : items) {
          // Compare must give opposite signs when its arguments are swapped, and zero both ways
          // for equivalent records.
          EXPECT_EQ(sorter.Compare(a, b), -sorter.Compare(b, a));
          for (const auto& c : items) {
            // Equivalence must be transitive, or std::sort may move elements out of range.
            if (sorter.Compare(a, b) == 0 && sorter.Compare(b, c) == 0) {
              EXPECT_EQ(sorter.Compare(a, c), 0);
            }
            // The strict ordering must also be transitive.
            if (sorter(a, b) && sorter(b, c)) {
              EXPECT_TRUE(sorter(a, c));
            }
          }
        }
      }
    }
  }
}

TEST(BackupPathInfoNavigatorNode, RootBuildsOnceUntilCleared) {
  int calls = 0;
  TLyBackupPathInfoNavigatorNode root([&calls](TLyBackupPathInfoNavigatorNode* ANode) {
    ++calls;
    TLyPathInfo folder;
    folder.Name = "Documents";
    folder.IsDirectory = true;
    TLyBackupPathInfoNavigatorNode* child = ANode->AddChild(folder);
    child->Files().Add(Entry("notes.txt", 3));
    ANode->Files().Add(Entry("top.txt", 1));
  });
  EXPECT_FALSE(root.Built());
  root.Build();
  // The second Build finds the root already built and does not call the delegate again.
  root.Build();
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(root.Built());
  ASSERT_EQ(root.Children().size(), 1u);
  EXPECT_EQ(root.Children()[0]->Parent(), &root);
  EXPECT_EQ(root.Children()[0]->Files().Count(), 1);

  root.Clear();
  EXPECT_FALSE(root.Built());
  EXPECT_TRUE(root.Children().empty());
  EXPECT_EQ(root.Files().Count(), 0);
  // Clear keeps the root a directory with an empty name and drops only what the delegate added.
  EXPECT_TRUE(root.PathInfo().IsDirectory);
  EXPECT_TRUE(root.PathInfo().Name.empty());
  root.Build();
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(root.Children().size(), 1u);
}

TEST(BackupPathInfoNavigatorNode, ChildrenInheritTheContainerAndNeverBuild) {
  int calls = 0;
  TLyBackupPathInfoNavigatorNode root("com.example.app",
                                      [&calls](TLyBackupPathInfoNavigatorNode*) { ++calls; });
  TLyPathInfo folder;
  folder.Name = "Library";
  folder.IsDirectory = true;
  TLyBackupPathInfoNavigatorNode* child = root.AddChild(folder);
  EXPECT_EQ(child->AppContainer(), "com.example.app");
  // Only a node constructed with a delegate builds; a child made by AddChild has none, so Build
  // leaves it unbuilt.
  child->Build();
  EXPECT_FALSE(child->Built());
  EXPECT_EQ(calls, 0);
  // Clearing keeps the container.
  root.Clear();
  EXPECT_EQ(root.AppContainer(), "com.example.app");
}

TEST(BackupPathInfoNavigatorNode, DelegateThatRaisesLeavesTheNodeUnbuilt) {
  int calls = 0;
  TLyBackupPathInfoNavigatorNode root([&calls](TLyBackupPathInfoNavigatorNode*) {
    if (++calls == 1) throw std::runtime_error("backup unreadable");
  });
  // The exception from the delegate reaches the caller, and Built stays false so the next Build
  // runs the delegate again.
  EXPECT_THROW(root.Build(), std::runtime_error);
  EXPECT_FALSE(root.Built());
  root.Build();
  EXPECT_TRUE(root.Built());
  EXPECT_EQ(calls, 2);
}

TEST(BackupPathInfoNavigatorNodeComparer, OrdersByNameIgnoringCase) {
  TLyBackupPathInfoNavigatorNode root(nullptr);
  for (const char* name : {"beta", "Alpha", "gamma", "ALPHA2"}) {
    TLyPathInfo folder;
    folder.Name = name;
    root.AddChild(folder);
  }
  std::sort(root.Children().begin(), root.Children().end(), TLyBackupPathInfoNavigatorNodeComparer());
  std::vector<std::string> names;
  for (const auto& child : root.Children()) names.push_back(child->PathInfo().Name);
  // "Alpha" sorts before "ALPHA2" because, with case ignored, it is a prefix of it.
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "ALPHA2", "beta", "gamma"}));
}
