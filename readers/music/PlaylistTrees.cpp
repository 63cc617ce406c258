/*
 * Keeps playlists in disjoint sets: each index points up toward a root, TreeOf finds that root and
 * shortens the path, and Join hangs the smaller set's root below the larger one's.
 */
#include "readers/music/PlaylistTrees.h"

#include <utility>

uint32_t TPlaylistTrees::Add() {
  fUp.push_back(static_cast<uint32_t>(fUp.size()));
  fSize.push_back(1);
  return fUp.back();
}

void TPlaylistTrees::Reserve(std::size_t ACount) {
  fUp.reserve(ACount);
  fSize.reserve(ACount);
}

// The second loop points every index on the walked path straight at the root.
uint32_t TPlaylistTrees::TreeOf(uint32_t AIndex) {
  uint32_t root = AIndex;
  while (fUp[root] != root) root = fUp[root];
  while (fUp[AIndex] != root) AIndex = std::exchange(fUp[AIndex], root);
  return root;
}

void TPlaylistTrees::Join(uint32_t ALeft, uint32_t ARight) {
  ALeft = TreeOf(ALeft);
  ARight = TreeOf(ARight);
  if (ALeft == ARight) return;
  // The smaller set goes below the larger, so no path grows long.
  if (fSize[ALeft] < fSize[ARight]) std::swap(ALeft, ARight);
  fUp[ARight] = ALeft;
  fSize[ALeft] += fSize[ARight];
}
