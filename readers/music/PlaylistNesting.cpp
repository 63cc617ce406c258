#include "readers/music/PlaylistNesting.h"

TPlaylistNesting NestPlaylistLinks(std::size_t ACount, const std::vector<TPlaylistLink>& ALinks) {
  constexpr uint32_t kNone = TPlaylistNesting::kNone;
  constexpr std::size_t kNoLink = SIZE_MAX;
  // Each playlist's last link.
  std::vector<std::size_t> last(ACount, kNoLink);
  for (std::size_t i = 0; i < ALinks.size(); ++i)
    if (ALinks[i].Child < ACount && ALinks[i].Parent < ACount && ALinks[i].Child != ALinks[i].Parent)
      last[ALinks[i].Child] = i;
  TPlaylistNesting nesting;
  nesting.Parents.assign(ACount, kNone);
  for (std::size_t c = 0; c < ACount; ++c)
    if (last[c] != kNoLink) nesting.Parents[c] = ALinks[last[c]].Parent;

  // With one parent each, every cycle is found by walking up from each playlist not yet seen; a
  // walk stops at a playlist seen by an earlier walk, so each is stepped on once.
  enum : uint8_t { kUnseen, kOnWalk, kDone };
  std::vector<uint8_t> state(ACount, kUnseen);
  std::vector<uint32_t> walk;
  for (std::size_t start = 0; start < ACount; ++start) {
    if (state[start] != kUnseen) continue;
    walk.clear();
    uint32_t at = static_cast<uint32_t>(start);
    while (at != kNone && state[at] == kUnseen) {
      state[at] = kOnWalk;
      walk.push_back(at);
      at = nesting.Parents[at];
    }
    if (at != kNone && state[at] == kOnWalk) {
      // The walk closed a cycle from `at` on: the link of it that came last is left out.
      std::size_t i = walk.size();
      uint32_t latest = at;
      do {
        --i;
        if (last[walk[i]] > last[latest]) latest = walk[i];
      } while (walk[i] != at);
      nesting.Parents[latest] = kNone;
    }
    for (const uint32_t node : walk) state[node] = kDone;
  }

  for (std::size_t i = 0; i < ALinks.size(); ++i) {
    const TPlaylistLink& link = ALinks[i];
    if (link.Child < ACount && last[link.Child] == i && nesting.Parents[link.Child] == link.Parent)
      nesting.Kept.push_back(i);
  }
  return nesting;
}
