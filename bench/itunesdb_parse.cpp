// Parsing an iTunesDB of N tracks (with 50 playlists) written by libgpod: our parser and
// libgpod's own, on the same file, timed side by side in every iteration, the parses repeated in
// one process. Goal: ours at most 0.8 times libgpod's ("x_libgpod", the median of the pairs'
// ratios). Freeing the parsed data is left out of both times. The track count is the argument:
// 5,000 for a quick run, then 50k to 400k to read the growth.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "BenchReport.h"
#include "platform/TempFiles.h"
#include "readers/fixtures/GpodWriter.h"
#include "readers/music/iTunesDb.h"

namespace {

constexpr int kPlaylists = 50;

// One file per track count, written once per run.
const std::string& DatabaseFile(int ATracks) {
  static std::map<int, std::string> files;
  auto it = files.find(ATracks);
  if (it != files.end()) return it->second;
  fixtures::TGpodDb itdb = fixtures::NewGpodDb();
  std::vector<Itdb_Track*> tracks;
  tracks.reserve(static_cast<std::size_t>(ATracks));
  for (int i = 0; i < ATracks; ++i) tracks.push_back(fixtures::AddGpodTrack(itdb.get(), i));
  for (int p = 0; p < kPlaylists; ++p) {
    Itdb_Playlist* playlist =
        fixtures::AddGpodPlaylist(itdb.get(), ("Playlist " + std::to_string(p)).c_str(), false);
    for (int k = 0; k < 300; ++k)
      itdb_playlist_add_track(playlist, tracks[static_cast<std::size_t>((p * 7919 + k * 104729) % ATracks)],
                              -1);
  }
  const std::string path = platform::Temp::CreateTempFile(".itdb");
  fixtures::WriteGpodDb(itdb.get(), path);
  return files.emplace(ATracks, path).first->second;
}

double Seconds(std::chrono::steady_clock::time_point AStart) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - AStart).count();
}

// Each iteration parses the file with both parsers, in alternating order so neither always
// finds the file's pages warmer; the iteration's time is ours.
void BM_ParseSideBySide(benchmark::State& AState) {
  const std::string& file = DatabaseFile(static_cast<int>(AState.range(0)));
  double ours = 0;
  double libgpod = 0;
  std::vector<double> ratios;
  std::size_t ourTracks = 0;
  std::size_t libgpodTracks = 0;
  bool libgpodFirst = false;
  for (auto _ : AState) {
    libgpodFirst = !libgpodFirst;
    double oursNow = 0;
    double libgpodNow = 0;
    for (int turn = 0; turn < 2; ++turn) {
      if ((turn == 0) == libgpodFirst) {
        const auto start = std::chrono::steady_clock::now();
        fixtures::TGpodDb itdb = fixtures::ParseGpodDb(file);
        libgpodNow = Seconds(start);
        libgpodTracks = g_list_length(itdb->tracks);
      } else {
        const auto start = std::chrono::steady_clock::now();
        auto data = std::make_unique<TiTunesDb>();
        {
          TiTunesDbParser parser(std::make_unique<TBinaryStreamReader>(
              std::make_unique<TFileStream>(file, TFileMode::fmOpenRead)));
          parser.Load(*data);
        }
        oursNow = Seconds(start);
        ourTracks = data->Tracks().size();
      }
    }
    ours += oursNow;
    libgpod += libgpodNow;
    ratios.push_back(oursNow / libgpodNow);
    AState.SetIterationTime(oursNow);
  }
  if (ourTracks != libgpodTracks) AState.SkipWithError("the parsers read different track counts");
  const double iterations = static_cast<double>(AState.iterations());
  AState.counters["tracks"] = static_cast<double>(ourTracks);
  AState.counters["ours_ms"] = ours / iterations * 1000.0;
  AState.counters["libgpod_ms"] = libgpod / iterations * 1000.0;
  AState.counters["x_libgpod"] = LyBenchMedian(ratios);
}
BENCHMARK(BM_ParseSideBySide)
    ->Arg(5000)
    ->Arg(50000)
    ->Arg(100000)
    ->Arg(200000)
    ->Arg(400000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(LyBenchIterations(6));

const bool kGoals = [] {
  LyBenchGoal("BM_ParseSideBySide", "x_libgpod <= 0.8", "x_libgpod");
  return true;
}();

}  // namespace

LY_BENCH_MAIN()
