// The parser against iTunesDB files written by an independent implementation (libgpod): the
// same tracks with the same tags, the same playlists with the same entries.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "foundation/Streams.h"
#include "platform/TempFiles.h"
#include "readers/fixtures/GpodWriter.h"
#include "readers/music/iTunesDb.h"

namespace {

// Ownership of the file stream passes into the binary reader, and ownership of the reader passes
// into the parser. Load then fills AData from the whole file.
void ParseFile(const std::string& AFilename, TiTunesDb& AData) {
  auto stream = std::make_unique<TFileStream>(AFilename, TFileMode::fmOpenRead);
  TiTunesDbParser parser(std::make_unique<TBinaryStreamReader>(std::move(stream)));
  parser.Load(AData);
}

TEST(iTunesDbGpodTest, ReadsBackWhatLibgpodWrote) {
  fixtures::TGpodDb itdb = fixtures::NewGpodDb();
  std::vector<Itdb_Track*> tracks;
  // Each track is built by the fixture from its index. The vector keeps the handles so the parsed
  // tags can be compared against them later.
  for (int i = 0; i < 25; ++i) tracks.push_back(fixtures::AddGpodTrack(itdb.get(), i));
  Itdb_Playlist* road = fixtures::AddGpodPlaylist(itdb.get(), "Road trip", false);
  // Track 2 is added twice, so the playlist holds four entries in the order 4, 2, 9, 2. The parsed
  // items must keep both the repeat and the order.
  for (int i : {4, 2, 9, 2}) itdb_playlist_add_track(road, tracks[static_cast<std::size_t>(i)], -1);
  // A name with non-ASCII bytes, on a playlist that never gets a track.
  Itdb_Playlist* empty = fixtures::AddGpodPlaylist(itdb.get(), "Empty \xE2\x99\xAB", false);
  Itdb_Playlist* smart = fixtures::AddGpodPlaylist(itdb.get(), "Contains road trip", true);
  // One rule, field playlist and action "is", with both bounds set to the road playlist's id. This
  // is the rule the parser turns into the sub-playlist link checked at the end.
  Itdb_SPLRule* rule = itdb_splr_add_new(smart, -1);
  rule->field = ITDB_SPLFIELD_PLAYLIST;
  rule->action = ITDB_SPLACTION_IS_INT;
  rule->fromvalue = road->id;
  rule->tovalue = road->id;
  const std::string file = platform::Temp::CreateTempFile(".itdb");
  fixtures::WriteGpodDb(itdb.get(), file);

  TiTunesDb data;
  ParseFile(file, data);

  // Stopping here on a count mismatch keeps the loop from reporting a missing track for every id.
  ASSERT_EQ(data.Tracks().size(), tracks.size());
  for (const Itdb_Track* expected : tracks) {
    SCOPED_TRACE(expected->title);
    // Tracks are looked up by id rather than position, so the check does not depend on the order
    // the writer stores them in.
    const TiTunesDbTrack* t = data.FindTrack(static_cast<int32_t>(expected->id));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->Title, expected->title);
    EXPECT_EQ(t->Artist, expected->artist);
    EXPECT_EQ(t->Album, expected->album);
    EXPECT_EQ(t->Genre, expected->genre);
    EXPECT_EQ(t->Composer, expected->composer);
    EXPECT_EQ(t->Comment, expected->comment);
    EXPECT_EQ(t->FileType, expected->filetype);
    EXPECT_EQ(t->Filename, expected->ipod_path);
    EXPECT_EQ(t->FileSize, expected->size);
    EXPECT_EQ(t->TrackLength, static_cast<uint32_t>(expected->tracklen));
    EXPECT_EQ(t->TrackNumber, static_cast<uint32_t>(expected->track_nr));
    EXPECT_EQ(t->TotalTracks, static_cast<uint32_t>(expected->tracks));
    EXPECT_EQ(t->DiscNumber, static_cast<uint32_t>(expected->cd_nr));
    EXPECT_EQ(t->TotalDiscs, static_cast<uint32_t>(expected->cds));
    EXPECT_EQ(t->Year, static_cast<uint32_t>(expected->year));
    EXPECT_EQ(t->BitRate, static_cast<uint32_t>(expected->bitrate));
    // The parsed value keeps the rate in its upper 16 bits, for example 44100 << 16. Shifting
    // right by 16 gives the plain rate that libgpod's field holds.
    EXPECT_EQ(t->SampleRate >> 16, expected->samplerate);
    EXPECT_EQ(t->Rating, expected->rating);
    EXPECT_EQ(t->PlayCount, static_cast<int32_t>(expected->playcount));
    EXPECT_EQ(t->SkipCount, expected->skipcount);
    EXPECT_EQ(t->Bpm, static_cast<uint16_t>(expected->BPM));
    EXPECT_EQ(t->VolumeAdjustment, expected->volume);
    EXPECT_EQ(t->IsPartOfACompilation, expected->compilation != 0);
    EXPECT_EQ(t->MediaType, static_cast<int32_t>(expected->mediatype));
    EXPECT_EQ(t->SeasonNumber, expected->season_nr);
    EXPECT_EQ(t->EpisodeNumber, expected->episode_nr);
    EXPECT_EQ(t->DatabaseId, static_cast<int64_t>(expected->dbid));
  }

  // The playlists of the playlist data set, in the writer's order, with their entries.
  std::map<int64_t, const TiTunesDbPlaylist*> byId;
  // Keying by id lets each expected playlist be found whatever order the parser returns them in.
  for (const auto& p : data.Playlists()) byId[p->fId] = p.get();
  // Four playlists: the master that itdb_playlist_mpl returns plus the three added above.
  ASSERT_EQ(data.Playlists().size(), 4u);
  for (const Itdb_Playlist* expected : {itdb_playlist_mpl(itdb.get()), road, empty, smart}) {
    SCOPED_TRACE(expected->name);
    ASSERT_EQ(byId.count(static_cast<int64_t>(expected->id)), 1u);
    const TiTunesDbPlaylist* p = byId[static_cast<int64_t>(expected->id)];
    EXPECT_EQ(p->fName, expected->name);
    std::vector<int32_t> members;
    // The members are walked in GList order, so fItems must match libgpod's order exactly, repeats
    // included.
    for (GList* m = expected->members; m; m = m->next)
      members.push_back(static_cast<int32_t>(static_cast<Itdb_Track*>(m->data)->id));
    EXPECT_EQ(p->fItems, members);
    EXPECT_EQ(p->fIsSmart, expected->is_spl != 0);
  }
  // The master must be the same object that is keyed under the master's id, not merely a playlist
  // that looks like it.
  EXPECT_EQ(data.MasterPlaylist(), byId[static_cast<int64_t>(itdb_playlist_mpl(itdb.get())->id)]);
  // The "playlist is" rule makes the named playlist a sub-playlist of the smart one.
  const TiTunesDbPlaylist* parsedSmart = byId[static_cast<int64_t>(smart->id)];
  ASSERT_EQ(parsedSmart->fSubPlaylists.size(), 1u);
  EXPECT_EQ(parsedSmart->fSubPlaylists[0]->fName, "Road trip");
  // The link runs both ways: the road playlist also records the smart playlist's id as its parent.
  EXPECT_EQ(byId[static_cast<int64_t>(road->id)]->fParentId, static_cast<int64_t>(smart->id));
  std::remove(file.c_str());
}

}  // namespace
