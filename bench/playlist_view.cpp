// The content views with large lists, each shown in a view of 1126 x 823 on one offscreen
// application. Goals for every view: show, keystroke and header click within a 16 ms frame, the
// view's share (the step less the list's own part) under 2 ms each, under 1 MiB for the rows.
// Each runs at two sizes a decade apart (the size given and a tenth of it); the report prints
// each goal beside its figure and the ratio of the two sizes' times (10: linear). Each step
// repaints once, as the event loop does after a real keystroke or click.
//
// The playlist view: 100,000 generated tracks in the master playlist. Timed, each with its
// repaint: showing the playlist, one search keystroke (with the word index built; the search that
// builds it is timed apart) and header clicks: the first click on a column (Title, Artist, Album
// and Genre in turn, each from the playlist's own order; goal under 30 ms at 100,000, growing at
// most x12 a decade), clicks on Title and Album in turn, and a second click on the same column
// (which only reverses the order); beside each, the time the list itself takes for the same step
// (SetFilter, SortBy...), so the view's own share shows. LY_BENCH_TRACKS sets another size (e.g.
// 10000 for a quick run).
//
// The file browser: one folder of 100,000 files (it has no search). Timed: showing the folder and
// one header click (Size, ascending and descending in turn), beside the list's own sort.
// LY_BENCH_FILES sets another size.
//
// The media file search view: the results of a device scan, 100,000 discovered files with tags.
// Timed like the playlist view (show, first search, one keystroke, one header click on Title,
// beside the list's own SetFilter and sort). LY_BENCH_RESULTS sets another size.
// Measured on the shared 8-core machine under heavy load (load average 20-23 on 8 cores), Release
// build, medians of 5 repetitions, this build and the one before it alternated in one run, two
// rounds each (so only the ratios mean much; an idle machine gives lower times), at 100,000 with
// 10,000 beside it: the first click on a column 30-36 ms (10k 7-12 ms), Title and Album in turn
// 33-49 ms (10k 10 ms), the list's own sort for a new column 32-69 ms (10k 6-9 ms); a second click
// on the same column 4-5 ms, its list part 1-1.7 ms; the repaint alone 1-2.6 ms. Before the sort
// reused its buffers from one click to the next, in the same runs: 146-166 ms, 205-273 ms and
// 155-169 ms. The time that went was the kernel's: every click took 15-20 MB of fresh memory,
// and faulting it in page by page cost more than the sort itself. The media search list's
// "other column" sort at 100,000 stayed at 58-59 ms (10k 2.5-4.5 ms): reading its texts item by
// item is what it spends.
//
// The contacts view: one group of 50,000 contacts with names, addresses and numbers. Timed like
// the playlist view (show, first search, one keystroke, one header click on First Name, beside
// the list's own SetFilter and sort). LY_BENCH_CONTACTS sets another size.
// Measured alike: header click 10.4-10.8 ms, the list's sort by First Name 5.4-6.0 ms (before:
// 17.8-19.1 ms and 13.2-14.4 ms).
//
// The first action after a load, each iteration in a new process of this program (the steps
// above repeat in one warm process, so they do not show it): the library or the contacts made on
// a thread of its own and left as the loader leaves them, shown, then the first click on the
// Title header of the master playlist (BM_FirstClickFreshProcess, goal under 30 ms at 100,000;
// "in_turn_ms" is the median of the six clicks on Album and Title in turn that follow, same goal)
// or the first search keystroke ("l") in the contacts (BM_ContactsFirstSearchFreshProcess, goal
// under 16 ms at 50,000; "rows" is what it shows). "page_faults" counts the faults of that first step.
// Measured on the shared machine under load (load average 9-10 on 8 cores), Release build, this
// build and the one before it alternated, 11-15 fresh processes each, medians at 100,000: the
// first click 15-19 ms (before: 56-57 ms), the clicks in turn 10-14 ms (26-35 ms), 33 page faults
// (260); at 10,000 9 ms (12 ms). Before, the click compared titles text by text and ranked every
// genre, artist and album by name again; the loader now ranks them and the titles once, and the
// click sorts whole numbers. What is left is reading each entry's track (its genre, artist, album
// and number as they are now, about 5 ms), the sort itself (about 2 ms) and the repaint.
// What the sort buffers the loader leaves for the main thread (LyLeaveSortRoom) are worth, this
// build with and without them, 20 fresh processes each, alternated, load average 20-30 on 8
// cores, medians: the first click at 100,000 13.9 ms with them, 93.9 ms without (31 page faults
// against 2,316); the first keystroke "l" in 50,000 contacts 38.3 ms with, 156.9 ms without (51
// page faults against 1,069). They stay.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>

#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "BenchApplication.h"
#include "BenchReport.h"
#include "model/LyDiscoveredMediaFiles.h"
#include "model/LyMusicDatabase.h"
#include "support/FakeLyDevice.h"
#include "ui/framework/DataModuleShared.h"
#include "ui/views/Form_Contacts.h"
#include "ui/views/Form_DeviceFilesList.h"
#include "ui/views/Form_MediaFileSearch.h"
#include "ui/views/Form_PlaylistItemsList.h"

namespace {

const char* const kWords[] = {"love",  "night",  "heart", "baby",     "time",   "blue", "home",   "girl",
                              "dance", "world",  "life",  "light",    "dream",  "day",  "away",   "good",
                              "song",  "fire",   "rain",  "sun",      "summer", "sky",  "river",  "road",
                              "city",  "moon",   "stars", "dark",     "shine",  "gold", "wild",   "free",
                              "angel", "soul",   "remix", "acoustic", "Zoë",    "Café", "lonely", "lover",
                              "lost",  "lovely", "long",  "low",      "loud"};

int SizeFromEnvironment(const char* AName, int ADefault = 100000) {
  const char* value = std::getenv(AName);
  return value && std::atoi(value) > 0 ? std::atoi(value) : ADefault;
}

int TrackCount() { return SizeFromEnvironment("LY_BENCH_TRACKS"); }

// Every benchmark runs at the size given and at a tenth of it.
void TwoSizes(benchmark::internal::Benchmark* ABenchmark, int ASize) {
  ABenchmark->Arg(std::max(1, ASize / 10))->Arg(ASize)->Unit(benchmark::kMillisecond);
}
void PlaylistSizes(benchmark::internal::Benchmark* ABenchmark) { TwoSizes(ABenchmark, TrackCount()); }
void FolderSizes(benchmark::internal::Benchmark* ABenchmark) {
  TwoSizes(ABenchmark, SizeFromEnvironment("LY_BENCH_FILES"));
}
void ResultSizes(benchmark::internal::Benchmark* ABenchmark) {
  TwoSizes(ABenchmark, SizeFromEnvironment("LY_BENCH_RESULTS"));
}
void ContactSizes(benchmark::internal::Benchmark* ABenchmark) {
  TwoSizes(ABenchmark, SizeFromEnvironment("LY_BENCH_CONTACTS", 50000));
}

// An object made on first use and kept to the end of the process. The application, its shared
// pictures and the views are never destroyed at exit: Qt's own globals, some made lazily while
// the views run, may be gone by then, and tearing the views down after them crashed.
template <class T>
T& Kept() {
  static T* const object = std::make_unique<T>().release();
  return *object;
}

// One object for each size, kept likewise.
template <class T>
T& KeptOfSize(int ASize) {
  static std::map<int, T*> objects;
  T*& object = objects[ASize];
  if (!object) object = std::make_unique<T>(ASize).release();
  return *object;
}

// The offscreen application and the shared pictures, made once for every view.
void EnsureApplication() {
  LyBenchEnsureApplication("bench_playlist_view");
  Kept<TDataModule_Shared>();
}

// What the view holds for its rows: the heap's growth around one show.
template <class TShow>
double HeldKiB(TShow AShow) {
  const std::size_t before = mallinfo2().uordblks;
  AShow();
  const std::size_t after = mallinfo2().uordblks;
  return after > before ? static_cast<double>(after - before) / 1024.0 : 0.0;
}

// The benchmarks below run on any view fixture with Show(bool) (its list shown or nothing),
// Repaint() and a view with a model.

// Showing the list (timed) after showing nothing; then what the view holds for its rows.
template <class TViewFixture>
void MeasureShow(benchmark::State& AState, TViewFixture& f) {
  for (auto _ : AState) {
    AState.PauseTiming();
    f.Show(false);
    f.Repaint();
    AState.ResumeTiming();
    f.Show(true);
    f.Repaint();
  }
  f.Show(false);
  f.Repaint();
  AState.counters["view_KiB"] = HeldKiB([&] {
    f.Show(true);
    f.Repaint();
  });
  AState.counters["rows"] = f.view->Model()->rowCount();
}

// The search that builds the word index, once: the first letter typed.
template <class TViewFixture>
void MeasureFirstSearch(benchmark::State& AState, TViewFixture& f) {
  f.Show(true);
  for (auto _ : AState) {
    f.view->ApplyFilter("l");
    f.Repaint();
  }
  f.view->ApplyFilter("");
}

// One keystroke, the first a user types: "l" into an empty search box (the word index built).
template <class TViewFixture>
void MeasureKeystroke(benchmark::State& AState, TViewFixture& f) {
  f.Show(true);
  for (auto _ : AState) {
    AState.PauseTiming();
    f.view->ApplyFilter("");
    f.Repaint();
    AState.ResumeTiming();
    f.view->ApplyFilter("l");
    f.Repaint();
  }
  AState.counters["rows"] = f.view->Model()->rowCount();
  f.view->ApplyFilter("");
}

// The list's own filter, without the view.
template <class TViewFixture, class TList>
void MeasureListSetFilter(benchmark::State& AState, TViewFixture& f, TList& AList) {
  f.Show(false);
  for (auto _ : AState) {
    AState.PauseTiming();
    AList.SetFilter("");
    AState.ResumeTiming();
    AList.SetFilter("l");
  }
  AList.SetFilter("");
}

// One click on the header of column 1 (ascending and descending in turn).
template <class TViewFixture>
void MeasureHeaderClick(benchmark::State& AState, TViewFixture& f) {
  f.Show(true);
  for (auto _ : AState) {
    f.view->ColumnClick(1);
    f.Repaint();
  }
  f.view->ColumnClick(0);
}

// The list's own sort, without the view: ASort(ascending) in turn, then ARestore.
template <class TViewFixture, class TSort, class TRestore>
void MeasureListSort(benchmark::State& AState, TViewFixture& f, TSort ASort, TRestore ARestore) {
  f.Show(false);
  bool ascending = true;
  for (auto _ : AState) {
    ASort(ascending);
    ascending = !ascending;
  }
  ARestore();
}

// The library and the playlist view, made once.
struct TFixture {
  // AAsLoaded: the library is made on a thread of its own and ends as the media library loader
  // leaves it (the master playlist sorted by artist, numbered in that order), as in the program.
  explicit TFixture(int ACount, bool AAsLoaded = false) {
    EnsureApplication();
    if (AAsLoaded) {
      std::thread loader([this, ACount] {
        MakeLibrary(ACount);
        TLyPlaylistItemList& items = *master.Items();
        items.SortByArtistAsc();
        items.ResetDisplayOrderOnItems();
        items.ReserveSortRoom();
      });
      loader.join();
    } else {
      MakeLibrary(ACount);
    }
    payload = std::make_unique<TTreeViewItemLyMediaLibraryPlaylistData>(nullptr, &master, TLyTrackKinds());
    view = std::make_unique<TForm_PlaylistItemsList>(nullptr, nullptr, nullptr);
    view->resize(1126, 823);
    view->show();
    QApplication::processEvents();
  }
  void MakeLibrary(int ACount) {
    std::mt19937 random(20261213);
    auto phrase = [&](int AWords) {
      std::string text;
      for (int i = 0; i < AWords; ++i)
        text += (i ? " " : "") + std::string(kWords[random() % std::size(kWords)]);
      return text;
    };
    for (int i = 0; i < 3000; ++i)
      artists.push_back(std::make_unique<TLyIdentifiableNamedEntity>(i + 1, phrase(2)));
    for (int i = 0; i < 8000; ++i) albums.push_back(std::make_unique<TLyAlbum>(10000 + i, phrase(3)));
    for (int i = 0; i < 30; ++i)
      genres.push_back(std::make_unique<TLyIdentifiableNamedEntity>(50000 + i, phrase(1)));
    master.SetIsMaster(true);
    const int count = ACount;
    auto editor = master.Items()->BeginUpdate();
    for (int i = 0; i < count; ++i) {
      auto track = std::make_unique<TLyTrack>(100000 + i, phrase(1 + static_cast<int>(random() % 5)));
      track->SetArtist(artists[random() % artists.size()].get());
      track->SetAlbum(albums[random() % albums.size()].get());
      track->SetGenre(genres[random() % genres.size()].get());
      track->SetKind(tkMusic);
      editor->Add(std::make_unique<TLyPlaylistItem>(track.get(), i));
      tracks.push_back(std::move(track));
    }
    master.Items()->EndUpdate();
  }
  // One paint, as the event loop makes it for what the step changed.
  void Repaint() {
    view->fListView_PlaylistItems->viewport()->update();
    QApplication::processEvents();
  }
  void Show(bool AOn) { view->SetCurrentPlaylistData(AOn ? payload.get() : nullptr); }

  std::vector<std::unique_ptr<TLyIdentifiableNamedEntity>> artists, genres;
  std::vector<std::unique_ptr<TLyAlbum>> albums;
  std::vector<std::unique_ptr<TLyTrack>> tracks;
  TLyPlaylist master{1, "Library"};
  std::unique_ptr<TTreeViewItemLyMediaLibraryPlaylistData> payload;
  std::unique_ptr<TForm_PlaylistItemsList> view;
};

TFixture& Fixture(const benchmark::State& AState) {
  return KeptOfSize<TFixture>(static_cast<int>(AState.range(0)));
}

void BM_ShowMasterPlaylist(benchmark::State& AState) {
  TFixture& f = Fixture(AState);
  f.view->ApplyFilter("");
  MeasureShow(AState, f);
}
BENCHMARK(BM_ShowMasterPlaylist)->Apply(PlaylistSizes);

void BM_FirstSearch(benchmark::State& AState) { MeasureFirstSearch(AState, Fixture(AState)); }
BENCHMARK(BM_FirstSearch)->Apply(PlaylistSizes)->Iterations(1);

void BM_SearchKeystroke(benchmark::State& AState) { MeasureKeystroke(AState, Fixture(AState)); }
BENCHMARK(BM_SearchKeystroke)->Apply(PlaylistSizes);

void BM_ListSetFilter(benchmark::State& AState) {
  TFixture& f = Fixture(AState);
  MeasureListSetFilter(AState, f, *f.master.Items());
}
BENCHMARK(BM_ListSetFilter)->Apply(PlaylistSizes);

// A second click on the Title header (ascending and descending in turn): the order is only
// reversed.
void BM_HeaderClickSameColumn(benchmark::State& AState) { MeasureHeaderClick(AState, Fixture(AState)); }
BENCHMARK(BM_HeaderClickSameColumn)->Apply(PlaylistSizes);

// The playlist back in its own order, through the view (a click on the # column, twice when the
// first only reversed it).
void ShowInDisplayOrder(TFixture& f) {
  f.view->ColumnClick(0);
  if (f.master.Items()->SortDirection() != sdAsc) f.view->ColumnClick(0);
  f.Repaint();
}

// The first click on a column: from the playlist's own order, a click on Title, Artist, Album
// and Genre in turn, each a column the list was never sorted by before.
void BM_HeaderClickNewColumn(benchmark::State& AState) {
  TFixture& f = Fixture(AState);
  f.Show(true);
  int column = 1;
  for (auto _ : AState) {
    AState.PauseTiming();
    ShowInDisplayOrder(f);
    AState.ResumeTiming();
    f.view->ColumnClick(column);
    f.Repaint();
    column = column % 4 + 1;
  }
  ShowInDisplayOrder(f);
}
BENCHMARK(BM_HeaderClickNewColumn)->Apply(PlaylistSizes);

// Clicks on Title and Album in turn: every click sorts by another column than the last.
void BM_HeaderClickAlternating(benchmark::State& AState) {
  TFixture& f = Fixture(AState);
  f.Show(true);
  bool title = true;
  for (auto _ : AState) {
    f.view->ColumnClick(title ? scTitle : scAlbum);
    f.Repaint();
    title = !title;
  }
  ShowInDisplayOrder(f);
}
BENCHMARK(BM_HeaderClickAlternating)->Apply(PlaylistSizes);

// The repaint alone (the same list shown, nothing changed): the part of each step above that
// is drawing, which grows with the window, not with the list.
void BM_RepaintOnly(benchmark::State& AState) {
  TFixture& f = Fixture(AState);
  f.view->SetCurrentPlaylistData(f.payload.get());
  for (auto _ : AState) f.Repaint();
}
BENCHMARK(BM_RepaintOnly)->Apply(PlaylistSizes);

// The list's own part of BM_HeaderClickSameColumn.
void BM_ListSortSameColumn(benchmark::State& AState) {
  TFixture& f = Fixture(AState);
  TLyPlaylistItemList* list = f.master.Items();
  MeasureListSort(
      AState, f, [list](bool AAscending) { AAscending ? list->SortByTitleAsc() : list->SortByTitleDesc(); },
      [list] { list->SortByDisplayOrderAsc(); });
}
BENCHMARK(BM_ListSortSameColumn)->Apply(PlaylistSizes);

// The list's own part of BM_HeaderClickNewColumn: from its own order, Title, Artist, Album and
// Genre in turn.
void BM_ListSortNewColumn(benchmark::State& AState) {
  TFixture& f = Fixture(AState);
  f.Show(false);
  TLyPlaylistItemList* list = f.master.Items();
  int column = 0;
  for (auto _ : AState) {
    AState.PauseTiming();
    list->SortByDisplayOrderAsc();
    AState.ResumeTiming();
    switch (column) {
      case 0:
        list->SortByTitleAsc();
        break;
      case 1:
        list->SortByArtistAsc();
        break;
      case 2:
        list->SortByAlbumAsc();
        break;
      default:
        list->SortByGenreAsc();
        break;
    }
    column = (column + 1) % 4;
  }
  list->SortByDisplayOrderAsc();
}
BENCHMARK(BM_ListSortNewColumn)->Apply(PlaylistSizes);

// --- The file browser ---

// One device folder of generated files and the file browser, made once.
struct TFilesFixture {
  explicit TFilesFixture(int ACount) {
    EnsureApplication();
    std::mt19937 random(20261214);
    TLyPathInfo folder;
    folder.Name = "DCIM";
    folder.FullPath = "/DCIM";
    folder.IsDirectory = true;
    payload = std::make_unique<TTreeViewItemLyPathData>(nullptr, folder);
    const char* const extensions[] = {".JPG", ".HEIC", ".MOV", ".PNG", ".mp3", ".m4a", ".txt"};
    for (int i = 0; i < ACount; ++i) {
      TLyPathInfo file;
      file.Name = std::string(kWords[random() % std::size(kWords)]) + "_" +
                  std::to_string(random() % 1000000) + extensions[random() % std::size(extensions)];
      file.FullPath = "/DCIM/" + file.Name;
      file.Size = static_cast<int64_t>(random() % 50000000);
      file.CreationDate = 40000.0 + static_cast<double>(random() % 3000000) / 300.0;
      file.ModifiedDate = file.CreationDate + static_cast<double>(random() % 1000) / 100.0;
      payload->Files().Add(file);
    }
    // The order the tree leaves a folder in.
    payload->Files().SortByFilenameAsc();
    view = std::make_unique<TForm_DeviceFilesList>(nullptr);
    view->resize(1126, 823);
    view->show();
    QApplication::processEvents();
  }
  void Repaint() {
    view->fListView_DeviceFiles->viewport()->update();
    QApplication::processEvents();
  }
  void Show(bool AOn) { view->SetCurrentPathData(AOn ? payload.get() : nullptr); }

  std::unique_ptr<TTreeViewItemLyPathData> payload;
  std::unique_ptr<TForm_DeviceFilesList> view;
};

TFilesFixture& FilesFixture(const benchmark::State& AState) {
  return KeptOfSize<TFilesFixture>(static_cast<int>(AState.range(0)));
}

void BM_ShowFolder(benchmark::State& AState) { MeasureShow(AState, FilesFixture(AState)); }
BENCHMARK(BM_ShowFolder)->Apply(FolderSizes);

// One click on the Size header (ascending and descending in turn).
void BM_FolderHeaderClick(benchmark::State& AState) { MeasureHeaderClick(AState, FilesFixture(AState)); }
BENCHMARK(BM_FolderHeaderClick)->Apply(FolderSizes);

void BM_FolderListSortBySize(benchmark::State& AState) {
  TFilesFixture& f = FilesFixture(AState);
  TLyPathInfoList& list = f.payload->Files();
  MeasureListSort(
      AState, f,
      [&list](bool AAscending) { AAscending ? list.SortByFileSizeAsc() : list.SortByFileSizeDesc(); },
      [&list] { list.SortByFilenameAsc(); });
}
BENCHMARK(BM_FolderListSortBySize)->Apply(FolderSizes);

// --- The media file search view ---

// A device holding the results of a scan, and the view showing them, made once.
struct TSearchFixture {
  explicit TSearchFixture(int ACount) {
    EnsureApplication();
    std::mt19937 random(20261214);
    auto phrase = [&](int AWords) {
      std::string text;
      for (int i = 0; i < AWords; ++i)
        text += (i ? " " : "") + std::string(kWords[random() % std::size(kWords)]);
      return text;
    };
    std::vector<std::string> artists, albums, genres;
    for (int i = 0; i < 3000; ++i) artists.push_back(phrase(2));
    for (int i = 0; i < 8000; ++i) albums.push_back(phrase(3));
    for (int i = 0; i < 30; ++i) genres.push_back(phrase(1));
    TLyDiscoveredMediaFileInfoList& results = *device.GetDiscoveredMediaFiles();
    auto editor = results.BeginUpdate();
    for (int i = 0; i < ACount; ++i) {
      auto file = std::make_unique<TLyDiscoveredMediaFileInfo>();
      TLyPathInfo path;
      path.Name = std::to_string(i) + " " + phrase(1 + static_cast<int>(random() % 3)) + ".mp3";
      path.FullPath = "/Music/F" + std::to_string(i % 50) + "/" + path.Name;
      path.Size = 1000000 + static_cast<int64_t>(random() % 9000000);
      path.CreationDate =
          platform::DateTime::FromUnixSeconds(1.5e9 + static_cast<double>(random() % 100000000));
      path.ModifiedDate = path.CreationDate;
      file->SetPathInfo(path);
      file->SetTitle(phrase(1 + static_cast<int>(random() % 5)));
      file->SetArtist(artists[random() % artists.size()]);
      file->SetAlbum(albums[random() % albums.size()]);
      file->SetGenre(genres[random() % genres.size()]);
      editor->Add(std::move(file));
    }
    results.EndUpdate();
    view = std::make_unique<TForm_MediaFileSearch>(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    view->resize(1126, 823);
    view->show();
    QApplication::processEvents();
  }
  void Repaint() {
    view->fListView_DeviceFiles->viewport()->update();
    QApplication::processEvents();
  }
  void Show(bool AOn) { view->SetCurrentDeviceData(AOn ? &payload : nullptr); }

  TFakeLyDevice device;
  TTreeViewItemLyDeviceData payload{&device};
  std::unique_ptr<TForm_MediaFileSearch> view;
};

TSearchFixture& SearchFixture(const benchmark::State& AState) {
  return KeptOfSize<TSearchFixture>(static_cast<int>(AState.range(0)));
}

void BM_ShowMediaSearch(benchmark::State& AState) {
  TSearchFixture& f = SearchFixture(AState);
  f.Show(true);
  f.view->ApplyFilter("");
  MeasureShow(AState, f);
}
BENCHMARK(BM_ShowMediaSearch)->Apply(ResultSizes);

void BM_MediaSearchFirstSearch(benchmark::State& AState) {
  MeasureFirstSearch(AState, SearchFixture(AState));
}
BENCHMARK(BM_MediaSearchFirstSearch)->Apply(ResultSizes)->Iterations(1);

void BM_MediaSearchKeystroke(benchmark::State& AState) { MeasureKeystroke(AState, SearchFixture(AState)); }
BENCHMARK(BM_MediaSearchKeystroke)->Apply(ResultSizes);

void BM_MediaSearchListSetFilter(benchmark::State& AState) {
  TSearchFixture& f = SearchFixture(AState);
  MeasureListSetFilter(AState, f, *f.device.GetDiscoveredMediaFiles());
}
BENCHMARK(BM_MediaSearchListSetFilter)->Apply(ResultSizes);

// One click on the Title header (ascending and descending in turn).
void BM_MediaSearchHeaderClick(benchmark::State& AState) {
  MeasureHeaderClick(AState, SearchFixture(AState));
}
BENCHMARK(BM_MediaSearchHeaderClick)->Apply(ResultSizes);

void BM_MediaSearchListSortByTitle(benchmark::State& AState) {
  TSearchFixture& f = SearchFixture(AState);
  TLyDiscoveredMediaFileInfoList& list = *f.device.GetDiscoveredMediaFiles();
  MeasureListSort(
      AState, f, [&list](bool AAscending) { AAscending ? list.SortByTitleAsc() : list.SortByTitleDesc(); },
      [&list] { list.SortByFilenameAsc(); });
}
BENCHMARK(BM_MediaSearchListSortByTitle)->Apply(ResultSizes);

// A click on another column than the last: Title and Album in turn, each a full sort (a second
// click on the same column only reverses the order).
void BM_MediaSearchListSortOtherColumn(benchmark::State& AState) {
  TSearchFixture& f = SearchFixture(AState);
  f.view->SetCurrentDeviceData(nullptr);
  TLyDiscoveredMediaFileInfoList& list = *f.device.GetDiscoveredMediaFiles();
  bool title = true;
  for (auto _ : AState) {
    title ? list.SortByTitleAsc() : list.SortByAlbumAsc();
    title = !title;
  }
  list.SortByFilenameAsc();
}
BENCHMARK(BM_MediaSearchListSortOtherColumn)->Apply(ResultSizes);

// --- The contacts view ---

// One group holding every contact, and the view showing it, made once.
struct TContactsFixture {
  // AAsLoaded: the contacts are made on a thread of its own and end as the address book loader
  // leaves them, as in the program.
  explicit TContactsFixture(int ACount, bool AAsLoaded = false) {
    EnsureApplication();
    if (AAsLoaded) {
      std::thread loader([this, ACount] {
        MakeContacts(ACount);
        group.Items()->BuildWordIndex();
        group.Items()->ReserveSortRoom();
      });
      loader.join();
    } else {
      MakeContacts(ACount);
    }
    view = std::make_unique<TForm_Contacts>(nullptr, nullptr, nullptr);
    view->resize(1126, 823);
    view->show();
    QApplication::processEvents();
  }
  void MakeContacts(int ACount) {
    std::mt19937 random(20261215);
    const char* const firsts[] = {"Ada",     "Alan",  "Grace", "Lovisa", "Louis", "Lola",
                                  "Amara",   "Kenji", "Zoë",   "Ines",   "Tomas", "Maria",
                                  "Lorenzo", "Wei",   "Chidi", "Noor",   "Olga",  "Pablo"};
    const char* const lasts[] = {"Lopez",  "Lowe",  "Lovelace", "Long",    "Lord",   "Okafor", "Lindqvist",
                                 "Tanaka", "Smith", "García",   "Nguyen",  "Müller", "Rossi",  "Kowalski",
                                 "Haddad", "Silva", "Novak",    "Ivanova", "Byrne",  "Loveday"};
    auto owner = contacts.BeginUpdate();
    auto members = group.Items()->BeginUpdate();
    for (int i = 0; i < ACount; ++i) {
      const std::string first = firsts[random() % std::size(firsts)];
      const std::string last = lasts[random() % std::size(lasts)];
      auto contact = std::make_unique<TLyContact>(i + 1, first + " " + last);
      contact->SetFirstName(first);
      contact->SetLastName(last);
      if (random() % 3 == 0) contact->SetMiddleName(firsts[random() % std::size(firsts)]);
      contact->AddEmailAddress(first + "." + std::to_string(i) + "@mail.example");
      contact->AddPhoneNumber("+1 555 " + std::to_string(1000000 + random() % 9000000));
      members->Add(owner->Add(std::move(contact)));
    }
    group.Items()->EndUpdate();
    contacts.EndUpdate();
  }
  void Repaint() {
    view->fListView_Contacts->viewport()->update();
    QApplication::processEvents();
  }
  void Show(bool AOn) { view->SetCurrentGroupData(AOn ? &payload : nullptr); }

  TLyContactList contacts;
  TLyContactGroup group{1, "All Contacts"};
  TTreeViewItemLyContactsGroupData payload{nullptr, &group};
  std::unique_ptr<TForm_Contacts> view;
};

TContactsFixture& ContactsFixture(const benchmark::State& AState) {
  return KeptOfSize<TContactsFixture>(static_cast<int>(AState.range(0)));
}

void BM_ShowContacts(benchmark::State& AState) {
  TContactsFixture& f = ContactsFixture(AState);
  f.Show(true);
  f.view->ApplyFilter("");
  MeasureShow(AState, f);
}
BENCHMARK(BM_ShowContacts)->Apply(ContactSizes);

void BM_ContactsFirstSearch(benchmark::State& AState) { MeasureFirstSearch(AState, ContactsFixture(AState)); }
BENCHMARK(BM_ContactsFirstSearch)->Apply(ContactSizes)->Iterations(1);

void BM_ContactsSearchKeystroke(benchmark::State& AState) {
  MeasureKeystroke(AState, ContactsFixture(AState));
}
BENCHMARK(BM_ContactsSearchKeystroke)->Apply(ContactSizes);

void BM_ContactsListSetFilter(benchmark::State& AState) {
  TContactsFixture& f = ContactsFixture(AState);
  MeasureListSetFilter(AState, f, *f.group.Items());
}
BENCHMARK(BM_ContactsListSetFilter)->Apply(ContactSizes);

// One click on the First Name header (ascending and descending in turn).
void BM_ContactsHeaderClick(benchmark::State& AState) { MeasureHeaderClick(AState, ContactsFixture(AState)); }
BENCHMARK(BM_ContactsHeaderClick)->Apply(ContactSizes);

void BM_ContactsListSortByFirstName(benchmark::State& AState) {
  TContactsFixture& f = ContactsFixture(AState);
  TLyContactRefList& list = *f.group.Items();
  MeasureListSort(
      AState, f,
      [&list](bool AAscending) { AAscending ? list.SortByNameFirstAsc() : list.SortByNameFirstDesc(); },
      [&list] { list.SortByNameLastAsc(); });
}
BENCHMARK(BM_ContactsListSortByFirstName)->Apply(ContactSizes);

// --- First actions in a fresh process ---
// What a user waits for the first time after a load: the list made on a loader thread, shown,
// and then the first click or keystroke, each in a new process of this program (so nothing the
// click needs was made by an earlier one), on the main thread as in the program.

long MinorFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

double SecondsOf(const std::function<void()>& AStep) {
  const auto start = std::chrono::steady_clock::now();
  AStep();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The first step after a list made as loaded (AFixture) is shown: AFirst (with its repaint) timed
// ("seconds", with the page faults it took), then AFollowing, whose figures are added.
template <class TViewFixture, class TFollowing>
TLyBenchFigures FirstStepInProcess(TViewFixture& AFixture, const std::function<void()>& AFirst,
                                   TFollowing AFollowing) {
  AFixture.Show(true);
  AFixture.Repaint();
  const long faults = MinorFaults();
  const double first = SecondsOf([&] {
    AFirst();
    AFixture.Repaint();
  });
  TLyBenchFigures figures = {{"seconds", first},
                             {"page_faults", static_cast<double>(MinorFaults() - faults)}};
  figures.merge(AFollowing());
  return figures;
}

// The first click on the Title header after the playlist is shown, then six clicks on Album and
// Title in turn; each with its repaint.
TLyBenchFigures FirstClicksInProcess(const std::string& AArgument) {
  TFixture& f = *std::make_unique<TFixture>(std::stoi(AArgument), true).release();
  return FirstStepInProcess(
      f, [&] { f.view->ColumnClick(scTitle); },
      [&] {
        std::vector<double> turns;
        for (int i = 0; i < 6; ++i)
          turns.push_back(SecondsOf([&] {
            f.view->ColumnClick(i % 2 == 0 ? scAlbum : scTitle);
            f.Repaint();
          }));
        return TLyBenchFigures{{"in_turn_seconds", LyBenchMedian(turns)},
                               {"in_turn_max_seconds", *std::max_element(turns.begin(), turns.end())}};
      });
}

// The first search keystroke ("l") after the contacts are shown, then the next one ("lo").
TLyBenchFigures FirstContactSearchInProcess(const std::string& AArgument) {
  TContactsFixture& f = *std::make_unique<TContactsFixture>(std::stoi(AArgument), true).release();
  return FirstStepInProcess(
      f, [&] { f.view->ApplyFilter("l"); },
      [&] {
        const double rows = f.view->Model()->rowCount();  // what "l" shows
        const double next = SecondsOf([&] {
          f.view->ApplyFilter("lo");
          f.Repaint();
        });
        return TLyBenchFigures{{"next_seconds", next}, {"rows", rows}};
      });
}

const bool kChildren = LyBenchChild("first_click", FirstClicksInProcess) &&
                       LyBenchChild("first_contact_search", FirstContactSearchInProcess);

// Each iteration one new process; the time is its first step's, the counters the medians of
// the figures named in ACounters (seconds shown as milliseconds).
void MeasureInFreshProcesses(benchmark::State& AState, const std::string& AChild,
                             const std::vector<std::string>& ACounters) {
  std::map<std::string, std::vector<double>> figures;
  for (auto _ : AState) {
    TLyBenchFigures run = LyBenchInFreshProcess(AChild, std::to_string(AState.range(0)));
    AState.SetIterationTime(run["seconds"]);
    for (const std::string& name : ACounters) figures[name].push_back(run[name]);
  }
  for (const std::string& name : ACounters) {
    const bool seconds = name.size() > 8 && name.compare(name.size() - 8, 8, "_seconds") == 0;
    AState.counters[seconds ? name.substr(0, name.size() - 8) + "_ms" : name] =
        LyBenchMedian(figures[name]) * (seconds ? 1000.0 : 1.0);
  }
}

// The first click on a column of the master playlist, in a fresh process after a load; beside
// it the median of the six clicks on Album and Title in turn that follow.
void BM_FirstClickFreshProcess(benchmark::State& AState) {
  MeasureInFreshProcesses(AState, "first_click", {"page_faults", "in_turn_seconds", "in_turn_max_seconds"});
}
BENCHMARK(BM_FirstClickFreshProcess)->Apply(PlaylistSizes)->Iterations(LyBenchIterations(5))->UseManualTime();

// The first search keystroke in the contacts, in a fresh process after a load; beside it the
// next keystroke.
void BM_ContactsFirstSearchFreshProcess(benchmark::State& AState) {
  MeasureInFreshProcesses(AState, "first_contact_search", {"page_faults", "next_seconds", "rows"});
}
BENCHMARK(BM_ContactsFirstSearchFreshProcess)
    ->Apply(ContactSizes)
    ->Iterations(LyBenchIterations(5))
    ->UseManualTime();

// The goals, printed beside the figures.
const bool kGoals = [] {
  for (const char* step :
       {"BM_ShowMasterPlaylist", "BM_SearchKeystroke", "BM_HeaderClickSameColumn", "BM_ShowFolder",
        "BM_FolderHeaderClick", "BM_ShowMediaSearch", "BM_MediaSearchKeystroke", "BM_MediaSearchHeaderClick",
        "BM_ShowContacts", "BM_ContactsSearchKeystroke", "BM_ContactsHeaderClick"})
    LyBenchGoal(step, "< 16 ms a step, the view's share (less the list's own step) < 2 ms");
  for (const char* step : {"BM_HeaderClickNewColumn", "BM_HeaderClickAlternating"})
    LyBenchGoal(step, "< 30 ms at 100000, growth x12 at most per decade");
  LyBenchGoal("BM_RepaintOnly", "< 2 ms (the view's share of every step)");
  LyBenchGoal("BM_FirstClickFreshProcess", "< 30 ms at 100000, the clicks in turn (in_turn_ms) too");
  LyBenchGoal("BM_ContactsFirstSearchFreshProcess", "< 16 ms at 50000");
  return true;
}();

}  // namespace

LY_BENCH_MAIN()
