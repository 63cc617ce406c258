// Loading a MediaLibrary.sqlitedb of N tracks (N x 3% artists, N x 8% albums, 300 playlists,
// some in folders) into the music model, next to the time SQLite alone needs to step through the
// same queries the loader runs (the name tables, the item query, the playlists and the entries of
// each playlist the loader reads) and read their columns, back to back in each iteration.
// Goal: the whole load (copy from the device, every query, entities, playlists, the sorted master
// playlist) within 3 times SQLite's own stepping ("x_sqlite"). Runs at 10,000 and 100,000 tracks
// and prints the ratio of their times.
//
// BM_LoadFreshProcess is what a user waits for at the first load after start-up: each load, and
// each SQLite stepping beside it, runs in a new process of this program, on a fresh heap, the
// load on a thread of its own as in the program (SQLite's stepping on the main thread); its
// "peak_rss_growth_MiB" shows what a load takes from the system. BM_LoadIntoModel loads into the
// heap as the previous load left it, as a user's second load does, and reports the heap the
// filled database holds ("held_MiB"). LY_BENCH_TRACKS runs one size alone.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <unordered_set>
#include <utility>
#include <vector>

#include "BenchReport.h"
#include "platform/TempFiles.h"
#include "readers/ReaderTestSupport.h"
#include "readers/SqlLiteDb.h"
#include "readers/fixtures/MediaLibraryBuilder.h"
#include "readers/music/MediaLibraryLoader.h"

namespace {

constexpr int kPlaylists = 300;
constexpr char kDevicePath[] = "/iTunes_Control/iTunes/MediaLibrary.sqlitedb";

// The iOS 10 item query, as the reader runs it.
constexpr char kItemSql[] =
    "SELECT A.item_pid, A.item_artist_pid, A.album_pid, A.composer_pid, A.base_location_id, A.track_number, "
    "A.disc_number, A.genre_id, B.title, B.disc_count, B.track_count, B.total_time_ms, B.year, B.location, "
    "B.file_size, B.is_audible_audio_book, B.date_modified, B.media_kind, B.bpm, B.comment, B.description, "
    "B.description_long, B.copyright, B.category_id, B.location_kind_id, C.user_rating, C.play_count_user, "
    "C.date_played, C.date_skipped, C.skip_count_user, C.hidden, D.audio_format, D.bit_rate, D.sample_rate "
    "FROM "
    "item AS A INNER JOIN item_extra AS B ON A.item_pid = B.item_pid INNER JOIN item_stats AS C ON "
    "A.item_pid = "
    "C.item_pid INNER JOIN item_playback AS D ON A.item_pid = D.item_pid;";

std::string Word(std::mt19937& ARandom) {
  static const char* const kSyllables[] = {"ka", "lo", "mi", "ren", "tas", "vor", "el",  "an",  "dri", "sel",
                                           "mo", "ra", "ne", "tho", "vi",  "zu",  "qua", "ber", "lin", "gor"};
  std::string word;
  const int count = 2 + static_cast<int>(ARandom() % 3);
  for (int i = 0; i < count; ++i) word += kSyllables[ARandom() % 20];
  word[0] = static_cast<char>(word[0] - 'a' + 'A');
  return word;
}

// The generated library of ATracks tracks, written once per run.
const std::string& LibraryFile(int ATracks) {
  static std::map<int, std::string> files;
  if (auto it = files.find(ATracks); it != files.end()) return it->second;
  const std::string file = [ATracks] {
    const int kTracks = ATracks;
    const int kArtists = std::max(1, ATracks * 3 / 100);
    const int kAlbums = std::max(1, ATracks * 8 / 100);
    std::mt19937 random(2024);
    fixtures::TMediaLibraryBuilder b;
    b.Generation = fixtures::TMediaLibraryGeneration::iOS10;
    for (int64_t i = 1; i <= 30; ++i) b.Genres.emplace_back(i, "Genre " + Word(random));
    for (int64_t i = 1; i <= kArtists; ++i)
      b.Artists.emplace_back(1000 + i, Word(random) + " " + Word(random));
    for (int64_t i = 1; i <= kAlbums; ++i)
      b.Albums.emplace_back(100000 + i, Word(random) + " " + Word(random));
    for (int64_t i = 1; i <= 50; ++i)
      b.BaseLocations.emplace_back(i, "iTunes_Control/Music/F" + std::to_string(i));
    b.Items.reserve(kTracks);
    std::vector<int64_t> all;
    for (int64_t i = 1; i <= kTracks; ++i) {
      fixtures::TMediaLibraryFixtureItem item;
      item.Pid = 1000000 + i;
      item.Title = Word(random) + " " + Word(random) + " " + Word(random);
      item.ArtistPid = 1000 + 1 + static_cast<int64_t>(random() % kArtists);
      item.AlbumPid = 100000 + 1 + static_cast<int64_t>(random() % kAlbums);
      item.GenreId = 1 + static_cast<int64_t>(random() % 30);
      item.BaseLocationId = 1 + static_cast<int64_t>(random() % 50);
      item.Location = Word(random) + ".m4a";
      item.TrackNumber = static_cast<int64_t>(random() % 20);
      item.TrackCount = int64_t{20};
      item.DiscNumber = int64_t{1};
      item.DiscCount = int64_t{1};
      item.TotalTimeMs = 120000 + random() % 240000;
      item.FileSize = 3000000 + random() % 9000000;
      item.Year = static_cast<int64_t>(1960 + random() % 60);
      item.DateModified = static_cast<int64_t>(random() % 600000000);
      item.MediaKind = random() % 50 == 0 ? 8 : 1;
      item.UserRating = static_cast<int64_t>(random() % 6 * 20);
      item.PlayCountUser = random() % 100;
      item.Comment = random() % 10 == 0 ? "A comment" : "";
      item.BitRate = 256;
      item.SampleRate = 44100;
      all.push_back(item.Pid);
      b.Items.push_back(std::move(item));
    }
    b.Containers.push_back({.Pid = 1, .Name = "Library", .Items = all});
    for (int64_t p = 0; p < kPlaylists; ++p) {
      fixtures::TMediaLibraryFixtureContainer c;
      c.Pid = 10 + p;
      c.Name = "Playlist " + Word(random);
      c.ParentPid = p >= 10 && p < 40 ? 10 + p % 10 : 0;  // the first ten are folders of three each
      c.IsFolder = p < 10 ? 1 : 0;
      const int size = static_cast<int>(random() % 400);
      for (int k = 0; k < size; ++k) c.Items.push_back(all[random() % all.size()]);
      b.Containers.push_back(std::move(c));
    }
    b.PrimaryContainers = {1};
    const std::string path = platform::Temp::CreateTempFile(".sqlitedb");
    b.Write(path);
    return path;
  }();
  return files.emplace(ATracks, file).first->second;
}

long ReadStatusKiB(const char* AField) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(AField, 0) == 0) return std::stol(line.substr(std::string(AField).size()));
  return 0;
}

// SQLite alone: open the file read-only and step through the loader's queries, reading every
// column: the name tables, the items, the containers, and the entries of every container whose
// entries the loader reads (not the master's, not a folder's).
double SqliteSeconds(const std::string& AFile, int64_t& ARows) {
  static TSqlLiteDriverAPI api;
  const auto start = std::chrono::steady_clock::now();
  sqlite3* db = nullptr;
  api.SQLite3_Open_v2(AFile.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  int64_t sum = 0;
  auto prepare = [&](const char* ASql) {
    sqlite3_stmt* statement = nullptr;
    api.SQLite3_Prepare_v2(db, ASql, -1, &statement, nullptr);
    return statement;
  };
  // Steps a statement to its end, reading every column; AOnRow sees each row.
  auto step = [&](sqlite3_stmt* AStatement, auto&& AOnRow) {
    const int columns = api.SQLite3_Column_Count(AStatement);
    int64_t rows = 0;
    while (api.SQLite3_Step(AStatement) == SQLITE_ROW) {
      for (int c = 0; c < columns; ++c) {
        switch (api.SQLite3_Column_Type(AStatement, c)) {
          case SQLITE_TEXT:
            sum +=
                api.SQLite3_Column_Bytes(AStatement, c) + (api.SQLite3_Column_Text(AStatement, c) != nullptr);
            break;
          case SQLITE_FLOAT:
            sum += static_cast<int64_t>(api.SQLite3_Column_Double(AStatement, c));
            break;
          default:
            sum += api.SQLite3_Column_Int64(AStatement, c);
            break;
        }
      }
      AOnRow(AStatement);
      ++rows;
    }
    return rows;
  };
  auto run = [&](const char* ASql) {
    sqlite3_stmt* statement = prepare(ASql);
    const int64_t rows = step(statement, [](sqlite3_stmt*) {});
    api.SQLite3_Finalize(statement);
    return rows;
  };
  for (const char* sql :
       {"SELECT genre_id, genre FROM genre;", "SELECT item_artist_pid, item_artist FROM item_artist;",
        "SELECT album_pid, album FROM album;", "SELECT base_location_id, path FROM base_location;"})
    run(sql);
  ARows = run(kItemSql);

  std::vector<std::pair<int64_t, int64_t>> containers;  // pid, parent
  sqlite3_stmt* statement = prepare(
      "SELECT container_pid, name, parent_pid, is_hidden, smart_is_dynamic, smart_is_genius, "
      "smart_is_folder, "
      "smart_is_filtered, smart_is_limited FROM container;");
  step(statement, [&](sqlite3_stmt* ARow) {
    containers.emplace_back(api.SQLite3_Column_Int64(ARow, 0), api.SQLite3_Column_Int64(ARow, 2));
  });
  api.SQLite3_Finalize(statement);
  int64_t primary = 0;
  statement = prepare("SELECT primary_container_pid FROM db_info;");
  step(statement, [&](sqlite3_stmt* ARow) { primary = api.SQLite3_Column_Int64(ARow, 0); });
  api.SQLite3_Finalize(statement);
  std::unordered_set<int64_t> parents;
  for (const auto& [pid, parent] : containers) parents.insert(parent);
  // Prepared for each container, as the reader does.
  for (const auto& [pid, parent] : containers) {
    if (pid == primary || parents.count(pid) != 0) continue;
    statement = prepare(
        "SELECT item_pid FROM container_item WHERE container_pid = :container_pid ORDER BY position;");
    api.SQLite3_Bind_Int64(statement, 1, pid);
    step(statement, [](sqlite3_stmt*) {});
    api.SQLite3_Finalize(statement);
  }
  api.SQLite3_Close_v2(db);
  benchmark::DoNotOptimize(sum);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

class TBenchLoader : public TMediaLibraryLoader {
 public:
  using TMediaLibraryLoader::TMediaLibraryLoader;

 protected:
  std::unique_ptr<TMediaLibraryBase> CreateMediaLibraryLoader(const std::string& AFilename) override {
    return std::make_unique<TMediaLibraryiOS10>(AFilename);
  }
  std::string BuildAndTranslateLocation(const std::string& ABasePath, const std::string& ALocation) override {
    return "/" + ABasePath + "/" + ALocation;
  }
};

// Each iteration times SQLite's own stepping and then the whole load, back to back, so the
// ratio compares the two under the same conditions of the machine. This is the load into the
// heap as the previous load left it (a user's second load in the same session).
void BM_LoadIntoModel(benchmark::State& AState) {
  const std::string& library = LibraryFile(static_cast<int>(AState.range(0)));
  readertests::TMusicDevice source;
  source.Put(library, kDevicePath);
  double loadSeconds = 0, sqliteSeconds = 0;
  double heldMiB = 0;
  int tracks = 0;
  int64_t rows = 0;
  for (auto _ : AState) {
    AState.PauseTiming();
    sqliteSeconds += SqliteSeconds(library, rows);
    auto device = std::make_unique<readertests::TMusicDevice>();
    device->Device->AddFile(kDevicePath, readertests::ReadBytes(source.Device->LocalPathOf(kDevicePath)));
    const std::size_t heapBefore = mallinfo2().uordblks;
    AState.ResumeTiming();

    const auto start = std::chrono::steady_clock::now();
    TBenchLoader loader(device->Device.get(), device->Log);
    loader.Load(kDevicePath, nullptr);
    loadSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    AState.PauseTiming();
    heldMiB = static_cast<double>(mallinfo2().uordblks - heapBefore) / (1024.0 * 1024.0);
    tracks = device->Music().Tracks()->GetCount();
    if (!device->Log->Exceptions().empty()) AState.SkipWithError(device->Log->Exceptions()[0].c_str());
    device.reset();
    AState.ResumeTiming();
  }
  const double n = static_cast<double>(AState.iterations());
  AState.counters["tracks"] = tracks;
  AState.counters["rows"] = static_cast<double>(rows);
  AState.counters["load_ms"] = loadSeconds / n * 1000.0;
  AState.counters["sqlite_ms"] = sqliteSeconds / n * 1000.0;
  AState.counters["x_sqlite"] = loadSeconds / sqliteSeconds;
  AState.counters["held_MiB"] = heldMiB;
}

// In a process of its own: SQLite's stepping of the library file AFile.
TLyBenchFigures SqliteInProcess(const std::string& AFile) {
  int64_t rows = 0;
  const double seconds = SqliteSeconds(AFile, rows);
  return {{"seconds", seconds}, {"rows", static_cast<double>(rows)}};
}

// In a process of its own: the whole load of the library file AFile from a device holding it,
// the first load of the process, as after the program starts: on a thread started for it, as
// the program runs every load (a new thread's heap grows otherwise than the main thread's).
TLyBenchFigures LoadInProcess(const std::string& AFile) {
  readertests::TMusicDevice device;
  device.Device->AddFile(kDevicePath, readertests::ReadBytes(AFile));
  const long rssBefore = ReadStatusKiB("VmRSS:");
  double seconds = 0;
  std::exception_ptr failure;
  std::thread thread([&] {
    try {
      const auto start = std::chrono::steady_clock::now();
      TBenchLoader loader(device.Device.get(), device.Log);
      loader.Load(kDevicePath, nullptr);
      seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    } catch (...) {
      failure = std::current_exception();
    }
  });
  thread.join();
  if (failure) std::rethrow_exception(failure);
  if (!device.Log->Exceptions().empty()) throw std::runtime_error(device.Log->Exceptions()[0]);
  return {{"seconds", seconds},
          {"tracks", static_cast<double>(device.Music().Tracks()->GetCount())},
          {"peak_rss_growth_MiB", static_cast<double>(ReadStatusKiB("VmHWM:") - rssBefore) / 1024.0}};
}

const bool kChildren = LyBenchChild("sqlite", SqliteInProcess) && LyBenchChild("load", LoadInProcess);

// A user's first load: the load and SQLite's stepping, each in a new process of this program,
// in turn (which goes first alternates), so every load starts on a fresh heap. The time is the
// load's; "x_sqlite" is the median of the pairs' ratios.
void BM_LoadFreshProcess(benchmark::State& AState) {
  const std::string& library = LibraryFile(static_cast<int>(AState.range(0)));
  TLyBenchFigures load = LyBenchTimeFreshPairs(AState, library, "_ms", 1000.0);
  AState.counters["tracks"] = load["tracks"];
  AState.counters["peak_rss_growth_MiB"] = load["peak_rss_growth_MiB"];
}

// LY_BENCH_TRACKS runs that one size alone (e.g. 10000 for a quick run).
void Sizes(benchmark::internal::Benchmark* ABenchmark) {
  const char* value = std::getenv("LY_BENCH_TRACKS");
  if (value && std::atoi(value) > 0) {
    ABenchmark->Arg(std::atoi(value));
    return;
  }
  for (int tracks : {10000, 100000}) ABenchmark->Arg(tracks);
}
BENCHMARK(BM_LoadIntoModel)->Apply(Sizes)->Unit(benchmark::kMillisecond)->Iterations(LyBenchIterations(3));
BENCHMARK(BM_LoadFreshProcess)
    ->Apply(Sizes)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(LyBenchIterations(6))
    ->UseManualTime();

const bool kGoals = [] {
  LyBenchGoal("BM_LoadIntoModel", "x_sqlite <= 3", "x_sqlite");
  LyBenchGoal("BM_LoadFreshProcess", "x_sqlite <= 3 (a first load in a new process)", "x_sqlite");
  return true;
}();

}  // namespace

LY_BENCH_MAIN()
