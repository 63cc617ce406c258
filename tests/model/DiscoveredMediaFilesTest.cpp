#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "model/ListErrors.h"
#include "model/LyDiscoveredMediaFiles.h"
#include "support/FakeLyDevice.h"
#include "support/TestFiles.h"

namespace {

using TList = TLyDiscoveredMediaFileInfoList;
using TColumn = TLyDiscoveredMediaFileInfoSortColumn;
using TDirection = TLyDiscoveredMediaFileInfoSortDirection;

constexpr TDateTime kDay0 = 45000.0;                   // a whole millisecond
constexpr TDateTime kSubMillisecond = 0.4 / 86400000;  // 0.4 ms as a fraction of a day

struct TFileData {
  const char* Name;
  const char* Title;
  const char* Album;
  const char* Artist;
  const char* Genre;
  int64_t Size;
  TDateTime Created;
  TDateTime Modified;
};

std::unique_ptr<TLyDiscoveredMediaFileInfo> MakeFile(const TFileData& AData) {
  auto file = std::make_unique<TLyDiscoveredMediaFileInfo>();
  TLyPathInfo path;
  path.Name = AData.Name;
  path.FullPath = std::string("/Music/") + AData.Name;
  path.Size = AData.Size;
  path.CreationDate = AData.Created;
  path.ModifiedDate = AData.Modified;
  file->SetPathInfo(path);
  file->SetTitle(AData.Title);
  file->SetAlbum(AData.Album);
  file->SetArtist(AData.Artist);
  file->SetGenre(AData.Genre);
  return file;
}

// As the scanner fills the list: one batch that replaces what was there.
void Fill(TList& AList, const std::vector<TFileData>& AFiles) {
  auto editor = AList.BeginUpdate();
  editor->Clear();
  for (const TFileData& data : AFiles) editor->Add(MakeFile(data));
  AList.EndUpdate();
}

std::vector<std::string> ViewNames(TList& AList) {
  std::vector<std::string> names;
  for (int32_t i = 0; i < AList.GetPathInfoCount(); ++i) names.push_back(AList.GetPathInfo(i).Name);
  return names;
}

// Names unique without regard to case, so no two files are equal on every key and every order
// below is fully determined. Ties on the leading keys fall through to the later ones.
const std::vector<TFileData> kFiles = {
    {"a.mp3", "Same", "X", "Bob", "Pop", 300, kDay0, kDay0 + 5},
    {"B.mp3", "Same", "X", "Bob", "Pop", 100, kDay0 + kSubMillisecond, kDay0 + 1},
    {"_c.m4a", "apple", "Y", "Amy", "Pop", 5 * kGiB, kDay0 + 2, kDay0 + 3},
    {"d.mp3", "Zebra", "X", "Amy", "Jazz", 3 * kGiB, kDay0 - 1, kDay0 + 4},
    {"e.mp3", "Same", "W", "Bob", "Rock", 100, kDay0 + 3, kDay0},
    {"f.MP3", "zebra", "X", "Amy", "Jazz", 1 * kGiB, kDay0 + 3, kDay0 + kSubMillisecond},
};

}  // namespace

TEST(DiscoveredMediaFiles, NewFileAndListStartEmpty) {
  TLyDiscoveredMediaFileInfo one, two;
  EXPECT_NE(one.Id(), two.Id());
  EXPECT_EQ(one.Name(), "");
  EXPECT_EQ(one.PathInfo().Size, 0);
  EXPECT_EQ(one.Duration(), 0);

  TList list;
  EXPECT_EQ(list.SortColumn(), TColumn::scFilename);
  EXPECT_EQ(list.SortDirection(), TDirection::sdAsc);
  EXPECT_EQ(list.GetPathInfoCount(), 0);
  EXPECT_THROW(list.GetPathInfo(0), EArgumentOutOfRangeException);
}

TEST(DiscoveredMediaFiles, SortsByEveryColumnInBothDirections) {
  struct TCase {
    void (TList::*Asc)();
    void (TList::*Desc)();
    TColumn Column;
    std::vector<std::string> Ascending;
  };
  const TCase cases[] = {
      // a-z fold onto A-Z, so '_' sorts after every letter.
      {&TList::SortByFilenameAsc,
       &TList::SortByFilenameDesc,
       TColumn::scFilename,
       {"a.mp3", "B.mp3", "d.mp3", "e.mp3", "f.MP3", "_c.m4a"}},
      {&TList::SortByTitleAsc,
       &TList::SortByTitleDesc,
       TColumn::scTitle,
       {"_c.m4a", "B.mp3", "e.mp3", "a.mp3", "f.MP3", "d.mp3"}},
      {&TList::SortByAlbumAsc,
       &TList::SortByAlbumDesc,
       TColumn::scAlbum,
       {"e.mp3", "B.mp3", "a.mp3", "f.MP3", "d.mp3", "_c.m4a"}},
      {&TList::SortByArtistAsc,
       &TList::SortByArtistDesc,
       TColumn::scArtist,
       {"f.MP3", "d.mp3", "_c.m4a", "e.mp3", "B.mp3", "a.mp3"}},
      {&TList::SortByGenreAsc,
       &TList::SortByGenreDesc,
       TColumn::scGenre,
       {"f.MP3", "d.mp3", "_c.m4a", "B.mp3", "a.mp3", "e.mp3"}},
      // Sizes past 32 bits; equal sizes by name.
      {&TList::SortByFileSizeAsc,
       &TList::SortByFileSizeDesc,
       TColumn::scSize,
       {"B.mp3", "e.mp3", "a.mp3", "f.MP3", "d.mp3", "_c.m4a"}},
      // Dates less than a millisecond apart are equal and fall back to the name.
      {&TList::SortByFileCreationDateAsc,
       &TList::SortByFileCreationDateDesc,
       TColumn::scDateCreated,
       {"d.mp3", "a.mp3", "B.mp3", "_c.m4a", "e.mp3", "f.MP3"}},
      {&TList::SortByFileModifiedDateAsc,
       &TList::SortByFileModifiedDateDesc,
       TColumn::scDateModified,
       {"e.mp3", "f.MP3", "B.mp3", "_c.m4a", "d.mp3", "a.mp3"}},
  };
  TList list;
  Fill(list, kFiles);
  for (const TCase& c : cases) {
    (list.*c.Asc)();
    EXPECT_EQ(list.SortColumn(), c.Column);
    EXPECT_EQ(list.SortDirection(), TDirection::sdAsc);
    EXPECT_EQ(ViewNames(list), c.Ascending) << "column " << static_cast<int>(c.Column);
    // Descending exchanges the operands of the whole chain, tie-breakers included.
    (list.*c.Desc)();
    EXPECT_EQ(list.SortDirection(), TDirection::sdDesc);
    std::vector<std::string> descending(c.Ascending.rbegin(), c.Ascending.rend());
    EXPECT_EQ(ViewNames(list), descending) << "column " << static_cast<int>(c.Column);
  }
}

TEST(DiscoveredMediaFiles, SorterComparesSignedSizesAndIsAStrictOrder) {
  TLyDiscoveredMediaFileInfoListSorter bySize(TColumn::scSize, TDirection::sdAsc);
  auto small = MakeFile({"x", "", "", "", "", 100, 0, 0});
  auto huge = MakeFile({"y", "", "", "", "", 3 * kGiB, 0, 0});
  auto negative = MakeFile({"z", "", "", "", "", -1, 0, 0});
  EXPECT_LT(bySize.Compare(small.get(), huge.get()), 0);
  EXPECT_GT(bySize.Compare(huge.get(), small.get()), 0);
  EXPECT_LT(bySize.Compare(negative.get(), small.get()), 0);
  EXPECT_EQ(bySize.Compare(small.get(), small.get()), 0);

  // The same name in another A-Z case is equal on the name key.
  TLyDiscoveredMediaFileInfoListSorter byName(TColumn::scFilename, TDirection::sdDesc);
  auto lower = MakeFile({"song.mp3", "", "", "", "", 0, 0, 0});
  auto upper = MakeFile({"SONG.MP3", "", "", "", "", 0, 0, 0});
  EXPECT_EQ(byName.Compare(lower.get(), upper.get()), 0);
}

TEST(DiscoveredMediaFiles, SearchGoesThroughNamesExtensionsAndTags) {
  TList list;
  Fill(list, kFiles);
  list.SortByFileSizeDesc();

  const struct {
    const char* Filter;
    std::vector<std::string> Expected;  // in the view's order: size, descending
  } cases[] = {
      {"mp3", {"d.mp3", "f.MP3", "a.mp3", "e.mp3", "B.mp3"}},  // the extension is a word of its own
      {"m4a", {"_c.m4a"}},
      {"zebra", {"d.mp3", "f.MP3"}},          // title
      {"amy", {"_c.m4a", "d.mp3", "f.MP3"}},  // artist
      {"jazz mp3", {"d.mp3", "f.MP3"}},       // genre and extension together
      {"w", {"e.mp3"}},                       // album
      {"nothing-like-this", {}},
  };
  for (const auto& c : cases) {
    list.SetFilter(c.Filter);
    EXPECT_EQ(list.GetPathInfoCount(), static_cast<int32_t>(c.Expected.size())) << c.Filter;
    EXPECT_EQ(ViewNames(list), c.Expected) << c.Filter;
  }
  EXPECT_EQ(list.AllItems().size(), kFiles.size());
}

TEST(DiscoveredMediaFiles, PathListFollowsTheFilteredSortedView) {
  TList list;
  Fill(list, kFiles);
  list.SortByTitleAsc();
  list.SetFilter("zebra");
  ASSERT_EQ(list.GetPathInfoCount(), 2);
  const TLyPathInfo first = list.GetPathInfo(0);
  EXPECT_EQ(first.Name, "f.MP3");
  EXPECT_EQ(first.FullPath, "/Music/f.MP3");
  EXPECT_EQ(first.Size, 1 * kGiB);
  EXPECT_THROW(list.GetPathInfo(2), EArgumentOutOfRangeException);
  EXPECT_THROW(list.GetPathInfo(-1), EArgumentOutOfRangeException);

  // The record is a copy.
  TLyPathInfo copy = list.GetPathInfo(0);
  copy.Name = "changed";
  EXPECT_EQ(list.GetPathInfo(0).Name, "f.MP3");

  // Reached through the path-list interface, as the transfers do.
  std::shared_ptr<ILyPathList> paths;
  ASSERT_EQ(list.QueryInterface(paths), S_OK);
  EXPECT_EQ(paths->GetPathInfoCount(), 2);
  EXPECT_EQ(paths->GetPathInfo(1).Name, "d.mp3");
}

TEST(DiscoveredMediaFiles, NewScanKeepsFilterAndSortAndFindsByIdentifier) {
  TList list;
  Fill(list, kFiles);
  list.SortByFilenameDesc();
  list.SetFilter("mp3");
  int applied = 0;
  list.OnFilterApplied().AddHandler([&applied](void*) { ++applied; });

  Fill(list, {{"x.mp3", "T", "A", "R", "G", 1, 0, 0},
              {"y.mp3", "T", "A", "R", "G", 2, 0, 0},
              {"z.ogg", "T", "A", "R", "G", 3, 0, 0}});
  EXPECT_EQ(applied, 1);
  EXPECT_EQ(ViewNames(list), (std::vector<std::string>{"y.mp3", "x.mp3"}));

  // Look-ups by identifier see every file, hidden ones included.
  TLyDiscoveredMediaFileInfo* hidden = nullptr;
  for (TLyDiscoveredMediaFileInfo* file : list.AllItems())
    if (file->PathInfo().Name == "z.ogg") hidden = file;
  ASSERT_NE(hidden, nullptr);
  TLyDiscoveredMediaFileInfo* found = nullptr;
  EXPECT_TRUE(list.TryGetValue(hidden->Id(), found));
  EXPECT_EQ(found, hidden);
  EXPECT_FALSE(list.TryGetValue(hidden->Id() + 1000000, found));
}

TEST(DiscoveredMediaFiles, DeviceOwnsTheListAndEmptiesIt) {
  TFakeLyDevice device;
  TList* files = device.GetDiscoveredMediaFiles();
  ASSERT_NE(files, nullptr);
  EXPECT_EQ(files->GetCount(), 0);
  EXPECT_TRUE(files->OwnsItems());

  Fill(*files, kFiles);
  int applied = 0;
  files->OnFilterApplied().AddHandler([&applied](void*) { ++applied; });
  device.ClearDiscoveredMediaFiles();
  EXPECT_EQ(files->GetCount(), 0);
  EXPECT_TRUE(files->AllItems().empty());
  EXPECT_EQ(applied, 1);  // the views hear that the list is empty now

  Fill(*files, kFiles);
  files->SetFilter("zebra");
  device.ReInitialize();
  EXPECT_EQ(files->GetPathInfoCount(), 0);
  EXPECT_TRUE(files->AllItems().empty());
  EXPECT_EQ(files->WordIndex().WordCount(), 0u);
}

// A scan large enough that wide views take their order from the list's ranking of all items:
// after every step the view holds exactly the matching files, in the order the sorter gives.
TEST(DiscoveredMediaFiles, LargeViewsStayExactAndSortedThroughSearchesSortsAndNewScans) {
  const char* const kWords[] = {"alpha", "beta", "gamma", "delta"};
  // Only titles hold the searched words; names, tags and sizes vary with the seed.
  auto scan = [&](unsigned ASeed) {
    std::vector<std::string> titles;
    std::vector<TFileData> files;
    static std::vector<std::string> texts;  // keeps the names the records point at
    texts.clear();
    texts.reserve(2 * 6000);
    for (unsigned i = 0; i < 6000; ++i) {
      const unsigned r = (i * 2654435761u) ^ ASeed;
      texts.push_back("f" + std::to_string((r >> 3) % 100000) + "_" + std::to_string(i) + ".mp3");
      texts.push_back(std::string(kWords[r % 4]) + " " + kWords[(r >> 8) % 4]);
    }
    for (unsigned i = 0; i < 6000; ++i) {
      const unsigned r = (i * 2654435761u) ^ ASeed;
      files.push_back({texts[2 * i].c_str(), texts[2 * i + 1].c_str(), "X", "Y", "Z",
                       static_cast<int64_t>((r >> 5) % 977), kDay0 + (r % 13), kDay0 + (r % 7)});
    }
    return files;
  };
  TList list;
  auto check = [&](const std::string& AStep) {
    // Every word of the search must be in some word of the title.
    std::vector<std::string> words;
    for (std::size_t start = 0; start < list.Filter().size();) {
      const std::size_t end = std::min(list.Filter().find(' ', start), list.Filter().size());
      if (end > start) words.push_back(list.Filter().substr(start, end - start));
      start = end + 1;
    }
    std::vector<std::string> expected;
    for (const TLyDiscoveredMediaFileInfo* file : list.AllItems()) {
      bool all = true;
      for (const std::string& word : words) all = all && file->Title().find(word) != std::string::npos;
      if (all) expected.push_back(file->PathInfo().Name);
    }
    std::vector<std::string> shown = ViewNames(list);
    const TLyDiscoveredMediaFileInfoListSorter sorter(list.SortColumn(), list.SortDirection());
    for (int i = 1; i < list.GetCount(); ++i)
      ASSERT_LT(sorter.Compare(list.GetItems(i - 1), list.GetItems(i)), 0) << AStep << " at " << i;
    std::sort(expected.begin(), expected.end());
    std::sort(shown.begin(), shown.end());
    ASSERT_EQ(shown, expected) << AStep;
  };
  Fill(list, scan(1));
  check("first scan");
  const struct {
    const char* Step;
    std::function<void()> Do;
  } steps[] = {
      {"search al", [&] { list.SetFilter("al"); }},
      {"search alp", [&] { list.SetFilter("alp"); }},
      {"title ascending", [&] { list.SortByTitleAsc(); }},
      {"search cleared", [&] { list.SetFilter(""); }},
      {"size descending over all", [&] { list.SortByFileSizeDesc(); }},
      {"search a", [&] { list.SetFilter("a"); }},
      {"search two words", [&] { list.SetFilter("alpha delta"); }},
      {"new scan, same count", [&] { Fill(list, scan(77)); }},
      {"search a again", [&] { list.SetFilter("a"); }},
      {"created ascending", [&] { list.SortByFileCreationDateAsc(); }},
      {"search cleared again", [&] { list.SetFilter(""); }},
      {"name descending", [&] { list.SortByFilenameDesc(); }},
      {"search gamma", [&] { list.SetFilter("gamma"); }},
  };
  for (const auto& step : steps) {
    step.Do();
    check(step.Step);
  }
}

namespace {

// Clicking one header again and again over a large scan: each order is exactly the stable sort of
// all files by the sorter, files equal on every key (same name, tags and size) in scan order.
TEST(DiscoveredMediaFiles, RepeatedClicksOnOneHeaderGiveTheStableOrderBothWays) {
  const char* const kNames[] = {"a.mp3", "B.mp3", "b.MP3", "c.mp3"};
  const char* const kTitles[] = {"Same", "same", "A much longer title than eight",
                                 "A much longer title than nine"};
  std::vector<TFileData> files;
  for (unsigned i = 0; i < 5000; ++i) {
    const unsigned r = i * 2654435761u;
    files.push_back({kNames[r % 4], kTitles[(r >> 4) % 4], "X", "Y", "Z", static_cast<int64_t>((r >> 8) % 3),
                     kDay0 + (r >> 12) % 5, kDay0});
  }
  TList list;
  Fill(list, files);
  using TSort = void (TList::*)();
  const struct {
    TSort Sort;
    TColumn Column;
    TDirection Direction;
  } clicks[] = {{&TList::SortByTitleAsc, TColumn::scTitle, TDirection::sdAsc},
                {&TList::SortByTitleDesc, TColumn::scTitle, TDirection::sdDesc},
                {&TList::SortByTitleAsc, TColumn::scTitle, TDirection::sdAsc},
                {&TList::SortByFileSizeDesc, TColumn::scSize, TDirection::sdDesc},
                {&TList::SortByFileSizeAsc, TColumn::scSize, TDirection::sdAsc},
                {&TList::SortByFilenameDesc, TColumn::scFilename, TDirection::sdDesc}};
  for (const auto& click : clicks) {
    (list.*click.Sort)();
    std::vector<TLyDiscoveredMediaFileInfo*> expected = list.AllItems();
    const TLyDiscoveredMediaFileInfoListSorter sorter(click.Column, click.Direction);
    std::stable_sort(expected.begin(), expected.end(), [&](const auto* ALeft, const auto* ARight) {
      return sorter.Compare(ALeft, ARight) < 0;
    });
    ASSERT_EQ(list.FilteredItems(), expected)
        << static_cast<int>(click.Column) << " " << static_cast<int>(click.Direction);
  }
}

}  // namespace
