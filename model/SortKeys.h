#pragma once
// Sorting large lists by a chain of keys without reading the items again for every comparison.
//
// Each item gets one row of up to N keys, made once before the sort: an integer exactly, a text
// by its first bytes packed eight to an integer. Rows are compared as plain integers; only where
// two rows agree on all packed bytes of a longer text are the two texts compared whole, from
// copies packed side by side (folded where the comparison folds), not from the items. The sort
// is stable: items equal on every key keep their order.

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/TextUtils.h"

// Where an inexact text key's whole text lies in the sort's arena.
struct TLySortKeyText {
  std::size_t fOffset = 0;
  std::size_t fLength = 0;
};

template <std::size_t N>
struct TLySortKeyRow {
  std::array<uint64_t, N> fKeys{};
  uint32_t fText = 0;    // where the row's whole texts start among the sort's texts, one per inexact key
  uint8_t fCount = 0;    // keys written
  uint8_t fInexact = 0;  // bit k: key k ends a text that is longer than its keys hold
  uint8_t fUtf16 = 0;    // bit k: key k's text compares by UTF-16 code units
};

// Writes the keys of one item, in the order of the chain. A text takes AWords keys of eight
// bytes each: more for the column clicked, where ties are costly, fewer for the ones after it.
template <std::size_t N>
class TLySortKeyWriter {
  static_assert(N <= 8, "the key flags are kept in eight bits");

 public:
  // The whole texts of the row's inexact keys go to the end of ATexts, in the order of the keys,
  // their bytes to AArena.
  TLySortKeyWriter(TLySortKeyRow<N>& ARow, std::vector<TLySortKeyText>& ATexts, std::vector<char>& AArena)
      : fRow(ARow), fTexts(ATexts), fArena(AArena) {
    fRow.fText = static_cast<uint32_t>(fTexts.size());
  }

  void Integer(int64_t AValue) { Put(static_cast<uint64_t>(AValue) ^ (uint64_t{1} << 63), false); }

  // A text compared byte by byte as unsigned characters after folding a-z to upper case, a
  // shorter text first when it starts the longer one (platform::Text::CompareTextIgnoreCase).
  void TextIgnoreCase(std::string_view AText, std::size_t AWords = 1) { PutText(AText, AWords, false); }

  // A UTF-8 text compared by its UTF-16 code units (platform::Text::CompareOrdinalUtf16). The
  // packed bytes stop at the first non-ASCII byte, marked 0x80: any code unit it starts is above
  // every ASCII one.
  void TextUtf16(std::string_view AText, std::size_t AWords = 1) { PutText(AText, AWords, true); }

 private:
  void PutText(std::string_view AText, std::size_t AWords, bool AUtf16) {
    AWords = std::max<std::size_t>(1, AWords);
    bool exact = AText.size() <= 8 * AWords;
    bool stopped = false;
    for (std::size_t word = 0; word < AWords; ++word) {
      uint64_t key = 0;
      // Eight ASCII bytes without a NUL, compared by code units: the key is the bytes, highest
      // first.
      if (AUtf16 && !stopped && 8 * word + 8 <= AText.size()) {
        uint64_t raw = 0;
        std::memcpy(&raw, AText.data() + 8 * word, 8);
        const bool high = (raw & 0x8080808080808080ull) != 0;
        const bool nul = ((raw - 0x0101010101010101ull) & ~raw & 0x8080808080808080ull) != 0;
        if (!high && !nul) {
          key = __builtin_bswap64(raw);
          const bool last = word + 1 == AWords;
          if (last) NoteText(AText, exact, AUtf16);
          Put(key, last && !exact);
          continue;
        }
      }
      for (std::size_t i = 8 * word; i < 8 * word + 8; ++i) {
        unsigned char c = 0;
        if (!stopped && i < AText.size()) {
          c = static_cast<unsigned char>(AText[i]);
          if (c == 0) {
            exact = false;  // a NUL packs like the end of the text
          } else if (AUtf16 && c >= 0x80) {
            c = 0x80;
            stopped = true;
            exact = false;
          } else if (!AUtf16) {
            c = static_cast<unsigned char>(platform::Text::FoldAsciiUpper(static_cast<char>(c)));
          }
        }
        key = (key << 8) | c;
      }
      const bool last = word + 1 == AWords;
      if (last) NoteText(AText, exact, AUtf16);
      // Equal keys before a text's last one just go on to the next.
      Put(key, last && !exact);
    }
  }
  // Before the last key of a text: marks how it compares and keeps an inexact text whole.
  void NoteText(std::string_view AText, bool AExact, bool AUtf16) {
    if (fRow.fCount >= N) return;
    if (AUtf16) fRow.fUtf16 = static_cast<uint8_t>(fRow.fUtf16 | (1u << fRow.fCount));
    // An exact text is never compared whole: see LySortOrderByKeys.
    if (AExact) return;
    fTexts.push_back({fArena.size(), AText.size()});
    if (AUtf16) {
      fArena.insert(fArena.end(), AText.begin(), AText.end());
    } else {
      for (char c : AText) fArena.push_back(platform::Text::FoldAsciiUpper(c));
    }
  }
  void Put(uint64_t AKey, bool AInexact) {
    if (fRow.fCount >= N) return;
    fRow.fKeys[fRow.fCount] = AKey;
    if (AInexact) fRow.fInexact = static_cast<uint8_t>(fRow.fInexact | (1u << fRow.fCount));
    ++fRow.fCount;
  }

  TLySortKeyRow<N>& fRow;
  std::vector<TLySortKeyText>& fTexts;
  std::vector<char>& fArena;
};

// Room for a sort made ahead by another thread, one for each LySortScratch below: a loader that
// has filled a large list leaves buffers of the size a sort of it takes, their pages touched
// already, and the first sort on the main thread (a click on a header, a search) takes them
// instead of faulting fresh pages in one by one while the user waits.
template <class T, int ATag>
struct TLySortScratchSpare {
  std::mutex fSync;
  std::vector<T> fVector;                 // fSync
  std::atomic<std::size_t> fCapacity{0};  // fVector's capacity, read without the lock

  // Never freed: a thread may sort while the program's statics are being destroyed.
  static TLySortScratchSpare& Get() {
    static TLySortScratchSpare* const spare = new TLySortScratchSpare();
    return *spare;
  }
};

// A vector a thread keeps from one sort to the next (one for each ATag): a sort of a large list
// then reuses memory it has touched before instead of taking fresh pages from the system, which
// are faulted in one by one and cost more than the sort's own work. It holds what it held last
// (call clear() or assign()) and only ever grows to the largest list sorted on the thread, or to
// the room another thread left for it (LyLeaveSortScratch) when that is larger.
template <class T, int ATag = 0>
std::vector<T>& LySortScratch() {
  thread_local std::vector<T> scratch;
  TLySortScratchSpare<T, ATag>& spare = TLySortScratchSpare<T, ATag>::Get();
  if (spare.fCapacity.load(std::memory_order_relaxed) > scratch.capacity()) {
    std::vector<T> taken;
    {
      std::lock_guard lock(spare.fSync);
      if (spare.fVector.capacity() > scratch.capacity()) {
        taken.swap(spare.fVector);
        spare.fCapacity.store(0, std::memory_order_relaxed);
      }
    }
    if (taken.capacity() > 0) {
      taken.clear();
      scratch.swap(taken);
    }
  }
  return scratch;
}

// Leaves room for ACount items in the spare of LySortScratch<T, ATag>, for the next thread that
// sorts; its pages are written here, on the calling thread. Nothing happens when the room
// waiting is as large already.
template <class T, int ATag = 0>
void LyLeaveSortScratch(std::size_t ACount) {
  static_assert(std::is_trivially_copyable_v<T>, "sort buffers hold plain values");
  TLySortScratchSpare<T, ATag>& spare = TLySortScratchSpare<T, ATag>::Get();
  if (ACount == 0 || spare.fCapacity.load(std::memory_order_relaxed) >= ACount) return;
  std::vector<T> room(ACount);
  // Every page written, whatever the allocator made of the zeroing above.
  auto* bytes = reinterpret_cast<volatile unsigned char*>(room.data());
  for (std::size_t offset = 0; offset < ACount * sizeof(T); offset += 4096) bytes[offset] = 0;
  room.clear();
  std::lock_guard lock(spare.fSync);
  if (room.capacity() <= spare.fVector.capacity()) return;
  spare.fVector.swap(room);
  spare.fCapacity.store(spare.fVector.capacity(), std::memory_order_relaxed);
}

// A first key and the row it belongs to.
struct TLyKeyAndRow {
  uint64_t fKey;
  uint32_t fRow;
};

// Sorts AItems stably by their keys, a byte at a time from the lowest (bytes that are the same
// in every key are skipped).
inline void LyRadixSortByKey(std::vector<TLyKeyAndRow>& AItems) {
  if (AItems.size() < 2) return;
  std::array<std::array<uint32_t, 256>, 8> counts{};
  for (const TLyKeyAndRow& item : AItems)
    for (std::size_t digit = 0; digit < 8; ++digit) ++counts[digit][(item.fKey >> (8 * digit)) & 0xFF];
  std::vector<TLyKeyAndRow>& buffer = LySortScratch<TLyKeyAndRow, 1>();
  buffer.resize(AItems.size());
  for (std::size_t digit = 0; digit < 8; ++digit) {
    std::array<uint32_t, 256>& starts = counts[digit];
    if (starts[(AItems[0].fKey >> (8 * digit)) & 0xFF] == AItems.size()) continue;
    uint32_t sum = 0;
    for (uint32_t& count : starts) {
      const uint32_t here = count;
      count = sum;
      sum += here;
    }
    for (const TLyKeyAndRow& item : AItems) buffer[starts[(item.fKey >> (8 * digit)) & 0xFF]++] = item;
    AItems.swap(buffer);
  }
}

// The order that sorts AItems stably by their keys: the positions of AItems, first to last.
// AWriteKeys(item, writer) writes an item's keys; every item writes the same kinds of key in the
// same order, and a text key's text must live until the sort is done. ADescending reverses the
// order of the keys (items equal on all of them still keep theirs). ATies, when given, receives
// for each place of the order whether its item is equal to the one before.
template <std::size_t N, class T, class TWriteKeys>
std::vector<uint32_t> LySortOrderByKeys(const std::vector<T*>& AItems, TWriteKeys&& AWriteKeys,
                                        bool ADescending, std::vector<bool>* ATies = nullptr) {
  std::vector<TLySortKeyRow<N>>& rows = LySortScratch<TLySortKeyRow<N>>();
  rows.assign(AItems.size(), TLySortKeyRow<N>());
  std::vector<TLySortKeyText>& texts = LySortScratch<TLySortKeyText>();
  texts.clear();
  std::vector<char>& arena = LySortScratch<char>();
  arena.clear();
  // Items lie scattered over memory (the view is usually in another order than they were made
  // in): the next few are asked for early, so their cache misses overlap.
  constexpr std::size_t kFetchAhead = 8;
  constexpr std::size_t kFetchBytes = std::min<std::size_t>(sizeof(T), 256);
  for (std::size_t i = 0; i < AItems.size(); ++i) {
    if (i + kFetchAhead < AItems.size()) {
      const char* ahead = reinterpret_cast<const char*>(AItems[i + kFetchAhead]);
      for (std::size_t offset = 0; offset < kFetchBytes; offset += 64) __builtin_prefetch(ahead + offset);
    }
    TLySortKeyWriter<N> writer(rows[i], texts, arena);
    AWriteKeys(*AItems[i], writer);
  }
  // <0, 0 or >0 for the rows' keys in ascending order.
  const auto text = [&texts, &arena](const TLySortKeyRow<N>& ARow, std::size_t AKey) {
    const unsigned before = ARow.fInexact & ((1u << AKey) - 1u);
    const TLySortKeyText& where = texts[ARow.fText + static_cast<unsigned>(__builtin_popcount(before))];
    return std::string_view(arena.data() + where.fOffset, where.fLength);
  };
  const auto compare = [&text](const TLySortKeyRow<N>& ALeft, const TLySortKeyRow<N>& ARight) -> int {
    // The first key decides most comparisons (keys not written are zero in both rows).
    if (ALeft.fKeys[0] != ARight.fKeys[0]) return ALeft.fKeys[0] < ARight.fKeys[0] ? -1 : 1;
    const std::size_t count = std::min(ALeft.fCount, ARight.fCount);
    for (std::size_t k = 0; k < count; ++k) {
      if (ALeft.fKeys[k] != ARight.fKeys[k]) return ALeft.fKeys[k] < ARight.fKeys[k] ? -1 : 1;
      const bool leftInexact = (ALeft.fInexact >> k) & 1u;
      const bool rightInexact = (ARight.fInexact >> k) & 1u;
      if (!leftInexact && !rightInexact) continue;
      // An exact text (no longer than its keys, no NUL, ASCII for UTF-16) with the keys of an
      // inexact one is the start of it: the inexact one goes on where the exact one ends.
      if (leftInexact != rightInexact) return leftInexact ? 1 : -1;
      const std::string_view left = text(ALeft, k);
      const std::string_view right = text(ARight, k);
      // Folded copies compare as unsigned bytes, the shorter first: CompareTextIgnoreCase.
      const int result =
          ((ALeft.fUtf16 >> k) & 1u) ? platform::Text::CompareOrdinalUtf16(left, right) : left.compare(right);
      if (result != 0) return result;
    }
    return 0;
  };
  // First by the first key alone, in linear time; then each run of rows with the same first key
  // by the rest of their keys. Rows equal on every key keep their order by their positions: the
  // order of a stable sort.
  std::vector<TLyKeyAndRow>& sorted = LySortScratch<TLyKeyAndRow>();
  sorted.resize(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i)
    sorted[i] = {ADescending ? ~rows[i].fKeys[0] : rows[i].fKeys[0], static_cast<uint32_t>(i)};
  LyRadixSortByKey(sorted);
  if (ATies) ATies->assign(rows.size(), false);
  // A run's rows are copied side by side first: its sort then compares rows that lie together
  // rather than rows spread over the whole table.
  std::vector<TLySortKeyRow<N>>& run = LySortScratch<TLySortKeyRow<N>, 1>();
  std::vector<uint32_t>& places = LySortScratch<uint32_t>();
  std::vector<uint32_t>& positions = LySortScratch<uint32_t, 1>();
  const auto before = [&](uint32_t ALeft, uint32_t ARight) {
    const int result = compare(run[ALeft], run[ARight]);
    // Places in a run follow the rows' positions: the lower place came first.
    return result != 0 ? (ADescending ? result > 0 : result < 0) : ALeft < ARight;
  };
  for (std::size_t start = 0; start < sorted.size();) {
    std::size_t end = start + 1;
    while (end < sorted.size() && sorted[end].fKey == sorted[start].fKey) ++end;
    if (end - start > 1 && N == 1 && texts.empty()) {
      // One exact key for every row: a run is of equal items, kept in the order of their
      // positions by the stable radix sort.
      if (ATies)
        for (std::size_t i = start + 1; i < end; ++i) (*ATies)[i] = true;
    } else if (end - start > 1) {
      // The radix sort is stable: the run is in the order of the rows' positions.
      run.clear();
      places.clear();
      for (std::size_t i = start; i < end; ++i) {
        run.push_back(rows[sorted[i].fRow]);
        places.push_back(static_cast<uint32_t>(i - start));
      }
      std::sort(places.begin(), places.end(), before);
      positions.clear();
      for (uint32_t place : places) positions.push_back(sorted[start + place].fRow);
      for (std::size_t i = 0; i < places.size(); ++i) {
        sorted[start + i].fRow = positions[i];
        if (ATies && i > 0) (*ATies)[start + i] = compare(run[places[i - 1]], run[places[i]]) == 0;
      }
    }
    start = end;
  }
  // The order is written into memory the thread kept (or a loader left, LyLeaveSortRoom) rather
  // than fresh pages; LySortViewWith hands it back when done.
  std::vector<uint32_t> order;
  order.swap(LySortScratch<uint32_t, 2>());
  order.clear();
  order.reserve(rows.size());
  for (const TLyKeyAndRow& row : sorted) order.push_back(row.fRow);
  return order;
}

// The order above for the other direction, from an order (AOrder) and its ties (ATies): the runs
// of equal items in reverse, each keeping its own order. ATies becomes the new order's ties.
inline std::vector<uint32_t> LyReverseSortOrder(const std::vector<uint32_t>& AOrder,
                                                std::vector<bool>& ATies) {
  std::vector<uint32_t> order;
  order.reserve(AOrder.size());
  std::vector<bool> ties;
  ties.reserve(AOrder.size());
  std::size_t end = AOrder.size();
  while (end > 0) {
    std::size_t start = end - 1;
    while (start > 0 && ATies[start]) --start;
    for (std::size_t i = start; i < end; ++i) {
      order.push_back(AOrder[i]);
      ties.push_back(i > start);
    }
    end = start;
  }
  ATies.swap(ties);
  return order;
}

// Leaves room for one sort of AItems items of T by N keys on any thread (LyLeaveSortScratch):
// the key rows, up to ATexts whole texts of ATextBytes bytes in all, the order's buffers and the
// copy of the view. The buffer of a run of equal first keys gets room for every row: a run is
// rarely that long, but the room is what the rows take once more. A sort by one exact key
// (N = 1 without texts) never sorts a run: it gets no room for one.
template <std::size_t N, class T>
void LyLeaveSortRoom(std::size_t AItems, std::size_t ATexts, std::size_t ATextBytes) {
  LyLeaveSortScratch<TLySortKeyRow<N>>(AItems);
  LyLeaveSortScratch<TLySortKeyText>(ATexts);
  LyLeaveSortScratch<char>(ATextBytes);
  LyLeaveSortScratch<TLyKeyAndRow>(AItems);
  LyLeaveSortScratch<TLyKeyAndRow, 1>(AItems);
  LyLeaveSortScratch<T*>(AItems);
  LyLeaveSortScratch<uint32_t, 2>(AItems);
  if (N == 1 && ATexts == 0) return;
  LyLeaveSortScratch<TLySortKeyRow<N>, 1>(AItems);
  LyLeaveSortScratch<uint32_t>(AItems);
  LyLeaveSortScratch<uint32_t, 1>(AItems);
}

// Puts AItems into AOrder (positions of AItems, first to last).
template <class T>
void LyApplySortOrder(std::vector<T*>& AItems, const std::vector<uint32_t>& AOrder) {
  std::vector<T*>& before = LySortScratch<T*>();
  before.assign(AItems.begin(), AItems.end());
  for (std::size_t i = 0; i < AOrder.size(); ++i) AItems[i] = before[AOrder[i]];
}

// What the last sort of a view left: the view's fingerprint, its column and direction, and
// which places hold an item equal to the one before. A sort of that same view by the same column
// the other way round (a second click on a header) then only reverses the runs of equal items,
// which is what the stable sort gives, without reading the items again.
template <class T>
class TLySortedView {
 public:
  void Remember(const std::vector<T*>& AView, int AColumn, bool ADescending, std::vector<bool> ATies) {
    fFingerprint = Fingerprint(AView);
    fTies = std::move(ATies);
    fColumn = AColumn;
    fDescending = ADescending;
    fValid = fTies.size() == AView.size();
  }
  void Forget() {
    fValid = false;
    fTies = {};
  }
  // When AView is the view remembered, sorted by AColumn in the other direction: AOrder becomes
  // the order (positions of AView) for ADescending, ATies its ties, and the answer true. The
  // view is forgotten until remembered again.
  bool ReverseOrder(const std::vector<T*>& AView, int AColumn, bool ADescending,
                    std::vector<uint32_t>& AOrder, std::vector<bool>& ATies) {
    if (!fValid || AColumn != fColumn || ADescending == fDescending || AView.size() != fTies.size() ||
        Fingerprint(AView) != fFingerprint)
      return false;
    AOrder = LyReverseSortOrder(Identity(AView.size()), fTies);
    ATies.swap(fTies);
    Forget();
    return true;
  }
  // Drops the items ARemove picks from AView; when AView is the view remembered, the ties of
  // what stays are kept.
  template <class TRemove>
  void RemoveIf(std::vector<T*>& AView, TRemove&& ARemove) {
    const bool keep = fValid && AView.size() == fTies.size() && Fingerprint(AView) == fFingerprint;
    std::size_t next = 0;
    bool tie = true;  // the item at i equals the last one kept
    for (std::size_t i = 0; i < AView.size(); ++i) {
      if (keep) tie = tie && fTies[i];
      if (ARemove(AView[i])) continue;
      if (keep) {
        fTies[next] = next > 0 && tie;
        tie = true;
      }
      AView[next++] = AView[i];
    }
    AView.resize(next);
    if (!keep) return Forget();
    fTies.resize(next);
    fFingerprint = Fingerprint(AView);
  }

 private:
  static std::vector<uint32_t> Identity(std::size_t ACount) {
    std::vector<uint32_t> order(ACount);
    for (std::size_t i = 0; i < ACount; ++i) order[i] = static_cast<uint32_t>(i);
    return order;
  }
  // The items and their order, in one number: cheaper to keep than a copy of the view.
  static uint64_t Fingerprint(const std::vector<T*>& AView) {
    uint64_t hash = 0xcbf29ce484222325ull ^ AView.size();
    for (const T* item : AView) hash = (hash ^ reinterpret_cast<uintptr_t>(item)) * 0x100000001b3ull;
    return hash;
  }

  uint64_t fFingerprint = 0;
  std::vector<bool> fTies;
  int fColumn = -1;
  bool fDescending = false;
  bool fValid = false;
};

// As LySortViewBy below, with the order of a new sort made by ASortOrder(ties), which returns the
// order (positions of AView) and fills ties as LySortOrderByKeys does.
template <class T, class TSortOrder, class TApplyOrder>
void LySortViewWith(const std::vector<T*>& AView, TLySortedView<T>& AMemo, int AColumn, bool ADescending,
                    TSortOrder&& ASortOrder, TApplyOrder&& AApplyOrder) {
  std::vector<uint32_t> order;
  std::vector<bool> ties;
  if (!AMemo.ReverseOrder(AView, AColumn, ADescending, order, ties)) order = ASortOrder(ties);
  AApplyOrder(order);
  AMemo.Remember(AView, AColumn, ADescending, std::move(ties));
  // The next sort writes its order here again (LySortOrderByKeys).
  std::vector<uint32_t>& kept = LySortScratch<uint32_t, 2>();
  if (order.capacity() > kept.capacity()) kept.swap(order);
}

// Sorts AView stably by the keys AWriteKeys writes for AColumn; a second sort of the same view
// by the same column the other way round only reverses it (see TLySortedView). AApplyOrder(order)
// puts the items into the order (positions of AView, first to last), after which AView shows
// them so.
template <std::size_t N, class T, class TWriteKeys, class TApplyOrder>
void LySortViewBy(const std::vector<T*>& AView, TLySortedView<T>& AMemo, int AColumn, bool ADescending,
                  TWriteKeys&& AWriteKeys, TApplyOrder&& AApplyOrder) {
  LySortViewWith(
      AView, AMemo, AColumn, ADescending,
      [&](std::vector<bool>& ATies) { return LySortOrderByKeys<N>(AView, AWriteKeys, ADescending, &ATies); },
      AApplyOrder);
}

// The same for a view held in a vector of its own.
template <std::size_t N, class T, class TWriteKeys>
void LySortView(std::vector<T*>& AView, TLySortedView<T>& AMemo, int AColumn, bool ADescending,
                TWriteKeys&& AWriteKeys) {
  LySortViewBy<N>(AView, AMemo, AColumn, ADescending, AWriteKeys,
                  [&AView](const std::vector<uint32_t>& AOrder) { LyApplySortOrder(AView, AOrder); });
}

// Sorts AItems in place into the order above.
template <std::size_t N, class T, class TWriteKeys>
void LySortByKeys(std::vector<T*>& AItems, TWriteKeys&& AWriteKeys, bool ADescending) {
  if (AItems.size() < 2) return;
  LyApplySortOrder(AItems, LySortOrderByKeys<N>(AItems, AWriteKeys, ADescending));
}

// The ranks of the shared things items name (artists, albums, genres: anything with Name()) by
// their names in UTF-16 order, so items sort by a whole number for each instead of comparing the
// names item by item. Equal names rank equal; an absent thing (null) ranks as the empty name.
template <class T>
class TLyNameRanks {
 public:
  // Adds AThing (or null) once however often it comes.
  void Add(const T* AThing) {
    if (fUsed * 2 >= fSlots.size()) Grow();
    std::size_t slot = SlotOf(AThing);
    while (fSlots[slot].fNumber != 0) {
      if (fSlots[slot].fThing == AThing) return;
      slot = (slot + 1) & (fSlots.size() - 1);
    }
    fSlots[slot] = {AThing, static_cast<uint32_t>(fThings.size() + 1), 0};
    fThings.push_back(AThing);
    ++fUsed;
    fRanked = false;
  }
  // Ranks what was added; call once, after the last Add.
  void Rank() {
    std::vector<uint32_t> byName(fThings.size());
    for (std::size_t i = 0; i < byName.size(); ++i) byName[i] = static_cast<uint32_t>(i);
    std::sort(byName.begin(), byName.end(), [this](uint32_t ALeft, uint32_t ARight) {
      return platform::Text::CompareOrdinalUtf16(NameOf(fThings[ALeft]), NameOf(fThings[ARight])) < 0;
    });
    std::vector<uint32_t> ranks(fThings.size(), 0);
    uint32_t rank = 0;
    // Names that differ only in bytes that are no UTF-16 (broken sequences) compare equal: they
    // rank equal, as the comparison ties them.
    for (std::size_t i = 0; i < byName.size(); ++i) {
      if (i > 0 && platform::Text::CompareOrdinalUtf16(NameOf(fThings[byName[i]]),
                                                       NameOf(fThings[byName[i - 1]])) != 0)
        ++rank;
      ranks[byName[i]] = rank;
    }
    // Kept in the slots, so a lookup reads nothing else.
    for (TSlot& slot : fSlots)
      if (slot.fNumber != 0) slot.fRank = ranks[slot.fNumber - 1];
    fRankCount = byName.empty() ? 0 : rank + 1;
    fRanked = true;
  }
  // How many ranks there are (distinct names), after Rank.
  uint32_t RankCount() const { return fRankCount; }
  // The rank of a thing added before Rank.
  uint32_t Of(const T* AThing) const {
    std::size_t slot = SlotOf(AThing);
    while (fSlots[slot].fThing != AThing) slot = (slot + 1) & (fSlots.size() - 1);
    return fSlots[slot].fRank;
  }
  // The rank of AThing when it was added before Rank; false for anything else.
  bool Find(const T* AThing, uint32_t& ARank) const {
    if (!fRanked || fSlots.empty()) return false;
    for (std::size_t slot = SlotOf(AThing); fSlots[slot].fNumber != 0;
         slot = (slot + 1) & (fSlots.size() - 1)) {
      if (fSlots[slot].fThing != AThing) continue;
      ARank = fSlots[slot].fRank;
      return true;
    }
    return false;
  }

 private:
  struct TSlot {
    const T* fThing = nullptr;
    uint32_t fNumber = 0;  // 1 + the thing's place in fThings; 0: a free slot
    uint32_t fRank = 0;    // from Rank on
  };
  static std::string_view NameOf(const T* AThing) {
    return AThing ? std::string_view(AThing->Name()) : std::string_view();
  }
  std::size_t SlotOf(const T* AThing) const {
    const uint64_t hash = (reinterpret_cast<uintptr_t>(AThing) >> 3) * 0x9E3779B97F4A7C15ull;
    return static_cast<std::size_t>(hash >> 32) & (fSlots.size() - 1);
  }
  void Grow() {
    std::vector<TSlot> old = std::move(fSlots);
    fSlots.assign(std::max<std::size_t>(64, old.size() * 2), TSlot());
    for (const TSlot& slot : old) {
      if (slot.fNumber == 0) continue;
      std::size_t at = SlotOf(slot.fThing);
      while (fSlots[at].fNumber != 0) at = (at + 1) & (fSlots.size() - 1);
      fSlots[at] = slot;
    }
  }

  std::vector<TSlot> fSlots;
  std::size_t fUsed = 0;
  std::vector<const T*> fThings;
  uint32_t fRankCount = 0;
  bool fRanked = false;  // Rank came after the last Add
};
