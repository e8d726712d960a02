/*
 * Turns a cross-thread wake into poll() readiness: Wake writes a byte to a non-blocking pipe, and
 * PollLine waits on its read end beside the caller's descriptors, then drains it.
 */
#include "platform/wake_pipe.h"

#include <fcntl.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

uint64_t MonotonicMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec / 1000000);
}

WakePipe::WakePipe() {
  if (pipe2(fds_, O_NONBLOCK | O_CLOEXEC) != 0) fds_[0] = fds_[1] = -1;
}

WakePipe::~WakePipe() {
  for (int fd : fds_)
    if (fd >= 0) close(fd);
}

void WakePipe::Wake() {
  if (fds_[1] < 0) return;
  const char c = 1;
  ssize_t ignored = write(fds_[1], &c, 1);  // a full pipe is already awake
  (void)ignored;
}

bool WakePipe::Drain() {
  if (fds_[0] < 0) return false;
  bool woken = false;
  // Wakes that pile up collapse into one true result.
  char buf[64];
  while (read(fds_[0], buf, sizeof buf) > 0) woken = true;
  return woken;
}

bool PollLine(std::vector<pollfd>& fds, int timeout_ms, WakePipe& wake) {
  fds.push_back(pollfd{wake.fd(), POLLIN, 0});
  int n;
  do {
    n = ::poll(fds.data(), fds.size(), timeout_ms);
  } while (n < 0 && errno == EINTR);
  const bool woken = n > 0 && (fds.back().revents & POLLIN);
  fds.pop_back();
  // A failed poll() may leave old revents in place; clearing them keeps the caller from acting on
  // them.
  if (n <= 0)
    for (pollfd& p : fds) p.revents = 0;
  if (woken) wake.Drain();
  return woken;
}

}  // namespace platform
