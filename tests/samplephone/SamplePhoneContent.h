#pragma once
// What the sample phone holds, written into a work folder:
// - the media area of an iOS 15 phone: the sample device's tones under iTunes_Control/Music with a
//   MediaLibrary.sqlitedb listing them and a playlist, a ringtone, and a camera roll of four
//   pictures and a short clip with a photo library naming them and one album of two pictures;
// - a plain backup for the peer's backup service to send: six contacts (one with a picture, a
//   bakery kept by its organisation alone, a relative by a nickname), two chats (one with a
//   picture), two voicemails with short sound, three notes;
// - two applications, one of them hidden from the home screen.
// Pictures, clip and sounds are made once by the ffmpeg tool and kept in the work folder, so a
// later start only writes the databases.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "device/ios/peer/FakeDevicePeer.h"
#include "device/ios/peer/PhoneContent.h"
#include "platform/Processes.h"
#include "readers/fixtures/AddressBookBuilder.h"
#include "readers/fixtures/MediaLibraryBuilder.h"
#include "readers/fixtures/NoteStoreBuilder.h"
#include "readers/fixtures/PhotosSqliteBuilder.h"
#include "readers/fixtures/SmsDbBuilder.h"
#include "readers/fixtures/VoicemailDbBuilder.h"

namespace samplephone {

namespace fs = std::filesystem;

inline constexpr char kUdid[] = "00008110-000A1B2C3D4E5F60";

// What the backup and the camera roll hold, for a check of the content.
inline constexpr int kContacts = 6;
inline constexpr int kChats = 2;
inline constexpr int kVoicemails = 2;
inline constexpr int kNotes = 3;
inline constexpr int kCameraRollPictures = 4;
inline constexpr int kCameraRollClips = 1;

struct TSampleTrack {
  std::string File;  // in the sample device's folder
  std::string Title;
  int64_t Artist, Album, Genre;
  double Seconds;
};

// The sample device's tones as its maker script tags them.
inline const std::vector<TSampleTrack>& Tracks() {
  static const std::vector<TSampleTrack> tracks = {
      {"Evening Tones/01 Low Hum.mp3", "Low Hum", 11, 21, 1, 3},
      {"Evening Tones/02 High Whistle.mp3", "High Whistle", 11, 21, 1, 2},
      {"Morning Chords/01 Dawn.m4a", "Dawn", 12, 22, 2, 4},
      {"Morning Chords/02 Sunrise.m4a", "Sunrise", 12, 22, 2, 3},
      {"Unsorted/field-recording.mp3", "field-recording", 0, 0, 0, 2},
  };
  return tracks;
}

inline void RunFfmpeg(const std::vector<std::string>& AArguments, const std::string& AWhat) {
  std::vector<std::string> arguments = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y"};
  arguments.insert(arguments.end(), AArguments.begin(), AArguments.end());
  auto child = platform::Processes::Spawn("ffmpeg", arguments);
  if (!child.Wait(std::chrono::minutes(2)) || child.ExitCode() != 0)
    throw std::runtime_error("ffmpeg could not make " + AWhat);
}

// A voicemail as phones record it: AMR narrow-band at 12.2 kbit/s, one 32-byte frame every 20 ms.
// The tool has no AMR encoder, so the frames are written here: AFrame's 31 bytes of coded speech
// repeated, which decodes to a steady buzz.
inline void WriteAmrVoicemail(const std::string& AFile, const std::string& AFrame, int ASeconds) {
  std::string data = "#!AMR\n";
  for (int i = 0; i < ASeconds * 50; ++i) data += '\x3C' + AFrame;  // frame header: 12.2 kbit/s, good
  std::ofstream(AFile, std::ios::binary) << data;
}

// The generated pictures, clip and sounds in AFolder + "generated/", made by one run of the ffmpeg
// tool into a folder aside and moved into place, so a failed run leaves nothing half made.
inline std::string Generated(const std::string& AFolder) {
  const std::string generated = AFolder + "generated/";
  // A folder of an older sample, without the voicemails, is made again.
  if (fs::exists(generated + "voicemail-2.amr")) return generated;
  fs::remove_all(generated);
  const std::string part = AFolder + "generated.part/";
  fs::remove_all(part);
  fs::create_directories(part);
  struct TOutput {
    std::string Source, Options, Name;
  };
  const std::vector<TOutput> outputs = {
      {"testsrc2=size=96x96:duration=1", "picture", "portrait.jpg"},
      {"mandelbrot=size=320x240", "picture", "market.jpg"},
      {"testsrc=size=640x480:duration=1", "picture", "IMG_0001.JPG"},
      {"smptebars=size=640x480:duration=1", "picture", "IMG_0002.JPG"},
      {"mandelbrot=size=640x480:start_scale=1.5", "picture", "IMG_0003.JPG"},
      {"rgbtestsrc=size=640x480:duration=1", "picture", "IMG_0004.JPG"},
      {"testsrc2=size=320x240:rate=15:duration=2", "clip", "IMG_0005.MOV"},
  };
  std::vector<std::string> arguments;
  for (const TOutput& output : outputs)
    arguments.insert(arguments.end(), {"-f", "lavfi", "-i", output.Source});
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    arguments.insert(arguments.end(), {"-map", std::to_string(i) + ":0"});
    if (outputs[i].Options == "picture")
      arguments.insert(arguments.end(), {"-frames:v", "1", "-q:v", "3"});
    else if (outputs[i].Options == "clip")
      arguments.insert(arguments.end(), {"-c:v", "mpeg4", "-q:v", "5"});
    arguments.push_back(part + outputs[i].Name);
  }
  RunFfmpeg(arguments, "the sample phone's pictures and clip");
  WriteAmrVoicemail(
      part + "voicemail-1.amr",
      "\xD8\x62\xC2\xE3\x6B\x0A\x42\xF7\x82\x7C\x67\xEB\xC8\xD4\x4D\xF7\x7A\x5B\x95\xE4\xE8\x37\x81\x23"
      "\x48\x23\xC1\x18\x9E\xCC\x40",
      3);
  WriteAmrVoicemail(
      part + "voicemail-2.amr",
      "\x3C\x97\x8B\x21\x5E\xEA\x9A\x79\xA0\x94\x10\x9B\x03\xE8\xD6\x78\x42\x8D\x3B\x31\xFE\xB7\x78\x8A"
      "\xD6\x8C\x79\x65\xA3\xDC\x26",
      2);
  fs::rename(part, generated);
  return generated;
}

inline void WriteMusic(const std::string& ASample, const std::string& AMedia) {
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
  for (const TSampleTrack& track : Tracks()) {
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
  if (!fs::exists(tone))
    RunFfmpeg({"-f", "lavfi", "-i", "sine=frequency=660:duration=2", "-c:a", "aac", "-b:a", "64k",
               "-metadata", "title=Doorbell", "-metadata", "album=Tones", "-f", "ipod", tone},
              "the ringtone");
}

inline void WriteCameraRoll(const std::string& AGenerated, const std::string& AMedia) {
  fixtures::TPhotosSqliteBuilder library;
  library.Generation = {"ZGENERICASSET", false, 26, 34};  // iOS 13 to 15
  std::vector<std::pair<std::string, std::string>> files;
  for (int i = 1; i <= kCameraRollPictures; ++i) {
    const std::string name = "IMG_000" + std::to_string(i) + ".JPG";
    files.emplace_back(AGenerated + name, name);
    library.Assets.push_back({i, "DCIM/100APPLE", name, name});
  }
  files.emplace_back(AGenerated + "IMG_0005.MOV", "IMG_0005.MOV");
  library.Assets.push_back({kCameraRollPictures + 1, "DCIM/100APPLE", "IMG_0005.MOV", "IMG_0005.MOV"});
  library.Albums = {{20, "Weekend", 2}};
  library.Members = {{20, 2}, {20, 3}};
  fixtures::WriteCameraRoll(AMedia, files, library);
}

// Seconds since 2001 of a day in the autumn of 2026, at AHour:AMinute.
inline int64_t Since2001(int ADay, int AHour, int AMinute) {
  return 815097600 + (ADay * 24 + AHour) * 3600 + AMinute * 60;  // 2026-10-31 00:00 UTC
}
inline int64_t Nanoseconds(int64_t ASeconds) { return ASeconds * 1000000000; }
constexpr int64_t k1970To2001 = 978307200;

// Writes the backup into AFolder + "backup/"; answers the peer's steps that send it.
inline std::string WriteBackup(const std::string& AGenerated, const std::string& AFolder) {
  const std::string work = AFolder + "databases/";
  const std::string source = AFolder + "backup/";
  fs::remove_all(work);
  fs::remove_all(source);
  fs::create_directories(work);

  fixtures::TAddressBookBuilder book;
  book.Labels = {"_$!<Mobile>!$_", "_$!<Home>!$_", "_$!<Work>!$_"};
  book.Persons = {
      {.RowId = 1, .First = "Marta", .Last = "Quill", .Organization = "Quill Bakery", .JobTitle = "Baker"},
      {.RowId = 2, .First = "Tobias", .Last = "Fenn", .Note = "Plays the cello on Thursdays"},
      // 1990-04-12, as devices keep it: seconds since 2001-01-01.
      {.RowId = 3, .First = "Lena", .Last = "Ostrova", .Birthday = "-338428800"},
      {.RowId = 4, .First = "Oskar", .Last = "Brandt", .Organization = "Brandt Garden Supplies"},
      {.RowId = 5, .Organization = "M\xC3\xBCller & S\xC3\xB6hne; Backwaren", .Department = "Delivery"},
      {.RowId = 6, .Nickname = "Oma", .Note = "Sunday lunch at one"},
  };
  book.Values = {
      {.Uid = 1, .RecordId = 1, .Property = 3, .Label = int64_t{1}, .Value = "+1 555 0100 201"},
      {.Uid = 2, .RecordId = 1, .Property = 4, .Label = int64_t{3}, .Value = "marta@quill-bakery.example"},
      {.Uid = 3, .RecordId = 2, .Property = 3, .Label = int64_t{1}, .Value = "+1 555 0100 202"},
      {.Uid = 4, .RecordId = 2, .Property = 3, .Label = int64_t{2}, .Value = "+1 555 0100 302"},
      {.Uid = 5, .RecordId = 3, .Property = 3, .Label = int64_t{1}, .Value = "+1 555 0100 203"},
      {.Uid = 6, .RecordId = 3, .Property = 4, .Label = int64_t{2}, .Value = "lena.ostrova@example.net"},
      {.Uid = 7, .RecordId = 4, .Property = 4, .Label = int64_t{3}, .Value = "oskar@brandt-garden.example"},
      {.Uid = 8, .RecordId = 5, .Property = 3, .Label = int64_t{3}, .Value = "+49 30 5550 1234"},
      {.Uid = 9, .RecordId = 6, .Property = 3, .Label = int64_t{2}, .Value = "+1 555 0100 206"},
  };
  book.Pictures = {{1, fixtures::Blob(fixtures::TBackupBuilder::ReadBytes(AGenerated + "portrait.jpg"))}};
  book.Write(work + "ab", work + "abi");

  // Two chats, both sides; Marta sends a picture.
  fixtures::TSmsDbBuilder sms;
  sms.Handles = {{1, "+15550100201"}, {2, "+15550100202", "SMS"}};
  sms.Attachments = {{1, "~/Library/SMS/Attachments/3c/12/market.jpg"}};
  auto at = [](int ADay, int AHour, int AMinute) { return Nanoseconds(Since2001(ADay, AHour, AMinute)); };
  sms.Messages = {
      {1, int64_t{1}, at(1, 9, 12), "Are you coming to the market on Saturday?"},
      {2, int64_t{1}, at(1, 9, 20), "Yes, around ten. Do you need anything?", 1},
      {3, int64_t{1}, at(1, 9, 22), "Some apples, please. This is the stall:"},
      {4, int64_t{1}, at(1, 9, 30), "Got it, see you there.", 1},
      {5, int64_t{2}, at(3, 18, 5), "The train is late, I will be there at half past.", 1},
      {6, int64_t{2}, at(3, 18, 7), "No problem, I will order the coffee."},
      {7, int64_t{2}, at(3, 18, 40), "Thanks for waiting!", 1},
  };
  sms.MessageAttachments = {{3, 1}};
  sms.Chats = {{1, "+15550100201"}, {2, "+15550100202"}};
  sms.ChatMessages = {{1, 1}, {1, 2}, {1, 3}, {1, 4}, {2, 5}, {2, 6}, {2, 7}};
  sms.Write(work + "sms");

  // One from a contact, heard; one from a number the contacts do not know, new.
  fixtures::TVoicemailDbBuilder voicemail;
  voicemail.Rows = {
      {1, Since2001(2, 14, 3) + k1970To2001, "+15550100202", "+15550100202", int64_t{3}},
      {2, Since2001(4, 11, 47) + k1970To2001, "+15550100999", "+15550100999", int64_t{2}, {}, {}, int64_t{2}},
  };
  voicemail.Write(work + "vm");

  fixtures::TNoteStoreBuilder notes;
  struct TNote {
    int64_t Pk;
    std::string Title, Text;
    int Day;
  };
  const std::vector<TNote> noteList = {
      {1, "Shopping", "Shopping\nApples\nFlour\nCoffee beans", 1},
      {2, "Books to read", "Books to read\nThe Long Harbour\nA Year of Small Gardens", 2},
      {3, "Cello lesson", "Cello lesson\nThursday at six, bring the new strings.", 3},
  };
  for (const TNote& note : noteList) {
    notes.Bodies.push_back({note.Pk, fixtures::Blob(fixtures::Gzip(fixtures::NoteBody(note.Text).Str()))});
    notes.Objects.push_back({note.Pk, note.Title, Since2001(note.Day, 8, 0), Since2001(note.Day, 20, 15)});
  }
  notes.Write(work + "notes");

  fixtures::TPeerBackup backup(source);
  backup.AddDatabases(work);
  backup.AddFrom("/Library/SMS/Attachments/3c/12/market.jpg", "MediaDomain",
                 "Library/SMS/Attachments/3c/12/market.jpg", AGenerated + "market.jpg");
  backup.AddFrom("/Library/Voicemail/1.amr", "HomeDomain", "Library/Voicemail/1.amr",
                 AGenerated + "voicemail-1.amr");
  backup.AddFrom("/Library/Voicemail/2.amr", "HomeDomain", "Library/Voicemail/2.amr",
                 AGenerated + "voicemail-2.amr");
  return backup.Write(kUdid);
}

// Writes everything into AFolder (ending in "/"), the sample device's files read from ASample;
// answers the peer's configuration.
inline std::string Build(const std::string& ASample, const std::string& AFolder) {
  fs::create_directories(AFolder);
  const std::string media = AFolder + "media/";
  const std::string generated = Generated(AFolder);
  WriteMusic(ASample, media);
  WriteCameraRoll(generated, media);
  const std::string backupSteps = WriteBackup(generated, AFolder);

  const std::string container = AFolder + "notes-container/";
  fs::create_directories(container + "Documents");
  std::ofstream(container + "Documents/Shopping.txt") << "Milk\nBread\n";
  return std::string("{\"devices\": [{\"udid\": \"") + kUdid +
         "\", \"values\": {\"DeviceName\": \"Sample Phone\", \"DeviceClass\": \"iPhone\", "
         "\"ProductType\": \"iPhone14,5\", \"ProductVersion\": \"15.4\", \"BuildVersion\": \"19E241\", "
         "\"SerialNumber\": \"SAMPLE0PHONE\"}, \"afc_device_info\": {\"Model\": \"iPhone14,5\", "
         "\"FSTotalBytes\": \"128000000000\", \"FSFreeBytes\": \"52000000000\"}, \"media\": " +
         TFakeDevicePeer::Json(media) + ", \"backup\": " + backupSteps +
         ", \"apps\": ["
         "{\"bundle_id\": \"com.example.notes\", \"container\": " +
         TFakeDevicePeer::Json(container) +
         ", \"info\": {\"CFBundleIdentifier\": \"com.example.notes\", \"CFBundleDisplayName\": \"Sample "
         "Notes\", "
         "\"CFBundleName\": \"Notes\", \"Container\": "
         "\"/private/var/mobile/Containers/Data/Application/S1\"}},"
         "{\"bundle_id\": \"com.example.helper\", \"info\": {\"CFBundleIdentifier\": \"com.example.helper\", "
         "\"CFBundleDisplayName\": \"Helper\", \"SBAppTags\": [\"hidden\"]}}]}]}";
}

}  // namespace samplephone
