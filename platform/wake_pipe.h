// Waiting in poll(): the monotonic clock, and a self-pipe that wakes a thread
// sleeping in poll() (the front ends' key waits, the serial I/O thread).
#pragma once

#include <poll.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace platform {

// Monotonic milliseconds, and a clock of that kind (tests drive their own).
using ClockMs = std::function<uint64_t()>;
uint64_t MonotonicMs();

// A self-pipe: another thread (or a signal handler) wakes a thread that sleeps
// in PollLine. Wake() is async-signal-safe.
class WakePipe {
 public:
  WakePipe();
  ~WakePipe();
  WakePipe(const WakePipe&) = delete;
  WakePipe& operator=(const WakePipe&) = delete;
  void Wake();
  // Empties the pipe; returns whether it had been woken.
  bool Drain();
  int fd() const { return fds_[0]; }

 private:
  int fds_[2] = {-1, -1};
};

// poll() on `fds` and the wake pipe, up to timeout_ms (-1 without limit). The
// wake pipe is drained when it fired; `fds` get their revents. Returns whether
// the pipe was woken.
bool PollLine(std::vector<pollfd>& fds, int timeout_ms, WakePipe& wake);

}  // namespace platform
