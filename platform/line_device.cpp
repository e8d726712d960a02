// The device factory behind COM1..COM4, and the poll helpers of the serial
// driver's I/O thread.
#include "platform/line_device.h"

#include <fcntl.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "platform/loopback_device.h"
#include "platform/pc.h"
#include "platform/tcp_device.h"
#include "platform/tty_device.h"
#include "platform/virtual_modem.h"

namespace platform {

uint64_t MonotonicMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec / 1000000);
}

WakePipe::WakePipe() {
  // Non-blocking ends let Drain read until the pipe is empty and keep Wake from stalling on a full
  // one. If the pipe cannot be made, both descriptors are -1: Wake and Drain do nothing, and
  // poll() ignores the entry.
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
  char buf[64];
  while (read(fds_[0], buf, sizeof buf) > 0) woken = true;
  return woken;
}

// The wake entry goes in last and is removed before returning, so the caller's entries keep their
// positions. A poll interrupted by a signal starts again with the full timeout.
bool PollLine(std::vector<pollfd>& fds, int timeout_ms, WakePipe& wake) {
  fds.push_back(pollfd{wake.fd(), POLLIN, 0});
  int n;
  do {
    n = ::poll(fds.data(), fds.size(), timeout_ms);
  } while (n < 0 && errno == EINTR);
  const bool woken = n > 0 && (fds.back().revents & POLLIN);
  fds.pop_back();
  // After a failed poll the revents cannot be relied on, so they are cleared and the device sees
  // no events.
  if (n <= 0)
    for (pollfd& p : fds) p.revents = 0;
  if (woken) wake.Drain();
  return woken;
}

// The text after the prefix goes to the device's maker: "tcp:host:23" passes on "host:23".
std::unique_ptr<LineDevice> MakeLineDevice(const std::string& setting, std::string& reason) {
  auto starts = [&](const char* prefix) { return setting.rfind(prefix, 0) == 0; };
  if (setting.empty()) {
    reason = "no device assigned";
    return nullptr;
  }
  if (setting == "modem") return MakeVirtualModem("", reason, MonotonicMs);
  if (starts("modem:")) return MakeVirtualModem(setting.substr(6), reason, MonotonicMs);
  if (starts("tcp:")) return MakeTcpDevice(setting.substr(4), reason);
  if (setting == "loopback") return MakeLoopbackDevice(LoopbackFarEnd(""));
  if (starts("loopback:")) return MakeLoopbackDevice(LoopbackFarEnd(setting.substr(9)));
  if (starts("/")) return std::make_unique<TtyDevice>(setting);
  reason = "not a device (use modem, tcp:HOST:PORT or a device path)";
  return nullptr;
}

std::string ComSetting(int port) {
  if (port < 1 || port > 4) return "";
  bool present = false;
  std::string value = GetEnv("ORVANTEX_COM" + std::to_string(port), &present);
  // Only an absent variable selects the modem. COM1 set to an empty value stays empty, which
  // MakeLineDevice turns down as unassigned.
  if (!present && port == 1) return "modem";
  return value;
}

}  // namespace platform
