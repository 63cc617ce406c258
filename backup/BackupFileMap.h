#pragma once
// FileMap.plist, the program's map from a device path to the backup's file (relative to the
// device folder, "/" separators): an XML property list of one dictionary of strings. Keys compare
// without regard to A-Z case; of two equal keys the later one wins.
//
// Written and read here in one pass each: the general property-list library files dictionary
// keys in a hash table of fixed size, which makes the map of a phone's hundreds of thousands of
// files slow to build, write and read. A map in the binary form is still read, through the
// library.

#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>

class TBackupFileMap {
 public:
  struct THashIgnoreCase {
    std::size_t operator()(const std::string& AKey) const noexcept;
  };
  struct TEqualIgnoreCase {
    bool operator()(const std::string& A, const std::string& B) const noexcept;
  };
  using TEntries = std::unordered_map<std::string, std::string, THashIgnoreCase, TEqualIgnoreCase>;

  TBackupFileMap() = default;
  explicit TBackupFileMap(TEntries AEntries) : fEntries(std::move(AEntries)) {}

  // Raises for a file that is not a property list holding one dictionary (strings kept only).
  static std::unique_ptr<TBackupFileMap> Load(const std::string& AFilename);
  // Written under a new name beside the file (0600) and renamed into place.
  void Save(const std::string& AFilename) const;

  // The entry's value, or nullptr.
  const std::string* Find(const std::string& ADevicePath) const;
  // Adds or replaces.
  void Set(const std::string& ADevicePath, const std::string& AValue) { fEntries[ADevicePath] = AValue; }
  const TEntries& Entries() const { return fEntries; }
  std::size_t Count() const { return fEntries.size(); }

 private:
  TEntries fEntries;
};
