#pragma once
// The four-part version number "Major.Minor.Release.Build", and reading it from the version
// note that the build stamps into the program files it links.

#include <cstdint>
#include <string>
#include <string_view>

struct TBuildNumbers {
  uint16_t Major = 0;
  uint16_t Minor = 0;
  uint16_t Release = 0;
  uint16_t Build = 0;

  // "Major.Minor.Release.Build" in decimal.
  std::string ToStr() const;
  // Splits at every "." (blanks do not separate): the parts go to Major, Minor, Release and
  // Build in that order, each a decimal integer kept in its low 16 bits, 0 when the part is not
  // a valid integer. Parts past the fourth are ignored; fields without a part keep their values.
  void FromStr(std::string_view AValue);

  friend bool operator==(const TBuildNumbers&, const TBuildNumbers&) = default;
  // Major, then Minor, Release and Build; the first field that differs decides.
  friend bool operator>=(const TBuildNumbers& A, const TBuildNumbers& B);
};

// The version stamped into an ELF program or library (the note of type 1 named "Lyrabox" in the
// section ".note.lyrabox.version": four 16-bit numbers in the file's byte order). All four are 0
// for a file without that note, for a file that is not a readable ELF file, and for a file that
// does not exist.
TBuildNumbers GetVersionNumbers(const std::string& AFilename, bool ACheckExists);
void GetVersionNumbers(const std::string& AFilename, bool ACheckExists, uint16_t& AMajor, uint16_t& AMinor,
                       uint16_t& ARelease, uint16_t& ABuild);
// The running program's own version. It is read from the running image (/proc/self/exe), which
// stays readable after the program's file was replaced or removed (an upgrade or a new build while
// it runs), where the file's name then leads nowhere.
TBuildNumbers GetRunningProgramVersionNumbers();
