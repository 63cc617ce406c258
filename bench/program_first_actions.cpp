// The in-process half of the program-level benchmark (program_first_actions.py runs the built
// program and this beside it): it writes the simulated device the program is shown, and times
// what the program's loader and lists do for each of the user's first actions with a null
// progress, each in a new process of its own, so the program's rows can stand beside them.
//
//   bench_program_first_actions device <folder> <tracks>   writes <folder>/MusicDatabase.xml
//   bench_program_first_actions loads <folder> <runs>      prints "name seconds" medians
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
#include "device/simulated/MockiPodLyDevice.h"
#include "foundation/LyProgress.h"
#include "model/LyMusicDatabase.h"
#include "readers/music/MockiPodMusicDatabaseLoader.h"

namespace {

namespace fs = std::filesystem;
using TClock = std::chrono::steady_clock;

constexpr char kGuid[] = "{8C4B2A10-5D3E-4F6A-9B7C-1D2E3F4A5B6C}";

std::string XmlText(const std::string& AText) {
  std::string out;
  for (char c : AText) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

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
        << XmlText(AFolder) << "\"/></Metadata>\n";
    const auto entities = [&](const char* AList, const char* AItem, int AFirst, int ACount, uint32_t AWords) {
      out << "<" << AList << ">\n";
      for (int i = 0; i < ACount; ++i)
        out << "<" << AItem << " id=\"" << AFirst + i << "\" name=\"" << XmlText(Phrase(random, AWords))
            << "\"/>\n";
      out << "</" << AList << ">\n";
    };
    entities("Genres", "Genre", 1, 30, 1);
    entities("Artists", "Artist", 1000, 3000, 2);
    entities("Albums", "Album", 10000, 8000, 3);
    out << "<Tracks>\n";
    for (int i = 0; i < ATracks; ++i) {
      const int artist = 1000 + static_cast<int>(random() % 3000);
      const int album = 10000 + static_cast<int>(random() % 8000);
      out << "<Track id=\"" << 100000 + i << "\" title=\"" << XmlText(Phrase(random, 1 + random() % 5))
          << "\" filename=\"Music/" << artist << "/" << album << "/" << i << ".mp3\" fileSize=\""
          << 2000000 + random() % 8000000 << "\" bitrate=\"256\" duration=\"" << 90000 + random() % 300000
          << "\" year=\"" << 1960 + random() % 66 << "\" trackNumber=\"" << 1 + random() % 14
          << "\" genreId=\"" << 1 + random() % 30 << "\" artistId=\"" << artist << "\" albumId=\"" << album
          << "\"/>\n";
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

const bool kChildren = LyBenchChild("music", LoadMusic);

}  // namespace

int main(int argc, char** argv) {
  if (const int child = LyBenchRunChildIfAsked(); child >= 0) return child;
  const std::string command = argc > 1 ? argv[1] : "";
  try {
    if (command == "device" && argc == 4) {
      WriteDevice(fs::absolute(argv[2]).lexically_normal().string(), std::atoi(argv[3]));
      return 0;
    }
    if (command == "loads" && argc == 4) {
      const std::string folder = fs::absolute(argv[2]).lexically_normal().string();
      std::map<std::string, std::vector<double>> runs;
      for (int i = 0; i < std::max(1, std::atoi(argv[3])); ++i)
        for (const auto& [name, value] : LyBenchInFreshProcess("music", folder)) runs[name].push_back(value);
      for (const auto& [name, values] : runs) std::printf("%s %.6f\n", name.c_str(), LyBenchMedian(values));
      return 0;
    }
  } catch (const std::exception& E) {
    std::fprintf(stderr, "%s\n", E.what());
    return 1;
  }
  std::fprintf(stderr,
               "usage: bench_program_first_actions device <folder> <tracks>\n"
               "       bench_program_first_actions loads <folder> <runs>\n");
  return 2;
}
