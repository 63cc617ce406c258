#pragma once
// Playlists nested by what a device's database says, as sets of the members of each tree
// (union-find): whether two playlists are in one tree is answered in near-constant time, where a
// walk up the parents costs the depth of the tree for every link, quadratic for a deep chain.

#include <cstddef>
#include <cstdint>
#include <vector>

class TPlaylistTrees {
 public:
  // A playlist of its own, by its index (0, 1, ... in the order added).
  uint32_t Add();
  // Room for ACount playlists in all.
  void Reserve(std::size_t ACount);
  // The same for every member of one set.
  uint32_t TreeOf(uint32_t AIndex);
  // Whether the two are in one set.
  bool SameTree(uint32_t ALeft, uint32_t ARight) { return TreeOf(ALeft) == TreeOf(ARight); }
  // The two sets become one.
  void Join(uint32_t ALeft, uint32_t ARight);

 private:
  std::vector<uint32_t> fUp;
  std::vector<uint32_t> fSize;
};
