#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <map>

namespace platform {
namespace {

struct Hold {
  int fd = -1;
  int depth = 0;
};

// Per thread: the locks this thread holds, so a nested lock on the same file
// does not wait for itself. flock locks belong to an open file, so another
// thread's own open waits like another process.
thread_local std::map<std::string, Hold> t_holds;

int OpenLockFile(const std::string& lock_path) {
  int fd;
  do {
    fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

bool Flock(int fd, int op) {
  while (::flock(fd, op) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

}  // namespace

std::string LockPathOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  return dir + "." + path.substr(slash == std::string::npos ? 0 : slash + 1) + ".lck";
}

FileLock::FileLock(const std::string& path) : key_(LockPathOf(path)) {
  Hold& h = t_holds[key_];
  if (h.depth > 0) {
    ++h.depth;
    held_ = true;
    return;
  }
  const int saved = errno;
  h.fd = OpenLockFile(key_);
  if (h.fd >= 0 && !Flock(h.fd, LOCK_EX)) {
    ::close(h.fd);
    h.fd = -1;
  }
  errno = saved;
  if (h.fd < 0) {
    t_holds.erase(key_);
    return;
  }
  h.depth = 1;
  held_ = true;
}

FileLock::~FileLock() {
  if (!held_) return;
  auto it = t_holds.find(key_);
  if (it == t_holds.end()) return;
  if (--it->second.depth > 0) return;
  const int saved = errno;
  ::close(it->second.fd);  // closing lets go of the lock
  errno = saved;
  t_holds.erase(it);
}

// Kept locks are open-file-description record locks: another can look at
// one (F_OFD_GETLK) without taking it, so looking never makes a taker fail.
static struct flock Slot(short type, int64_t slot) {
  struct flock l {};
  l.l_type = type;
  l.l_whence = SEEK_SET;
  l.l_start = static_cast<off_t>(slot);
  l.l_len = 1;
  return l;
}

bool HeldLock::TryTake(const std::string& lock_path, int64_t slot) {
  Release();
  const int fd = OpenLockFile(lock_path);
  if (fd < 0) return false;
  struct flock l = Slot(F_WRLCK, slot);
  if (::fcntl(fd, F_OFD_SETLK, &l) != 0) {
    ::close(fd);
    return false;
  }
  fd_ = fd;
  return true;
}

void HeldLock::Release() {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
}

bool LockHeld(const std::string& lock_path, int64_t slot) {
  const int fd = ::open(lock_path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  struct flock l = Slot(F_WRLCK, slot);
  const bool looked = ::fcntl(fd, F_OFD_GETLK, &l) == 0;
  ::close(fd);
  return looked && l.l_type != F_UNLCK;
}

}  // namespace platform
