/*
 * Tests for a filterable list of named, identified items and for the word breaking and word index
 * beneath it. TSong counts its live instances through an optional external counter, so tests can
 * see when the list frees items. TSongIndexer feeds each song's artist and then title to the
 * index, as plain texts or as word sets, in forward or reverse order. Fill wraps additions in one
 * BeginUpdate/EndUpdate batch, whose end makes the list apply its filter again. The tests then
 * check which identifiers the filtered view holds, how often the filter-applied event fires, and
 * what the list owns and frees.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "model/LyDataSearch.h"

namespace {

// A song whose name is its title; the optional counter tracks how many songs exist.
class TSong : public TLyIdentifiableNamedEntity {
 public:
  // The base is built before the members, so ATitle is still intact when it is passed as the name
  // and only then moved into fTitle.
  TSong(int64_t AId, std::string AArtist, std::string ATitle, int* ALive = nullptr)
      : TLyIdentifiableNamedEntity(AId, ATitle),
        fArtist(std::move(AArtist)),
        fTitle(std::move(ATitle)),
        fLive(ALive) {
    // A null counter leaves the song uncounted; otherwise construction and destruction keep *fLive
    // equal to the number of songs alive.
    if (fLive) ++*fLive;
  }
  ~TSong() override {
    if (fLive) --*fLive;
  }
  const std::string& Artist() const { return fArtist; }
  const std::string& Title() const { return fTitle; }

 private:
  std::string fArtist, fTitle;
  // Not owned: the counter must outlive every song that points at it.
  int* fLive;
};

// Artist, then title, item by item; optionally in reverse item order, or each text as a shared
// word set (as messages many conversations hold are indexed).
class TSongIndexer : public TLyDataIndexer<TSong> {
 public:
  explicit TSongIndexer(bool AReverse = false, bool AWordSets = false)
      : fReverse(AReverse), fWordSets(AWordSets) {}
  // Each song contributes two texts, artist then title, both pointing back to that song.
  void GetValuesToIndex(const std::vector<TSong*>& AItems, TLyDataIndexTextList<TSong>& AStrings) override {
    auto add = [&](TSong* ASong) {
      // The "!fail" artist makes indexing throw partway through a build, which the failed-build
      // test relies on.
      if (ASong->Artist() == "!fail") throw std::runtime_error("indexer failed");
      for (const std::string* text : {&ASong->Artist(), &ASong->Title()}) {
        // In word-set mode each text gets its own shared word set instead of being broken into
        // words by the index.
        if (fWordSets)
          AStrings.AddWords(std::make_shared<const TLyDataWordSet>(*text), ASong);
        else
          AStrings.Add(*text, ASong);
      }
    };
    // Reverse order checks that search results do not depend on the order the indexer yields
    // items.
    if (fReverse)
      std::for_each(AItems.rbegin(), AItems.rend(), add);
    else
      std::for_each(AItems.begin(), AItems.end(), add);
  }

 private:
  bool fReverse;
  bool fWordSets;
};

using TSongList = TLySearchableDataList<TSong>;
using TSongRefList = TLySearchableDataList<TSong, TLyObjectRefList<TSong>>;

// The list takes ownership of both the indexer and the searcher.
std::unique_ptr<TSongList> MakeList(bool AReverseIndexer = false, bool AWordSets = false) {
  return std::make_unique<TSongList>(std::make_unique<TSongIndexer>(AReverseIndexer, AWordSets),
                                     std::make_unique<TLyDataSearcher<TSong>>());
}

struct TSongData {
  int64_t Id;
  const char* Artist;
  const char* Title;
};

// Chosen so "beat" hits songs 1, 2 and 4 by prefix, "eat" also hits 3 through "Keating", and song
// 5 has non-ASCII letters in both texts.
const std::vector<TSongData> kSongs = {
    {1, "The Beatles", "Beat It 1965"},  {2, "Beat Happening", "Indian Summer"},
    {3, "Zo\u00eb Keating", "Optimist"}, {4, "Queen", "Beat the beat"},
    {5, "\u00c4rzte", "M\u00e4nner"},
};

// One batch per call: items are added under the editor and the single EndUpdate rebuilds and
// applies the filter once.
void Fill(TSongList& AList, const std::vector<TSongData>& ASongs, int* ALive = nullptr) {
  auto editor = AList.BeginUpdate();
  for (const auto& song : ASongs)
    editor->Add(std::make_unique<TSong>(song.Id, song.Artist, song.Title, ALive));
  AList.EndUpdate();
}

// Keeps the view's order, for tests where order matters.
std::vector<int64_t> Ids(const std::vector<TSong*>& AItems) {
  std::vector<int64_t> ids;
  for (const TSong* song : AItems) ids.push_back(song->Id());
  return ids;
}

// Sorted, for tests that only care which items are shown.
std::vector<int64_t> SortedIds(const std::vector<TSong*>& AItems) {
  std::vector<int64_t> ids = Ids(AItems);
  std::sort(ids.begin(), ids.end());
  return ids;
}

}  // namespace

// Cases show words splitting at space, '-', '.', ';' and ',', empty pieces dropping out, and only
// characters at or below U+0020 trimmed from word ends, so inner tabs and newlines stay.
TEST(WordBreaker, SplitsAtTheFiveSeparatorsAndTrimsOnlyControls) {
  struct TCase {
    std::string Text;
    std::vector<std::string> Words;
  };
  const std::vector<TCase> cases = {
      {"AC/DC - Back in Black", {"AC/DC", "Back", "in", "Black"}},
      {"song.mp3", {"song", "mp3"}},
      {"a..b", {"a", "b"}},
      {"x;y,z", {"x", "y", "z"}},
      {"", {}},
      {" \t\r\n\x01 ", {}},
      {" - ", {}},
      {" . ", {}},
      {"\x01word\x1f", {"word"}},
      {"tab\tinside new\nline", {"tab\tinside", "new\nline"}},
      {"a\x7f", {"a\x7f"}},                                 // DEL is above U+0020: kept
      {"\xc2\xa0x", {"\xc2\xa0x"}},                         // so is a no-break space
      {"Zo\u00eb \u00c4rger", {"Zo\u00eb", "\u00c4rger"}},  // letter case unchanged
  };
  // The text is streamed on failure so the failing case is named.
  for (const auto& c : cases) EXPECT_EQ(TLyDataBaseSearchSupport::WordBreaker(c.Text), c.Words) << c.Text;
}

TEST(DataWordIndex, FoldsLetterCaseAndKeepsOneHitPerOccurrence) {
  int live = 0;
  TSong first(1, "", "", &live), second(2, "", "", &live);
  TLyDataWordIndex<TSong> index;
  index.AddItemForWord("Beatles", &first);
  index.AddItemForWord("BEAT", &second);
  index.AddItemForWord("beat", &first);
  index.AddItemForWord("beat", &first);
  index.AddItemForWord("\u00c4rger", &second);
  // Three words, not five: "BEAT" and "beat" fold to one word, and repeats add hits rather than
  // words.
  ASSERT_EQ(index.WordCount(), 3u);
  EXPECT_EQ(index.WordItems(0).WordText(), "beatles");
  EXPECT_EQ(index.WordItems(2).WordText(), "\u00e4rger");

  // The exact path does not fold.
  EXPECT_TRUE(index.FindWordIndexItemForWord("Beatles", false).empty());
  // The exact path takes the text as given, so "Beatles" missed above but the already lower-case
  // "beat" is found.
  auto beat = index.FindWordIndexItemForWord("beat", false);
  ASSERT_EQ(beat.size(), 1u);
  std::vector<TSong*> hits;
  // Hits are positions into Items(), one per AddItemForWord call, so the two additions of first
  // for "beat" give two hits.
  for (uint32_t hit : beat[0]->Hits()) hits.push_back(index.Items()[hit]);
  EXPECT_EQ(hits, (std::vector<TSong*>{&second, &first, &first}));

  // The partial path folds the word and answers in the ordinal order of the words.
  auto partial = index.FindWordIndexItemForWord("EAT", true);
  ASSERT_EQ(partial.size(), 2u);
  EXPECT_EQ(partial[0]->WordText(), "beat");
  EXPECT_EQ(partial[1]->WordText(), "beatles");
  EXPECT_EQ(index.FindWordIndexItemForWord("\u00e4rger", true).size(), 1u);
  EXPECT_EQ(index.FindWordIndexItemForWord("\u00c4RG", true).size(), 1u);
  EXPECT_TRUE(index.FindWordIndexItemForWord("arg", true).empty());
  // "sbeat" would match only across the end of "beatles" and the start of "beat", which the index
  // never joins.
  EXPECT_TRUE(index.FindWordIndexItemForWord("sbeat", true).empty());  // never across two words
  index.AddItemForWord("zebra", &second);  // a word added after a search is found by the next
  EXPECT_EQ(index.FindWordIndexItemForWord("bra", true).size(), 1u);
}

// An item is shown when it matches each search word that matches some indexed word; search words
// matching nothing are dropped.
TEST(SearchableList, FilterMatchesEverySearchWordThatMatchesAnything) {
  auto list = MakeList();
  Fill(*list, kSongs);
  struct TCase {
    const char* Filter;
    std::vector<int64_t> Ids;
  };
  // "beat 1965" narrows to song 1, the only one whose texts hold both words, while "beat xyzzy"
  // acts as plain "beat".
  const std::vector<TCase> cases = {
      {"beat 1965", {1}},
      {"beat", {1, 2, 4}},
      {"Beat", {1, 2, 4}},
      {"BEAT xyzzy", {1, 2, 4}},  // a word matching no index word is ignored
      {"xyzzy", {}},
      {"beat beat", {1, 2, 4}},
      {"eat", {1, 2, 3, 4}},  // part of a word matches: Beatles, Keating
      {"beatless", {}},
      {"\u00e4rzte", {5}},  // letter case folds in every script
      {"\u00c4RZTE", {5}},
      {"arzte", {}},  // accents stay
      {"m\u00e4nner", {5}},
      {"happening-summer", {2}},
      {"-", {}},
      {" . ", {}},
  };
  for (const auto& c : cases) {
    list->SetFilter(c.Filter);
    const std::vector<int64_t> ids = SortedIds(list->FilteredItems());
    EXPECT_EQ(ids, c.Ids) << c.Filter;
    // The count equals the number of distinct ids, so an item hit by several words or texts is
    // still listed once.
    EXPECT_EQ(list->GetCount(), static_cast<int>(c.Ids.size())) << c.Filter;  // each item once
  }
  // An empty or blank filter shows every item in insertion order, even straight after a filter
  // with text.
  for (const char* all : {"", "  \t "}) {
    list->SetFilter("beat");
    list->SetFilter(all);
    EXPECT_EQ(Ids(list->FilteredItems()), (std::vector<int64_t>{1, 2, 3, 4, 5})) << "'" << all << "'";
  }
}

// Letter case folds in every script, in the index and in the typed text alike, including
// letters whose folded form is longer or shorter in UTF-8; accents and other marks stay.
TEST(SearchableList, LetterCaseFoldsInEveryScriptBothWays) {
  // Each pair is tried in both directions below, so each side may be the stored or the typed text.
  struct TPair {
    const char* Stored;
    const char* Typed;
  };
  const TPair found[] = {
      {"\u00c9mile \u00c7elik", "\u00e9mile \u00e7elik"},    // Émile Çelik
      {"\u0141\u00d3D\u0179", "\u0142\u00f3d\u017a"},        // ŁÓDŹ
      {"\u00c6r\u00f8", "\u00c6R\u00d8"},                    // Ærø
      {"\u039f\u0394\u03a5\u03a3\u03a3\u0395\u038e\u03a3",   // ΟΔΥΣΣΕΎΣ, and with a
       "\u03bf\u03b4\u03c5\u03c3\u03c3\u03b5\u03cd\u03c2"},  // final sigma
      {"\u041c\u0430\u0440\u0442\u0430 \u041a\u0432\u0438\u043b\u043b\u043e\u0432\u0430",
       "\u043c\u0430\u0440\u0442\u0430"},                        // Марта Квиллова
      {"\u0401\u0416\u0418\u041a", "\u0451\u0436\u0438\u043a"},  // ЁЖИК
      {"\u0540\u0561\u0575\u0561\u057d\u057f\u0561\u0576",
       "\u0540\u0531\u0545\u0531\u054d\u054f\u0531\u0546"},  // Armenian
      {"STRA\u1e9eE", "stra\u00dfe"},                        // ẞ and ß
      {"\uff21\uff22\uff23", "\uff41\uff42\uff43"},          // full width
      {"\u023art", "\u2c65RT"},                              // folds to three bytes
      {"\u212aelvin", "KELVIN"},                             // the Kelvin sign
      {"\U00010400\U00010428", "\U00010428\U00010400"},      // four bytes
  };
  // Pairs that differ in more than letter case, or whose case mapping is not a simple fold, must
  // not match.
  const TPair notFound[] = {
      {"\u00c9mile", "emile"},  // accents stay significant
      {"Emile", "\u00e9mile"},
      {"stra\u00dfe", "strasse"},     // ß is no "ss"
      {"\u0130stanbul", "istanbul"},  // İ has no simple folding
  };
  // Both indexing modes, plain texts and word sets, must fold the same way.
  for (bool wordSets : {false, true}) {
    // A fresh list per check; the decoy item makes sure a match shows only item 2 rather than
    // everything.
    const auto finds = [wordSets](const char* AStored, const char* ATyped) {
      auto list = MakeList(false, wordSets);
      Fill(*list, {{1, "Decoy", "Other"}, {2, "Nobody", AStored}});
      list->SetFilter(ATyped);
      return SortedIds(list->FilteredItems()) == std::vector<int64_t>{2};
    };
    for (const auto& pair : found) {
      EXPECT_TRUE(finds(pair.Stored, pair.Typed))
          << pair.Stored << " <- " << pair.Typed << " sets " << wordSets;
      EXPECT_TRUE(finds(pair.Typed, pair.Stored))
          << pair.Typed << " <- " << pair.Stored << " sets " << wordSets;
    }
    for (const auto& pair : notFound) {
      EXPECT_FALSE(finds(pair.Stored, pair.Typed)) << pair.Stored << " <- " << pair.Typed;
      EXPECT_FALSE(finds(pair.Typed, pair.Stored)) << pair.Typed << " <- " << pair.Stored;
    }
  }
}

// With the indexer walking items backwards, results and multi-word narrowing must be unchanged.
TEST(SearchableList, SearchWorksWhateverOrderTheIndexerYieldsItemsIn) {
  auto list = MakeList(/*AReverseIndexer=*/true);
  Fill(*list, kSongs);
  list->SetFilter("beat");
  EXPECT_EQ(SortedIds(list->FilteredItems()), (std::vector<int64_t>{1, 2, 4}));
  // "queen" hits only song 4, which also holds "beat", so the intersection is just 4.
  list->SetFilter("queen beat");
  EXPECT_EQ(SortedIds(list->FilteredItems()), (std::vector<int64_t>{4}));
}

// SetFilter compares the new text with the current one ignoring letter case and does nothing on a
// case-only change.
TEST(SearchableList, SetFilterIgnoresChangesOfLetterCaseOnly) {
  auto list = MakeList();
  Fill(*list, kSongs);
  int applied = 0;
  list->OnFilterApplied().AddHandler([&](void* ASender) {
    EXPECT_EQ(ASender, list.get());
    ++applied;
  });
  // The handler receives the list itself as sender.
  list->SetFilter("Rock");
  EXPECT_EQ(applied, 1);
  // "ROCK" equals "Rock" once folded, so no event fires and the stored filter keeps its first
  // spelling.
  list->SetFilter("ROCK");
  EXPECT_EQ(applied, 1);
  EXPECT_EQ(list->Filter(), "Rock");
  // A real change of words applies the filter and replaces the stored text.
  list->SetFilter("rock n");
  EXPECT_EQ(applied, 2);
  EXPECT_EQ(list->Filter(), "rock n");
  list->SetFilter("\u041c\u0430\u0440\u0442\u0430");  // Марта
  EXPECT_EQ(applied, 3);
  // The same case-only check holds for Cyrillic.
  list->SetFilter("\u041c\u0410\u0420\u0422\u0410");
  EXPECT_EQ(applied, 3);
}

// Before any batch the view is empty and indexing into it throws.
TEST(SearchableList, NewListShowsNothing) {
  auto list = MakeList();
  EXPECT_EQ(list->GetCount(), 0);
  EXPECT_THROW(list->GetItems(0), EArgumentOutOfRangeException);
  list->SetFilter("x");
  EXPECT_EQ(list->GetCount(), 0);
  // The constructor taking an id and name uses them as given.
  auto named = std::make_unique<TSongList>(42, "Messages", std::make_unique<TSongIndexer>(),
                                           std::make_unique<TLyDataSearcher<TSong>>());
  EXPECT_EQ(named->Id(), 42);
  EXPECT_EQ(named->Name(), "Messages");
  // Lists built without an id each get a different one, and an empty name.
  EXPECT_NE(list->Id(), MakeList()->Id());  // fresh identifiers otherwise
  EXPECT_EQ(list->Name(), "");
}

// Nested batches count: only the EndUpdate that closes the outermost one rebuilds and raises the
// event.
TEST(SearchableList, OnlyTheOutermostBatchRebuildsAndReapplies) {
  auto list = MakeList();
  Fill(*list, kSongs);
  list->SetFilter("zappa");
  int applied = 0;
  list->OnFilterApplied().AddHandler([&](void*) { ++applied; });
  auto outer = list->BeginUpdate();
  auto inner = list->BeginUpdate();
  inner->Add(std::make_unique<TSong>(6, "Frank Zappa", "Peaches"));
  // Closing the inner batch only lowers the depth, so no event fires.
  list->EndUpdate();
  EXPECT_EQ(applied, 0);
  // The index is not rebuilt mid-batch, so "zappa" finds nothing although song 6 was added.
  list->ApplyFilter();  // the index still reflects the state before the batch
  EXPECT_EQ(list->GetCount(), 0);
  applied = 0;
  // The outermost close rebuilds with song 6 and applies "zappa" once.
  list->EndUpdate();
  EXPECT_EQ(applied, 1);
  EXPECT_EQ(Ids(list->FilteredItems()), (std::vector<int64_t>{6}));
  // An unmatched EndUpdate is ignored: no rebuild, no event.
  list->EndUpdate();  // one too many: nothing happens
  EXPECT_EQ(applied, 1);
  // The outer editor still works after its batch closed; its addition waits for the next batch to
  // end.
  outer->Add(std::make_unique<TSong>(7, "Zappa", "Plays Zappa"));  // an editor outliving its batch
  list->BeginUpdate();
  list->EndUpdate();
  EXPECT_EQ(SortedIds(list->FilteredItems()), (std::vector<int64_t>{6, 7}));
}

// The word index is built lazily, by the first filter with words after a batch, not by the batch
// itself.
TEST(SearchableList, TheWordIndexIsBuiltByTheFirstFilterWithTextAfterABatch) {
  auto list = MakeList();
  Fill(*list, kSongs);
  EXPECT_EQ(list->WordIndex().WordCount(), 0u);  // nobody searched yet
  // A blank filter shows everything without building the index.
  list->SetFilter("   ");
  EXPECT_EQ(list->WordIndex().WordCount(), 0u);
  EXPECT_EQ(list->GetCount(), 5);
  list->SetFilter("beat");
  EXPECT_GT(list->WordIndex().WordCount(), 0u);
  EXPECT_EQ(SortedIds(list->FilteredItems()), (std::vector<int64_t>{1, 2, 4}));
  // A later batch makes it stale again; the next search sees the new items.
  list->SetFilter("");
  // A new batch drops the built index, so the next search rebuilds it and sees song 8.
  Fill(*list, {{8, "Beat Farmers", "Happy Boy"}});
  EXPECT_EQ(list->WordIndex().WordCount(), 0u);
  list->SetFilter("beat");
  EXPECT_EQ(SortedIds(list->FilteredItems()), (std::vector<int64_t>{1, 2, 4, 8}));
}

// TryGetValue looks up by id over all items, not just the filtered view.
TEST(SearchableList, TryGetValueFindsItemsTheFilterHides) {
  auto list = MakeList();
  Fill(*list, kSongs);
  list->SetFilter("queen");
  ASSERT_EQ(list->GetCount(), 1);
  TSong* song = nullptr;
  EXPECT_TRUE(list->TryGetValue(3, song));
  EXPECT_EQ(song->Title(), "Optimist");
  // A miss returns false and also resets the out pointer to null.
  EXPECT_FALSE(list->TryGetValue(99, song));
  EXPECT_EQ(song, nullptr);
}

// A repeated id is refused at once with EListError, and the batch stays open for further work.
TEST(SearchableList, EditorRefusesARepeatedIdentifierAndKeepsTheBatchOpen) {
  int live = 0;
  auto list = MakeList();
  int applied = 0;
  list->OnFilterApplied().AddHandler([&](void*) { ++applied; });
  auto editor = list->BeginUpdate();
  editor->Add(std::make_unique<TSong>(1, "A", "One", &live));
  try {
    editor->Add(std::make_unique<TSong>(1, "B", "Two", &live));
    FAIL() << "no error";
  } catch (const EListError& e) {
    EXPECT_STREQ(e.what(), "Duplicates not allowed");
  }
  // The counter drops back to one because the refused song was destroyed with its unique_ptr.
  EXPECT_EQ(live, 1);  // the refused item went with its handle
  EXPECT_EQ(list->AllItems().size(), 1u);
  // Ending the batch still rebuilds and applies once, with the single accepted song.
  list->EndUpdate();
  EXPECT_EQ(applied, 1);
  EXPECT_EQ(list->GetCount(), 1);
}

// A list that indexes by identifier only when asked: the first lookup sees every item added so far,
// later additions are found and checked for repeats, and a cleared list starts over.
TEST(SearchableList, OnDemandLookupFindsEveryItemAndChecksRepeatsOnceBuilt) {
  // With OnDemand lookup the id index is built by the first TryGetValue rather than by every
  // addition.
  TSongList list(std::make_unique<TSongIndexer>(false), std::make_unique<TLyDataSearcher<TSong>>(),
                 TLyIdLookup::OnDemand);
  Fill(list, kSongs);
  list.SetFilter("queen");
  TSong* song = nullptr;
  EXPECT_TRUE(list.TryGetValue(3, song));  // hidden by the filter, found all the same
  EXPECT_EQ(song->Title(), "Optimist");
  EXPECT_TRUE(list.TryGetValue(5, song));
  EXPECT_EQ(song->Artist(), "\u00c4rzte");

  auto editor = list.BeginUpdate();
  editor->Add(std::make_unique<TSong>(9, "Late", "Added"));
  // Once the lookup exists, additions are entered into it, so a repeated id is refused like in the
  // eager mode.
  EXPECT_THROW(editor->Add(std::make_unique<TSong>(9, "Late", "Again")), EListError);
  list.EndUpdate();
  EXPECT_TRUE(list.TryGetValue(9, song));
  EXPECT_EQ(song->Title(), "Added");

  editor = list.BeginUpdate();
  // Clearing discards the lookup with the items, so old ids are no longer found.
  editor->Clear();
  editor->Add(std::make_unique<TSong>(20, "New", "Start"));
  list.EndUpdate();
  EXPECT_FALSE(list.TryGetValue(3, song));
  EXPECT_EQ(song, nullptr);
  EXPECT_TRUE(list.TryGetValue(20, song));
  EXPECT_EQ(song->Title(), "Start");
}

// A cleared batch keeps its old items alive until the batch ends, so the old view and index stay
// usable.
TEST(SearchableList, BatchClearFreesOldItemsOnlyWhenTheBatchEnds) {
  int live = 0;
  auto list = MakeList();
  Fill(*list, kSongs, &live);
  list->SetFilter("beat");
  ASSERT_EQ(list->GetCount(), 3);
  auto editor = list->BeginUpdate();
  editor->Clear();
  EXPECT_TRUE(list->AllItems().empty());
  // All five songs still exist although AllItems is already empty.
  EXPECT_EQ(live, 5);
  TSong* shown = list->GetItems(0);  // the view still shows the old items ...
  EXPECT_FALSE(shown->Title().empty());
  // Filtering during the batch searches the old index, finding the old Queen song.
  list->SetFilter("queen");  // ... and a filter meanwhile still searches them
  ASSERT_EQ(list->GetCount(), 1);
  EXPECT_EQ(list->GetItems(0)->Artist(), "Queen");
  editor->Add(std::make_unique<TSong>(10, "Queen", "Bohemian Rhapsody", &live));
  // Ending the batch frees the five old songs, leaving only song 10 alive.
  list->EndUpdate();
  EXPECT_EQ(live, 1);
  EXPECT_EQ(Ids(list->FilteredItems()), (std::vector<int64_t>{10}));
}

// An indexer that throws during EndUpdate propagates the error but leaves the list empty and
// consistent.
TEST(SearchableList, FailedIndexBuildLeavesNoStaleIndexOrView) {
  int live = 0;
  auto list = MakeList();
  Fill(*list, kSongs, &live);
  list->SetFilter("beat");
  auto editor = list->BeginUpdate();
  editor->Clear();
  editor->Add(std::make_unique<TSong>(19, "Good", "Song", &live));
  editor->Add(std::make_unique<TSong>(20, "!fail", "x", &live));
  int shownWhenNotified = -1;
  list->OnFilterApplied().AddHandler([&](void*) { shownWhenNotified = list->GetCount(); });
  // Song 20 makes TSongIndexer throw while the index is rebuilt at the end of the batch.
  EXPECT_THROW(list->EndUpdate(), std::runtime_error);
  // The five cleared songs are freed; only songs 19 and 20 remain alive.
  EXPECT_EQ(live, 2);               // the cleared items are gone
  // The event still fires, with an empty view, before the exception reaches the caller.
  EXPECT_EQ(shownWhenNotified, 0);  // and views heard that nothing is shown
  EXPECT_EQ(list->GetCount(), 0);
  EXPECT_EQ(list->WordIndex().WordCount(), 0u);
  // The partial index built before the throw is not used: "good" shows nothing.
  list->SetFilter("good");  // no half-built index answers
  EXPECT_EQ(list->GetCount(), 0);
  // A fresh batch without the failing song rebuilds normally.
  editor = list->BeginUpdate();
  editor->Clear();
  editor->Add(std::make_unique<TSong>(21, "Sun Ra", "Space Is the Place", &live));
  list->EndUpdate();
  list->SetFilter("space");
  EXPECT_EQ(Ids(list->FilteredItems()), (std::vector<int64_t>{21}));
}

// A list of references adds and clears items without ever destroying them.
TEST(SearchableList, NonOwningListLeavesItemsToTheirOwner) {
  int live = 0;
  std::vector<std::unique_ptr<TSong>> owner;
  for (int64_t id = 1; id <= 3; ++id) owner.push_back(std::make_unique<TSong>(id, "a", "b", &live));
  {
    TSongRefList list(std::make_unique<TSongIndexer>(), std::make_unique<TLyDataSearcher<TSong>>());
    auto editor = list.BeginUpdate();
    for (auto& song : owner) editor->Add(song.get());
    // Refusing the repeated id destroys nothing, since the list does not own the song.
    EXPECT_THROW(editor->Add(owner[1].get()), EListError);  // the same identifier twice
    list.EndUpdate();
    EXPECT_EQ(list.GetCount(), 3);
    list.SetFilter("a");
    EXPECT_EQ(list.GetCount(), 3);
    editor = list.BeginUpdate();
    editor->Clear();
    list.EndUpdate();
    EXPECT_EQ(list.GetCount(), 0);
    // Clearing left all three songs alive with their owner.
    EXPECT_EQ(live, 3);
    editor = list.BeginUpdate();
    editor->Add(owner[0].get());
    list.EndUpdate();
    EXPECT_EQ(list.GetCount(), 1);
  }
  // Destroying the list also leaves the songs to the vector that owns them.
  EXPECT_EQ(live, 3);
}

namespace {

// A list whose view comes out sorted by title after every filtering, as the content lists do.
class TSortedSongList : public TSongList {
 public:
  // Built like MakeList but with sorting added to the filter step.
  TSortedSongList()
      : TSongList(std::make_unique<TSongIndexer>(), std::make_unique<TLyDataSearcher<TSong>>()) {}

 protected:
  // The view is sorted first, so the base call and the handlers it reaches see titles in order.
  void AfterFilterApplied() override {
    // The comparator returns a three-way result from compare, negative, zero or positive, not a
    // bool.
    Sort([](const TSong* A, const TSong* B) { return A->Title().compare(B->Title()); });
    TSongList::AfterFilterApplied();
  }
};

}  // namespace

// Sorting reorders only the filtered view; AllItems keeps insertion order.
TEST(SearchableList, OverrideSortsTheViewBeforeTheEventAndAllItemsKeepTheirOrder) {
  TSortedSongList list;
  std::vector<int64_t> seen;
  list.OnFilterApplied().AddHandler([&](void*) { seen = Ids(list.FilteredItems()); });
  // Fill's EndUpdate applies the empty filter, which already raises the event with the sorted
  // view.
  Fill(list, kSongs);
  // Titles: Beat It 1965 (1), Beat the beat (4), Indian Summer (2), M\u00e4nner (5), Optimist (3).
  EXPECT_EQ(seen, (std::vector<int64_t>{1, 4, 2, 5, 3}));
  EXPECT_EQ(Ids(list.AllItems()), (std::vector<int64_t>{1, 2, 3, 4, 5}));
  // "beat" leaves songs 1, 2 and 4, ordered by title as Beat It 1965, Beat the beat, Indian
  // Summer.
  list.SetFilter("beat");
  EXPECT_EQ(seen, (std::vector<int64_t>{1, 4, 2}));
}

// The event runs on the thread that ends the batch or sets the filter, not on a fixed thread.
TEST(SearchableList, FilterAppliedIsRaisedOnTheThreadThatEndedTheBatch) {
  auto list = MakeList();
  std::thread::id raisedOn;
  list->OnFilterApplied().AddHandler([&](void*) { raisedOn = std::this_thread::get_id(); });
  std::thread::id worker;
  std::thread loader([&] {
    worker = std::this_thread::get_id();
    Fill(*list, kSongs);
  });
  // join makes the worker's writes to worker and raisedOn visible here before they are compared.
  loader.join();
  EXPECT_EQ(raisedOn, worker);
  // SetFilter on the main thread raises the event on the main thread.
  list->SetFilter("queen");
  EXPECT_EQ(raisedOn, std::this_thread::get_id());
}
