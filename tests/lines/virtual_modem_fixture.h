// The virtual modem tests' fixture: servers and callers on 127.0.0.1, the
// modem's timers on a fake clock; every wait for the network is bounded in
// real time.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lines/virtual_modem.h"
#include "support/fake_pc.h"

namespace lines::vm_test {

constexpr int kNetWaitMs = 2000;  // upper bound for anything on loopback

inline uint64_t RealMs() {
  return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count());
}

// A socket listening on 127.0.0.1 at a port of the kernel's choosing.
struct Listener {
  explicit Listener(int backlog = 4) {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    listen(fd, backlog);
    socklen_t len = sizeof sa;
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    port = ntohs(sa.sin_port);
  }
  ~Listener() {
    if (fd >= 0) close(fd);
  }
  int Accept() {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, kNetWaitMs) != 1) return -1;
    return accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
  }
  int fd = -1;
  uint16_t port = 0;
};

inline int ConnectTo(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(port);
  if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

inline void SendAll(int fd, const std::string& s) {
  ASSERT_EQ(send(fd, s.data(), s.size(), MSG_NOSIGNAL), ssize_t(s.size()));
}

class VirtualModemTest : public FakePcTest {
 protected:
  void TearDown() override {
    modem.reset();
    for (int fd : fds_) close(fd);
    FakePcTest::TearDown();
  }
  void Make(const std::string& options = "") {
    std::string reason;
    modem = MakeVirtualModem(options, reason, [this] { return now; });
    ASSERT_NE(modem, nullptr) << reason;
    ASSERT_TRUE(modem->Open(reason)) << reason;
  }
  int Keep(int fd) {
    if (fd >= 0) fds_.push_back(fd);
    return fd;
  }
  void Drop(int fd) {
    std::erase(fds_, fd);
    close(fd);
  }

  // One pass of the driver's I/O thread: poll (a real wait of a few ms at
  // most), service, read everything; or, as a slow terminal, one read of at
  // most `take` bytes.
  void Pass(size_t take = SIZE_MAX) {
    std::vector<pollfd> fds;
    int timeout = -1;
    modem->PollSet(fds, timeout, false);
    poll(fds.data(), fds.size(), timeout < 0 || timeout > 5 ? 5 : timeout);
    modem->Service(fds);
    uint8_t buf[1024];
    if (take != SIZE_MAX) {
      got.append(reinterpret_cast<char*>(buf), modem->Read(buf, std::min(take, sizeof buf)));
      return;
    }
    size_t n;
    while ((n = modem->Read(buf, sizeof buf)) > 0) got.append(reinterpret_cast<char*>(buf), n);
  }
  // Fills the accept queue of a listener made with a backlog of 0, so a call
  // to it never completes its handshake.
  void FillAcceptQueue(const Listener& full) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(full.port);
    for (int i = 0; i < 2; i++)
      connect(Keep(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0)), reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  }
  bool PumpUntil(const std::function<bool()>& done) {
    uint64_t end = RealMs() + uint64_t(net_wait_ms);
    while (!done()) {
      if (RealMs() > end) return false;
      Pass();
    }
    return true;
  }
  // Waits for `text` from the modem and forgets everything up to its end.
  bool Expect(const std::string& text) {
    bool ok = PumpUntil([&] { return got.find(text) != std::string::npos; });
    if (ok) got.erase(0, got.find(text) + text.size());
    return ok;
  }
  void Type(const std::string& s) {
    size_t done = 0;
    uint64_t end = RealMs() + uint64_t(net_wait_ms);
    while (done < s.size() && RealMs() < end) {
      done += modem->Write(reinterpret_cast<const uint8_t*>(s.data()) + done, s.size() - done);
      if (done < s.size()) Pass();
    }
    ASSERT_EQ(done, s.size());
  }
  // A modem string as the program sends it: "~" waits half a second (on the
  // modem's clock), "|" is a carriage return.
  void SendModemString(const std::string& s) {
    for (char c : s) {
      if (c == '~') {
        now += 500;
        Pass();
      } else {
        Type(c == '|' ? "\r" : std::string(1, c));
      }
    }
  }
  // Dials a server of the test and returns the server's end of the call.
  int DialServer(Listener& server, const std::string& extra = "") {
    Type("ATE0" + extra + "DT127.0.0.1:" + std::to_string(server.port) + "\r");
    int peer = AcceptCall(server);
    EXPECT_GE(peer, 0);
    EXPECT_TRUE(Expect("CONNECT 1200\r\n"));
    EXPECT_TRUE(modem->Dcd());
    return peer;
  }

  // The peer-side helpers keep the modem serviced while they wait.
  int AcceptCall(Listener& server) {
    uint64_t end = RealMs() + kNetWaitMs;
    while (RealMs() < end) {
      pollfd p{server.fd, POLLIN, 0};
      if (poll(&p, 1, 0) == 1) return Keep(accept4(server.fd, nullptr, nullptr, SOCK_CLOEXEC));
      Pass();
    }
    return -1;
  }
  // Reads from a peer socket until `want` has arrived; false on time-out or EOF.
  bool ReadUntil(int fd, std::string& at_peer, const std::string& want) {
    uint64_t end = RealMs() + kNetWaitMs;
    while (at_peer.find(want) == std::string::npos) {
      if (RealMs() > end) return false;
      Pass();
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 0) != 1) continue;
      char buf[4096];
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return false;
      at_peer.append(buf, size_t(n));
    }
    return true;
  }
  // True when the peer sees end of file within the wait.
  bool PeerClosed(int fd) {
    uint64_t end = RealMs() + kNetWaitMs;
    while (RealMs() < end) {
      Pass();
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 0) != 1) continue;
      char buf[4096];
      if (recv(fd, buf, sizeof buf, 0) <= 0) return true;
    }
    return false;
  }

  uint64_t now = 1000000;
  std::unique_ptr<LineDevice> modem;
  std::string got;
  int net_wait_ms = kNetWaitMs;  // how long PumpUntil and Type wait at most

 private:
  std::vector<int> fds_;
};

}  // namespace lines::vm_test
