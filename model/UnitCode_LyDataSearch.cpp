/*
 * Trims text down to what lies between its leading and trailing blank or control bytes, and splits
 * text into owned word strings through ForEachWord.
 */
#include "model/UnitCode_LyDataSearch.h"

std::string_view TLyDataBaseSearchSupport::TrimText(std::string_view AText) {
  // Any byte at or below 0x20 counts, so tabs, line breaks and NUL are trimmed, while bytes above
  // 0x7F are kept.
  const auto isBlankOrControl = [](char AChar) { return static_cast<unsigned char>(AChar) <= 0x20; };
  std::size_t first = 0;
  std::size_t last = AText.size();
  while (first < last && isBlankOrControl(AText[first])) ++first;
  while (last > first && isBlankOrControl(AText[last - 1])) --last;
  return AText.substr(first, last - first);
}

std::vector<std::string> TLyDataBaseSearchSupport::WordBreaker(std::string_view AText) {
  std::vector<std::string> words;
  // Each view is copied into a std::string of its own.
  ForEachWord(AText, [&words](std::string_view AWord) { words.emplace_back(AWord); });
  return words;
}
