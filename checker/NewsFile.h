#pragma once
// News files: initialisation files with one news item per section. The reader keeps the file's
// own text, so writing a value back changes that one line and nothing else.

#include <optional>
#include <string>
#include <vector>

#include "platform/DateTimeUtils.h"

namespace checker {

class TIniFile {
 public:
  // An empty file when APath cannot be read.
  static TIniFile Load(const std::string& APath);

  std::vector<std::string> SectionNames() const;
  // Keys compare without regard to A-Z case.
  std::optional<std::string> Read(const std::string& ASection, const std::string& AKey) const;
  void Write(const std::string& ASection, const std::string& AKey, const std::string& AValue);
  const std::string& Text() const { return fText; }

 private:
  struct TLine {
    std::string Raw;
    std::string Section;  // the section the line belongs to
    std::string Key;      // empty for headers, comments and blank lines
    std::string Value;
  };
  std::vector<TLine> fLines;
  std::string fText;
  std::string fNewline = "\r\n";
  void Rebuild();
};

// Replaces AText into APath through a new file in the same folder. False (and nothing written)
// when APath is a symbolic link or the folder cannot be written.
bool ReplaceFileSafely(const std::string& APath, const std::string& AText);

// "yyyy-mm-dd" of the date part.
std::string FormatIsoDate(TDateTime ADate);
// An ISO date "yyyy-mm-dd" or a date in the locale's short form; nullopt when neither.
std::optional<TDateTime> ParseNewsDate(const std::string& AText);

}  // namespace checker
