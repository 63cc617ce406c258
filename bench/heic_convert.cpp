// Converting a few 12-megapixel HEIC photos to JPEG through the converter service, next to the
// bare library doing the same read and encode (and the same write of the file) in the same run.
// Goal: within 1.1 times the bare library ("x_bare").
//
// LY_BENCH_QUICK=1 (and a smoke run) converts one 1-megapixel photo once.
#include <benchmark/benchmark.h>
#include <wand/MagickWand.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "BenchReport.h"
#include "media/ImageMagickProvider.h"
#include "platform/TempFiles.h"

namespace {

bool Quick() { return std::getenv("LY_BENCH_QUICK") != nullptr || LyBenchSmoke(); }

// The photos, written once by the library itself: a gradient, so the encoders have work to do.
const std::vector<std::string>& Photos() {
  static const std::vector<std::string> photos = [] {
    MagickWandGenesis();
    const std::size_t width = Quick() ? 1200 : 4000, height = Quick() ? 900 : 3000;
    std::vector<std::string> files;
    for (int i = 0; i < (Quick() ? 1 : 3); ++i) {
      const std::string file = platform::Temp::CreateTempFile(".heic", "bench");
      MagickWand* wand = NewMagickWand();
      const std::string pattern = std::string("gradient:") + (i % 2 ? "red-blue" : "yellow-green");
      MagickSetSize(wand, width, height);
      MagickReadImage(wand, pattern.c_str());
      MagickSetImageFormat(wand, "HEIC");
      const std::string target = "heic:" + file;
      if (MagickWriteImage(wand, target.c_str()) != MagickTrue) throw std::runtime_error("cannot write HEIC");
      DestroyMagickWand(wand);
      files.push_back(file);
    }
    return files;
  }();
  return photos;
}

// The bare library: read with the HEIC coder, encode to a JPEG blob, write the file.
void BareConvert(const std::string& ASource, const std::string& ATarget) {
  MagickWand* wand = NewMagickWand();
  const std::string source = "heic:" + ASource;
  if (MagickReadImage(wand, source.c_str()) != MagickTrue) std::abort();
  MagickSetImageFormat(wand, "JPEG");
  size_t length = 0;
  unsigned char* blob = MagickGetImageBlob(wand, &length);
  FILE* out = std::fopen(ATarget.c_str(), "wb");
  std::fwrite(blob, 1, length, out);
  std::fclose(out);
  MagickRelinquishMemory(blob);
  DestroyMagickWand(wand);
}

void BM_ConvertHeic(benchmark::State& AState) {
  const std::vector<std::string>& photos = Photos();
  const std::string target = platform::Temp::CreateTempFile(".jpg", "bench");
  TImageMagickProvider provider;
  double oursSeconds = 0, bareSeconds = 0;
  for (auto _ : AState) {
    for (const std::string& photo : photos) {
      const auto bareStart = std::chrono::steady_clock::now();
      BareConvert(photo, target);
      bareSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - bareStart).count();
      const auto start = std::chrono::steady_clock::now();
      provider.ConvertHeicToJpeg(photo, target);
      oursSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
  }
  const double n = static_cast<double>(AState.iterations() * photos.size());
  AState.counters["photos"] = static_cast<double>(photos.size());
  AState.counters["ours_ms"] = oursSeconds / n * 1000.0;
  AState.counters["bare_ms"] = bareSeconds / n * 1000.0;
  AState.counters["x_bare"] = oursSeconds / bareSeconds;
}
BENCHMARK(BM_ConvertHeic)->Unit(benchmark::kMillisecond)->Iterations(Quick() ? 1 : 2);

}  // namespace

LY_BENCH_MAIN()
