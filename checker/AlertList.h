#pragma once
// The alert window's messages and paging, without the window.

#include <cstdint>
#include <string>
#include <vector>

namespace checker {

// Colours are Windows colour values: red in the low byte, blue in the high byte.
struct TAlertMessage {
  std::int32_t Tag = 0;
  int ImageIndex = 0;
  std::vector<std::string> Text;  // HTML fragments shown one after another
  std::uint32_t Color = 0;
  std::uint32_t ColorTo = 0;
};

inline constexpr std::uint32_t kNewsColor = 16777215, kNewsColorTo = 15790320;
inline constexpr std::uint32_t kUpdateColor = 15007743, kUpdateColorTo = 13039359;

struct TRgb {
  int Red, Green, Blue;
};
inline TRgb ColorToRgb(std::uint32_t AColor) {
  return {static_cast<int>(AColor & 0xFF), static_cast<int>((AColor >> 8) & 0xFF),
          static_cast<int>((AColor >> 16) & 0xFF)};
}

class TAlertList {
 public:
  std::vector<TAlertMessage> Messages;
  int Position = 0;  // the message shown

  int Count() const { return static_cast<int>(Messages.size()); }
  // "%d of %d" for the message shown.
  std::string PositionText() const;
  void Next();
  void Previous();
  // The index of the first message with that tag, or -1.
  int IndexOfTag(std::int32_t ATag) const;
  void Remove(int AIndex);
};

// Only http and https addresses may be opened from an alert.
bool IsOpenableLink(const std::string& AUrl);

}  // namespace checker
