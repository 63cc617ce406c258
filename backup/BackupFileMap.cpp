/*
 * Reads and writes FileMap.plist into an unordered_map whose hash and equality both ignore A-Z
 * case, so "DCIM/A.JPG" and "dcim/a.jpg" are one key. Load reads a binary list through the
 * property-list library and an XML list with pugixml in one pass. Both paths keep only string
 * values and pass them through SlashSeparatedLocation. Save builds the whole XML text in memory
 * and hands it to a replacing stream.
 */
#include "backup/BackupFileMap.h"

#include <cerrno>
#include <cstdio>
#include <pugixml.hpp>
#include <stdexcept>
#include <system_error>

#include "backup/BackupPropertyLists.h"
#include "device/plist/LibPList.h"
#include "foundation/Streams.h"
#include "model/LyDevice.h"
#include "platform/TextUtils.h"

std::size_t TBackupFileMap::THashIgnoreCase::operator()(const std::string& AKey) const noexcept {
  // Each byte is lowered before mixing, so keys that TEqualIgnoreCase calls equal always hash
  // alike, which the unordered_map requires.
  uint64_t hash = 14695981039346656037ull;  // FNV-1a over the folded key
  for (char c : AKey) {
    hash ^= static_cast<unsigned char>(platform::Text::FoldAsciiLower(c));
    hash *= 1099511628211ull;
  }
  return static_cast<std::size_t>(hash);
}

bool TBackupFileMap::TEqualIgnoreCase::operator()(const std::string& A, const std::string& B) const noexcept {
  return platform::Text::SameTextIgnoreCase(A, B);
}

const std::string* TBackupFileMap::Find(const std::string& ADevicePath) const {
  auto it = fEntries.find(ADevicePath);
  return it == fEntries.end() ? nullptr : &it->second;
}

std::unique_ptr<TBackupFileMap> TBackupFileMap::Load(const std::string& AFilename) {
  auto map = std::make_unique<TBackupFileMap>();
  char magic[8] = {};
  // A file that cannot be opened raises with errno. A file shorter than 8 bytes falls through to
  // the XML parser.
  if (FILE* f = std::fopen(AFilename.c_str(), "rb")) {
    const std::size_t got = std::fread(magic, 1, sizeof magic, f);
    std::fclose(f);
    // The binary form is recognised by its 8-byte signature.
    if (got == sizeof magic && platform::Text::StartsWithIgnoreCase(std::string(magic, 8), "bplist00")) {
      TPropertyList list;
      LoadBackupPropertyList(list, AFilename, kMaxBackupIndexSize);
      for (const auto& pair : list.GetAsDictionary())
        if (pair.Value->NodeType() == plntString)
          map->Set(pair.Key, SlashSeparatedLocation(pair.Value->GetAsString()));
      return map;
    }
  } else {
    throw std::system_error(errno, std::generic_category(), AFilename);
  }
  pugi::xml_document document;
  const pugi::xml_parse_result parsed =
      document.load_file(AFilename.c_str(), pugi::parse_default, pugi::encoding_utf8);
  if (!parsed) throw std::runtime_error("FileMap.plist is damaged: " + std::string(parsed.description()));
  const pugi::xml_node dict = document.child("plist").child("dict");
  if (!dict) throw std::runtime_error("FileMap.plist holds no dictionary");
  // Children come as key/value pairs, so about half of them become entries.
  map->fEntries.reserve(static_cast<std::size_t>(std::distance(dict.begin(), dict.end())) / 2);
  for (pugi::xml_node key = dict.child("key"); key; key = key.next_sibling("key")) {
    const pugi::xml_node value = key.next_sibling();
    // A key whose next sibling is not a string element is skipped. A repeated key replaces the
    // earlier value through Set.
    if (value && std::string_view(value.name()) == "string")
      map->Set(key.child_value(), SlashSeparatedLocation(value.child_value()));
  }
  return map;
}

void TBackupFileMap::Save(const std::string& AFilename) const {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n<dict>\n";
  text.reserve(text.size() + fEntries.size() * 120);
  // Entries come out in the hash table's order, not the order they were added.
  for (const auto& [key, value] : fEntries) {
    text += "\t<key>";
    // Quotes stand as they are: readers of the map are given the very bytes it always had.
    platform::Text::AppendXmlEscaped(text, key, false);
    text += "</key>\n\t<string>";
    platform::Text::AppendXmlEscaped(text, value, false);
    text += "</string>\n";
  }
  text += "</dict>\n</plist>\n";

  // Private like the rest of the backup; the old map stays until the new one is complete.
  TReplacingFileStream file(AFilename, 0600);
  file.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
  file.Commit();
}
