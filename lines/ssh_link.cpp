/*
 * Drives one outgoing SSH call as a state machine over a single non-blocking libssh session. Start
 * prepares the session, and repeated Step calls run the handler for the current state, which
 * either moves the state on or leaves it to be called again. The asking states stop that progress
 * until UserInput has taken a line, so the caller must call Step again afterwards. Once open, Step
 * delivers received data and Send takes outgoing data. Failures meet in Fail, which keeps the
 * session allocated; Stop releases it.
 */
#include "lines/ssh_link.h"

#include <fcntl.h>
#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace lines::modem {

namespace {

// Bytes past this length are dropped without echo. It limits typed answers only, not a password
// handed in through SshParams.
constexpr size_t kAnswerMax = 128;
constexpr size_t kReadChunk = 16 * 1024;

// An encrypted key file is skipped rather than asked for: libssh would
// otherwise read a passphrase from the controlling terminal.
int NoPassphrase(const char*, char*, size_t, int, int, void*) { return -1; }

// One struct serves every session. libssh keeps the pointer rather than a copy, so it has to
// outlive them all, hence the static.
ssh_callbacks_struct* Callbacks() {
  static ssh_callbacks_struct callbacks = [] {
    ssh_callbacks_struct c{};
    c.auth_function = NoPassphrase;
    ssh_callbacks_init(&c);
    return c;
  }();
  return &callbacks;
}

// Port 22 gives the bare host; port 2222 gives "[host]:2222", the form known_hosts entries use.
std::string HostLabel(const SshParams& p) {
  if (p.port == 22) return p.host;
  return "[" + p.host + "]:" + std::to_string(p.port);
}

// Appends to `text`. A file that does not exist counts as an empty list, so the first accepted key
// can create it; any other failure is reported, or RememberHostKey would replace a list it could
// not read.
bool ReadWhole(const std::string& path, std::string& text) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return errno == ENOENT;
  char buf[4096];
  size_t got;
  while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, got);
  // fread returns 0 both at the end and on an error. Taking an error for the end would write back
  // a shortened list and lose keys.
  bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

// The whole file again beside it, then renamed over it: a crash leaves the
// old list or the new one.
bool WriteWhole(const std::string& path, const std::string& text) {
  std::string tmp = path + ".tmp";
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  size_t done = 0;
  // write may take only part of the text, so the loop goes on from `done`.
  while (done < text.size()) {
    ssize_t w = write(fd, text.data() + done, text.size() - done);
    if (w <= 0) {
      close(fd);
      unlink(tmp.c_str());
      return false;
    }
    done += size_t(w);
  }
  // The data is synced before the rename, so the final name cannot come to stand for contents that
  // are not on the disk yet.
  if (fsync(fd) != 0 || close(fd) != 0 || rename(tmp.c_str(), path.c_str()) != 0) {
    unlink(tmp.c_str());
    return false;
  }
  // With no slash find_last_of gives npos, and adding 1 wraps to 0: "known_hosts" yields an empty
  // directory, opened as "." below. "a/known_hosts" yields "a/".
  std::string dir = path.substr(0, path.find_last_of('/') + 1);
  int dfd = open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Syncing the directory makes the rename itself last. A failure here is ignored, since the new
  // file is already in place.
  if (dfd >= 0) {
    fsync(dfd);
    close(dfd);
  }
  return true;
}

std::mutex terminal_type_lock;
std::string terminal_type = "ansi-bbs";

}  // namespace

void SetRemoteTerminalType(const std::string& type) {
  std::lock_guard<std::mutex> hold(terminal_type_lock);
  terminal_type = type;
}

// Returns a copy made under the lock; a reference could be read while another thread assigns the
// string.
std::string RemoteTerminalType() {
  std::lock_guard<std::mutex> hold(terminal_type_lock);
  return terminal_type;
}

SshLink::~SshLink() { Stop(); }

// The volatile writes keep the compiler from dropping stores to memory that is not read again;
// clear() alone would only reset the length.
void SshLink::Wipe(std::string& secret) {
  volatile char* p = secret.data();
  for (size_t i = 0; i < secret.size(); i++) p[i] = 0;
  secret.clear();
}

// Works in any state and may be repeated. The channel goes first, because the session frees the
// channels it still holds. reason_ is left alone, so it can still be read afterwards; Start clears
// it.
void SshLink::Stop() {
  if (channel_ != nullptr) ssh_channel_free(channel_);
  channel_ = nullptr;
  if (session_ != nullptr) {
    if (state_ == State::kOpen) ssh_disconnect(session_);
    ssh_free(session_);  // closes our duplicate of the socket
  }
  session_ = nullptr;
  Wipe(params_.password);
  Wipe(typed_);
  state_ = State::kIdle;
  open_step_ = 0;
  asked_methods_ = false;
}

// The first reason stands; later failures do not replace it. The session stays until Stop, but
// PollEvents and Step do nothing more with it.
void SshLink::Fail(const std::string& why) {
  if (state_ == State::kFailed) return;
  reason_ = why;
  state_ = State::kFailed;
  Wipe(params_.password);
  Wipe(typed_);
}

// Stop must come before the new parameters are stored, since it wipes params_.password. Nothing is
// sent here: the first Step begins the connection.
void SshLink::Start(int fd, SshParams params) {
  Stop();
  params_ = std::move(params);
  reason_.clear();
  session_ = ssh_new();
  int own = fd >= 0 ? fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
  if (session_ == nullptr || own < 0) {
    // The session has not been given the duplicate yet, so it is closed here.
    if (own >= 0) close(own);
    return Fail("SSH: out of resources");
  }
  // libssh reads the port through a pointer to an int, so the 16-bit field is widened first.
  int port = params_.port;
  bool no = false;
  int verbosity = SSH_LOG_NOLOG;
  ssh_options_set(session_, SSH_OPTIONS_LOG_VERBOSITY, &verbosity);
  // Keeps libssh from reading the user's and the system's OpenSSH configuration, which could
  // change the options set here.
  ssh_options_set(session_, SSH_OPTIONS_PROCESS_CONFIG, &no);
  ssh_options_set(session_, SSH_OPTIONS_HOST, params_.host.c_str());
  ssh_options_set(session_, SSH_OPTIONS_PORT, &port);
  if (!params_.user.empty()) ssh_options_set(session_, SSH_OPTIONS_USER, params_.user.c_str());
  ssh_options_set(session_, SSH_OPTIONS_SSH_DIR, params_.ssh_dir.c_str());
  ssh_options_set(session_, SSH_OPTIONS_KNOWNHOSTS, params_.known_hosts.c_str());
  // Only our own list counts: the system's would let a key in unasked.
  ssh_options_set(session_, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, params_.known_hosts.c_str());
  ssh_options_set(session_, SSH_OPTIONS_FD, &own);
  // AES-GCM first: with the processor's AES instructions it costs a fraction
  // of ChaCha20-Poly1305, which comes next for servers without it.
  const char* ciphers =
      "aes128-gcm@openssh.com,aes256-gcm@openssh.com,chacha20-poly1305@openssh.com,aes128-ctr,aes256-ctr";
  ssh_options_set(session_, SSH_OPTIONS_CIPHERS_C_S, ciphers);
  ssh_options_set(session_, SSH_OPTIONS_CIPHERS_S_C, ciphers);
  ssh_set_callbacks(session_, Callbacks());
  ssh_set_blocking(session_, 0);
  state_ = State::kHandshake;
}

// POLLOUT is asked for only while output is queued. An idle socket is nearly always writable, and
// the poll loop would spin.
short SshLink::PollEvents() const {
  if (session_ == nullptr || state_ == State::kFailed || state_ == State::kClosed) return 0;
  short events = POLLIN;
  if (ssh_get_poll_flags(session_) & SSH_WRITE_PENDING) events |= POLLOUT;
  return events;
}

// With a known key, user and password one call can run through handshake, auth, password, opening
// and the first Pump, five rounds, if nothing has to wait. An unchanged state means waiting for
// the socket.
void SshLink::Step(std::string& to_dte, size_t room) {
  // Each stage may finish at once and hand on to the next.
  for (int rounds = 0; rounds < 8; rounds++) {
    State before = state_;
    switch (state_) {
      case State::kHandshake:
        Handshake(to_dte);
        break;
      case State::kAuth:
        Auth(to_dte);
        break;
      case State::kPassword:
        TryPassword(to_dte);
        break;
      case State::kOpening:
        Open();
        break;
      case State::kOpen:
        Pump(to_dte, room);
        return;
      default:
        return;
    }
    if (state_ == before) return;
  }
}

void SshLink::Handshake(std::string& to_dte) {
  int rc = ssh_connect(session_);
  if (rc == SSH_AGAIN) return;
  if (rc != SSH_OK) {
    // libssh tells these cases apart only in its message text, so the reason is picked by
    // substring; a message that matches none gets the general one at the end.
    std::string why = ssh_get_error(session_);
    // No banner at all, or one that is not SSH-2.0.
    if (ssh_get_serverbanner(session_) == nullptr || why.find("banner") != std::string::npos ||
        why.find("Protocol mismatch") != std::string::npos || why.find("protocol") != std::string::npos)
      return Fail("SSH: not an SSH server");
    if (why.find("no match for method") != std::string::npos)
      return Fail("SSH: no cipher or key type in common");
    return Fail("SSH: closed during key exchange");
  }
  CheckHostKey(to_dte);
}

// Runs before any log-on, so neither user name nor password goes to a host whose key is not
// settled. A missing list and a list without this host both lead to the question.
void SshLink::CheckHostKey(std::string& to_dte) {
  switch (ssh_session_is_known_server(session_)) {
    case SSH_KNOWN_HOSTS_OK:
      return BeginAuth(to_dte);
    case SSH_KNOWN_HOSTS_CHANGED:
    case SSH_KNOWN_HOSTS_OTHER:
      return Fail("SSH: HOST KEY CHANGED - call refused");
    case SSH_KNOWN_HOSTS_NOT_FOUND:
    case SSH_KNOWN_HOSTS_UNKNOWN:
      break;
    case SSH_KNOWN_HOSTS_ERROR:
    default:
      return Fail("SSH: cannot read the known hosts");
  }
  ssh_key key = nullptr;
  unsigned char* hash = nullptr;
  size_t hash_len = 0;
  std::string print, type;
  if (ssh_get_server_publickey(session_, &key) == SSH_OK &&
      ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &hash_len) == 0) {
    char* text = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, hash_len);
    if (text != nullptr) print = text;
    ssh_string_free_char(text);
    const char* t = ssh_key_type_to_char(ssh_key_type(key));
    if (t != nullptr) type = t;
  }
  if (hash != nullptr) ssh_clean_pubkey_hash(&hash);
  if (key != nullptr) ssh_key_free(key);
  // Without a fingerprint the user would have nothing to compare, so the call ends instead of
  // asking.
  if (print.empty()) return Fail("SSH: no host key");
  to_dte += "\r\nThe host " + HostLabel(params_) + " is not known. Its " + type + " key is\r\n" + print +
            "\r\n" + kHostKeyQuestion;
  typed_.clear();
  state_ = State::kAskHostKey;
}

// False ends the call in UserInput: a key that cannot be stored is not used for this call either.
bool SshLink::RememberHostKey() {
  char* entry = nullptr;
  if (ssh_session_export_known_hosts_entry(session_, &entry) != SSH_OK || entry == nullptr) return false;
  std::string text;
  bool ok = ReadWhole(params_.known_hosts, text);
  if (ok) {
    // Without this, an entry added after an unfinished last line would run into it and spoil both.
    if (!text.empty() && text.back() != '\n') text += '\n';
    text += entry;
    if (text.back() != '\n') text += '\n';
    ok = WriteWhole(params_.known_hosts, text);
  }
  ssh_string_free_char(entry);
  return ok;
}

void SshLink::BeginAuth(std::string& to_dte) {
  if (params_.user.empty()) {
    to_dte += std::string("\r\n") + kLoginPrompt;
    typed_.clear();
    state_ = State::kAskUser;
    return;
  }
  state_ = State::kAuth;
}

// Called again from the top after each SSH_AUTH_AGAIN; asked_methods_ keeps a wait in the public
// key stage from sending "none" again.
void SshLink::Auth(std::string& to_dte) {
  // "none" first: the server's answer lists the methods it takes.
  if (!asked_methods_) {
    int rc = ssh_userauth_none(session_, nullptr);
    if (rc == SSH_AUTH_AGAIN) return;
    if (rc == SSH_AUTH_SUCCESS) {
      state_ = State::kOpening;
      return;
    }
    if (rc == SSH_AUTH_ERROR) return Fail("SSH: connection lost while logging on");
    asked_methods_ = true;
  }
  int methods = ssh_userauth_list(session_, nullptr);
  if (methods & SSH_AUTH_METHOD_PUBLICKEY) {
    int rc = ssh_userauth_publickey_auto(session_, nullptr, nullptr);
    if (rc == SSH_AUTH_AGAIN) return;
    if (rc == SSH_AUTH_SUCCESS) {
      state_ = State::kOpening;
      return;
    }
    if (rc == SSH_AUTH_ERROR) return Fail("SSH: connection lost while logging on");
    // The server may offer other methods after this attempt, for instance when it took a key but
    // wants a password as well.
    methods = ssh_userauth_list(session_, nullptr);
  }
  if (!(methods & (SSH_AUTH_METHOD_PASSWORD | SSH_AUTH_METHOD_INTERACTIVE))) {
    if (methods & SSH_AUTH_METHOD_PUBLICKEY) return Fail("SSH: no key of ours accepted");
    return Fail("SSH: no log-on method in common");
  }
  if (!params_.password.empty()) {
    state_ = State::kPassword;
    return;
  }
  to_dte += std::string("\r\n") + kPasswordPrompt;
  typed_.clear();
  state_ = State::kAskPassword;
}

// By password, or by keyboard-interactive answering each hidden prompt
// with it (servers that check passwords through PAM offer only that).
void SshLink::TryPassword(std::string& to_dte) {
  (void)to_dte;
  int methods = ssh_userauth_list(session_, nullptr);
  int rc;
  if (methods & SSH_AUTH_METHOD_PASSWORD) {
    rc = ssh_userauth_password(session_, nullptr, params_.password.c_str());
  } else {
    rc = ssh_userauth_kbdint(session_, nullptr, nullptr);
    while (rc == SSH_AUTH_INFO) {
      int prompts = ssh_userauth_kbdint_getnprompts(session_);
      for (int i = 0; i < prompts; i++) {
        char echo = 0;
        ssh_userauth_kbdint_getprompt(session_, unsigned(i), &echo);
        // A prompt with echo on is not asking for a secret, so it gets an empty answer rather than
        // the password.
        ssh_userauth_kbdint_setanswer(session_, unsigned(i), echo ? "" : params_.password.c_str());
      }
      rc = ssh_userauth_kbdint(session_, nullptr, nullptr);
    }
  }
  // This return has to precede the wipe: the next Step passes the same password again to finish
  // the attempt.
  if (rc == SSH_AUTH_AGAIN) return;
  Wipe(params_.password);
  if (rc == SSH_AUTH_SUCCESS) {
    state_ = State::kOpening;
    return;
  }
  if (rc == SSH_AUTH_ERROR) return Fail("SSH: connection lost while logging on");
  Fail("SSH: password refused");
}

// open_step_ remembers which requests were granted. If the pty request has to wait, it stays 1 and
// the next Step resumes there instead of opening the channel again.
void SshLink::Open() {
  if (open_step_ == 0) {
    if (channel_ == nullptr) channel_ = ssh_channel_new(session_);
    if (channel_ == nullptr) return Fail("SSH: cannot open a channel");
    int rc = ssh_channel_open_session(channel_);
    if (rc == SSH_AGAIN) return;
    if (rc != SSH_OK) return Fail("SSH: the server refused a session");
    open_step_ = 1;
  }
  if (open_step_ == 1) {
    int rc = ssh_channel_request_pty_size(channel_, params_.term.c_str(), params_.columns, params_.rows);
    if (rc == SSH_AGAIN) return;
    if (rc != SSH_OK) return Fail("SSH: the server refused a terminal");
    open_step_ = 2;
  }
  int rc = ssh_channel_request_shell(channel_);
  if (rc == SSH_AGAIN) return;
  if (rc != SSH_OK) return Fail("SSH: the server refused a shell");
  state_ = State::kOpen;
}

// With room for 20000 bytes, the first read asks for 16384 and, if that is filled, the next for
// 3616.
void SshLink::Pump(std::string& to_dte, size_t room) {
  char buf[kReadChunk];
  more_ = false;
  while (room > 0) {
    int got = ssh_channel_read_nonblocking(channel_, buf, uint32_t(std::min(room, sizeof buf)), 0);
    if (got > 0) {
      to_dte.append(buf, size_t(got));
      room -= size_t(got);
      continue;
    }
    if (got == SSH_ERROR || got == SSH_EOF) {
      state_ = State::kClosed;
      return;
    }
    break;
  }
  // Data already inside libssh does not make the socket readable, so the caller needs this flag to
  // come back. It may be set with nothing left; the next Step with room then clears it.
  if (room == 0) more_ = true;
  if (ssh_channel_is_eof(channel_) || ssh_channel_is_closed(channel_) ||
      (ssh_get_status(session_) & (SSH_CLOSED | SSH_CLOSED_ERROR))) {
    // What is still buffered comes first, on the next round.
    if (ssh_channel_poll(channel_, 0) <= 0) state_ = State::kClosed;
  }
}

// Offers no more than the channel's window: 5000 bytes against a window of 2000 sends at most
// 2000, and the caller keeps the rest. Zero can mean a full window or a closed link; state() tells
// which.
size_t SshLink::Send(const uint8_t* in, size_t n) {
  if (state_ != State::kOpen || n == 0) return 0;
  uint32_t window = ssh_channel_window_size(channel_);
  size_t take = std::min<size_t>(n, window);
  if (take == 0) return 0;
  int wrote = ssh_channel_write(channel_, in, uint32_t(take));
  if (wrote == SSH_ERROR) {
    state_ = State::kClosed;
    return 0;
  }
  return size_t(wrote);
}

// Asking() is tested for each byte, as one buffer may answer several questions. With key and name
// both wanted, "y\rjoe\rx" accepts the key, sets the name and drops the "x", since the link has
// stopped asking.
void SshLink::UserInput(const uint8_t* in, size_t n, std::string& to_dte) {
  for (size_t i = 0; i < n && Asking(); i++) {
    const char c = char(in[i]);
    if (c == '\n') continue;  // each answer ends at its CR
    if (c == '\r') {
      to_dte += "\r\n";
      if (state_ == State::kAskHostKey) {
        // Anything else refuses, an empty line and "Yes" included.
        const bool yes = typed_ == "y" || typed_ == "Y" || typed_ == "yes" || typed_ == "YES";
        Wipe(typed_);
        if (!yes) return Fail("SSH: host key not accepted");
        if (!RememberHostKey()) return Fail("SSH: cannot write the known hosts");
        BeginAuth(to_dte);
      } else if (state_ == State::kAskUser) {
        if (typed_.empty()) return Fail("SSH: no login name");
        ssh_options_set(session_, SSH_OPTIONS_USER, typed_.c_str());
        Wipe(typed_);
        // Goes straight to kAuth: params_.user is still empty, so BeginAuth would ask for the name
        // again.
        state_ = State::kAuth;
      } else {
        if (typed_.empty()) return Fail("SSH: no password given");
        params_.password.swap(typed_);
        Wipe(typed_);
        state_ = State::kPassword;
      }
    } else if (c == 8 || c == 127) {
      if (!typed_.empty()) {
        typed_.pop_back();
        // The rubout is sent only if a character was removed, so the prompt is not eaten; for a
        // password it would reveal the typing.
        if (state_ != State::kAskPassword) to_dte += "\b \b";
      }
    } else if (c == 27) {
      return Fail("SSH: log-on cancelled");
    } else if (uint8_t(c) >= 32 && typed_.size() < kAnswerMax) {
      // The cast in the test lets bytes from 128 up through; as a signed char, 0xE9 would be
      // negative and fail it.
      typed_ += c;
      if (state_ != State::kAskPassword) to_dte += c;  // a password is never echoed
    }
  }
}

}  // namespace lines::modem
