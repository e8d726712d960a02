// What an open capture file costs the receive rate: text lines and real ANSI
// screens through the ANSI-BBS emulation in read-sized runs, as the session
// gives them, with capture off and on.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_main.h"
#include "bench/bench_session.h"
#include "platform/pc.h"
#include "screen/window.h"
#include "term/ansi.h"
#include "term/capture.h"
#include "term/term.h"

namespace {

constexpr size_t kStreamBytes = 4 << 20;
constexpr size_t kReadBytes = 4096;

// Appends whole blocks only, so the result may run past kStreamBytes but ends on a block boundary,
// and no line or escape sequence is cut where passes join. The block must not be empty, or the
// loop would never end.
std::string Repeat(const std::string& block) {
  std::string s;
  while (s.size() < kStreamBytes) s += block;
  return s;
}

const std::string& TextStream() {
  static const std::string s = [] {
    std::string block;
    char line[96];
    for (int i = 0; i < 1000; ++i) {
      // Each line is 63 bytes, so the block is 63,000 bytes and Repeat makes 67 copies, 4,221,000
      // bytes.
      std::snprintf(line, sizeof line, "%06d The quick brown fox jumps over the lazy dog 0123456789\r\n", i);
      block += line;
    }
    return Repeat(block);
  }();
  return s;
}

const std::string& ArtStream() {
  static const std::string s = [] {
    std::string block;
    for (const char* name : {"x84-tetris.ans", "moebius-numpad_mappings.ans", "enigma-WELCOME1.ANS"}) {
      // Resets the colours and clears, so that no screen is drawn over the one before.
      block += "\x1b[0m\x1b[2J";
      for (char c : bench::ReadFixture(std::string("ansi/") + name)) {
        if (c == '\n') block += '\r';
        block += c;
      }
    }
    return Repeat(block);
  }();
  return s;
}

// range(0): 0 text lines, 1 ANSI art; range(1): capture off (0) or on (1).
void BM_ReceiveWithCapture(benchmark::State& state) {
  bench::StartSession(TermWindow);
  SetEmulationInstaller(kAnsiBbs, ansi::InstallAnsiProcs);
  InitANSI([](uint8_t&, int) { return false; });
  const std::string& s = state.range(0) == 0 ? TextStream() : ArtStream();
  const auto* bytes = reinterpret_cast<const uint8_t*>(s.data());
  // A writable array, because mkstemp puts the chosen name over the X's. Its descriptor is closed
  // at once, as OpenCapture is given the path.
  char path[] = "/tmp/capture_bench_XXXXXX";
  const int fd = ::mkstemp(path);
  if (fd >= 0) ::close(fd);
  // After SkipWithError the timed loop runs no pass, but the clean-up below it still does.
  if (state.range(1) != 0 && !OpenCapture(path)) state.SkipWithError("cannot open the capture file");
  for (auto _ : state) {
    for (size_t i = 0; i < s.size(); i += kReadBytes) TermChars(bytes + i, std::min(kReadBytes, s.size() - i));
    benchmark::DoNotOptimize(platform::GetVideo().cells[0][0]);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(s.size()));
  // Outside the timed loop, so closing is not part of the measured rate.
  CloseCapture();
  ::unlink(path);
  DisposeSessionWindows();
}
BENCHMARK(BM_ReceiveWithCapture)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"art", "capture"})
    ->Unit(benchmark::kMillisecond)
    ->Apply(bench::MinAndMax);

}  // namespace

int main(int argc, char** argv) { return bench::RunInterleaved(argc, argv, 7); }
