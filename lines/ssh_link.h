// The SSH layer of a modem connection, over libssh, driven without blocking
// from the modem's poll loop: key exchange, the host key check against a
// known_hosts file in OpenSSH's form, authentication (agent, the user's
// id_ed25519, id_ecdsa and id_rsa, then a password), a pty and the shell.
//
// The host key check cannot be turned off: an unknown key is shown by its
// SHA256 fingerprint and taken only when the user answers Y; a key other than
// the one stored ends the call before anything is sent.
//
// What the user is asked (the key, a user name, a password) goes to the
// terminal as text and the answer comes back as a typed line ended by CR; a
// password is never echoed and is wiped once used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct ssh_session_struct;
struct ssh_channel_struct;

namespace lines::modem {

// What the link asks on the terminal; each ends its line, the answer follows.
inline constexpr const char* kHostKeyQuestion = "Accept and remember it (y/N)? ";
inline constexpr const char* kLoginPrompt = "Login name: ";
inline constexpr const char* kPasswordPrompt = "Password: ";

// The terminal type SSH calls ask their pty for from now on ("ansi-bbs" or
// "dumb", after the emulation the program is about to use); "ansi-bbs" until
// set. Safe to call from any thread.
void SetRemoteTerminalType(const std::string& type);
std::string RemoteTerminalType();

struct SshParams {
  std::string host;
  uint16_t port = 22;
  std::string user;      // empty: asked
  std::string password;  // empty: asked when the server wants one
  std::string term = "ansi-bbs";
  int columns = 80, rows = 24;
  std::string known_hosts;  // the file of host keys we trust
  std::string ssh_dir;      // where the user's keys are (~/.ssh)
};

class SshLink {
 public:
  enum class State {
    kIdle,
    kHandshake,     // key exchange
    kAskHostKey,    // waiting for Y/N on an unknown key
    kAskUser,       // reading a user name
    kAuth,          // public keys
    kAskPassword,   // reading a password
    kPassword,      // the password is being tried
    kOpening,       // channel, pty, shell
    kOpen,
    kFailed,        // reason() says why
    kClosed,        // the server ended the session
  };

  SshLink() = default;
  ~SshLink();
  SshLink(const SshLink&) = delete;
  SshLink& operator=(const SshLink&) = delete;

  // Starts on a connected non-blocking socket (the link uses a duplicate of
  // it; the caller keeps and closes its own).
  void Start(int fd, SshParams params);
  void Stop();

  // Moves everything on that can move: after the socket is ready, after
  // input, or on a timer. Text for the user goes to `to_dte`; on an open
  // session, received data too, up to `room` bytes.
  void Step(std::string& to_dte, size_t room);
  // Bytes the user typed while the link asks something.
  void UserInput(const uint8_t* in, size_t n, std::string& to_dte);
  // Data for the remote; returns how many bytes were taken.
  size_t Send(const uint8_t* in, size_t n);

  State state() const { return state_; }
  bool Asking() const {
    return state_ == State::kAskHostKey || state_ == State::kAskUser || state_ == State::kAskPassword;
  }
  // Poll events libssh needs on the socket now (POLLIN, POLLOUT).
  short PollEvents() const;
  // Received data is waiting that did not fit in the last Step's room.
  bool HasMore() const { return more_; }
  // One line on why the call failed, for the terminal and the dialler.
  const std::string& reason() const { return reason_; }

 private:
  void Fail(const std::string& why);
  void Handshake(std::string& to_dte);
  void CheckHostKey(std::string& to_dte);
  bool RememberHostKey();
  void BeginAuth(std::string& to_dte);
  void Auth(std::string& to_dte);
  void TryPassword(std::string& to_dte);
  void Open();
  void Pump(std::string& to_dte, size_t room);
  void Wipe(std::string& secret);

  State state_ = State::kIdle;
  SshParams params_;
  ssh_session_struct* session_ = nullptr;
  ssh_channel_struct* channel_ = nullptr;
  int open_step_ = 0;  // 0 channel, 1 pty, 2 shell
  bool more_ = false;
  bool asked_methods_ = false;  // "none" tried, the server's methods known
  std::string typed_;  // the answer being typed
  std::string reason_;
};

}  // namespace lines::modem
