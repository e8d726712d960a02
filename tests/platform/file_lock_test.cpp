// Files shared by several copies of the program: processes appending to one
// record file, or reading, changing and writing one file, at the same moment
// lose and tear nothing; a kept lock keeps others out until its holder dies.
#include "platform/file_lock.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <vector>

#include "platform/record_file.h"
#include "support/fake_pc.h"

namespace {

using platform::FileLock;
using platform::HeldLock;
using platform::RecordFile;

constexpr size_t kSize = 73;
constexpr int kProcesses = 6;
constexpr int kEach = 60;

class FileLockTest : public FakePcTest {
 protected:
  std::string P(const char* name) { return TempDir() + "/" + name; }
  std::string Get(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Runs work(i) in kProcesses child processes at once; true when all ended well.
  static bool InProcesses(const std::function<bool(int)>& work) {
    int go[2];
    if (::pipe(go) != 0) return false;
    std::vector<pid_t> kids;
    for (int i = 0; i < kProcesses; ++i) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        ::close(go[1]);
        char c;
        (void)!::read(go[0], &c, 1);  // released together
        ::_exit(work(i) ? 0 : 1);
      }
      kids.push_back(pid);
    }
    ::close(go[0]);
    ::close(go[1]);
    bool ok = true;
    for (pid_t pid : kids) {
      int status = 0;
      ok = ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0 && ok;
    }
    return ok;
  }
};

// Record i of process p: its tag, then a filler that shows a torn record.
std::string Rec(int p, int i) {
  char head[16];
  std::snprintf(head, sizeof head, "%02d:%04d", p, i);
  std::string r(kSize, static_cast<char>('a' + p));
  std::memcpy(r.data(), head, std::strlen(head));
  return r;
}

TEST_F(FileLockTest, ProcessesAppendingAtOnceLeaveEveryRecordWholeAndPresent) {
  const std::string path = P("USER.HST");
  ASSERT_TRUE(InProcesses([&](int p) {
    RecordFile file(path, kSize, true);
    for (int i = 0; i < kEach; ++i)
      if (!file.Append(Rec(p, i).data())) return false;
    return true;
  }));
  const std::string data = Get(path);
  ASSERT_EQ(data.size(), kSize * kProcesses * kEach);
  std::set<std::string> seen;
  for (size_t at = 0; at < data.size(); at += kSize) seen.insert(data.substr(at, kSize));
  for (int p = 0; p < kProcesses; ++p)
    for (int i = 0; i < kEach; ++i) EXPECT_EQ(seen.count(Rec(p, i)), 1u) << p << ":" << i;
}

// A counter in a file, read and written back whole by every process: only a
// lock around the read and the write keeps every step.
TEST_F(FileLockTest, ReadChangeWriteUnderTheLockKeepsEveryStep) {
  const std::string path = P("COUNT");
  std::ofstream(path) << 0;
  ASSERT_TRUE(InProcesses([&](int) {
    for (int i = 0; i < kEach; ++i) {
      FileLock lock(path);
      FileLock again(path);  // nested in one thread: no wait for itself
      if (!lock.Held() || !again.Held()) return false;
      long n = 0;
      std::ifstream(path) >> n;
      const std::string temp = path + ".new";
      std::ofstream(temp, std::ios::trunc) << n + 1;
      if (::rename(temp.c_str(), path.c_str()) != 0) return false;  // replaced: the lock is beside it
    }
    return true;
  }));
  long n = 0;
  std::ifstream(path) >> n;
  EXPECT_EQ(n, kProcesses * kEach);
}

TEST_F(FileLockTest, AKeptLockKeepsOthersOutUntilItsHolderDies) {
  const std::string lock = P(".USER.HST.lck.on");
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    HeldLock held;
    const char c = held.TryTake(lock, 12345) ? 'y' : 'n';
    (void)!::write(ready[1], &c, 1);
    for (;;) ::pause();
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  EXPECT_EQ(c, 'y');
  HeldLock mine;
  EXPECT_TRUE(platform::LockHeld(lock, 12345));
  EXPECT_FALSE(mine.TryTake(lock, 12345));
  EXPECT_TRUE(platform::LockHeld(lock, 12345));  // looking took nothing
  EXPECT_FALSE(platform::LockHeld(lock, 12346));  // another name's slot is free
  EXPECT_TRUE(mine.TryTake(lock, 12346));
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  EXPECT_FALSE(platform::LockHeld(lock, 12345));
  HeldLock after;
  EXPECT_TRUE(after.TryTake(lock, 12345));
  ::close(ready[0]);
  ::close(ready[1]);
}

}  // namespace
