#include "model/LyDataSearch.h"

#include "platform/TextUtils.h"

std::vector<std::string> TLyDataBaseSearchSupport::WordBreaker(std::string_view AText) {
  std::vector<std::string> words;
  ForEachWord(AText, [&words](std::string_view AWord) { words.emplace_back(AWord); });
  return words;
}
