// The virtual modem's socket layer: the listening port, name resolution in a
// background thread, non-blocking connects, the connection's byte queues and
// optional line-speed pacing. The Hayes behaviour is ModemCore's; the telnet
// protocol is TelnetLink's.
#include "lines/virtual_modem.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pwd.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "lines/call_handoff.h"
#include "lines/callers.h"
#include "lines/line_pace.h"
#include "lines/modem_core.h"
#include "lines/modem_options.h"
#include "lines/name_lookup.h"
#include "lines/phone_book.h"
#include "lines/ssh_link.h"
#include "lines/ssh_server.h"
#include "lines/telnet_link.h"
#include "platform/pc.h"

namespace lines {

namespace {

using modem::CallFailure;
using modem::Lookup;
using modem::Mode;
using modem::Scheme;

constexpr char kKnownHostsFile[] = "known_hosts";

// The user's own account name, for rlogin's local user.
std::string LocalUser() {
  passwd* pw = getpwuid(getuid());
  if (pw != nullptr && pw->pw_name != nullptr) return pw->pw_name;
  return "user";
}

// Where the user's keys are: ~/.ssh of $HOME (so a test can have its own).
std::string UserSshDir() {
  bool present = false;
  std::string home = platform::GetEnv("HOME", &present);
  if (home.empty()) {
    passwd* pw = getpwuid(getuid());
    if (pw != nullptr && pw->pw_dir != nullptr) home = pw->pw_dir;
  }
  return home + "/.ssh";
}

// Received data waiting for the terminal, and terminal data and telnet
// replies waiting for the network. Past either the modem stops reading the
// socket (the remote is held back by TCP: a remote that makes us answer but
// never reads cannot grow our memory); past the second it also accepts fewer
// bytes from the driver. One read can overshoot a bound by what telnet makes
// of one chunk (a doubled IAC, a reply per command): a few times kReadChunk.
constexpr size_t kDteQueueMax = 16 * 1024;
constexpr size_t kLineQueueMax = 16 * 1024;
constexpr size_t kReadChunk = 4096;
// A paced call that ended gives the terminal this long beyond the line time
// of what the modem still holds before the carrier falls regardless.
constexpr uint64_t kGoneSlackMs = 250;
// A far end that hangs up while TCP holds it back has its close queued behind
// everything it sent: the modem would see it only when that has gone out at
// line speed, minutes later. A paced telnet call that is handing received
// data over sends the far end a NOP this often; once the far end's program
// has closed the connection its system answers that with a reset at once.
constexpr uint64_t kProbeMs = 1000;
// A board we dialled that hangs up leaves what it sent before (its goodbye, a
// long last screen) for the user: the modem reads the socket on to its end,
// up to this much after the close, and a terminal that takes nothing for
// this long still gets its carrier drop.
constexpr size_t kDrainMax = 1024 * 1024;
constexpr uint64_t kDrainIdleMs = 10000;
constexpr char kDefaultPhoneBook[] = "PHONE.BOOK";
constexpr uint64_t kAdoptRingMs = 250;

short Revents(const std::vector<pollfd>& fds, int fd) {
  if (fd < 0) return 0;
  for (const pollfd& p : fds) {
    if (p.fd == fd) return p.revents;
  }
  return 0;
}

void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

CallFailure FailureFor(int err) {
  switch (err) {
    case ECONNREFUSED:
      return CallFailure::kBusy;
    case ENETUNREACH:
    case ENETDOWN:
      return CallFailure::kNoDialtone;
    default:
      return CallFailure::kNoCarrier;
  }
}

class VirtualModem final : public LineDevice, private modem::ModemLine {
 public:
  VirtualModem(ModemOptions opts, ClockMs clock)
      : opts_(std::move(opts)), clock_(std::move(clock)), core_(*this) {
    wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  }
  ~VirtualModem() override {
    DropConnection();
    CloseFd(pending_.fd);
    CloseFd(listen_fd_);
    CloseFd(ssh_listen_fd_);
    CloseFd(wake_fd_);
  }

  bool Open(std::string& reason) override {
    if (wake_fd_ < 0) {
      reason = std::string("modem: ") + std::strerror(errno);
      return false;
    }
    if (opts_.listen && listen_fd_ < 0 &&
        (listen_fd_ = ListenOn(opts_.listen_address, opts_.listen_port, reason)) < 0)
      return false;
    if (opts_.ssh_listen && ssh_listen_fd_ < 0 &&
        (!HostKeyReady(reason) ||
         (ssh_listen_fd_ = ListenOn(opts_.ssh_listen_address, opts_.ssh_listen_port, reason)) < 0))
      return false;
    // Callers inherit the listening socket's buffer and segment size.
    if (opts_.pace && listen_fd_ >= 0) modem::PaceSocket(listen_fd_, pace_.rate());
    port_open_ = true;
    core_.SetDtr(true, clock_());
    if (opts_.adopt_fd >= 0) Adopt();
    return true;
  }
  void Close() override {
    // Like a closed UART: DTR falls, and &D decides whether that hangs up;
    // what the modem says meanwhile is lost. The listening port stays, so
    // callers queue up and ring once the port is open again.
    core_.SetDtr(false, clock_());
    port_open_ = false;
    to_dte_.clear();
    if (remote_gone_) {  // &D0 kept the call: it ends now, unread
      remote_gone_ = drain_ = false;
      core_.CarrierLost();
    }
  }
  void Configure(const LineSettings& settings) override {
    settings_ = settings;
    core_.SetLineSpeed(settings.speed);
    if (settings.speed != 0) pace_.SetRate(modem::CharsPerSecond(settings));
    if (opts_.pace && listen_fd_ >= 0) modem::PaceSocket(listen_fd_, pace_.rate());
  }
  void SetDtr(bool on) override {
    core_.SetDtr(on, clock_());
    FlushLine();
    Nudge();
  }
  // The driver stops reading when its ring is full and TCP holds the remote
  // back, so RTS needs no action here.
  void SetRts(bool) override {}
  void SetBreak(bool on) override {
    if (on && !break_ && core_.mode() == Mode::kOnline && conn_fd_ >= 0 && !connecting_) {
      link_.SendBreak(to_line_);
      FlushLine();
      Nudge();
    }
    break_ = on;
  }
  bool Dcd() override { return core_.Dcd(); }
  bool Cts() override { return true; }

  void PollSet(std::vector<pollfd>& fds, int& timeout_ms, bool want_write) override {
    (void)want_write;  // Write takes everything while there is queue room
    uint64_t now = clock_();
    bool again = false;  // the SSH link holds data the terminal has room for
    if (listen_fd_ >= 0) fds.push_back({listen_fd_, POLLIN, 0});
    if (ssh_listen_fd_ >= 0) fds.push_back({ssh_listen_fd_, POLLIN, 0});
    if (pending_.fd >= 0) fds.push_back({pending_.fd, POLLRDHUP, 0});
    if (lookup_) fds.push_back({lookup_->wake[0], POLLIN, 0});
    if (conn_fd_ >= 0) {
      short events = 0;
      if (connecting_) {
        events = POLLOUT;
      } else if (scheme_ == Scheme::kSsh) {
        events = ssh_.PollEvents();
        if (!handshake_ && !(core_.mode() == Mode::kOnline && CanReceive()) && to_line_.empty())
          events &= short(~POLLIN);
        if (!handshake_) events |= POLLRDHUP;
        if (!handshake_ && core_.mode() == Mode::kOnline && CanReceive() && ssh_.HasMore()) again = true;
      } else if (handshake_) {
        events = POLLIN | POLLRDHUP;
        if (!to_line_.empty()) events |= POLLOUT;
      } else if (drain_) {  // the close stays reported: asked for only where it ends the call
        events = short(core_.mode() != Mode::kOnline ? POLLRDHUP : CanReceive() ? POLLIN : 0);
      } else {
        // Reading stops while the terminal's queue is full and while the
        // modem is in command mode on line; a hang-up is still noticed then.
        if (core_.mode() == Mode::kOnline && CanReceive()) events |= POLLIN;
        if (core_.mode() == Mode::kOnline || core_.mode() == Mode::kOnlineCommand) events |= POLLRDHUP;
        if (!to_line_.empty()) events |= POLLOUT;
      }
      // Left out when nothing is wanted, so a hang-up reported while the
      // terminal's queue is full cannot make poll() return at once forever.
      if (events != 0) fds.push_back({conn_fd_, events, 0});
    }
    fds.push_back({wake_fd_, POLLIN, 0});
    timeout_ms = again ? 0 : core_.MsUntilTimer(now);
    // Paced bytes wait for their time; unpaced ones are read after every
    // Service, and a full driver ring wakes its own thread when it drains.
    if (!to_dte_.empty() && opts_.pace) {
      int wait = pace_.ReaderTimeout(now);
      if (wait >= 0 && (timeout_ms < 0 || wait < timeout_ms)) timeout_ms = wait;
    }
    if (adopt_waiting_ && now < adopt_ring_ms_ && (timeout_ms < 0 || adopt_ring_ms_ - now < uint64_t(timeout_ms)))
      timeout_ms = int(adopt_ring_ms_ - now);
    if (GoneDeadline()) {
      int wait = gone_deadline_ms_ > now ? int(gone_deadline_ms_ - now) : 0;
      if (timeout_ms < 0 || wait < timeout_ms) timeout_ms = wait;
    }
    if (ProbeDue()) {
      int wait = next_probe_ms_ > now ? int(next_probe_ms_ - now) : 0;
      if (timeout_ms < 0 || wait < timeout_ms) timeout_ms = wait;
    }
  }

  void Service(const std::vector<pollfd>& fds) override {
    uint64_t now = clock_();
    if (Revents(fds, wake_fd_) & POLLIN) {
      uint64_t count;
      [[maybe_unused]] ssize_t r = read(wake_fd_, &count, sizeof count);
    }
    if (Revents(fds, listen_fd_) & POLLIN) AcceptCallers(listen_fd_, CallerKind::kTelnet, now);
    if (Revents(fds, ssh_listen_fd_) & POLLIN) AcceptCallers(ssh_listen_fd_, CallerKind::kSsh, now);
    if (pending_.fd >= 0 && (Revents(fds, pending_.fd) & (POLLRDHUP | POLLHUP | POLLERR))) {
      CloseFd(pending_.fd);
      core_.CallerGone();
    }
    if (lookup_ && lookup_->done.load(std::memory_order_acquire)) LookupDone();
    if (conn_fd_ >= 0) {
      short ev = Revents(fds, conn_fd_);
      if (connecting_) {
        if (ev != 0) ConnectProgress();
      } else if (scheme_ == Scheme::kSsh) {
        SshService();
      } else if (handshake_) {
        if (ev & (POLLIN | POLLHUP | POLLERR | POLLRDHUP)) RloginHandshake();
        if (conn_fd_ >= 0 && (ev & POLLOUT)) FlushLine();
      } else if (drain_) {
        if (ev != 0 && core_.mode() != Mode::kOnline)
          RemoteGone();
        else if (ev != 0)
          ReceiveFromNet();
      } else {
        if (core_.mode() == Mode::kOnlineCommand) {
          if (ev & (POLLRDHUP | POLLHUP | POLLERR)) RemoteGone();
        } else if (ev & (POLLIN | POLLHUP | POLLERR | POLLRDHUP)) {
          const bool gone = ev & (POLLRDHUP | POLLHUP | POLLERR);
          if (gone && dialled_ && !opts_.pace) {
            drain_ = true;
            drain_left_ = kDrainMax;
            gone_deadline_ms_ = now + kDrainIdleMs;
          }
          ReceiveFromNet();
          // A caller that hung up behind a backlog the terminal has not taken
          // yet: the call is over now, and what it left unread is no one's.
          // A paced modem still hands over its own buffer, as a modem would.
          if (conn_fd_ >= 0 && gone && !drain_ && (opts_.pace || !CanReceive())) {
            if (!opts_.pace) to_dte_.clear();
            RemoteGone();
          }
        }
        if (conn_fd_ >= 0 && (ev & POLLOUT)) FlushLine();
      }
    }
    RingAdopted();
    if (GoneDeadline() && clock_() >= gone_deadline_ms_) {
      to_dte_.clear();  // the terminal did not take it in time
      DropConnection();
      core_.CarrierLost();
    }
    if (!ProbeDue()) {
      next_probe_ms_ = clock_() + kProbeMs;
    } else if (clock_() >= next_probe_ms_) {
      link_.SendNop(to_line_);
      next_probe_ms_ = clock_() + kProbeMs;
    }
    core_.Tick(clock_());
    FlushLine();
  }

  size_t Read(uint8_t* buf, size_t n) override {
    if (to_dte_.empty()) return 0;
    size_t limit = std::min(n, to_dte_.size());
    if (opts_.pace) limit = pace_.Take(clock_(), limit, n);
    std::memcpy(buf, to_dte_.data(), limit);
    to_dte_.erase(0, limit);
    if (to_dte_.empty() && to_dte_.capacity() > kDteQueueMax) std::string().swap(to_dte_);
    if (drain_ && limit > 0) gone_deadline_ms_ = clock_() + kDrainIdleMs;
    if (remote_gone_ && to_dte_.empty()) {
      remote_gone_ = drain_ = false;
      core_.CarrierLost();
    }
    return limit;
  }

  size_t Write(const uint8_t* buf, size_t n) override {
    if (handshake_ && ssh_.Asking()) {
      if (port_open_) ssh_.UserInput(buf, n, to_dte_);
      SshService();
      Nudge();
      return n;
    }
    if (core_.mode() == Mode::kOnline) {
      size_t room = to_line_.size() < kLineQueueMax ? kLineQueueMax - to_line_.size() : 0;
      n = std::min(n, room);
    }
    core_.FromDte(buf, n, clock_());
    RingAdopted();
    FlushLine();
    Nudge();
    return n;
  }

  std::string Name() const override { return "modem"; }
  std::string PeerAddress() const override { return conn_fd_ >= 0 ? peer_ : std::string(); }
  bool IsNetworkLine() const override { return true; }

  int ListenPort() const { return LocalPort(listen_fd_); }
  int SshListenPort() const { return LocalPort(ssh_listen_fd_); }

 private:
  // ModemLine
  void ToDte(const char* text, size_t n) override {
    if (!port_open_) return;
    to_dte_.append(text, n);
  }
  void SendToLine(const uint8_t* data, size_t n) override {
    if (conn_fd_ < 0 || connecting_ || handshake_) return;
    if (scheme_ == Scheme::kTcp && !raw_)
      link_.ToNet(data, n, to_line_);
    else
      to_line_.append(reinterpret_cast<const char*>(data), n);
  }
  std::string StallReason() override {
    if (scheme_ == Scheme::kSsh && (handshake_ || connecting_ || lookup_))
      return "SSH: no answer within the dial time";
    if (scheme_ == Scheme::kRlogin && (handshake_ || connecting_ || lookup_))
      return "RLOGIN: no answer within the dial time";
    return {};
  }
  void HangUp() override { DropConnection(); }

  // A telnet caller gets telnet; an SSH caller's session runs in a thread
  // of its own and reaches us as raw bytes on a socket.
  void Answer() override {
    Caller caller = std::exchange(pending_, Caller{});
    if (caller.fd < 0) return core_.CallFailed(CallFailure::kNoCarrier);
    int one = 1;
    setsockopt(caller.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::string why;
    if (caller.kind == CallerKind::kSsh &&
        (!HostKeyReady(why) || (caller.fd = modem::AnswerSsh(caller.fd, host_key_, why)) < 0))
      return core_.CallFailed(CallFailure::kNoCarrier, why);
    conn_fd_ = caller.fd;
    peer_ = std::move(caller.peer);
    connecting_ = false;
    scheme_ = Scheme::kTcp;
    raw_ = caller.kind == CallerKind::kSsh;
    dialled_ = false;
    if (!raw_) link_.Start(modem::TelnetLink::Role::kAnswerer, to_line_);
    core_.Connected(clock_());
  }

  // The host key, read (or made) once, when the first SSH port opens or the
  // first SSH caller is answered.
  bool HostKeyReady(std::string& reason) {
    return !host_key_.empty() ||
           modem::LoadOrMakeHostKey(home_ + "/" + modem::kHostKeyFile, host_key_, reason);
  }

  void Dial(const std::string& dial_string) override {
    TurnAway(pending_, host_key_);
    modem::DialTarget target = modem::ParseDialString(dial_string);
    modem::HostPort address = target.address;
    if (target.kind == modem::DialKind::kNumber) {
      switch (modem::LookUpNumberInFile(PhoneBookPath(), target.number, address)) {
        case modem::LookupResult::kFound:
          break;
        case modem::LookupResult::kNotListed:
          return core_.CallFailed(CallFailure::kNotListed);
        case modem::LookupResult::kNoBook:
          return core_.CallFailed(CallFailure::kNoBook);
      }
    } else if (target.kind != modem::DialKind::kHost) {
      return core_.CallFailed(CallFailure::kNoCarrier);
    }
    scheme_ = address.scheme;
    target_ = address;
    auto lookup = std::make_shared<Lookup>();
    lookup->host = address.host;
    lookup->port = std::to_string(address.port);
    if (pipe2(lookup->wake, O_CLOEXEC | O_NONBLOCK) != 0) return core_.CallFailed(CallFailure::kNoDialtone);
    try {
      std::thread([lookup] { lookup->Run(); }).detach();
    } catch (const std::system_error&) {
      return core_.CallFailed(CallFailure::kNoDialtone);  // no thread to be had
    }
    lookup_ = lookup;
  }

  void Nudge() {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t w = write(wake_fd_, &one, sizeof one);
  }

  std::string PhoneBookPath() const {
    if (!opts_.book.empty()) return opts_.book;
    return book_default_;
  }

 public:
  void SetDefaultBook(std::string path) { book_default_ = std::move(path); }
  void SetHome(std::string path) { home_ = std::move(path); }

 private:
  void AcceptCallers(int listen_fd, CallerKind kind, uint64_t now) {
    Caller caller;
    while (AcceptCaller(listen_fd, kind, caller)) {
      if (CallHandoffSet()) {  // host mode's nodes take it
        if (HandOffCaller(caller))
          CloseFd(caller.fd);
        else
          TurnAway(caller, host_key_);
      } else if (pending_.fd < 0 && core_.CanRing()) {
        pending_ = std::move(caller);
        core_.IncomingCall(now);
      } else {
        TurnAway(caller, host_key_);
      }
    }
  }

  void Adopt() {  // a node's caller, accepted by the node's parent
    CloseFd(pending_.fd);
    pending_ = AdoptCaller(std::exchange(opts_.adopt_fd, -1), opts_.adopt_ssh ? CallerKind::kSsh : CallerKind::kTelnet);
    adopted_ = adopt_waiting_ = true;
    adopt_ring_ms_ = clock_() + modem::kRingIntervalMs;
  }
  // The adopted caller rings a moment after auto-answer is armed (the first
  // ring answers, after the terminal put away what came before), or later.
  void RingAdopted() {
    if (pending_.fd < 0) adopt_waiting_ = false;
    if (!adopt_waiting_ || !core_.CanRing()) return;
    const uint64_t now = clock_();
    if (core_.Register(0) != 0) adopt_ring_ms_ = std::min(adopt_ring_ms_, now + kAdoptRingMs);
    if (now < adopt_ring_ms_) return;
    adopt_waiting_ = false;
    core_.IncomingCall(now);
  }

  void LookupDone() {
    std::shared_ptr<Lookup> lookup = std::move(lookup_);
    lookup_.reset();
    if (lookup->error != 0 || lookup->addrs.empty()) {
      core_.CallFailed(CallFailure::kNoCarrier);
      return;
    }
    addrs_ = lookup->addrs;
    lengths_ = lookup->lengths;
    next_addr_ = 0;
    last_error_ = ECONNREFUSED;
    TryNextAddress();
  }

  // Starts connecting to the next address of the lookup; when none is left
  // the call fails with the last address's reason.
  void TryNextAddress() {
    while (next_addr_ < addrs_.size()) {
      size_t i = next_addr_++;
      const sockaddr* sa = reinterpret_cast<const sockaddr*>(&addrs_[i]);
      int fd = socket(sa->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      if (fd < 0) {
        last_error_ = errno;
        continue;
      }
      // Before connect, so the window is small from the first segment.
      if (opts_.pace) modem::PaceSocket(fd, pace_.rate());
      if (connect(fd, sa, lengths_[i]) == 0) {
        conn_fd_ = fd;
        connecting_ = false;
        CallUp();
        return;
      }
      if (errno == EINPROGRESS) {
        conn_fd_ = fd;
        connecting_ = true;
        return;
      }
      last_error_ = errno;
      close(fd);
    }
    core_.CallFailed(FailureFor(last_error_));
  }

  void ConnectProgress() {
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(conn_fd_, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    if (err == EINPROGRESS || err == EALREADY) return;
    if (err != 0) {
      last_error_ = err;
      CloseFd(conn_fd_);
      connecting_ = false;
      TryNextAddress();
      return;
    }
    connecting_ = false;
    CallUp();
  }

  void CallUp() {
    int one = 1;
    setsockopt(conn_fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    addrs_.clear();
    lengths_.clear();
    dialled_ = true;
    switch (scheme_) {
      case Scheme::kTcp:
        link_.Start(modem::TelnetLink::Role::kCaller, to_line_);
        core_.Connected(clock_());
        break;
      case Scheme::kSsh: {
        modem::SshParams p;
        p.host = target_.host;
        p.port = target_.port;
        p.user = target_.user;
        p.known_hosts = home_ + "/" + kKnownHostsFile;
        p.ssh_dir = UserSshDir();
        p.term = modem::RemoteTerminalType();
        handshake_ = true;
        ssh_.Start(conn_fd_, std::move(p));
        SshService();
        break;
      }
      case Scheme::kRlogin: {
        // RFC 1282: NUL, local user, remote user, terminal/speed, each ended
        // by NUL; the server's NUL says it took them.
        uint32_t speed = settings_.speed == 0 ? 38400 : settings_.speed;
        to_line_.assign(1, '\0');
        to_line_ += LocalUser() + '\0' + target_.user + '\0' + modem::RemoteTerminalType() + "/" +
                    std::to_string(speed) + '\0';
        handshake_ = true;
        break;
      }
    }
  }

  // Moves the SSH link on: the handshake to CONNECT or a reason, then
  // data both ways.
  void SshService() {
    if (scheme_ != Scheme::kSsh || conn_fd_ < 0 || connecting_) return;
    const bool online = core_.mode() == Mode::kOnline;
    size_t room = online && CanReceive() ? DteQueueMax() - to_dte_.size() : 0;
    const size_t before = to_dte_.size();
    ssh_.Step(to_dte_, room);
    if (!port_open_) to_dte_.resize(before);
    if (online)
      core_.FromLine(reinterpret_cast<const uint8_t*>(to_dte_.data()) + before, to_dte_.size() - before);
    while (!to_line_.empty()) {
      size_t took = ssh_.Send(reinterpret_cast<const uint8_t*>(to_line_.data()), to_line_.size());
      if (took == 0) break;
      to_line_.erase(0, took);
    }
    switch (ssh_.state()) {
      case modem::SshLink::State::kOpen:
        if (handshake_) {
          handshake_ = false;
          core_.Connected(clock_());
        }
        break;
      case modem::SshLink::State::kFailed: {
        std::string why = ssh_.reason();
        DropConnection();
        core_.CallFailed(CallFailure::kNoCarrier, why);
        break;
      }
      case modem::SshLink::State::kClosed:
        if (handshake_) {
          DropConnection();
          core_.CallFailed(CallFailure::kNoCarrier, "SSH: closed during log-on");
        } else {
          RemoteGone();
        }
        break;
      default:
        break;
    }
  }

  // The rlogin server's answer to our handshake: one NUL, then the session.
  void RloginHandshake() {
    uint8_t buf[kReadChunk];
    ssize_t got = recv(conn_fd_, buf, sizeof buf, MSG_DONTWAIT);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    if (got <= 0 || buf[0] != 0) {
      DropConnection();
      core_.CallFailed(CallFailure::kNoCarrier,
                       got <= 0 ? "RLOGIN: closed by the server" : "RLOGIN: refused by the server");
      return;
    }
    handshake_ = false;
    core_.Connected(clock_());
    if (port_open_) to_dte_.append(reinterpret_cast<const char*>(buf) + 1, size_t(got) - 1);
  }

  // A paced modem reads no further ahead of the line than its own buffer, so
  // TCP holds the far sender to the line speed.
  size_t DteQueueMax() const { return opts_.pace ? pace_.ReadAhead() : kDteQueueMax; }
  bool CanReceive() const { return to_dte_.size() < DteQueueMax() && to_line_.size() < kLineQueueMax; }
  bool GoneDeadline() const { return (remote_gone_ && opts_.pace) || drain_; }
  // A paced telnet call handing received data over: the far end may be held
  // back behind it. (Whether the socket has more is no sign: at higher speeds
  // the small window empties between the modem's reads.)
  bool ProbeDue() const {
    return opts_.pace && conn_fd_ >= 0 && !connecting_ && !handshake_ && scheme_ == Scheme::kTcp &&
           link_.telnet() && core_.mode() == Mode::kOnline && !to_dte_.empty();
  }

  void ReceiveFromNet() {
    uint8_t buf[kReadChunk];
    while (conn_fd_ >= 0 && core_.mode() == Mode::kOnline && CanReceive()) {
      size_t want = std::min(sizeof buf, DteQueueMax() - to_dte_.size());
      if (drain_) want = std::min(want, drain_left_);
      ssize_t got = recv(conn_fd_, buf, want, MSG_DONTWAIT);
      if (got > 0) {
        const size_t before = to_dte_.size();
        if (scheme_ == Scheme::kTcp && !raw_)
          link_.FromNet(buf, size_t(got), to_dte_, to_line_);
        else
          to_dte_.append(reinterpret_cast<const char*>(buf), size_t(got));
        core_.FromLine(reinterpret_cast<const uint8_t*>(to_dte_.data()) + before, to_dte_.size() - before);
        if (drain_ && (drain_left_ -= size_t(got)) == 0) return RemoteGone();  // the rest is thrown away
        if (size_t(got) < want) break;
        continue;
      }
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) break;
      RemoteGone();
      return;
    }
  }

  // The carrier falls after what the remote sent before it went has reached
  // the terminal, as on a telephone line; paced, that is at most the modem's
  // own buffer, and the carrier falls when the line would have delivered it.
  // A drain keeps its deadline: a terminal that takes nothing for a while.
  void RemoteGone() {
    const bool drain = drain_;
    DropConnection();
    if (to_dte_.empty()) {
      core_.CarrierLost();
    } else {
      remote_gone_ = true;
      drain_ = drain;
      if (!drain_) gone_deadline_ms_ = clock_() + pace_.MsFor(to_dte_.size()) + kGoneSlackMs;
    }
  }

  void FlushLine() {
    if (scheme_ == Scheme::kSsh) return SshService();
    // The far end has closed: what we would send it now only makes its
    // system answer with a reset.
    if (drain_) to_line_.clear();
    while (conn_fd_ >= 0 && !connecting_ && !to_line_.empty()) {
      ssize_t sent = send(conn_fd_, to_line_.data(), to_line_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent > 0) {
        to_line_.erase(0, size_t(sent));
        continue;
      }
      if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
      RemoteGone();
      return;
    }
  }

  void DropConnection() {
    remote_gone_ = drain_ = dialled_ = false;
    lookup_.reset();
    addrs_.clear();
    lengths_.clear();
    // The node's parent holds the socket too: the caller hears the hang-up now.
    if (adopted_ && conn_fd_ >= 0) shutdown(conn_fd_, SHUT_RDWR);
    CloseFd(conn_fd_);
    peer_.clear();
    connecting_ = false;
    handshake_ = false;
    raw_ = false;
    link_.Stop();
    ssh_.Stop();
    // A flood may have grown the queue; its memory goes back with the call.
    std::string().swap(to_line_);
  }

  ModemOptions opts_;
  ClockMs clock_;
  modem::ModemCore core_;
  modem::TelnetLink link_;
  modem::SshLink ssh_;
  Scheme scheme_ = Scheme::kTcp;
  modem::HostPort target_;
  // The TCP call is up but its protocol has not connected yet (ssh, rlogin).
  bool handshake_ = false;
  std::string home_;
  LineSettings settings_;
  std::string book_default_;
  bool port_open_ = false;
  // Written by calls from outside Service (Write, SetDtr): their effects
  // (echo, a new socket or lookup, a timer) need the I/O thread's poll to
  // start over with a fresh PollSet.
  int wake_fd_ = -1;
  bool break_ = false;

  int listen_fd_ = -1;
  int ssh_listen_fd_ = -1;
  std::string host_key_;
  Caller pending_;    // the caller that rings
  bool raw_ = false;  // an answered SSH call: bytes pass untouched
  int conn_fd_ = -1;  // the call, connected or being connected
  // The address of the answered call (as the
  // socket has it; empty for a call we dialled).
  std::string peer_;
  bool connecting_ = false;
  bool adopted_ = false, adopt_waiting_ = false;
  uint64_t adopt_ring_ms_ = 0;
  std::shared_ptr<Lookup> lookup_;
  std::vector<sockaddr_storage> addrs_;
  std::vector<socklen_t> lengths_;
  size_t next_addr_ = 0;
  int last_error_ = 0;

  std::string to_dte_;
  bool remote_gone_ = false;  // the call ended; carrier drops once to_dte_ is read
  bool dialled_ = false;      // the call is ours (ATD), not a caller's
  // A dialled call's far end closed: what it sent is handed over, the socket
  // (while open) read on by drain_left_ bytes at most.
  bool drain_ = false;
  size_t drain_left_ = 0;
  std::string to_line_;
  uint64_t gone_deadline_ms_ = 0;  // paced or draining: the carrier falls by then
  uint64_t next_probe_ms_ = 0;     // paced telnet: when the far end gets a NOP
  modem::LinePace pace_;
};

}  // namespace

std::unique_ptr<LineDevice> MakeVirtualModem(const std::string& options, std::string& reason, ClockMs clock) {
  ModemOptions opts;
  if (!ParseOptions(options, opts, reason)) return nullptr;
  auto modem = std::make_unique<VirtualModem>(std::move(opts), std::move(clock));
  // The phone book lives in the home directory, the one current now.
  bool present = false;
  char cwd[4096];
  std::string home = getcwd(cwd, sizeof cwd) != nullptr ? std::string(cwd) : std::string(".");
  modem->SetHome(home);
  std::string book = platform::GetEnv("ORVANTEX_PHONEBOOK", &present);
  if (!present || book.empty()) book = home + "/" + kDefaultPhoneBook;
  modem->SetDefaultBook(book);
  return modem;
}

int VirtualModemListenPort(LineDevice& device) {
  auto* modem = dynamic_cast<VirtualModem*>(&device);
  return modem != nullptr ? modem->ListenPort() : -1;
}

int VirtualModemSshListenPort(LineDevice& device) {
  auto* modem = dynamic_cast<VirtualModem*>(&device);
  return modem != nullptr ? modem->SshListenPort() : -1;
}

}  // namespace lines
