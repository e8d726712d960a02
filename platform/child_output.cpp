#include "platform/child_output.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/dos.h"

namespace platform {

namespace {

uint64_t MonotonicMs() {
  using namespace std::chrono;
  return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

[[noreturn]] void StartChild(std::vector<char*>& argv, const std::string& dir, int out_fd, size_t max_bytes) {
  ::setpgid(0, 0);
  dos::DefaultSignalsForChild({SIGINT, SIGQUIT, SIGPIPE, SIGTERM, SIGHUP, SIGXFSZ, SIGTTOU});
  const int null_fd = ::open("/dev/null", O_RDWR);
  if (null_fd < 0 || ::dup2(null_fd, 0) < 0 || ::dup2(out_fd, 1) < 0 || ::dup2(null_fd, 2) < 0) ::_exit(127);
  // Nothing of ours (the line, the terminal) is left open in the child.
  ::close_range(3, ~0U, 0);
  // An extractor writing a file of its own is held to the same size.
  const rlimit fsize{static_cast<rlim_t>(max_bytes), static_cast<rlim_t>(max_bytes)};
  ::setrlimit(RLIMIT_FSIZE, &fsize);
  if (::chdir(dir.c_str()) != 0) ::_exit(127);
  ::execvp(argv[0], argv.data());
  ::_exit(127);
}

}  // namespace

CapturedRun RunCaptured(const std::vector<std::string>& args, const std::string& dir, size_t max_bytes,
                        uint64_t timeout_ms, std::string& output) {
  CapturedRun run;
  output.clear();
  if (args.empty()) return run;
  std::vector<std::string> words = args;
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return run;
  const pid_t pid = ::fork();
  if (pid == 0) StartChild(argv, dir, fds[1], max_bytes);
  ::close(fds[1]);
  if (pid < 0) {
    ::close(fds[0]);
    return run;
  }
  ::setpgid(pid, pid);  // also here, so the group exists before any kill
  const uint64_t deadline = MonotonicMs() + timeout_ms;
  char buf[4096];
  for (;;) {
    const uint64_t now = MonotonicMs();
    if (now >= deadline) {
      run.timed_out = true;
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(deadline - now));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) continue;
    const ssize_t got = ::read(fds[0], buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // the end of its output
    const size_t room = max_bytes - output.size();
    output.append(buf, std::min(room, static_cast<size_t>(got)));
    if (static_cast<size_t>(got) > room) {
      run.cut = true;
      break;
    }
  }
  ::close(fds[0]);
  // Whatever it left running goes with it.
  if (run.timed_out || run.cut) ::kill(-pid, SIGKILL);
  // A child that closed its output may still run: it gets the rest of its
  // time, looked at now and then, and is killed after that.
  int status = 0;
  pid_t w = 0;
  for (;;) {
    w = ::waitpid(pid, &status, WNOHANG);
    if (w < 0 && errno == EINTR) continue;
    if (w != 0) break;
    if (MonotonicMs() >= deadline) {
      run.timed_out = true;
      ::kill(-pid, SIGKILL);
      do {
        w = ::waitpid(pid, &status, 0);
      } while (w < 0 && errno == EINTR);
      break;
    }
    ::poll(nullptr, 0, 20);
  }
  ::kill(-pid, SIGKILL);
  if (w == pid) run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

}  // namespace platform
