// Line-speed pacing of the virtual modem's received data.
#include "lines/line_pace.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <utility>

namespace lines::modem {

namespace {

// Bytes go in bursts of this much line time after a pause, so a burst costs
// one wake-up per period instead of one per byte.
constexpr uint64_t kPaceBurstMs = 20;
// The modem's own buffer: a second of line time, and never less than a few
// bursts at the slowest speeds.
constexpr uint64_t kReadAheadMs = 1000;
constexpr size_t kReadAheadMin = 16;
// A quarter second of line time in flight covers a long round trip at the
// line speed; the kernel doubles the value and has a floor of its own.
constexpr double kWindowSeconds = 0.25;
constexpr int kWindowMax = 64 * 1024;
// Below a typical Ethernet segment: the sender's kernel keeps its send buffer
// at twenty segments' worth of memory, a segment counted as the next power of
// two above it with its headers (2 KB up to about 1400 bytes).
constexpr int kSegmentSize = 1024;

}  // namespace

double CharsPerSecond(const LineSettings& settings) {
  uint32_t bits = settings.speed == 7512 ? 75 : settings.speed == 1275 ? 1200 : settings.speed;
  int frame = 1 + settings.data_bits + (settings.parity != 0 ? 1 : 0) + settings.stop_bits;
  return std::max(1.0, double(bits) / frame);
}

void LinePace::Refill(uint64_t now_ms) {
  double cap = std::max(2.0, cps_ * double(kPaceBurstMs) / 1000.0);
  if (now_ms > credit_ms_) credit_ = std::min(cap, credit_ + double(now_ms - credit_ms_) * cps_ / 1000.0);
  credit_ms_ = now_ms;
}

size_t LinePace::Take(uint64_t now_ms, size_t want, size_t asked) {
  Refill(now_ms);
  size_t n = std::min(want, size_t(credit_));
  credit_ -= double(n);
  reader_full_ = n == asked;
  nudged_ = false;
  return n;
}

int LinePace::ReaderTimeout(uint64_t now_ms) {
  if (reader_full_) return -1;
  Refill(now_ms);
  // Time passes between a read and the reader's next wait; credit earned
  // meanwhile must not leave the bytes waiting for an event that never comes.
  if (credit_ >= 1.0) return std::exchange(nudged_, true) ? -1 : 0;
  return int((1.0 - credit_) * 1000.0 / cps_) + 1;
}

size_t LinePace::ReadAhead() const {
  return std::max(kReadAheadMin, size_t(cps_ * double(kReadAheadMs) / 1000.0));
}

uint64_t LinePace::MsFor(size_t n) const { return uint64_t(double(n) * 1000.0 / cps_) + 1; }

void PaceSocket(int fd, double chars_per_second) {
  int window = std::clamp(int(chars_per_second * kWindowSeconds), 1, kWindowMax);
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
  int segment = kSegmentSize;
  setsockopt(fd, IPPROTO_TCP, TCP_MAXSEG, &segment, sizeof segment);
}

}  // namespace lines::modem
