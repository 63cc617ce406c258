/*
 * Reads size-capped regular files and keeps INI text as a list of lines. Each line holds its raw
 * text, its section number and, for key lines, a trimmed key and value, so a rewrite keeps
 * comments, blank lines and order. IndexLines maps each lower-cased section name to the indices of
 * its lines. Read, Write, SectionTextSize and RemoveSections go through that map, and every change
 * that moves lines rebuilds it. Text is rebuilt from the lines only after a change, and
 * ReplaceFileSafely writes it back. Dates are written as ISO text and read back in ISO or the
 * locale's form.
 */
#include "checker/NewsFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <unordered_set>

#include "foundation/Streams.h"
#include "platform/TextUtils.h"

namespace checker {

namespace {

using platform::Text::kSpaceAndTab;
using platform::Text::LowerCaseAscii;
using platform::Text::SameTextIgnoreCase;
using platform::Text::Trim;

// A trimmed line of at least two characters in brackets; "[]" is a header with an empty name.
bool IsHeader(std::string_view ATrimmed) {
  return ATrimmed.size() >= 2 && ATrimmed.front() == '[' && ATrimmed.back() == ']';
}

}  // namespace

std::optional<std::string> ReadRegularFile(const std::string& APath, std::size_t AMaxBytes,
                                           std::string* AWhy) {
  std::string why;
  std::optional<std::string> text;
  // O_NONBLOCK keeps the open from waiting on a FIFO, which the regular-file check then turns
  // away.
  const int fd = ::open(APath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  struct stat info {};
  // A missing file leaves the reason empty, so callers can tell it apart from a file that could
  // not be read.
  if (fd < 0) {
    // O_NOFOLLOW refuses a link with ELOOP.
    if (errno == ELOOP)
      why = "it is a symbolic link";
    else if (errno != ENOENT)
      why = std::strerror(errno);
  } else if (::fstat(fd, &info) != 0) {
    why = std::strerror(errno);
  } else if (!S_ISREG(info.st_mode)) {
    why = "it is not a regular file";
  } else if (static_cast<std::uint64_t>(info.st_size) > AMaxBytes) {
    // The size is checked before reading: with AMaxBytes 100 and a 150-byte file, the reason is
    // "it holds 150 bytes, more than the 100 read".
    why = "it holds " + std::to_string(info.st_size) + " bytes, more than the " + std::to_string(AMaxBytes) +
          " read";
  } else {
    text.emplace();
    char buffer[65536];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      // An interrupted read is retried.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        why = std::strerror(errno);
        text.reset();
        break;
      }
      // Checked again while reading, as the file may grow after fstat; the check comes before the
      // end test, and a read of 0 bytes never trips it.
      if (text->size() + static_cast<std::size_t>(n) > AMaxBytes) {
        why = "it grew past the " + std::to_string(AMaxBytes) + " bytes read";
        text.reset();
        break;
      }
      if (n == 0) break;
      text->append(buffer, static_cast<std::size_t>(n));
    }
  }
  if (fd >= 0) ::close(fd);
  if (AWhy) *AWhy = std::move(why);
  return text;
}

// A missing or unreadable file gives an empty TIniFile.
TIniFile TIniFile::Load(const std::string& APath) {
  TIniFile file;
  std::optional<std::string> content = ReadRegularFile(APath);
  if (!content) return file;
  file.fText = std::move(*content);
  // Bare "\n" is kept as the line end only when the text has no CR LF at all; otherwise fNewline
  // stays as initialised.
  if (file.fText.find("\r\n") == std::string::npos && file.fText.find('\n') != std::string::npos)
    file.fNewline = "\n";
  std::size_t section = 0;
  std::size_t start = 0;
  const std::string& text = file.fText;
  // Splits on LF and drops one trailing CR; a final LF starts no extra line, so "a\nb\n" gives two
  // lines.
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string raw = text.substr(start, end - start);
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    start = end + 1;
    TLine line{raw, section, {}, {}};
    const std::string trimmed(Trim(raw, kSpaceAndTab));
    // Every header counts, duplicates too. The check before adding allows kMaxNewsSections
    // headers, and one more makes the whole file load as empty.
    if (IsHeader(trimmed)) {
      // fSections starts with the nameless section.
      if (file.fSections.size() > kMaxNewsSections) return TIniFile();
      file.fSections.push_back(trimmed.substr(1, trimmed.size() - 2));
      section = file.fSections.size() - 1;
      line.Section = section;
    } else if (!trimmed.empty() && trimmed.front() != ';') {
      // Key and value split at the first '=', so "a = b=c" gives key "a" and value "b=c"; a line
      // without '=' keeps an empty key and is never found by Read.
      const auto equals = raw.find('=');
      if (equals != std::string::npos) {
        line.Key = Trim(std::string_view(raw).substr(0, equals), kSpaceAndTab);
        line.Value = Trim(std::string_view(raw).substr(equals + 1), kSpaceAndTab);
      }
    }
    file.fLines.push_back(std::move(line));
  }
  file.IndexLines();
  return file;
}

// Sections with the same name in any case share one list in file order, header lines included, so
// Read and Write treat them as one section.
void TIniFile::IndexLines() {
  fSectionLines.clear();
  // Each section's line list, found once per section rather than once per line.
  std::vector<std::vector<std::size_t>*> lists(fSections.size(), nullptr);
  for (std::size_t i = 0; i < fLines.size(); ++i) {
    auto*& list = lists[fLines[i].Section];
    if (!list) list = &fSectionLines[LowerCaseAscii(fSections[fLines[i].Section])];
    list->push_back(i);
  }
}

// Only header lines count, in file order, keeping the first spelling of each name compared without
// case.
std::vector<std::string> TIniFile::SectionNames() const {
  std::vector<std::string> names;
  std::unordered_map<std::string, bool> seen;
  for (const TLine& line : fLines) {
    if (!line.Key.empty() || !IsHeader(Trim(line.Raw, kSpaceAndTab))) continue;
    const std::string& name = fSections[line.Section];
    if (seen.emplace(LowerCaseAscii(name), true).second) names.push_back(name);
  }
  return names;
}

// Returns the value of the first line in the section whose key matches without case; nullopt when
// the section or the key is missing.
std::optional<std::string> TIniFile::Read(const std::string& ASection, const std::string& AKey) const {
  const auto section = fSectionLines.find(LowerCaseAscii(ASection));
  if (section == fSectionLines.end()) return std::nullopt;
  for (const std::size_t i : section->second) {
    const TLine& line = fLines[i];
    if (!line.Key.empty() && SameTextIgnoreCase(line.Key, AKey)) return line.Value;
  }
  return std::nullopt;
}

// An existing key keeps its spelling and gets "Key=Value" as its raw text, losing the old spacing.
// A new key goes after the section's last non-blank line, the header included, so blank lines that
// close the section stay after it: with "[A]", "x=1" and "" at 3 to 5, it lands at 5. An unknown
// section is added at the end with its header.
void TIniFile::Write(const std::string& ASection, const std::string& AKey, const std::string& AValue) {
  fTextStale = true;
  const auto section = fSectionLines.find(LowerCaseAscii(ASection));
  std::size_t lastOfSection = fLines.size();
  if (section != fSectionLines.end()) {
    for (const std::size_t i : section->second) {
      TLine& line = fLines[i];
      if (!line.Key.empty() && SameTextIgnoreCase(line.Key, AKey)) {
        line.Value = AValue;
        line.Raw = line.Key + "=" + AValue;
        return;
      }
      if (!platform::Text::IsBlank(line.Raw, kSpaceAndTab)) lastOfSection = i;
    }
  }
  // A new line moves those after it: the index is made again.
  TLine added{AKey + "=" + AValue, 0, AKey, AValue};
  if (lastOfSection == fLines.size()) {
    fSections.push_back(ASection);
    added.Section = fSections.size() - 1;
    fLines.push_back({"[" + ASection + "]", added.Section, {}, {}});
    fLines.push_back(added);
  } else {
    added.Section = fLines[lastOfSection].Section;
    fLines.insert(fLines.begin() + static_cast<std::ptrdiff_t>(lastOfSection) + 1, added);
  }
  IndexLines();
}

// Counts the bytes the section takes in Text(), header included: with "\n" line ends, "[A]" and
// "x=1" give 4 + 4 = 8. An unknown section gives 0.
std::size_t TIniFile::SectionTextSize(const std::string& ASection) const {
  const auto section = fSectionLines.find(LowerCaseAscii(ASection));
  if (section == fSectionLines.end()) return 0;
  std::size_t size = 0;
  for (const std::size_t i : section->second) size += fLines[i].Raw.size() + std::strlen(fNewline);
  return size;
}

// Names compare without case, and every section with a listed name goes, duplicates included.
void TIniFile::RemoveSections(const std::vector<std::string>& ASections) {
  if (ASections.empty()) return;
  std::unordered_set<std::string> names;
  for (const std::string& name : ASections) names.insert(LowerCaseAscii(name));
  // Sections renumbered in file order; the nameless one before the first header always stays.
  constexpr std::size_t kGone = SIZE_MAX;
  std::vector<std::size_t> renumbered(fSections.size(), kGone);
  std::vector<std::string> kept;
  for (std::size_t i = 0; i < fSections.size(); ++i) {
    if (i > 0 && names.count(LowerCaseAscii(fSections[i]))) continue;
    renumbered[i] = kept.size();
    kept.push_back(std::move(fSections[i]));
  }
  std::vector<TLine> lines;
  lines.reserve(fLines.size());
  for (TLine& line : fLines) {
    // Lines keep their order; each kept line's section number follows its section's new place.
    if (renumbered[line.Section] == kGone) continue;
    line.Section = renumbered[line.Section];
    lines.push_back(std::move(line));
  }
  fLines = std::move(lines);
  fSections = std::move(kept);
  fTextStale = true;
  IndexLines();
}

// The text as loaded is returned until a change marks it stale; then it is rebuilt with fNewline
// after every line, the last included.
const std::string& TIniFile::Text() const {
  if (fTextStale) {
    fText.clear();
    for (const TLine& line : fLines) fText += line.Raw + fNewline;
    fTextStale = false;
  }
  return fText;
}

bool ReplaceFileSafely(const std::string& APath, const std::string& AText) {
  struct stat info {};
  // A symbolic link at the path is refused, not followed.
  if (::lstat(APath.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) return false;
  const auto slash = APath.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : APath.substr(0, slash);
  struct stat folderInfo {};
  // A folder with the set-group-ID bit counts as shared.
  const bool shared = ::stat(folder.c_str(), &folderInfo) == 0 && (folderInfo.st_mode & S_ISGID) != 0;
  // The existing file's permission bits are kept, else 0644; in a shared folder, group and owner
  // read and write are added, so 0600 becomes 0664.
  int mode = ::lstat(APath.c_str(), &info) == 0 ? static_cast<int>(info.st_mode & 0777) : 0644;
  // Another user of the shared folder replaces the file the same way later on.
  if (shared) mode |= 0664;
  // Any exception from the stream gives false, and its reason is dropped.
  try {
    TReplacingFileStream file(APath, TReplaceMode{.CreateMode = 0600, .Permissions = mode, .Sync = true});
    file.WriteBuffer(AText.data(), static_cast<int64_t>(AText.size()));
    file.Commit();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

std::string FormatIsoDate(TDateTime ADate) {
  // Flooring drops the time of day before decoding.
  const auto parts = platform::DateTime::Decode(std::floor(ADate));
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", parts.Year, parts.Month, parts.Day);
  return text;
}

std::optional<TDateTime> ParseNewsDate(const std::string& AText) {
  const std::string text(Trim(AText, kSpaceAndTab));
  int year = 0, month = 0, day = 0;
  char tail = 0;
  // Exactly three fields with nothing after them is the ISO form. Trailing text fills tail and
  // makes the count 4, so the text goes to the locale's %x form instead, which must use up the
  // whole text.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d%c", &year, &month, &day, &tail) == 3) {
  } else {
    std::tm parsed{};
    const char* end = ::strptime(text.c_str(), "%x", &parsed);
    if (!end || *end != 0) return std::nullopt;
    year = parsed.tm_year + 1900;
    month = parsed.tm_mon + 1;
    day = parsed.tm_mday;
  }
  // Years below 100 are refused, as are months outside 1 to 12 and days outside 1 to 31.
  if (month < 1 || month > 12 || day < 1 || day > 31 || year < 100) return std::nullopt;
  platform::DateTime::TDateTimeParts parts;
  parts.Year = year;
  parts.Month = month;
  parts.Day = day;
  const TDateTime value = platform::DateTime::Encode(parts);
  // A day the month does not have, such as 31 in month 4, is refused when decoding the encoded
  // value does not give the same day back.
  if (platform::DateTime::Decode(value).Day != day) return std::nullopt;
  return value;
}

}  // namespace checker
