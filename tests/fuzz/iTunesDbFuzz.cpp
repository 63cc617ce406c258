// A classic iPod's iTunesDB, as the fixture builder writes it: the loader (and with it the parser)
// from the file on a device to the music database.

#include "FuzzHarness.h"
#include "readers/music/iTunesDbLoader.h"
#include "support/FakeLyDevice.h"
#include "support/TestDoubles.h"
#include "tests/readers/fixtures/iTunesDbBuilder.h"

namespace {

constexpr char kiTunesDb[] = "/iTunes_Control/iTunes/iTunesDB";

fixtures::TiTunesDbBuilder ThreeTracks() {
  fixtures::TiTunesDbBuilder b;
  for (int32_t id = 1; id <= 3; ++id) {
    fixtures::TiTunesDbFixtureTrack t;
    t.TrackId = id;
    t.Strings = {{1, "Track " + std::to_string(id)}, {2, ":iPod_Control:Music:F00:T.mp3"}, {4, "Artist"}};
    b.Tracks.push_back(t);
  }
  b.Playlists = {{.Id = 1, .Name = "Master", .Master = true, .Items = {1, 2, 3}},
                 {.Id = 2, .Name = "Smart", .SmartPrefs = true, .SmartRules = true, .PlaylistRules = {3}},
                 {.Id = 3, .Name = "Child", .Items = {3, 2}}};
  return b;
}

// ACount smart playlists after the master, ids 10 on: a chain (each names the next) or a star
// (the first names all others).
std::string Nesting(int64_t ACount, bool AChain) {
  fixtures::TiTunesDbBuilder b = ThreeTracks();
  b.Playlists.resize(1);
  for (int64_t i = 0; i < ACount; ++i) {
    fixtures::TiTunesDbFixturePlaylist p{.Id = 10 + i, .SmartRules = true};
    if (AChain && i + 1 < ACount) p.PlaylistRules = {10 + i + 1};
    b.Playlists.push_back(p);
  }
  if (!AChain)
    for (int64_t i = 1; i < ACount; ++i) b.Playlists[1].PlaylistRules.push_back(10 + i);
  return b.Build();
}

// A chain of kNamedTwice smart playlists (ids 10 on) and as many leaves after it, each leaf named
// first by the chain's head and again by its last playlist: the second naming moves the leaf to the
// foot of the chain, and whether that closes a cycle is asked at the chain's full depth. The seed
// holds what the nesting must make of that; how its cost grows is bench/itunesdb_nesting.cpp's to
// measure (a walk up the chain for each naming took 0.8 s here and 3.7 s at 40,000 in the plain
// build, near the per-case limit at best: the limit never was a sound guard of it).
constexpr int64_t kNamedTwice = 20000;
constexpr int64_t kFirstLeaf = 10 + kNamedTwice;
std::string NamedTwice() {
  fixtures::TiTunesDbBuilder b = ThreeTracks();
  b.Playlists.resize(1);
  for (int64_t i = 0; i < kNamedTwice; ++i) {
    fixtures::TiTunesDbFixturePlaylist p{.Id = 10 + i, .SmartRules = true};
    if (i + 1 < kNamedTwice) p.PlaylistRules = {10 + i + 1};
    b.Playlists.push_back(p);
  }
  const std::size_t head = 1, foot = b.Playlists.size() - 1;
  for (int64_t i = 0; i < kNamedTwice; ++i) {
    b.Playlists[head].PlaylistRules.push_back(kFirstLeaf + i);
    b.Playlists[foot].PlaylistRules.push_back(kFirstLeaf + i);
    b.Playlists.push_back({.Id = kFirstLeaf + i});
  }
  return b.Build();
}

}  // namespace

int main(int argc, char** argv) {
  // Nested with a walk up the parents for each link, by the parser and again by the loader, and
  // taken out of the playlist list with a search of it each: a chain of 40,000 once took 10.4 s
  // and a star of 100,000 9.0 s (40,000 here, as each playlist of the model costs its own memory
  // and time).
  // Leaves named again at the foot of a chain were each settled by a walk up the whole chain.
  const std::string chain = Nesting(40000, true), star = Nesting(40000, false), twice = NamedTwice();
  std::vector<fuzz::TSeed> seeds = {{"three tracks, three playlists", ThreeTracks().Build()},
                                    {"a chain of 40,000 playlists", chain, false},
                                    {"a star of 40,000 playlists", star, false},
                                    {"20,000 leaves named twice along a chain of 20,000", twice, false}};
  TFakeLyDevice device;
  return fuzz::Main(argc, argv, "itunesdb", std::move(seeds), [&](const std::string& AInput) {
    device.AddFile(kiTunesDb, AInput);
    auto log = std::make_shared<TRecordingDebugLog>();
    device.SetMusicDatabase(std::make_unique<TLyMusicDatabase>(log, nullptr, nullptr));
    TiTunesDbLoader(&device, log).Load(kiTunesDb, nullptr, [](const std::string& ALocation) {
      return ALocation;
    });
    if (AInput == chain || AInput == star) {
      // Every playlist but the first of the chain or star is nested.
      TLyPlaylistList& playlists = *device.GetMusicDatabase()->Playlists();
      if (playlists.ExtractedCount() != 40000 - 1 || playlists.GetCount() != 2)
        fuzz::Fail("the playlists are not nested whole");
    }
    if (AInput == twice) {
      // Every leaf ends below the chain's last playlist, which names it last.
      TLyPlaylistList& playlists = *device.GetMusicDatabase()->Playlists();
      const TLyPlaylist* foot = playlists.GetItemsById(10 + kNamedTwice - 1);
      if (playlists.GetCount() != 2 || playlists.ExtractedCount() != 2 * kNamedTwice - 1 || !foot ||
          foot->SubPlaylists()->GetCount() != kNamedTwice)
        fuzz::Fail("the leaves named twice are not nested below the chain's foot");
    }
  });
}
