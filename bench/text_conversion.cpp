// Cost of the UTF-8 / UTF-16 conversions that every log line and device string goes through.
#include <benchmark/benchmark.h>

#include <string>

#include "BenchReport.h"
#include "platform/TextUtils.h"

static void BM_Utf8ToUtf16LE(benchmark::State& state) {
  const std::string line =
      "[2026-12-13 13:45:12:0123] [0x1a2b] TLyDeviceManager connected Zoë's iPhone — 128 GB";
  for (auto _ : state) benchmark::DoNotOptimize(platform::Text::Utf8ToUtf16LEBytes(line));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_Utf8ToUtf16LE);

LY_BENCH_MAIN()
