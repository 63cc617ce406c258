/*
 * Checks a GUID's text form and builds a configuration only from an id that passes it. The
 * constructor moves the other three strings in and throws std::invalid_argument when the id fails,
 * so each configuration built this way holds an upper-case id.
 */
#include "device/simulated/MockiPodConfig.h"

#include <stdexcept>
#include <utility>

#include "platform/TextUtils.h"

bool TryStringToGUID(const std::string& AText, std::string& AGuid) {
  static constexpr char kPattern[] = "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}";
  // sizeof counts the closing zero, so the text must be exactly 38 characters: 32 digits, 4 dashes
  // and 2 braces. A bare 36-character GUID fails here.
  if (AText.size() != sizeof(kPattern) - 1) return false;
  for (std::size_t i = 0; i < AText.size(); ++i) {
    const char c = AText[i];
    if (kPattern[i] == 'X') {
      const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
      if (!hex) return false;
    } else if (c != kPattern[i]) {
      return false;
    }
  }
  // AGuid is written only on success and keeps its old value on any failure.
  AGuid = platform::Text::UpperCaseAscii(AText);
  return true;
}

TMockiPodConfig::TMockiPodConfig(const std::string& AId, std::string AName, std::string AMusicDatabasePath,
                                 std::string AMediaRoot)
    : fName(std::move(AName)),
      fMusicDatabasePath(std::move(AMusicDatabasePath)),
      fMediaRoot(std::move(AMediaRoot)) {
  if (!TryStringToGUID(AId, fId)) throw std::invalid_argument("'" + AId + "' is not a valid GUID value");
}
