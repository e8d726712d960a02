// Bytes per second of a large ANSI stream through the ANSI-BBS emulation into
// the screen cells, and the same stream through libvterm into its screen.
//
// The stream is what a board sends: the real screens of tests/fixtures/ansi
// (bare LF sent as CR LF), each after a clear, then a run of coloured text
// lines that scroll through the flash-back buffer.
#include <benchmark/benchmark.h>
#include <vterm.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_main.h"
#include "bench/bench_session.h"
#include "platform/pc.h"
#include "screen/window.h"
#include "term/ansi.h"
#include "term/term.h"
#include "term/utf8.h"

namespace {

// About 4 MB: long enough that set-up costs vanish.
constexpr size_t kStreamBytes = 4 << 20;
constexpr size_t kReadBytes = 4096;

std::string ReadFixture(const std::string& name) {
  std::string out;
  for (char c : bench::ReadFixture("ansi/" + name)) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

const std::string& Stream() {
  static const std::string stream = [] {
    std::string block;
    for (const char* name : {"x84-tetris.ans", "moebius-numpad_mappings.ans", "enigma-WELCOME1.ANS"}) {
      block += "\x1b[0m\x1b[2J";
      block += ReadFixture(name);
    }
    block += "\x1b[0m\x1b[2J";
    for (int i = 0; i < 200; ++i) {
      char line[160];
      std::snprintf(line, sizeof line,
                    "\x1b[1;3%dmMessage %3d\x1b[0m from \x1b[36mSysop\x1b[0m: the quick brown fox jumps over "
                    "the lazy dog.\r\n",
                    i % 8, i);
      block += line;
    }
    std::string s;
    while (s.size() < kStreamBytes) s += block;
    return s;
  }();
  return stream;
}

void BM_OrvantexAnsi(benchmark::State& state) {
  bench::StartSession(TermWindow);
  SetEmulationInstaller(kAnsiBbs, ansi::InstallAnsiProcs);
  InitANSI([](uint8_t&, int) { return false; });
  const std::string& s = Stream();
  const auto* bytes = reinterpret_cast<const uint8_t*>(s.data());
  const bool runs = state.range(0) != 0;
  for (auto _ : state) {
    if (runs) {
      // In read-sized runs, as the session gives them.
      for (size_t i = 0; i < s.size(); i += kReadBytes)
        TermChars(bytes + i, std::min(kReadBytes, s.size() - i));
    } else {
      for (char c : s) TermChar(static_cast<uint8_t>(c));
    }
    benchmark::DoNotOptimize(platform::GetVideo().cells[0][0]);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(s.size()));
  DisposeSessionWindows();
}
// 0: byte by byte through TermChar; 1: in runs through TermChars.
BENCHMARK(BM_OrvantexAnsi)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Apply(bench::MinAndMax);

// The same screens from a board that sends UTF-8: every byte above 7Fh in
// its UTF-8 form. Bytes counted are those of the CP437 stream, so that the
// rate compares with BM_OrvantexAnsi/1 screen for screen.
void BM_OrvantexAnsiUtf8(benchmark::State& state) {
  bench::StartSession(TermWindow);
  SetEmulationInstaller(kAnsiBbs, ansi::InstallAnsiProcs);
  InitANSI([](uint8_t&, int) { return false; });
  TermState.Utf8 = true;
  static const std::string utf8 = [] {
    std::string out;
    for (char c : Stream()) {
      if (static_cast<uint8_t>(c) < 0x80)
        out += c;
      else
        out += Cp437ToUtf8(std::string(1, c));
    }
    return out;
  }();
  const auto* bytes = reinterpret_cast<const uint8_t*>(utf8.data());
  for (auto _ : state) {
    for (size_t i = 0; i < utf8.size(); i += kReadBytes)
      TermChars(bytes + i, std::min(kReadBytes, utf8.size() - i));
    benchmark::DoNotOptimize(platform::GetVideo().cells[0][0]);
  }
  TermState.Utf8 = false;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(Stream().size()));
  state.counters["utf8_bytes"] = static_cast<double>(utf8.size());
  DisposeSessionWindows();
}
BENCHMARK(BM_OrvantexAnsiUtf8)->Unit(benchmark::kMillisecond)->Apply(bench::MinAndMax);

void BM_LibVTerm(benchmark::State& state) {
  VTerm* vt = vterm_new(platform::kScreenRows - 1, platform::kScreenCols);
  vterm_set_utf8(vt, 0);
  VTermScreen* screen = vterm_obtain_screen(vt);
  vterm_screen_reset(screen, 1);
  const std::string& s = Stream();
  for (auto _ : state) {
    // In read-sized pieces, as from a line (one multi-megabyte write crashes
    // the libvterm that Debian ships).
    for (size_t i = 0; i < s.size(); i += kReadBytes)
      vterm_input_write(vt, s.data() + i, std::min(kReadBytes, s.size() - i));
    VTermScreenCell cell;
    vterm_screen_get_cell(screen, VTermPos{0, 0}, &cell);
    benchmark::DoNotOptimize(cell);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(s.size()));
  vterm_free(vt);
}
BENCHMARK(BM_LibVTerm)->Unit(benchmark::kMillisecond)->Apply(bench::MinAndMax);

}  // namespace

int main(int argc, char** argv) { return bench::RunInterleaved(argc, argv, 5); }
