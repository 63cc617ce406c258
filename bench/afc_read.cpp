// Reading a 50 MB device file over the file service (AFC) through the real device library, from
// the fake device peer of the tests, next to reading the same bytes from the peer's folder
// directly. Both read in the chunk size of the program's stream copies.
//
// Counters of BM_AfcRead: "MB/s" over AFC, "local MB/s" for the direct read of the same file
// (timed once beside it) and "ratio" = AFC / local.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "BenchReport.h"
#include "BenchSupport.h"
#include "device/ios/LibiMobileDeviceApi.h"
#include "device/ios/libimobiledeviceConnection.h"
#include "device/ios/libimobiledeviceFileSystem.h"
#include "device/plist/LibPListApi.h"
#include "foundation/IDebugLog.h"
#include "foundation/Streams.h"
#include "model/LyDevice.h"
#include "platform/TempFiles.h"
#include "tests/device/ios/peer/FakeDevicePeer.h"

namespace {

constexpr int64_t kFileSize = 50 * 1000 * 1000;
constexpr const char* kUdid = "0123456789abcdef0123456789abcdef01234567";

using TQuietLog = TLyBenchNullLog;

// The peer, its 50 MB file and an open connection, made once for all runs.
struct TSetup {
  TSetup() {
    const std::string folder = platform::Temp::CreateTempFolder("afc-bench");
    media = std::filesystem::path(folder) / "media";
    std::filesystem::create_directories(media);
    std::vector<char> bytes(static_cast<std::size_t>(kFileSize));
    std::mt19937 random(42);
    for (auto& b : bytes) b = static_cast<char>(random());
    std::ofstream(media / "big.bin", std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    peer = std::make_unique<TFakeDevicePeer>(
        folder, std::string("{\"devices\": [{\"udid\": \"") + kUdid +
                    "\", \"media\": " + TFakeDevicePeer::Json(media.string()) + "}]}");
    connection = std::make_unique<TlibimobiledeviceConnection>(&api, &plist, std::make_shared<TQuietLog>());
    connection->ConnectTo(kUdid);
    files = std::make_unique<TlibimobiledeviceFileSystem>(&api, connection.get());
  }

  std::filesystem::path media;
  std::unique_ptr<TFakeDevicePeer> peer;
  TLibiMobileDeviceApi api;
  TLibPListApi plist;
  std::unique_ptr<TlibimobiledeviceConnection> connection;
  std::unique_ptr<TlibimobiledeviceFileSystem> files;
};

TSetup& Setup() {
  static TSetup setup;
  return setup;
}

int64_t ReadAll(TStream& AStream) {
  std::vector<char> buffer(static_cast<std::size_t>(TLyDevice::kCopyBufferSize));
  int64_t total = 0;
  while (const int64_t count = AStream.Read(buffer.data(), static_cast<int64_t>(buffer.size())))
    total += count;
  return total;
}

int64_t ReadLocal() {
  TFileStream stream((Setup().media / "big.bin").string(), TFileMode::fmOpenRead);
  return ReadAll(stream);
}

double MegabytesPerSecond(int64_t ABytes, std::chrono::steady_clock::duration ATime) {
  return static_cast<double>(ABytes) / 1e6 / std::chrono::duration<double>(ATime).count();
}

void BM_AfcRead(benchmark::State& state) {
  TSetup& setup = Setup();
  if (!setup.connection->Accessible()) {
    state.SkipWithError("the fake device is not accessible");
    return;
  }
  const auto localStart = std::chrono::steady_clock::now();
  const int64_t localBytes = ReadLocal();
  const double localRate = MegabytesPerSecond(localBytes, std::chrono::steady_clock::now() - localStart);

  std::chrono::steady_clock::duration afcTime{};
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto stream = setup.files->CreateReadOnlyStream("/big.bin");
    const int64_t read = ReadAll(*stream);
    afcTime += std::chrono::steady_clock::now() - start;
    if (read != kFileSize) {
      state.SkipWithError("short read over AFC");
      return;
    }
  }
  const int64_t bytes = static_cast<int64_t>(state.iterations()) * kFileSize;
  state.SetBytesProcessed(bytes);
  const double afcRate = MegabytesPerSecond(bytes, afcTime);
  state.counters["MB/s"] = afcRate;
  state.counters["local MB/s"] = localRate;
  state.counters["ratio"] = afcRate / localRate;
}
BENCHMARK(BM_AfcRead)->Unit(benchmark::kMillisecond)->Iterations(LyBenchIterations(5));

void BM_LocalRead(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(ReadLocal());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFileSize);
}
BENCHMARK(BM_LocalRead)->Unit(benchmark::kMillisecond);

}  // namespace

LY_BENCH_MAIN()
