// The printer: the print command behind a pipe that is fed without blocking.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/dos_result.h"
#include "platform/pc.h"

namespace platform::dos {

// --- Printer ---

namespace {

// The printer pipe: a child running the print command, fed through fd
// (non-blocking) from a buffer of what it has not taken yet.
struct PrinterState {
  int printer_fd = -1;
  pid_t printer_pid = -1;
  std::string printer_buf;
  uint64_t printer_taken_ms = 0;  // when the command last took bytes
  bool printer_full = false;      // the last hand-over left bytes behind
  // Commands that had all their input but were still at work when their job
  // was ended; reaped when they are done.
  std::vector<pid_t> printer_strays;
};

PrinterState& Printer() {
  static PrinterState s;
  return s;
}

// A print command that reads nothing must not stop the program: what it has
// not taken waits here, up to this much (a few screens of text), and one that
// takes nothing for printer_stall_ms is given up.
constexpr size_t kPrinterBufferMax = 1024 * 1024;
constexpr uint64_t kPrinterRoomWaitMs = 100;
// How long the end of a job waits for the command to finish (so its exit
// status can tell a failure) before leaving it to its work.
constexpr uint64_t kPrinterExitWaitMs = 1000;
uint64_t printer_stall_ms = 5000;  // changed only by tests

// The print command runs in real time, whatever clock the program has.
uint64_t PrinterClockMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec / 1000000);
}
// Text is handed on in blocks of this size, or at a line end.
constexpr size_t kPrinterBlock = 4096;

// Whether an executable of this name is in one of $PATH's directories.
bool OnPath(const std::string& name) {
  const std::string path = GetEnv("PATH");
  size_t start = 0;
  while (start <= path.size()) {
    size_t colon = path.find(':', start);
    std::string dir = path.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    if (dir.empty()) dir = ".";
    if (::access((dir + "/" + name).c_str(), X_OK) == 0) return true;
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return false;
}

// Ends the print command without waiting for it to finish reading: its
// whole process group, as the command line may have started more.
void AbandonPrinter() {
  PrinterState& s = Printer();
  if (s.printer_fd >= 0) ::close(s.printer_fd);
  s.printer_fd = -1;
  std::string().swap(s.printer_buf);
  s.printer_full = false;
  if (s.printer_pid > 0) {
    ::kill(-s.printer_pid, SIGKILL);
    while (::waitpid(s.printer_pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  s.printer_pid = -1;
}

// Hands the command what the pipe takes without blocking; false when the
// command has gone (the pipe is closed at its end).
bool DrainPrinter() {
  PrinterState& s = Printer();
  // A print command that ended must not take the program with it (SIGPIPE).
  struct sigaction ignore, old_pipe;
  std::memset(&ignore, 0, sizeof ignore);
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &old_pipe);
  bool ok = true;
  size_t done = 0;
  while (done < s.printer_buf.size()) {
    ssize_t w = ::write(s.printer_fd, s.printer_buf.data() + done, s.printer_buf.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (w <= 0) {
      ok = false;
      break;
    }
    done += static_cast<size_t>(w);
  }
  ::sigaction(SIGPIPE, &old_pipe, nullptr);
  if (done > 0) s.printer_taken_ms = PrinterClockMs();
  s.printer_buf.erase(0, done);
  s.printer_full = !s.printer_buf.empty();
  return ok;
}

bool PrinterGone() {
  AbandonPrinter();
  return Fail(kCritWriteFault);
}

bool StartPrinter() {
  PrinterState& s = Printer();
  std::erase_if(s.printer_strays, [](pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) != 0; });
  bool present = false;
  std::string cmd = GetEnv("ORVANTEX_PRINTER", &present);
  if (!present) {
    // The default print command only when the machine has one.
    if (!OnPath("lpr")) return Fail(kCritWriteFault);
    cmd = "lpr";
  }
  if (cmd.empty()) return Fail(kCritWriteFault);
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return Fail(kCritWriteFault);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    ::dup2(fds[0], STDIN_FILENO);
    int devnull = ::open("/dev/null", O_WRONLY);
    if (devnull >= 0) {
      ::dup2(devnull, STDOUT_FILENO);
      ::dup2(devnull, STDERR_FILENO);
    }
    DefaultSignalsForChild({SIGINT, SIGQUIT, SIGPIPE, SIGTERM, SIGHUP, SIGTTOU});
    ::execl("/bin/sh", "/bin/sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[0]);
  if (pid < 0) {
    ::close(fds[1]);
    return Fail(kCritWriteFault);
  }
  ::setpgid(pid, pid);  // also here: the child may not have run yet
  ::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK);
  s.printer_fd = fds[1];
  s.printer_pid = pid;
  s.printer_taken_ms = PrinterClockMs();
  return true;
}

}  // namespace

void SetPrinterStallMs(uint64_t ms) { printer_stall_ms = ms; }

bool PrinterWrite(const std::string& data) {
  PrinterState& s = Printer();
  if (s.printer_fd < 0 && !StartPrinter()) return false;
  // A command that keeps up but was not scheduled for a moment gets a moment
  // to make room; one that has stopped taking, or gone, is not responding.
  if (s.printer_buf.size() + data.size() > kPrinterBufferMax) {
    const uint64_t until = PrinterClockMs() + kPrinterRoomWaitMs;
    for (;;) {
      if (!DrainPrinter()) return PrinterGone();
      if (s.printer_buf.size() + data.size() <= kPrinterBufferMax) break;
      const uint64_t now = PrinterClockMs();
      if (now >= until) return PrinterGone();
      pollfd p{s.printer_fd, POLLOUT, 0};
      ::poll(&p, 1, static_cast<int>(until - now));
    }
  }
  if (s.printer_full && PrinterClockMs() - s.printer_taken_ms >= printer_stall_ms &&
      (!DrainPrinter() || s.printer_full))
    return PrinterGone();
  s.printer_buf += data;
  const bool line_end = !data.empty() && data.back() == '\n';
  if ((line_end || s.printer_buf.size() >= kPrinterBlock) && !DrainPrinter()) return PrinterGone();
  return Ok();
}

bool ClosePrinter() {
  PrinterState& s = Printer();
  if (s.printer_fd < 0) return Ok();
  // What is still buffered goes out while the command keeps taking it.
  // A command that had already stopped taking gets no fresh wait.
  const uint64_t since = s.printer_full ? s.printer_taken_ms : PrinterClockMs();
  for (;;) {
    if (!DrainPrinter()) return PrinterGone();
    if (s.printer_buf.empty()) break;
    const uint64_t waited = PrinterClockMs() - std::max(s.printer_taken_ms, since);
    if (waited >= printer_stall_ms) {
      AbandonPrinter();
      return Fail(kCritWriteFault);
    }
    pollfd p{s.printer_fd, POLLOUT, 0};
    ::poll(&p, 1, static_cast<int>(std::min<uint64_t>(printer_stall_ms - waited, 100)));
  }
  ::close(s.printer_fd);
  s.printer_fd = -1;
  std::string().swap(s.printer_buf);
  int status = 0;
  pid_t w = 0;
  const uint64_t start = PrinterClockMs();
  for (;;) {
    w = ::waitpid(s.printer_pid, &status, WNOHANG);
    if (w != 0 && !(w < 0 && errno == EINTR)) break;
    if (PrinterClockMs() - start >= kPrinterExitWaitMs) {
      // It has the whole job and is still at it: that is no failure.
      s.printer_strays.push_back(s.printer_pid);
      s.printer_pid = -1;
      return Ok();
    }
    ::poll(nullptr, 0, 10);
  }
  s.printer_pid = -1;
  if (w < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return Fail(kCritWriteFault);
  return Ok();
}

}  // namespace platform::dos
