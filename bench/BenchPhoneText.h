#pragma once
// Message texts as a phone's chats hold them, for the benchmarks that load or show messages: most
// are a few words, some a sentence or two, a few a long paragraph; the words come from a large
// vocabulary (a real history has tens of thousands of distinct words, names and numbers), with
// times, amounts, links and emoji among them. A uniform text of fixed length made the word index
// and the memory of a 500,000-message load about half of what a phone's gives.

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>

namespace lybench {

// A word of the vocabulary: one of about 56,000 made of two or three syllables, the common
// short words far more often than the rest (as in speech: few words make most of a text).
inline std::string PhoneWord(std::mt19937& ARandom) {
  static const char* const kCommon[] = {"ok",  "yes", "no",     "the",  "I",   "you",  "to",    "and",  "a",
                                        "is",  "it",  "at",     "on",   "see", "me",   "we",    "will", "be",
                                        "can", "lol", "thanks", "love", "now", "home", "later", "just", "so"};
  static const char* const kSyllables[] = {"ka", "lo",  "mi",  "ren", "tas", "vor", "el",  "an", "dri", "sel",
                                           "pa", "tor", "ing", "ber", "ou",  "ly",  "sta", "ne", "qui", "ham",
                                           "co", "ver", "di",  "mon", "at",  "ra",  "ste", "wo", "fu",  "gle",
                                           "ba", "nor", "she", "lu",  "pri", "ex",  "ti",  "ho"};
  constexpr std::size_t kSyllableCount = sizeof(kSyllables) / sizeof(kSyllables[0]);
  const uint32_t pick = ARandom() % 100;
  if (pick < 45) return kCommon[ARandom() % (sizeof(kCommon) / sizeof(kCommon[0]))];
  if (pick < 48) return std::to_string(ARandom() % 24) + ":" + std::to_string(10 + ARandom() % 50);
  if (pick < 50) return std::to_string(1 + ARandom() % 500);
  if (pick < 51) return "\xF0\x9F\x98\x82";  // an emoji, four bytes of UTF-8
  if (pick < 52) return "\xF0\x9F\x91\x8D";
  std::string word;
  const uint32_t syllables = 2 + ARandom() % 2;
  for (uint32_t i = 0; i < syllables; ++i) word += kSyllables[ARandom() % kSyllableCount];
  if (ARandom() % 10 == 0) word[0] = static_cast<char>(word[0] - 'a' + 'A');
  return word;
}

// One message: half are up to five words, a third a sentence of up to twenty, the rest up to
// ninety words; one in fifty is a link.
inline std::string PhoneMessageText(std::mt19937& ARandom) {
  if (ARandom() % 50 == 0)
    return "https://www.example.com/" + PhoneWord(ARandom) + "/" + std::to_string(ARandom() % 100000);
  const uint32_t shape = ARandom() % 6;
  const uint32_t words = shape < 3 ? 1 + ARandom() % 5 : shape < 5 ? 6 + ARandom() % 15 : 21 + ARandom() % 70;
  std::string text;
  for (uint32_t i = 0; i < words; ++i) {
    if (i) text += ARandom() % 12 == 0 ? ". " : " ";
    text += PhoneWord(ARandom);
  }
  if (ARandom() % 3 == 0) text += ARandom() % 2 ? "?" : "!";
  return text;
}

}  // namespace lybench
