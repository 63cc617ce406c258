#include "readers/music/PlaylistForest.h"

TPlaylistForest::TPlaylistForest(std::size_t ACount) : fNodes(ACount) {}

bool TPlaylistForest::IsSplayRoot(uint32_t ANode) const {
  const uint32_t up = fNodes[ANode].Up;
  return up == kNone || (fNodes[up].Child[0] != ANode && fNodes[up].Child[1] != ANode);
}

void TPlaylistForest::Rotate(uint32_t ANode) {
  const uint32_t parent = fNodes[ANode].Up;
  const uint32_t grandparent = fNodes[parent].Up;
  const int side = fNodes[parent].Child[1] == ANode ? 1 : 0;
  if (!IsSplayRoot(parent)) {
    uint32_t* link = fNodes[grandparent].Child;
    link[link[1] == parent ? 1 : 0] = ANode;
  }
  fNodes[ANode].Up = grandparent;
  const uint32_t moved = fNodes[ANode].Child[1 - side];
  fNodes[parent].Child[side] = moved;
  if (moved != kNone) fNodes[moved].Up = parent;
  fNodes[ANode].Child[1 - side] = parent;
  fNodes[parent].Up = ANode;
}

void TPlaylistForest::Splay(uint32_t ANode) {
  while (!IsSplayRoot(ANode)) {
    const uint32_t parent = fNodes[ANode].Up;
    if (!IsSplayRoot(parent)) {
      const uint32_t grandparent = fNodes[parent].Up;
      const bool sameSide = (fNodes[parent].Child[0] == ANode) == (fNodes[grandparent].Child[0] == parent);
      Rotate(sameSide ? parent : ANode);
    }
    Rotate(ANode);
  }
}

void TPlaylistForest::Access(uint32_t ANode) {
  uint32_t below = kNone;
  for (uint32_t node = ANode; node != kNone; node = fNodes[node].Up) {
    Splay(node);
    // What lay further down this path now hangs from it as a path of its own.
    fNodes[node].Child[1] = below;
    below = node;
  }
  Splay(ANode);
}

bool TPlaylistForest::IsAncestorOrSelf(uint32_t AAncestor, uint32_t ANode) {
  if (AAncestor == ANode) return true;
  // ANode's splay tree then holds exactly the path from the top of its tree to it. Splaying
  // AAncestor to the root of its own splay tree moves ANode down only when the two share one.
  Access(ANode);
  Splay(AAncestor);
  return !IsSplayRoot(ANode);
}

void TPlaylistForest::SetParent(uint32_t ANode, uint32_t AParent) {
  Access(ANode);
  // The left side holds the path above ANode: cut off, ANode tops a tree of its own.
  if (const uint32_t above = fNodes[ANode].Child[0]; above != kNone) {
    fNodes[above].Up = kNone;
    fNodes[ANode].Child[0] = kNone;
  }
  fNodes[ANode].Up = AParent;
}
