#include "checker/NewsFile.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace checker {

namespace {

std::string Trim(const std::string& AText) {
  const auto first = AText.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return AText.substr(first, AText.find_last_not_of(" \t") - first + 1);
}

bool SameText(const std::string& A, const std::string& B) {
  return A.size() == B.size() && std::equal(A.begin(), A.end(), B.begin(), [](unsigned char a, unsigned char b) {
           return (a >= 'A' && a <= 'Z' ? a + 32 : a) == (b >= 'A' && b <= 'Z' ? b + 32 : b);
         });
}

}  // namespace

TIniFile TIniFile::Load(const std::string& APath) {
  TIniFile file;
  std::ifstream in(APath, std::ios::binary);
  if (!in) return file;
  std::stringstream buffer;
  buffer << in.rdbuf();
  file.fText = buffer.str();
  if (file.fText.find("\r\n") == std::string::npos && file.fText.find('\n') != std::string::npos) file.fNewline = "\n";
  std::string section;
  std::size_t start = 0;
  const std::string& text = file.fText;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string raw = text.substr(start, end - start);
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    start = end + 1;
    TLine line{raw, section, {}, {}};
    const std::string trimmed = Trim(raw);
    if (trimmed.size() >= 2 && trimmed.front() == '[' && trimmed.back() == ']') {
      section = trimmed.substr(1, trimmed.size() - 2);
      line.Section = section;
    } else if (!trimmed.empty() && trimmed.front() != ';') {
      const auto equals = raw.find('=');
      if (equals != std::string::npos) {
        line.Key = Trim(raw.substr(0, equals));
        line.Value = Trim(raw.substr(equals + 1));
      }
    }
    file.fLines.push_back(std::move(line));
  }
  return file;
}

std::vector<std::string> TIniFile::SectionNames() const {
  std::vector<std::string> names;
  for (const TLine& line : fLines) {
    const std::string trimmed = Trim(line.Raw);
    if (line.Key.empty() && trimmed.size() >= 2 && trimmed.front() == '[' && trimmed.back() == ']') {
      if (std::none_of(names.begin(), names.end(), [&](const std::string& n) { return SameText(n, line.Section); })) {
        names.push_back(line.Section);
      }
    }
  }
  return names;
}

std::optional<std::string> TIniFile::Read(const std::string& ASection, const std::string& AKey) const {
  for (const TLine& line : fLines) {
    if (!line.Key.empty() && SameText(line.Section, ASection) && SameText(line.Key, AKey)) return line.Value;
  }
  return std::nullopt;
}

void TIniFile::Write(const std::string& ASection, const std::string& AKey, const std::string& AValue) {
  std::size_t lastOfSection = fLines.size();
  for (std::size_t i = 0; i < fLines.size(); ++i) {
    TLine& line = fLines[i];
    if (!SameText(line.Section, ASection)) continue;
    if (!line.Key.empty() && SameText(line.Key, AKey)) {
      line.Value = AValue;
      line.Raw = line.Key + "=" + AValue;
      Rebuild();
      return;
    }
    if (!Trim(line.Raw).empty()) lastOfSection = i;
  }
  TLine added{AKey + "=" + AValue, ASection, AKey, AValue};
  if (lastOfSection == fLines.size()) {
    fLines.push_back({"[" + ASection + "]", ASection, {}, {}});
    fLines.push_back(added);
  } else {
    fLines.insert(fLines.begin() + static_cast<std::ptrdiff_t>(lastOfSection) + 1, added);
  }
  Rebuild();
}

void TIniFile::Rebuild() {
  fText.clear();
  for (const TLine& line : fLines) fText += line.Raw + fNewline;
}

bool ReplaceFileSafely(const std::string& APath, const std::string& AText) {
  struct stat info {};
  if (::lstat(APath.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) return false;
  const auto slash = APath.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : APath.substr(0, slash);
  std::string temp = folder + "/.news-XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return false;
  bool ok = ::write(fd, AText.data(), AText.size()) == static_cast<ssize_t>(AText.size());
  if (ok && ::lstat(APath.c_str(), &info) == 0) ::fchmod(fd, info.st_mode & 07777);
  ok = ::fsync(fd) == 0 && ok;
  ::close(fd);
  if (!ok || ::rename(temp.c_str(), APath.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

std::string FormatIsoDate(TDateTime ADate) {
  const auto parts = platform::DateTime::Decode(std::floor(ADate));
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", parts.Year, parts.Month, parts.Day);
  return text;
}

std::optional<TDateTime> ParseNewsDate(const std::string& AText) {
  const std::string text = Trim(AText);
  int year = 0, month = 0, day = 0;
  char tail = 0;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d%c", &year, &month, &day, &tail) == 3) {
  } else {
    std::tm parsed{};
    const char* end = ::strptime(text.c_str(), "%x", &parsed);
    if (!end || *end != 0) return std::nullopt;
    year = parsed.tm_year + 1900;
    month = parsed.tm_mon + 1;
    day = parsed.tm_mday;
  }
  if (month < 1 || month > 12 || day < 1 || day > 31 || year < 100) return std::nullopt;
  platform::DateTime::TDateTimeParts parts;
  parts.Year = year;
  parts.Month = month;
  parts.Day = day;
  const TDateTime value = platform::DateTime::Encode(parts);
  if (platform::DateTime::Decode(value).Day != day) return std::nullopt;
  return value;
}

}  // namespace checker
