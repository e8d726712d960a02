// Bytes per second of a plain text stream through the TELETYPE emulation into
// the screen cells: wrap, scroll into the flash-back buffer and RecentText, as
// a fast remote's text costs the session loop.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "platform/headless.h"
#include "platform/pc.h"
#include "screen/window.h"
#include "term/capture.h"
#include "term/flashback.h"
#include "term/term.h"

namespace {

constexpr size_t kStreamBytes = 4 << 20;

std::string MakeStream() {
  std::string s;
  char line[96];
  for (int i = 0; s.size() < kStreamBytes; ++i) {
    std::snprintf(line, sizeof line, "%06d The quick brown fox jumps over the lazy dog\t0123456789\r\n", i);
    s += line;
  }
  return s;
}

void BM_TeletypeStream(benchmark::State& state) {
  platform::InstallHeadless();
  InitWindows();
  InitTerm();
  InitCapture();
  InitFlashBack();
  AllocFlashBack(kFlashBackMaxLines);
  CreateSessionWindows();
  OpenWindow(TermWindow);
  InitTTY([](uint8_t&, int) { return false; });
  const std::string stream = MakeStream();
  for (auto _ : state) {
    for (char c : stream) TermChar(static_cast<uint8_t>(c));
    benchmark::DoNotOptimize(platform::GetVideo().cells[0][0]);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
  DisposeSessionWindows();
}
BENCHMARK(BM_TeletypeStream)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
