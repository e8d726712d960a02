// Bytes per second of videotex frames through the VIEWDATA emulation into the
// screen cells: the real frames of tests/fixtures/viewdata back to back, as
// they arrive in bursts, and with an idle tick after every byte (a line so
// slow that each byte comes on its own pass, the most drawing per byte).
#include <benchmark/benchmark.h>

#include <string>

#include "bench/bench_session.h"
#include "platform/pc.h"
#include "screen/window.h"
#include "term/term.h"
#include "term/viewdata.h"

namespace {

constexpr size_t kStreamBytes = 4 << 20;

const std::string& Stream() {
  static const std::string stream = [] {
    std::string block;
    for (const char* name : {"telstar-91a-testpage.vd", "nxtel-double-height.vd", "nxtel-flash-steady.vd"})
      block += bench::ReadFixture(std::string("viewdata/") + name);
    std::string s;
    while (s.size() < kStreamBytes) s += block;
    return s;
  }();
  return stream;
}

void Start() {
  bench::StartSession(ViewdataWindow);
  InitViewData([](uint8_t&, int) { return false; });
}

void BM_ViewdataBursts(benchmark::State& state) {
  Start();
  const std::string& s = Stream();
  for (auto _ : state) {
    for (char c : s) TermChar(static_cast<uint8_t>(c));
    TermChar(viewdata::kIdleTick);
    benchmark::DoNotOptimize(platform::GetVideo().cells[0][0]);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(s.size()));
  DisposeSessionWindows();
}
BENCHMARK(BM_ViewdataBursts)->Unit(benchmark::kMillisecond);

void BM_ViewdataTickAfterEveryByte(benchmark::State& state) {
  Start();
  const std::string& s = Stream();
  for (auto _ : state) {
    for (char c : s) {
      TermChar(static_cast<uint8_t>(c));
      TermChar(viewdata::kIdleTick);
    }
    benchmark::DoNotOptimize(platform::GetVideo().cells[0][0]);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(s.size()));
  DisposeSessionWindows();
}
BENCHMARK(BM_ViewdataTickAfterEveryByte)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
