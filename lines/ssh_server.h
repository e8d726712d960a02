// The answering side of SSH, over libssh: a caller on the modem's SSH port
// gets key exchange with the board's host key, any log-on (the board asks for
// its own name and password, so SSH's "none", password and
// keyboard-interactive all pass unchecked), one session channel with a pty
// and a shell; exec, subsystems, forwarding and further channels are refused.
//
// Each call runs in a thread of its own that pumps the session's bytes, raw
// and 8-bit clean, to a stream socket whose other end the modem treats as a
// plain connection: EOF there is the caller gone (channel EOF or close, or
// the TCP connection), and closing it hangs up (the channel and the socket
// close after what was written has gone out). A caller who has not reached
// the shell within the time limit is dropped.
#pragma once

#include <string>

namespace lines::modem {

// The host key's file in the home.
inline constexpr const char* kHostKeyFile = "ssh_host_ed25519_key";
inline constexpr int kSshAnswerLimitMs = 30000;

// The host key at `path` as text: read and checked, or, when there is no
// file, a new Ed25519 key written there (owner-only, complete or not at all).
// false with a one-line reason for a key that cannot be read, used or made.
bool LoadOrMakeHostKey(const std::string& path, std::string& key, std::string& reason);

// Answers the SSH caller on `fd` (taken over, closed whatever happens) with
// `host_key` (the text from LoadOrMakeHostKey). Returns the modem's end of
// the call, non-blocking and close-on-exec, or -1 with a reason when no
// thread or socket could be had.
int AnswerSsh(int fd, const std::string& host_key, std::string& reason, int limit_ms = kSshAnswerLimitMs);

// Turns the SSH caller on `fd` away in the background: once it has a shell
// it is shown `text` and the call ends. Only a few are served at once;
// beyond that the socket is closed.
void TurnAwaySsh(int fd, const std::string& host_key, const std::string& text,
                 int limit_ms = kSshAnswerLimitMs);

// Calls whose threads have not finished yet (tests wait for none).
int SshCallsRunning();

}  // namespace lines::modem
