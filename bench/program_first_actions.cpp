// The in-process half of the program-level benchmark (program_first_actions.py runs the built
// program and this beside it): it writes the simulated device the program is shown, and times
// what the program's loader and lists do for each of the user's first actions with a null
// progress, each in a new process of its own, so the program's rows can stand beside them.
//
//   bench_program_first_actions device <folder> <tracks>   writes <folder>/MusicDatabase.xml
//   bench_program_first_actions loads <folder> <runs>      prints "name seconds" medians
//   bench_program_first_actions phone <folder> <contacts> <messages> <photos>
//                                 writes a phone into <folder> and serves it through the test
//                                 suite's fake device peer until stdin closes or says "quit"
//   bench_program_first_actions phone-loads <folder> <runs> prints the phone's "name seconds"
//
// The device: <tracks> tracks of 30 genres, 3,000 artists and 8,000 albums, titles of one to five
// words of a phone-sized vocabulary (BenchPhoneText.h); the files themselves are never read by
// these first actions and are not written.
//
// Timed with a null progress, as the loader and the lists would run without any window: the
// load of that database ("music_load"), then on the main thread the first sort of the master
// playlist by title ("title_sort", the list's own part of a header click) and the first filter
// by "l" ("filter_l", the list's own part of the first keystroke; "filter_l_rows" is what it
// leaves).
//
// The phone: an iOS 15 phone whose camera roll holds <photos> distinct JPEG files (each its own
// picture, no links) with the photo library naming them, and whose backup holds <contacts>
// contacts (a phone number each, every third an e-mail address) and <messages> messages of
// varied texts (BenchPhoneText.h) in one chat per 100 messages. Its null-progress figures: the
// contacts' load into a contact database ("contacts_load"), the first filter of the contacts by
// "l" ("contacts_filter_l"), the messages' load into a chat database ("messages_load") and the
// photo library's read ("photos_read"), each from the databases the backup was made of. With the
// peer's address in USBMUXD_SOCKET_ADDRESS, also the camera folder's walk through the peer by the
// device library alone ("camera_walk", "camera_files" the files it found): the first part of the
// photos' load, a file information asked of the peer only for a name that is no picture or clip.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "BenchPhoneText.h"
#include "BenchProcess.h"
#include "BenchSupport.h"
#include "device/DirectoryEnumeratorClientStringList.h"
#include "device/ios/LibiMobileDeviceApi.h"
#include "device/ios/libimobiledeviceConnection.h"
#include "device/ios/libimobiledeviceFileSystem.h"
#include "device/ios/peer/FakeDevicePeer.h"
#include "device/ios/peer/PhoneContent.h"
#include "device/plist/LibPListApi.h"
#include "device/simulated/MockiPodLyDevice.h"
#include "foundation/LyProgress.h"
#include "model/LyChat.h"
#include "model/LyContact.h"
#include "model/LyMusicDatabase.h"
#include "platform/TextUtils.h"
#include "readers/fixtures/ImageFiles.h"
#include "readers/music/MockiPodMusicDatabaseLoader.h"
#include "readers/personal/AddressBookiOS7.h"
#include "readers/personal/SmsDb.h"
#include "readers/photos/PhotoCachers.h"
#include "readers/photos/PhotosSqlite.h"
#include "support/FakeLyDevice.h"

namespace {

namespace fs = std::filesystem;
using TClock = std::chrono::steady_clock;

constexpr char kGuid[] = "{8C4B2A10-5D3E-4F6A-9B7C-1D2E3F4A5B6C}";

std::string Phrase(std::mt19937& ARandom, uint32_t AWords) {
  std::string text;
  for (uint32_t i = 0; i < AWords; ++i) text += (i ? " " : "") + lybench::PhoneWord(ARandom);
  return text;
}

// The music database of a simulated device, written aside and renamed into place.
void WriteDevice(const std::string& AFolder, int ATracks) {
  fs::create_directories(AFolder);
  std::mt19937 random(20261215);
  const std::string part = AFolder + "/MusicDatabase.xml.part";
  {
    std::ofstream out(part, std::ios::binary);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<WinFSMockiPodMusicDb><Metadata><BaseMediaPath "
           "value=\""
        << platform::Text::XmlEscaped(AFolder) << "\"/></Metadata>\n";
    const auto entities = [&](const char* AList, const char* AItem, int AFirst, int ACount, uint32_t AWords) {
      out << "<" << AList << ">\n";
      for (int i = 0; i < ACount; ++i)
        out << "<" << AItem << " id=\"" << AFirst + i << "\" name=\""
            << platform::Text::XmlEscaped(Phrase(random, AWords)) << "\"/>\n";
      out << "</" << AList << ">\n";
    };
    entities("Genres", "Genre", 1, 30, 1);
    entities("Artists", "Artist", 1000, 3000, 2);
    entities("Albums", "Album", 10000, 8000, 3);
    out << "<Tracks>\n";
    for (int i = 0; i < ATracks; ++i) {
      const int artist = 1000 + static_cast<int>(random() % 3000);
      const int album = 10000 + static_cast<int>(random() % 8000);
      out << "<Track id=\"" << 100000 + i << "\" title=\""
          << platform::Text::XmlEscaped(Phrase(random, 1 + random() % 5)) << "\" filename=\"Music/" << artist
          << "/" << album << "/" << i << ".mp3\" fileSize=\"" << 2000000 + random() % 8000000
          << "\" bitrate=\"256\" duration=\"" << 90000 + random() % 300000 << "\" year=\""
          << 1960 + random() % 66 << "\" trackNumber=\"" << 1 + random() % 14 << "\" genreId=\""
          << 1 + random() % 30 << "\" artistId=\"" << artist << "\" albumId=\"" << album << "\"/>\n";
    }
    out << "</Tracks>\n</WinFSMockiPodMusicDb>\n";
  }
  fs::rename(part, AFolder + "/MusicDatabase.xml");
}

double SecondsSince(TClock::time_point AStart) {
  return std::chrono::duration<double>(TClock::now() - AStart).count();
}

// In a process of its own: the load with a null progress, then the list's first sort and filter.
TLyBenchFigures LoadMusic(const std::string& AFolder) {
  auto log = std::make_shared<TLyBenchNullLog>();
  TMockiPodConfig config(kGuid, "Big Device", AFolder + "/MusicDatabase.xml", AFolder);
  auto device =
      std::make_unique<TMockiPodLyDevice>(1, nullptr, std::make_unique<TMockiPodDevice>(config, AFolder));
  device->SetMusicDatabase(
      std::make_unique<TLyMusicDatabase>(log, nullptr,
                                         std::make_unique<TMockiPodMusicDatabaseLoaderFactory>(
                                             device.get(), &device->NativeDevice(), log, nullptr)));
  TLyBenchFigures figures;
  const auto start = TClock::now();
  // On a thread of its own, as the program's loads run.
  std::thread loader([&] { device->GetMusicDatabase()->Load(std::make_shared<TLyProgressPlacebo>()); });
  loader.join();
  figures["music_load"] = SecondsSince(start);
  TLyPlaylist* master = device->GetMusicDatabase()->Playlists()->Master();
  if (!master || log->Exceptions != 0) throw std::runtime_error("the music database did not load");
  figures["tracks"] = master->Items()->GetCount();
  auto step = TClock::now();
  master->Items()->SortByTitleAsc();
  figures["title_sort"] = SecondsSince(step);
  step = TClock::now();
  master->Items()->SetFilter("l");
  figures["filter_l"] = SecondsSince(step);
  figures["filter_l_rows"] = master->Items()->GetCount();
  return figures;
}

constexpr char kPhoneUdid[] = "00008110-000B1C2D3E4F5A61";

// The phone's camera roll: APhotos JPEGs of 320 x 240, each of its own colours, in AMedia's
// DCIM/100APPLE, and the photo library naming them written to ALibrary.
void WritePhoneCameraRoll(const std::string& AMedia, const std::string& ALibrary, int APhotos) {
  fixtures::TPhotosSqliteBuilder library;
  library.Generation = {"ZGENERICASSET", false, 26, 34};  // iOS 13 to 15
  const std::string dcim = AMedia + "DCIM/100APPLE/";
  fs::create_directories(dcim);
  std::vector<uint8_t> row(320 * 3);
  for (int i = 1; i <= APhotos; ++i) {
    char name[32];
    std::snprintf(name, sizeof(name), "IMG_%05d.JPG", i);
    const std::string jpeg = fixtures::EncodeJpegRows(320, 240, 80, false, [&](uint32_t AY) {
      for (uint32_t x = 0; x < 320; ++x) {
        row[x * 3] = static_cast<uint8_t>(i * 37 + x);
        row[x * 3 + 1] = static_cast<uint8_t>(i * 11 + AY);
        row[x * 3 + 2] = static_cast<uint8_t>((i >> 8) * 53 + (x ^ AY));
      }
      return row.data();
    });
    std::ofstream(dcim + name, std::ios::binary) << jpeg;
    library.Assets.push_back({i, "DCIM/100APPLE", name, name});
  }
  library.Write(ALibrary);
}

// The backed-up databases in AWork (ending in "/").
void WritePhoneDatabases(const std::string& AWork, int AContacts, int AMessages) {
  std::mt19937 random(20261216);
  fixtures::TAddressBookBuilder book;
  book.Labels = {"_$!<Mobile>!$_", "_$!<Home>!$_", "_$!<Work>!$_"};
  int64_t uid = 0;
  for (int64_t i = 1; i <= AContacts; ++i) {
    std::string first = lybench::PhoneWord(random), last = lybench::PhoneWord(random);
    first[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(first[0])));
    last[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(last[0])));
    book.Persons.push_back({.RowId = i, .First = first, .Last = last});
    book.Values.push_back({.Uid = ++uid,
                           .RecordId = i,
                           .Property = 3,
                           .Label = int64_t{1 + i % 3},
                           .Value = "+1 555 " + std::to_string(1000000 + i)});
    if (i % 3 == 0)
      book.Values.push_back(
          {.Uid = ++uid, .RecordId = i, .Property = 4, .Label = int64_t{3}, .Value = last + "@example.com"});
  }
  book.Write(AWork + "ab", AWork + "abi");

  fixtures::TSmsDbBuilder sms;
  const int64_t chats = std::max<int64_t>(1, AMessages / 100);
  for (int64_t c = 1; c <= chats; ++c) {
    sms.Handles.push_back({c, "+1555" + std::to_string(1000000 + c)});
    sms.Chats.emplace_back(c, "+1555" + std::to_string(1000000 + c));
  }
  for (int64_t m = 1; m <= AMessages; ++m) {
    const int64_t chat = 1 + static_cast<int64_t>(random() % chats);
    sms.Messages.push_back({m, chat, static_cast<int64_t>(600000000 + m * 37) * 1000000000,
                            lybench::PhoneMessageText(random), int64_t(random() % 2)});
    sms.ChatMessages.emplace_back(chat, m);
  }
  sms.Write(AWork + "sms");
  fixtures::TVoicemailDbBuilder().Write(AWork + "vm");
  fixtures::TNoteStoreBuilder().Write(AWork + "notes");
}

// Writes the phone into AFolder (ending in "/"); answers the peer's configuration.
std::string WritePhone(const std::string& AFolder, int AContacts, int AMessages, int APhotos) {
  const std::string media = AFolder + "media/", work = AFolder + "databases/", source = AFolder + "backup/";
  const std::string done = AFolder + "written-" + std::to_string(AContacts) + "-" +
                           std::to_string(AMessages) + "-" + std::to_string(APhotos);
  if (!fs::exists(done)) {
    fs::remove_all(media);
    fs::remove_all(work);
    // The fixture builders write row by row, each its own transaction: on a memory file system
    // that costs no disk flush, and the databases are copied into place.
    const std::string scratch = "/dev/shm/ly-bench-phone-" + std::to_string(getpid()) + "/";
    fs::remove_all(scratch);
    fs::create_directories(scratch);
    fs::create_directories(work);
    fs::create_directories(media + "PhotoData");
    WritePhoneCameraRoll(media, scratch + "Photos.sqlite", APhotos);
    WritePhoneDatabases(scratch, AContacts, AMessages);
    fs::copy_file(scratch + "Photos.sqlite", media + "PhotoData/Photos.sqlite");
    for (const char* name : {"ab", "abi", "sms", "vm", "notes"}) fs::copy_file(scratch + name, work + name);
    fs::remove_all(scratch);
  }
  fs::remove_all(source);
  fixtures::TPeerBackup backup(source);
  backup.AddDatabases(work);
  const std::string steps = backup.Write(kPhoneUdid);
  std::ofstream(done) << "";
  return std::string("{\"devices\": [{\"udid\": \"") + kPhoneUdid +
         "\", \"values\": {\"DeviceName\": \"Big Phone\", \"DeviceClass\": \"iPhone\", "
         "\"ProductType\": \"iPhone14,5\", \"ProductVersion\": \"15.4\", \"BuildVersion\": \"19E241\", "
         "\"SerialNumber\": \"BIG0PHONE\"}, \"afc_device_info\": {\"Model\": \"iPhone14,5\", "
         "\"FSTotalBytes\": \"128000000000\", \"FSFreeBytes\": \"52000000000\"}, \"media\": " +
         TFakeDevicePeer::Json(media) + ", \"backup\": " + steps + "}]}";
}

// Serves the phone until stdin closes or says "quit"; other lines go to the peer as commands.
int ServePhone(const std::string& AFolder, int AContacts, int AMessages, int APhotos) {
  fs::create_directories(AFolder);
  TFakeDevicePeer peer(AFolder, WritePhone(AFolder, AContacts, AMessages, APhotos));
  std::printf("UNIX:%s\n", peer.SocketPath().c_str());
  std::fflush(stdout);
  char line[4096];
  while (std::fgets(line, sizeof(line), stdin)) {
    std::string command(line);
    while (!command.empty() && (command.back() == '\n' || command.back() == '\r')) command.pop_back();
    if (command == "quit") break;
    if (command.empty()) continue;
    std::printf("%s\n", peer.Command(command).c_str());
    std::fflush(stdout);
  }
  return 0;
}

// In a process of its own: the phone's loads with a null progress, each on a thread of its own,
// from the databases its backup holds.
TLyBenchFigures LoadPhone(const std::string& AFolder) {
  const std::string work = AFolder + "/databases/";
  auto log = std::make_shared<TLyBenchNullLog>();
  TLyBenchFigures figures;
  TFakeLyDevice device;
  device.SetContactDatabase(std::make_unique<TLyContactDatabase>(log, nullptr, nullptr));
  device.SetChatDatabase(std::make_unique<TLyChatDatabase>(log, nullptr, nullptr));
  TLyProgressPlacebo progress;
  auto start = TClock::now();
  std::thread([&] { TAddressBookLoader(&device, log).Load(work + "ab", work + "abi", progress); }).join();
  figures["contacts_load"] = SecondsSince(start);
  figures["contacts"] = device.GetContactDatabase()->Contacts()->GetCount();
  start = TClock::now();
  device.GetContactDatabase()->Contacts()->SetFilter("l");
  figures["contacts_filter_l"] = SecondsSince(start);
  figures["contacts_filter_l_rows"] = device.GetContactDatabase()->Contacts()->GetCount();

  const std::string backupFolder = AFolder + "/sms-attachments";
  start = TClock::now();
  std::thread([&] { TSMSLoader(&device, 15, log).Load(work + "sms", backupFolder, progress); }).join();
  figures["messages_load"] = SecondsSince(start);
  figures["chats"] = device.GetChatDatabase()->Chats()->GetCount();

  start = TClock::now();
  std::thread([&] {
    TPhotos photos;
    CreatePhotosDbForProductVersion(15, 4, AFolder + "/media/PhotoData/Photos.sqlite")->Load(photos);
  }).join();
  figures["photos_read"] = SecondsSince(start);

  if (std::getenv("USBMUXD_SOCKET_ADDRESS")) {
    TLibiMobileDeviceApi api;
    TLibPListApi plist;
    TlibimobiledeviceConnection connection(&api, &plist, log, [](std::chrono::milliseconds) {});
    connection.ConnectTo(kPhoneUdid);
    if (!connection.Accessible()) throw std::runtime_error("the phone cannot be reached");
    TlibimobiledeviceFileSystem files(&api, &connection);
    TDirectoryEnumeratorClientStringList walk(true);
    // As the camera-roll loader walks it: the pictures taken as files by their names.
    walk.OnIsFileByName = [&files](const std::string& AName) {
      return TCameraRollLoader::IsCameraMediaFile(files.ExtractFileExt(AName));
    };
    start = TClock::now();
    std::thread([&] { files.EnumeratePath("/DCIM/100APPLE/", walk); }).join();
    figures["camera_walk"] = SecondsSince(start);
    figures["camera_files"] = static_cast<double>(walk.Files().size());
  }
  if (log->Exceptions != 0) throw std::runtime_error("a phone load failed");
  return figures;
}

const bool kChildren = LyBenchChild("music", LoadMusic) && LyBenchChild("phone", LoadPhone);

}  // namespace

int main(int argc, char** argv) {
  if (const int child = LyBenchRunChildIfAsked(); child >= 0) return child;
  const std::string command = argc > 1 ? argv[1] : "";
  try {
    if (command == "device" && argc == 4) {
      WriteDevice(fs::absolute(argv[2]).lexically_normal().string(), std::atoi(argv[3]));
      return 0;
    }
    if (command == "phone" && argc == 6)
      return ServePhone(fs::absolute(argv[2]).lexically_normal().string() + "/", std::atoi(argv[3]),
                        std::atoi(argv[4]), std::atoi(argv[5]));
    if ((command == "loads" || command == "phone-loads") && argc == 4) {
      const std::string folder = fs::absolute(argv[2]).lexically_normal().string();
      std::map<std::string, std::vector<double>> runs;
      for (int i = 0; i < std::max(1, std::atoi(argv[3])); ++i)
        for (const auto& [name, value] :
             LyBenchInFreshProcess(command == "loads" ? "music" : "phone", folder))
          runs[name].push_back(value);
      for (const auto& [name, values] : runs) std::printf("%s %.6f\n", name.c_str(), LyBenchMedian(values));
      return 0;
    }
  } catch (const std::exception& E) {
    std::fprintf(stderr, "%s\n", E.what());
    return 1;
  }
  std::fprintf(stderr,
               "usage: bench_program_first_actions device <folder> <tracks>\n"
               "       bench_program_first_actions loads <folder> <runs>\n"
               "       bench_program_first_actions phone <folder> <contacts> <messages> <photos>\n"
               "       bench_program_first_actions phone-loads <folder> <runs>\n");
  return 2;
}
