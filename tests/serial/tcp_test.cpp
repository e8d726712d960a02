// A direct TCP line to a peer on 127.0.0.1, in real time.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/headless.h"
#include "serial/serial.h"

namespace {

class TcpLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::InstallHeadless(/*real_time=*/true);
    MakePortDevice = lines::MakeLineDevice;
    platform::SetFatalThrows(true);
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener_, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(listener_, 4), 0);
    socklen_t len = sizeof a;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    setenv("ORVANTEX_COM3", ("tcp:127.0.0.1:" + std::to_string(port_)).c_str(), 1);
    InitSerial();
    saved_ = SerialErrorProc;
    SerialErrorProc = [this](const std::string& m) { errors_ += m; };
    SelectPort(3);
  }

  void TearDown() override {
    InitSerial();
    SerialErrorProc = saved_;
    unsetenv("ORVANTEX_COM3");
    if (peer_ >= 0) close(peer_);
    close(listener_);
  }

  // The peer takes the connection the driver makes.
  bool Accept() {
    pollfd p{listener_, POLLIN, 0};
    if (poll(&p, 1, 2000) != 1) return false;
    peer_ = accept(listener_, nullptr, nullptr);
    return peer_ >= 0;
  }

  // Real time: waits up to 2 s for the carrier to become `on`.
  bool CarrierBecomes(bool on) {
    uint8_t b;
    for (int i = 0; i < 40; ++i) {
      if (Carrier() == on) return true;
      ReceiveByte(b, 1);
    }
    return Carrier() == on;
  }

  std::string PeerRead(size_t n) {
    std::string s;
    char buf[256];
    while (s.size() < n) {
      pollfd p{peer_, POLLIN, 0};
      if (poll(&p, 1, 2000) != 1) break;
      ssize_t r = read(peer_, buf, sizeof buf);
      if (r <= 0) break;
      s.append(buf, static_cast<size_t>(r));
    }
    return s;
  }

  int listener_ = -1, peer_ = -1, port_ = 0;
  std::string errors_;
  std::function<void(const std::string&)> saved_;
};

TEST_F(TcpLineTest, CarrierWhileConnectedAndBytesBothWays) {
  OpenPort();
  ASSERT_TRUE(SerialOpen());
  ASSERT_TRUE(Accept());
  ASSERT_TRUE(CarrierBecomes(true));
  SendBytes("ATDT\r");
  EXPECT_EQ(PeerRead(5), "ATDT\r");
  ASSERT_EQ(write(peer_, "CONNECT", 7), 7);
  std::string got;
  uint8_t b;
  while (got.size() < 7 && ReceiveByte(b, 20)) got.push_back(static_cast<char>(b));
  EXPECT_EQ(got, "CONNECT");

  // The peer hangs up: no carrier, and CarrierLost says so after 2.5 s.
  close(peer_);
  peer_ = -1;
  EXPECT_TRUE(CarrierBecomes(false));
  EXPECT_TRUE(CarrierLost());
  EXPECT_TRUE(errors_.empty());
}

TEST_F(TcpLineTest, ClosingThePortHangsUpAndOpeningDialsAgain) {
  OpenPort();
  ASSERT_TRUE(Accept());
  ASSERT_TRUE(CarrierBecomes(true));
  ClosePort();
  EXPECT_EQ(PeerRead(1), "");  // end of file at the peer
  close(peer_);
  peer_ = -1;
  OpenPort();
  ASSERT_TRUE(Accept());
  EXPECT_TRUE(CarrierBecomes(true));
}

// Nobody listening: no carrier, and the user is told why, once per opening;
// the port stays open like a cable with nobody at the other end.
TEST_F(TcpLineTest, NobodyListeningIsNoCarrierAndReportedOnce) {
  close(listener_);
  listener_ = socket(AF_INET, SOCK_STREAM, 0);  // keeps TearDown simple
  OpenPort();
  EXPECT_TRUE(SerialOpen());
  EXPECT_TRUE(CarrierBecomes(false));
  uint8_t b;
  for (int i = 0; i < 20 && errors_.empty(); ++i) {
    ReceiveByte(b, 1);
    Carrier();
  }
  const std::string refused = "tcp:127.0.0.1:" + std::to_string(port_) + ": Connection refused";
  EXPECT_EQ(errors_, refused);
  SendBytes("lost");  // into the void, without waiting
  EXPECT_FALSE(TakeTxTimeout());
  EXPECT_FALSE(Carrier());
  EXPECT_EQ(errors_, refused);

  errors_.clear();
  OpenPort();
  EXPECT_TRUE(CarrierBecomes(false));
  for (int i = 0; i < 20 && errors_.empty(); ++i) {
    ReceiveByte(b, 1);
    Carrier();
  }
  EXPECT_EQ(errors_, refused);
}

}  // namespace
