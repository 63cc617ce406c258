// A sample phone for trying the program without an iPhone: builds the media area of an iOS 15
// phone in a folder (the sample device's tones under iTunes_Control/Music with a MediaLibrary.sqlitedb
// listing them and a playlist, a ringtone made by the ffmpeg tool) with two applications, one of
// them hidden from the home screen, and serves it through the fake device peer.
//
//   ly_sample_phone <sample-device folder> <work folder>
//
// Prints the socket to give the program in USBMUXD_SOCKET_ADDRESS ("UNIX:<socket>"; scripts/run.sh
// --sample-phone does it), then reads commands, one a line, from stdin: "attach", "detach",
// "quit", or any JSON command of the peer (README.md beside fake_device.py).

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "device/peer/FakeDevicePeer.h"
#include "platform/Processes.h"
#include "readers/fixtures/MediaLibraryBuilder.h"

namespace fs = std::filesystem;

namespace {

constexpr char kUdid[] = "00008110-000A1B2C3D4E5F60";

struct TSampleTrack {
  std::string File;  // in the sample device's folder
  std::string Title;
  int64_t Artist, Album, Genre;
  double Seconds;
};

// The sample device's tones as its maker script tags them.
const std::vector<TSampleTrack> kTracks = {
    {"Evening Tones/01 Low Hum.mp3", "Low Hum", 11, 21, 1, 3},
    {"Evening Tones/02 High Whistle.mp3", "High Whistle", 11, 21, 1, 2},
    {"Morning Chords/01 Dawn.m4a", "Dawn", 12, 22, 2, 4},
    {"Morning Chords/02 Sunrise.m4a", "Sunrise", 12, 22, 2, 3},
    {"Unsorted/field-recording.mp3", "field-recording", 0, 0, 0, 2},
};

void BuildMedia(const std::string& ASample, const std::string& AMedia) {
  const std::string music = AMedia + "iTunes_Control/Music/F00/";
  fs::create_directories(music);
  fs::create_directories(AMedia + "iTunes_Control/iTunes");
  fs::create_directories(AMedia + "iTunes_Control/Ringtones");

  fixtures::TMediaLibraryBuilder library;
  library.Generation = fixtures::TMediaLibraryGeneration::iOS10;
  library.Genres = {{1, "Ambient"}, {2, "Electronic"}};
  library.Artists = {{11, "The Sine Waves"}, {12, "Square Deal"}};
  library.Albums = {{21, "Evening Tones"}, {22, "Morning Chords"}};
  library.BaseLocations = {{1, "iTunes_Control/Music/F00"}};
  fixtures::TMediaLibraryFixtureContainer master{.Pid = 100, .Name = "Sample Phone"};
  fixtures::TMediaLibraryFixtureContainer favourites{.Pid = 101, .Name = "Favourites"};
  int64_t pid = 1;
  for (const TSampleTrack& track : kTracks) {
    const std::string name = fs::path(track.File).filename().string();
    fs::copy_file(ASample + track.File, music + name, fs::copy_options::overwrite_existing);
    fixtures::TMediaLibraryFixtureItem item;
    item.Pid = pid;
    item.Title = track.Title;
    item.ArtistPid = track.Artist;
    item.AlbumPid = track.Album;
    item.GenreId = track.Genre;
    item.BaseLocationId = 1;
    item.Location = name;
    item.TotalTimeMs = track.Seconds * 1000;
    item.FileSize = static_cast<int64_t>(fs::file_size(music + name));
    library.Items.push_back(item);
    master.Items.push_back(pid);
    if (track.Genre == 1) favourites.Items.push_back(pid);
    ++pid;
  }
  library.Containers = {master, favourites};
  library.PrimaryContainers = {100};
  fs::remove(AMedia + "iTunes_Control/iTunes/MediaLibrary.sqlitedb");
  library.Write(AMedia + "iTunes_Control/iTunes/MediaLibrary.sqlitedb");

  const std::string tone = AMedia + "iTunes_Control/Ringtones/Doorbell.m4r";
  if (!fs::exists(tone)) {
    auto child = platform::Processes::Spawn(
        "ffmpeg", {"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                   "sine=frequency=660:duration=2", "-c:a", "aac", "-b:a", "64k", "-metadata", "title=Doorbell",
                   "-metadata", "album=Tones", "-f", "ipod", tone});
    if (!child.Wait(std::chrono::minutes(2)) || child.ExitCode() != 0)
      throw std::runtime_error("ffmpeg could not make the ringtone");
  }
}

std::string Config(const std::string& AMedia, const std::string& AFolder) {
  const std::string container = AFolder + "notes-container/";
  fs::create_directories(container + "Documents");
  std::ofstream(container + "Documents/Shopping.txt") << "Milk\nBread\n";
  return std::string("{\"devices\": [{\"udid\": \"") + kUdid +
         "\", \"values\": {\"DeviceName\": \"Sample Phone\", \"DeviceClass\": \"iPhone\", "
         "\"ProductType\": \"iPhone14,5\", \"ProductVersion\": \"15.4\"}, \"media\": " +
         TFakeDevicePeer::Json(AMedia) +
         ", \"apps\": ["
         "{\"bundle_id\": \"com.example.notes\", \"container\": " + TFakeDevicePeer::Json(container) +
         ", \"info\": {\"CFBundleIdentifier\": \"com.example.notes\", \"CFBundleDisplayName\": \"Sample Notes\", "
         "\"CFBundleName\": \"Notes\", \"Container\": \"/private/var/mobile/Containers/Data/Application/S1\"}},"
         "{\"bundle_id\": \"com.example.helper\", \"info\": {\"CFBundleIdentifier\": \"com.example.helper\", "
         "\"CFBundleDisplayName\": \"Helper\", \"SBAppTags\": [\"hidden\"]}}]}]}";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: ly_sample_phone <sample-device folder> <work folder>\n";
    return 2;
  }
  try {
    const std::string sample = fs::path(argv[1]).lexically_normal().string() + "/";
    const std::string folder = fs::path(argv[2]).lexically_normal().string() + "/";
    fs::create_directories(folder);
    const std::string media = folder + "media/";
    BuildMedia(sample, media);
    TFakeDevicePeer peer(folder, Config(media, folder));
    std::cout << "Sample phone " << kUdid << " on UNIX:" << peer.SocketPath() << "\n"
              << "Commands: attach, detach, quit (or a JSON command of the peer)" << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
      if (line.empty()) continue;
      if (line == "quit") break;
      std::string command = line;
      if (line == "attach" || line == "detach") command = "{\"cmd\": \"" + line + "\"}";
      std::cout << peer.Command(command) << std::endl;
    }
  } catch (const std::exception& E) {
    std::cerr << "sample phone: " << E.what() << "\n";
    return 1;
  }
  return 0;
}
