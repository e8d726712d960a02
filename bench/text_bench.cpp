// Wildcard matching on received text: the dialler and scripts match
// patterns against the last 255 received characters on every pass.
#include <benchmark/benchmark.h>

#include <string>

#include "util/text.h"

namespace {

void BM_MatchReply(benchmark::State& state) {
  std::string recent(240, 'X');
  recent += "|CONNECT 2400|";
  for (auto _ : state) benchmark::DoNotOptimize(Match("*CONNECT*", recent));
}
BENCHMARK(BM_MatchReply);

void BM_MatchManyStarsNoMatch(benchmark::State& state) {
  const std::string recent(255, 'A');
  for (auto _ : state) benchmark::DoNotOptimize(Match("*A*A*A*A*A*A*A*A*B", recent));
}
BENCHMARK(BM_MatchManyStarsNoMatch);

void BM_FindNoCase(benchmark::State& state) {
  std::string recent(240, 'x');
  recent += "|CONNECT 2400|";
  for (auto _ : state) benchmark::DoNotOptimize(FindNoCase(recent, "connect"));
}
BENCHMARK(BM_FindNoCase);

}  // namespace

BENCHMARK_MAIN();
