/*
 * Runs each accepted caller in a child process of this same program and tracks the children in a
 * table of slots. TakeCaller, on the serial driver's I/O thread, fills a free slot through Spawn;
 * the Watch thread polls the slots' descriptors, reaps ended nodes and frees their places. The
 * slots and flags in N are shared under N.lock, and whoever changes what the watcher must see also
 * wakes it through an eventfd. StartNodes has to come first, and StopNodes ends the nodes and
 * joins the watcher, after which StartNodes may be called again.
 */
#include "host/nodes.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "host/call_guard.h"
#include "host/node_table.h"
#include "lines/call_handoff.h"
#include "platform/node_fe.h"
#include "serial/serial.h"
#include "settings/config.h"

extern char** environ;

namespace {

// Leaving host mode: nodes get this long after TERM before KILL.
constexpr auto kStopGrace = std::chrono::seconds(5);

// One node's place; pid 0 means free. The descriptors are this side's own and are closed in Free.
// gone_ms is monotonic time and stays 0 while the caller is connected, whereas since is wall-clock
// time.
struct Slot {
  pid_t pid = 0;
  int pidfd = -1, sock = -1, keys = -1, notice = -1;
  std::unique_ptr<platform::SharedScreen> screen;
  uint64_t since = 0, gone_ms = 0;
  bool killed = false;
};

struct Nodes {
  std::mutex lock;
  std::condition_variable freed;
  std::vector<Slot> slots;
  std::thread watcher;
  int wake = -1;
  // stopping refuses new callers and lets the watcher end once all slots are free; exiting makes
  // it return at once, whatever still runs.
  bool stopping = false, chat = false, exiting = false;
  uint64_t hung_ms = 60 * 1000;  // a node whose caller has gone gets this long to end by itself
  std::atomic<uint64_t> generation{0};
};
Nodes N;

void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

void Changed() {
  // Counted before the wake, so the screen finds the new number when it looks.
  N.generation.fetch_add(1);
  platform::Fe().Wake();
}

void WakeWatcher() {
  const uint64_t one = 1;
  // Writes add up in the eventfd, so several wakes before the watcher runs cost it one read.
  ssize_t ignored = write(N.wake, &one, sizeof one);
  (void)ignored;
}

// A descriptor at a high number, so the child's dup2 onto 3..6 clobbers none.
int High(int fd) { return fd < 0 ? -1 : fcntl(fd, F_DUPFD_CLOEXEC, 20); }

std::vector<std::string> NodeEnvironment(lines::CallerKind kind) {
  // The "=" belongs to the prefix: with port 1, "ORVANTEX_COM1=" does not also match a setting for
  // COM10. The inherited value is left out so that only the one naming the adopted descriptor
  // remains.
  const std::string com = "ORVANTEX_COM" + std::to_string(PortNumber) + "=";
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    const std::string v = *e;
    if (v.rfind(com, 0) == 0 || v.rfind("ORVANTEX_DISPLAY=", 0) == 0) continue;
    env.push_back(v);
  }
  env.push_back(com + lines::AdoptedModemSetting(lines::ComSetting(PortNumber), kNodeCallerFd, kind));
  return env;
}

// Starts node k for the caller on fd; its descriptors go into slot.
bool Spawn(int k, const lines::Caller& caller, Slot& slot) {
  const int fd = caller.fd;
  // Keys run from here to the node, notices from the node to here. The notice pipe is non-blocking
  // so that the watcher's draining read returns when it is empty.
  int keys[2] = {-1, -1}, notice[2] = {-1, -1};
  const int screen_fd = platform::SharedScreen::Create();
  bool ok = screen_fd >= 0 && pipe2(keys, O_CLOEXEC) == 0 && pipe2(notice, O_CLOEXEC | O_NONBLOCK) == 0;
  // The order must match kNodeCallerFd to kNodeNoticeFd, as entry i lands on descriptor 3 + i:
  // caller 3, keys 4, screen 5, notices 6.
  const int child[4] = {High(fd), High(keys[0]), High(screen_fd), High(notice[1])};
  for (int c : child) ok = ok && c >= 0;
  auto screen = std::make_unique<platform::SharedScreen>();
  ok = ok && screen->Map(screen_fd);
  pid_t pid = -1;
  if (ok) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    // The copies made by dup2 lose close-on-exec and survive into the node; the high-numbered
    // originals close at the exec.
    for (int i = 0; i < 4; ++i) posix_spawn_file_actions_adddup2(&fa, child[i], kNodeCallerFd + i);
    if (!FileNames.HomeDir.empty()) posix_spawn_file_actions_addchdir_np(&fa, FileNames.HomeDir.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Blocked and ignored signals are inherited across exec. Without this reset a node could start
    // deaf to the TERM and HUP that end it.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGCHLD, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGTTOU, SIGTTIN, SIGTSTP})
      sigaddset(&defaults, sig);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    const std::string node_arg = "--node=" + std::to_string(k);
    std::vector<std::string> args = {"orvantex", node_arg};
    if (N.chat) args.push_back("--node-chat");
    std::vector<std::string> env = NodeEnvironment(caller.kind);
    // These point into the strings of args and env, so both vectors must be complete before the
    // pointers are taken and must outlive the spawn.
    std::vector<char*> argv, envp;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (posix_spawn(&pid, "/proc/self/exe", &fa, &attr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
  }
  for (int c : child)
    if (c >= 0) close(c);
  // The node's ends are closed here too: a write end of the notice pipe left open on this side
  // would keep the hang-up from ever showing.
  for (int f : {keys[0], notice[1], screen_fd})
    if (f >= 0) close(f);
  if (pid <= 0) {
    for (int f : {keys[1], notice[0]})
      if (f >= 0) close(f);
    return false;
  }
  // Only this side's write end stops blocking, so a node that reads no keys cannot hold up the
  // sender, which has N.lock.
  fcntl(keys[1], F_SETFL, O_NONBLOCK);
  slot = Slot{};
  slot.pid = pid;
  // Stays -1 where the kernel has no pidfd_open; the watcher then checks for the end once a
  // second.
  slot.pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  // A descriptor of our own on the caller's socket, kept to notice the hang-up.
  slot.sock = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  slot.keys = keys[1];
  slot.notice = notice[0];
  slot.screen = std::move(screen);
  slot.since = WallSeconds();
  return true;
}

// In the serial driver's I/O thread.
bool TakeCaller(const lines::Caller& caller) {
  std::lock_guard<std::mutex> hold(N.lock);
  if (N.stopping) return false;
  for (size_t i = 0; i < N.slots.size(); ++i) {
    if (N.slots[i].pid != 0) continue;
    // Slot 0 is node 1. A failed spawn refuses the caller without trying another place.
    if (!Spawn(static_cast<int>(i) + 1, caller, N.slots[i])) return false;
    WakeWatcher();
    Changed();
    return true;
  }
  return false;
}

// Call with N.lock held and only once the node is known to have ended, or waitpid blocks with the
// lock taken. Until that reaping the pid cannot be reused, so signals sent under the lock reach
// the right process.
void Free(int k, Slot& s) {
  int status = 0;
  while (waitpid(s.pid, &status, 0) < 0 && errno == EINTR) {
  }
  for (int* fd : {&s.pidfd, &s.sock, &s.keys, &s.notice}) CloseFd(*fd);
  s = Slot{};
  FreeNodeEntry(k);
  N.freed.notify_all();
}

// The watcher: node ends, notices, callers gone, and nodes that outlive them.
void Watch() {
  std::vector<pollfd> fds;
  std::vector<std::pair<int, int>> what;  // (slot, 0 pid / 1 notice / 2 socket)
  for (;;) {
    fds.assign(1, pollfd{N.wake, POLLIN, 0});
    // A dummy entry for the wake descriptor keeps what[j] in step with fds[j].
    what.assign(1, {-1, -1});
    int timeout = -1;
    {
      std::lock_guard<std::mutex> hold(N.lock);
      if (N.exiting || (N.stopping && std::all_of(N.slots.begin(), N.slots.end(),
                                                  [](const Slot& s) { return s.pid == 0; })))
        return;
      const uint64_t now = platform::MonotonicMs();
      for (size_t i = 0; i < N.slots.size(); ++i) {
        Slot& s = N.slots[i];
        if (s.pid == 0) continue;
        const int slot = static_cast<int>(i);
        if (s.pidfd >= 0) fds.push_back({s.pidfd, POLLIN, 0}), what.push_back({slot, 0});
        if (s.notice >= 0) fds.push_back({s.notice, POLLIN, 0}), what.push_back({slot, 1});
        // Not polled again once the caller has gone: the condition persists, and poll would return
        // at once every time.
        if (s.sock >= 0 && s.gone_ms == 0) fds.push_back({s.sock, POLLRDHUP, 0}), what.push_back({slot, 2});
        if (s.gone_ms != 0 && !s.killed) {
          // Sleeps no longer than the nearest deadline: gone at 100000 with 60000 allowed and now
          // 130000 gives a wait of 30000 ms.
          const uint64_t at = s.gone_ms + N.hung_ms;
          const int wait = at > now ? static_cast<int>(at - now) : 0;
          if (timeout < 0 || wait < timeout) timeout = wait;
        }
        // Without a pidfd the end is looked for now and then.
        if (s.pidfd < 0 && (timeout < 0 || timeout > 1000)) timeout = 1000;
      }
    }
    int n;
    do {
      n = poll(fds.data(), fds.size(), timeout);
    } while (n < 0 && errno == EINTR);
    bool changed = false;
    // The lock is not held during poll. Only this thread frees slots, so the entries in what still
    // name the same nodes.
    std::lock_guard<std::mutex> hold(N.lock);
    if (fds[0].revents & POLLIN) {
      uint64_t count;
      ssize_t ignored = read(N.wake, &count, sizeof count);
      (void)ignored;
    }
    for (size_t j = 1; j < fds.size(); ++j) {
      auto [slot, kind] = what[j];
      Slot& s = N.slots[static_cast<size_t>(slot)];
      if (s.pid == 0 || fds[j].revents == 0) continue;
      if (kind == 1) {
        char buf[256];
        while (read(s.notice, buf, sizeof buf) > 0) {
        }
        // The node's end is closed; left in the set, it would wake poll without pause.
        if (fds[j].revents & (POLLHUP | POLLERR)) CloseFd(s.notice);
        changed = true;
      } else if (kind == 2) {
        s.gone_ms = platform::MonotonicMs();
      }
    }
    const uint64_t now = platform::MonotonicMs();
    for (size_t i = 0; i < N.slots.size(); ++i) {
      Slot& s = N.slots[i];
      if (s.pid == 0) continue;
      // Zeroed because WNOHANG also returns 0 for a node still running, with si_pid left at 0.
      // WNOWAIT leaves the reaping to Free.
      siginfo_t info{};
      if (waitid(P_PID, static_cast<id_t>(s.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
          info.si_pid == s.pid) {
        Free(static_cast<int>(i) + 1, s);
        changed = true;
      } else if (s.gone_ms != 0 && !s.killed && now >= s.gone_ms + N.hung_ms) {
        // The slot stays taken until a later pass sees the process end.
        kill(s.pid, SIGKILL);
        s.killed = true;
      }
    }
    if (changed) Changed();
  }
}

// The program's end: every node is told to hang up, and the watcher ends.
void HangUpAtExit() {
  lines::SetCallHandoff(nullptr);
  {
    std::lock_guard<std::mutex> hold(N.lock);
    N.exiting = N.stopping = true;
    for (const Slot& slot : N.slots)
      if (slot.pid != 0) kill(slot.pid, SIGHUP);
  }
  WakeWatcher();
  // A thread still joinable when N is destroyed would terminate the program, and a thread cannot
  // join itself.
  if (N.watcher.joinable() && N.watcher.get_id() != std::this_thread::get_id()) N.watcher.join();
}

}  // namespace

bool StartNodes(int count, bool chat) {
  std::lock_guard<std::mutex> hold(N.lock);
  N.hung_ms = HostLimits.HungNodeMs;
  // Already running: only the hung-node limit is renewed, while count and chat are ignored.
  if (N.watcher.joinable()) return true;
  if (N.wake < 0) N.wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (N.wake < 0) return false;
  N.slots.clear();
  N.slots.resize(static_cast<size_t>(count));
  N.stopping = false;
  N.chat = chat;
  ResetNodeTable(count);
  try {
    N.watcher = std::thread(Watch);
  } catch (const std::system_error&) {
    return false;
  }
  // Installed last, when the slots and the watcher are ready for a caller.
  lines::SetCallHandoff(TakeCaller);
  // However this program ends, its callers are hung up with it.
  static bool hang_up_at_exit = false;
  if (!std::exchange(hang_up_at_exit, true)) platform::AtExit(HangUpAtExit);
  return true;
}

void SetNodesChat(bool chat) {
  std::lock_guard<std::mutex> hold(N.lock);
  N.chat = chat;
}

void StopNodes() {
  lines::SetCallHandoff(nullptr);
  std::unique_lock<std::mutex> hold(N.lock);
  if (!N.watcher.joinable()) return;
  N.stopping = true;
  auto none_busy = [] {
    return std::all_of(N.slots.begin(), N.slots.end(), [](const Slot& s) { return s.pid == 0; });
  };
  // TERM first, then KILL for those left, with up to five seconds after each. wait_for releases
  // the lock, which the watcher needs to free the slots.
  for (int sig : {SIGTERM, SIGKILL}) {
    for (Slot& s : N.slots)
      if (s.pid != 0) kill(s.pid, sig);
    WakeWatcher();
    if (N.freed.wait_for(hold, kStopGrace, none_busy)) break;
  }
  // Unlocked before the join, since the watcher must take the lock to see that it may return.
  hold.unlock();
  WakeWatcher();
  N.watcher.join();
}

bool NodesRunning() {
  std::lock_guard<std::mutex> hold(N.lock);
  return N.watcher.joinable() && !N.stopping;
}

int NodeCount() {
  std::lock_guard<std::mutex> hold(N.lock);
  return static_cast<int>(N.slots.size());
}

int NodesBusy() {
  std::lock_guard<std::mutex> hold(N.lock);
  return static_cast<int>(
      std::count_if(N.slots.begin(), N.slots.end(), [](const Slot& s) { return s.pid != 0; }));
}

uint64_t NodesGeneration() { return N.generation.load(); }

std::vector<NodeView> NodeViews() {
  const std::vector<NodeEntry> entries = NodesInUse();
  std::lock_guard<std::mutex> hold(N.lock);
  std::vector<NodeView> out;
  for (size_t i = 0; i < N.slots.size(); ++i) {
    const Slot& s = N.slots[i];
    NodeView v;
    v.node = static_cast<int>(i) + 1;
    v.busy = s.pid != 0;
    v.pid = s.pid;
    v.since = s.since;
    if (v.busy) v.doing = "connecting";
    // Matching the pid as well keeps a former caller's record off a new node, which shows as
    // "connecting" until its own appears.
    for (const NodeEntry& e : entries)
      if (v.busy && e.node == v.node && e.pid == s.pid) v.name = e.name, v.doing = e.doing;
    out.push_back(std::move(v));
  }
  return out;
}

bool NodeBusy(int node) {
  std::lock_guard<std::mutex> hold(N.lock);
  return node >= 1 && node <= static_cast<int>(N.slots.size()) &&
         N.slots[static_cast<size_t>(node) - 1].pid != 0;
}

bool TakeNodeScreen(int node, platform::Video& out, uint64_t& seen) {
  // Holding the lock keeps the watcher from unmapping the screen while it is copied.
  std::lock_guard<std::mutex> hold(N.lock);
  if (node < 1 || node > static_cast<int>(N.slots.size())) return false;
  const Slot& s = N.slots[static_cast<size_t>(node) - 1];
  return s.pid != 0 && s.screen && s.screen->TakeIfChanged(out, seen);
}

bool SendNodeKey(int node, platform::BiosKey key) {
  std::lock_guard<std::mutex> hold(N.lock);
  if (node < 1 || node > static_cast<int>(N.slots.size())) return false;
  return platform::SendKeyToNode(N.slots[static_cast<size_t>(node) - 1].keys, key);
}
