#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "model/LyMusicDatabase.h"
#include "support/TestDoubles.h"

namespace {

// Runs a function as the database's load.
class TFunctionLoader : public TLyDeviceLoader {
 public:
  explicit TFunctionLoader(std::function<void()> ALoad) : fLoad(std::move(ALoad)) {}
  void Load(const std::shared_ptr<ILyProgress>&) override { fLoad(); }

 private:
  std::function<void()> fLoad;
};

class TFunctionLoaderFactory : public TLyDeviceLoaderFactory {
 public:
  explicit TFunctionLoaderFactory(std::function<void()> ALoad) : fLoad(std::move(ALoad)) {}
  std::unique_ptr<TLyDeviceLoader> CreateLyDeviceLoader() override {
    return std::make_unique<TFunctionLoader>(fLoad);
  }

 private:
  std::function<void()> fLoad;
};

// A playlist that counts how many of its kind are alive.
class TCountedPlaylist : public TLyPlaylist {
 public:
  TCountedPlaylist(int64_t AId, std::string AName, int& ALive)
      : TLyPlaylist(AId, std::move(AName)), fLive(ALive) {
    ++fLive;
  }
  ~TCountedPlaylist() override { --fLive; }

 private:
  int& fLive;
};

// Fills a music database the way the readers do: genres, artists and albums by name, then
// tracks, then playlists whose entries are added in one batch each.
class TLibraryBuilder {
 public:
  explicit TLibraryBuilder(TLyMusicDatabase& ADatabase) : fDatabase(ADatabase) {}

  TLyTrack* Track(const std::string& ATitle, const std::string& AArtist, const std::string& AAlbum,
                  const std::string& AGenre, int32_t ATrackNumber = 1, TLyTrackKind AKind = tkMusic) {
    auto track = std::make_unique<TLyTrack>(fNextId++, ATitle);
    track->SetArtist(Named(*fDatabase.Artists(), AArtist, fNextId));
    track->SetAlbum(Named(*fDatabase.Albums(), AAlbum, fNextId));
    track->SetGenre(Named(*fDatabase.Genres(), AGenre, fNextId));
    track->SetDiscTrackNumber(ATrackNumber);
    track->SetKind(AKind);
    TLyTrack* raw = track.get();
    fDatabase.Tracks()->Add(std::move(track));
    return raw;
  }

  // A top-level playlist with an entry per track (nullptr: an entry without a track), numbered
  // by ADisplayOrder when given, else 0, 1, 2 ...
  TLyPlaylist* Playlist(const std::string& AName, const std::vector<TLyTrack*>& ATracks,
                        const std::vector<int32_t>& ADisplayOrder = {}) {
    auto playlist = std::make_unique<TLyPlaylist>(fNextId++, AName);
    TLyPlaylist* raw = playlist.get();
    fDatabase.Playlists()->Add(std::move(playlist));
    Fill(*raw, ATracks, ADisplayOrder);
    return raw;
  }

  static void Fill(TLyPlaylist& APlaylist, const std::vector<TLyTrack*>& ATracks,
                   const std::vector<int32_t>& ADisplayOrder = {}) {
    auto editor = APlaylist.Items()->BeginUpdate();
    for (std::size_t i = 0; i < ATracks.size(); ++i)
      editor->Add(std::make_unique<TLyPlaylistItem>(
          ATracks[i], ADisplayOrder.empty() ? static_cast<int32_t>(i) : ADisplayOrder[i]));
    APlaylist.Items()->EndUpdate();
  }

 private:
  template <class TList>
  static auto Named(TList& AList, const std::string& AName, int64_t& ANextId)
      -> std::remove_pointer_t<decltype(AList.GetItems(0))>* {
    using TEntity = std::remove_pointer_t<decltype(AList.GetItems(0))>;
    TEntity* found = nullptr;
    if (!AList.TryGetValueByName(AName, found)) {
      auto entity = std::make_unique<TEntity>(ANextId++, AName);
      found = entity.get();
      AList.Add(std::move(entity));
    }
    return found;
  }

  TLyMusicDatabase& fDatabase;
  int64_t fNextId = 100;
};

// The titles of a playlist's view, in view order ("-" for an entry without a track).
std::vector<std::string> Titles(const TLyPlaylistItemList& AItems) {
  std::vector<std::string> titles;
  for (const TLyPlaylistItem* item : AItems.FilteredItems())
    titles.push_back(item->Track() ? item->Track()->Name() : "-");
  return titles;
}

std::vector<int32_t> Positions(const TLyPlaylistItemList& AItems) {
  std::vector<int32_t> positions;
  for (const TLyPlaylistItem* item : AItems.FilteredItems()) positions.push_back(item->DisplayOrderIndex());
  return positions;
}

class MusicModel : public ::testing::Test {
 protected:
  MusicModel() : fDatabase(nullptr, nullptr, nullptr), fBuild(fDatabase) {}

  // Four tracks in which every sort column gives a different order, with no two entries equal on
  // every key of any column.
  TLyPlaylist* FourTrackPlaylist() {
    TLyTrack* zebra = fBuild.Track("Zebra", "Abba", "Gold", "Pop", 2);
    TLyTrack* apple = fBuild.Track("apple", "Abba", "Gold", "Rock", 1);
    TLyTrack* mango = fBuild.Track("Mango", "Cher", "Believe", "Pop", 1);
    TLyTrack* kiwi = fBuild.Track("Kiwi", "Blondie", "Believe", "Pop", 1);
    return fBuild.Playlist("Mix", {zebra, apple, mango, kiwi}, {3, 0, 2, 1});
  }

  TLyMusicDatabase fDatabase;
  TLibraryBuilder fBuild;
};

using TSortCall = void (TLyPlaylistItemList::*)();

// Each column in both directions, each direction both as the first sort by the column and as the
// second (which only reverses), gives the order of a stable sort of the view with the list's
// comparer.
void ExpectEveryColumnSortsAsTheComparer(TLyPlaylistItemList& AItems) {
  const std::vector<std::tuple<TLyPlaylistItemsSortColumn, TSortCall, TSortCall>> columns = {
      {scTitle, &TLyPlaylistItemList::SortByTitleAsc, &TLyPlaylistItemList::SortByTitleDesc},
      {scArtist, &TLyPlaylistItemList::SortByArtistAsc, &TLyPlaylistItemList::SortByArtistDesc},
      {scAlbum, &TLyPlaylistItemList::SortByAlbumAsc, &TLyPlaylistItemList::SortByAlbumDesc},
      {scGenre, &TLyPlaylistItemList::SortByGenreAsc, &TLyPlaylistItemList::SortByGenreDesc},
      {scDisplayOrder, &TLyPlaylistItemList::SortByDisplayOrderAsc,
       &TLyPlaylistItemList::SortByDisplayOrderDesc}};
  for (const TLyPlaylistItemsSortDirection first : {sdAsc, sdDesc})
    for (const auto& [column, asc, desc] : columns)
      for (const TLyPlaylistItemsSortDirection direction : {first, first == sdAsc ? sdDesc : sdAsc}) {
        SCOPED_TRACE(testing::Message()
                     << "column " << column << " direction " << direction << " ranked " << AItems.Ranked());
        std::vector<TLyPlaylistItem*> expected = AItems.FilteredItems();
        const TLyPlaylistItemListSorter sorter(column, direction);
        std::stable_sort(
            expected.begin(), expected.end(),
            [&sorter](const TLyPlaylistItem* A, const TLyPlaylistItem* B) { return sorter(A, B) < 0; });
        (AItems.*(direction == sdAsc ? asc : desc))();
        ASSERT_EQ(AItems.FilteredItems(), expected);
      }
}

TEST_F(MusicModel, SortsByEachColumnInBothDirections) {
  TLyPlaylistItemList& items = *FourTrackPlaylist()->Items();
  // Descending is the exact reverse here because no two entries tie on every key.
  const std::vector<std::tuple<const char*, TSortCall, TSortCall, std::vector<std::string>>> cases = {
      {"display order",
       &TLyPlaylistItemList::SortByDisplayOrderAsc,
       &TLyPlaylistItemList::SortByDisplayOrderDesc,
       {"apple", "Kiwi", "Mango", "Zebra"}},
      // Ordinal: capitals before small letters.
      {"title",
       &TLyPlaylistItemList::SortByTitleAsc,
       &TLyPlaylistItemList::SortByTitleDesc,
       {"Kiwi", "Mango", "Zebra", "apple"}},
      // Artist, then album, then track number.
      {"artist",
       &TLyPlaylistItemList::SortByArtistAsc,
       &TLyPlaylistItemList::SortByArtistDesc,
       {"apple", "Zebra", "Kiwi", "Mango"}},
      // Album, then track number, then artist (Believe: both number 1, Blondie before Cher).
      {"album",
       &TLyPlaylistItemList::SortByAlbumAsc,
       &TLyPlaylistItemList::SortByAlbumDesc,
       {"Kiwi", "Mango", "apple", "Zebra"}},
      // Genre, then artist.
      {"genre",
       &TLyPlaylistItemList::SortByGenreAsc,
       &TLyPlaylistItemList::SortByGenreDesc,
       {"Zebra", "Kiwi", "Mango", "apple"}},
  };
  for (const auto& [name, asc, desc, expected] : cases) {
    SCOPED_TRACE(name);
    (items.*asc)();
    EXPECT_EQ(items.SortDirection(), sdAsc);
    EXPECT_EQ(Titles(items), expected);
    (items.*desc)();
    EXPECT_EQ(items.SortDirection(), sdDesc);
    EXPECT_EQ(Titles(items), std::vector<std::string>(expected.rbegin(), expected.rend()));
  }
}

// Every column in both directions gives the order of a stable sort with the list's comparer,
// each direction both as the first sort by the column and as the second (which only reverses):
// over separate artists, albums and genres that share a name (they tie, and the next key
// decides), names that differ in bytes but not as UTF-16 (broken sequences read as U+FFFD),
// non-ASCII and empty names, track numbers of every size and entries without a track; and over
// a library with too many names and numbers to pack into one key. Each list sorts so before and
// after a loader ranks it (ReserveSortRoom).
TEST_F(MusicModel, EveryColumnSortsAsTheComparersStableSort) {
  std::vector<std::unique_ptr<TLyIdentifiableNamedEntity>> entities;
  std::vector<std::unique_ptr<TLyAlbum>> albums;
  std::vector<std::unique_ptr<TLyTrack>> tracks;
  std::mt19937 random(44);
  const auto pick = [&random](const std::vector<std::string>& AFrom) {
    return AFrom[random() % AFrom.size()];
  };
  const std::vector<std::string> names = {"",
                                          "Abba",
                                          "abba",
                                          "Caf\xC3\xA9",
                                          "Caf\xC3\xA9 long name past its keys",
                                          "\xF0\x9D\x84\x9E",
                                          "\xEF\xBC\xA1",
                                          "Zed",
                                          "Zed and a title longer than 24",
                                          "\xFF",
                                          "\xEF\xBF\xBD"};
  const std::vector<int32_t> numbers = {INT32_MIN, -5, 0, 1, 2, 2, 7, INT32_MAX};

  // Few names, each carried by several separate things.
  std::vector<TLyTrack*> mixed;
  for (int i = 0; i < 300; ++i) {
    if (i % 37 == 0) {
      mixed.push_back(nullptr);
      continue;
    }
    auto track = std::make_unique<TLyTrack>(10000 + i, pick(names));
    entities.push_back(std::make_unique<TLyIdentifiableNamedEntity>(20000 + i, pick(names)));
    track->SetArtist(i % 11 == 0 ? nullptr : entities.back().get());
    albums.push_back(std::make_unique<TLyAlbum>(30000 + i, pick(names)));
    track->SetAlbum(i % 13 == 0 ? nullptr : albums.back().get());
    entities.push_back(std::make_unique<TLyIdentifiableNamedEntity>(40000 + i, pick(names)));
    track->SetGenre(entities.back().get());
    track->SetDiscTrackNumber(numbers[random() % numbers.size()]);
    mixed.push_back(track.get());
    tracks.push_back(std::move(track));
  }
  TLyPlaylistItemList& mixedItems = *fBuild.Playlist("Mixed", mixed)->Items();
  ExpectEveryColumnSortsAsTheComparer(mixedItems);
  mixedItems.ReserveSortRoom();
  ASSERT_TRUE(mixedItems.Ranked());
  ExpectEveryColumnSortsAsTheComparer(mixedItems);

  // Every thing named apart and track numbers over the whole range: too many to pack.
  std::vector<TLyTrack*> apart;
  for (int i = 0; i < 2000; ++i) {
    auto track = std::make_unique<TLyTrack>(50000 + i, pick(names) + std::to_string(random() % 500));
    entities.push_back(
        std::make_unique<TLyIdentifiableNamedEntity>(60000 + i, "Artist " + std::to_string(i)));
    track->SetArtist(entities.back().get());
    albums.push_back(std::make_unique<TLyAlbum>(70000 + i, "Album " + std::to_string(i % 1500)));
    track->SetAlbum(albums.back().get());
    entities.push_back(std::make_unique<TLyIdentifiableNamedEntity>(80000 + i, "Genre " + std::to_string(i)));
    track->SetGenre(entities.back().get());
    track->SetDiscTrackNumber(static_cast<int32_t>(random()));
    apart.push_back(track.get());
    tracks.push_back(std::move(track));
  }
  TLyPlaylistItemList& apartItems = *fBuild.Playlist("Apart", apart)->Items();
  ExpectEveryColumnSortsAsTheComparer(apartItems);
  apartItems.ReserveSortRoom();
  ASSERT_TRUE(apartItems.Ranked());
  ExpectEveryColumnSortsAsTheComparer(apartItems);
}

// The room a loader leaves (ReserveSortRoom) is all that the first sort by a column on another
// thread needs: that sort takes no fresh memory, so a sort whose buffers change without the room
// following fails here instead of turning slow unnoticed. (The sanitizers' allocators report no
// figures to mallinfo2: the plain build is the one that checks.)
TEST_F(MusicModel, TheFirstSortByAColumnAfterALoadTakesNoFreshMemory) {
  constexpr int kTracks = 20000;
  std::vector<TLyTrack*> tracks;
  for (int i = 0; i < kTracks; ++i)
    tracks.push_back(fBuild.Track("Title " + std::to_string((i * 7919) % kTracks),
                                  "Artist " + std::to_string(i % 300), "Album " + std::to_string(i % 900),
                                  "Genre " + std::to_string(i % 20), i % 14));
  TLyPlaylistItemList& items = *fBuild.Playlist("Loaded", tracks)->Items();
  const std::vector<std::pair<const char*, void (TLyPlaylistItemList::*)()>> columns = {
      {"title", &TLyPlaylistItemList::SortByTitleAsc},
      {"artist", &TLyPlaylistItemList::SortByArtistAsc},
      {"album", &TLyPlaylistItemList::SortByAlbumDesc},
      {"genre", &TLyPlaylistItemList::SortByGenreAsc}};
  for (const auto& [name, sort] : columns) {
    // The loader's thread, then the main thread's first sort: each a thread of its own, so
    // neither finds buffers an earlier sort left on it.
    std::thread([&items] {
      items.SortByDisplayOrderAsc();
      items.ReserveSortRoom();
    }).join();
    std::size_t before = 0, after = 0;
    std::thread([&, sort = sort] {
      before = mallinfo2().uordblks;
      (items.*sort)();
      after = mallinfo2().uordblks;
    }).join();
    // Without the room, the key rows alone take 16 bytes or more per entry.
    EXPECT_LT(after > before ? after - before : 0, std::size_t{4} * kTracks) << name;
  }
}

// A loader ranks its list (ReserveSortRoom); whatever changes afterwards sorts as the comparer
// says, never by the ranks as they were: a track given another artist of the list, or one the
// ranks never saw, or another track number; a search and a kind filter narrowing the view; a
// batch adding entries whose titles fall between the ranked ones (the ranks go), and one
// replacing the entries by fewer. Equal entries (the same track twice, and separate tracks alike
// on every key) keep their order.
TEST_F(MusicModel, ARankedListSortsItsEntriesAsTheyAreNow) {
  std::vector<TLyTrack*> tracks = {fBuild.Track("Mango", "Cher", "Believe", "Pop", 1),
                                   fBuild.Track("Mango", "Abba", "Gold", "Pop", 1),
                                   fBuild.Track("Mango", "Cher", "Believe", "Pop", 1),
                                   fBuild.Track("Kiwi", "Blondie", "Believe", "Rock", 3),
                                   fBuild.Track("apple", "Abba", "Gold", "Rock", 2),
                                   fBuild.Track("Zebra", "Cher", "Gold", "Pop", 2),
                                   fBuild.Track("Kiwi", "Blondie", "Parallel", "Pop", 1, tkPodcast)};
  tracks.push_back(tracks[0]);
  tracks.push_back(nullptr);
  TLyPlaylist& playlist = *fBuild.Playlist("Loaded", tracks);
  TLyPlaylistItemList& items = *playlist.Items();
  items.ReserveSortRoom();
  ASSERT_TRUE(items.Ranked());
  {
    SCOPED_TRACE("as ranked");
    ExpectEveryColumnSortsAsTheComparer(items);
  }
  items.SortByTitleAsc();
  EXPECT_EQ(Titles(items), (std::vector<std::string>{"-", "Kiwi", "Kiwi", "Mango", "Mango", "Mango", "Mango",
                                                     "Zebra", "apple"}));

  // The second Mango moves from Abba to Cher: it ties with the first on every title key now.
  tracks[1]->SetArtist(tracks[0]->Artist());
  tracks[1]->SetAlbum(tracks[0]->Album());
  tracks[3]->SetDiscTrackNumber(-4);
  EXPECT_TRUE(items.Ranked()) << "the entries are the same";
  {
    SCOPED_TRACE("tracks changed");
    ExpectEveryColumnSortsAsTheComparer(items);
  }
  // An artist made after the ranking, before every other.
  TLyTrack* newcomer = fBuild.Track("Aardvark", "Aaron", "Believe", "Pop", 1);
  tracks[6]->SetArtist(newcomer->Artist());
  {
    SCOPED_TRACE("an artist never ranked");
    ExpectEveryColumnSortsAsTheComparer(items);
  }
  tracks[6]->SetArtist(tracks[3]->Artist());
  {
    SCOPED_TRACE("narrowed");
    items.SetFilter("Believe");
    EXPECT_EQ(items.GetCount(), 5);
    ExpectEveryColumnSortsAsTheComparer(items);
    items.SetFilter("");
    items.SetTrackKinds(TLyTrackKinds{tkMusic});
    EXPECT_EQ(items.GetCount(), 8);
    ExpectEveryColumnSortsAsTheComparer(items);
    items.SetTrackKinds(TLyTrackKinds());
  }

  TLibraryBuilder::Fill(playlist, {fBuild.Track("Lime", "Blondie", "Gold", "Pop", 1), tracks[4]});
  EXPECT_FALSE(items.Ranked());
  {
    SCOPED_TRACE("entries added");
    ExpectEveryColumnSortsAsTheComparer(items);
  }
  items.ReserveSortRoom();
  ASSERT_TRUE(items.Ranked());
  {
    SCOPED_TRACE("ranked again");
    ExpectEveryColumnSortsAsTheComparer(items);
  }
  auto editor = items.BeginUpdate();
  editor->Clear();
  for (TLyTrack* track : {tracks[5], tracks[0], tracks[2]})
    editor->Add(std::make_unique<TLyPlaylistItem>(track, 0));
  items.EndUpdate();
  EXPECT_FALSE(items.Ranked());
  {
    SCOPED_TRACE("entries replaced");
    ExpectEveryColumnSortsAsTheComparer(items);
  }
}

// Playlist entries keep no identifier table of their own until one is looked up; the lookup then
// finds each entry, and after the entries are replaced it finds the new ones, not the old.
TEST_F(MusicModel, PlaylistEntriesAreFoundByIdentifier) {
  TLyPlaylist& mix = *FourTrackPlaylist();
  TLyPlaylistItemList& items = *mix.Items();
  for (TLyPlaylistItem* entry : items.AllItems()) {
    TLyPlaylistItem* found = nullptr;
    ASSERT_TRUE(items.TryGetValue(entry->Id(), found));
    EXPECT_EQ(found, entry);
  }
  TLyPlaylistItem* found = nullptr;
  EXPECT_FALSE(items.TryGetValue(-5, found));

  const int64_t old = items.AllItems()[0]->Id();
  TLyTrack* track = items.AllItems()[0]->Track();
  auto editor = items.BeginUpdate();
  editor->Clear();
  items.EndUpdate();
  TLibraryBuilder::Fill(mix, {track, nullptr});
  EXPECT_FALSE(items.TryGetValue(old, found));
  ASSERT_EQ(items.AllItems().size(), 2u);
  ASSERT_TRUE(items.TryGetValue(items.AllItems()[1]->Id(), found));
  EXPECT_EQ(found->Track(), nullptr);
  ASSERT_TRUE(items.TryGetValue(items.AllItems()[0]->Id(), found));
  EXPECT_EQ(found->Track(), track);
}

TEST_F(MusicModel, NewListsSortByDisplayOrderAfterEveryBatch) {
  TLyPlaylistItemList& items = *FourTrackPlaylist()->Items();
  EXPECT_EQ(items.SortColumn(), scDisplayOrder);
  EXPECT_EQ(Positions(items), (std::vector<int32_t>{0, 1, 2, 3}));
}

TEST_F(MusicModel, TitlesCompareByUtf16CodeUnits) {
  // UTF-16 puts a character beyond U+FFFF (a surrogate pair) before U+FF21, although its UTF-8
  // bytes sort after; differences behind a common non-ASCII prefix, and a text that is the start
  // of another, sort as in UTF-16 too.
  std::vector<TLyTrack*> tracks;
  for (const char* title :
       {"\xEF\xBC\xA1", "\xF0\x9D\x84\x9E", "Caf\xC3\xA9 a", "Caf\xC3\xA9 B", "\xC3\x89", "Ab", "Abc", "Z"})
    tracks.push_back(fBuild.Track(title, "A", "A", "A"));
  TLyPlaylistItemList& items = *fBuild.Playlist("Titles", tracks)->Items();
  items.SortByTitleAsc();
  EXPECT_EQ(Titles(items), (std::vector<std::string>{"Ab", "Abc", "Caf\xC3\xA9 B", "Caf\xC3\xA9 a", "Z",
                                                     "\xC3\x89", "\xF0\x9D\x84\x9E", "\xEF\xBC\xA1"}));
}

TEST_F(MusicModel, EntriesWithoutATrackOrItsEntitiesSortAsEmptyKeys) {
  TLyTrack* kiwi = fBuild.Track("Kiwi", "Blondie", "Believe", "Pop");
  TLyTrack* bare = fBuild.Track("Bare", "x", "x", "x");
  bare->SetArtist(nullptr);
  bare->SetAlbum(nullptr);
  bare->SetGenre(nullptr);
  TLyPlaylistItemList& items = *fBuild.Playlist("Odd", {kiwi, nullptr, bare})->Items();
  const std::vector<std::tuple<TSortCall, TSortCall, std::vector<std::string>>> cases = {
      {&TLyPlaylistItemList::SortByTitleAsc, &TLyPlaylistItemList::SortByTitleDesc, {"-", "Bare", "Kiwi"}},
      {&TLyPlaylistItemList::SortByArtistAsc, &TLyPlaylistItemList::SortByArtistDesc, {"-", "Bare", "Kiwi"}},
      {&TLyPlaylistItemList::SortByAlbumAsc, &TLyPlaylistItemList::SortByAlbumDesc, {"-", "Bare", "Kiwi"}},
      {&TLyPlaylistItemList::SortByGenreAsc, &TLyPlaylistItemList::SortByGenreDesc, {"-", "Bare", "Kiwi"}},
  };
  for (const auto& [asc, desc, expected] : cases) {
    (items.*asc)();
    EXPECT_EQ(Titles(items), expected);
    (items.*desc)();
    EXPECT_EQ(Titles(items), std::vector<std::string>(expected.rbegin(), expected.rend()));
  }
  // Neither is indexed by what it lacks, and neither breaks the search.
  items.SetFilter("Bare");
  EXPECT_EQ(Titles(items), std::vector<std::string>{"Bare"});
  items.SetFilter("Blondie");
  EXPECT_EQ(Titles(items), std::vector<std::string>{"Kiwi"});
}

TEST_F(MusicModel, KindFilterHidesOtherKindsButNeverEntriesWithoutATrack) {
  TLyTrack* song = fBuild.Track("Song", "A", "A", "A", 1, tkMusic);
  TLyTrack* book = fBuild.Track("Book", "A", "A", "A", 2, tkAudioBook);
  TLyTrack* show = fBuild.Track("Show", "A", "A", "A", 3, tkTvShow);
  TLyPlaylistItemList& items = *fBuild.Playlist("Master", {song, book, nullptr, show})->Items();
  int applied = 0;
  items.OnFilterApplied().AddHandler([&](void*) { ++applied; });

  items.SetTrackKinds({tkMusic});
  EXPECT_EQ(Titles(items), (std::vector<std::string>{"Song", "-"}));
  EXPECT_EQ(items.AllItems().size(), 4u);  // hidden, not removed
  EXPECT_EQ(applied, 1);

  items.SetTrackKinds({tkMusic});  // the same set: nothing happens
  EXPECT_EQ(applied, 1);

  items.SetTrackKinds({tkAudioBook, tkTvShow});
  EXPECT_EQ(Titles(items), (std::vector<std::string>{"Book", "-", "Show"}));

  items.SetTrackKinds({});
  EXPECT_EQ(Titles(items), (std::vector<std::string>{"Song", "Book", "-", "Show"}));
  EXPECT_EQ(applied, 3);
}

// A name stored decomposed (a letter, then its accent) is found by the composed one typed, and
// the other way round; an accent is still not its letter.
TEST_F(MusicModel, SearchFindsNamesStoredDecomposedOrComposed) {
  TLyTrack* halo = fBuild.Track("Halo", "Beyonce\u0301", "I Am", "Pop", 1, tkMusic);
  TLyTrack* hoppipolla = fBuild.Track("Hoppi\u0301polla", "Sigur R\u00f3s", "Takk", "Post-rock", 1, tkMusic);
  TLyPlaylistItemList& items = *fBuild.Playlist("All", {halo, hoppipolla})->Items();
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"beyonc\u00e9", {"Halo"}},
      {"BEYONCE\u0301", {"Halo"}},
      {"ro\u0301s", {"Hoppi\u0301polla"}},
      {"hopp\u00edpolla", {"Hoppi\u0301polla"}},
      {"beyonce", {}},
  };
  for (const auto& [filter, titles] : cases) {
    items.SetFilter(filter);
    EXPECT_EQ(Titles(items), titles) << filter;
  }
}

TEST_F(MusicModel, SearchUsesTheWordIndexThenSortsAndFiltersByKind) {
  TLyTrack* one = fBuild.Track("Dancing Queen", "Abba", "Gold", "Pop", 1, tkMusic);
  TLyTrack* two = fBuild.Track("Waterloo", "Abba", "Gold", "Pop", 2, tkMusicVideo);
  TLyTrack* three = fBuild.Track("Believe", "Cher", "Believe", "Dance-Pop", 1, tkMusic);
  TLyTrack* four = fBuild.Track("Heart of Glass", "Blondie", "Parallel Lines", "Rock", 1, tkMusic);
  TLyPlaylistItemList& items = *fBuild.Playlist("All", {one, two, three, four})->Items();
  items.SortByTitleDesc();

  items.SetFilter("abba");  // artist
  EXPECT_EQ(Titles(items), (std::vector<std::string>{"Waterloo", "Dancing Queen"}));
  items.SetFilter("pop");  // genre, also as part of "Dance-Pop"
  EXPECT_EQ(Titles(items), (std::vector<std::string>{"Waterloo", "Dancing Queen", "Believe"}));
  items.SetFilter("lines glass");  // album and title words, both needed
  EXPECT_EQ(Titles(items), std::vector<std::string>{"Heart of Glass"});
  items.SetFilter("gold queen");
  EXPECT_EQ(Titles(items), std::vector<std::string>{"Dancing Queen"});
  items.SetFilter("nothing-like-it");
  EXPECT_EQ(items.GetCount(), 0);

  items.SetFilter("abba");
  items.SetTrackKinds({tkMusic});
  EXPECT_EQ(Titles(items), std::vector<std::string>{"Dancing Queen"});

  // Sorting afterwards keeps the search and the kinds.
  items.SetFilter("pop");
  items.SortByTitleAsc();
  EXPECT_EQ(Titles(items), (std::vector<std::string>{"Believe", "Dancing Queen"}));

  // A hidden entry is still found by identifier.
  TLyPlaylistItem* hidden = items.AllItems()[1];
  TLyPlaylistItem* found = nullptr;
  EXPECT_TRUE(items.TryGetValue(hidden->Id(), found));
  EXPECT_EQ(found, hidden);
}

TEST_F(MusicModel, ResetDisplayOrderNumbersTheViewAsShown) {
  TLyPlaylistItemList& items = *FourTrackPlaylist()->Items();
  items.SortByArtistAsc();
  items.ResetDisplayOrderOnItems();
  EXPECT_EQ(Positions(items), (std::vector<int32_t>{0, 1, 2, 3}));
  items.SortByDisplayOrderDesc();
  EXPECT_EQ(Titles(items), (std::vector<std::string>{"Mango", "Kiwi", "Zebra", "apple"}));
}

TEST_F(MusicModel, ASecondClickOnAColumnGivesTheOtherDirectionOfAStableSort) {
  // Entries equal on every key are told apart by their positions.
  TLyTrack* same = fBuild.Track("Same", "A", "G", "Pop", 1, tkMusic);
  TLyTrack* book = fBuild.Track("Same", "A", "G", "Pop", 1, tkAudioBook);
  TLyTrack* other = fBuild.Track("Other", "A", "G", "Pop", 1, tkMusic);
  TLyPlaylistItemList& items = *fBuild.Playlist("Mix", {same, other, book, same})->Items();
  items.SortByTitleAsc();
  EXPECT_EQ(Positions(items), (std::vector<int32_t>{1, 0, 2, 3}));
  items.SortByTitleDesc();
  EXPECT_EQ(Positions(items), (std::vector<int32_t>{0, 2, 3, 1}));
  // The kind filter re-sorts, then drops the audiobook; the other direction is still whole.
  items.SetTrackKinds({tkMusic});
  EXPECT_EQ(Positions(items), (std::vector<int32_t>{0, 3, 1}));
  items.SortByTitleAsc();
  EXPECT_EQ(Positions(items), (std::vector<int32_t>{1, 0, 3}));
}

TEST_F(MusicModel, RenumberedEntriesSortByTheirNewPositions) {
  TLyTrack* a = fBuild.Track("A", "A", "A", "A");
  TLyTrack* b = fBuild.Track("B", "A", "A", "A");
  TLyTrack* c = fBuild.Track("C", "A", "A", "A");
  TLyPlaylistItemList& items = *fBuild.Playlist("Equal", {a, b, c}, {0, 0, 0})->Items();
  items.SortByDisplayOrderAsc();
  items.ResetDisplayOrderOnItems();
  items.SortByDisplayOrderDesc();
  EXPECT_EQ(Titles(items), (std::vector<std::string>{"C", "B", "A"}));
}

TEST_F(MusicModel, LooksEntitiesUpByIdentifierAndExactName) {
  TLyTrack* kiwi = fBuild.Track("Kiwi", "Blondie", "Believe", "Pop");
  TLyPlaylist* playlist = fBuild.Playlist("Fruit", {kiwi});

  EXPECT_EQ(fDatabase.Tracks()->GetItemsById(kiwi->Id()), kiwi);
  EXPECT_EQ(fDatabase.Artists()->GetItemsByName("Blondie"), kiwi->Artist());
  EXPECT_EQ(fDatabase.Albums()->GetItemsByName("Believe"), kiwi->Album());
  EXPECT_EQ(fDatabase.Genres()->GetItemsByName("Pop"), kiwi->Genre());
  EXPECT_FALSE(fDatabase.Genres()->ContainsName("pop"));  // exact case
  EXPECT_THROW(fDatabase.Artists()->GetItemsByName("blondie"), EListError);
  EXPECT_EQ(fDatabase.Playlists()->GetItemsById(playlist->Id()), playlist);
  EXPECT_THROW(fDatabase.Tracks()->GetItemsById(-5), EListError);
  EXPECT_THROW(playlist->Items()->GetItems(1), EArgumentOutOfRangeException);

  // Entries take fresh identifiers and no name.
  TLyPlaylistItem* entry = playlist->Items()->GetItems(0);
  EXPECT_TRUE(entry->Name().empty());
  EXPECT_NE(entry->Id(), TLyPlaylistItem(kiwi, 0).Id());
}

TEST_F(MusicModel, FolderTakesTheVisibleEntriesOfItsSubPlaylistsInOrder) {
  TLyTrack* a = fBuild.Track("A", "x", "x", "x", 1, tkMusic);
  TLyTrack* b = fBuild.Track("B", "x", "x", "x", 2, tkAudioBook);
  TLyTrack* c = fBuild.Track("C", "x", "x", "x", 3, tkMusic);
  TLyTrack* d = fBuild.Track("D", "x", "x", "x", 4, tkMusic);
  TLyPlaylist* folder = fBuild.Playlist("Folder", {d});  // its own entries are replaced
  TLyPlaylist* first = fBuild.Playlist("First", {a, b, c});
  TLyPlaylist* second = fBuild.Playlist("Second", {c, a});
  folder->SubPlaylists()->Add(first);
  folder->SubPlaylists()->Add(second);

  folder->LoadSubPlaylistItemsIntoSelf();
  EXPECT_EQ(Titles(*folder->Items()), (std::vector<std::string>{"A", "B", "C", "C", "A"}));
  EXPECT_EQ(Positions(*folder->Items()), (std::vector<int32_t>{0, 1, 2, 3, 4}));

  first->Items()->SetTrackKinds({tkMusic});
  second->Items()->SortByTitleAsc();
  folder->LoadSubPlaylistItemsIntoSelf();
  EXPECT_EQ(Titles(*folder->Items()), (std::vector<std::string>{"A", "C", "A", "C"}));

  // A playlist without sub-playlists keeps its entries.
  first->LoadSubPlaylistItemsIntoSelf();
  EXPECT_EQ(first->Items()->AllItems().size(), 3u);
}

TEST_F(MusicModel, NestedFoldersFillBottomUp) {
  TLyTrack* a = fBuild.Track("A", "x", "x", "x");
  TLyTrack* b = fBuild.Track("B", "x", "x", "x");
  TLyPlaylist* top = fBuild.Playlist("Top", {});
  TLyPlaylist* inner = fBuild.Playlist("Inner", {});
  TLyPlaylist* leafA = fBuild.Playlist("LeafA", {a});
  TLyPlaylist* leafB = fBuild.Playlist("LeafB", {b, a});
  inner->SubPlaylists()->Add(leafA);
  inner->SubPlaylists()->Add(leafB);
  top->SubPlaylists()->Add(inner);
  top->SubPlaylists()->Add(leafB);
  top->LoadSubPlaylistItemsIntoSelf();
  EXPECT_EQ(Titles(*inner->Items()), (std::vector<std::string>{"A", "B", "A"}));
  EXPECT_EQ(Titles(*top->Items()), (std::vector<std::string>{"A", "B", "A", "B", "A"}));
}

TEST_F(MusicModel, SubPlaylistCyclesFromTheDeviceEndTheFolderFill) {
  TLyTrack* a = fBuild.Track("A", "x", "x", "x");
  TLyTrack* b = fBuild.Track("B", "x", "x", "x");
  TLyPlaylist* one = fBuild.Playlist("One", {});
  TLyPlaylist* two = fBuild.Playlist("Two", {});
  TLyPlaylist* leaf = fBuild.Playlist("Leaf", {a, b});
  // One holds Two, Two holds One back and a leaf; Two also holds itself.
  one->SubPlaylists()->Add(two);
  two->SubPlaylists()->Add(one);
  two->SubPlaylists()->Add(two);
  two->SubPlaylists()->Add(leaf);
  one->SetParent(two);
  two->SetParent(one);

  one->LoadSubPlaylistItemsIntoSelf();
  EXPECT_EQ(Titles(*two->Items()), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(Titles(*one->Items()), (std::vector<std::string>{"A", "B"}));
  two->LoadSubPlaylistItemsIntoSelf();
  EXPECT_EQ(Titles(*two->Items()), (std::vector<std::string>{"A", "B"}));
}

TEST_F(MusicModel, ADeepChainOfFoldersDoesNotExhaustTheStack) {
  TLyTrack* a = fBuild.Track("A", "x", "x", "x");
  TLyPlaylist* top = fBuild.Playlist("0", {});
  TLyPlaylist* current = top;
  for (int depth = 1; depth < 5000; ++depth) {
    TLyPlaylist* next = fBuild.Playlist(std::to_string(depth), {});
    current->SubPlaylists()->Add(next);
    current = next;
  }
  TLibraryBuilder::Fill(*current, {a});
  top->LoadSubPlaylistItemsIntoSelf();
  EXPECT_EQ(Titles(*top->Items()), std::vector<std::string>{"A"});
}

TEST(MusicPlaylistList, ExtractedPlaylistsStayAliveUntilTheOwningListClearsThem) {
  int live = 0;
  {
    TLyPlaylistList list;
    auto* master = new TCountedPlaylist(1, "Library", live);
    list.Add(std::unique_ptr<TLyPlaylist>(master));
    list.SetMaster(master);
    auto* folder = new TCountedPlaylist(2, "Folder", live);
    list.Add(std::unique_ptr<TLyPlaylist>(folder));
    auto* child = new TCountedPlaylist(3, "Child", live);
    list.Add(std::unique_ptr<TLyPlaylist>(child));
    folder->SubPlaylists()->Add(child);
    child->SetParent(folder);

    EXPECT_EQ(list.Extract(int64_t{3}), child);
    EXPECT_EQ(list.GetCount(), 2);
    EXPECT_EQ(list.ExtractedCount(), 1);
    EXPECT_EQ(list.GetItemsById(3), child);  // lookups still find it during the load
    EXPECT_EQ(live, 3);

    list.Clear();
    EXPECT_EQ(live, 0);
    EXPECT_EQ(list.Master(), nullptr);  // not left pointing at a freed playlist
    EXPECT_EQ(list.ExtractedCount(), 0);

    // Freed with the list as well.
    list.Add(std::make_unique<TCountedPlaylist>(4, "Again", live));
    list.Extract(int64_t{4});
    EXPECT_EQ(live, 1);
  }
  EXPECT_EQ(live, 0);

  // A folder's sub-playlist list does not own its playlists: it only removes them.
  TCountedPlaylist kept(5, "Kept", live);
  {
    TLyPlaylistRefList view;
    view.Add(&kept);
    EXPECT_EQ(view.Extract(&kept), &kept);
    EXPECT_EQ(view.GetCount(), 0);
    view.Add(&kept);
  }
  EXPECT_EQ(live, 1);
}

TEST(MusicDatabase, ClearEmptiesEveryListAndForgetsTheMaster) {
  std::shared_ptr<TRecordingDebugLog> log = std::make_shared<TRecordingDebugLog>();
  int loads = 0;
  TLyMusicDatabase* target = nullptr;
  TLyMusicDatabase database(log, nullptr, std::make_unique<TFunctionLoaderFactory>([&] {
                              ++loads;
                              TLibraryBuilder build(*target);
                              TLyTrack* a = build.Track("A", "Artist", "Album", "Genre");
                              TLyPlaylist* master = build.Playlist("Library", {a});
                              master->SetIsMaster(true);
                              target->Playlists()->SetMaster(master);
                              TLyPlaylist* folder = build.Playlist("Folder", {});
                              TLyPlaylist* child = build.Playlist("Child", {a});
                              folder->SubPlaylists()->Add(child);
                              child->SetParent(folder);
                              target->Playlists()->Extract(child);
                              folder->LoadSubPlaylistItemsIntoSelf();
                            }));
  target = &database;
  EXPECT_EQ(database.GetStatus(), dsNotLoaded);
  database.Load(nullptr);
  ASSERT_EQ(database.GetStatus(), dsLoaded);
  EXPECT_EQ(database.Playlists()->GetCount(), 2);  // the master stays in the list
  ASSERT_NE(database.Playlists()->Master(), nullptr);
  EXPECT_TRUE(database.Playlists()->Master()->IsMaster());
  EXPECT_EQ(database.Playlists()->GetItems(1)->Items()->GetCount(), 1);

  database.Clear();
  EXPECT_EQ(database.GetStatus(), dsNotLoaded);
  EXPECT_EQ(database.Playlists()->GetCount(), 0);
  EXPECT_EQ(database.Playlists()->ExtractedCount(), 0);
  EXPECT_EQ(database.Playlists()->Master(), nullptr);
  EXPECT_EQ(database.Tracks()->GetCount(), 0);
  EXPECT_EQ(database.Genres()->GetCount(), 0);
  EXPECT_EQ(database.Artists()->GetCount(), 0);
  EXPECT_EQ(database.Albums()->GetCount(), 0);

  database.Load(nullptr);  // loads afresh
  EXPECT_EQ(loads, 2);
  EXPECT_EQ(database.Tracks()->GetCount(), 1);
  EXPECT_TRUE(log->Exceptions().empty());
}

TEST(MusicTrackKinds, BitNStandsForTheKindWithValueN) {
  EXPECT_EQ((TLyTrackKinds{tkUnknown}.Bits()), 0x0001);
  EXPECT_EQ((TLyTrackKinds{tkMusic, tkMusicVideo}.Bits()), 0x0012);
  EXPECT_EQ((TLyTrackKinds{tkiTunesU}.Bits()), 0x0400);
  EXPECT_TRUE(TLyTrackKinds::FromBits(0x0100).Contains(tkRingtone));
  EXPECT_FALSE(TLyTrackKinds::FromBits(0x0100).Contains(tkVoiceMemo));
}

}  // namespace

// Tracks and playlist entries live in the block pool: a large library's memory goes back when the
// database is cleared, and loading it again does not pile blocks up.
TEST(MusicDatabaseMemory, ClearingALargeLibraryGivesItsBlocksBack) {
  auto log = std::make_shared<TRecordingDebugLog>();
  TLyMusicDatabase database(log, nullptr, nullptr);
  const std::size_t before = TLyBlockPool::BlockCount();
  auto load = [&] {
    // On a thread of its own, as a loader runs; its hold on its last block ends with it.
    std::thread([&] {
      TLibraryBuilder build(database);
      std::vector<TLyTrack*> tracks;
      for (int i = 0; i < 20000; ++i)
        tracks.push_back(build.Track("Track " + std::to_string(i), "Artist", "Album", "Genre", i % 20));
      build.Playlist("Library", tracks);
    }).join();
  };
  load();
  const std::size_t loaded = TLyBlockPool::BlockCount();
  EXPECT_GT(loaded, before + 2);
  ASSERT_EQ(database.Playlists()->GetItems(0)->Items()->GetCount(), 20000);
  EXPECT_EQ(database.Playlists()->GetItems(0)->Items()->GetItems(19999)->Track()->Name(), "Track 19999");
  database.Clear();
  EXPECT_EQ(TLyBlockPool::BlockCount(), before);
  load();
  EXPECT_EQ(TLyBlockPool::BlockCount(), loaded);
  database.Clear();
  EXPECT_EQ(TLyBlockPool::BlockCount(), before);
}
