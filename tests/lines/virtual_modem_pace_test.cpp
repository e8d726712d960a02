// Paced calls against a real far end on 127.0.0.1: the modem reads the
// socket no faster than the line it models, so TCP holds a flooding sender
// back; a far end that hangs up loses the carrier once its close has reached
// the modem (a telnet far end at once), with no more than the modem's own
// buffer delivered.
#include <linux/sockios.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cstring>

#include "virtual_modem_fixture.h"

namespace lines {
namespace {

using namespace vm_test;

constexpr uint32_t kSpeed = 2400;     // 8N1: 240 characters a second
constexpr size_t kModemBuffer = 240;  // a second of line time
constexpr uint64_t kCarrierRuleMs = 2500;
constexpr char kNoCarrier[] = "\r\nNO CARRIER\r\n";

// As much as the socket takes now; what came from the modem is read, so a
// close of the far end is a plain one (unread data would make it a reset).
size_t PushAll(int fd) {
  static const std::string block(64 * 1024, 'z');
  size_t pushed = 0;
  ssize_t n;
  while ((n = send(fd, block.data(), block.size(), MSG_DONTWAIT | MSG_NOSIGNAL)) > 0) pushed += size_t(n);
  char sink[4096];
  while (recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0) {
  }
  return pushed;
}

class PacedModemTest : public VirtualModemTest {
 protected:
  // A paced call to `server`; returns the server's end of it.
  int PacedCall(Listener& server, uint32_t speed = kSpeed) {
    Make("pace");
    LineSettings settings;
    settings.speed = speed;
    modem->Configure(settings);
    Type("ATE0DT127.0.0.1:" + std::to_string(server.port) + "\r");
    int peer = AcceptCall(server);
    // The modem's own replies are paced too, so the clock has to move.
    const std::string connect = "CONNECT " + std::to_string(speed) + "\r\n";
    EXPECT_TRUE(PumpUntil([&] {
      now += kStepMs;
      return got.find(connect) != std::string::npos;
    }));
    got.clear();
    return peer;
  }
  // One pacing period of the modem's time. Loopback moves a segment as soon
  // as the modem's read opens the window, so the real wait is only for a
  // loaded machine: a little, when the modem wants the call's data.
  void Step(bool read = true) {
    now += kStepMs;
    std::vector<pollfd> fds;
    int timeout = -1;
    modem->PollSet(fds, timeout, false);
    bool wants = std::any_of(fds.begin(), fds.end(),
                             [](const pollfd& p) { return (p.events & POLLIN) && (p.events & POLLRDHUP); });
    poll(fds.data(), fds.size(), wants ? 1 : 0);
    modem->Service(fds);
    uint8_t buf[1024];
    size_t n;
    while (read && (n = modem->Read(buf, sizeof buf)) > 0) got.append(reinterpret_cast<char*>(buf), n);
  }
  void Run(uint64_t ms) {
    for (uint64_t t = 0; t < ms; t += kStepMs) Step();
  }
  // The far end sends all it can for `ms` of the modem's time; returns how
  // much it got into its socket.
  size_t Flood(int peer, uint64_t ms) {
    size_t pushed = 0;
    for (uint64_t t = 0; t < ms; t += kStepMs) {
      pushed += PushAll(peer);
      Step();
    }
    return pushed;
  }

  static constexpr uint64_t kStepMs = 10;
};

// The far end's FIN has been acknowledged: it is in the modem's socket.
bool FinArrived(int fd) {
  tcp_info info{};
  socklen_t len = sizeof info;
  if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0) return false;
  return info.tcpi_state != TCP_ESTABLISHED && info.tcpi_state != TCP_FIN_WAIT1;
}

TEST_F(PacedModemTest, AFloodIsHeldBackAndItsHangUpDropsTheCarrier) {
  Listener server;
  int peer = PacedCall(server);
  size_t pushed = Flood(peer, 10000);
  EXPECT_LT(pushed, 128u * 1024) << "the far end queued that much ahead of a 240 B/s line";
  EXPECT_NEAR(double(got.size()), 2400.0, 100.0) << "not delivered at the line speed";

  // It hangs up: its FIN goes behind what its kernel still holds for us.
  int queued = 0;
  ioctl(peer, SIOCOUTQ, &queued);
  ASSERT_EQ(shutdown(peer, SHUT_WR), 0);
  const uint64_t closed = now;
  uint64_t fin_at = 0;
  size_t delivered_at_fin = 0;
  const uint64_t give_up = RealMs() + 30000;
  while (modem->Dcd() && RealMs() < give_up) {
    Step();
    if (fin_at == 0 && FinArrived(peer)) {
      fin_at = now;
      delivered_at_fin = got.size();
    }
  }
  ASSERT_FALSE(modem->Dcd()) << "carrier still up " << now - closed << " ms after the far end closed with "
                             << queued << " bytes queued";
  ASSERT_NE(fin_at, 0u);
  const uint64_t dropped = now;
  Run(200);  // the result code comes at line speed too
  ASSERT_TRUE(got.ends_with(kNoCarrier)) << got.substr(got.size() > 40 ? got.size() - 40 : 0);
  EXPECT_LE(dropped - fin_at, kCarrierRuleMs);
  EXPECT_LE(got.size() - std::strlen(kNoCarrier) - delivered_at_fin, kModemBuffer);
  // Before its close reached the modem, only what was already on its way came.
  EXPECT_LE(fin_at - closed, 1000 * (uint64_t(queued) + 8192) / 240) << queued << " bytes were queued";
}

TEST_F(PacedModemTest, AGoodbyeComesBeforeTheCarrierFalls) {
  const std::string goodbye = "Thank you for calling. Goodbye!\r\n";
  struct Case {
    const char* what;
    bool terminal_reads;
  };
  for (const Case& c : {Case{"the terminal reads", true}, Case{"the terminal takes nothing", false}}) {
    SCOPED_TRACE(c.what);
    Listener server;
    int peer = PacedCall(server);
    SendAll(peer, goodbye);
    Drop(peer);
    const uint64_t closed = now;
    while (modem->Dcd() && now - closed < 10000) Step(c.terminal_reads);
    EXPECT_FALSE(modem->Dcd());
    // The line's time for the goodbye, and a little for the terminal.
    EXPECT_LE(now - closed, 1000 * goodbye.size() / 240 + 300);
    if (c.terminal_reads) {
      Run(200);
      EXPECT_EQ(got, goodbye + kNoCarrier);
    }
  }
}

// A telnet far end that closes while it is held back: its close waits behind
// what it queued, but the NOP the modem sends meets a closed connection, and
// the reset comes back at once. At the higher speed the small window often
// runs empty between the modem's reads.
TEST_F(PacedModemTest, ATelnetFarEndThatClosesIsNoticedAtOnce) {
  for (uint32_t speed : {2400u, 38400u}) {
    SCOPED_TRACE(speed);
    Listener server;
    int peer = PacedCall(server, speed);
    SendAll(peer, "\xff\xfb\x01\xff\xfb\x03");  // WILL ECHO, WILL SGA: a telnet server
    Flood(peer, 10000);
    int queued = 0;
    ioctl(peer, SIOCOUTQ, &queued);
    const size_t before = got.size();
    Drop(peer);
    const uint64_t closed = now;
    const uint64_t give_up = RealMs() + 10000;
    while (modem->Dcd() && now - closed < 60000 && RealMs() < give_up) Step();
    ASSERT_FALSE(modem->Dcd()) << "carrier still up " << now - closed << " ms after the far end closed with "
                               << queued << " bytes queued";
    EXPECT_LE(now - closed, kCarrierRuleMs);
    Run(200);
    ASSERT_TRUE(got.ends_with(kNoCarrier));
    // Up to a second of line time before the NOP went, then the modem's buffer.
    EXPECT_LE(got.size() - std::strlen(kNoCarrier) - before, 2 * speed / 10);
  }
}

// The driver reads, and time passes before it waits again: the credit
// earned meanwhile must still bring it back to read, or (at 9600 bps and up
// in the program, within seconds) the line stalls with bytes waiting. A reader that stops taking bytes
// (its ring is full, delivery is held) is not woken over and over for them.
TEST_F(PacedModemTest, TheReaderIsWokenForBytesThatMayGo) {
  Listener server;
  int peer = PacedCall(server, 9600);
  Run(1500);                      // past the escape guard time: no timer of the modem's own runs
  for (int i = 0; i < 50; i++) {  // nobody reads: the modem's buffer fills
    PushAll(peer);
    Step(false);
  }
  uint8_t buf[1024];
  while (modem->Read(buf, sizeof buf) > 0) {
  }
  std::vector<pollfd> fds;
  int timeout = -1;
  modem->PollSet(fds, timeout, false);
  poll(fds.data(), fds.size(), 0);
  modem->Service(fds);  // the same pass fills the buffer up again
  now += 5;             // five bytes' time before the reader waits
  fds.clear();
  modem->PollSet(fds, timeout, false);
  int ready = poll(fds.data(), fds.size(), 0);
  EXPECT_TRUE(timeout == 0 || ready > 0) << "bytes may go and nothing wakes the reader (" << timeout << ")";

  // A reader with room for two bytes only: it wakes by itself once it has more.
  uint8_t two[2];
  now += 100;
  ASSERT_EQ(modem->Read(two, sizeof two), 2u);
  fds.clear();
  modem->PollSet(fds, timeout, false);
  EXPECT_EQ(timeout, -1);
  // One that takes nothing after being told to read: told once, not again.
  Run(100);
  now += 100;
  int told = 0;
  for (int pass = 0; pass < 3; pass++) {
    fds.clear();
    modem->PollSet(fds, timeout, false);
    told += timeout == 0;
    modem->Service(fds);
  }
  EXPECT_EQ(told, 1);
}

}  // namespace
}  // namespace lines
