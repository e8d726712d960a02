// Listening ports, accepted callers and the busy answer.
#include "lines/callers.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "lines/ssh_server.h"

namespace lines {

namespace {

// Callers queued by the kernel beyond the one that rings are turned away.
constexpr int kListenBacklog = 4;

// "192.0.2.1" or "2001:db8::1"; an IPv4 caller on a dual-stack socket is
// shown as IPv4.
std::string NumericAddress(const sockaddr* sa, socklen_t len) {
  char host[NI_MAXHOST];
  // A length of 0 is how AdoptCaller says the socket gave no address; the result is then empty.
  if (len == 0 || getnameinfo(sa, len, host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0) return {};
  std::string text = host;
  if (text.rfind("::ffff:", 0) == 0 && text.find('.') != std::string::npos) text.erase(0, 7);
  return text;
}

}  // namespace

// AI_NUMERICHOST rules out a name lookup, so a host name is refused here. Only the first address
// found is tried.
int ListenOn(const std::string& address, uint16_t port_number, std::string& reason) {
  addrinfo hints{};
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  std::string port = std::to_string(port_number);
  if (getaddrinfo(address.c_str(), port.c_str(), &hints, &list) != 0 || list == nullptr) {
    reason = "modem: cannot use listen address " + address;
    return -1;
  }
  int fd = socket(list->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  int one = 1;
  // Must come before bind, or a restart could fail while old connections on the port are still in
  // TIME_WAIT.
  if (fd >= 0) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (fd < 0 || bind(fd, list->ai_addr, list->ai_addrlen) != 0 || listen(fd, kListenBacklog) != 0) {
    // The reason is built before close and freeaddrinfo, which may change errno.
    reason = "modem: cannot listen on " + address + ":" + port + ": " + std::strerror(errno);
    if (fd >= 0) close(fd);
    freeaddrinfo(list);
    return -1;
  }
  freeaddrinfo(list);
  return fd;
}

int LocalPort(int listen_fd) {
  if (listen_fd < 0) return -1;
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (getsockname(listen_fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return -1;
  if (ss.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  return ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
}

// On failure the caller is left untouched. On success its old descriptor is overwritten without
// being closed, so pass a Caller that owns no socket.
bool AcceptCaller(int listen_fd, CallerKind kind, Caller& caller) {
  sockaddr_storage from{};
  socklen_t from_len = sizeof from;
  // accept4 sets both flags as the socket is made, so a process started by another thread at that
  // moment cannot inherit it.
  int fd = accept4(listen_fd, reinterpret_cast<sockaddr*>(&from), &from_len, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) return false;
  caller.fd = fd;
  caller.peer = NumericAddress(reinterpret_cast<const sockaddr*>(&from), from_len);
  caller.kind = kind;
  return true;
}

Caller AdoptCaller(int fd, CallerKind kind) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  fcntl(fd, F_SETFD, FD_CLOEXEC);
  sockaddr_storage from{};
  socklen_t from_len = sizeof from;
  // This fails when the far end has already gone; the caller is then returned with an empty
  // address.
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&from), &from_len) != 0) from_len = 0;
  return Caller{fd, NumericAddress(reinterpret_cast<const sockaddr*>(&from), from_len), kind};
}

// Ends the caller's ownership of the socket: fd becomes -1, so a second call does nothing. The SSH
// branch does not close it here, because that answer goes on in the background.
void TurnAway(Caller& caller, const std::string& host_key) {
  if (caller.fd < 0) return;
  if (caller.kind == CallerKind::kSsh) {
    modem::TurnAwaySsh(caller.fd, host_key, kBusyMessage);
  } else {
    // The flags prevent a SIGPIPE from a vanished caller and a wait on a full socket. The result
    // is ignored because the call ends either way.
    [[maybe_unused]] ssize_t w =
        send(caller.fd, kBusyMessage, std::strlen(kBusyMessage), MSG_NOSIGNAL | MSG_DONTWAIT);
    close(caller.fd);
  }
  caller.fd = -1;
}

}  // namespace lines
