#pragma once
// The playlists' nesting rule followed step by step, for comparing the readers against on small
// inputs: each playlist's last link names its parent (a link naming the playlist itself names
// nothing); while a walk up the parents comes back to a playlist, the cycle's last link is left
// out. A parent lists its children in the order of the links that stand.

#include <utility>
#include <vector>

namespace readertests {

struct TNestingModel {
  std::vector<int> Parent;  // -1 on top
  std::vector<std::vector<int>> Children;
};

// ALinks: (child, parent) by index, in the source's order.
inline TNestingModel NestByModel(int ACount, const std::vector<std::pair<int, int>>& ALinks) {
  TNestingModel model;
  model.Parent.assign(ACount, -1);
  model.Children.resize(ACount);
  std::vector<int> last(ACount, -1);
  for (int k = 0; k < static_cast<int>(ALinks.size()); ++k)
    if (ALinks[k].first != ALinks[k].second) {
      last[ALinks[k].first] = k;
      model.Parent[ALinks[k].first] = ALinks[k].second;
    }
  for (bool broke = true; broke;) {
    broke = false;
    for (int start = 0; start < ACount && !broke; ++start) {
      // ACount steps up from any playlist either reach the top or go round a cycle.
      int at = start;
      for (int step = 0; step < ACount && at >= 0; ++step) at = model.Parent[at];
      if (at < 0) continue;
      int latest = at;
      for (int on = model.Parent[at]; on != at; on = model.Parent[on])
        if (last[on] > last[latest]) latest = on;
      model.Parent[latest] = -1;
      broke = true;
    }
  }
  for (int k = 0; k < static_cast<int>(ALinks.size()); ++k) {
    const auto [child, parent] = ALinks[k];
    if (last[child] == k && model.Parent[child] == parent) model.Children[parent].push_back(child);
  }
  return model;
}

}  // namespace readertests
