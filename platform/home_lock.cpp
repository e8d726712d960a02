#include "platform/home_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace platform {

bool LockHome(const std::string& path, HomeHolder& holder) {
  // A start-up run again in the same process (tests) has the lock already.
  static std::string held;
  static pid_t held_by = 0;  // a forked child holds nothing
  if (path == held && held_by == ::getpid()) return true;
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return true;
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    // The descriptor stays open: the lock lasts as long as this process. The
    // pid in the file only tells a second copy who holds the home.
    const std::string me = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) == 0 && ::pwrite(fd, me.data(), me.size(), 0) == static_cast<ssize_t>(me.size()))
      ::fsync(fd);
    held = path;
    held_by = ::getpid();
    return true;
  }
  char buf[24] = {};
  const ssize_t got = ::pread(fd, buf, sizeof buf - 1, 0);
  ::close(fd);
  holder = HomeHolder{};
  if (got > 0) holder.pid = std::atoi(buf);
  if (holder.pid > 0) {
    std::ifstream comm("/proc/" + std::to_string(holder.pid) + "/comm");
    std::getline(comm, holder.name);
  }
  return false;
}

}  // namespace platform
