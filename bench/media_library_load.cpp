// Loading a MediaLibrary.sqlitedb of N tracks (N x 3% artists, N x 8% albums, 300 playlists,
// some in folders; N is the argument: 10,000 for a quick run, 50k to 400k for the growth) into
// the music model, next to the time SQLite alone needs to step
// through the same item query and read its columns, measured back to back in each iteration.
// Goal: the whole load (copy from the device, every query, entities, playlists, whose word
// indexes wait for the first search, the sorted master playlist) within 3 times SQLite's own
// stepping ("x_sqlite"). Also reported, for every iteration alike: the growth of the peak
// resident memory during the load (freed memory is handed back to the system before each one)
// and the heap the filled database holds. LY_BENCH_TRACKS runs one size alone.
// Measured on the shared 8-core machine (load 3-4, pinned): x_sqlite 2.2 at 100,000 tracks,
// 2.4 at 50,000, 3.2-3.4 at 10,000. The ratio grows as N shrinks because the 300 playlists
// (about 60,000 entries) do not scale with N while the reference steps the item query alone.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>

#include "platform/TempFiles.h"
#include "readers/ReaderTestSupport.h"
#include "readers/UnitCode_MediaLibraryLoader.h"
#include "readers/UnitCode_MediaLibraryiOS10.h"
#include "readers/UnitCode_SqlLiteDb.h"
#include "readers/fixtures/MediaLibraryBuilder.h"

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

// Resets the peak resident size to the current one, so VmHWM shows the peak from here on.
void ResetPeakRss() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

// SQLite alone: open the file read-only, step through the item query and read every column.
double SqliteSeconds(const std::string& AFile, int64_t& ARows) {
  static TSqlLiteDriverAPI api;
  const auto start = std::chrono::steady_clock::now();
  sqlite3* db = nullptr;
  api.SQLite3_Open_v2(AFile.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  sqlite3_stmt* statement = nullptr;
  api.SQLite3_Prepare_v2(db, kItemSql, -1, &statement, nullptr);
  const int columns = api.SQLite3_Column_Count(statement);
  ARows = 0;
  int64_t sum = 0;
  while (api.SQLite3_Step(statement) == SQLITE_ROW) {
    for (int c = 0; c < columns; ++c) {
      switch (api.SQLite3_Column_Type(statement, c)) {
        case SQLITE_TEXT:
          sum += api.SQLite3_Column_Bytes(statement, c) + (api.SQLite3_Column_Text(statement, c) != nullptr);
          break;
        case SQLITE_FLOAT:
          sum += static_cast<int64_t>(api.SQLite3_Column_Double(statement, c));
          break;
        default:
          sum += api.SQLite3_Column_Int64(statement, c);
          break;
      }
    }
    ++ARows;
  }
  api.SQLite3_Finalize(statement);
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
// ratio compares the two under the same conditions of the machine.
void BM_LoadIntoModel(benchmark::State& AState) {
  const std::string& library = LibraryFile(static_cast<int>(AState.range(0)));
  readertests::TMusicDevice source;
  source.Put(library, kDevicePath);
  double loadSeconds = 0, sqliteSeconds = 0;
  long peakKiB = 0;
  double heldMiB = 0;
  int tracks = 0;
  int64_t rows = 0;
  for (auto _ : AState) {
    AState.PauseTiming();
    sqliteSeconds += SqliteSeconds(library, rows);
    auto device = std::make_unique<readertests::TMusicDevice>();
    device->Device->AddFile(kDevicePath, readertests::ReadBytes(source.Device->LocalPathOf(kDevicePath)));
    const std::size_t heapBefore = mallinfo2().uordblks;
    // What the last iteration freed goes back to the system, or this load would reuse it
    // unseen and show no growth at all.
    malloc_trim(0);
    ResetPeakRss();
    const long rssBefore = ReadStatusKiB("VmRSS:");
    AState.ResumeTiming();

    const auto start = std::chrono::steady_clock::now();
    TBenchLoader loader(device->Device.get(), device->Log);
    loader.Load(kDevicePath, nullptr);
    loadSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    AState.PauseTiming();
    peakKiB = std::max(peakKiB, ReadStatusKiB("VmHWM:") - rssBefore);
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
  AState.counters["peak_rss_growth_MiB"] = static_cast<double>(peakKiB) / 1024.0;
  AState.counters["held_MiB"] = heldMiB;
}
// LY_BENCH_TRACKS runs that one size alone (e.g. 10000 for a quick run).
void Sizes(benchmark::internal::Benchmark* ABenchmark) {
  const char* value = std::getenv("LY_BENCH_TRACKS");
  if (value && std::atoi(value) > 0) {
    ABenchmark->Arg(std::atoi(value));
    return;
  }
  for (int tracks : {10000, 50000, 100000, 200000, 400000}) ABenchmark->Arg(tracks);
}
BENCHMARK(BM_LoadIntoModel)->Apply(Sizes)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
