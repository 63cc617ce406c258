// The music model with a large library: N tracks (the first argument: 10,000 for a quick run,
// 100,000 as the reference, 50k to 400k for the growth), N x 8% albums, N x 3% artists and 500
// playlists (some of them folders), filled the way the music readers fill it; then sorting the
// master playlist of 100,000 tracks by each column. Every fill starts from a heap handed back to
// the system, so each one pays for its fresh pages alike and the time does not depend on how
// many iterations ran. Goals: filling well under one second, and well under 200 MB
// held by the filled database. The library is generated: names from a common word list with a
// Zipf-like spread plus a long tail of made-up words.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "BenchReport.h"
#include "model/IdGenerator.h"
#include "model/LyMusicDatabase.h"

namespace {

// Of the 500 playlists the first 25 are folders, the next 100 (indices 25 to 124) are their
// children, and the other 375 stand at the top level.
constexpr int kPlaylistCount = 500;
constexpr int kFolderCount = 25;  // each holding kChildrenPerFolder of the playlists
constexpr int kChildrenPerFolder = 4;

// The order sets each word's weight: the word at index i is drawn with weight 1/(i+1), so "the"
// comes twice as often as "love" and three times as often as "you"; some entries are UTF-8 or
// digits, which Phrase does not capitalise.
const char* const kCommonWords[] = {
    "the",   "love",  "you",     "me",    "my",     "i",        "a",     "in",    "of",    "to",
    "and",   "your",  "night",   "heart", "it",     "on",       "all",   "be",    "baby",  "time",
    "way",   "no",    "one",     "man",   "down",   "blue",     "home",  "girl",  "dance", "little",
    "world", "life",  "like",    "don't", "go",     "come",     "light", "dream", "day",   "away",
    "good",  "song",  "feel",    "back",  "out",    "fire",     "we",    "up",    "rain",  "sun",
    "stay",  "gone",  "live",    "rock",  "sweet",  "summer",   "sky",   "river", "road",  "city",
    "moon",  "stars", "dark",    "shine", "heaven", "gold",     "wild",  "free",  "run",   "angel",
    "soul",  "fly",   "remix",   "edit",  "radio",  "acoustic", "Zoë",   "Björk", "Café",  "Mañana",
    "Noël",  "déjà",  "Corazón", "1965",  "1984",   "2009",     "part",  "ii",    "intro", "reprise"};

// Each of these 28 genres becomes one genre entity, taking ids 1000 to 1027 in Generate.
const char* const kGenres[] = {"Rock",       "Pop",     "Alternative", "Hip-Hop/Rap",
                               "R&B/Soul",   "Jazz",    "Classical",   "Electronic",
                               "Dance",      "Country", "Folk",        "Blues",
                               "Reggae",     "Metal",   "Punk",        "Singer/Songwriter",
                               "Soundtrack", "World",   "Latin",       "Indie Rock",
                               "Ambient",    "Funk",    "Gospel",      "Spoken Word",
                               "Podcast",    "K-Pop",   "Chanson",     "Audiobooks"};

// All lowercase ASCII, so the uppercasing in the TGenerator constructor is exact; from these come
// 2 to 4 syllable made-up words.
const char* const kSyllables[] = {"ka",  "lo",  "mi",  "ren", "tas", "vor", "el",  "an",
                                  "dri", "sel", "mo",  "ra",  "ne",  "tho", "vi",  "zu",
                                  "qua", "ber", "lin", "gor", "fa",  "shi", "pel", "dan"};

// What a reader gets from the device, before it becomes model objects.
struct TSourceTrack {
  int64_t fId;
  std::string fTitle;
  std::string fLocation;
  // Each of these refers to an id in TSourceLibrary's genre, artist or album list; Generate always
  // gives the ids of one album, never a mix.
  int64_t fGenreId, fArtistId, fAlbumId;
  int64_t fFileSize;
  int32_t fDurationMs, fTrackNumber, fTrackCount, fPlayCount, fRating, fBitRate;
  TLyTrackKind fKind;
};

struct TSourcePlaylist {
  int64_t fId;
  int64_t fParentId;  // 0: top level
  std::string fName;
  // Drawn with repetition, so one track can appear more than once in a playlist; folders keep this
  // empty.
  std::vector<int64_t> fTrackIds;
};

struct TSourceLibrary {
  // Pairs of id and name, added to the database in this order by Fill.
  std::vector<std::pair<int64_t, std::string>> fGenres, fArtists, fAlbums;
  std::vector<TSourceTrack> fTracks;
  std::vector<TSourcePlaylist> fPlaylists;
};

// Makes names from one seeded generator, so the same seed and the same order of calls always give
// the same library.
class TGenerator {
 public:
  explicit TGenerator(uint32_t ASeed) : fRandom(ASeed) {
    // These are Zipf-like weights over kCommonWords, normalised by std::discrete_distribution.
    std::vector<double> weights;
    for (std::size_t i = 0; i < std::size(kCommonWords); ++i)
      weights.push_back(1.0 / static_cast<double>(i + 1));
    fCommonPick = std::discrete_distribution<std::size_t>(weights.begin(), weights.end());
    // The long tail: 20,000 words of 2 to 4 syllables, one in three capitalised, with duplicates
    // possible.
    for (int i = 0; i < 20000; ++i) {
      std::string word;
      const int syllables = 2 + static_cast<int>(fRandom() % 3);
      for (int s = 0; s < syllables; ++s) word += kSyllables[fRandom() % std::size(kSyllables)];
      if (fRandom() % 3 == 0) word[0] = static_cast<char>(word[0] - 'a' + 'A');
      fRare.push_back(std::move(word));
    }
  }

  // The count is uniform in [AMin, AMax]; each word is common with 70% chance and rare otherwise.
  // For example, Phrase(1, 3) takes 1 + r % 3 words. Only the phrase's first character is
  // capitalised, and only if it is an ASCII lowercase letter.
  std::string Phrase(int AMin, int AMax) {
    const int count = AMin + static_cast<int>(fRandom() % static_cast<uint32_t>(AMax - AMin + 1));
    std::string text;
    for (int i = 0; i < count; ++i) {
      if (i) text += ' ';
      text += fRandom() % 100 < 70 ? std::string(kCommonWords[fCommonPick(fRandom)])
                                   : fRare[fRandom() % fRare.size()];
      if (i == 0 && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 32);
    }
    return text;
  }

  // This shares fRandom with Phrase, so each call shifts every later draw.
  uint32_t Next() { return fRandom(); }

 private:
  std::mt19937 fRandom;
  std::discrete_distribution<std::size_t> fCommonPick;
  std::vector<std::string> fRare;
};

// A single counter from 1000 numbers genres, artists, albums, tracks and playlists in turn, so no
// two entities share an id. With 100,000 tracks there are 8,000 albums and 3,000 artists, whose
// ids start at 1028.
TSourceLibrary Generate(int ATrackCount, int AAverageEntries) {
  const int kTrackCount = ATrackCount;
  // The max keeps one album and one artist when the 8% or 3% rounds down to zero, for example with
  // 10 tracks.
  const int kAlbumCount = std::max(1, ATrackCount * 8 / 100);
  const int kArtistCount = std::max(1, ATrackCount * 3 / 100);
  TSourceLibrary library;
  TGenerator generator(20240613);
  int64_t id = 1000;
  for (const char* genre : kGenres) library.fGenres.emplace_back(id++, genre);
  // One artist in four gets a "The " prefix, which gives the artist sort leading articles.
  for (int i = 0; i < kArtistCount; ++i)
    library.fArtists.emplace_back(id++,
                                  i % 4 == 0 ? "The " + generator.Phrase(1, 2) : generator.Phrase(1, 3));
  // The artist and genre are drawn once per album, so every track of an album shares them.
  std::vector<std::size_t> albumArtist, albumGenre;
  for (int i = 0; i < kAlbumCount; ++i) {
    library.fAlbums.emplace_back(id++, generator.Phrase(1, 4));
    albumArtist.push_back(generator.Next() % library.fArtists.size());
    albumGenre.push_back(generator.Next() % library.fGenres.size());
  }
  // There are 20 entries, 11 of them music, so 55% of tracks are music and each other kind about
  // 5%.
  static const TLyTrackKind kKinds[] = {tkMusic,  tkMusic,    tkMusic,     tkMusic,        tkMusic,
                                        tkMusic,  tkMusic,    tkMusic,     tkMusic,        tkMusic,
                                        tkMusic,  tkPodcast,  tkAudioBook, tkMovie,        tkMusicVideo,
                                        tkTvShow, tkRingtone, tkVoiceMemo, tkVideoPodcast, tkiTunesU};
  for (int i = 0; i < kTrackCount; ++i) {
    const std::size_t album = generator.Next() % library.fAlbums.size();
    TSourceTrack track;
    track.fId = id++;
    track.fTitle = generator.Phrase(1, 6);
    // The longest result, "/iTunes_Control/Music/F49/" plus 8 hex digits and ".m4a", is 38
    // characters, well inside 64.
    char location[64];
    std::snprintf(location, sizeof(location), "/iTunes_Control/Music/F%02u/%08X.m4a", generator.Next() % 50,
                  generator.Next());
    track.fLocation = location;
    track.fGenreId = library.fGenres[albumGenre[album]].first;
    track.fArtistId = library.fArtists[albumArtist[album]].first;
    track.fAlbumId = library.fAlbums[album].first;
    // This gives sizes from 2,000,000 to 11,999,999 bytes and durations from 60 s to just under
    // 460 s.
    track.fFileSize = 2000000 + generator.Next() % 10000000;
    track.fDurationMs = static_cast<int32_t>(60000 + generator.Next() % 400000);
    track.fTrackNumber = static_cast<int32_t>(1 + generator.Next() % 14);
    track.fTrackCount = 14;
    track.fPlayCount = static_cast<int32_t>(generator.Next() % 200);
    track.fRating = static_cast<int32_t>(generator.Next() % 6);
    track.fBitRate = 256;
    track.fKind = kKinds[generator.Next() % std::size(kKinds)];
    library.fTracks.push_back(std::move(track));
  }
  // Playlists of AAverageEntries tracks on average (from a fifth of it to 1.8 times it); the
  // first ones are folders, filled from the playlists they hold.
  for (int i = 0; i < kPlaylistCount; ++i) {
    TSourcePlaylist playlist;
    playlist.fId = id++;
    playlist.fParentId = 0;
    playlist.fName = generator.Phrase(1, 3);
    if (i >= kFolderCount) {
      // The size is smallest + r % (2(A − smallest) + 1), so it ranges from A/5 to 1.8A around a
      // mean of A. With A = 60: smallest 12, modulus 97, sizes 12 to 108.
      const int smallest = AAverageEntries / 5;
      const int size =
          smallest +
          static_cast<int>(generator.Next() % static_cast<uint32_t>(2 * (AAverageEntries - smallest) + 1));
      for (int k = 0; k < size; ++k)
        playlist.fTrackIds.push_back(library.fTracks[generator.Next() % library.fTracks.size()].fId);
    }
    library.fPlaylists.push_back(std::move(playlist));
  }
  // Folder f holds the playlists at indices 25 + 4f to 25 + 4f + 3, so folder 0 holds 25 to 28 and
  // folder 24 holds 121 to 124.
  for (int folder = 0; folder < kFolderCount; ++folder)
    for (int k = 0; k < kChildrenPerFolder; ++k)
      library.fPlaylists[static_cast<std::size_t>(kFolderCount + folder * kChildrenPerFolder + k)].fParentId =
          library.fPlaylists[static_cast<std::size_t>(folder)].fId;
  return library;
}

// Generated once per track count and playlist size.
const TSourceLibrary& Source(int ATrackCount, int AAverageEntries) {
  // The cache is keyed by (track count, average entries) and kept for the whole process; the
  // benchmarks call it before their timed loops, so generating is never timed.
  static std::map<std::pair<int, int>, std::unique_ptr<TSourceLibrary>> libraries;
  std::unique_ptr<TSourceLibrary>& library = libraries[{ATrackCount, AAverageEntries}];
  if (!library) library = std::make_unique<TSourceLibrary>(Generate(ATrackCount, AAverageEntries));
  return *library;
}

// This looks an id up and falls back to the "Unknown" entity with AUnknownId; the entity type
// comes from the list's GetItems return type.
template <class TList>
auto* Resolve(TList& AList, int64_t AId, int64_t AUnknownId) {
  using TEntity = std::remove_pointer_t<decltype(AList.GetItems(0))>;
  TEntity* found = nullptr;
  if (!AList.TryGetValue(AId, found)) found = AList.GetItemsById(AUnknownId);
  return found;
}

// Fills the database as the music readers do: the "Unknown" genre, artist and album, the named
// entities, the tracks, the playlists with their entries in one batch each, the folders, and the
// master playlist with every track, sorted by artist and numbered in that order.
void Fill(TLyMusicDatabase& ADatabase, const TSourceLibrary& ASource) {
  // The value is negative, so it cannot meet a generated id, which start at 1000.
  constexpr int64_t kUnknownId = -1;
  ADatabase.Genres()->Add(std::make_unique<TLyIdentifiableNamedEntity>(kUnknownId, "Unknown"));
  ADatabase.Artists()->Add(std::make_unique<TLyIdentifiableNamedEntity>(kUnknownId, "Unknown"));
  ADatabase.Albums()->Add(std::make_unique<TLyAlbum>(kUnknownId, "Unknown"));
  for (const auto& [id, name] : ASource.fGenres)
    ADatabase.Genres()->Add(std::make_unique<TLyIdentifiableNamedEntity>(id, name));
  for (const auto& [id, name] : ASource.fArtists)
    ADatabase.Artists()->Add(std::make_unique<TLyIdentifiableNamedEntity>(id, name));
  for (const auto& [id, name] : ASource.fAlbums)
    ADatabase.Albums()->Add(std::make_unique<TLyAlbum>(id, name));

  TLyTrackList& tracks = *ADatabase.Tracks();
  for (const TSourceTrack& source : ASource.fTracks) {
    auto track = std::make_unique<TLyTrack>(source.fId, source.fTitle);
    track->SetGenre(Resolve(*ADatabase.Genres(), source.fGenreId, kUnknownId));
    track->SetArtist(Resolve(*ADatabase.Artists(), source.fArtistId, kUnknownId));
    track->SetAlbum(Resolve(*ADatabase.Albums(), source.fAlbumId, kUnknownId));
    track->SetSourceFilename(source.fLocation);
    track->SetFileSize(source.fFileSize);
    track->SetDurationInMs(source.fDurationMs);
    track->SetDiscTrackNumber(source.fTrackNumber);
    track->SetDiscTrackTotal(source.fTrackCount);
    track->SetPlayCount(source.fPlayCount);
    track->SetRating(source.fRating);
    track->SetBitRate(source.fBitRate);
    track->SetKind(source.fKind);
    tracks.Add(std::move(track));
  }

  TLyPlaylistList& playlists = *ADatabase.Playlists();
  // The master takes a fresh id from TIdGenerator, not one from the source, and is marked and
  // registered as master before it joins the list.
  auto master = std::make_unique<TLyPlaylist>(TIdGenerator::NewId(), "Library");
  master->SetIsMaster(true);
  playlists.SetMaster(master.get());
  playlists.Add(std::move(master));
  for (const TSourcePlaylist& source : ASource.fPlaylists)
    playlists.Add(std::make_unique<TLyPlaylist>(source.fId, source.fName));
  // This needs every playlist already added at 598, because both child and parent are found by id
  // in the list.
  for (const TSourcePlaylist& source : ASource.fPlaylists) {
    if (source.fParentId == 0) continue;
    TLyPlaylist* child = playlists.GetItemsById(source.fId);
    TLyPlaylist* parent = playlists.GetItemsById(source.fParentId);
    parent->SubPlaylists()->Add(child);
    child->SetParent(parent);
  }
  // This runs only after the linking loop, which finds each child through playlists.GetItemsById.
  for (const TSourcePlaylist& source : ASource.fPlaylists)
    if (source.fParentId != 0) playlists.Extract(playlists.GetItemsById(source.fId));
  for (const TSourcePlaylist& source : ASource.fPlaylists) {
    TLyPlaylist* playlist = playlists.GetItemsById(source.fId);
    // Folders are skipped here; their entries come from their children at the
    // LoadSubPlaylistItemsIntoSelf pass below.
    if (playlist->SubPlaylists()->GetCount() > 0) continue;
    auto editor = playlist->Items()->BeginUpdate();
    // The position advances even when a track id is not found, so entries keep their source
    // positions, with gaps.
    int32_t position = 0;
    for (int64_t trackId : source.fTrackIds) {
      TLyTrack* track = nullptr;
      if (tracks.TryGetValue(trackId, track)) editor->Add(std::make_unique<TLyPlaylistItem>(track, position));
      ++position;
    }
    playlist->Items()->EndUpdate();
  }
  // This must follow the loop above, so the children are filled before the folders gather their
  // items.
  for (TLyPlaylist* playlist : playlists) playlist->LoadSubPlaylistItemsIntoSelf();

  TLyPlaylistItemList& masterItems = *playlists.Master()->Items();
  auto editor = masterItems.BeginUpdate();
  editor->Clear();
  int32_t position = 0;
  // Every track gets a position from 0 to N − 1 in the track list's order; the artist sort and
  // ResetDisplayOrderOnItems then renumber the display order.
  for (TLyTrack* track : tracks) editor->Add(std::make_unique<TLyPlaylistItem>(track, position++));
  masterItems.EndUpdate();
  masterItems.SortByArtistAsc();
  masterItems.ResetDisplayOrderOnItems();
}

// This reads glibc's count of bytes allocated and in use, read twice around a fill to give what
// the filled database holds.
std::size_t HeapInUse() { return mallinfo2().uordblks; }

// This sums the items of every playlist the list yields, the master's N entries among them.
int64_t EntryCount(const TLyMusicDatabase& ADatabase) {
  int64_t entries = 0;
  for (const TLyPlaylist* playlist : *ADatabase.Playlists()) entries += playlist->Items()->GetCount();
  return entries;
}

// The arguments: the track count and how many entries a playlist has on average.
void BM_FillMusicDatabase(benchmark::State& AState) {
  // range(0) is the track count and range(1) the average playlist size, as named in ArgNames.
  const int trackCount = static_cast<int>(AState.range(0));
  const TSourceLibrary& source = Source(trackCount, static_cast<int>(AState.range(1)));
  std::size_t heldBytes = 0;
  int64_t entries = 0;
  for (auto _ : AState) {
    AState.PauseTiming();
    malloc_trim(0);  // what the last iteration freed goes back to the system
    AState.ResumeTiming();
    // This is read after the trim, so heldBytes counts only what this iteration's fill allocated.
    const std::size_t before = HeapInUse();
    auto database = std::make_unique<TLyMusicDatabase>(nullptr, nullptr, nullptr);
    Fill(*database, source);
    benchmark::DoNotOptimize(database->Tracks()->GetCount());
    AState.PauseTiming();
    heldBytes = HeapInUse() - before;
    entries = EntryCount(*database);
    // Freeing happens while paused, so only building and filling are timed.
    database.reset();
    AState.ResumeTiming();
  }
  AState.counters["held_MiB"] = static_cast<double>(heldBytes) / (1024.0 * 1024.0);
  AState.counters["tracks"] = trackCount;
  AState.counters["entries"] = static_cast<double>(entries);
  // Items are counted as tracks per iteration, so the reported rate is tracks filled per second.
  AState.SetItemsProcessed(AState.iterations() * trackCount);
}
// The count is fixed at LyBenchIterations(5) so each size pays the same number of fresh-heap
// fills.
BENCHMARK(BM_FillMusicDatabase)
    ->ArgNames({"tracks", "playlist_avg"})
    ->Args({10000, 60})
    ->Args({100000, 60})
    ->Args({100000, 200})
    ->Args({50000, 60})
    ->Args({200000, 60})
    ->Args({400000, 60})
    ->Iterations(LyBenchIterations(5))
    ->Unit(benchmark::kMillisecond);

using TSortCall = void (TLyPlaylistItemList::*)();

// Sorting the master playlist's 100,000 entries, each time starting from another column's order.
void BM_SortMaster(benchmark::State& AState, TSortCall ASort, TSortCall AScramble) {
  // All the sort benchmarks share one 100,000-track database, filled on first use outside the
  // timed loop.
  static const std::unique_ptr<TLyMusicDatabase> database = [] {
    auto filled = std::make_unique<TLyMusicDatabase>(nullptr, nullptr, nullptr);
    Fill(*filled, Source(100000, 60));
    return filled;
  }();
  TLyPlaylistItemList& items = *database->Playlists()->Master()->Items();
  for (auto _ : AState) {
    // Scrambling while paused means each timed sort starts from another column's order, not from
    // the result it just produced.
    AState.PauseTiming();
    (items.*AScramble)();
    AState.ResumeTiming();
    (items.*ASort)();
    benchmark::DoNotOptimize(items.GetItems(0));
  }
  AState.SetItemsProcessed(AState.iterations() * items.GetCount());
}

// NAME is pasted onto SortBy to give the timed member, and the benchmark is named after NAME. For
// example, LY_SORT_BENCH(TitleAsc, SortByArtistAsc) times SortByTitleAsc after SortByArtistAsc.
#define LY_SORT_BENCH(NAME, SCRAMBLE)                                                                        \
  BENCHMARK_CAPTURE(BM_SortMaster, NAME, &TLyPlaylistItemList::SortBy##NAME, &TLyPlaylistItemList::SCRAMBLE) \
      ->Unit(benchmark::kMillisecond)
LY_SORT_BENCH(DisplayOrderAsc, SortByTitleAsc);
LY_SORT_BENCH(DisplayOrderDesc, SortByTitleAsc);
// The title sorts start from artist order, since starting from title order would give them sorted
// input.
LY_SORT_BENCH(TitleAsc, SortByArtistAsc);
LY_SORT_BENCH(TitleDesc, SortByArtistAsc);
LY_SORT_BENCH(ArtistAsc, SortByTitleAsc);
LY_SORT_BENCH(ArtistDesc, SortByTitleAsc);
LY_SORT_BENCH(AlbumAsc, SortByTitleAsc);
LY_SORT_BENCH(AlbumDesc, SortByTitleAsc);
LY_SORT_BENCH(GenreAsc, SortByTitleAsc);
LY_SORT_BENCH(GenreDesc, SortByTitleAsc);

}  // namespace

LY_BENCH_MAIN()
