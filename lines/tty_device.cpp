#include "lines/tty_device.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace lines {
namespace {

// Carrier and CTS changes do not wake poll(), so a device with modem lines is
// sampled this often while bytes move or CTS holds the transmitter...
constexpr int kModemSampleMs = 50;
// ...and this often on a quiet line (an idle session looks at the carrier
// itself as often), so that a quiet line costs the I/O thread two wake-ups
// a second, not twenty.
constexpr int kQuietSampleMs = 500;
constexpr uint64_t kQuietAfterMs = 2000;
// A line that hung up (cable or pty master gone) is looked at again this often.
constexpr int kHungUpRetryMs = 1000;
// Release waits at most this long for the kernel to send what it holds.
constexpr int kReleaseDrainMs = 2000;

struct SpeedEntry {
  uint32_t speed;
  speed_t constant;
};
constexpr SpeedEntry kSpeeds[] = {
    {50, B50},     {75, B75},       {110, B110},     {134, B134},     {150, B150},      {200, B200},
    {300, B300},   {600, B600},     {1200, B1200},   {1800, B1800},   {2400, B2400},    {4800, B4800},
    {9600, B9600}, {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200}};

}  // namespace

speed_t TtyDevice::SpeedFor(uint32_t speed) {
  if (speed == 1275 || speed == 7512) return B1200;  // split speeds: the UART runs at 1200
  // Anything between two standard speeds takes the lower one.
  speed_t best = B300;
  for (const SpeedEntry& e : kSpeeds)
    if (e.speed <= speed) best = e.constant;
  return best;
}

bool TtyDevice::Open(std::string& reason) {
  if (fd_ >= 0) return true;
  const int fd = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    reason = std::strerror(errno);
    return false;
  }
  if (!isatty(fd)) {
    ::close(fd);
    reason = "not a serial device";
    return false;
  }
  // One program at a time on a line: another instance (or a program that
  // locks the same way) makes this one fail with "busy".
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    reason = std::strerror(EBUSY);
    return false;
  }
  ioctl(fd, TIOCEXCL);
  saved_valid_ = tcgetattr(fd, &saved_) == 0;
  fd_ = fd;
  hung_up_ = false;
  int bits = 0;
  modem_lines_ = ioctl(fd_, TIOCMGET, &bits) == 0;
  Configure(settings_);
  return true;
}

void TtyDevice::Close() {
  if (fd_ < 0) return;
  // Bytes the kernel still holds are dropped, as a closed UART drops its ring;
  // waiting for them could hang on a stopped line.
  tcflush(fd_, TCIOFLUSH);
  if (saved_valid_) tcsetattr(fd_, TCSANOW, &saved_);
  ioctl(fd_, TIOCNXCL);
  ::close(fd_);
  fd_ = -1;
}

void TtyDevice::Release() {
  if (fd_ < 0) return;
  // What the kernel still holds goes out first (the last ACK of a transfer),
  // for a while at most: a line stopped by flow control may never drain.
  for (int waited = 0; waited < kReleaseDrainMs; waited += 5) {
    int queued = 0;
    if (ioctl(fd_, TIOCOUTQ, &queued) != 0 || queued <= 0) break;
    ::poll(nullptr, 0, 5);
  }
  // The caller's settings back, but no hang-up when this is the last close:
  // the connection belongs to whoever set up the line.
  if (saved_valid_) {
    termios t = saved_;
    t.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
    tcsetattr(fd_, TCSADRAIN, &t);
  }
  ioctl(fd_, TIOCNXCL);
  ::close(fd_);
  fd_ = -1;
}

void TtyDevice::MakeRaw(const LineSettings& settings, termios& t) {
  const termios before = t;
  cfmakeraw(&t);
  t.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK | IGNPAR | PARMRK);
  t.c_cflag &= ~(CSIZE | CSTOPB | PARENB | PARODD | CRTSCTS | CMSPAR);
  t.c_cflag |= CREAD | CLOCAL | HUPCL;
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  if (settings.speed == 0) {
    // Nor does a close (or a kill) hang up the caller's connection.
    const tcflag_t kept = CSIZE | CSTOPB | PARENB | PARODD | CMSPAR;
    t.c_cflag = (t.c_cflag & ~(kept | HUPCL)) | (before.c_cflag & kept);
    t.c_iflag |= before.c_iflag & (INPCK | IGNPAR);
    cfsetispeed(&t, cfgetispeed(&before));
    cfsetospeed(&t, cfgetospeed(&before));
    return;
  }
  switch (std::clamp(settings.data_bits, 5, 8)) {
    case 5:
      t.c_cflag |= CS5;
      break;
    case 6:
      t.c_cflag |= CS6;
      break;
    case 7:
      t.c_cflag |= CS7;
      break;
    default:
      t.c_cflag |= CS8;
      break;
  }
  if (settings.stop_bits == 2) t.c_cflag |= CSTOPB;
  // The parity code is the UART's line-control field: bit 0 enables parity,
  // bit 1 selects even, bit 2 sticks it.
  if (settings.parity & 1) {
    t.c_cflag |= PARENB;
    if (!(settings.parity & 2)) t.c_cflag |= PARODD;
    if (settings.parity & 4) t.c_cflag |= CMSPAR;
  }
  const speed_t speed = SpeedFor(settings.speed);
  cfsetispeed(&t, speed);
  cfsetospeed(&t, speed);
}

void TtyDevice::Configure(const LineSettings& settings) {
  settings_ = settings;
  if (fd_ < 0) return;
  termios t;
  if (tcgetattr(fd_, &t) != 0) return;
  MakeRaw(settings, t);
  tcsetattr(fd_, TCSANOW, &t);
  rate_ = settings.speed == 1275 || settings.speed == 7512 ? 1200 : settings.speed;
  if (settings.speed == 0) {
    const speed_t now = cfgetospeed(&t);
    rate_ = 1200;
    for (const SpeedEntry& e : kSpeeds)
      if (e.constant == now) rate_ = e.speed;
  }
}

void TtyDevice::SetModemLine(int bit, bool on) {
  if (fd_ < 0 || !modem_lines_) return;
  ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bit);
}

void TtyDevice::SetBreak(bool on) {
  if (fd_ >= 0) ioctl(fd_, on ? TIOCSBRK : TIOCCBRK);
}

int TtyDevice::ModemBits() {
  int bits = 0;
  if (fd_ < 0 || ioctl(fd_, TIOCMGET, &bits) != 0) return 0;
  return bits;
}

bool TtyDevice::Dcd() {
  if (fd_ < 0 || hung_up_) return false;
  return !modem_lines_ || (ModemBits() & TIOCM_CAR);
}

bool TtyDevice::Cts() {
  if (fd_ < 0) return false;
  cts_low_ = modem_lines_ && !(ModemBits() & TIOCM_CTS);
  return !cts_low_;
}

void TtyDevice::NoteTraffic() {
  if (modem_lines_) last_traffic_ms_ = MonotonicMs();
}

int TtyDevice::ModemSampleMs() const {
  if (cts_low_ || MonotonicMs() - last_traffic_ms_ < kQuietAfterMs) return kModemSampleMs;
  return kQuietSampleMs;
}

// Characters a second on the line: 10 bits a character, split speeds at 1200.
uint32_t TtyDevice::CharsPerSecond() const { return std::max<uint32_t>(rate_ / 10, 1); }

int TtyDevice::OutputLimit() const { return std::max<int>(64, static_cast<int>(CharsPerSecond() / 10)); }

void TtyDevice::PollSet(std::vector<pollfd>& fds, int& timeout_ms, bool want_write) {
  timeout_ms = -1;
  if (fd_ < 0) return;
  if (hung_up_) {
    timeout_ms = kHungUpRetryMs;
    return;
  }
  short events = POLLIN;
  if (want_write) {
    int queued = 0;
    if (modem_lines_ && ioctl(fd_, TIOCOUTQ, &queued) == 0 && queued >= OutputLimit()) {
      // The kernel has enough to send: look again when about half has gone.
      timeout_ms = std::max<int>(5, static_cast<int>(queued / 2 * 1000 / CharsPerSecond()));
    } else {
      events |= POLLOUT;
    }
  }
  if (modem_lines_) {
    const int sample = want_write ? kModemSampleMs : ModemSampleMs();
    timeout_ms = timeout_ms < 0 ? sample : std::min(timeout_ms, sample);
  }
  fds.push_back(pollfd{fd_, events, 0});
}

void TtyDevice::Service(const std::vector<pollfd>& fds) {
  if (fd_ < 0) return;
  if (hung_up_) {
    // Still gone? A line that came back (a new pty master cannot, a re-plugged
    // adapter gets a new device) reads normally again.
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 0) >= 0 && !(p.revents & (POLLHUP | POLLERR | POLLNVAL))) hung_up_ = false;
    return;
  }
  for (const pollfd& p : fds) {
    if (p.fd != fd_ || !(p.revents & (POLLHUP | POLLERR | POLLNVAL))) continue;
    // Hung up, perhaps with data still to read: that is taken first.
    int waiting = 0;
    if (ioctl(fd_, FIONREAD, &waiting) != 0 || waiting == 0) HangUp();
  }
}

void TtyDevice::HangUp() { hung_up_ = true; }

size_t TtyDevice::Read(uint8_t* buf, size_t n) {
  if (fd_ < 0 || hung_up_ || n == 0) return 0;
  const ssize_t r = ::read(fd_, buf, n);
  if (r > 0) {
    NoteTraffic();
    return static_cast<size_t>(r);
  }
  // 0 is "nothing yet" (VMIN 0); a hang-up shows in poll() or as EIO.
  if (r < 0 && errno == EIO) HangUp();
  return 0;
}

size_t TtyDevice::Write(const uint8_t* buf, size_t n) {
  if (fd_ < 0 || n == 0) return 0;
  if (hung_up_) return n;  // a UART sends into an unplugged cable all the same
  if (modem_lines_) {
    int queued = 0;
    if (ioctl(fd_, TIOCOUTQ, &queued) == 0) {
      const int room = OutputLimit() - queued;
      if (room <= 0) return 0;
      n = std::min(n, static_cast<size_t>(room));
    }
  }
  const ssize_t r = ::write(fd_, buf, n);
  if (r > 0) {
    NoteTraffic();
    return static_cast<size_t>(r);
  }
  if (r < 0 && errno == EIO) {
    HangUp();
    return n;
  }
  return 0;
}

std::unique_ptr<LineDevice> MakeTtyLine(const std::string& setting, std::string& reason) {
  if (setting.empty()) {
    reason = "no device assigned";
    return nullptr;
  }
  if (setting[0] == '/') return std::make_unique<TtyDevice>(setting);
  reason = "not a device (use a device path)";
  return nullptr;
}

}  // namespace lines
