#include "platform/home_lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace {

std::string Read(const std::string& path) {
  std::ifstream f(path);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// One process at a time holds a home; another is refused and told who holds
// it; the file a crashed copy left, with no lock on it, is taken over.
TEST(HomeLock, OneHolderAtATimeAndAStaleFileIsNoLock) {
  const std::string dir = testing::TempDir() + "/home_lock_" + std::to_string(::getpid());
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  const std::string path = dir + "/ORVANTEX.LCK";
  {
    std::ofstream stale(path);
    stale << "999999999\n";
  }
  platform::HomeHolder holder;
  ASSERT_TRUE(platform::LockHome(path, holder));
  EXPECT_EQ(Read(path), std::to_string(::getpid()) + "\n");
  EXPECT_TRUE(platform::LockHome(path, holder));  // this process holds it already
  // Another process is refused and told who holds it.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    platform::HomeHolder other;
    const bool locked = platform::LockHome(path, other);
    const std::string comm = Read("/proc/" + std::to_string(::getppid()) + "/comm");
    ::_exit(locked ? 1 : other.pid != ::getppid() ? 2 : other.name + "\n" != comm ? 3 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // A home where no lock file can be made has nothing to guard.
  EXPECT_TRUE(platform::LockHome(dir + "/no/such/dir/ORVANTEX.LCK", holder));
}

}  // namespace
