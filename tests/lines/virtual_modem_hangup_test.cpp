// A far end that sends a lot and then hangs up, unpaced, while the terminal
// is behind: a board we dialled keeps what it sent (its last screen is the
// user's), within a bound; a caller we answered loses its backlog and its
// carrier at once, so a dropped caller neither holds the line nor feeds the
// next one.
#include <netinet/tcp.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

#include "virtual_modem_fixture.h"

namespace lines {
namespace {

using namespace vm_test;

constexpr char kNoCarrier[] = "\r\nNO CARRIER\r\n";
constexpr size_t kDrainMax = 1024 * 1024;  // read on after a dialled call's close
constexpr size_t kQueueSlack = 20 * 1024;  // the modem's queue and one read

// The far end's FIN has been acknowledged: it is in the modem's socket.
bool FinArrived(int fd) {
  tcp_info info{};
  socklen_t len = sizeof info;
  if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0) return false;
  return info.tcpi_state != TCP_ESTABLISHED && info.tcpi_state != TCP_FIN_WAIT1;
}

std::string NumberedLines(size_t size) {
  std::string s;
  for (int i = 0; s.size() < size; i++) s += "line " + std::to_string(i) + "\r\n";
  return s;
}

enum class Call { kDialledTelnet, kDialledRlogin, kAnswered };

class FarEndHangUpTest : public VirtualModemTest {
 protected:
  // Sets up the call; returns the far end's socket.
  int StartCall(Call call) {
    if (call == Call::kAnswered) {
      Make("listen=0");
      Type("ATE0S0=1\r");
      EXPECT_TRUE(Expect("OK\r\n"));
      int caller = Keep(ConnectTo(uint16_t(VirtualModemListenPort(*modem))));
      EXPECT_TRUE(Expect("CONNECT 1200\r\n"));
      return caller;
    }
    Make();
    if (call == Call::kDialledTelnet) return DialServer(server_);
    Type("ATE0DTrlogin://door@127.0.0.1:" + std::to_string(server_.port) + "\r");
    int peer = AcceptCall(server_);
    std::string handshake;
    EXPECT_TRUE(ReadUntil(peer, handshake, std::string("/1200\0", 6)));
    SendAll(peer, std::string(1, '\0'));
    EXPECT_TRUE(Expect("CONNECT 1200\r\n"));
    return peer;
  }

  // The far end sends `text` and closes its side. The terminal takes nothing
  // until the close has reached the modem (or for 300 ms, when `text` is more
  // than the sockets hold), then a kilobyte a pass. Sets `dcd_at_close` and
  // `at_close` (what the terminal had when the close arrived).
  void FloodAndClose(int peer, const std::string& text) {
    std::atomic<bool> sent{false};
    std::thread writer([&] {
      SendAll(peer, text);
      shutdown(peer, SHUT_WR);  // as a close, but late replies cause no reset
      sent = true;
    });
    uint64_t end = RealMs() + 300;
    while (!(sent && FinArrived(peer)) && RealMs() < end) Pass(0);
    Pass(0);  // the modem sees the close
    dcd_at_close = modem->Dcd();
    at_close = std::string::npos;
    end = RealMs() + 4 * kNetWaitMs;
    while (got.find(kNoCarrier) == std::string::npos && RealMs() < end) {
      if (at_close == std::string::npos && sent && FinArrived(peer)) at_close = got.size();
      Pass(1024);
    }
    writer.join();
  }
  Listener server_;
  bool dcd_at_close = false;
  size_t at_close = 0;
};

TEST_F(FarEndHangUpTest, WhatAFarEndSentBeforeItsCloseIsKeptOnlyOnDialledCalls) {
  struct Case {
    const char* name;
    Call call;
    size_t size;
  };
  const Case cases[] = {
      {"dialled telnet, 100 KB", Call::kDialledTelnet, 100 * 1024},
      {"dialled rlogin, 100 KB", Call::kDialledRlogin, 100 * 1024},
      {"dialled telnet, 1.5 MB", Call::kDialledTelnet, 1536 * 1024},
      {"answered, 100 KB", Call::kAnswered, 100 * 1024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    got.clear();
    const std::string text = NumberedLines(c.size);
    int peer = StartCall(c.call);
    ASSERT_GE(peer, 0);
    FloodAndClose(peer, text);
    const size_t carrier = got.find(kNoCarrier);
    ASSERT_NE(carrier, std::string::npos);
    EXPECT_EQ(got.size(), carrier + strlen(kNoCarrier));
    const std::string shown = got.substr(0, carrier);
    EXPECT_EQ(shown, text.substr(0, shown.size()));  // in order, nothing left out
    if (c.call == Call::kAnswered) {
      EXPECT_FALSE(dcd_at_close);  // at once, not when the terminal gets to it
      EXPECT_LE(shown.size(), kQueueSlack);
    } else {
      ASSERT_NE(at_close, std::string::npos);
      if (c.size < 1024 * 1024) EXPECT_TRUE(dcd_at_close);
      EXPECT_GE(shown.size(), std::min(text.size(), at_close + kDrainMax));
      EXPECT_LE(shown.size(), at_close + kDrainMax + kQueueSlack);
    }
    EXPECT_FALSE(modem->Dcd());
    modem.reset();
  }
}

// A terminal that takes nothing after a dialled board's close still gets its
// carrier drop, the rest thrown away; one that keeps taking keeps the call.
TEST_F(FarEndHangUpTest, ATerminalThatTakesNothingStillLosesTheCarrier) {
  int peer = StartCall(Call::kDialledTelnet);
  ASSERT_GE(peer, 0);
  SendAll(peer, NumberedLines(32 * 1024));
  shutdown(peer, SHUT_WR);
  uint64_t end = RealMs() + kNetWaitMs;
  while (!FinArrived(peer) && RealMs() < end) Pass(0);
  ASSERT_TRUE(FinArrived(peer));
  Pass(0);
  for (int i = 0; i < 3; i++) {
    now += 9000;
    Pass(1);
    EXPECT_TRUE(modem->Dcd());
  }
  now += 9990;
  Pass(0);
  EXPECT_TRUE(modem->Dcd());
  now += 10;
  Pass(0);
  EXPECT_FALSE(modem->Dcd());
  got.clear();
  Pass(1024);
  EXPECT_EQ(got, kNoCarrier);
}

}  // namespace
}  // namespace lines
