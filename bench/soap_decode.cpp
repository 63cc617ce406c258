// Reading a web service answer that piles attributes onto its envelope and items into its array,
// as large as the answer limit allows: the report's ratio of the two sizes a decade apart says
// whether the reading grows with the answer (about 10) or with its square (about 100).
#include <benchmark/benchmark.h>

#include <string>

#include "BenchReport.h"
#include "services/SoapCodec.h"
#include "services/ztlservice2.h"
#include "tests/services/SoapAnswers.h"

namespace {

const std::string kNs = "http://ns.example.test/";

}  // namespace

static void BM_DecodeManyAttributesAndItems(benchmark::State& state) {
  const std::string answer = ManyAttributesAndItems(static_cast<int>(state.range(0)), kNs);
  const soap::TOperationDef& operation = ServiceSoapDescription().Operation("GetProductVersions");
  for (auto _ : state) {
    const soap::TObject read = soap::DecodeResponse(operation, kNs, answer);
    if (read.GetItems("GetProductVersionsResult").size() != static_cast<std::size_t>(state.range(0)))
      state.SkipWithError("the answer was not read whole");
    benchmark::DoNotOptimize(read);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * answer.size()));
}
BENCHMARK(BM_DecodeManyAttributesAndItems)->Arg(4000)->Arg(40000)->Unit(benchmark::kMillisecond);

LY_BENCH_MAIN()
