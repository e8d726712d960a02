/*
 * Opens a TCP stream behind the line interface, with DTR as the dial and hang-up switch. Opening
 * resolves the host into a list of addresses, and raising DTR tries them in order with
 * non-blocking connects. An attempt still pending is carried on by the poll cycle: PollSet names
 * the socket, Service learns the outcome and moves to the next address on failure. Carrier, reads
 * and writes all follow the one connection state, which drops to idle when the peer closes or an
 * error comes up.
 */
#include "lines/tcp_device.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace lines {
namespace {

// How long opening the line waits for the connection's outcome.
constexpr int kSettleMs = 20;

class TcpDevice : public LineDevice {
 public:
  TcpDevice(std::string host, std::string port) : host_(std::move(host)), port_(std::move(port)) {}
  ~TcpDevice() override { Close(); }

  bool Open(std::string& reason) override {
    // The name is resolved here so that a wrong host is reported when the
    // port is opened; the connection itself waits for DTR.
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = getaddrinfo(host_.c_str(), port_.c_str(), &hints, &found);
    if (rc != 0) {
      reason = gai_strerror(rc);
      return false;
    }
    // Each address is copied as raw bytes because the resolver's list is freed below while later
    // dials still need it. The byte length is kept too, since IPv4 and IPv6 addresses differ in
    // size.
    addresses_.clear();
    for (addrinfo* a = found; a; a = a->ai_next) {
      const auto* bytes = reinterpret_cast<const uint8_t*>(a->ai_addr);
      addresses_.emplace_back(bytes, bytes + a->ai_addrlen);
    }
    freeaddrinfo(found);
    open_ = true;
    return true;
  }

  void Close() override {
    Disconnect();
    open_ = false;
  }

  void Configure(const LineSettings&) override {}

  void SetDtr(bool on) override {
    if (!on) {
      // Raising DTR again during an attempt or a call does nothing; from idle it starts over at
      // the first address and clears an old failure.
      Disconnect();
    } else if (open_ && state_ == kIdle) {
      next_address_ = 0;
      failed_ = false;
      ConnectNext();
      Settle();
    }
  }

  void SetRts(bool) override {}
  void SetBreak(bool) override {}
  bool Dcd() override { return state_ == kConnected; }
  // The far side is always ready; bytes sent while not connected are lost,
  // as on a cable with nobody at the other end.
  bool Cts() override { return true; }

  void PollSet(std::vector<pollfd>& fds, int& timeout_ms, bool want_write) override {
    timeout_ms = -1;
    // A non-blocking connect reports its end, good or bad, as writability, so this is watched even
    // when the caller has nothing to write.
    if (state_ == kConnecting) fds.push_back(pollfd{fd_, POLLOUT, 0});
    if (state_ == kConnected)
      fds.push_back(pollfd{fd_, static_cast<short>(POLLIN | (want_write ? POLLOUT : 0)), 0});
  }

  void Service(const std::vector<pollfd>& fds) override {
    for (const pollfd& p : fds) {
      if (p.fd != fd_ || p.revents == 0) continue;
      if (state_ == kConnecting) {
        // A hang-up that comes with POLLIN is left alone, as received bytes may still be waiting;
        // Read takes them and disconnects on the end of the stream.
        ConnectProgress();
      } else if (state_ == kConnected && (p.revents & (POLLHUP | POLLERR)) && !(p.revents & POLLIN)) {
        Disconnect();
      }
    }
  }

  size_t Read(uint8_t* buf, size_t n) override {
    if (state_ != kConnected || n == 0) return 0;
    const ssize_t r = ::recv(fd_, buf, n, 0);
    if (r > 0) return static_cast<size_t>(r);
    if (r == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) Disconnect();
    return 0;
  }

  size_t Write(const uint8_t* buf, size_t n) override {
    if (state_ == kConnecting) return 0;  // held until the connection stands
    // Claiming all n bytes makes the caller discard them; returning 0 would have it hold them for
    // a retry.
    if (state_ != kConnected) return n;
    // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a SIGPIPE
    // that would end the process.
    const ssize_t r = ::send(fd_, buf, n, MSG_NOSIGNAL);
    if (r >= 0) return static_cast<size_t>(r);
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
    Disconnect();
    return n;
  }

  std::string Name() const override { return "tcp:" + host_ + ":" + port_; }
  bool IsNetworkLine() const override { return true; }

  bool TakeFailure(std::string& reason) override {
    // A failure is handed out once; the flag is cleared as it is read.
    if (!failed_) return false;
    failed_ = false;
    reason = std::strerror(last_errno_);
    return true;
  }

 private:
  enum State { kIdle, kConnecting, kConnected };

  void ConnectNext() {
    while (next_address_ < addresses_.size()) {
      // The index moves on before the attempt, so when a pending connect to address 0 fails later,
      // ConnectProgress resumes at address 1.
      const std::vector<uint8_t>& a = addresses_[next_address_++];
      const auto* sa = reinterpret_cast<const sockaddr*>(a.data());
      fd_ = ::socket(sa->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      if (fd_ < 0) continue;
      const int one = 1;
      setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);  // keystrokes go out at once
      if (::connect(fd_, sa, static_cast<socklen_t>(a.size())) == 0) {
        state_ = kConnected;
        return;
      }
      if (errno == EINPROGRESS) {
        state_ = kConnecting;
        return;
      }
      // Saved before the close, which may overwrite errno.
      last_errno_ = errno;
      CloseSocket();
    }
    state_ = kIdle;
    failed_ = true;  // every address refused: nobody at the other end
  }

  void ConnectProgress() {
    int err = 0;
    socklen_t len = sizeof err;
    // Writability alone does not tell success from refusal; SO_ERROR holds the pending connect's
    // result, 0 meaning connected.
    if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    if (err == 0) {
      state_ = kConnected;
    } else {
      last_errno_ = err;
      CloseSocket();
      ConnectNext();
    }
  }

  // A near peer answers or refuses at once: a short look lets the opening
  // report a refusal and see the carrier. A far one is left to the I/O thread.
  void Settle() {
    // The deadline covers all addresses tried here, not each one. The loop test keeps the poll
    // timeout above zero, so it cannot turn into an endless wait.
    const uint64_t end = MonotonicMs() + kSettleMs;
    for (uint64_t now = MonotonicMs(); state_ == kConnecting && now < end; now = MonotonicMs()) {
      pollfd p{fd_, POLLOUT, 0};
      if (::poll(&p, 1, static_cast<int>(end - now)) <= 0) return;
      ConnectProgress();
    }
  }

  void CloseSocket() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  void Disconnect() {
    CloseSocket();
    state_ = kIdle;
  }

  std::string host_, port_;
  std::vector<std::vector<uint8_t>> addresses_;
  size_t next_address_ = 0;
  int fd_ = -1;
  State state_ = kIdle;
  bool open_ = false;
  bool failed_ = false;
  int last_errno_ = ECONNREFUSED;
};

}  // namespace

std::unique_ptr<LineDevice> MakeTcpDevice(const std::string& target, std::string& reason) {
  std::string host, port;
  if (!target.empty() && target[0] == '[') {
    const size_t close = target.find(']');
    if (close != std::string::npos && close + 1 < target.size() && target[close + 1] == ':') {
      // For "[::1]:23" the bracket closes at index 4, giving host "::1" and port "23".
      host = target.substr(1, close - 1);
      port = target.substr(close + 2);
    }
  } else {
    // The last colon splits the target, so any earlier ones stay in the host.
    const size_t colon = target.rfind(':');
    if (colon != std::string::npos) {
      host = target.substr(0, colon);
      port = target.substr(colon + 1);
    }
  }
  if (host.empty() || port.empty() || port.find_first_not_of("0123456789") != std::string::npos) {
    reason = "expected tcp:HOST:PORT";
    return nullptr;
  }
  return std::make_unique<TcpDevice>(host, port);
}

}  // namespace lines
