/*
 * Keeps the shown index, Position, inside the message list as messages are paged and removed, and
 * admits alert links only by their scheme.
 */
#include "checker/AlertList.h"

#include <algorithm>

#include "platform/TextUtils.h"

namespace checker {

std::string TAlertList::PositionText() const {
  // An empty list reads "0 of 0"; otherwise Position counts from one, so index 2 of 5 reads "3 of
  // 5".
  return std::to_string(Messages.empty() ? 0 : Position + 1) + " of " + std::to_string(Count());
}

void TAlertList::Next() {
  if (Position + 1 < Count()) ++Position;
}

void TAlertList::Previous() {
  if (Position > 0) --Position;
}

int TAlertList::IndexOfTag(std::int32_t ATag) const {
  for (int i = 0; i < Count(); ++i) {
    if (Messages[static_cast<std::size_t>(i)].Tag == ATag) return i;
  }
  return -1;
}

void TAlertList::Remove(int AIndex) {
  if (AIndex < 0 || AIndex >= Count()) return;
  Messages.erase(Messages.begin() + AIndex);
  // Removing the last of 3 messages while Position is 2 clamps it to 1; an emptied list gives 0.
  Position = std::clamp(Position, 0, std::max(0, Count() - 1));
}

bool IsOpenableLink(const std::string& AUrl) {
  const std::string_view url = platform::Text::Trim(AUrl, platform::Text::kSpaceAndTab);
  return platform::Text::StartsWithIgnoreCase(url, "http://") ||
         platform::Text::StartsWithIgnoreCase(url, "https://");
}

}  // namespace checker
