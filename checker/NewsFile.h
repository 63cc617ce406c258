#pragma once
// News files: initialisation files with one news item per section. The reader keeps the file's
// own text, so writing a value back changes that one line and nothing else. A news file comes
// from outside: reading it, listing its sections and reading or updating a value cost time in
// proportion to the file or to the section, never to their product.

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/DateTimeUtils.h"

namespace checker {

// News files larger than this, or with more sections, are not read: a news file of a few dozen
// items is a few KB, and each line read is held with its key and value.
inline constexpr std::size_t kMaxNewsFileBytes = 512u << 10;
inline constexpr std::size_t kMaxNewsSections = 10000;

class TIniFile {
 public:
  // An empty file when APath cannot be read (see ReadRegularFile) or holds more than
  // kMaxNewsSections sections.
  static TIniFile Load(const std::string& APath);

  // In file order; a name that comes again (A-Z case ignored) is listed once.
  std::vector<std::string> SectionNames() const;
  // Keys and section names compare without regard to A-Z case.
  std::optional<std::string> Read(const std::string& ASection, const std::string& AKey) const;
  // Changes the key's line in place; a key the section lacks is added after its last line.
  void Write(const std::string& ASection, const std::string& AKey, const std::string& AValue);
  // The bytes the section's lines (its header included) take in Text().
  std::size_t SectionTextSize(const std::string& ASection) const;
  // Removes the sections with these names (A-Z case ignored), every line of them, in one pass.
  void RemoveSections(const std::vector<std::string>& ASections);
  const std::string& Text() const;

 private:
  struct TLine {
    std::string Raw;
    std::size_t Section = 0;  // the section the line belongs to, in fSections
    std::string Key;          // empty for headers, comments and blank lines
    std::string Value;
  };
  std::vector<TLine> fLines;
  // The name of each section header in file order, after the nameless section of the lines before
  // the first header: a line names its section by position, so a long name is held once.
  std::vector<std::string> fSections{std::string()};
  // The lines of each section, by its folded name, in file order.
  std::unordered_map<std::string, std::vector<std::size_t>> fSectionLines;
  mutable std::string fText;
  mutable bool fTextStale = false;  // rebuilt once when asked for, not after every write
  const char* fNewline = "\r\n";
  void IndexLines();
};

// Replaces AText into APath through a new file in the same folder. False (and nothing written)
// when APath is a symbolic link or the folder cannot be written. In a shared folder (one with the
// set-group-ID bit) the file is left writable by the folder's group.
bool ReplaceFileSafely(const std::string& APath, const std::string& AText);

// The whole of APath when it is a regular file of at most AMaxBytes, opened without following a
// link and without waiting on a pipe; nothing otherwise, and then AWhy (when given) says why, or is
// empty when there is no file at APath. The news files may lie in a folder that other users write.
std::optional<std::string> ReadRegularFile(const std::string& APath,
                                           std::size_t AMaxBytes = kMaxNewsFileBytes,
                                           std::string* AWhy = nullptr);

// "yyyy-mm-dd" of the date part.
std::string FormatIsoDate(TDateTime ADate);
// An ISO date "yyyy-mm-dd" or a date in the locale's short form; nullopt when neither.
std::optional<TDateTime> ParseNewsDate(const std::string& AText);

}  // namespace checker
