// Frames per second of the VIEWDATA graphics displays: each real frame of
// tests/fixtures/viewdata drawn whole (frame reset, the bytes, a redraw) in
// high EGA, low EGA and CGA; and what a front end pays to show one: the
// window's picture of the pixel screen and its PNG.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/bench_session.h"
#include "platform/pc.h"
#include "platform/pixels.h"
#include "platform/png.h"
#include "platform/sixel.h"
#include "platform/window_fe.h"
#include "screen/window.h"
#include "term/term.h"
#include "term/viewdata.h"
#include "term/viewdata_graphics.h"

namespace {

std::string Frames() {
  std::string all;
  for (const char* name : {"telstar-91a-testpage.vd", "nxtel-double-height.vd", "nxtel-flash-steady.vd"})
    all += bench::ReadFixture(std::string("viewdata/") + name);
  return all;
}

void Start(viewdata::GraphicsKind kind, uint8_t mode) {
  bench::StartSession(ViewdataWindow);
  InitViewData([](uint8_t&, int) { return false; });
  viewdata::InitGraphics(true, false, true);
  SetVideoMode(mode);
  viewdata::StartGraphicsDisplay(kind);
}

void Draw(benchmark::State& state, viewdata::GraphicsKind kind, uint8_t mode) {
  Start(kind, mode);
  const std::string frames = Frames();
  for (auto _ : state) {
    for (char c : frames) TermChar(static_cast<uint8_t>(c));
    TermChar(viewdata::kIdleTick);
    TermChar(viewdata::kRedraw);
  }
  // Three frames a pass, each also redrawn whole.
  state.counters["frames/s"] = benchmark::Counter(3.0 * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_HighEga(benchmark::State& s) { Draw(s, viewdata::GraphicsKind::HighEga, platform::kModeEga640); }
void BM_LowEga(benchmark::State& s) { Draw(s, viewdata::GraphicsKind::LowEga, platform::kModeEga320); }
void BM_Cga(benchmark::State& s) { Draw(s, viewdata::GraphicsKind::Cga, platform::kModeCga320); }

// The window front end's picture of one high EGA screen (before scaling).
void BM_WindowPictureHighEga(benchmark::State& state) {
  Start(viewdata::GraphicsKind::HighEga, platform::kModeEga640);
  for (char c : Frames()) TermChar(static_cast<uint8_t>(c));
  TermChar(viewdata::kRedraw);
  int w = 0, h = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(platform::RenderScreen(platform::GetVideo(), true, false, w, h));
  state.counters["frames/s"] = benchmark::Counter(state.iterations(), benchmark::Counter::kIsRate);
}

void BM_WindowPictureText(benchmark::State& state) {
  platform::InstallHeadless();
  SetVideoMode(3);
  int w = 0, h = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(platform::RenderScreen(platform::GetVideo(), true, true, w, h));
  state.counters["frames/s"] = benchmark::Counter(state.iterations(), benchmark::Counter::kIsRate);
}

void BM_PngHighEga(benchmark::State& state) {
  Start(viewdata::GraphicsKind::HighEga, platform::kModeEga640);
  for (char c : Frames()) TermChar(static_cast<uint8_t>(c));
  TermChar(viewdata::kRedraw);
  int w = 0, h = 0;
  const auto rgb = platform::PixelScreenRgb(platform::GetPixels(), w, h);
  for (auto _ : state) benchmark::DoNotOptimize(platform::EncodePng(w, h, rgb));
}

// The terminal front end's image of one high EGA screen.
void BM_SixelHighEga(benchmark::State& state) {
  Start(viewdata::GraphicsKind::HighEga, platform::kModeEga640);
  for (char c : Frames()) TermChar(static_cast<uint8_t>(c));
  TermChar(viewdata::kRedraw);
  size_t bytes = 0;
  for (auto _ : state) bytes = platform::EncodeSixel(platform::GetPixels(), true).size();
  state.counters["frames/s"] = benchmark::Counter(state.iterations(), benchmark::Counter::kIsRate);
  state.counters["bytes"] = static_cast<double>(bytes);
}

}  // namespace

BENCHMARK(BM_HighEga);
BENCHMARK(BM_LowEga);
BENCHMARK(BM_Cga);
BENCHMARK(BM_WindowPictureHighEga);
BENCHMARK(BM_WindowPictureText);
BENCHMARK(BM_PngHighEga);
BENCHMARK(BM_SixelHighEga);
BENCHMARK_MAIN();
