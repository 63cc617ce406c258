#pragma once
// Looking at what a test wrote to disk.

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

// Every file below AFolder (anything but a folder) as a path relative to it, sorted.
inline std::vector<std::string> FilesBelow(const std::string& AFolder) {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(AFolder))
    if (!entry.is_directory()) files.push_back(std::filesystem::relative(entry.path(), AFolder).string());
  std::sort(files.begin(), files.end());
  return files;
}
