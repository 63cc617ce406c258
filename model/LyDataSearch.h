#pragma once
// The search machinery of every list the user can search from the search box: the word
// breaker, the word index, the indexer (which texts of an item are searchable), the searcher,
// and the searchable list with its batch editor and filtered view.
//
// Words are compared after folding (platform::Text::FoldCase: composed to NFC, then the letter
// case of every script, accents kept); every other character, tabs and line breaks included, is
// part of a word as it is. A search word matches every index word that contains it; an item
// matches when each search word that matches anything at all matches one of its words.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "foundation/BlockPool.h"
#include "foundation/MultiCastEvents.h"
#include "model/IdGenerator.h"
#include "model/ListErrors.h"
#include "model/LyIdentifiableNamedEntity.h"
#include "model/ObjectList.h"
#include "platform/TextUtils.h"

class TLyDataBaseSearchSupport {
 public:
  virtual ~TLyDataBaseSearchSupport() = default;

  // The characters between words.
  static constexpr std::string_view kWordSeparators = " .-;,";

  // The words of a text: trimmed as above, split at the separators, empty pieces dropped,
  // letter case unchanged. 'AC/DC - Back in Black' gives 'AC/DC', 'Back', 'in', 'Black'.
  static std::vector<std::string> WordBreaker(std::string_view AText);

  // The same words, handed to AOnWord one by one as views into AText.
  template <class TOnWord>
  static void ForEachWord(std::string_view AText, TOnWord&& AOnWord) {
    const std::string_view text = platform::Text::Trim(AText);
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
      if (i < text.size() && !IsWordSeparator(text[i])) continue;
      if (i > start) AOnWord(text.substr(start, i - start));
      start = i + 1;
    }
  }

  static bool IsWordSeparator(char AChar) {
    return AChar == ' ' || AChar == '.' || AChar == '-' || AChar == ';' || AChar == ',';
  }
};

// The distinct words of one text, folded as the index folds them, for a text that many items
// hold (one message in many conversations): the index of each item's list refers to the one set
// instead of breaking the text and keeping its words again.
class TLyDataWordSet {
 public:
  explicit TLyDataWordSet(std::string_view AText);
  TLyDataWordSet(const TLyDataWordSet&) = delete;
  TLyDataWordSet& operator=(const TLyDataWordSet&) = delete;

  std::size_t WordCount() const { return fStarts.empty() ? 0 : fStarts.size() - 1; }
  // Whether a word of the text contains ANeedle (already folded). The lists that share the set
  // ask the same question one after another, on the threads that search them, so the last few
  // answers are kept.
  bool AnyWordContains(std::string_view ANeedle) const;

 private:
  bool Scan(std::string_view ANeedle) const;

  std::string fText;                 // the words in ordinal order, each followed by a NUL
  std::vector<std::size_t> fStarts;  // start of each word in fText, then fText's size
  mutable std::mutex fSync;          // guards fAnswers
  mutable std::vector<std::pair<std::string, bool>> fAnswers;
};

template <class T>
class TLyDataWordIndex;

// One word of the index and where it occurs.
template <class T>
class TLyDataWordIndexItem {
 public:
  explicit TLyDataWordIndexItem(std::string AWordText) : fWordText(std::move(AWordText)) {}

  // The word, its letter case folded.
  const std::string& WordText() const { return fWordText; }
  // The items in which the word occurs, one entry per occurrence, as positions in the item
  // table of the index (TLyDataWordIndex::Items). Positions keep the hit lists half the size
  // of pointers and let the searcher combine them in flat arrays. The hits of all words lie in
  // one array of the index: valid until the index changes.
  std::span<const uint32_t> Hits() const { return fHits; }

 private:
  friend class TLyDataWordIndex<T>;
  std::span<const uint32_t> fHits;
  std::string fWordText;
};

template <class T>
class TLyDataWordIndex {
 public:
  using TWordItem = TLyDataWordIndexItem<T>;

  TLyDataWordIndex() = default;
  TLyDataWordIndex(const TLyDataWordIndex&) = delete;
  TLyDataWordIndex& operator=(const TLyDataWordIndex&) = delete;

  // Forgets every word and item, and gives the memory back.
  void Clear() {
    fSharedWords = decltype(fSharedWords)();
    fSharedWordsAt = decltype(fSharedWordsAt)();
    fSearchTable = TSearchTable();
    fWordSlots = std::vector<uint64_t>();
    // Made afresh only when it holds words: a new deque allocates.
    if (!fWordItems.empty()) fWordItems = decltype(fWordItems)();
    fItemPositions = decltype(fItemPositions)();
    fItemPositionsBuilt = false;
    fItems = std::vector<T*>();
    fCursor = 0;
    ReleasePending();
    fHitStore = THitStore();
    fBuilding = false;
  }

  // Records one occurrence of the word in the item.
  void AddItemForWord(std::string_view AWord, T* AItem) { AddPositionForWord(AWord, PositionOf(AItem)); }

  // Without AAllowPartial: the word item of exactly this word (not folded), or nothing. With
  // it: every word item whose word contains the given word with its letter case folded, in the
  // ordinal order of the words.
  std::vector<const TWordItem*> FindWordIndexItemForWord(std::string_view AWord, bool AAllowPartial) {
    std::vector<const TWordItem*> result;
    HitsNeeded();
    if (!AAllowPartial) {
      const std::size_t slot = FindWordSlot(AWord, HashWord(AWord));
      if (slot != kNoSlot && fWordSlots[slot] != 0)
        result.push_back(&fWordItems[WordOfSlot(fWordSlots[slot])]);
      return result;
    }
    ForEachWordContaining(platform::Text::FoldCase(AWord),
                          [&result](const TWordItem& AWordItem) { result.push_back(&AWordItem); });
    return result;
  }

  // Calls AOnWord with every word item whose word contains ANeedle (already folded), in the
  // ordinal order of the words. One scan over all words, packed back to back.
  template <class TOnWord>
  void ForEachWordContaining(std::string_view ANeedle, TOnWord&& AOnWord) {
    SearchTableNeeded();
    HitsNeeded();
    const TSearchTable& table = fSearchTable;
    const std::size_t total = table.fText.size();
    std::size_t pos = 0;
    while (pos < total) {
      const void* found = ::memmem(table.fText.data() + pos, total - pos, ANeedle.data(), ANeedle.size());
      if (!found) break;
      const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(found) - table.fText.data());
      const std::size_t k =
          static_cast<std::size_t>(std::upper_bound(table.fStarts.begin(), table.fStarts.end(), at) -
                                   table.fStarts.begin()) -
          1;
      const std::size_t wordEnd = table.fStarts[k + 1] - 1;  // the terminator after word k
      if (at + ANeedle.size() <= wordEnd) {
        AOnWord(static_cast<const TWordItem&>(fWordItems[table.fWords[k]]));
        pos = table.fStarts[k + 1];
      } else {
        pos = at + 1;  // the match ran across the end of a word
      }
    }
    // A shared word set counts as one word whose hits are the items that hold it.
    for (const auto& shared : fSharedWords)
      if (shared->Set->AnyWordContains(ANeedle)) AOnWord(static_cast<const TWordItem&>(shared->Item));
  }

  // The items that hits point at, in the order they were first indexed.
  const std::vector<T*>& Items() const { return fItems; }
  // The words in the order they were first seen.
  std::size_t WordCount() const { return fWordItems.size(); }
  const TWordItem& WordItems(std::size_t AIndex) const {
    HitsNeeded();
    return fWordItems[AIndex];
  }

  // Used by TLyDataIndexer::BuildIndex: starts over with AItems as the item table ...
  void BeginBuild(const std::vector<T*>& AItems) {
    Clear();
    if (AItems.size() >= std::numeric_limits<uint32_t>::max())
      throw std::length_error("Too many items to index");
    fItems = AItems;
    fBuilding = true;
    fPendingWords.reserve(AItems.size() * 4);  // a few words an item; grows for longer texts
    fPendingRuns.reserve(AItems.size());
  }
  // ... records words by item position ...
  uint32_t PositionOf(T* AItem) {
    // Indexers hand out the texts item by item in list order, so the item is nearly always the
    // current or the next one; anything else goes through a map built on first need.
    if (fCursor < fItems.size() && fItems[fCursor] == AItem) return fCursor;
    if (fCursor + 1 < fItems.size() && fItems[fCursor + 1] == AItem) return ++fCursor;
    if (!fItemPositionsBuilt) {
      fItemPositions.reserve(fItems.size());
      for (std::size_t i = 0; i < fItems.size(); ++i)
        fItemPositions.try_emplace(fItems[i], static_cast<uint32_t>(i));
      fItemPositionsBuilt = true;
    }
    auto it = fItemPositions.find(AItem);
    if (it != fItemPositions.end()) return fCursor = it->second;
    if (fItems.size() >= std::numeric_limits<uint32_t>::max())
      throw std::length_error("Too many items to index");
    fItems.push_back(AItem);  // an item outside the list: it joins the table
    fCursor = static_cast<uint32_t>(fItems.size() - 1);
    fItemPositions.emplace(AItem, fCursor);
    return fCursor;
  }
  void AddPositionForWord(std::string_view AWord, uint32_t APosition) {
    // Folded into a buffer on the stack for the usual short words: this runs for every word of
    // every item indexed.
    char buffer[64];
    char* folded = buffer;
    if (AWord.size() > sizeof buffer) {
      fFolded.resize(AWord.size());
      folded = fFolded.data();
    }
    // Folded and hashed in one pass while the word is ASCII; a word with other letters is folded
    // whole into the scratch text, whose length may differ.
    uint64_t state = kHashStart;
    std::string_view foldedWord(folded, AWord.size());
    for (std::size_t i = 0; i < AWord.size(); ++i) {
      if (static_cast<unsigned char>(AWord[i]) >= 0x80) {
        fFolded.clear();
        platform::Text::AppendFoldedCase(fFolded, AWord);
        foldedWord = fFolded;
        state = kHashStart;
        for (char c : foldedWord) state = HashStep(state, c);
        break;
      }
      const char c = platform::Text::FoldAsciiLower(AWord[i]);
      folded[i] = c;
      state = HashStep(state, c);
    }
    const uint32_t hash = HashEnd(state);
    std::size_t slot = FindWordSlot(foldedWord, hash);
    uint32_t word;
    if (slot != kNoSlot && fWordSlots[slot] != 0) {
      word = WordOfSlot(fWordSlots[slot]);
    } else {
      if ((fWordItems.size() + 1) * 2 > fWordSlots.size()) {
        GrowWordSlots();
        slot = FindWordSlot(foldedWord, hash);
      }
      word = static_cast<uint32_t>(fWordItems.size());
      fWordItems.emplace_back(std::string(foldedWord));
      fWordSlots[slot] = (static_cast<uint64_t>(hash) << 32) | (static_cast<uint64_t>(word) + 1);
      fSearchTable.fValid = false;
    }
    // The hits wait in flat arrays and go into the index's hit array, every word's hits side by
    // side, at the end of the build (or at the next read after an addition outside a build): one
    // list per word, grown one hit at a time, was most of the cost of indexing a large message
    // store. An item's words come one after another, so the pending hits keep the words alone
    // and the item once for each run of them, and count each word's hits as they come.
    if (fPendingWords.size() == fPendingWords.capacity()) GrowPendingWords(APosition);
    fPendingWords.push_back(word);
    if (!fPendingRuns.empty() && fPendingRuns.back().first == APosition)
      ++fPendingRuns.back().second;
    else
      fPendingRuns.emplace_back(APosition, 1);
    if (word >= fPendingCounts.size()) fPendingCounts.resize(word + 1, 0);
    ++fPendingCounts[word];
  }
  // ... or records that the item holds every word of a shared set (kept, not copied; exact
  // lookups do not see its words, searches do) ...
  void AddWordSetForPosition(std::shared_ptr<const TLyDataWordSet> ASet, uint32_t APosition) {
    if (!ASet) return;
    auto [at, added] = fSharedWordsAt.try_emplace(ASet.get(), fSharedWords.size());
    if (added) {
      try {
        fSharedWords.push_back(std::make_unique<TSharedWords>(std::move(ASet)));
      } catch (...) {
        fSharedWordsAt.erase(at);
        throw;
      }
    }
    TSharedWords& shared = *fSharedWords[at->second];
    shared.Positions.push_back(APosition);
    shared.Item.fHits = shared.Positions;
  }
  // ... and prepares the search, so the first filter after a load pays nothing for it.
  void EndBuild() {
    fSharedWordsAt = decltype(fSharedWordsAt)();
    fItemPositions = decltype(fItemPositions)();
    fItemPositionsBuilt = false;
    fFolded = std::string();
    fBuilding = false;
    HitsNeeded();
    SearchTableNeeded();
  }

 private:
  // The word items, the hits and the search table are what an index keeps; they come from the
  // block pool (sized once, or grown a node at a time), so the threads that index a large store
  // side by side take large blocks instead of each growing its heap a page at a time. What a
  // build uses only while it runs comes from the heap.
  template <class TItem>
  using TPooled = TLyBlockPoolAllocator<TItem>;

  // All words in ordinal order, each followed by a NUL, scanned with memmem by the searcher.
  struct TSearchTable {
    bool fValid = false;
    std::basic_string<char, std::char_traits<char>, TPooled<char>> fText;
    std::vector<std::size_t, TPooled<std::size_t>> fStarts;  // start of each word in fText, then fText's size
    std::vector<uint32_t, TPooled<uint32_t>> fWords;         // the word items in this order
  };

  // The hits of every word, word after word; not cleared when made, as every slot is written.
  class THitStore {
   public:
    THitStore() = default;
    explicit THitStore(std::size_t ASize)
        : fData(static_cast<uint32_t*>(TLyBlockPool::Allocate(ASize * sizeof(uint32_t), alignof(uint32_t)))),
          fSize(ASize) {}
    THitStore(THitStore&& AOther) noexcept
        : fData(std::exchange(AOther.fData, nullptr)), fSize(std::exchange(AOther.fSize, 0)) {}
    THitStore& operator=(THitStore&& AOther) noexcept {
      THitStore old(std::move(*this));
      fData = std::exchange(AOther.fData, nullptr);
      fSize = std::exchange(AOther.fSize, 0);
      return *this;
    }
    ~THitStore() { TLyBlockPool::Free(fData, fSize * sizeof(uint32_t)); }
    uint32_t* Data() const { return fData; }

   private:
    uint32_t* fData = nullptr;
    std::size_t fSize = 0;
  };

  // Exact lookup of words: open addressing over slots holding the word's 32-bit hash and its
  // position + 1 (0 = free), at most half full. Far leaner and quicker than a node-based map
  // for the tens of thousands of short words of a large library.
  static constexpr std::size_t kNoSlot = static_cast<std::size_t>(-1);

  // FNV-1a, then a final mix of the bits.
  static constexpr uint64_t kHashStart = 14695981039346656037ull;
  static uint64_t HashStep(uint64_t AState, char AChar) {
    return (AState ^ static_cast<unsigned char>(AChar)) * 1099511628211ull;
  }
  static uint32_t HashEnd(uint64_t AState) {
    AState ^= AState >> 33;
    AState *= 0xff51afd7ed558ccdull;
    AState ^= AState >> 33;
    return static_cast<uint32_t>(AState);
  }
  static uint32_t HashWord(std::string_view AWord) {
    uint64_t state = kHashStart;
    for (char c : AWord) state = HashStep(state, c);
    return HashEnd(state);
  }

  // Room for the pending words of the rest of a build, judged from the words per item so far
  // (items come in order), so a build grows the array about once whatever its texts' length.
  void GrowPendingWords(uint32_t APosition) {
    const std::size_t size = fPendingWords.size();
    std::size_t wanted = size + size / 2 + 16;
    if (fBuilding && APosition < fItems.size()) {
      const std::size_t items = static_cast<std::size_t>(APosition) + 1;
      const std::size_t expected = size / items * fItems.size() + size % items * fItems.size() / items;
      wanted = std::max(wanted, expected + expected / 8);
    }
    fPendingWords.reserve(wanted);
  }

  void ReleasePending() {
    fPendingWords = std::vector<uint32_t>();
    fPendingRuns = std::vector<std::pair<uint32_t, uint32_t>>();
    fPendingCounts = std::vector<uint32_t>();
  }

  static uint32_t WordOfSlot(uint64_t ASlot) { return static_cast<uint32_t>(ASlot & 0xFFFFFFFFu) - 1; }

  // The slot holding the word, or the free slot where it would go; kNoSlot without slots.
  std::size_t FindWordSlot(std::string_view AWord, uint32_t AHash) const {
    if (fWordSlots.empty()) return kNoSlot;
    const std::size_t mask = fWordSlots.size() - 1;
    for (std::size_t slot = AHash & mask;; slot = (slot + 1) & mask) {
      const uint64_t entry = fWordSlots[slot];
      if (entry == 0) return slot;
      if ((entry >> 32) == AHash && fWordItems[WordOfSlot(entry)].fWordText == AWord) return slot;
    }
  }

  void GrowWordSlots() {
    // Small to start with: a message conversation has a few hundred words, a library tens of
    // thousands, and there is one index per conversation.
    std::vector<uint64_t> grown(std::max<std::size_t>(64, fWordSlots.size() * 2), 0);
    const std::size_t mask = grown.size() - 1;
    for (uint64_t entry : fWordSlots) {
      if (entry == 0) continue;
      std::size_t slot = (entry >> 32) & mask;
      while (grown[slot] != 0) slot = (slot + 1) & mask;
      grown[slot] = entry;
    }
    fWordSlots.swap(grown);
  }

  // Moves the pending hits into the hit array: each word's earlier hits, then its pending ones in
  // the order they came. Not while building; const for the readers of the index.
  void HitsNeeded() const {
    if (fPendingWords.empty() || fBuilding) return;
    // The index itself is never const where words are added: only a reader's view of it is.
    auto* self = const_cast<TLyDataWordIndex*>(this);
    const std::size_t words = fWordItems.size();
    std::vector<std::size_t> next(words);
    std::size_t total = 0;
    for (std::size_t i = 0; i < words; ++i) {
      next[i] = total;
      total += fWordItems[i].fHits.size() + (i < fPendingCounts.size() ? fPendingCounts[i] : 0);
    }
    THitStore store(total);
    uint32_t* hitsAt = store.Data();
    for (std::size_t i = 0; i < words; ++i) {
      const std::span<const uint32_t> hits = fWordItems[i].fHits;
      std::copy(hits.begin(), hits.end(), hitsAt + next[i]);
      next[i] += hits.size();
    }
    const uint32_t* word = fPendingWords.data();
    for (const auto& [position, count] : fPendingRuns)
      for (uint32_t k = 0; k < count; ++k) hitsAt[next[*word++]++] = position;
    self->fHitStore = std::move(store);
    std::size_t begin = 0;
    for (std::size_t i = 0; i < words; ++i) {
      self->fWordItems[i].fHits = std::span<const uint32_t>(hitsAt + begin, next[i] - begin);
      begin = next[i];
    }
    self->ReleasePending();
  }

  void SearchTableNeeded() {
    if (fSearchTable.fValid) return;
    std::vector<std::pair<std::string_view, uint32_t>> sorted;
    sorted.reserve(fWordItems.size());
    std::size_t total = 0;
    for (std::size_t i = 0; i < fWordItems.size(); ++i) {
      sorted.emplace_back(fWordItems[i].fWordText, static_cast<uint32_t>(i));
      total += fWordItems[i].fWordText.size() + 1;
    }
    std::sort(sorted.begin(), sorted.end(),
              [](const auto& ALeft, const auto& ARight) { return ALeft.first < ARight.first; });
    TSearchTable table;
    table.fText.reserve(total);
    table.fStarts.reserve(sorted.size() + 1);
    table.fWords.reserve(sorted.size());
    for (const auto& [text, word] : sorted) {
      table.fStarts.push_back(table.fText.size());
      table.fWords.push_back(word);
      table.fText.append(text);
      table.fText.push_back('\0');
    }
    table.fStarts.push_back(table.fText.size());
    table.fValid = true;
    fSearchTable = std::move(table);
  }

  // The shared word sets the items hold, each with the positions of its items.
  struct TSharedWords {
    explicit TSharedWords(std::shared_ptr<const TLyDataWordSet> ASet)
        : Set(std::move(ASet)), Item(std::string()) {}
    std::shared_ptr<const TLyDataWordSet> Set;
    std::vector<uint32_t> Positions;
    TWordItem Item;  // no text; its hits are Positions
  };

  std::vector<T*> fItems;
  // Held apart, so the word items stay where they are; an empty list allocates nothing, as most
  // lists never hold a shared set.
  std::vector<std::unique_ptr<TSharedWords>> fSharedWords;
  std::unordered_map<const TLyDataWordSet*, std::size_t> fSharedWordsAt;  // while building
  std::unordered_map<const T*, uint32_t> fItemPositions;
  bool fItemPositionsBuilt = false;
  uint32_t fCursor = 0;
  std::deque<TWordItem, TPooled<TWordItem>> fWordItems;
  std::vector<uint64_t> fWordSlots;
  TSearchTable fSearchTable;
  std::string fFolded;     // scratch for the folded word
  bool fBuilding = false;  // between BeginBuild and EndBuild
  // The hits not yet in fHitStore: their words in the order they came, the item of each run of
  // them (position, words in the run), and each word's count.
  std::vector<uint32_t> fPendingWords;
  std::vector<std::pair<uint32_t, uint32_t>> fPendingRuns;
  std::vector<uint32_t> fPendingCounts;
  THitStore fHitStore;
};

// The (text, item) pairs an indexer yields; each pair is taken as it comes. A text many items
// share may come as its word set instead, for a list made with a taker for sets.
template <class T>
class TLyDataIndexTextList {
 public:
  using TOnText = std::function<void(std::string_view AText, T* AItem)>;
  using TOnWords = std::function<void(const std::shared_ptr<const TLyDataWordSet>& AWords, T* AItem)>;
  explicit TLyDataIndexTextList(TOnText AOnText, TOnWords AOnWords = {})
      : fOnText(std::move(AOnText)), fOnWords(std::move(AOnWords)) {}
  void Add(std::string_view AText, T* AItem) { fOnText(AText, AItem); }
  void AddWords(const std::shared_ptr<const TLyDataWordSet>& AWords, T* AItem) {
    if (!AWords) return;
    if (!fOnWords) throw std::logic_error("This text list takes no word sets");
    fOnWords(AWords, AItem);
  }

 private:
  TOnText fOnText;
  TOnWords fOnWords;
};

// Says which texts of an item are searchable; each content type derives one.
template <class T>
class TLyDataIndexer : public TLyDataBaseSearchSupport {
 public:
  // Adds the (text, item) pairs to index for the items, in order.
  virtual void GetValuesToIndex(const std::vector<T*>& AItems, TLyDataIndexTextList<T>& AStrings) = 0;

  // Rebuilds the word index of the items. A failed build leaves the index empty, never half
  // built.
  virtual void BuildIndex(const std::vector<T*>& AItems, TLyDataWordIndex<T>& AWordIndex) {
    try {
      AWordIndex.BeginBuild(AItems);
      TLyDataIndexTextList<T> strings(
          [&AWordIndex](std::string_view AText, T* AItem) {
            if (!AItem) return;
            const uint32_t position = AWordIndex.PositionOf(AItem);
            ForEachWord(AText,
                        [&](std::string_view AWord) { AWordIndex.AddPositionForWord(AWord, position); });
          },
          [&AWordIndex](const std::shared_ptr<const TLyDataWordSet>& AWords, T* AItem) {
            if (AItem) AWordIndex.AddWordSetForPosition(AWords, AWordIndex.PositionOf(AItem));
          });
      GetValuesToIndex(AItems, strings);
      AWordIndex.EndBuild();
    } catch (...) {
      AWordIndex.Clear();
      throw;
    }
  }
};

template <class T>
class TLyDataSearcher : public TLyDataBaseSearchSupport {
 public:
  // Replaces AResult with the items that match ASearchText, each once, in the order of the
  // index's item table (the order the items were added).
  virtual void Search(std::string_view ASearchText, TLyDataWordIndex<T>& AWordIndex,
                      std::vector<T*>& AResult) {
    AResult.clear();
    std::vector<std::string_view> words;
    ForEachWord(ASearchText, [&words](std::string_view AWord) { words.push_back(AWord); });
    const std::vector<T*>& items = AWordIndex.Items();
    // marks[i] == g: item i is in each of the first g groups. One pass over each group's hits,
    // one pass over the items at the end.
    std::vector<uint32_t> marks;
    uint32_t groups = 0;
    std::size_t inAllGroups = 0;
    for (std::string_view word : words) {
      const std::string needle = platform::Text::FoldCase(word);
      bool matched = false;
      std::size_t count = 0;
      AWordIndex.ForEachWordContaining(needle, [&](const TLyDataWordIndexItem<T>& AWordItem) {
        if (!matched) {
          matched = true;
          if (marks.empty()) marks.assign(items.size(), 0);
        }
        for (uint32_t hit : AWordItem.Hits())
          if (marks[hit] == groups) {
            marks[hit] = groups + 1;
            ++count;
          }
      });
      if (!matched) continue;  // no index word contains it: the word does not count
      ++groups;
      inAllGroups = count;
      if (count == 0) return;  // later groups can only narrow an empty set
    }
    if (groups == 0) return;
    AResult.reserve(inAllGroups);
    for (std::size_t i = 0; i < items.size(); ++i)
      if (marks[i] == groups) AResult.push_back(items[i]);
  }
};

// When a searchable list finds its items by identifier. OnAdd indexes each item as it is added and
// refuses a repeated identifier there. OnDemand is for items whose identifiers are fresh by
// construction and that are rarely looked up (playlist entries): no hash node per item until the
// first lookup, which indexes the list once; from then on additions are indexed and checked as
// with OnAdd, until the list is cleared.
enum class TLyIdLookup { OnAdd, OnDemand };

// The batch interface through which the owner of a searchable list adds and removes items.
// AHandle: what the list takes, a std::unique_ptr for an owning list (the default), a plain
// pointer for a list that refers to items another list owns.
template <class T, class THandle = std::unique_ptr<T>>
class ILyDataListEditor {
 public:
  virtual ~ILyDataListEditor() = default;
  // Adds the item under its identifier and returns it; "Duplicates not allowed" when the
  // identifier is already there (the item is then not added, and an owned one is freed with its
  // handle); an OnDemand list checks once it has been indexed.
  virtual T* Add(THandle AItem) = 0;
  virtual void Clear() = 0;
};

template <class T, class TStore>
class TLySearchableDataList;

template <class T, class TStore>
class TLyDataListEditor final : public ILyDataListEditor<T, typename TStore::THandle> {
 public:
  explicit TLyDataListEditor(TLySearchableDataList<T, TStore>& AList) : fList(AList) {}

  T* Add(typename TStore::THandle AItem) override {
    if (!AItem) throw std::invalid_argument("No item to add");
    if (!fList.fLookupBuilt) return fList.fItems.Add(std::move(AItem));
    auto [it, inserted] = fList.fItemsLookup.try_emplace(AItem->Id(), &*AItem);
    if (!inserted) throw EListError("Duplicates not allowed");
    try {
      return fList.fItems.Add(std::move(AItem));
    } catch (...) {
      fList.fItemsLookup.erase(it);
      throw;
    }
  }

  // The old items leave the list at once but an owning list frees them only when the outermost
  // batch ends: until then the view and the word index still point at them.
  void Clear() override {
    fList.fItemsLookup.clear();
    if (fList.fIdLookup == TLyIdLookup::OnDemand) {
      // Handing the table's memory back matters for the lists that avoid it in the first place.
      std::unordered_map<int64_t, T*>().swap(fList.fItemsLookup);
      fList.fLookupBuilt = false;
    }
    if constexpr (TStore::kOwnsObjects) {
      for (auto& item : fList.fItems.ExtractAll()) fList.fItemsReleased.push_back(std::move(item));
    } else {
      fList.fItems.Clear();
    }
  }

 private:
  TLySearchableDataList<T, TStore>& fList;
};

// A list of entities with a word index and a filtered view. The owner fills it in batches
// (BeginUpdate, editor Add and Clear, EndUpdate); the outermost EndUpdate rebuilds the index and
// re-applies the filter. Count and Items address the view. No lock: the list is filled on a
// loader thread and read on the main thread afterwards, never both at once.
//
// TStore decides ownership (model/ObjectList.h): the default owns the items, TLyObjectRefList
// refers to items that another list owns.
template <class T, class TStore = TLyObjectList<T>>
class TLySearchableDataList : public TLyIdentifiableNamedEntity {
  static_assert(std::is_base_of_v<TLyIdentifiableNamedEntity, T>);

 public:
  using THandle = typename TStore::THandle;
  using TEditor = ILyDataListEditor<T, THandle>;

  TLySearchableDataList(int64_t AId, std::string AName, std::unique_ptr<TLyDataIndexer<T>> AIndexer,
                        std::unique_ptr<TLyDataSearcher<T>> ASearcher,
                        TLyIdLookup AIdLookup = TLyIdLookup::OnAdd)
      : TLyIdentifiableNamedEntity(AId, std::move(AName)),
        fIdLookup(AIdLookup),
        fLookupBuilt(AIdLookup == TLyIdLookup::OnAdd),
        fSearcher(std::move(ASearcher)),
        fIndexer(std::move(AIndexer)) {
    if (!fIndexer || !fSearcher)
      throw std::invalid_argument("A searchable list needs an indexer and a searcher");
  }

  TLySearchableDataList(std::unique_ptr<TLyDataIndexer<T>> AIndexer,
                        std::unique_ptr<TLyDataSearcher<T>> ASearcher,
                        TLyIdLookup AIdLookup = TLyIdLookup::OnAdd)
      : TLySearchableDataList(TIdGenerator::NewId(), std::string(), std::move(AIndexer), std::move(ASearcher),
                              AIdLookup) {}

  // The view.
  int GetCount() const { return static_cast<int>(fItemsFiltered.size()); }
  T* GetItems(int AIndex) const {
    if (AIndex < 0 || AIndex >= GetCount()) throw EArgumentOutOfRangeException();
    return fItemsFiltered[static_cast<std::size_t>(AIndex)];
  }

  const std::vector<T*>& AllItems() const { return fItems.Items(); }
  const std::vector<T*>& FilteredItems() const { return fItemsFiltered; }
  // Built by the first filter with text after a batch; empty until then.
  const TLyDataWordIndex<T>& WordIndex() const {
    static const TLyDataWordIndex<T> kNone;
    return fWordIndex ? *fWordIndex : kNone;
  }
  // The next filter with text builds the word index first (the items changed since).
  bool WordIndexStale() const { return fIndexStale; }
  // Builds the word index now if the items changed since it was built: a loader does it on its
  // own thread once its batches are done, so the first search is as quick as the next ones.
  void BuildWordIndex() {
    if (!fIndexStale) return;
    // A failed build leaves the index empty until the next batch, never half built.
    fIndexStale = false;
    fIndexer->BuildIndex(fItems.Items(), MadeWordIndex());
  }
  static constexpr bool OwnsItems() { return TStore::kOwnsObjects; }

  const std::string& Filter() const { return fFilter; }

  // Re-applies the filter only when the text differs other than in letter case, folded as the
  // search folds it (so the stored text keeps its old case otherwise).
  void SetFilter(std::string_view AText) {
    if (platform::Text::SameTextFolded(AText, fFilter)) return;
    fFilter.assign(AText);
    ApplyFilter();
  }

  void ApplyFilter() {
    RecomputeView();
    AfterFilterApplied();
  }

  // Raised, with the list as sender, each time the filter has been applied, on the thread that
  // applied it: the main thread for the search box, a loader thread at the end of its batch.
  // Views hand the notice to the main thread themselves.
  TMultiCastEvent<>& OnFilterApplied() { return fOnFilterApplied; }

  // Room for ACount items in all, for an owner that knows how many it is about to add.
  void Reserve(std::size_t ACount) {
    fItems.Reserve(ACount);
    fItemsFiltered.reserve(ACount);
  }

  std::shared_ptr<TEditor> BeginUpdate() {
    ItemsChanging();
    ++fUpdateCounter;
    return std::make_shared<TLyDataListEditor<T, TStore>>(*this);
  }

  // Closes a batch; an extra call does nothing. The outermost one marks the word index stale
  // and re-applies the filter; the index is built by the first filter with text, so lists that
  // are never searched (most playlists) never pay for one.
  void EndUpdate() {
    if (fUpdateCounter <= 0) return;
    if (--fUpdateCounter > 0) return;
    // The old index may name items the batch released.
    fWordIndex.reset();
    fIndexStale = true;
    try {
      RecomputeView();
    } catch (...) {
      // The index is empty now. The view must not keep items the batch cleared, and views
      // still hear of the change so they stop showing them; the first error is the one to
      // report.
      fItemsFiltered.clear();
      fItemsReleased.clear();
      try {
        AfterFilterApplied();
      } catch (...) {
      }
      throw;
    }
    // Nothing points at the items the batch cleared any more.
    fItemsReleased.clear();
    AfterFilterApplied();
  }

  // Unstable sort of the view with a comparer answering <0, 0 or >0 (a strict weak ordering);
  // AllItems keeps its order.
  template <class TComparer>
  void Sort(TComparer&& AComparer) {
    std::sort(fItemsFiltered.begin(), fItemsFiltered.end(),
              [&AComparer](T* ALeft, T* ARight) { return AComparer(ALeft, ARight) < 0; });
  }

  // Looks among all items, whether the filter shows them or not. The first lookup of an OnDemand
  // list indexes it (not safe beside another thread reading the list).
  bool TryGetValue(int64_t AId, T*& AItem) const {
    if (!fLookupBuilt) {
      fItemsLookup.reserve(fItems.Items().size());
      for (T* item : fItems.Items()) fItemsLookup.try_emplace(item->Id(), item);
      fLookupBuilt = true;
    }
    auto it = fItemsLookup.find(AId);
    const bool found = it != fItemsLookup.end();
    AItem = found ? it->second : nullptr;
    return found;
  }

 protected:
  // Fires OnFilterApplied. Lists with a sort order re-sort the view first, then call this.
  virtual void AfterFilterApplied() { fOnFilterApplied.Invoke(this); }
  // Called as a batch begins, before any item is added or removed: anything a descendant keeps
  // about the items goes.
  virtual void ItemsChanging() {}

  // The view, which descendants re-sort and narrow.
  std::vector<T*> fItemsFiltered;

 private:
  friend class TLyDataListEditor<T, TStore>;

  TLyDataWordIndex<T>& MadeWordIndex() {
    if (!fWordIndex) fWordIndex = std::make_unique<TLyDataWordIndex<T>>();
    return *fWordIndex;
  }

  void RecomputeView() {
    try {
      if (platform::Text::IsBlank(fFilter)) {
        fItemsFiltered.assign(fItems.begin(), fItems.end());
      } else {
        BuildWordIndex();
        fSearcher->Search(fFilter, MadeWordIndex(), fItemsFiltered);
      }
    } catch (...) {
      fItemsFiltered.clear();
      throw;
    }
  }

  // Declared so that they are freed in the reverse order: the indexer and the searcher first,
  // the items last.
  TStore fItems;
  std::vector<std::unique_ptr<T>> fItemsReleased;  // cleared by a batch, freed when it ends
  const TLyIdLookup fIdLookup;
  mutable std::unordered_map<int64_t, T*> fItemsLookup;
  mutable bool fLookupBuilt;  // fItemsLookup holds every item
  int32_t fUpdateCounter = 0;
  // Made by the first search: a list holds one for each playlist, conversation and group, most
  // of them never searched, and an index is several hundred bytes before it holds a word.
  std::unique_ptr<TLyDataWordIndex<T>> fWordIndex;
  bool fIndexStale = false;  // the items changed since the index was built
  std::string fFilter;
  TMultiCastEvent<> fOnFilterApplied;
  std::unique_ptr<TLyDataSearcher<T>> fSearcher;
  std::unique_ptr<TLyDataIndexer<T>> fIndexer;
};
