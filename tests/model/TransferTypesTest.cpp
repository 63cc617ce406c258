/*
 * Checks three transfer types. It checks the bit layout of media-type sets. It checks the iTunes
 * import state, which keeps imported playlists in insertion order with a lookup by persistent id
 * and refuses duplicate ids. It checks that a playlist tree holds its child playlists and items
 * while items may point at a shared track.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "model/ListErrors.h"
#include "model/TransferTypes.h"

namespace {

// Returns a unique_ptr because AddImportedPlaylist takes ownership of the playlist.
std::unique_ptr<TImportediTunesPlaylist> Imported(const std::string& AName, int64_t APersistentId) {
  return std::make_unique<TImportediTunesPlaylist>(AName, APersistentId);
}

TEST(TransferTypes, MediaTypeSetBitsFollowTheOrdinals) {
  // Each member sets bit 1 << ordinal: mtMusic gives 0x2, so its ordinal is 1.
  EXPECT_EQ((TMediaTypes{mtMusic}.Bits()), 0x2);
  // 0x1C is 0x4 | 0x8 | 0x10, which are ordinals 2, 3 and 4.
  EXPECT_EQ((TMediaTypes{mtAudiobook, mtRingtone, mtMovie}.Bits()), 0x1C);
  EXPECT_EQ((TMediaTypes{mtPhoto}.Bits()), 0x80);
  // 0x3C00 sets bits 10 through 13, one for each of the four types.
  EXPECT_EQ((TMediaTypes{mtContact, mtChat, mtVoicemail, mtNote}.Bits()), 0x3C00);
}

TEST(TiTunesImportState, KeepsInsertionOrderAndFindsByPersistentId) {
  TiTunesImportState state;
  state.AddImportedPlaylist(Imported("Party", -7));
  state.AddImportedPlaylist(Imported("Road", 1234567890123LL));
  state.AddImportedPlaylist(Imported("Chill", 42));
  // Positions follow insertion order: Party 0, Road 1, Chill 2.
  ASSERT_EQ(state.ImportedPlaylistCount(), 3);
  EXPECT_EQ(state.GetImportedPlaylists(1)->Name(), "Road");
  EXPECT_TRUE(state.ContainsImportedPlaylist(-7));
  EXPECT_FALSE(state.ContainsImportedPlaylist(7));
  // Both persistent-id lookups give nullptr for an id that is absent, as 371 shows, rather than
  // throwing.
  ASSERT_NE(state.ImportedPlaylistsByPersistentId(42), nullptr);
  EXPECT_EQ(state.ImportedPlaylistsByPersistentId(42)->Name(), "Chill");
  EXPECT_EQ(state.GetImportedPlaylistsByPersistentId(43), nullptr);
  // Index 3 equals the count, and it is refused with an exception just as a negative index is.
  EXPECT_THROW(state.GetImportedPlaylists(3), EArgumentOutOfRangeException);
  EXPECT_THROW(state.GetImportedPlaylists(-1), EArgumentOutOfRangeException);

  // Removing by persistent id closes the gap, so Chill moves from position 2 to 1.
  state.RemoveImportedPlaylist(1234567890123LL);
  EXPECT_EQ(state.ImportedPlaylistCount(), 2);
  EXPECT_EQ(state.GetImportedPlaylists(1)->Name(), "Chill");
  EXPECT_FALSE(state.ContainsImportedPlaylist(1234567890123LL));

  state.RemoveImportedPlaylist(99);  // not there: nothing changes
  EXPECT_EQ(state.ImportedPlaylistCount(), 2);

  state.Clear();
  EXPECT_EQ(state.ImportedPlaylistCount(), 0);
  EXPECT_FALSE(state.ContainsImportedPlaylist(-7));
  state.AddImportedPlaylist(Imported("Party", -7));  // the index was emptied too
  EXPECT_EQ(state.ImportedPlaylistCount(), 1);
}

// A repeated persistent id throws EListError with exactly this message, and the first playlist
// stays in both the ordered list and the id lookup.
TEST(TiTunesImportState, ASecondPlaylistWithTheSameIdentifierIsRefused) {
  TiTunesImportState state;
  state.AddImportedPlaylist(Imported("First", 5));
  try {
    state.AddImportedPlaylist(Imported("Second", 5));  // freed with the refusal
    FAIL() << "no error";
  } catch (const EListError& e) {
    EXPECT_STREQ(e.what(), "Duplicates not allowed");
  }
  ASSERT_EQ(state.ImportedPlaylistCount(), 1);
  EXPECT_EQ(state.ImportedPlaylistsByPersistentId(5)->Name(), "First");
  EXPECT_EQ(state.GetImportedPlaylists(0)->Name(), "First");
}

TEST(TransferTypes, PlaylistTreeOwnsItsChildrenAndItems) {
  TTrackMetaData track;
  track.MediaType = mtMusic;
  TPlaylist party;
  party.SetId(9);
  party.SetName("Party");
  for (const char* name : {"A", "B"}) {
    auto child = std::make_unique<TPlaylist>();
    child->SetName(name);
    auto item = std::make_unique<TPlaylistItem>();
    // TPlaylistItem::Track is a plain pointer to a track not owned by the tree; track is declared
    // before party, so it is destroyed after party.
    item->Track = &track;  // both children refer to one track item
    child->Items().Add(std::move(item));
    party.ChildPlaylists().Add(std::move(child));
  }
  ASSERT_EQ(party.ChildPlaylists().Count(), 2);
  EXPECT_EQ(party.ChildPlaylists()[1]->Name(), "B");
  // This compares pointers, so both children point at the same track object.
  EXPECT_EQ(party.ChildPlaylists()[0]->Items()[0]->Track, party.ChildPlaylists()[1]->Items()[0]->Track);
}

}  // namespace
