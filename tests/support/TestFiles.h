#pragma once
// Writing a test's files and looking at what it wrote to disk.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "foundation/Streams.h"

// A gibibyte: file sizes beyond 32 bits.
inline constexpr int64_t kGiB = 1024LL * 1024 * 1024;

// Writes AContent to APath, making the folders on the way.
inline void WriteFile(const std::string& APath, const std::string& AContent) {
  std::filesystem::create_directories(std::filesystem::path(APath).parent_path());
  std::ofstream(APath, std::ios::binary) << AContent;
}

// The whole content of the file APath; empty where it cannot be read.
inline std::string ReadAll(const std::string& APath) {
  std::ifstream in(APath, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// What is left in AStream from where it stands, read whole.
inline std::string ReadAll(TStream& AStream) {
  std::string bytes(static_cast<std::size_t>(AStream.GetSize()), '\0');
  AStream.ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  return bytes;
}

// Every file below AFolder (anything but a folder) as a path relative to it, sorted.
inline std::vector<std::string> FilesBelow(const std::string& AFolder) {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(AFolder))
    if (!entry.is_directory()) files.push_back(std::filesystem::relative(entry.path(), AFolder).string());
  std::sort(files.begin(), files.end());
  return files;
}
