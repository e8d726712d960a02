/*
 * Creates a raw pseudo-terminal pair, moves bytes through its master and keeps the slave open as
 * well. The held slave is what lets Unread and TakeUnread look at the child's pending input.
 * HangUp gives up the master alone, while Close drops both ends and the path.
 */
#include "platform/pty.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {
namespace {

void MakeRaw(int fd) {
  termios t;
  if (::tcgetattr(fd, &t) != 0) return;
  ::cfmakeraw(&t);
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  ::tcsetattr(fd, TCSANOW, &t);
}

}  // namespace

PtyPair::~PtyPair() { Close(); }

bool PtyPair::Open(std::string& reason) {
  Close();
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  char name[128];
  // The slave can be opened only after grantpt and unlockpt, so the order matters. On failure
  // errno is read before Close, which may change it.
  if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0 ||
      ::ptsname_r(master_, name, sizeof name) != 0) {
    reason = std::strerror(errno);
    Close();
    return false;
  }
  path_ = name;
  slave_ = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (slave_ < 0) {
    reason = path_ + ": " + std::strerror(errno);
    Close();
    return false;
  }
  // The mode belongs to the terminal, not to this descriptor, so a child opening the path finds it
  // raw.
  MakeRaw(slave_);
  return true;
}

void PtyPair::Close() {
  if (master_ >= 0) ::close(master_);
  if (slave_ >= 0) ::close(slave_);
  master_ = slave_ = -1;
  path_.clear();
}

size_t PtyPair::Read(uint8_t* buf, size_t n) {
  if (master_ < 0 || n == 0) return 0;
  ssize_t r;
  do {
    r = ::read(master_, buf, n);
  } while (r < 0 && errno == EINTR);
  // End of file and errors such as EAGAIN also count as 0 bytes.
  return r > 0 ? static_cast<size_t>(r) : 0;
}

size_t PtyPair::Write(const uint8_t* buf, size_t n) {
  if (master_ < 0 || n == 0) return 0;
  ssize_t r;
  do {
    r = ::write(master_, buf, n);
  } while (r < 0 && errno == EINTR);
  return r > 0 ? static_cast<size_t>(r) : 0;
}

size_t PtyPair::Unread() const {
  int n = 0;
  if (slave_ < 0 || ::ioctl(slave_, FIONREAD, &n) != 0 || n < 0) return 0;
  return static_cast<size_t>(n);
}

void PtyPair::HangUp() {
  if (master_ >= 0) ::close(master_);
  master_ = -1;
}

// Call it before HangUp: with the master closed it returns nothing. The slave is non-blocking, so
// the loop ends once the queue is empty.
std::string PtyPair::TakeUnread() {
  std::string out;
  if (slave_ < 0 || master_ < 0) return out;
  MakeRaw(slave_);
  char buf[4096];
  for (;;) {
    const ssize_t r = ::read(slave_, buf, sizeof buf);
    if (r > 0) {
      out.append(buf, static_cast<size_t>(r));
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    break;
  }
  return out;
}

}  // namespace platform
