/*
 * Measures the throughput of the UTF-8 character count and the base64 decoder, each on one input
 * of 1 MiB or slightly more that is built before the timing starts.
 */
#include <benchmark/benchmark.h>

#include <string>

#include "quillmere/text/base64.h"
#include "quillmere/text/utf8.h"

static void BM_CharCount(benchmark::State& state) {
  std::string s;
  while (s.size() < 1 << 20) s += "Caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80 plain ascii text ";
  for (auto _ : state) benchmark::DoNotOptimize(quillmere::text::char_count(s));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.size()));
}
BENCHMARK(BM_CharCount);

static void BM_Base64Decode(benchmark::State& state) {
  const auto encoded = quillmere::text::base64_encode(std::string(1 << 20, 'x'));
  for (auto _ : state) benchmark::DoNotOptimize(quillmere::text::base64_decode(encoded));
  // Counts the encoded text, about 4/3 of the decoded size.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * encoded.size()));
}
BENCHMARK(BM_Base64Decode);

BENCHMARK_MAIN();
