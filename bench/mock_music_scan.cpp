// A simulated device of 2,000 tagged MP3 files (50 artists, 200 albums, 20 genres): the first
// load scans the folder (copy, tags, duration, bit rate of every file) into the XML music
// database and reads it back; later loads only read the database. Reported as files per second
// for each. The scan is timed side by side with reading the same files' tags in place, in every
// iteration; goal: the scan within 1.5 times that ("x_in_place"). The files are made once (one tone by the
// ffmpeg tool, copied and re-tagged with TagLib) and kept beside the benchmark program.
#include <benchmark/benchmark.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tag.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "BenchReport.h"
#include "BenchSupport.h"
#include "device/simulated/MockiPodLyDevice.h"
#include "media/FFMpegMediaProvider.h"
#include "media/MediaController.h"
#include "media/MediaFileDataExtractor.h"
#include "media/MediaFileScanner.h"
#include "model/LyMusicDatabase.h"
#include "model/MediaFileTagExtractorLock.h"
#include "platform/Processes.h"
#include "platform/SpecialFolders.h"
#include "platform/TempFiles.h"
#include "readers/music/MockiPodMusicDatabaseLoader.h"

namespace fs = std::filesystem;

namespace {

// A tenth of them in a smoke run.
const int kFiles = LyBenchSmokeOr(2000, 200);
const char kGuid[] = "{3F2504E0-4F89-41D3-9A0C-0305E82C3301}";

// A log that keeps nothing: 2,000 files give some 10,000 lines.
using TNullDebugLog = TLyBenchNullLog;

// The media folder, made on first use: "Artist NN/Album NNN/NNNN Track.mp3".
std::string MediaFolder() {
  static const std::string folder = [] {
    const std::string path =
        platform::Folders::GetProgramFolder() + "mock-music-bench-" + std::to_string(kFiles);
    if (fs::exists(path)) return path;
    const std::string part = path + ".part-" + std::to_string(::getpid());
    fs::remove_all(part);
    fs::create_directories(part);
    const std::string tone = part + "/tone.mp3";
    auto child = platform::Processes::Spawn(
        "ffmpeg", {"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                   "sine=frequency=440:duration=1", "-c:a", "libmp3lame", "-b:a", "64k", tone});
    if (!child.Wait(std::chrono::minutes(2)) || child.ExitCode() != 0)
      throw std::runtime_error("ffmpeg could not make the tone");
    for (int i = 0; i < kFiles; ++i) {
      const int artist = i % 50, album = i % 200;
      const std::string dir = part + "/Artist " + std::to_string(artist) + "/Album " + std::to_string(album);
      fs::create_directories(dir);
      const std::string file = dir + "/" + std::to_string(i) + " Track.mp3";
      fs::copy_file(tone, file);
      TagLib::MPEG::File mp3(file.c_str());
      TagLib::Tag* tag = mp3.ID3v2Tag(true);
      tag->setTitle(TagLib::String("Track " + std::to_string(i), TagLib::String::UTF8));
      tag->setArtist(TagLib::String("Artist " + std::to_string(artist), TagLib::String::UTF8));
      tag->setAlbum(TagLib::String("Album " + std::to_string(album), TagLib::String::UTF8));
      tag->setGenre(TagLib::String("Genre " + std::to_string(i % 20), TagLib::String::UTF8));
      tag->setTrack(static_cast<unsigned>(i % 12 + 1));
      tag->setYear(2000 + static_cast<unsigned>(i % 25));
      if (!mp3.save()) throw std::runtime_error("TagLib could not tag " + file);
    }
    fs::remove(tone);
    fs::rename(part, path);
    return path;
  }();
  return folder;
}

struct TServices {
  std::shared_ptr<TNullDebugLog> Log = std::make_shared<TNullDebugLog>();
  // The scan asks the controller only which extensions play: the FFmpeg engine alone answers.
  std::shared_ptr<IMediaController> Controller = [] {
    std::vector<std::unique_ptr<TCustomMediaProvider>> providers;
    providers.push_back(std::make_unique<TFFMpegMediaProvider>(platform::Folders::GetProgramFolder()));
    return std::make_shared<TMediaController>(std::move(providers));
  }();
  std::shared_ptr<IMediaFileTagExtractor> Extractor = BuildMediaFileTagExtractor();
};

// Loads the device's music as a freshly connected device would; answers the track count.
int LoadOnce(TServices& AServices, const std::string& ADatabase) {
  TMockiPodConfig config(kGuid, "Bench Pod", ADatabase, MediaFolder());
  auto device = std::make_unique<TMockiPodLyDevice>(1, nullptr,
                                                    std::make_unique<TMockiPodDevice>(config, MediaFolder()));
  auto scanner = std::make_shared<TMediaFileScanner>(device.get(), AServices.Log, AServices.Controller,
                                                     AServices.Extractor);
  device->SetMusicDatabase(
      std::make_unique<TLyMusicDatabase>(AServices.Log, nullptr,
                                         std::make_unique<TMockiPodMusicDatabaseLoaderFactory>(
                                             device.get(), &device->NativeDevice(), AServices.Log, scanner)));
  device->GetMusicDatabase()->Load(std::make_shared<TLyProgressPlacebo>());
  return device->GetMusicDatabase()->Tracks()->GetCount();
}

void Report(benchmark::State& AState, int ATracks, const TNullDebugLog& ALog) {
  if (ATracks != kFiles || ALog.Exceptions != 0)
    AState.SkipWithError(("loaded " + std::to_string(ATracks) + " tracks").c_str());
  AState.counters["files_per_second"] =
      benchmark::Counter(kFiles, benchmark::Counter::kIsIterationInvariantRate);
}

double Seconds(std::chrono::steady_clock::time_point AStart) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - AStart).count();
}

// What the scan reads of each file, read where the files lie: the floor of the scan's time.
double ReadTagsInPlace(TServices& AServices) {
  const auto start = std::chrono::steady_clock::now();
  int64_t sum = 0;
  for (const auto& entry : fs::recursive_directory_iterator(MediaFolder())) {
    if (!entry.is_regular_file()) continue;
    auto lock = LockMediaFileTagExtractor(*AServices.Extractor);
    AServices.Extractor->LoadMediaFile(entry.path().string());
    sum += static_cast<int64_t>(
               AServices.Extractor->GetTitle().size() + AServices.Extractor->GetAlbum().size() +
               AServices.Extractor->GetArtist().size() + AServices.Extractor->GetGenre().size()) +
           AServices.Extractor->GetDurationInMs() + AServices.Extractor->GetBitRate() +
           AServices.Extractor->GetYear() + AServices.Extractor->GetTrackNumber();
    benchmark::DoNotOptimize(entry.file_size());
  }
  benchmark::DoNotOptimize(sum);
  return Seconds(start);
}

void BM_ScanIntoXmlDatabase(benchmark::State& AState) {
  MediaFolder();
  TServices services;
  const std::string database = platform::Temp::CreateTempFolder("mockbench") + "MusicDatabase.xml";
  int tracks = 0;
  double scan = 0;
  double inPlace = 0;
  for (auto _ : AState) {
    fs::remove(database);
    const auto start = std::chrono::steady_clock::now();
    tracks = LoadOnce(services, database);
    const double scanNow = Seconds(start);
    inPlace += ReadTagsInPlace(services);
    scan += scanNow;
    AState.SetIterationTime(scanNow);
  }
  Report(AState, tracks, *services.Log);
  const double iterations = static_cast<double>(AState.iterations());
  AState.counters["scan_ms"] = scan / iterations * 1000.0;
  AState.counters["in_place_ms"] = inPlace / iterations * 1000.0;
  AState.counters["x_in_place"] = inPlace > 0 ? scan / inPlace : 0;
}
BENCHMARK(BM_ScanIntoXmlDatabase)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(LyBenchIterations(3))
    ->UseManualTime();

void BM_LoadXmlDatabase(benchmark::State& AState) {
  MediaFolder();
  TServices services;
  const std::string database = platform::Temp::CreateTempFolder("mockbench") + "MusicDatabase.xml";
  LoadOnce(services, database);  // the scan, once
  int tracks = 0;
  for (auto _ : AState) tracks = LoadOnce(services, database);
  Report(AState, tracks, *services.Log);
}
BENCHMARK(BM_LoadXmlDatabase)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

LY_BENCH_MAIN()
