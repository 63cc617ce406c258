#pragma once
// Shared by the loader tests: a fake device with a music database, files moved onto it, and a
// look at what the load left in the private temporary folder.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "foundation/Streams.h"
#include "model/LyMusicDatabase.h"
#include "platform/TempFiles.h"
#include "support/FakeLyDevice.h"
#include "support/TestDoubles.h"

namespace readertests {

inline std::string ReadBytes(const std::string& AFilename) {
  TFileStream file(AFilename, TFileMode::fmOpenRead);
  std::string bytes(static_cast<std::size_t>(file.GetSize()), '\0');
  if (!bytes.empty()) file.ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  return bytes;
}

// The files directly in the private temporary folder (where the loaders put their copies).
inline std::vector<std::string> TempFiles() {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(platform::Temp::GetPrivateTempFolder()))
    if (entry.is_regular_file()) files.push_back(entry.path().filename().string());
  return files;
}

// A fake device whose music database the loaders fill.
struct TMusicDevice {
  TMusicDevice() : Log(std::make_shared<TRecordingDebugLog>()), Device(std::make_unique<TFakeLyDevice>()) {
    Device->SetMusicDatabase(std::make_unique<TLyMusicDatabase>(Log, nullptr, nullptr));
  }
  TLyMusicDatabase& Music() const { return *Device->GetMusicDatabase(); }

  // Puts a local file (and its "-wal" and "-shm" companions, when there) on the device.
  void Put(const std::string& ALocalFile, const std::string& ADevicePath, bool ACompanions = true) const {
    Device->AddFile(ADevicePath, ReadBytes(ALocalFile));
    if (!ACompanions) return;
    for (const char* suffix : {"-wal", "-shm"})
      if (std::filesystem::exists(ALocalFile + suffix))
        Device->AddFile(ADevicePath + suffix, ReadBytes(ALocalFile + suffix));
  }

  std::shared_ptr<TRecordingDebugLog> Log;
  std::unique_ptr<TFakeLyDevice> Device;
};

// The names of a list's entities, in list order.
template <class TList>
std::vector<std::string> Names(const TList& AList) {
  std::vector<std::string> names;
  for (const auto* item : AList) names.push_back(item->Name());
  return names;
}

// The titles of a playlist's entries in view order.
inline std::vector<std::string> Titles(const TLyPlaylist& APlaylist) {
  std::vector<std::string> titles;
  for (const TLyPlaylistItem* item : APlaylist.Items()->FilteredItems())
    titles.push_back(item->Track() ? item->Track()->Name() : "-");
  return titles;
}

}  // namespace readertests
