// A paced virtual modem hands received bytes to the terminal at the line
// speed it models, and holds the far sender to that speed as a modem's flow
// control would: it reads the socket only as far as its own small buffer
// (a second of line time) and asks the kernel for small socket buffers, so
// the far end cannot queue megabytes that would keep the carrier up for
// minutes after it hangs up.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lines/line_device.h"

namespace lines::modem {

// Characters a second at the port's speed in the receiving direction (75 for
// 75/1200, 1200 for 1200/75), counting start, parity and stop bits.
double CharsPerSecond(const LineSettings& settings);

class LinePace {
 public:
  void SetRate(double chars_per_second) { cps_ = chars_per_second; }
  double rate() const { return cps_; }
  // How many of `want` bytes (of `asked` the reader had room for) may go to
  // the terminal now; they are taken.
  size_t Take(uint64_t now_ms, size_t want, size_t asked);
  // The longest wait before the reader should read again, with bytes held
  // for it: 0 when one may go now, -1 when the reader is the one to move (its
  // room ran out, or it did not read after the last 0: it is holding
  // delivery) and wakes by itself.
  int ReaderTimeout(uint64_t now_ms);
  // How many received bytes the modem holds for the terminal at most: what
  // a modem's own buffer holds, a second of line time.
  size_t ReadAhead() const;
  // Milliseconds the line needs to deliver `n` bytes.
  uint64_t MsFor(size_t n) const;

 private:
  void Refill(uint64_t now_ms);

  double cps_ = 120;
  double credit_ = 0;
  uint64_t credit_ms_ = 0;
  bool reader_full_ = false;  // the last read took all the room it had
  bool nudged_ = false;       // a 0 was given since the last read
};

// Gives a socket of a paced call (before connect, or a listening one for the
// calls it accepts) a receive window of about a quarter second of line time
// (the kernel's floor is above that at low speeds) and a small segment size:
// the sender's kernel sizes its own send buffer from the segment size, and
// what it holds there is what reaches us after it has closed.
void PaceSocket(int fd, double chars_per_second);

}  // namespace lines::modem
