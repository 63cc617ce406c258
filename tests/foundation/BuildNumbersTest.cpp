/*
 * Tests TBuildNumbers, a version of four 16-bit parts with FromStr, ToStr and comparisons. Also
 * tests GetVersionNumbers, which reads such a version from a program file. TElfBuilder writes just
 * enough of an ELF image, in either class and byte order, for that reader: a header, a
 * section-name table, an optional note holding four 16-bit numbers, and the section header table.
 * Its fields are set first and Build is called afterwards; the override fields produce damaged
 * files. A file that is missing, not ELF, cut short or malformed must give all zeros.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "foundation/BuildNumbers.h"
#include "platform/TempFiles.h"

namespace {

TBuildNumbers Make(uint16_t A, uint16_t B, uint16_t C, uint16_t D) { return TBuildNumbers{A, B, C, D}; }

// A minimal ELF file made here: a null section, the section-name table and (optionally) the
// version note, laid out as the linker lays them out.
struct TElfBuilder {
  bool Is64 = true;
  bool BigEndian = false;
  bool WithNote = true;
  uint16_t Version[4] = {8, 1, 0, 123};
  // The name includes its terminating zero, so its size is 8 and it fills two 4-byte words with no
  // padding.
  std::string NoteName = std::string("Lyrabox", 8);
  uint32_t NoteType = 1;
  uint32_t DescSizeOverride = 0;  // a damaged size when not 0
  // When not 0, this value goes into the header as the section count.
  uint64_t SectionCountOverride = 0;

  std::string out;

  // Writes AValue as AWidth bytes starting at AAt, most significant byte first when BigEndian. out
  // must already extend to AAt + AWidth.
  void Put(uint64_t AValue, int AWidth, size_t AAt) {
    for (int i = 0; i < AWidth; ++i) {
      const int shift = BigEndian ? 8 * (AWidth - 1 - i) : 8 * i;
      out[AAt + static_cast<size_t>(i)] = static_cast<char>((AValue >> shift) & 0xFF);
    }
  }
  // Pads out with zeros to a multiple of 8 before appending, and returns the aligned offset where
  // ABytes starts.
  size_t Append(const std::string& ABytes) {
    while (out.size() % 8) out += '\0';
    const size_t at = out.size();
    out += ABytes;
    return at;
  }

  std::string Build() {
    const size_t headerSize = Is64 ? 64 : 52;
    // The header starts as zeros so that Put can fill its fields at fixed offsets once the
    // sections are placed.
    out.assign(headerSize, '\0');
    out[0] = 0x7F, out[1] = 'E', out[2] = 'L', out[3] = 'F';
    // ELF class byte (2 for 64-bit, 1 for 32-bit), then the data encoding (2 for big-endian, 1 for
    // little-endian), then version 1.
    out[4] = Is64 ? 2 : 1;
    out[5] = BigEndian ? 2 : 1;
    out[6] = 1;

    // 34 bytes, including the literal's own terminator. There is an empty name at offset 0,
    // ".shstrtab" at 1 and the note section's name at 11, which are the name offsets that
    // section() is given.
    const std::string names = std::string("\0.shstrtab\0.note.lyrabox.version\0", 34);
    const size_t namesAt = Append(names);
    // Note layout: three 4-byte words (name size, descriptor size, type), then the name padded to
    // 4, then an 8-byte descriptor. The words are zero here and filled in with Put once the note's
    // offset is known.
    std::string note(12, '\0');
    note += NoteName;
    while (note.size() % 4) note += '\0';
    note += std::string(8, '\0');
    const size_t noteAt = Append(note);
    Put(NoteName.size(), 4, noteAt);
    Put(DescSizeOverride ? DescSizeOverride : 8, 4, noteAt + 4);
    Put(NoteType, 4, noteAt + 8);
    // With the 8-byte name, the descriptor starts at noteAt + 12 + 8 = noteAt + 20, and the four
    // version parts take 2 bytes each from there.
    const size_t descAt = noteAt + 12 + (NoteName.size() + 3) / 4 * 4;
    for (int i = 0; i < 4; ++i) Put(Version[i], 2, descAt + 2 * static_cast<size_t>(i));

    // Entries are 64 bytes in ELF64 and 40 in ELF32. Entry 0 stays all zeros as the null section.
    const size_t entry = Is64 ? 64 : 40;
    const int count = WithNote ? 3 : 2;
    const size_t tableAt = Append(std::string(entry * static_cast<size_t>(count), '\0'));
    // Fills the name offset, type, file offset, size and alignment (4) of entry AIndex; the field
    // positions differ between the two classes.
    auto section = [&](int AIndex, uint32_t AName, uint32_t AType, uint64_t AOffset, uint64_t ASize) {
      const size_t at = tableAt + entry * static_cast<size_t>(AIndex);
      Put(AName, 4, at);
      Put(AType, 4, at + 4);
      Put(AOffset, Is64 ? 8 : 4, at + (Is64 ? 24 : 16));
      Put(ASize, Is64 ? 8 : 4, at + (Is64 ? 32 : 20));
      Put(4, Is64 ? 8 : 4, at + (Is64 ? 48 : 32));
    };
    // Type 3 is the string table and type 7 is the note.
    section(1, 1, 3, namesAt, names.size());
    if (WithNote) section(2, 11, 7, noteAt, note.size());

    // Writes the section table offset, then at 0x3A or 0x2E the entry size, the section count and
    // the name-table index 1.
    Put(tableAt, Is64 ? 8 : 4, Is64 ? 0x28 : 0x20);
    const size_t tail = Is64 ? 0x3A : 0x2E;
    Put(entry, 2, tail);
    Put(SectionCountOverride ? SectionCountOverride : static_cast<uint64_t>(count), 2, tail + 2);
    Put(1, 2, tail + 4);
    return out;
  }
};

std::string WriteFile(const std::string& ABytes) {
  // Each call writes a fresh temporary file, so no two cases share a file.
  const std::string file = platform::Temp::CreateTempFile(".bin");
  std::ofstream(file, std::ios::binary) << ABytes;
  return file;
}

}  // namespace

TEST(BuildNumbers, FromStr) {
  struct Case {
    TBuildNumbers start;
    std::string text;
    TBuildNumbers expected;
  } cases[] = {
      {Make(1, 2, 3, 4), "8.1", Make(8, 1, 3, 4)},
      {TBuildNumbers{}, "8.1", Make(8, 1, 0, 0)},
      {Make(1, 2, 3, 4), "8.x.2.7", Make(8, 0, 2, 7)},
      {Make(1, 2, 3, 4), "8.1.0.123.99", Make(8, 1, 0, 123)},
      {Make(1, 2, 3, 4), "8. 1", Make(8, 0, 3, 4)},  // blanks do not separate
      {Make(1, 2, 3, 4), "8 1", Make(0, 2, 3, 4)},
      {Make(1, 2, 3, 4), "", Make(0, 2, 3, 4)},                    // one empty part
      {Make(1, 2, 3, 4), "70000.-1.+5", Make(4464, 65535, 5, 4)},  // kept in 16 bits
      {Make(1, 2, 3, 4), "99999999999.2", Make(0, 2, 3, 4)},       // not a 32-bit integer
  };
  // Parts are split on dots only. A part that is not a whole 32-bit number becomes 0, parts the
  // text lacks keep their start values, and parts beyond the fourth are ignored. Each part keeps
  // its low 16 bits, so 70000 - 65536 = 4464 and -1 becomes 65535.
  for (const Case& c : cases) {
    TBuildNumbers value = c.start;
    value.FromStr(c.text);
    EXPECT_EQ(value, c.expected) << c.text << " gave " << value.ToStr();
  }
}

TEST(BuildNumbers, ToStrAndComparisons) {
  EXPECT_EQ(Make(8, 1, 0, 123).ToStr(), "8.1.0.123");
  // The largest 16-bit part is printed in full, with no sign.
  EXPECT_EQ(Make(65535, 0, 0, 1).ToStr(), "65535.0.0.1");
  EXPECT_TRUE(Make(8, 1, 0, 10) >= Make(8, 1, 0, 9));
  EXPECT_FALSE(Make(8, 0, 9, 9) >= Make(8, 1, 0, 0));
  EXPECT_TRUE(Make(8, 1, 0, 0) >= Make(8, 1, 0, 0));
  // Parts compare from the first one down as unsigned numbers, so a major part of 40000 outranks
  // 1.65535.65535.65535.
  EXPECT_TRUE(Make(40000, 0, 0, 0) >= Make(1, 65535, 65535, 65535));  // unsigned
  EXPECT_FALSE(Make(8, 1, 0, 0) == Make(8, 1, 0, 1));
}

TEST(BuildNumbers, VersionOfAFreshlyBuiltProgram) {
  TBuildNumbers expected;
  // The build supplies LY_PROJECT_VERSION and LY_VERSION_PROBE, and the probe program must carry a
  // matching note.
  expected.FromStr(LY_PROJECT_VERSION);
  const TBuildNumbers version = GetVersionNumbers(LY_VERSION_PROBE, true);
  EXPECT_EQ(version, expected) << version.ToStr();
  EXPECT_NE(version, TBuildNumbers{});

  // The 9s must all be overwritten by the overload that fills out-parameters.
  uint16_t major = 9, minor = 9, release = 9, build = 9;
  GetVersionNumbers(LY_VERSION_PROBE, false, major, minor, release, build);
  EXPECT_EQ(Make(major, minor, release, build), expected);
}

TEST(BuildNumbers, VersionFromElfFilesOfEitherClassAndByteOrder) {
  for (const bool is64 : {true, false})
    for (const bool big : {false, true}) {
      TElfBuilder elf;
      elf.Is64 = is64;
      elf.BigEndian = big;
      // All four combinations of class and byte order must yield the builder's default 8.1.0.123.
      EXPECT_EQ(GetVersionNumbers(WriteFile(elf.Build()), true), Make(8, 1, 0, 123)) << is64 << big;
    }
}

TEST(BuildNumbers, FilesWithoutAUsableNoteGiveZeros) {
  const TBuildNumbers zero;
  // A missing file, a script and a folder all carry no ELF note, and each gives zeros.
  EXPECT_EQ(GetVersionNumbers("/nonexistent/program", true), zero);
  EXPECT_EQ(GetVersionNumbers("/nonexistent/program", false), zero);
  EXPECT_EQ(GetVersionNumbers(WriteFile("#!/bin/sh\necho hi\n"), true), zero);
  const std::string folder = platform::Temp::CreateTempFolder("dir");
  EXPECT_EQ(GetVersionNumbers(folder, true), zero);
  EXPECT_EQ(GetVersionNumbers(folder, false), zero);

  TElfBuilder noNote;
  noNote.WithNote = false;
  EXPECT_EQ(GetVersionNumbers(WriteFile(noNote.Build()), true), zero);

  TElfBuilder otherName;
  // This file is valid ELF, but the note's name or type differs, so it is not the version note.
  otherName.NoteName = std::string("GNU\0", 4);
  EXPECT_EQ(GetVersionNumbers(WriteFile(otherName.Build()), true), zero);

  TElfBuilder otherType;
  otherType.NoteType = 3;
  EXPECT_EQ(GetVersionNumbers(WriteFile(otherType.Build()), true), zero);

  // Damaged files: sizes and counts that point past the end are not followed.
  TElfBuilder hugeDesc;
  // A descriptor size near 4 GiB reaches far past the end of the file.
  hugeDesc.DescSizeOverride = 0xFFFFFFF0u;
  EXPECT_EQ(GetVersionNumbers(WriteFile(hugeDesc.Build()), true), zero);

  TElfBuilder manySections;
  // 0xFF00 section entries cannot fit in the file.
  manySections.SectionCountOverride = 0xFF00;
  EXPECT_EQ(GetVersionNumbers(WriteFile(manySections.Build()), true), zero);

  TElfBuilder good;
  const std::string whole = good.Build();
  // The cuts fall inside the ELF header, just short of its end, at half the file and one byte
  // before the end.
  for (size_t cut : {size_t{10}, size_t{60}, whole.size() / 2, whole.size() - 1})
    EXPECT_EQ(GetVersionNumbers(WriteFile(whole.substr(0, cut)), true), zero) << cut;
}
