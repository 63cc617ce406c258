/*
 * Reads the tags of the file the engine analyzed last, holding the engine's lock for each call so
 * one call never interleaves with another thread's load or read. LoadMediaFile must run first; the
 * getters forward the engine's current answers, and StrToIntDef0 turns the track, disc and year
 * texts into integers.
 */
#include "media/MediaFileTagExtractor.h"

#include <charconv>
#include <limits>
#include <mutex>

TAudioGenieMediaFileTagExtractor::TAudioGenieMediaFileTagExtractor(TTagLibEngine& AEngine)
    : fEngine(AEngine) {}

std::string TAudioGenieMediaFileTagExtractor::GetTitle() {
  // The mutex is recursive, so a caller already holding it through GetExtractorLock can call this
  // on the same thread without blocking itself.
  std::lock_guard lock(fEngine.Lock());
  return fEngine.Title();
}

std::string TAudioGenieMediaFileTagExtractor::GetGenre() {
  std::lock_guard lock(fEngine.Lock());
  return fEngine.Genre();
}

std::string TAudioGenieMediaFileTagExtractor::GetArtist() {
  std::lock_guard lock(fEngine.Lock());
  return fEngine.Artist();
}

std::string TAudioGenieMediaFileTagExtractor::GetAlbum() {
  std::lock_guard lock(fEngine.Lock());
  return fEngine.Album();
}

std::string TAudioGenieMediaFileTagExtractor::GetComposer() {
  std::lock_guard lock(fEngine.Lock());
  return fEngine.Composer();
}

std::string TAudioGenieMediaFileTagExtractor::GetComment() {
  std::lock_guard lock(fEngine.Lock());
  return fEngine.Comment();
}

int64_t TAudioGenieMediaFileTagExtractor::GetDurationInMs() {
  std::lock_guard lock(fEngine.Lock());
  return fEngine.DurationMs();
}

int64_t TAudioGenieMediaFileTagExtractor::GetSize() {
  std::lock_guard lock(fEngine.Lock());
  return fEngine.FileSize();
}

int32_t TAudioGenieMediaFileTagExtractor::GetBitRate() {
  std::lock_guard lock(fEngine.Lock());
  return fEngine.BitRateKbps();
}

int32_t TAudioGenieMediaFileTagExtractor::GetTrackNumber() {
  std::lock_guard lock(fEngine.Lock());
  // Tags usually hold "number/total" ("3/12"): the number is what comes before the slash.
  const std::string& text = fEngine.TrackText();
  // Without a slash, find gives npos and substr keeps the whole text: "7" gives 7, "3/12" gives 3
  // and "/12" gives 0.
  return StrToIntDef0(text.substr(0, text.find('/')));
}

int32_t TAudioGenieMediaFileTagExtractor::GetDiscNumber() {
  std::lock_guard lock(fEngine.Lock());
  const std::string& text = fEngine.DiscText();
  return StrToIntDef0(text.substr(0, text.find('/')));
}

int32_t TAudioGenieMediaFileTagExtractor::GetYear() {
  std::lock_guard lock(fEngine.Lock());
  return StrToIntDef0(fEngine.YearText());
}

bool TAudioGenieMediaFileTagExtractor::LoadMediaFile(const std::string& AFilename) {
  std::lock_guard lock(fEngine.Lock());
  fFileFormat = fEngine.AnalyzeFile(AFilename);
  // Both the engine's format guess and its validity check must pass; the guessed format is kept in
  // fFileFormat either way.
  return fFileFormat != mfNone && fEngine.IsValidFormat();
}

int32_t TAudioGenieMediaFileTagExtractor::StrToIntDef0(const std::string& AText) {
  std::size_t begin = 0;
  std::size_t end = AText.size();
  while (begin < end && AText[begin] == ' ') ++begin;
  while (end > begin && AText[end - 1] == ' ') --end;
  // from_chars takes a '-' sign but not a '+'.
  if (begin < end && AText[begin] == '+') {
    // "+-5" is refused here, because from_chars would otherwise accept the "-5" left after the
    // plus.
    ++begin;
    if (begin < end && AText[begin] == '-') return 0;
  }
  if (begin == end) return 0;
  int32_t value = 0;
  const char* first = AText.data() + begin;
  const char* last = AText.data() + end;
  const auto [stop, error] = std::from_chars(first, last, value, 10);
  // Trailing junk ("12a"), a lone sign and values outside the int32_t range (from_chars reports
  // result_out_of_range) all give 0.
  if (error != std::errc() || stop != last) return 0;
  return value;
}
