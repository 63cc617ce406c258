#pragma once
// Playlists nested as a device's database links them one rule after another, where a later rule
// may move a playlist (with what it holds) below another parent. Whether a playlist is an
// ancestor of another is answered in logarithmic time (amortised) however deep the trees grow and
// however often playlists move: a walk up the parents costs the depth of the tree for every link,
// quadratic for a deep chain. Each tree is kept as a set of paths, each path in a splay tree
// ordered from the top down (link-cut trees).

#include <cstddef>
#include <cstdint>
#include <vector>

class TPlaylistForest {
 public:
  // ACount playlists, by index 0 to ACount - 1, each at the top of a tree of its own.
  explicit TPlaylistForest(std::size_t ACount);

  // Whether AAncestor is ANode itself or one of the parents above it.
  bool IsAncestorOrSelf(uint32_t AAncestor, uint32_t ANode);
  // ANode, with everything below it, leaves its parent (if any) for AParent. AParent must not be
  // ANode nor below it (IsAncestorOrSelf(ANode, AParent) is false), so the trees stay trees.
  void SetParent(uint32_t ANode, uint32_t AParent);

 private:
  static constexpr uint32_t kNone = UINT32_MAX;
  struct TNode {
    // The parent in the splay tree, or for the top of a splay tree the node its path hangs from.
    uint32_t Up = kNone;
    uint32_t Child[2] = {kNone, kNone};  // in the splay tree: nearer the top, further down
  };
  std::vector<TNode> fNodes;

  bool IsSplayRoot(uint32_t ANode) const;
  void Rotate(uint32_t ANode);
  void Splay(uint32_t ANode);
  // Makes the path from the top of ANode's tree down to ANode one splay tree, with ANode its root.
  void Access(uint32_t ANode);
};
