// The word index and the search filter over a music library of 100,000 tracks: building the
// index after a load, and filtering as the user types in the search box (goal: a filter well
// under one 16 ms frame). The library is generated: titles, artists and albums from a word
// list with a Zipf-like spread plus a long tail of rare made-up words, as real libraries have.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "BenchReport.h"
#include "model/LyDataSearch.h"

namespace {

// A track as the music model holds it: the genre, artist and album are entities of their own.
class TBenchTrack : public TLyIdentifiableNamedEntity {
 public:
  // Takes its title as the entity's name; the genre, artist and album are borrowed pointers, so
  // they must outlive the track, as the library's own vectors do.
  TBenchTrack(int64_t AId, std::string ATitle, const TLyIdentifiableNamedEntity* AGenre,
              const TLyIdentifiableNamedEntity* AArtist, const TLyIdentifiableNamedEntity* AAlbum)
      : TLyIdentifiableNamedEntity(AId, std::move(ATitle)),
        fGenre(AGenre),
        fArtist(AArtist),
        fAlbum(AAlbum) {}
  // None of the three pointers is ever null in this file: the library always sets them from its
  // album tables, and the indexer reads them without checking.
  const TLyIdentifiableNamedEntity* fGenre;
  const TLyIdentifiableNamedEntity* fArtist;
  const TLyIdentifiableNamedEntity* fAlbum;
};

// Genre, artist and album name, then the title of every track.
class TBenchTrackIndexer : public TLyDataIndexer<TBenchTrack> {
 public:
  // Adds four strings per track, so a genre or an album shared by many tracks is added once for
  // each of them.
  void GetValuesToIndex(const std::vector<TBenchTrack*>& AItems,
                        TLyDataIndexTextList<TBenchTrack>& AStrings) override {
    for (TBenchTrack* track : AItems) {
      AStrings.Add(track->fGenre->Name(), track);
      AStrings.Add(track->fArtist->Name(), track);
      AStrings.Add(track->fAlbum->Name(), track);
      AStrings.Add(track->Name(), track);
    }
  }
};

// The order sets the frequency: the Zipf pick gives "the" weight 1, "love" 1/2, "you" 1/3 and so
// on. The accented words at the end are the ones Decomposed changes.
const char* const kCommonWords[] = {
    "the",      "love",      "you",      "me",       "my",        "i",       "a",          "in",
    "of",       "to",        "and",      "your",     "night",     "heart",   "it",         "on",
    "all",      "be",        "baby",     "time",     "way",       "no",      "one",        "man",
    "down",     "blue",      "home",     "girl",     "dance",     "little",  "world",      "life",
    "like",     "don't",     "go",       "come",     "light",     "dream",   "day",        "away",
    "good",     "song",      "feel",     "back",     "out",       "fire",    "we",         "up",
    "what",     "can't",     "tonight",  "want",     "never",     "rain",    "sun",        "stay",
    "gone",     "live",      "rock",     "let",      "know",      "get",     "sweet",      "get",
    "over",     "from",      "summer",   "sky",      "river",     "road",    "city",       "blues",
    "moon",     "stars",     "dark",     "shine",    "heaven",    "gold",    "wild",       "free",
    "run",      "lonely",    "crazy",    "angel",    "soul",      "fly",     "remastered", "live",
    "remix",    "edit",      "version",  "acoustic", "mix",       "radio",   "feat",       "original",
    "demo",     "world",     "fever",    "morning",  "blue",      "ocean",   "street",     "paradise",
    "thunder",  "beautiful", "forever",  "young",    "shadow",    "silver",  "wind",       "hold",
    "kiss",     "alone",     "together", "tomorrow", "yesterday", "memory",  "highway",    "magic",
    "dreamer",  "dancing",   "burning",  "falling",  "rising",    "waiting", "Beat",       "Electric",
    "Midnight", "1965",      "1972",     "1984",     "1999",      "2009",    "2011",       "part",
    "ii",       "vol",       "intro",    "outro",    "interlude", "reprise", "Zoë",        "Björk",
    "Señorita", "Café",      "Über",     "Mañana",   "Noël",      "naïve",   "déjà",       "vu",
    "Ça",       "Amor",      "Corazón"};

// 34 genres; each album draws one evenly, and its tracks take that album's genre.
const char* const kGenres[] = {"Rock",
                               "Pop",
                               "Alternative",
                               "Hip-Hop/Rap",
                               "R&B/Soul",
                               "Jazz",
                               "Classical",
                               "Electronic",
                               "Dance",
                               "Country",
                               "Folk",
                               "Blues",
                               "Reggae",
                               "Metal",
                               "Punk",
                               "Singer/Songwriter",
                               "Soundtrack",
                               "World",
                               "Latin",
                               "Indie Rock",
                               "Ambient",
                               "Funk",
                               "Gospel",
                               "Easy Listening",
                               "New Age",
                               "Vocal",
                               "Children's Music",
                               "Comedy",
                               "Spoken Word",
                               "Podcast",
                               "K-Pop",
                               "J-Pop",
                               "Chanson",
                               "Schlager"};

// All syllables are lowercase ASCII, which the capitalisation of rare words relies on.
const char* const kSyllables[] = {"ka",  "lo",  "mi", "ren", "tas", "vor", "el",  "an",  "dri",
                                  "sel", "mo",  "ra", "ne",  "tho", "vi",  "zu",  "qua", "ber",
                                  "lin", "gor", "fa", "shi", "pel", "dan", "ro",  "tis", "mar",
                                  "ven", "ox",  "ly", "ci",  "ab",  "nor", "wen", "ju",  "kel"};

// AWord with its accented letters decomposed (the letter, then its combining mark), as some
// systems store names; only the letters of the word list above.
std::string Decomposed(const std::string& AWord) {
  // Each composed letter with its decomposed spelling.
  static const std::pair<const char*, const char*> kLetters[] = {
      {"\u00eb", "e\u0308"}, {"\u00f6", "o\u0308"}, {"\u00f1", "n\u0303"},
      {"\u00e9", "e\u0301"}, {"\u00dc", "U\u0308"}, {"\u00ef", "i\u0308"},
      {"\u00e0", "a\u0300"}, {"\u00c7", "C\u0327"}, {"\u00f3", "o\u0301"}};
  std::string text = AWord;
  // After a replacement the search resumes at the same offset. The decomposed form starts with a
  // plain letter and never holds the composed one, so each loop ends.
  for (const auto& [composed, decomposed] : kLetters)
    for (std::size_t at = text.find(composed); at != std::string::npos; at = text.find(composed, at))
      text.replace(at, std::strlen(composed), decomposed);
  return text;
}

class TLibraryGenerator {
 public:
  // ADecomposed: the accented words of the list decomposed.
  TLibraryGenerator(uint32_t ASeed, bool ADecomposed) : fRandom(ASeed) {
    // The common list keeps its order when decomposed, so each word keeps its Zipf weight.
    for (const char* word : kCommonWords) fCommon.push_back(ADecomposed ? Decomposed(word) : word);
    fCommonPick = Zipf(fCommon.size(), 1.0);
    // A long tail of rare words: names, places, made-up words.
    for (int i = 0; i < 60000; ++i) {
      std::string word;
      // Two to four syllables per rare word.
      const int syllables = 2 + static_cast<int>(fRandom() % 3);
      for (int s = 0; s < syllables; ++s) word += kSyllables[fRandom() % std::size(kSyllables)];
      // One rare word in three gets an uppercase first letter, by shifting the lowercase ASCII
      // syllable start.
      if (fRandom() % 3 == 0) word[0] = static_cast<char>(word[0] - 'a' + 'A');
      fRare.push_back(std::move(word));
    }
    // The exponent 0.8 spreads the rare words flatter than the common ones (1.0). The second rare
    // word gets weight 1/2^0.8 ≈ 0.57 against 0.5 for the second common word.
    fRarePick = Zipf(fRare.size(), 0.8);
  }

  std::string Phrase(int AMinWords, int AMaxWords) {
    // Draws a count in [AMinWords, AMaxWords]; for (1, 6) that is 1 + r % 6, so 1 to 6 words.
    // AMaxWords must not be below AMinWords.
    const int count = AMinWords + static_cast<int>(fRandom() % (AMaxWords - AMinWords + 1));
    std::string text;
    for (int i = 0; i < count; ++i) {
      if (i) text += ' ';
      const std::string& word =
          fRandom() % 100 < 70 ? fCommon[fCommonPick(fRandom)] : fRare[fRarePick(fRandom)];
      text += word;
      // Only an ASCII lowercase first letter is raised (subtracting 32), so "love" becomes "Love".
      // A first word starting with an accented or already uppercase letter is left as it is.
      if (i == 0 && !text.empty() && text[0] >= 'a' && text[0] <= 'z')
        text[0] = static_cast<char>(text[0] - 32);
    }
    return text;
  }

  std::string ArtistName() {
    // Four equally likely artist shapes, e.g. "The Night Rain", two rare words, or a rare word
    // with " & the " and one more word.
    switch (fRandom() % 4) {
      case 0:
        return "The " + Phrase(1, 2);
      case 1:
        return fRare[fRarePick(fRandom)] + " " + fRare[fRarePick(fRandom)];
      case 2:
        return Phrase(1, 3);
      default:
        return fRare[fRarePick(fRandom)] + " & the " + Phrase(1, 1);
    }
  }

  std::string TrackTitle(const std::string& AOtherArtist) {
    std::string title = Phrase(1, 6);
    // Four of the twenty cases add a suffix, so about one title in five has one. The " (feat.
    // ...)" case puts a second artist's name into the indexed title.
    switch (fRandom() % 20) {
      case 0:
        title += " (feat. " + AOtherArtist + ")";
        break;
      case 1:
        title += " - Remastered 2009";
        break;
      case 2:
        title += " (Live)";
        break;
      case 3:
        title += " - Radio Edit";
        break;
      default:
        break;
    }
    return title;
  }

  // TLibrary draws from this same engine, so one seed fixes every name and every assignment, and
  // the libraries are the same from run to run.
  std::mt19937& Random() { return fRandom; }

 private:
  // Builds weights 1/(i+1)^AExponent; std::discrete_distribution normalises them, so index 0 is
  // always the likeliest.
  std::discrete_distribution<std::size_t> Zipf(std::size_t ACount, double AExponent) {
    std::vector<double> weights(ACount);
    for (std::size_t i = 0; i < ACount; ++i)
      weights[i] = 1.0 / std::pow(static_cast<double>(i + 1), AExponent);
    return std::discrete_distribution<std::size_t>(weights.begin(), weights.end());
  }

  // Declared before the lists and distributions, so it is built first, as the constructor's body
  // needs.
  std::mt19937 fRandom;
  std::vector<std::string> fCommon, fRare;
  std::discrete_distribution<std::size_t> fCommonPick, fRarePick;
};

// A tenth of them in a smoke run.
const int kTrackCount = LyBenchSmokeOr(100000, 10000);

struct TLibrary {
  std::vector<std::unique_ptr<TLyIdentifiableNamedEntity>> fGenres, fArtists, fAlbums;
  std::vector<std::unique_ptr<TBenchTrack>> fTracks;
  std::vector<TBenchTrack*> fTrackPointers;

  // Ids come from one counter across genres, artists, albums and tracks, so each is unique: genres
  // 1 to 34, artists next, then albums, then tracks.
  explicit TLibrary(bool ADecomposed) {
    TLibraryGenerator generator(20240613, ADecomposed);
    auto& random = generator.Random();
    int64_t id = 1;
    for (const char* genre : kGenres)
      fGenres.push_back(std::make_unique<TLyIdentifiableNamedEntity>(id++, genre));
    for (int i = 0; i < 8000; ++i)
      fArtists.push_back(std::make_unique<TLyIdentifiableNamedEntity>(id++, generator.ArtistName()));
    // The artist and genre are drawn once per album, so every track of an album shares them, as in
    // a real library.
    std::vector<const TLyIdentifiableNamedEntity*> albumArtist, albumGenre;
    for (int i = 0; i < 10000; ++i) {
      std::string name = generator.Phrase(1, 4);
      if (random() % 10 == 0) name += " (Deluxe Edition)";
      if (random() % 15 == 0) name += ", Vol. " + std::to_string(1 + random() % 4);
      fAlbums.push_back(std::make_unique<TLyIdentifiableNamedEntity>(id++, std::move(name)));
      albumArtist.push_back(fArtists[random() % fArtists.size()].get());
      albumGenre.push_back(fGenres[random() % fGenres.size()].get());
    }
    for (int i = 0; i < kTrackCount; ++i) {
      const std::size_t album = random() % fAlbums.size();
      // A random artist for the possible "feat." part of the title, drawn even when the title gets
      // no suffix so that the sequence of draws stays fixed.
      const auto* other = fArtists[random() % fArtists.size()].get();
      fTracks.push_back(std::make_unique<TBenchTrack>(id++, generator.TrackTitle(other->Name()),
                                                      albumGenre[album], albumArtist[album],
                                                      fAlbums[album].get()));
      // Borrowed pointers into fTracks, in insertion order, for the indexer and the lists.
      fTrackPointers.push_back(fTracks.back().get());
    }
  }
};

// Built on first call and kept for the process, so the benchmarks that call it first keep the
// generation out of their timings.
const TLibrary& Library() {
  static const TLibrary library(false);
  return library;
}

// The same library tagged on a system that stores accented letters decomposed: every such word
// is folded through its composed form.
const TLibrary& DecomposedLibrary() {
  static const TLibrary library(true);
  return library;
}

// The library owns the tracks; the list refers to them.
using TTrackList = TLySearchableDataList<TBenchTrack, TLyObjectRefList<TBenchTrack>>;

// Every track is added inside one BeginUpdate/EndUpdate batch, so the index and the view are made
// once, at EndUpdate.
std::unique_ptr<TTrackList> FilledList() {
  auto list = std::make_unique<TTrackList>(std::make_unique<TBenchTrackIndexer>(),
                                           std::make_unique<TLyDataSearcher<TBenchTrack>>());
  auto editor = list->BeginUpdate();
  for (TBenchTrack* track : Library().fTrackPointers) editor->Add(track);
  list->EndUpdate();
  return list;
}

// glibc's count of heap bytes in use; the index's size is taken as its growth across one build.
std::size_t HeapInUse() { return mallinfo2().uordblks; }

// Rebuilding the word index of all tracks, as the outermost EndUpdate of a load does.
void BM_BuildWordIndex(benchmark::State& AState, const TLibrary& (*ALibrary)()) {
  // One untimed build into a fresh index gives the word and hit counters and the memory figure.
  // That index is freed before the timed builds, which all reuse one index object.
  const auto& items = ALibrary().fTrackPointers;
  TBenchTrackIndexer indexer;
  std::size_t indexBytes = 0;
  {
    TLyDataWordIndex<TBenchTrack> index;
    const std::size_t before = HeapInUse();
    indexer.BuildIndex(items, index);
    indexBytes = HeapInUse() - before;
    std::size_t hits = 0;
    // Hits summed over all words is the number of word-to-track entries; a track counts once per
    // word entry that holds it.
    for (std::size_t i = 0; i < index.WordCount(); ++i) hits += index.WordItems(i).Hits().size();
    AState.counters["words"] = static_cast<double>(index.WordCount());
    AState.counters["hits"] = static_cast<double>(hits);
  }
  AState.counters["index_MiB"] = static_cast<double>(indexBytes) / (1024.0 * 1024.0);
  AState.counters["bytes_per_item"] = static_cast<double>(indexBytes) / static_cast<double>(items.size());
  TLyDataWordIndex<TBenchTrack> index;
  for (auto _ : AState) {
    indexer.BuildIndex(items, index);
    benchmark::DoNotOptimize(index.WordCount());
  }
  AState.SetItemsProcessed(AState.iterations() * static_cast<int64_t>(items.size()));
}
BENCHMARK_CAPTURE(BM_BuildWordIndex, composed, Library)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BuildWordIndex, decomposed, DecomposedLibrary)->Unit(benchmark::kMillisecond);

// A whole batch: 100,000 editor Adds, then the index and the view.
void BM_FillSearchableList(benchmark::State& AState) {
  // Builds the library before the loop, so its generation is not timed.
  Library();
  for (auto _ : AState) {
    auto list = FilledList();
    benchmark::DoNotOptimize(list->GetCount());
    // The list's destruction is left out of the timing.
    AState.PauseTiming();
    list.reset();
    AState.ResumeTiming();
  }
  AState.SetItemsProcessed(AState.iterations() * kTrackCount);
}
BENCHMARK(BM_FillSearchableList)->Unit(benchmark::kMillisecond);

// Applying a filter to the 100,000 tracks, as typing in the search box does.
void BM_Filter(benchmark::State& AState, const char* AFilter) {
  // One list shared by every filter benchmark and built on the first one's call. Clearing the
  // filter before setting this one's keeps any benchmark from starting with the previous one's
  // filter.
  static const std::unique_ptr<TTrackList> list = FilledList();
  list->SetFilter("");
  list->SetFilter(AFilter);
  for (auto _ : AState) {
    // Each iteration reapplies the filter already set, so only the filtering is timed.
    list->ApplyFilter();
    benchmark::DoNotOptimize(list->GetCount());
  }
  AState.counters["matches"] = list->GetCount();
}
BENCHMARK_CAPTURE(BM_Filter, one_word, "love")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Filter, three_words, "love the night")->Unit(benchmark::kMillisecond);
// A single letter, as after the first keystroke, and among the broadest filters measured.
BENCHMARK_CAPTURE(BM_Filter, first_letter_typed, "e")->Unit(benchmark::kMillisecond);

// A rare word of the library: a handful of matches, the typical search for one song.
void BM_FilterRareWord(benchmark::State& AState) {
  TLyDataWordIndex<TBenchTrack> index;
  // An index of its own, used only to pick the word.
  TBenchTrackIndexer().BuildIndex(Library().fTrackPointers, index);
  std::string word;
  // Takes the first word with exactly three hits and at least eight bytes. If no word qualifies,
  // the string stays empty and the empty filter is measured.
  for (std::size_t i = 0; i < index.WordCount() && word.empty(); ++i)
    if (index.WordItems(i).Hits().size() == 3 && index.WordItems(i).WordText().size() >= 8)
      word = index.WordItems(i).WordText();
  BM_Filter(AState, word.c_str());
}
BENCHMARK(BM_FilterRareWord)->Unit(benchmark::kMillisecond);

}  // namespace

LY_BENCH_MAIN()
