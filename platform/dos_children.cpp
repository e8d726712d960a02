// Child processes: running a command line or a program, the limits a child
// runs under, and a child on a terminal of its own with its keeper.
#include <dirent.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/dos.h"
#include "platform/dos_result.h"
#include "platform/pc.h"

namespace platform::dos {

// --- Child processes ---

namespace {

// What RunChild gives its children; kept until changed.
struct ChildSettings {
  uint64_t file_limit = 0;    // RLIMIT_FSIZE; 0 none
  bool keeps_output = false;  // see SetChildKeepsTerminalOutput
  uint64_t time_limit = 0;    // ms a child may run; 0 none
};

ChildSettings& Children() {
  static ChildSettings c;
  return c;
}

}  // namespace

void DefaultSignalsForChild(std::initializer_list<int> signals) {
  struct sigaction dfl;
  std::memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int sig : signals) ::sigaction(sig, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

std::string CommandInterpreter() {
  bool present = false;
  std::string comspec = GetEnv("COMSPEC", &present);
  if (!comspec.empty()) return comspec;
  std::string shell = GetEnv("SHELL");
  return shell.empty() ? std::string("/bin/sh") : shell;
}

int RunCommand(const std::string& line) {
  Fe().Suspend();
  const int result = RunChild({CommandInterpreter(), "-c", line}, {});
  Fe().Resume();
  return result;
}

namespace {

// The process environment with `extra` ("NAME=value") replacing or adding
// entries; built before fork, since the child of a threaded program may only
// make async-signal-safe calls.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    const bool replaced = std::any_of(extra.begin(), extra.end(),
                                      [&](const std::string& x) { return x.substr(0, x.find('=')) == name; });
    if (!replaced) env.push_back(entry);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

std::vector<char*> CPointers(std::vector<std::string>& v) {
  std::vector<char*> p;
  for (std::string& s : v) p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

}  // namespace

void SetChildFileLimit(uint64_t bytes) { Children().file_limit = bytes; }
void SetChildTimeLimit(uint64_t ms) { Children().time_limit = ms; }

namespace {
uint64_t MonotonicMs();
int OpenPidFd(pid_t pid);
bool WaitChild(pid_t pid, int pidfd, int ms, int& status);

// waitpid, but a child stopped by the terminal's keys (Ctrl+Z in its own
// group) is continued: nobody here would ever give it the terminal back,
// and the program would wait for it for good.
pid_t Reap(pid_t pid, int& status, int flags) {
  for (;;) {
    pid_t w;
    do {
      w = ::waitpid(pid, &status, flags | WUNTRACED);
    } while (w < 0 && errno == EINTR);
    if (w != pid || !WIFSTOPPED(status)) return w;
    if (::kill(-pid, SIGCONT) != 0) ::kill(pid, SIGCONT);
  }
}

// The terminal the program runs on, when its keys are the program's (its
// foreground group is ours): -1 otherwise.
int OwnTerminal() {
  return ::isatty(STDIN_FILENO) && ::tcgetpgrp(STDIN_FILENO) == ::getpgrp() ? STDIN_FILENO : -1;
}

// Makes group the terminal's foreground group, from whichever group the
// caller is in (a background group's tcsetpgrp would stop it with SIGTTOU).
void GiveTerminal(int tty, pid_t group) {
  if (tty < 0) return;
  sigset_t ttou, old;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  ::pthread_sigmask(SIG_BLOCK, &ttou, &old);
  ::tcsetpgrp(tty, group);
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

// How long a child past its time gets between TERM and KILL.
constexpr int kChildGraceMs = 2000;
// How long past its grace time a child's keeper gets before it is killed.
constexpr int kKeeperMarginMs = 3000;

// Waits for the child; one still there after limit_ms gets TERM, and KILL
// kChildGraceMs later. 0 waits as long as it runs.
pid_t WaitForChild(pid_t pid, int& status, uint64_t limit_ms) {
  if (limit_ms != 0) {
    const int pidfd = OpenPidFd(pid);
    const uint64_t deadline = MonotonicMs() + limit_ms;
    bool done = false;
    for (uint64_t now; !done && (now = MonotonicMs()) < deadline;)
      done = WaitChild(pid, pidfd, static_cast<int>(std::min<uint64_t>(deadline - now, 1000)), status);
    if (!done) {
      ::kill(pid, SIGTERM);
      const uint64_t kill_at = MonotonicMs() + kChildGraceMs;
      for (uint64_t now; !done && (now = MonotonicMs()) < kill_at;)
        done = WaitChild(pid, pidfd, static_cast<int>(kill_at - now), status);
      if (!done) ::kill(pid, SIGKILL);
    }
    if (pidfd >= 0) ::close(pidfd);
    if (done) return pid;
  }
  return Reap(pid, status, 0);
}
}  // namespace

namespace {

#if defined(__x86_64__)
constexpr uint32_t kAuditArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr uint32_t kAuditArch = AUDIT_ARCH_AARCH64;
#else
constexpr uint32_t kAuditArch = 0;  // unknown: no filter
#endif

// The low 32 bits of a system call argument in seccomp_data.
constexpr uint32_t ArgLow(int i) {
  return static_cast<uint32_t>(offsetof(seccomp_data, args) + sizeof(uint64_t) * i +
                               (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? 0 : 4));
}

// ioctl(fd, TCFLSH, TCOFLUSH or TCIOFLUSH) returns success without doing
// anything; every other call runs as asked.
const sock_filter kKeepOutputFilter[] = {
    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kAuditArch, 0, 7),
    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_ioctl, 0, 5),
    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, ArgLow(1)),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, TCFLSH, 0, 3),
    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, ArgLow(2)),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, TCOFLUSH, 2, 0),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, TCIOFLUSH, 1, 0),
    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | 0),
};

// In the child, before exec: a program that drains its terminal and then
// throws its output away (lrzsz does at exit) would lose its last bytes on a
// pty, whose drain does not wait for the other side to read; on a serial
// line the drain has sent them. Without the filter the child runs as it is.
void KeepTerminalOutput() {
  if (kAuditArch == 0) return;
  const sock_fprog prog{static_cast<unsigned short>(sizeof kKeepOutputFilter / sizeof kKeepOutputFilter[0]),
                        const_cast<sock_filter*>(kKeepOutputFilter)};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return;
  ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog, 0, 0);
}

}  // namespace

void SetChildKeepsTerminalOutput(bool on) { Children().keeps_output = on; }

int RunChild(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  if (args.empty()) return Fail(kFileNotFound), -1;
  const bool keep_output = Children().keeps_output;
  const uint64_t file_limit = Children().file_limit, time_limit = Children().time_limit;
  std::vector<std::string> argv_s = args;
  std::vector<std::string> env_s = ChildEnvironment(env);
  std::vector<char*> argv = CPointers(argv_s);
  std::vector<char*> envp = CPointers(env_s);
  // The child reports a failed exec through this pipe; a successful exec
  // closes it unread.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return FailErrno(), -1;

  // The child owns the terminal: a Ctrl+C typed there is for it, not for us.
  struct sigaction ignore, old_int, old_quit;
  std::memset(&ignore, 0, sizeof ignore);
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGINT, &ignore, &old_int);
  ::sigaction(SIGQUIT, &ignore, &old_quit);

  // It gets the terminal's keys in a group of its own: Ctrl+C and Ctrl+Z
  // reach it, not us (nor whatever started us, such as make).
  const int tty = OwnTerminal();
  int result = -1;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(report[0]);
    ::setpgid(0, 0);
    GiveTerminal(tty, ::getpid());
    DefaultSignalsForChild({SIGINT, SIGQUIT, SIGPIPE, SIGTERM, SIGHUP, SIGXFSZ, SIGTSTP, SIGTTIN, SIGTTOU});
    if (file_limit != 0) {
      const rlimit fsize{static_cast<rlim_t>(file_limit), static_cast<rlim_t>(file_limit)};
      ::setrlimit(RLIMIT_FSIZE, &fsize);
    }
    if (keep_output) KeepTerminalOutput();
    ::execve(argv[0], argv.data(), envp.data());
    const int err = errno;
    ssize_t ignored = ::write(report[1], &err, sizeof err);
    (void)ignored;
    ::_exit(127);
  }
  ::close(report[1]);
  if (pid < 0) {
    FailErrno();
  } else {
    ::setpgid(pid, pid);  // also here: the child may not have run yet
    GiveTerminal(tty, pid);
    int exec_errno = 0;
    ssize_t got;
    do {
      got = ::read(report[0], &exec_errno, sizeof exec_errno);
    } while (got < 0 && errno == EINTR);
    int status = 0;
    const pid_t w = WaitForChild(pid, status, time_limit);
    if (got == static_cast<ssize_t>(sizeof exec_errno)) {
      Fail(FromErrno(exec_errno));
    } else if (w == pid) {
      Ok();
      if (WIFEXITED(status))
        result = WEXITSTATUS(status);
      else if (WIFSIGNALED(status))
        result = 128 + WTERMSIG(status);
    } else {
      FailErrno();
    }
  }
  ::close(report[0]);
  // The keys are ours again, whatever group the child left in front.
  GiveTerminal(tty, ::getpgrp());
  ::sigaction(SIGINT, &old_int, nullptr);
  ::sigaction(SIGQUIT, &old_quit, nullptr);
  return result;
}

namespace {

uint64_t MonotonicMs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

int OpenPidFd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// Waits up to ms for the child to end (on its pidfd when there is one);
// true with its status when it has.
bool WaitChild(pid_t pid, int pidfd, int ms, int& status) {
  pid_t w = Reap(pid, status, WNOHANG);
  if (w == pid || (w < 0 && errno == ECHILD)) return true;
  pollfd p{pidfd, POLLIN, 0};
  ::poll(pidfd >= 0 ? &p : nullptr, pidfd >= 0 ? 1 : 0, ms);
  w = Reap(pid, status, WNOHANG);
  return w == pid || (w < 0 && errno == ECHILD);
}

}  // namespace

// ---- a child on a terminal, and its keeper ----

namespace {

// The keeper runs in a forked copy of this threaded program and never execs,
// so it uses system calls alone (no allocation, no stdio).

constexpr size_t kMaxProcesses = 16384;
pid_t g_procs[kMaxProcesses];
pid_t g_parents[kMaxProcesses];
bool g_mine[kMaxProcesses];

pid_t ParseNumber(const char* s) {
  pid_t n = 0;
  if (*s < '0' || *s > '9') return -1;
  for (; *s >= '0' && *s <= '9'; ++s) n = n * 10 + (*s - '0');
  return *s == 0 ? n : -1;
}

// The parent of /proc/<name>, or -1 when it is gone or a zombie.
pid_t ParentFromProc(const char* name) {
  char path[48] = "/proc/";
  size_t n = 6;
  for (const char* p = name; *p && n < 32; ++p) path[n++] = *p;
  std::memcpy(path + n, "/stat", 6);
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char buf[512];
  const ssize_t got = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (got <= 0) return -1;
  buf[got] = 0;
  // pid (comm) state ppid ...: comm may hold anything, so from the last ')'.
  const char* p = nullptr;
  for (const char* q = buf; *q; ++q)
    if (*q == ')') p = q;
  if (!p || p[1] != ' ' || p[2] == 0 || p[3] != ' ') return -1;
  if (p[2] == 'Z' || p[2] == 'X') return -1;
  pid_t ppid = 0;
  for (p += 4; *p >= '0' && *p <= '9'; ++p) ppid = ppid * 10 + (*p - '0');
  return ppid;
}

// Every living descendant of this process into g_procs (marked in g_mine);
// returns how many there are.
size_t FindDescendants() {
  size_t count = 0;
  const int dir = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return 0;
  alignas(8) char buf[4096];
  for (;;) {
    const long n = ::syscall(SYS_getdents64, dir, buf, sizeof buf);
    if (n <= 0) break;
    for (long off = 0; off < n;) {
      const auto* d = reinterpret_cast<const struct dirent64*>(buf + off);
      off += d->d_reclen;
      const pid_t pid = ParseNumber(d->d_name);
      if (pid <= 0 || count >= kMaxProcesses) continue;
      const pid_t ppid = ParentFromProc(d->d_name);
      if (ppid < 0) continue;
      g_procs[count] = pid;
      g_parents[count] = ppid;
      g_mine[count] = false;
      ++count;
    }
  }
  ::close(dir);
  const pid_t self = ::getpid();
  for (bool grew = true; grew;) {
    grew = false;
    for (size_t i = 0; i < count; ++i) {
      if (g_mine[i]) continue;
      bool mine = g_parents[i] == self;
      for (size_t j = 0; !mine && j < count; ++j) mine = g_mine[j] && g_procs[j] == g_parents[i];
      if (mine) g_mine[i] = grew = true;
    }
  }
  size_t mine = 0;
  for (size_t i = 0; i < count; ++i)
    if (g_mine[i]) g_procs[mine++] = g_procs[i];
  return mine;
}

void SignalDescendants(int sig) {
  const size_t n = FindDescendants();
  for (size_t i = 0; i < n; ++i) ::kill(g_procs[i], sig);
}

// Reaps what has ended without waiting, keeping the status of `child`; false
// when nothing is left to wait for.
bool ReapEnded(pid_t child, bool& child_done, int& status) {
  for (;;) {
    int st = 0;
    const pid_t w = ::waitpid(-1, &st, WNOHANG);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return false;
    if (w == 0) return true;
    if (w == child) child_done = true, status = st;
  }
}

// Everything below the keeper, escaped sessions and groups included (as a
// subreaper it inherits them): HUP, TERM and CONT, then KILL after grace_ms
// to whatever is left, until nothing is.
void EndDescendants(pid_t child, bool& child_done, int& status, int grace_ms) {
  for (int sig : {SIGHUP, SIGTERM, SIGCONT}) SignalDescendants(sig);
  const uint64_t until = MonotonicMs() + static_cast<uint64_t>(grace_ms);
  while (MonotonicMs() < until) {
    if (!ReapEnded(child, child_done, status)) return;
    ::poll(nullptr, 0, 25);
  }
  for (;;) {
    SignalDescendants(SIGKILL);
    int st = 0;
    const pid_t w = ::waitpid(-1, &st, 0);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return;
    if (w == child) child_done = true, status = st;
  }
}

struct TerminalChild {
  char** argv;
  char** envp;
  const char* tty;
};

// The child proper: a session of its own on the terminal, then the program.
[[noreturn]] void StartOnTerminal(const TerminalChild& c, int report) {
  DefaultSignalsForChild({SIGINT, SIGQUIT, SIGPIPE, SIGTERM, SIGHUP, SIGTTOU, SIGTTIN, SIGTSTP, SIGCHLD});
  int err = 0;
  int fd = -1;
  // A session of its own: the terminal becomes its controlling terminal,
  // so a hang-up reaches it, and it is one process group to end.
  if (::setsid() < 0 || (fd = ::open(c.tty, O_RDWR)) < 0 || ::ioctl(fd, TIOCSCTTY, 0) < 0) {
    err = errno;
  } else {
    termios t{};
    if (::tcgetattr(fd, &t) == 0) {
      t.c_iflag = ICRNL | IXON | IXANY | IMAXBEL | BRKINT;
      t.c_oflag = OPOST | ONLCR;
      t.c_lflag = ICANON | ECHO | ECHOE | ECHOK | ECHOCTL | ECHOKE | ISIG | IEXTEN;
      t.c_cflag = (t.c_cflag & ~(CSIZE | PARENB)) | CS8 | CREAD | HUPCL;
      t.c_cc[VINTR] = 3;
      t.c_cc[VQUIT] = 28;
      t.c_cc[VERASE] = 8;
      t.c_cc[VKILL] = 21;
      t.c_cc[VEOF] = 4;
      t.c_cc[VSTART] = 17;
      t.c_cc[VSTOP] = 19;
      t.c_cc[VSUSP] = 26;
      t.c_cc[VMIN] = 1;
      t.c_cc[VTIME] = 0;
      ::tcsetattr(fd, TCSANOW, &t);
    }
    if (::dup2(fd, 0) < 0 || ::dup2(fd, 1) < 0 || ::dup2(fd, 2) < 0) err = errno;
    if (fd > 2) ::close(fd);
  }
  if (err == 0) {
    ::execve(c.argv[0], c.argv, c.envp);
    err = errno;
  }
  ssize_t ignored = ::write(report, &err, sizeof err);
  (void)ignored;
  ::_exit(127);
}

// The keeper: a subreaper between us and the child, so that whatever the
// child starts stays below it, even in a session or group of its own (a
// shell's background job, setsid, a daemon's double fork). When the child
// ends, or we ask with TERM (or die), all of it is ended. Exits with the
// child's code, or 128 + the signal that ended it.
[[noreturn]] void Keep(const TerminalChild& c, int report, int grace_ms, pid_t parent) {
  // Nothing of ours stays open here: a copy of the line or of the pty's
  // master would keep them alive for the child.
  if (report != 3) {
    ::dup2(report, 3);
    ::close(std::exchange(report, 3));
  }
  ::fcntl(report, F_SETFD, FD_CLOEXEC);
  if (::syscall(SYS_close_range, 4u, ~0u, 0u) != 0) {  // a kernel before 5.9
    rlimit files{};
    const rlim_t top =
        ::getrlimit(RLIMIT_NOFILE, &files) == 0 ? std::min<rlim_t>(files.rlim_cur, 65536) : 1024;
    for (rlim_t fd = 4; fd < top; ++fd) ::close(static_cast<int>(fd));
  }
  DefaultSignalsForChild({SIGINT, SIGQUIT, SIGPIPE, SIGTERM, SIGHUP, SIGTTOU, SIGTTIN, SIGTSTP, SIGCHLD});
  sigset_t wake;
  sigemptyset(&wake);
  for (int sig : {SIGCHLD, SIGTERM, SIGHUP}) sigaddset(&wake, sig);
  ::sigprocmask(SIG_BLOCK, &wake, nullptr);
  ::setpgid(0, 0);  // our Ctrl-C and the like are not its business
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  const pid_t child = ::getppid() == parent ? ::fork() : -1;
  if (child == 0) StartOnTerminal(c, report);
  if (child < 0) {
    const int err = errno != 0 ? errno : ESRCH;
    ssize_t ignored = ::write(report, &err, sizeof err);
    (void)ignored;
    ::_exit(127);
  }
  ::close(report);
  int status = 0;
  bool child_done = false;
  while (ReapEnded(child, child_done, status) && !child_done) {
    const int sig = ::sigwaitinfo(&wake, nullptr);
    if (sig == SIGTERM || sig == SIGHUP || ::getppid() != parent) break;
  }
  EndDescendants(child, child_done, status, grace_ms);
  if (child_done && WIFEXITED(status)) ::_exit(WEXITSTATUS(status));
  if (child_done && WIFSIGNALED(status)) ::_exit(128 + WTERMSIG(status));
  ::_exit(128 + SIGKILL);
}

}  // namespace

int RunChildOnTerminal(const std::vector<std::string>& args, const std::vector<std::string>& env,
                       const std::string& tty, ChildWatch& watch) {
  watch.ended = false;
  if (args.empty()) return Fail(kFileNotFound), -1;
  std::vector<std::string> argv_s = args;
  std::vector<std::string> env_s = ChildEnvironment(env);
  std::vector<char*> argv = CPointers(argv_s);
  std::vector<char*> envp = CPointers(env_s);
  const TerminalChild child{argv.data(), envp.data(), tty.c_str()};
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return FailErrno(), -1;

  const pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(report[0]);
    Keep(child, report[1], watch.grace_ms, parent);
  }
  ::close(report[1]);
  if (pid < 0) {
    ::close(report[0]);
    return FailErrno(), -1;
  }
  int exec_errno = 0;
  ssize_t got;
  do {
    got = ::read(report[0], &exec_errno, sizeof exec_errno);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);

  const int pidfd = OpenPidFd(pid);
  int status = 0;
  bool done = false;
  uint64_t absent_since = 0;
  bool hung_up = false;
  while (!(done = WaitChild(pid, pidfd, watch.poll_ms, status))) {
    if (!watch.present) continue;
    const uint64_t now = MonotonicMs();
    // Once hung up the line is gone for the child, whatever comes back.
    if (!hung_up && watch.present()) {
      absent_since = 0;
      continue;
    }
    if (absent_since == 0) absent_since = now;
    const uint64_t absent = now - absent_since;
    if (!hung_up && absent > static_cast<uint64_t>(watch.hang_up_ms)) {
      hung_up = true;
      if (watch.hang_up) watch.hang_up();
    }
    if (absent > static_cast<uint64_t>(watch.absent_ms)) {
      watch.ended = true;
      break;
    }
  }
  if (!done) {
    // The keeper ends what is left in its grace time; past that (and a
    // margin) it is killed itself.
    ::kill(pid, SIGTERM);
    const uint64_t kill_at = MonotonicMs() + static_cast<uint64_t>(watch.grace_ms) + kKeeperMarginMs;
    for (uint64_t now; !done && (now = MonotonicMs()) < kill_at;)
      done = WaitChild(pid, pidfd, static_cast<int>(kill_at - now), status);
    if (!done) {
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
  }
  if (pidfd >= 0) ::close(pidfd);
  if (got == static_cast<ssize_t>(sizeof exec_errno)) return Fail(FromErrno(exec_errno)), -1;
  Ok();
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace platform::dos
