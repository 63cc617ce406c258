// Nesting an iTunesDB's playlists as its rules link them, through the loader into the music
// database: a chain (each playlist names the next), a star (the first names all others) and a
// chain whose leaves are named twice (first by the head, then by the foot, which moves them to the
// chain's full depth). A walk up the parents for each link costs the depth of the tree: quadratic
// for the chain and the leaves. Each shape is run at N and 10 N playlists; the report's ratio of
// the two times is about 10 when nesting grows with the count (goal: under 20), about 100 when it
// grows with its square. The fuzz driver keeps these shapes as seeds for what the nesting must
// make of them; their growth is measured here.
#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <string>
#include <utility>

#include "BenchReport.h"
#include "readers/ReaderTestSupport.h"
#include "readers/fixtures/iTunesDbBuilder.h"
#include "readers/music/iTunesDbLoader.h"

namespace {

constexpr char kiTunesDb[] = "/iTunes_Control/iTunes/iTunesDB";

enum TShape { kChain, kStar, kNamedTwice };

fixtures::TiTunesDbBuilder OneTrack() {
  fixtures::TiTunesDbBuilder b;
  fixtures::TiTunesDbFixtureTrack t;
  t.TrackId = 1;
  t.Strings = {{1, "Track"}, {2, ":iPod_Control:Music:F00:T.mp3"}};
  b.Tracks.push_back(t);
  b.Playlists = {{.Id = 1, .Name = "Master", .Master = true, .Items = {1}}};
  return b;
}

// ACount smart playlists (ids 10 on) after the master in the given shape; the named-twice shape
// is a chain of half the count and as many leaves.
std::string Database(TShape AShape, int64_t ACount) {
  fixtures::TiTunesDbBuilder b = OneTrack();
  const int64_t chain = AShape == kNamedTwice ? ACount / 2 : ACount;
  for (int64_t i = 0; i < chain; ++i) {
    fixtures::TiTunesDbFixturePlaylist p{.Id = 10 + i, .SmartRules = true};
    if (AShape != kStar && i + 1 < chain) p.PlaylistRules = {10 + i + 1};
    b.Playlists.push_back(p);
  }
  if (AShape == kStar)
    for (int64_t i = 1; i < chain; ++i) b.Playlists[1].PlaylistRules.push_back(10 + i);
  if (AShape == kNamedTwice) {
    const std::size_t head = 1, foot = b.Playlists.size() - 1;
    for (int64_t i = 0; i < chain; ++i) {
      b.Playlists[head].PlaylistRules.push_back(10 + chain + i);
      b.Playlists[foot].PlaylistRules.push_back(10 + chain + i);
      b.Playlists.push_back({.Id = 10 + chain + i});
    }
  }
  return b.Build();
}

// Made once per shape and count in a run.
const std::string& DatabaseOf(TShape AShape, int64_t ACount) {
  static std::map<std::pair<int, int64_t>, std::string> made;
  auto it = made.find({AShape, ACount});
  if (it == made.end())
    it = made.emplace(std::pair{static_cast<int>(AShape), ACount}, Database(AShape, ACount)).first;
  return it->second;
}

// Each iteration loads the file into a fresh database; making the device and freeing the
// database are left out of the time.
void BM_Nesting(benchmark::State& AState, TShape AShape) {
  const std::string& bytes = DatabaseOf(AShape, AState.range(0));
  std::size_t topLevel = 0;
  for (auto _ : AState) {
    readertests::TMusicDevice device;
    device.Device->AddFile(kiTunesDb, bytes);
    const auto start = std::chrono::steady_clock::now();
    TiTunesDbLoader(device.Device.get(), device.Log)
        .Load(kiTunesDb, nullptr, [](const std::string& ALocation) { return ALocation; });
    AState.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    topLevel = static_cast<std::size_t>(device.Music().Playlists()->GetCount());
  }
  // The master and one tree: every other playlist nested.
  if (topLevel != 2) AState.SkipWithError("the playlists were not nested whole");
}
BENCHMARK_CAPTURE(BM_Nesting, chain, kChain)
    ->Arg(8000)
    ->Arg(80000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Nesting, star, kStar)
    ->Arg(8000)
    ->Arg(80000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Nesting, named_twice, kNamedTwice)
    ->Arg(8000)
    ->Arg(80000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

const bool kGoals = [] {
  LyBenchGoal("BM_Nesting", "each shape at 80000 under 20 times its time at 8000");
  return true;
}();

}  // namespace

LY_BENCH_MAIN()
