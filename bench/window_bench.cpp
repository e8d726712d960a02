// Window output: every local screen and the terminal emulations write through
// WriteString, so a screenful of text must cost next to nothing.
#include <benchmark/benchmark.h>

#include <string>

#include "platform/headless.h"
#include "screen/window.h"

namespace {

void SetUpScreen() {
  platform::InstallHeadless();
  InitWindows();
}

// 80-column lines into a wrapping full-screen window: one row piece and one
// scroll per line.
void BM_WriteStringScrollingLines(benchmark::State& state) {
  SetUpScreen();
  Window w = DefineWindow(1, 1, 80, 25, 7, 0, 7, 0, "", "", true, false);
  OpenWindow(w);
  const std::string line(80, 'x');
  for (auto _ : state) WriteString(line);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(line.size()));
  DisposeWindow(w);
}
BENCHMARK(BM_WriteStringScrollingLines);

// Short pieces, as an emulation writes between escape sequences.
void BM_WriteStringShortPieces(benchmark::State& state) {
  SetUpScreen();
  const std::string piece = "Hello, ";
  for (auto _ : state) WriteString(piece);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(piece.size()));
}
BENCHMARK(BM_WriteStringShortPieces);

void BM_TransWriteMenuLine(benchmark::State& state) {
  SetUpScreen();
  const std::string text = " \\+f!Alt A\\- - Add Line Feeds - On/Off\\N";
  for (auto _ : state) TransWrite(text);
}
BENCHMARK(BM_TransWriteMenuLine);

void BM_OpenCloseFramedWindow(benchmark::State& state) {
  SetUpScreen();
  Window w = DefineWindow(10, 5, 70, 20, 14, 1, 0, 3, LineFrame, "Title", true, true);
  for (auto _ : state) {
    OpenWindow(w);
    CloseWindow(w);
  }
  DisposeWindow(w);
}
BENCHMARK(BM_OpenCloseFramedWindow);

}  // namespace

BENCHMARK_MAIN();
