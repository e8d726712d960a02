// Callers on the virtual modem's listening ports: the listening sockets, the
// accepted caller with the address the socket gives for it, and the busy
// answer for one who rings while the line is in use.
#pragma once

#include <cstdint>
#include <string>

namespace lines {

// How a caller on a listening port speaks.
enum class CallerKind { kTelnet, kSsh };

// A caller accepted but not yet answered: the socket, the address accept()
// gave for it, and how it speaks. Whoever holds it owns the socket.
struct Caller {
  int fd = -1;
  std::string peer;
  CallerKind kind = CallerKind::kTelnet;
};

// What a caller hears while the line is in use.
inline constexpr const char* kBusyMessage = "\r\nThe line is busy. Please call again later.\r\n";

// A non-blocking listening socket on a numeric address, -1 with a reason.
int ListenOn(const std::string& address, uint16_t port, std::string& reason);
// The port a listening socket got (for port 0), -1 when it has none.
int LocalPort(int listen_fd);

// The next caller waiting on `listen_fd` (non-blocking, close-on-exec);
// false when there is none.
bool AcceptCaller(int listen_fd, CallerKind kind, Caller& caller);

// A caller accepted by another process (host mode's node gets its caller so):
// the socket made non-blocking and close-on-exec, the address from the socket.
Caller AdoptCaller(int fd, CallerKind kind);

// Sends a telnet caller the busy answer and hangs up; an SSH caller hears it
// once it has a shell (in the background, with `host_key`).
void TurnAway(Caller& caller, const std::string& host_key);

}  // namespace lines
