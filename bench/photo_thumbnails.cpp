// Caching 1,000 Photo Database thumbnails (320 x 240, 5-6-5 little-endian, all in one shared
// ".ithmb" of about 150 MB) from a mounted-iPod folder through the Photo Database cacher, next to
// the floor measured in the same run: read the same bytes at their offsets, expand them to
// 16-bit RGB and encode the same PNG with libpng directly, one file per thumbnail. Goal: within
// 1.3 times the floor ("x_floor"); the peak resident memory grows by about one thumbnail, since
// the shared file is never read whole ("peak_rss_growth_KiB").
//
// LY_BENCH_QUICK=1 (and a smoke run) runs 50 thumbnails once.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "BenchReport.h"
#include "device/ipod/iPodLyDevice.h"
#include "model/LyPhotoDatabase.h"
#include "platform/TempFiles.h"
#include "readers/fixtures/PhotoDatabaseBuilder.h"
#include "readers/photos/PhotoCachers.h"
#include "readers/photos/PhotoDatabaseLoaders.h"
#include "support/TestDoubles.h"

namespace {

namespace fs = std::filesystem;

// Builds a fake mounted-iPod folder once, with one shared thumbnail file and a Photo Database
// whose pictures are consecutive slices of it. Each iteration first times a hand-written floor
// pass (pread, 5-6-5 expansion, libpng at the program's level) over every slice. It then times
// fresh Photo Database cachers caching the same slices. The records the benchmark builds repeat
// the builder's offsets, so both passes read identical bytes. Peak resident memory is reset just
// before the cacher pass and read just after it, so only that pass's growth is reported.
constexpr int kWidth = 320;
constexpr int kHeight = 240;
// 320 * 240 * 2 = 153,600 bytes a thumbnail, so 1,000 of them make the shared file of about 150
// MB.
constexpr uint32_t kThumbnailBytes = kWidth * kHeight * 2;
// The program's PNG compression level for thumbnails.
constexpr int kPngLevel = 1;

// Only whether LY_BENCH_QUICK is set is checked, so any value, even "0", selects the quick run.
bool Quick() { return std::getenv("LY_BENCH_QUICK") || LyBenchSmoke(); }

int Thumbnails() { return Quick() ? 50 : 1000; }

// The drive: "Photos/Photo Database" and "Photos/Thumbs/F1024_1.ithmb", made once.
const std::string& Drive() {
  static const std::string mount = [] {
    const std::string folder = platform::Temp::CreateTempFolder("benchipod");
    fs::create_directories(folder + "Photos/Thumbs");
    fixtures::TPhotoDatabaseBuilder builder;
    std::ofstream ithmb(folder + "Photos/Thumbs/F1024_1.ithmb", std::ios::binary);
    std::vector<char> thumbnail(kThumbnailBytes);
    for (int i = 0; i < Thumbnails(); ++i) {
      // The bytes vary with both k and i, so no two thumbnails are the same picture.
      for (std::size_t k = 0; k < thumbnail.size(); ++k)
        thumbnail[k] = static_cast<char>((k * 31 + i * 7) & 0xFF);
      ithmb.write(thumbnail.data(), static_cast<std::streamsize>(thumbnail.size()));
      fixtures::TPdbImage image;
      image.Id = static_cast<uint32_t>(100 + i);
      fixtures::TPdbPicture picture;
      picture.CorrelationId = 1024;
      // Slice i starts at i * 153,600; thumbnail 3, for example, starts at byte 460,800.
      picture.Offset = static_cast<uint32_t>(i) * kThumbnailBytes;
      picture.Size = kThumbnailBytes;
      picture.Location = ":Thumbs:F1024_1.ithmb";
      image.Pictures = {picture};
      builder.Images.push_back(image);
    }
    std::ofstream(folder + "Photos/Photo Database", std::ios::binary) << builder.Build();
    return folder;
  }();
  return mount;
}

// Returns the number after the field's prefix in kB; std::stol skips the spaces and stops at "
// kB". A field that is not found gives 0.
long ReadStatusKiB(const char* AField) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(AField, 0) == 0) return std::stol(line.substr(std::string(AField).size()));
  return 0;
}

// On Linux, writing "5" to clear_refs resets the peak resident size (VmHWM) to the current one.
void ResetPeakRss() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The floor for one thumbnail: pread, expand, encode with libpng, write.
void FloorThumbnail(int AFile, off_t AOffset, const std::string& ATarget, std::vector<uint8_t>& ABytes,
                    std::vector<png_byte>& ARow) {
  // A short read aborts the run, so a partial thumbnail is never encoded.
  if (pread(AFile, ABytes.data(), ABytes.size(), AOffset) != static_cast<ssize_t>(ABytes.size()))
    std::abort();
  FILE* out = std::fopen(ATarget.c_str(), "wb");
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, out);
  png_set_compression_level(png, kPngLevel);
  // With 16 bits per channel, a row is kWidth * 3 channels * 2 bytes, which is the kWidth * 6
  // bytes of ARow.
  png_set_IHDR(png, info, kWidth, kHeight, 16, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const std::size_t at = (static_cast<std::size_t>(y) * kWidth + x) * 2;
      // The pixel is little-endian, so the low byte comes first.
      const uint16_t v = static_cast<uint16_t>(ABytes[at] | (ABytes[at + 1] << 8));
      // The fields are widened to 8 bits; for example, v = 0xFFFF gives 31 << 3 = 248 red, 63 << 2
      // = 252 green and 248 blue.
      const uint8_t rgb[3] = {static_cast<uint8_t>((v >> 11) << 3),
                              static_cast<uint8_t>(((v >> 5) & 63) << 2),
                              static_cast<uint8_t>((v & 31) << 3)};
      // 16-bit PNG samples are big-endian, and putting the byte in both halves turns 248 into
      // 0xF8F8.
      for (int c = 0; c < 3; ++c) ARow[(x * 3 + c) * 2] = ARow[(x * 3 + c) * 2 + 1] = rgb[c];
    }
    png_write_row(png, ARow.data());
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  std::fclose(out);
}

void BM_CacheThumbnails(benchmark::State& AState) {
  auto log = std::make_shared<TRecordingDebugLog>();
  auto native = std::make_unique<TiPodDevice>(Drive(), log, TiPodPlatform{});
  TiPodDevice* nativeDevice = native.get();
  TiPodLyDevice device(1, nullptr, nullptr, std::move(native));
  device.SetPhotoDatabase(std::make_unique<TLyPhotoDatabase>(log, nullptr, nullptr));
  TiPodPhotoDatabaseLoaderFactory(&device, nativeDevice, log).CreateLyDeviceLoader()->Load(nullptr);
  // The records of the loaded pictures, for fresh cachers in every iteration.
  std::vector<TiTunesImageSubData> pictures;
  TiTunesImageSubData record;
  record.CorrelationId = 1024;
  record.iThumbSize = kThumbnailBytes;
  record.DataString = Drive() + "Photos/Thumbs/F1024_1.ithmb";
  // There is one record per image the loader found, at the same offsets Drive() wrote.
  for (int i = 0; i < device.GetPhotoDatabase()->Images().GetCount(); ++i) {
    record.iThumbOffset = static_cast<uint32_t>(i) * kThumbnailBytes;
    pictures.push_back(record);
  }

  const std::string floorFolder = platform::Temp::CreateTempFolder("benchfloor");
  std::vector<uint8_t> bytes(kThumbnailBytes);
  std::vector<png_byte> row(kWidth * 6);
  double oursSeconds = 0, floorSeconds = 0;
  long peakKiB = 0;
  for (auto _ : AState) {
    const auto floorStart = std::chrono::steady_clock::now();
    // The floor opens the shared file once per iteration and reads only each thumbnail's slice,
    // never the whole file.
    const int file = open(record.DataString.c_str(), O_RDONLY);
    for (std::size_t i = 0; i < pictures.size(); ++i)
      FloorThumbnail(file, static_cast<off_t>(pictures[i].iThumbOffset),
                     floorFolder + std::to_string(i) + ".png", bytes, row);
    close(file);
    floorSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - floorStart).count();

    std::vector<std::shared_ptr<TPhotoDatabaseCacher>> cachers;
    for (const TiTunesImageSubData& picture : pictures)
      cachers.push_back(std::make_shared<TPhotoDatabaseCacher>(&device, picture));
    // The cachers are built before the reset, so the peak covers only CacheImage.
    ResetPeakRss();
    const long rssBefore = ReadStatusKiB("VmRSS:");
    const auto start = std::chrono::steady_clock::now();
    for (const auto& cacher : cachers) cacher->CacheImage();
    oursSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The growth is the peak after the pass minus the resident size before it, and the largest
    // over all iterations is kept.
    peakKiB = std::max(peakKiB, ReadStatusKiB("VmHWM:") - rssBefore);
    AState.PauseTiming();
    cachers.clear();  // deletes the cached files
    AState.ResumeTiming();
  }
  fs::remove_all(floorFolder);
  const double n = static_cast<double>(AState.iterations());
  AState.counters["thumbnails"] = static_cast<double>(pictures.size());
  AState.counters["ours_ms"] = oursSeconds / n * 1000.0;
  AState.counters["floor_ms"] = floorSeconds / n * 1000.0;
  // The ratio is taken from totals; for example, 1.2 s for the cachers against 1.0 s for the floor
  // gives 1.2, which is within the 1.3 goal.
  AState.counters["x_floor"] = oursSeconds / floorSeconds;
  AState.counters["peak_rss_growth_KiB"] = static_cast<double>(peakKiB);
  AState.counters["thumbnail_KiB"] = kThumbnailBytes / 1024.0;
}
BENCHMARK(BM_CacheThumbnails)->Unit(benchmark::kMillisecond)->Iterations(Quick() ? 1 : 3);

}  // namespace

LY_BENCH_MAIN()
