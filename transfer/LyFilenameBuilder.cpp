#include "transfer/LyFilenameBuilder.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <system_error>
#include <vector>

#include "foundation/Streams.h"
#include "platform/SpecialFolders.h"
#include "platform/TextUtils.h"

namespace {

using platform::Text::Utf16ToUtf8;
using platform::Text::Utf8ToUtf16;

constexpr int kPrimaryBudget = 100;
constexpr size_t kMaxComponentBytes = 255;
constexpr int kMaxExtension = 32;

const char16_t kInvalidCharacters[] = u"\"*/:<>?\\|";

bool IsBlankOrControl(char16_t AChar) { return AChar <= 0x20; }

bool IsInvalid(char16_t AChar) {
  if (AChar < 0x20) return true;
  for (const char16_t* c = kInvalidCharacters; *c; ++c)
    if (*c == AChar) return true;
  return false;
}

std::u16string Trim(const std::u16string& AText) {
  size_t first = 0, last = AText.size();
  while (first < last && IsBlankOrControl(AText[first])) ++first;
  while (last > first && IsBlankOrControl(AText[last - 1])) --last;
  return AText.substr(first, last - first);
}

std::u16string TrimRight(std::u16string AText) {
  while (!AText.empty() && IsBlankOrControl(AText.back())) AText.pop_back();
  return AText;
}

std::u16string StripDots(const std::u16string& AText) {
  std::u16string result = Trim(AText);
  while (!result.empty() && result.back() == u'.') result.pop_back();
  return Trim(result);
}

// The first AUnits UTF-16 units, not splitting a surrogate pair.
std::u16string CutUnits(const std::u16string& AText, int AUnits) {
  if (AUnits <= 0) return {};
  if (AText.size() <= static_cast<size_t>(AUnits)) return AText;
  size_t cut = static_cast<size_t>(AUnits);
  if (cut > 0 && AText[cut - 1] >= 0xD800 && AText[cut - 1] <= 0xDBFF) --cut;
  return AText.substr(0, cut);
}

// Drops the last character (a surrogate pair counts as one).
void DropLastCharacter(std::u16string& AText) {
  if (AText.empty()) return;
  AText.pop_back();
  if (!AText.empty() && AText.back() >= 0xD800 && AText.back() <= 0xDBFF) AText.pop_back();
}

size_t Utf8Bytes(const std::u16string& AText) {
  size_t bytes = 0;
  for (size_t i = 0; i < AText.size(); ++i) {
    const char16_t c = AText[i];
    if (c < 0x80) {
      bytes += 1;
    } else if (c < 0x800) {
      bytes += 2;
    } else if (c >= 0xD800 && c <= 0xDBFF && i + 1 < AText.size()) {
      bytes += 4;
      ++i;
    } else {
      bytes += 3;
    }
  }
  return bytes;
}

// Nothing but dots and blanks (".", "..", ". .") names no file anywhere.
bool OnlyDotsAndBlanks(const std::u16string& AText) {
  for (char16_t c : AText)
    if (c != u'.' && !IsBlankOrControl(c)) return false;
  return true;
}

char16_t UpperAscii(char16_t AChar) { return AChar >= u'a' && AChar <= u'z' ? AChar - 32 : AChar; }

// CON, PRN, AUX, NUL, COM1-9, LPT1-9 as the base name (before the first dot, blanks before it
// ignored) are devices on Windows disks: "_" goes after the base name.
std::u16string GuardDeviceName(const std::u16string& AText) {
  size_t baseEnd = AText.find(u'.');
  if (baseEnd == std::u16string::npos) baseEnd = AText.size();
  size_t compared = baseEnd;
  while (compared > 0 && AText[compared - 1] == u' ') --compared;
  std::u16string base;
  for (size_t i = 0; i < compared; ++i) base += UpperAscii(AText[i]);
  bool reserved = base == u"CON" || base == u"PRN" || base == u"AUX" || base == u"NUL";
  if (!reserved && base.size() == 4 && (base.compare(0, 3, u"COM") == 0 || base.compare(0, 3, u"LPT") == 0))
    reserved = base[3] >= u'1' && base[3] <= u'9';
  if (!reserved) return AText;
  return AText.substr(0, compared) + u'_' + AText.substr(compared);
}

std::u16string Sanitize(const std::u16string& AText, const std::u16string& ADefault, int AMaxLength,
                        bool AGuardDevice = true) {
  if (Trim(AText).empty()) return ADefault;
  std::u16string result = AText;
  for (char16_t& c : result)
    if (IsInvalid(c)) c = u'_';
  result = StripDots(result);
  if (result.size() > static_cast<size_t>(AMaxLength > 0 ? AMaxLength : 0))
    result = StripDots(TrimRight(CutUnits(result, AMaxLength)));
  if (result.empty() || OnlyDotsAndBlanks(result)) return ADefault;
  return AGuardDevice ? GuardDeviceName(result) : result;
}

// A folder component kept within the byte limit of one name on disk.
std::u16string FitFolderComponent(std::u16string AText, const std::u16string& ADefault) {
  if (Utf8Bytes(AText) <= kMaxComponentBytes) return AText;
  while (!AText.empty() && Utf8Bytes(AText) > kMaxComponentBytes) DropLastCharacter(AText);
  AText = StripDots(AText);
  return AText.empty() || OnlyDotsAndBlanks(AText) ? ADefault : AText;
}

std::u16string SanitizeExtension(const std::string& AExtension) {
  return Sanitize(Utf8ToUtf16(AExtension), u"", kMaxExtension, false);
}

int Units(const std::u16string& AText) { return static_cast<int>(AText.size()); }

bool NameExists(const std::string& AName) {
  struct stat info;
  return lstat(AName.c_str(), &info) == 0;
}

}  // namespace

std::string TLyBuiltFilename::Candidate(int ANumber) const {
  std::u16string numbered = fNumbered;
  std::u16string tag;
  if (ANumber > 0) {
    tag = Utf8ToUtf16("(" + std::to_string(ANumber + fNumberShift) + ")");
    if (Units(numbered) + Units(tag) + Units(fExtension) > kPrimaryBudget)
      numbered = CutUnits(numbered, kPrimaryBudget - Units(fExtension) - Units(tag));
  }
  // One name on disk holds at most 255 bytes: the numbered component gives way first.
  std::u16string prefix = fPrefix;
  auto bytes = [&] {
    return Utf8Bytes(prefix) + Utf8Bytes(numbered) + Utf8Bytes(tag) + Utf8Bytes(fSuffix) +
           Utf8Bytes(fExtension);
  };
  if (bytes() > kMaxComponentBytes) {
    while (!numbered.empty() && bytes() > kMaxComponentBytes) DropLastCharacter(numbered);
    while (!prefix.empty() && bytes() > kMaxComponentBytes) DropLastCharacter(prefix);
    if (tag.empty()) numbered = TrimRight(numbered);
  }
  return fFolder + Utf16ToUtf8(prefix + numbered + tag + fSuffix + fExtension);
}

TLyBuiltFilename TLyBuiltFilename::NumberedFrom(int AFirst) const {
  TLyBuiltFilename name = *this;
  name.fNumberShift = AFirst - 1;
  return name;
}

TLyBuiltFilename TLyBuiltFilename::InFolder(const std::string& AFolder) const {
  TLyBuiltFilename name = *this;
  name.fFolder = platform::Folders::IncludeTrailingPathDelimiter(AFolder);
  return name;
}

namespace {

// Windows-formatted disks refuse these in a name, and a dot or blank at its end.
std::u16string ReplaceRefused(std::u16string AText, bool AAtEnd) {
  for (char16_t& c : AText)
    if (IsInvalid(c)) c = u'_';
  if (AAtEnd)
    for (auto c = AText.rbegin(); c != AText.rend() && (*c == u'.' || *c == u' '); ++c) *c = u'_';
  return AText;
}

}  // namespace

TLyBuiltFilename TLyBuiltFilename::WithRefusedCharactersReplaced() const {
  TLyBuiltFilename name = *this;
  // The end of the name is the extension's, else the last part before it.
  name.fExtension = ReplaceRefused(fExtension, !fExtension.empty());
  name.fSuffix = ReplaceRefused(fSuffix, fExtension.empty() && !fSuffix.empty());
  name.fNumbered = ReplaceRefused(fNumbered, fExtension.empty() && fSuffix.empty());
  name.fPrefix = ReplaceRefused(fPrefix, false);
  return name;
}

std::string TLyFilenameBuilder::ReplaceRefusedCharacters(const std::string& AName) {
  return Utf16ToUtf8(ReplaceRefused(Utf8ToUtf16(AName), true));
}

std::string TLyBuiltFilename::FirstFree() const {
  for (int n = 0;; ++n) {
    std::string name = Candidate(n);
    if (!NameExists(name)) return name;
  }
}

std::string TLyFilenameBuilder::SanitizeNameComponent(const std::string& AText, const std::string& ADefault,
                                                      int AMaxLength) {
  return Utf16ToUtf8(Sanitize(Utf8ToUtf16(AText), Utf8ToUtf16(ADefault), AMaxLength));
}

std::string TLyFilenameBuilder::StripTrailingDots(const std::string& AText) {
  return Utf16ToUtf8(StripDots(Utf8ToUtf16(AText)));
}

std::string TLyFilenameBuilder::GetDateTimeAsCleanString(TDateTime AValue) {
  const auto parts = platform::DateTime::Decode(AValue);
  char text[64];
  std::snprintf(text, sizeof text, "%.2d-%.2d-%.4d %.2d-%.2d", parts.Month, parts.Day, parts.Year, parts.Hour,
                parts.Minute);
  return text;
}

namespace {

// What one kind of item puts where in its name: the component that takes the number (for a
// two-part name "<first> <second>", the first part, with the number after the second), the
// subfolders below the target folder, and the default of an empty name part.
struct TNameParts {
  const char16_t* Default;
  std::string Primary;
  std::optional<std::string> Second;
  std::vector<std::string> Folders;
  const std::string& Extension;
};

// The kinds of items, one row each.
TNameParts Parts(const TLyTrackFilenameBuilderParams& A) {
  return {u"Untitled", A.Title, {}, {A.Artist, A.Album}, A.FileExtension};
}
TNameParts Parts(const TLyImageFilenameBuilderParams& A) {
  return {u"Untitled", A.Name, {}, {A.Album}, A.FileExtension};
}
TNameParts Parts(const TLyChatFilenameBuilderParams& A) {
  return {u"Unspecified", A.Participants, {}, {}, A.FileExtension};
}
TNameParts Parts(const TLyNoteFilenameBuilderParams& A) {
  return {u"Unspecified", A.Title, {}, {}, A.FileExtension};
}
TNameParts Parts(const TLyContactFilenameBuilderParams& A) {
  return {u"Unspecified", A.FirstName, A.LastName, {}, A.FileExtension};
}
TNameParts Parts(const TLyVoicemailFilenameBuilderParams& A) {
  return {u"Unspecified",
          TLyFilenameBuilder::GetDateTimeAsCleanString(A.Timestamp),
          A.SenderIdOrName,
          {},
          A.FileExtension};
}

// A secondary component is cut only to what one name on disk may hold (255 bytes), never to what
// a path would leave: an artist or album is then one folder for every track, whatever the title.
constexpr int kSecondaryBudget = static_cast<int>(kMaxComponentBytes);

std::string FolderComponent(const std::string& AText) {
  return Utf16ToUtf8(
             FitFolderComponent(Sanitize(Utf8ToUtf16(AText), u"Unknown", kSecondaryBudget), u"Unknown")) +
         "/";
}

// One routine for every kind: the folder with its subfolders, the text before the numbered
// component, the numbered component, the extension.
void BuildName(const std::string& APath, const TNameParts& AParts, std::string& AFolder,
               std::u16string& APrefix, std::u16string& ANumbered, std::u16string& AExtension) {
  AFolder = platform::Folders::IncludeTrailingPathDelimiter(APath);
  AExtension = SanitizeExtension(AParts.Extension);
  const std::u16string primary =
      Sanitize(Utf8ToUtf16(AParts.Primary), AParts.Default, kPrimaryBudget - Units(AExtension));
  if (AParts.Second) {
    APrefix = primary + u" ";
    ANumbered = Sanitize(Utf8ToUtf16(*AParts.Second), AParts.Default, kSecondaryBudget);
  } else {
    ANumbered = primary;
  }
  std::string folders;
  for (const std::string& folder : AParts.Folders) folders += FolderComponent(folder);
  AFolder += folders;
}

}  // namespace

#define LY_KIND(TParams)                                                                             \
  TLyBuiltFilename TLyFilenameBuilder::Build(const std::string& APath, const TParams& AMetaData) {   \
    TLyBuiltFilename name;                                                                           \
    BuildName(APath, Parts(AMetaData), name.fFolder, name.fPrefix, name.fNumbered, name.fExtension); \
    return name;                                                                                     \
  }                                                                                                  \
  std::string TLyFilenameBuilder::Execute(const std::string& APath, const TParams& AMetaData,        \
                                          bool ACheckForFileExists) {                                \
    const TLyBuiltFilename name = Build(APath, AMetaData);                                           \
    return ACheckForFileExists ? name.FirstFree() : name.Candidate(0);                               \
  }
LY_KIND(TLyTrackFilenameBuilderParams)
LY_KIND(TLyImageFilenameBuilderParams)
LY_KIND(TLyChatFilenameBuilderParams)
LY_KIND(TLyContactFilenameBuilderParams)
LY_KIND(TLyNoteFilenameBuilderParams)
LY_KIND(TLyVoicemailFilenameBuilderParams)
#undef LY_KIND
