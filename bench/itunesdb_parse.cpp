// Parsing an iTunesDB of 30,000 tracks (with 50 playlists) written by libgpod: our parser and
// libgpod's own, on the same file in the same run. Goal: ours faster than libgpod's
// ("x_libgpod" below 1). Freeing the parsed data is left out of both times.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "platform/TempFiles.h"
#include "readers/UnitCode_iTunesDb.h"
#include "readers/fixtures/GpodWriter.h"

namespace {

constexpr int kTracks = 30000;
constexpr int kPlaylists = 50;

const std::string& DatabaseFile() {
  static const std::string file = [] {
    fixtures::TGpodDb itdb = fixtures::NewGpodDb();
    std::vector<Itdb_Track*> tracks;
    tracks.reserve(kTracks);
    for (int i = 0; i < kTracks; ++i) tracks.push_back(fixtures::AddGpodTrack(itdb.get(), i));
    for (int p = 0; p < kPlaylists; ++p) {
      Itdb_Playlist* playlist =
          fixtures::AddGpodPlaylist(itdb.get(), ("Playlist " + std::to_string(p)).c_str(), false);
      for (int k = 0; k < 300; ++k)
        itdb_playlist_add_track(playlist, tracks[(p * 7919 + k * 104729) % kTracks], -1);
    }
    const std::string path = platform::Temp::CreateTempFile(".itdb");
    fixtures::WriteGpodDb(itdb.get(), path);
    return path;
  }();
  return file;
}

double gLibgpodSeconds = 0;

void BM_LibgpodParse(benchmark::State& AState) {
  const std::string& file = DatabaseFile();
  double total = 0;
  std::size_t tracks = 0;
  for (auto _ : AState) {
    const auto start = std::chrono::steady_clock::now();
    fixtures::TGpodDb itdb = fixtures::ParseGpodDb(file);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    AState.PauseTiming();
    tracks = g_list_length(itdb->tracks);
    itdb.reset();
    AState.ResumeTiming();
  }
  gLibgpodSeconds = total / static_cast<double>(AState.iterations());
  AState.counters["tracks"] = static_cast<double>(tracks);
}
BENCHMARK(BM_LibgpodParse)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_OurParse(benchmark::State& AState) {
  const std::string& file = DatabaseFile();
  double total = 0;
  std::size_t tracks = 0;
  for (auto _ : AState) {
    const auto start = std::chrono::steady_clock::now();
    auto data = std::make_unique<TiTunesDb>();
    {
      TiTunesDbParser parser(
          std::make_unique<TBinaryStreamReader>(std::make_unique<TFileStream>(file, TFileMode::fmOpenRead)));
      parser.Load(*data);
    }
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    AState.PauseTiming();
    tracks = data->Tracks().size();
    data.reset();
    AState.ResumeTiming();
  }
  const double perParse = total / static_cast<double>(AState.iterations());
  AState.counters["tracks"] = static_cast<double>(tracks);
  if (gLibgpodSeconds > 0) {
    AState.counters["libgpod_ms"] = gLibgpodSeconds * 1000.0;
    AState.counters["x_libgpod"] = perParse / gLibgpodSeconds;
  }
}
BENCHMARK(BM_OurParse)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
