// The iTunesDB parser on files written by the fixture builder: every field, the chunk rules,
// smart playlists and their sub-playlists, and files that are truncated or lie about their
// counts and lengths.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/DateTimeUtils.h"
#include "readers/fixtures/iTunesDbBuilder.h"
#include "readers/music/NestingModel.h"
#include "readers/music/iTunesDb.h"

using fixtures::TiTunesDbBuilder;
using fixtures::TiTunesDbFixturePlaylist;
using fixtures::TiTunesDbFixtureTrack;

namespace {

void Parse(const std::string& ABytes, TiTunesDb& AData) {
  auto reader = std::make_unique<TBinaryStreamReader>(std::make_unique<TMemoryStream>(ABytes));
  TiTunesDbParser parser(std::move(reader));
  parser.Load(AData);
}

TiTunesDbFixtureTrack FullTrack(int32_t AId) {
  TiTunesDbFixtureTrack t;
  t.TrackId = AId;
  t.Compilation = true;
  t.Rating = 80;
  t.LastModified = 86400;
  t.FileSize = 4000000;
  t.TrackLength = 215000;
  t.TrackNumber = 3;
  t.TotalTracks = 12;
  t.Year = 1999;
  t.BitRate = 256;
  t.SampleRate = 44100u << 16;
  t.VolumeAdjustment = -20;
  t.PlayCount = 7;
  t.LastPlayed = 3600;
  t.DiscNumber = 1;
  t.TotalDiscs = 2;
  t.DateAdded = 60;
  t.DatabaseId = 0x1122334455667788LL;
  t.Checked = true;
  t.Bpm = 128;
  t.SkipCount = 2;
  t.LastSkipped = 120;
  t.HasArtwork = true;
  t.Podcast = true;
  t.Video = true;
  t.MediaType = 8;
  t.Season = 4;
  t.Episode = 9;
  t.ArtworkLink = 77;
  t.Strings = {{1, "Título ✓"},  {2, ":iPod_Control:Music:F00:A.mp3"},
               {3, "Album"},     {4, "Artist"},
               {5, "Genre"},     {6, "MPEG audio file"},
               {8, "A comment"}, {12, "Composer"},
               {0, "dropped"},   {7, std::string(16, 'x')}};
  return t;
}

TEST(iTunesDbParserTest, ReadsEveryTrackField) {
  TiTunesDbBuilder builder;
  builder.Tracks = {FullTrack(100)};
  TiTunesDb data;
  Parse(builder.Build(), data);
  ASSERT_EQ(data.Tracks().size(), 1u);
  const TiTunesDbTrack& t = data.Tracks()[0];
  EXPECT_EQ(t.TrackId, 100);
  EXPECT_TRUE(t.IsPartOfACompilation);
  EXPECT_EQ(t.Rating, 80);
  EXPECT_DOUBLE_EQ(t.LastModified, platform::DateTime::kMacEpoch + 1);
  EXPECT_EQ(t.FileSize, 4000000u);
  EXPECT_EQ(t.TrackLength, 215000u);
  EXPECT_EQ(t.TrackNumber, 3u);
  EXPECT_EQ(t.TotalTracks, 12u);
  EXPECT_EQ(t.Year, 1999u);
  EXPECT_EQ(t.BitRate, 256u);
  EXPECT_EQ(t.SampleRate, 44100u << 16);
  EXPECT_EQ(t.VolumeAdjustment, -20);
  EXPECT_EQ(t.PlayCount, 7);
  EXPECT_DOUBLE_EQ(t.LastPlayed, platform::DateTime::kMacEpoch + 3600 / 86400.0);
  EXPECT_EQ(t.DiscNumber, 1u);
  EXPECT_EQ(t.TotalDiscs, 2u);
  EXPECT_DOUBLE_EQ(t.DateAdded, platform::DateTime::kMacEpoch + 60 / 86400.0);
  EXPECT_EQ(t.DatabaseId, 0x1122334455667788LL);
  EXPECT_TRUE(t.IsChecked);
  EXPECT_EQ(t.Bpm, 128);
  EXPECT_EQ(t.SkipCount, 2u);
  EXPECT_DOUBLE_EQ(t.LastSkipped, platform::DateTime::kMacEpoch + 120 / 86400.0);
  EXPECT_TRUE(t.HasArtwork);
  EXPECT_TRUE(t.IsPodcast);
  EXPECT_TRUE(t.IsVideoFile);
  EXPECT_EQ(t.MediaType, 8);
  EXPECT_EQ(t.SeasonNumber, 4u);
  EXPECT_EQ(t.EpisodeNumber, 9u);
  EXPECT_EQ(t.ArtworkLinkId, 77u);
  EXPECT_EQ(t.Title, "Título ✓");
  EXPECT_EQ(t.Filename, ":iPod_Control:Music:F00:A.mp3");
  EXPECT_EQ(t.Album, "Album");
  EXPECT_EQ(t.Artist, "Artist");
  EXPECT_EQ(t.Genre, "Genre");
  EXPECT_EQ(t.FileType, "MPEG audio file");
  EXPECT_EQ(t.Comment, "A comment");
  EXPECT_EQ(t.Composer, "Composer");
}

TEST(iTunesDbParserTest, TrackHeaderLengthDecidesWhichFieldsAreThere) {
  struct Case {
    uint32_t header;
    bool extended;
    bool mediaType;
  };
  for (const Case c :
       {Case{356, true, true}, Case{355, false, true}, Case{212, false, true}, Case{156, false, false}}) {
    SCOPED_TRACE(c.header);
    TiTunesDbFixtureTrack t = FullTrack(1);
    t.HeaderLength = c.header;
    TiTunesDbBuilder builder;
    builder.Tracks = {t, FullTrack(2)};
    TiTunesDb data;
    Parse(builder.Build(), data);
    ASSERT_EQ(data.Tracks().size(), 2u);
    const TiTunesDbTrack& first = data.Tracks()[0];
    EXPECT_EQ(first.SeasonNumber, c.extended ? 4u : 0u);
    EXPECT_EQ(first.ArtworkLinkId, c.extended ? 77u : 0u);
    EXPECT_EQ(first.MediaType, c.mediaType ? 8 : 0);
    EXPECT_EQ(first.SkipCount, c.header >= 160 ? 2u : 0u);
    EXPECT_EQ(first.Title, "Título ✓");  // the data objects start right after the header
    EXPECT_EQ(data.Tracks()[1].Composer, "Composer");
  }
}

TEST(iTunesDbParserTest, TextLengthIsInBytes) {
  TiTunesDbFixtureTrack t;
  t.TrackId = 1;
  t.Strings = {{1, "Hello"}};  // 10 bytes of UTF-16
  TiTunesDbBuilder builder;
  builder.Tracks = {t};
  TiTunesDb data;
  Parse(builder.Build(), data);
  EXPECT_EQ(data.Tracks()[0].Title, "Hello");
}

TEST(iTunesDbParserTest, OtherDataSetsAreSkippedByTheirLength) {
  TiTunesDbBuilder builder;
  builder.OtherDataSets = {{3, 500}, {4, 0}};
  builder.Tracks = {FullTrack(5)};
  builder.Playlists = {{.Id = 9, .Name = "Library", .Master = true, .Items = {5}}};
  TiTunesDb data;
  Parse(builder.Build(), data);
  ASSERT_EQ(data.Tracks().size(), 1u);
  ASSERT_EQ(data.Playlists().size(), 1u);
  EXPECT_EQ(data.Playlists()[0]->fItems, std::vector<int32_t>{5});
}

TEST(iTunesDbParserTest, PlaylistsWithMasterSmartFlagsAndItems) {
  TiTunesDbBuilder builder;
  builder.Tracks = {FullTrack(1), FullTrack(2)};
  builder.Playlists = {
      {.Id = 10, .Name = "Old master", .Master = true, .Items = {1, 2}},
      {.Id = 11,
       .Name = "Podcasts",
       .Podcast = true,
       .DateCreated = 86400,
       .TrailingObject = true,
       .Items = {2}},
      {.Id = 12,
       .Name = "Smart",
       .SmartPrefs = true,
       .SmartRules = true,
       .OtherRules = 2,
       .TrailingObject = true},
      {.Id = 13, .Name = "Master", .Master = true, .Items = {2, 1, 2}},
  };
  TiTunesDb data;
  Parse(builder.Build(), data);
  ASSERT_EQ(data.Playlists().size(), 4u);
  const auto& p = data.Playlists();
  EXPECT_EQ(p[0]->fName, "Old master");
  EXPECT_EQ(p[1]->fName, "Podcasts");
  EXPECT_TRUE(p[1]->fIsPodcast);
  EXPECT_DOUBLE_EQ(p[1]->fDateCreated, platform::DateTime::kMacEpoch + 1);
  EXPECT_FALSE(p[1]->fIsSmart);
  // Smart data followed by an object of another type still makes a smart playlist.
  EXPECT_TRUE(p[2]->fIsSmart);
  EXPECT_TRUE(p[2]->fSubPlaylistIds.empty());
  EXPECT_EQ(p[3]->fItems, (std::vector<int32_t>{2, 1, 2}));
  // Two masters: the later one in the file wins.
  EXPECT_EQ(data.MasterPlaylist(), p[3].get());
}

TEST(iTunesDbParserTest, PlaylistRulesMakeSubPlaylistsWithoutCycles) {
  TiTunesDbBuilder builder;
  builder.Playlists = {
      {.Id = 1, .Name = "Folder", .SmartRules = true, .PlaylistRules = {2, 3}, .OtherRules = 1},
      {.Id = 2, .Name = "Child"},
      {.Id = 3, .Name = "Loop back", .SmartRules = true, .PlaylistRules = {1, 3}},  // would close a cycle
      {.Id = 4, .Name = "Re-parent", .SmartRules = true, .PlaylistRules = {2}},
  };
  TiTunesDb data;
  Parse(builder.Build(), data);
  const auto& p = data.Playlists();
  EXPECT_EQ(p[0]->fSubPlaylistIds, (std::vector<int64_t>{2, 3}));
  EXPECT_EQ(p[0]->fParent, nullptr);  // 3 names 1, but 1 is already 3's parent
  EXPECT_EQ(p[2]->fParentId, 1);
  EXPECT_EQ(p[2]->fSubPlaylists.size(), 0u);  // nor may 3 hold itself
  // A playlist named by a second rule takes the later parent, and only that parent lists it.
  EXPECT_EQ(p[1]->fParent, p[3].get());
  EXPECT_EQ(p[1]->fParentId, 4);
  EXPECT_EQ(p[0]->fSubPlaylists, std::vector<TiTunesDbPlaylist*>{p[2].get()});
  EXPECT_EQ(p[3]->fSubPlaylists, std::vector<TiTunesDbPlaylist*>{p[1].get()});

  // A playlist a later rule moves leaves the list of its former parent: A names B, C names B, B
  // names A make the chain C, B, A, each listing only its own child.
  TiTunesDbBuilder moved;
  moved.Playlists = {{.Id = 1, .Name = "A", .SmartRules = true, .PlaylistRules = {2}},
                     {.Id = 3, .Name = "C", .SmartRules = true, .PlaylistRules = {2}},
                     {.Id = 2, .Name = "B", .SmartRules = true, .PlaylistRules = {1}}};
  TiTunesDb chain;
  Parse(moved.Build(), chain);
  TiTunesDbPlaylist *a = chain.Playlists()[0].get(), *c = chain.Playlists()[1].get(),
                    *b = chain.Playlists()[2].get();
  EXPECT_EQ(a->fParent, b);
  EXPECT_EQ(b->fParent, c);
  EXPECT_EQ(c->fParent, nullptr);
  EXPECT_TRUE(a->fSubPlaylists.empty());
  EXPECT_EQ(b->fSubPlaylists, std::vector<TiTunesDbPlaylist*>{a});
  EXPECT_EQ(c->fSubPlaylists, std::vector<TiTunesDbPlaylist*>{b});

  // A rule naming a playlist the file does not hold links nothing; the rest loads.
  TiTunesDbBuilder unknown;
  unknown.Playlists = {{.Id = 1, .Name = "Smart", .SmartRules = true, .PlaylistRules = {99, 2}},
                       {.Id = 2, .Name = "Child"}};
  TiTunesDb other;
  Parse(unknown.Build(), other);
  ASSERT_EQ(other.Playlists().size(), 2u);
  EXPECT_EQ(other.Playlists()[1]->fParent, other.Playlists()[0].get());
  ASSERT_EQ(other.Warnings().size(), 1u);
  EXPECT_NE(other.Warnings()[0].find("99"), std::string::npos);
}

// Rules naming playlists at random (the same one by several playlists, cycles, itself, ids that
// are not there) link exactly as the nesting rule followed step by step decides: the same
// parents, the same children in the same order. The larger rounds name playlists again and again, so
// subtrees move between parents while chains grow deep, and one round is a chain whose leaves
// are named at its head and again at its foot.
TEST(iTunesDbParserTest, PlaylistLinksAgreeWithTheRuleFollowedStepByStep) {
  uint32_t seed = 99;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  // Rules of each playlist by its id (1 to count); count + 1 is absent.
  const auto compare = [](const std::vector<std::vector<int64_t>>& ARules, const std::string& ARound) {
    const int count = static_cast<int>(ARules.size());
    TiTunesDb data;
    for (int i = 1; i <= count; ++i) {
      auto playlist = std::make_unique<TiTunesDbPlaylist>();
      playlist->fId = i;
      playlist->fSubPlaylistIds = ARules[i - 1];
      data.AddPlaylist(std::move(playlist));
    }
    // The rule, step by step: ids 1 to count at indexes 0 to count - 1.
    std::vector<std::pair<int, int>> links;
    for (int p = 1; p <= count; ++p)
      for (const int64_t id : ARules[p - 1])
        if (id <= count) links.emplace_back(static_cast<int>(id) - 1, p - 1);
    const readertests::TNestingModel model = readertests::NestByModel(count, links);
    data.LinkPlaylists();
    for (int i = 1; i <= count; ++i) {
      const TiTunesDbPlaylist& playlist = *data.Playlists()[i - 1];
      const int parent = model.Parent[i - 1] + 1;
      ASSERT_EQ(playlist.fParent ? playlist.fParent->fId : 0, parent) << ARound << ", playlist " << i;
      ASSERT_EQ(playlist.fParentId, parent) << ARound;
      std::vector<int> made;
      for (const TiTunesDbPlaylist* child : playlist.fSubPlaylists)
        made.push_back(static_cast<int>(child->fId) - 1);
      ASSERT_EQ(made, model.Children[i - 1]) << ARound << ", playlist " << i;
    }
  };
  const struct {
    int Rounds, MinCount, MaxCount, MaxRules;
  } shapes[] = {{3000, 2, 8, 3}, {300, 20, 80, 6}, {30, 200, 400, 3}};
  for (const auto& shape : shapes)
    for (int round = 0; round < shape.Rounds; ++round) {
      const int count = shape.MinCount + static_cast<int>(next() % (shape.MaxCount - shape.MinCount + 1));
      std::vector<std::vector<int64_t>> rules(count);
      for (auto& own : rules)
        for (uint32_t r = 0, n = next() % (shape.MaxRules + 1); r < n; ++r)
          own.push_back(1 + static_cast<int64_t>(next() % (count + 1)));
      compare(rules, "round " + std::to_string(round) + " of " + std::to_string(count));
      if (::testing::Test::HasFatalFailure()) return;
    }

  // A chain 1 to 50 and leaves 51 to 100, named by its head, then its foot, then a leaf naming
  // the head (which would close a cycle through the foot).
  std::vector<std::vector<int64_t>> chain(100);
  for (int64_t i = 1; i < 50; ++i) chain[i - 1].push_back(i + 1);
  for (int64_t leaf = 51; leaf <= 100; ++leaf) {
    chain[0].push_back(leaf);
    chain[49].push_back(leaf);
  }
  chain[99] = {1, 50};
  compare(chain, "the chain");
}

TEST(iTunesDbParserTest, ADataSetTheHeaderDoesNotCountIsReadWithinItsTotalLength) {
  TiTunesDbBuilder builder;
  builder.OtherDataSets = {{3, 40}};
  builder.Tracks = {FullTrack(5)};
  builder.Playlists = {{.Id = 9, .Name = "Library", .Master = true, .Items = {5}}};
  std::string bytes = builder.Build();
  // Three sets written, two counted: the playlists, which come last, must not be lost.
  TiTunesDbBuilder::Put32(bytes, 20, 2);
  TiTunesDb data;
  Parse(bytes, data);
  ASSERT_EQ(data.Tracks().size(), 1u);
  ASSERT_EQ(data.Playlists().size(), 1u);
  EXPECT_EQ(data.MasterPlaylist(), data.Playlists()[0].get());

  // What lies past the total length, or is no data set, is not read.
  std::string padded = bytes + std::string(64, '\0');
  TiTunesDb withPadding;
  Parse(padded, withPadding);
  EXPECT_EQ(withPadding.Playlists().size(), 1u);
  std::string shortTotal = bytes;
  TiTunesDbBuilder::Put32(shortTotal, 8, 104 + 16 + 40);  // the header's total ends after the first set
  TiTunesDb counted;
  Parse(shortTotal, counted);
  EXPECT_EQ(counted.Tracks().size(), 1u);
  EXPECT_TRUE(counted.Playlists().empty());
}

TEST(iTunesDbParserTest, UnsetDatesAreNoDates) {
  TiTunesDbFixtureTrack t = FullTrack(1);
  t.LastModified = t.LastPlayed = t.DateAdded = t.LastSkipped = 0;
  TiTunesDbBuilder builder;
  builder.Tracks = {t};
  builder.Playlists = {{.Id = 9, .Name = "", .Master = true, .DateCreated = 0, .Items = {1}}};
  TiTunesDb data;
  Parse(builder.Build(), data);
  const TiTunesDbTrack& track = data.Tracks()[0];
  for (TDateTime date : {track.LastModified, track.LastPlayed, track.DateAdded, track.LastSkipped})
    EXPECT_EQ(date, 0);
  EXPECT_EQ(data.Playlists()[0]->fDateCreated, 0);
  EXPECT_EQ(data.MasterPlaylist()->fName, "");  // a master without a title loads as it is
}

TEST(iTunesDbParserTest, DuplicateIdsRaise) {
  TiTunesDbBuilder tracks;
  tracks.Tracks = {FullTrack(1), FullTrack(1)};
  TiTunesDb a;
  EXPECT_THROW(Parse(tracks.Build(), a), EiTunesDbFormatError);
  TiTunesDbBuilder playlists;
  playlists.Playlists = {{.Id = 5, .Name = "a"}, {.Id = 5, .Name = "b"}};
  TiTunesDb b;
  EXPECT_THROW(Parse(playlists.Build(), b), EiTunesDbFormatError);
}

// Files that lie: each must end with a clear error, quickly, without allocating for what the
// file does not hold.
TEST(iTunesDbParserTest, HostileCountsAndLengthsEndWithAnError) {
  TiTunesDbBuilder builder;
  builder.Tracks = {FullTrack(1), FullTrack(2)};
  builder.Playlists = {{.Id = 7, .Name = "Master", .Master = true, .Items = {1, 2}}};
  const std::string good = builder.Build();
  // Offsets in the built file: header 104, data set 96, track list 92, first track at 292.
  const std::size_t trackList = 104 + 96;
  const std::size_t firstTrack = trackList + 92;
  struct Case {
    const char* name;
    std::size_t offset;
    uint32_t value;
    bool error;  // false: read as a file cut short, keeping what is whole, with one warning
  };
  const Case cases[] = {
      {"data set count", 20, 0xFFFFFFFF, false},
      {"track count", trackList + 8, 0xFFFFFFFF, true},  // the playlists read as tracks: no track
      {"data object count", firstTrack + 12, 0x7FFFFFFF, false},
      {"string length", firstTrack + 388 + 28, 0x7FFFFFF0, false},
      {"track header length", firstTrack + 4, 0x7FFFFFF0, false},
      {"tiny track header", firstTrack + 4, 4, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = good;
    TiTunesDbBuilder::Put32(bytes, c.offset, c.value);
    TiTunesDb data;
    const auto start = std::chrono::steady_clock::now();
    if (c.error) {
      EXPECT_THROW(Parse(bytes, data), EiTunesDbFormatError);
    } else {
      ASSERT_NO_THROW(Parse(bytes, data));
      EXPECT_EQ(data.Warnings().size(), 1u);
      EXPECT_LE(data.Tracks().size(), 2u);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  }
}

// A cut file keeps the tracks and playlists that are whole before the cut, drops the one the cut
// falls in and all after it, and says so in one warning; it never fails the load.
TEST(iTunesDbParserTest, ATruncatedFileKeepsTheRecordsThatAreWhole) {
  TiTunesDbBuilder builder;
  builder.Tracks = {FullTrack(1), FullTrack(2)};
  builder.Playlists = {{.Id = 7, .Name = "Master", .Master = true, .Items = {1, 2}},
                       {.Id = 8, .Name = "Smart", .SmartRules = true, .PlaylistRules = {7}}};
  const std::string good = builder.Build();
  TiTunesDb whole;
  Parse(good, whole);
  ASSERT_EQ(whole.Tracks().size(), 2u);
  ASSERT_EQ(whole.Playlists().size(), 2u);
  EXPECT_TRUE(whole.Warnings().empty());

  // Where each record ends.
  std::vector<std::size_t> trackEnds, playlistEnds;
  std::size_t at = good.find("mhit");
  for (const auto& track : builder.Tracks) trackEnds.push_back(at += TiTunesDbBuilder::Track(track).size());
  at = good.find("mhyp");
  for (const auto& playlist : builder.Playlists)
    playlistEnds.push_back(at += TiTunesDbBuilder::Playlist(playlist).size());
  auto wholeBefore = [](const std::vector<std::size_t>& AEnds, std::size_t ACut) {
    return static_cast<std::size_t>(
        std::count_if(AEnds.begin(), AEnds.end(), [&](std::size_t e) { return e <= ACut; }));
  };

  struct TCase {
    const char* Name;
    std::size_t Cut;
    std::size_t Tracks, Playlists;
  };
  const TCase table[] = {
      {"inside the header", 10, 0, 0},
      {"between the tracks", trackEnds[0], 1, 0},
      {"inside the second track's header", trackEnds[0] + 30, 1, 0},
      {"between the playlists", playlistEnds[0], 2, 1},
      {"inside the last playlist", good.size() - 5, 2, 1},
  };
  for (const TCase& c : table) {
    SCOPED_TRACE(c.Name);
    TiTunesDb data;
    ASSERT_NO_THROW(Parse(good.substr(0, c.Cut), data));
    EXPECT_EQ(data.Tracks().size(), c.Tracks);
    EXPECT_EQ(data.Playlists().size(), c.Playlists);
    ASSERT_EQ(data.Warnings().size(), 1u);
    EXPECT_NE(data.Warnings()[0].find("the file has " + std::to_string(c.Cut) + " bytes"), std::string::npos)
        << data.Warnings()[0];
  }

  // Every cut: exactly the whole records, each as the whole file has it.
  for (std::size_t cut = 0; cut < good.size(); cut += 3) {
    SCOPED_TRACE(cut);
    TiTunesDb data;
    ASSERT_NO_THROW(Parse(good.substr(0, cut), data));
    ASSERT_EQ(data.Tracks().size(), wholeBefore(trackEnds, cut));
    ASSERT_EQ(data.Playlists().size(), wholeBefore(playlistEnds, cut));
    EXPECT_EQ(data.Warnings().size(), 1u);
    for (std::size_t i = 0; i < data.Tracks().size(); ++i) {
      EXPECT_EQ(data.Tracks()[i].TrackId, whole.Tracks()[i].TrackId);
      EXPECT_EQ(data.Tracks()[i].Composer, whole.Tracks()[i].Composer);
      EXPECT_EQ(data.Tracks()[i].ArtworkLinkId, whole.Tracks()[i].ArtworkLinkId);
    }
    for (std::size_t i = 0; i < data.Playlists().size(); ++i) {
      EXPECT_EQ(data.Playlists()[i]->fName, whole.Playlists()[i]->fName);
      EXPECT_EQ(data.Playlists()[i]->fItems, whole.Playlists()[i]->fItems);
    }
  }
}

TEST(iTunesDbParserTest, AFileThatEndsInsideTheTextOfItsLastStringIsTruncated) {
  // A file of one section, the track list, whose last track ends with its title. The file is cut
  // inside that title, and every enclosing length is made to agree with the cut: only the
  // string's own length tells that its text is missing.
  TiTunesDbFixtureTrack track;
  track.TrackId = 1;
  track.Strings = {{1, "A title cut short"}};
  const std::string trackChunk = TiTunesDbBuilder::Track(track);
  const std::string listHeader = TiTunesDbBuilder::ListHeader("mhlt", 1);
  std::string whole =
      TiTunesDbBuilder::Header("mhbd", 104) + TiTunesDbBuilder::DataSet(1, listHeader + trackChunk);
  TiTunesDbBuilder::Put32(whole, 12, 1);
  TiTunesDbBuilder::Put32(whole, 16, 0x19);
  TiTunesDbBuilder::Put32(whole, 20, 1);  // one data set
  TiTunesDbBuilder::Put32(whole, 8, static_cast<uint32_t>(whole.size()));
  {
    TiTunesDb data;
    Parse(whole, data);
    ASSERT_EQ(data.Tracks().size(), 1u);
    ASSERT_EQ(data.Tracks()[0].Title, "A title cut short");
  }

  const std::size_t dataSet = 104;
  const std::size_t trackStart = whole.size() - trackChunk.size();
  const std::size_t stringStart =
      whole.size() - TiTunesDbBuilder::StringObject(1, "A title cut short").size();
  const uint32_t cut = 10;  // the last five UTF-16 code units
  std::string shortened = whole.substr(0, whole.size() - cut);
  const auto shrink = [&](std::size_t AChunk) {
    uint32_t total = 0;
    for (int i = 0; i < 4; ++i)
      total |= static_cast<uint32_t>(static_cast<uint8_t>(shortened[AChunk + 8 + i])) << (8 * i);
    TiTunesDbBuilder::Put32(shortened, AChunk + 8, total - cut);
  };
  TiTunesDbBuilder::Put32(shortened, 8, static_cast<uint32_t>(shortened.size()));
  for (const std::size_t chunk : {dataSet, trackStart, stringStart}) shrink(chunk);
  TiTunesDb data;
  ASSERT_NO_THROW(Parse(shortened, data));
  EXPECT_TRUE(data.Tracks().empty());
  EXPECT_EQ(data.Warnings().size(), 1u);
}

}  // namespace
