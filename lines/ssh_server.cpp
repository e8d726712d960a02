// The answering side of SSH: the host key, and one thread per call that
// takes the caller through key exchange and log-on to a shell, then pumps
// bytes between the channel and the modem's end of a socket pair.
#include "lines/ssh_server.h"

#include <fcntl.h>
#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <libssh/server.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace lines::modem {

namespace {

constexpr size_t kChunk = 16 * 1024;
// Received data the board has not taken yet; past it the channel's window
// holds the caller back.
constexpr size_t kToBoardMax = 64 * 1024;
// How long the last words and the close may take to go out to a caller who
// has stopped reading.
constexpr int kFlushLimitMs = 5000;
// Callers turned away at once; more are just disconnected.
constexpr int kTurnAwayMax = 4;

std::atomic<int> turning_away{0};

// The calls' threads, and their stop at the program's end, before the crypto
// library under libssh cleans up in an exit handler of its own: the
// program's exit actions hang the line up first, and a thread closing its
// call then would crash. A thread told to stop ends its call at once,
// without waiting for the caller to take the close.
struct Threads {
  std::mutex lock;
  std::condition_variable ended;
  int running = 0;
  bool stopping = false;
  std::atomic<bool> leave{false};  // what the threads read
  int stop[2] = {-1, -1};          // readable once the program ends
  pid_t owner = -1;                // a forked child has none of the threads
};
Threads threads;
constexpr auto kStopWait = std::chrono::seconds(2);

void StopCalls() {
  if (getpid() != threads.owner) return;
  std::unique_lock<std::mutex> hold(threads.lock);
  threads.stopping = true;
  threads.leave = true;
  char one = 1;
  if (threads.stop[1] >= 0) {
    [[maybe_unused]] ssize_t w = write(threads.stop[1], &one, 1);
  }
  threads.ended.wait_for(hold, kStopWait, [] { return threads.running == 0; });
}

bool Leaving() { return threads.leave.load(); }

// Made at the first call. Exit handlers run last first, and the crypto
// library registers its clean-up when first used, which may be in a call's
// key exchange: a throwaway key uses it before ours is registered.
bool ThreadsReady() {
  static const bool ready = [] {
    if (pipe2(threads.stop, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    threads.owner = getpid();
    ssh_key scratch = nullptr;
    if (ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &scratch) == SSH_OK) ssh_key_free(scratch);
    return std::atexit(StopCalls) == 0;
  }();
  return ready;
}

int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// An encrypted key would make libssh ask for a passphrase on the terminal.
int NoPassphrase(const char*, char*, size_t, int, int, void*) { return -1; }

// The file by its name only (it is in the home), so the line fits the error
// box.
std::string KeyName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

std::string SystemReason(const std::string& path, const char* what) {
  return KeyName(path) + ": cannot " + what + ": " + std::strerror(errno);
}

bool ReadKeyFile(const std::string& path, std::string& text, std::string& reason) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return reason = SystemReason(path, "read"), false;
  char buf[4096];
  ssize_t got;
  while ((got = read(fd, buf, sizeof buf)) > 0 && text.size() < 64 * 1024) text.append(buf, size_t(got));
  const int err = errno;
  close(fd);
  errno = err;
  if (got < 0) return reason = SystemReason(path, "read"), false;
  return true;
}

bool UsableKey(const std::string& text) {
  ssh_key key = nullptr;
  const bool ok = ssh_pki_import_privkey_base64(text.c_str(), nullptr, NoPassphrase, nullptr, &key) == SSH_OK;
  if (key != nullptr) ssh_key_free(key);
  return ok;
}

// Written beside the key's place and linked there only when whole, so a crash
// leaves no key or a complete one, and a key someone made meanwhile stays.
bool WriteNewKey(const std::string& path, const std::string& text, std::string& reason) {
  const std::string tmp = path + ".new" + std::to_string(getpid());
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return reason = SystemReason(path, "make"), false;
  size_t done = 0;
  while (done < text.size()) {
    ssize_t w = write(fd, text.data() + done, text.size() - done);
    if (w <= 0) break;
    done += size_t(w);
  }
  bool ok = done == text.size() && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  if (ok && link(tmp.c_str(), path.c_str()) != 0 && errno != EEXIST)
    ok = rename(tmp.c_str(), path.c_str()) == 0;
  if (!ok) reason = SystemReason(path, "write");
  unlink(tmp.c_str());
  if (!ok) return false;
  const std::string dir = path.find('/') == std::string::npos ? "." : path.substr(0, path.rfind('/') + 1);
  int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    fsync(dfd);
    close(dfd);
  }
  return true;
}

// One call, from the first byte of key exchange to the close.
class Call {
 public:
  Call(int tcp, int board, std::string key, std::string busy, int limit_ms)
      : tcp_(tcp),
        board_(board),
        key_(std::move(key)),
        busy_(std::move(busy)),
        deadline_(NowMs() + limit_ms) {}
  ~Call() {
    if (event_ != nullptr) {
      ssh_event_remove_session(event_, session_);
      ssh_event_free(event_);
    }
    if (channel_ != nullptr) ssh_channel_free(channel_);
    if (session_ != nullptr) ssh_free(session_);
    if (bind_ != nullptr) ssh_bind_free(bind_);
    if (tcp_ >= 0) close(tcp_);
    if (board_ >= 0) close(board_);
  }

  void Run() {
    if (!Start() || !LogOn() || Leaving()) return;
    if (board_ < 0) {
      ssh_channel_write(channel_, busy_.data(), uint32_t(busy_.size()));
      return Close();
    }
    if (Pump() && !Leaving()) Close();
  }

 private:
  bool Start() {
    bind_ = ssh_bind_new();
    session_ = ssh_new();
    if (bind_ == nullptr || session_ == nullptr) return false;
    int quiet = SSH_LOG_NOLOG;
    ssh_bind_options_set(bind_, SSH_BIND_OPTIONS_LOG_VERBOSITY, &quiet);
    ssh_key key = nullptr;
    if (ssh_pki_import_privkey_base64(key_.c_str(), nullptr, NoPassphrase, nullptr, &key) != SSH_OK)
      return false;
    if (ssh_bind_options_set(bind_, SSH_BIND_OPTIONS_IMPORT_KEY, key) != SSH_OK) {  // the bind owns it now
      ssh_key_free(key);
      return false;
    }
    // The session closes its own copy of the socket; ours is closed at the end.
    int own = fcntl(tcp_, F_DUPFD_CLOEXEC, 0);
    if (own < 0) return false;
    fcntl(own, F_SETFL, fcntl(own, F_GETFL) | O_NONBLOCK);  // an adopted socket may come blocking
    if (ssh_bind_accept_fd(bind_, session_, own) != SSH_OK) return false;
    ssh_options_set(session_, SSH_OPTIONS_LOG_VERBOSITY, &quiet);
    server_callbacks_.userdata = this;
    server_callbacks_.auth_none_function = AuthNone;
    server_callbacks_.auth_password_function = AuthPassword;
    server_callbacks_.channel_open_request_session_function = OpenSession;
    ssh_callbacks_init(&server_callbacks_);
    ssh_set_server_callbacks(session_, &server_callbacks_);
    channel_callbacks_.userdata = this;
    channel_callbacks_.channel_pty_request_function = Pty;
    channel_callbacks_.channel_pty_window_change_function = WindowChange;
    channel_callbacks_.channel_shell_request_function = Shell;
    ssh_callbacks_init(&channel_callbacks_);
    ssh_set_message_callback(session_, Unhandled, this);
    ssh_set_auth_methods(session_,
                         SSH_AUTH_METHOD_NONE | SSH_AUTH_METHOD_PASSWORD | SSH_AUTH_METHOD_INTERACTIVE);
    ssh_set_blocking(session_, 0);
    return true;
  }

  // Key exchange, log-on and the session channel up to its shell, within
  // the time limit.
  bool LogOn() {
    for (;;) {
      const int rc = ssh_handle_key_exchange(session_);
      if (rc == SSH_OK) break;
      if (rc != SSH_AGAIN || !Wait(0, Left())) return false;
    }
    event_ = ssh_event_new();
    if (event_ == nullptr || ssh_event_add_session(event_, session_) != SSH_OK) return false;
    while (!shell_) {
      if (CallerGone() || !Wait(0, Left())) return false;
      if (ssh_event_dopoll(event_, 0) == SSH_ERROR) return false;
    }
    return true;
  }

  int Left() const { return int(std::max<int64_t>(0, deadline_ - NowMs())); }

  bool CallerGone() const {
    return (ssh_get_status(session_) & (SSH_CLOSED | SSH_CLOSED_ERROR)) != 0 ||
           (channel_ != nullptr && (ssh_channel_is_eof(channel_) || ssh_channel_is_closed(channel_)));
  }

  // Waits for the caller's socket and, with `board_events`, the board's end
  // (whose hang-up always counts). False on the time limit or the board's
  // hang-up; `board_revents_` holds what the board's end showed.
  bool Wait(short board_events, int timeout_ms, bool caller = true) {
    pollfd fds[3];
    nfds_t n = 0;
    fds[n++] = {threads.stop[0], POLLIN, 0};
    if (caller) {
      short ev = POLLIN;
      if (ssh_get_poll_flags(session_) & SSH_WRITE_PENDING) ev |= POLLOUT;
      fds[n++] = {tcp_, ev, 0};
    }
    // Once the board has hung up its end shows it at every poll: it is
    // left out then until what it wrote before can be read.
    const nfds_t board_at = n;
    const bool board = board_ >= 0 && (board_events != 0 || !board_hung_up_);
    if (board) fds[n++] = {board_, board_events, 0};
    int rc;
    do {
      rc = poll(fds, n, timeout_ms);
    } while (rc < 0 && errno == EINTR);
    board_revents_ = board ? fds[board_at].revents : 0;
    if (fds[0].revents != 0) return false;  // the program is ending
    if (board_revents_ & (POLLHUP | POLLERR)) board_hung_up_ = true;
    if (rc == 0) return false;
    return !(board_revents_ & (POLLHUP | POLLERR)) || (board_revents_ & POLLIN);
  }

  // Data both ways until one side ends. True when the board hung up (the
  // caller is told), false when the caller went.
  bool Pump() {
    char buf[kChunk];
    for (;;) {
      while (to_board_.size() < kToBoardMax) {
        const uint32_t want = uint32_t(std::min(sizeof buf, kToBoardMax - to_board_.size()));
        const int got = ssh_channel_read_nonblocking(channel_, buf, want, 0);
        if (got <= 0) break;
        to_board_.append(buf, size_t(got));
      }
      while (!to_board_.empty()) {
        const ssize_t sent = send(board_, to_board_.data(), to_board_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
          to_board_.erase(0, size_t(sent));
          continue;
        }
        if (sent < 0 && (errno == EAGAIN || errno == EINTR)) break;
        return true;  // the board's end is gone
      }
      const bool gone = CallerGone();
      if (gone && to_board_.empty() && ssh_channel_poll(channel_, 0) <= 0) return false;
      // The board is read only while the caller can take more.
      const bool take = !gone && ssh_channel_window_size(channel_) > 0 &&
                        !(ssh_get_poll_flags(session_) & SSH_WRITE_PENDING);
      const short board_events = short((take ? POLLIN : 0) | (to_board_.empty() ? 0 : POLLOUT));
      if (!Wait(board_events, -1, !gone)) return true;
      if (!gone && ssh_event_dopoll(event_, 0) == SSH_ERROR && !CallerGone()) return false;
      if (take && (board_revents_ & POLLIN)) {
        const size_t room = std::min<size_t>(sizeof buf, ssh_channel_window_size(channel_));
        const ssize_t got = recv(board_, buf, room, MSG_DONTWAIT);
        if (got == 0) return true;
        if (got > 0 && ssh_channel_write(channel_, buf, uint32_t(got)) == SSH_ERROR) return false;
      }
    }
  }

  // The board's end of the call: the channel and the session close after
  // what was sent has gone out (or the flush time is up).
  void Close() {
    ssh_channel_request_send_exit_status(channel_, 0);
    ssh_channel_send_eof(channel_);
    ssh_channel_close(channel_);
    const int64_t until = NowMs() + kFlushLimitMs;
    while ((ssh_get_poll_flags(session_) & SSH_WRITE_PENDING) && !CallerGone()) {
      const int left = int(std::max<int64_t>(0, until - NowMs()));
      if (left == 0 || !Wait(0, left)) break;
      if (ssh_event_dopoll(event_, 0) == SSH_ERROR) break;
    }
    if (Leaving()) return;
    ssh_channel_free(channel_);  // before the disconnect, which frees it too
    channel_ = nullptr;
    ssh_disconnect(session_);
  }

  // The board does its own log-on: whatever SSH offers gets in.
  static int AuthNone(ssh_session, const char*, void*) { return SSH_AUTH_SUCCESS; }
  static int AuthPassword(ssh_session, const char*, const char*, void*) { return SSH_AUTH_SUCCESS; }
  // What the callbacks above do not cover: keyboard-interactive gets in at
  // once, with no prompts; anything else gets libssh's refusal.
  static int Unhandled(ssh_session, ssh_message m, void*) {
    if (ssh_message_type(m) != SSH_REQUEST_AUTH || ssh_message_subtype(m) != SSH_AUTH_METHOD_INTERACTIVE)
      return 1;
    ssh_message_auth_reply_success(m, 0);
    return 0;
  }

  static ssh_channel OpenSession(ssh_session session, void* self) {
    Call* call = static_cast<Call*>(self);
    if (call->channel_ != nullptr) return nullptr;  // one channel per call
    call->channel_ = ssh_channel_new(session);
    if (call->channel_ != nullptr) ssh_set_channel_callbacks(call->channel_, &call->channel_callbacks_);
    return call->channel_;
  }
  // The board draws for 80 columns whatever the caller's window is.
  static int Pty(ssh_session, ssh_channel, const char*, int, int, int, int, void*) { return 0; }
  static int WindowChange(ssh_session, ssh_channel, int, int, int, int, void*) { return 0; }
  static int Shell(ssh_session, ssh_channel, void* self) {
    Call* call = static_cast<Call*>(self);
    if (call->shell_) return 1;
    call->shell_ = true;
    return 0;
  }

  int tcp_;
  int board_;  // -1 when the caller is turned away
  std::string key_;
  std::string busy_;
  int64_t deadline_;
  ssh_bind bind_ = nullptr;
  ssh_session session_ = nullptr;
  ssh_event event_ = nullptr;
  ssh_channel channel_ = nullptr;
  ssh_server_callbacks_struct server_callbacks_{};
  ssh_channel_callbacks_struct channel_callbacks_{};
  bool shell_ = false;
  short board_revents_ = 0;
  bool board_hung_up_ = false;
  std::string to_board_;
};

bool StartThread(std::unique_ptr<Call> call, std::atomic<int>* also) {
  if (!ThreadsReady()) return false;
  {
    std::lock_guard<std::mutex> hold(threads.lock);
    if (threads.stopping) return false;
    threads.running++;
  }
  auto done = [] {
    std::lock_guard<std::mutex> hold(threads.lock);
    threads.running--;
    threads.ended.notify_all();
  };
  try {
    std::thread([c = std::move(call), also, done]() mutable {
      c->Run();
      c.reset();
      if (also != nullptr) (*also)--;
      done();
    }).detach();
  } catch (const std::system_error&) {
    done();
    return false;
  }
  return true;
}

}  // namespace

bool LoadOrMakeHostKey(const std::string& path, std::string& key, std::string& reason) {
  std::string text;
  if (access(path.c_str(), F_OK) != 0 && errno == ENOENT) {
    ssh_key made = nullptr;
    char* base64 = nullptr;
    if (ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &made) == SSH_OK &&
        ssh_pki_export_privkey_base64(made, nullptr, nullptr, nullptr, &base64) == SSH_OK)
      text = base64;
    if (base64 != nullptr) ssh_string_free_char(base64);
    if (made != nullptr) ssh_key_free(made);
    if (text.empty()) return reason = "cannot make an SSH host key", false;
    if (!WriteNewKey(path, text, reason)) return false;
    text.clear();  // what is there now is the key, ours or one made meanwhile
  }
  if (!ReadKeyFile(path, text, reason)) return false;
  if (!UsableKey(text)) return reason = KeyName(path) + ": not a private key for SSH", false;
  key = std::move(text);
  return true;
}

int AnswerSsh(int fd, const std::string& host_key, std::string& reason, int limit_ms) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0) {
    reason = std::string("SSH: ") + std::strerror(errno);
    close(fd);
    return -1;
  }
  if (!StartThread(std::make_unique<Call>(fd, pair[1], host_key, std::string(), limit_ms), nullptr)) {
    reason = "SSH: no thread to answer with";
    close(pair[0]);
    return -1;
  }
  return pair[0];
}

void TurnAwaySsh(int fd, const std::string& host_key, const std::string& text, int limit_ms) {
  if (turning_away.fetch_add(1) >= kTurnAwayMax) {
    turning_away--;
    close(fd);
    return;
  }
  if (!StartThread(std::make_unique<Call>(fd, -1, host_key, text, limit_ms), &turning_away)) turning_away--;
}

int SshCallsRunning() {
  std::lock_guard<std::mutex> hold(threads.lock);
  return threads.running;
}

}  // namespace lines::modem
