#pragma once
// Copying a folder tree inside one base folder without ever following a symbolic link: the
// source and the target are reached component by component with O_NOFOLLOW, every folder of the
// tree is read through its own descriptor, and a link met on the way is neither followed nor
// copied.

#include <string>

namespace platform::Files {

// How deep a copied tree may go; a deeper one is refused with ELOOP part way.
inline constexpr int kMaxCopyDepth = 128;

// Copies the folder ASource to ATarget, both relative to ABase as RemoveTreeAt takes them.
// ATarget must not exist yet and must not lie inside ASource (EINVAL). Files get mode 0600 and
// folders 0700. Answers 0, or the errno of the first failure (ENOTDIR when ASource is no folder);
// what was copied by then stays.
int CopyTreeAt(const std::string& ABase, const std::string& ASource, const std::string& ATarget);

}  // namespace platform::Files
