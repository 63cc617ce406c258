#include "model/LyDataSearch.h"

#include <algorithm>
#include <cstring>

#include "platform/TextUtils.h"

std::vector<std::string> TLyDataBaseSearchSupport::WordBreaker(std::string_view AText) {
  std::vector<std::string> words;
  ForEachWord(AText, [&words](std::string_view AWord) { words.emplace_back(AWord); });
  return words;
}

// --- TLyDataWordSet ---

TLyDataWordSet::TLyDataWordSet(std::string_view AText) {
  // Folding takes no separator and makes one only of the Greek question mark (its NFC is ';'),
  // which splits a word here though not in an item's own words; so the text is folded once and
  // its words are views.
  const std::string folded = platform::Text::FoldCase(AText);
  std::vector<std::string_view> words;
  TLyDataBaseSearchSupport::ForEachWord(folded, [&words](std::string_view AWord) { words.push_back(AWord); });
  std::sort(words.begin(), words.end());
  words.erase(std::unique(words.begin(), words.end()), words.end());
  std::size_t total = 0;
  for (std::string_view word : words) total += word.size() + 1;
  fText.reserve(total);
  fStarts.reserve(words.size() + 1);
  for (std::string_view word : words) {
    fStarts.push_back(fText.size());
    fText.append(word);
    fText.push_back('\0');
  }
  fStarts.push_back(fText.size());
}

bool TLyDataWordSet::AnyWordContains(std::string_view ANeedle) const {
  constexpr std::size_t kAnswersKept = 8;
  std::lock_guard lock(fSync);
  for (const auto& [needle, answer] : fAnswers)
    if (needle == ANeedle) return answer;
  const bool answer = Scan(ANeedle);
  if (fAnswers.size() >= kAnswersKept) fAnswers.erase(fAnswers.begin());
  fAnswers.emplace_back(std::string(ANeedle), answer);
  return answer;
}

bool TLyDataWordSet::Scan(std::string_view ANeedle) const {
  // As the word index scans its own words: a match must end inside the word it starts in.
  const std::size_t total = fText.size();
  std::size_t pos = 0;
  while (pos < total) {
    const void* found = ::memmem(fText.data() + pos, total - pos, ANeedle.data(), ANeedle.size());
    if (!found) return false;
    const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(found) - fText.data());
    const std::size_t k =
        static_cast<std::size_t>(std::upper_bound(fStarts.begin(), fStarts.end(), at) - fStarts.begin()) - 1;
    if (at + ANeedle.size() <= fStarts[k + 1] - 1) return true;
    pos = at + 1;
  }
  return false;
}
