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

}  // namespace

int main(int argc, char** argv) {
  // Nested with a walk up the parents for each link, by the parser and again by the loader, and
  // taken out of the playlist list with a search of it each: a chain of 40,000 once took 10.4 s
  // and a star of 100,000 9.0 s (40,000 here, as each playlist of the model costs its own memory
  // and time).
  const std::string chain = Nesting(40000, true), star = Nesting(40000, false);
  std::vector<fuzz::TSeed> seeds = {{"three tracks, three playlists", ThreeTracks().Build()},
                                    {"a chain of 40,000 playlists", chain, false},
                                    {"a star of 40,000 playlists", star, false}};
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
  });
}
