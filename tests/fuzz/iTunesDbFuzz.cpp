// A classic iPod's iTunesDB, as the fixture builder writes it.

#include "FuzzHarness.h"
#include "foundation/BinaryStreamReader.h"
#include "foundation/Streams.h"
#include "readers/music/iTunesDb.h"
#include "tests/readers/fixtures/iTunesDbBuilder.h"

namespace {

std::vector<fuzz::TSeed> Seeds() {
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
  return {{"three tracks, three playlists", b.Build()}};
}

}  // namespace

int main(int argc, char** argv) {
  return fuzz::Main(argc, argv, "itunesdb", Seeds(), [](const std::string& AInput) {
    TiTunesDb data;
    TiTunesDbParser parser(std::make_unique<TBinaryStreamReader>(std::make_unique<TMemoryStream>(AInput)));
    parser.Load(data);
  });
}
