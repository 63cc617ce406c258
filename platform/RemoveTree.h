#pragma once
// Removing a file or a folder tree without ever following a symbolic link: every folder is opened
// relative to its parent with O_NOFOLLOW and emptied through that descriptor, so a link inside
// the tree, or one that replaces a folder while the tree is being removed, is removed itself and
// what it points to is never touched.

#include <string>
#include <vector>

namespace platform::Files {

// Removes ARelative inside ABase: a file or link is unlinked, a folder is emptied and removed.
// ABase is opened as it is (a folder the caller chose); each component of ARelative ("/"
// separated, no "." or "..") is taken without following a link, so a component that is a link
// answers ENOTDIR or ELOOP and nothing is removed. Answers 0, ENOENT when the item is missing, or
// the errno of the first failure (what could be removed by then is gone).
int RemoveTreeAt(const std::string& ABase, const std::string& ARelative);

// Adds every name in the folder open on AFolder ("." and ".." aside) to ANames; 0 or the errno.
// The names are read whole before anything is changed: removing while reading may make the
// listing skip entries.
int ReadFolderNames(int AFolder, std::vector<std::string>& ANames);

// The folder that holds the last component of ARelative inside ABase, opened as RemoveTreeAt
// walks to it (no component a link, no "." or ".."), with that component in ALast; or -errno.
int OpenParentAt(const std::string& ABase, const std::string& ARelative, std::string& ALast);

// RemoveTreeAt with the folder of APath as the base and its last component as the item. A
// trailing "/" does not make a link count as its target: the link itself is removed.
int RemoveTree(const std::string& APath);

// True when APath exists and is a symbolic link (a trailing "/" is ignored).
bool IsSymbolicLink(const std::string& APath);

}  // namespace platform::Files
