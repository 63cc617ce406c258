/*
 * Turns the four-part version to and from text, compares versions, and reads a version stamped
 * into an ELF file. GetVersionNumbers optionally checks the file with stat and then calls
 * ReadVersionNote, which opens the file through TElfReader. TElfReader bounds every read by the
 * file's size and decodes integers in the byte order the file's first bytes name. ReadVersionNote
 * reads the header, the section table, the section-name strings and then the notes of the matching
 * section, giving up with nothing at the first malformed step. The callers turn nothing, or any
 * std::exception, into all zeros.
 */
#include "foundation/BuildNumbers.h"

#include <sys/stat.h>

#include <charconv>
#include <cstring>
#include <optional>
#include <vector>

#include "foundation/Streams.h"

std::string TBuildNumbers::ToStr() const {
  return std::to_string(Major) + "." + std::to_string(Minor) + "." + std::to_string(Release) + "." +
         std::to_string(Build);
}

namespace {

// A decimal 32-bit integer with an optional sign and nothing else.
std::optional<int32_t> ParseInt32(std::string_view AText) {
  // from_chars takes no leading "+", so it is stripped here; "+-5" is refused so that stripping
  // cannot let a second sign through.
  if (!AText.empty() && AText.front() == '+') {
    AText.remove_prefix(1);
    if (!AText.empty() && AText.front() == '-') return std::nullopt;
  }
  int32_t value = 0;
  const char* end = AText.data() + AText.size();
  const auto [ptr, ec] = std::from_chars(AText.data(), end, value, 10);
  // The empty check rejects both "" and a lone "+", and ptr != end rejects trailing text such as
  // "3a". A value such as 70000 passes here and becomes 4464 after the uint16_t cast in FromStr.
  if (AText.empty() || ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

}  // namespace

void TBuildNumbers::FromStr(std::string_view AValue) {
  uint16_t* fields[] = {&Major, &Minor, &Release, &Build};
  size_t index = 0;
  size_t start = 0;
  // "1.2" sets Major 1 and Minor 2, then stops at npos with Release and Build unchanged; "1..3"
  // gives Minor 0 from its empty part.
  while (index < 4) {
    const size_t dot = AValue.find('.', start);
    const std::string_view part =
        AValue.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    *fields[index++] = static_cast<uint16_t>(ParseInt32(part).value_or(0));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
}

bool operator>=(const TBuildNumbers& A, const TBuildNumbers& B) {
  if (A.Major != B.Major) return A.Major > B.Major;
  if (A.Minor != B.Minor) return A.Minor > B.Minor;
  if (A.Release != B.Release) return A.Release > B.Release;
  return A.Build >= B.Build;
}

namespace {

constexpr char kNoteSection[] = ".note.lyrabox.version";
constexpr char kNoteName[] = "Lyrabox";  // with its NUL: 8 bytes
constexpr uint32_t kNoteType = 1;
constexpr uint32_t kShtNote = 7;
constexpr uint16_t kShnXIndex = 0xFFFF;

// Reads of an ELF file that never go past its end. Every offset and length comes from the file
// and is checked against its size before use.
class TElfReader {
 public:
  explicit TElfReader(const std::string& AFilename) : fStream(AFilename, TFileMode::fmOpenRead) {
    fSize = fStream.GetSize();
  }

  bool ReadAt(uint64_t AOffset, uint64_t ACount, std::vector<uint8_t>& AOut) {
    // The count is compared with the room left after the offset rather than summing offset and
    // count, so a huge offset taken from the file cannot wrap past the check.
    if (AOffset > static_cast<uint64_t>(fSize) || ACount > static_cast<uint64_t>(fSize) - AOffset)
      return false;
    AOut.resize(static_cast<size_t>(ACount));
    fStream.SetPosition(static_cast<int64_t>(AOffset));
    return fStream.Read(AOut.data(), static_cast<int64_t>(ACount)) == static_cast<int64_t>(ACount);
  }

  void SetBigEndian(bool ABigEndian) { fBigEndian = ABigEndian; }

  // Callers must already hold at least AOffset + AWidth bytes. The bytes 01 02 at width 2 give
  // 0x0102 in big-endian order and 0x0201 in little-endian order.
  uint64_t Get(const std::vector<uint8_t>& ABytes, size_t AOffset, size_t AWidth) const {
    uint64_t value = 0;
    for (size_t i = 0; i < AWidth; ++i) {
      const uint64_t byte = ABytes[AOffset + i];
      value |= fBigEndian ? byte << (8 * (AWidth - 1 - i)) : byte << (8 * i);
    }
    return value;
  }

 private:
  TFileStream fStream;
  int64_t fSize = 0;
  bool fBigEndian = false;
};

struct TSection {
  uint32_t Name = 0;
  uint32_t Type = 0;
  uint64_t Offset = 0;
  uint64_t Size = 0;
  uint32_t Link = 0;
  uint64_t Align = 0;
};

std::optional<TBuildNumbers> ReadVersionNote(const std::string& AFilename) {
  TElfReader elf(AFilename);
  std::vector<uint8_t> ident;
  // Byte 4 gives the class (1 for 32-bit, 2 for 64-bit) and byte 5 the byte order (2 for
  // big-endian); every later Get depends on both.
  if (!elf.ReadAt(0, 16, ident)) return std::nullopt;
  if (ident[0] != 0x7F || ident[1] != 'E' || ident[2] != 'L' || ident[3] != 'F') return std::nullopt;
  const bool is64 = ident[4] == 2;
  if (!is64 && ident[4] != 1) return std::nullopt;
  if (ident[5] != 1 && ident[5] != 2) return std::nullopt;
  elf.SetBigEndian(ident[5] == 2);

  std::vector<uint8_t> header;
  if (!elf.ReadAt(0, is64 ? 64 : 52, header)) return std::nullopt;
  const uint64_t shoff = is64 ? elf.Get(header, 0x28, 8) : elf.Get(header, 0x20, 4);
  const size_t tail = is64 ? 0x3A : 0x2E;
  const uint64_t shentsize = elf.Get(header, tail, 2);
  uint64_t shnum = elf.Get(header, tail + 2, 2);
  uint64_t shstrndx = elf.Get(header, tail + 4, 2);
  const uint64_t entryMin = is64 ? 64 : 40;
  // An entry size below the fields read would push readSection past an entry, and a nonzero size
  // also keeps the division in readSection defined.
  if (shoff == 0 || shentsize < entryMin) return std::nullopt;

  auto readSection = [&](uint64_t AIndex, TSection& AOut) -> bool {
    std::vector<uint8_t> raw;
    // Both the product of index and entry size and the sum with shoff are checked before use, so
    // neither can wrap.
    if (AIndex > UINT64_MAX / shentsize || shoff > UINT64_MAX - AIndex * shentsize) return false;
    if (!elf.ReadAt(shoff + AIndex * shentsize, entryMin, raw)) return false;
    AOut.Name = static_cast<uint32_t>(elf.Get(raw, 0, 4));
    AOut.Type = static_cast<uint32_t>(elf.Get(raw, 4, 4));
    AOut.Offset = is64 ? elf.Get(raw, 24, 8) : elf.Get(raw, 16, 4);
    AOut.Size = is64 ? elf.Get(raw, 32, 8) : elf.Get(raw, 20, 4);
    AOut.Link = static_cast<uint32_t>(is64 ? elf.Get(raw, 40, 4) : elf.Get(raw, 24, 4));
    AOut.Align = is64 ? elf.Get(raw, 48, 8) : elf.Get(raw, 32, 4);
    return true;
  };

  // Files with very many sections keep the real count and string-table index in section 0.
  if (shnum == 0 || shstrndx == kShnXIndex) {
    TSection first;
    if (!readSection(0, first)) return std::nullopt;
    if (shnum == 0) shnum = first.Size;
    if (shstrndx == kShnXIndex) shstrndx = first.Link;
  }
  // The table must lie inside the file; this also bounds the loop below.
  std::vector<uint8_t> table;
  // Reading the whole table bounds shnum by the file's size, which caps how many times the loop
  // below can run.
  if (shnum > UINT64_MAX / shentsize || !elf.ReadAt(shoff, shnum * shentsize, table)) return std::nullopt;
  if (shstrndx >= shnum) return std::nullopt;

  TSection names;
  if (!readSection(shstrndx, names)) return std::nullopt;
  std::vector<uint8_t> strings;
  if (!elf.ReadAt(names.Offset, names.Size, strings)) return std::nullopt;

  // Entry 0 is skipped because it is the reserved entry, used above only for extended counts.
  for (uint64_t i = 1; i < shnum; ++i) {
    TSection section;
    if (!readSection(i, section) || section.Type != kShtNote) continue;
    if (section.Name >= strings.size()) continue;
    const char* name = reinterpret_cast<const char*>(strings.data()) + section.Name;
    const size_t room = strings.size() - section.Name;
    // strnlen stays inside the string table; together with the length check, comparing the name
    // including its NUL gives an exact match only.
    if (strnlen(name, room) != sizeof(kNoteSection) - 1 ||
        std::memcmp(name, kNoteSection, sizeof(kNoteSection)) != 0)
      continue;

    std::vector<uint8_t> notes;
    if (!elf.ReadAt(section.Offset, section.Size, notes)) return std::nullopt;
    // Note fields are padded to 8 bytes only when the section is 8-aligned, otherwise to 4.
    const uint64_t align = section.Align == 8 ? 8 : 4;
    auto padded = [align](uint64_t AValue) { return (AValue + align - 1) / align * align; };
    uint64_t at = 0;
    // at <= size is tested first so the subtraction cannot wrap; 12 bytes hold namesz, descsz and
    // type.
    while (at <= notes.size() && notes.size() - at >= 12) {
      const uint64_t namesz = elf.Get(notes, static_cast<size_t>(at), 4);
      const uint64_t descsz = elf.Get(notes, static_cast<size_t>(at + 4), 4);
      const uint64_t type = elf.Get(notes, static_cast<size_t>(at + 8), 4);
      const uint64_t nameAt = at + 12;
      const uint64_t descAt = nameAt + padded(namesz);
      // A note running past the section ends the walk for this section.
      if (descAt > notes.size() || descsz > notes.size() - descAt) break;
      // Eight bytes of description hold the four 16-bit numbers read below.
      if (type == kNoteType && namesz == sizeof(kNoteName) &&
          std::memcmp(notes.data() + nameAt, kNoteName, sizeof(kNoteName)) == 0 && descsz >= 8) {
        TBuildNumbers out;
        const size_t d = static_cast<size_t>(descAt);
        out.Major = static_cast<uint16_t>(elf.Get(notes, d, 2));
        out.Minor = static_cast<uint16_t>(elf.Get(notes, d + 2, 2));
        out.Release = static_cast<uint16_t>(elf.Get(notes, d + 4, 2));
        out.Build = static_cast<uint16_t>(elf.Get(notes, d + 6, 2));
        return out;
      }
      at = descAt + padded(descsz);
    }
  }
  return std::nullopt;
}

}  // namespace

TBuildNumbers GetVersionNumbers(const std::string& AFilename, bool ACheckExists) {
  // With the check, anything but an existing regular file gives zeros before it is opened;
  // without it, a file that cannot be opened or read gives zeros as well.
  try {
    if (ACheckExists) {
      struct stat st {};
      // Directories, devices and missing paths give zeros without being opened.
      if (::stat(AFilename.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    }
    return ReadVersionNote(AFilename).value_or(TBuildNumbers{});
  } catch (const std::exception&) {
    return {};
  }
}

TBuildNumbers GetRunningProgramVersionNumbers() { return GetVersionNumbers("/proc/self/exe", true); }

void GetVersionNumbers(const std::string& AFilename, bool ACheckExists, uint16_t& AMajor, uint16_t& AMinor,
                       uint16_t& ARelease, uint16_t& ABuild) {
  const TBuildNumbers numbers = GetVersionNumbers(AFilename, ACheckExists);
  AMajor = numbers.Major;
  AMinor = numbers.Minor;
  ARelease = numbers.Release;
  ABuild = numbers.Build;
}
