// The virtual modem behind the serial driver, as the program uses it: COM4 set
// to "modem", commands and data through the driver's rings, in real time.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/headless.h"
#include "serial/serial.h"

namespace {

class ModemOnSerialTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::InstallHeadless(/*real_time=*/true);
    MakePortDevice = lines::MakeLineDevice;
    platform::SetFatalThrows(true);
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(listener_, 4), 0);
    socklen_t len = sizeof a;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    book_ = testing::TempDir() + "/modem_serial_" + std::to_string(getpid()) + "_PHONE.BOOK";
    std::ofstream(book_) << "5551234 127.0.0.1:" << ntohs(a.sin_port) << "\n";
    setenv("ORVANTEX_COM4", ("modem:book=" + book_).c_str(), 1);
    InitSerial();
    SelectPort(4);
    SetLine(2400, 8, 1, 0);
    SetHandshake(0);
    OpenPort();
    ASSERT_TRUE(SerialOpen());
  }
  void TearDown() override {
    InitSerial();
    unsetenv("ORVANTEX_COM4");
    if (peer_ >= 0) close(peer_);
    close(listener_);
    std::remove(book_.c_str());
  }
  // Collects what the modem sends until `want` has come (2 s at most).
  bool Receive(const std::string& want) {
    for (int i = 0; i < 20 && got_.find(want) == std::string::npos; i++) {
      uint8_t b;
      while (ReceiveByte(b, 1)) {
        got_ += char(b);
        if (got_.find(want) != std::string::npos) break;
      }
    }
    bool ok = got_.find(want) != std::string::npos;
    if (ok) got_.erase(0, got_.find(want) + want.size());
    return ok;
  }
  bool Accept() {
    pollfd p{listener_, POLLIN, 0};
    if (poll(&p, 1, 2000) != 1) return false;
    peer_ = accept(listener_, nullptr, nullptr);
    return peer_ >= 0;
  }

  int listener_ = -1, peer_ = -1;
  std::string book_;
  std::string got_;
};

TEST_F(ModemOnSerialTest, DialConverseAndHangUpByClosingThePort) {
  SendBytes("ATZ\r");
  EXPECT_TRUE(Receive("\r\nOK\r\n"));
  EXPECT_FALSE(Carrier());
  SendBytes("ATDP5551234\r");  // as the dialler sends it: prefix, digits, CR
  ASSERT_TRUE(Accept());
  EXPECT_TRUE(Receive("\r\nCONNECT 2400\r\n"));
  EXPECT_TRUE(Carrier());

  ASSERT_EQ(send(peer_, "hi \xff there", 10, 0), 10);
  EXPECT_TRUE(Receive("hi \xff there"));
  SendBytes(std::string_view("back\xff", 5));
  std::string at_peer;
  char buf[64];
  while (at_peer.size() < 5) {
    pollfd p{peer_, POLLIN, 0};
    if (poll(&p, 1, 2000) != 1) break;
    ssize_t n = recv(peer_, buf, sizeof buf, 0);
    if (n <= 0) break;
    at_peer.append(buf, size_t(n));
  }
  EXPECT_EQ(at_peer, "back\xff");

  // The program's hang-up starts by closing the port: DTR falls, the call ends.
  ClosePort();
  pollfd p{peer_, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 2000), 1);
  EXPECT_EQ(recv(peer_, buf, sizeof buf, 0), 0);
  OpenPort();
  EXPECT_FALSE(Carrier());
  got_.clear();
  SendBytes("AT\r");
  EXPECT_TRUE(Receive("AT\r\r\nOK\r\n"));
}

// A board that sends its goodbye screen and closes at once: the screen is
// still the call's, so the carrier stays on until it has been read, and the
// program's loop (carrier test first) does not drop it unread.
TEST_F(ModemOnSerialTest, RemoteClosingRightAfterDataKeepsCarrierUntilTheDataIsRead) {
  SendBytes("ATDT5551234\r");
  ASSERT_TRUE(Accept());
  ASSERT_TRUE(Receive("\r\nCONNECT 2400\r\n"));
  std::string screen;
  for (int i = 0; i < 3000; ++i) screen += char('A' + i % 26);
  ASSERT_EQ(send(peer_, screen.data(), screen.size(), 0), ssize_t(screen.size()));
  close(peer_);
  peer_ = -1;
  // Time for the modem to see the close and the driver to store everything.
  platform::Delay(300);

  // The carrier stays exactly as long as the call's bytes last; the modem's
  // NO CARRIER comes after it fell.
  std::string shown;
  uint8_t b;
  for (size_t i = 0; i < screen.size(); ++i) {
    ASSERT_TRUE(Carrier()) << "at byte " << i;
    ASSERT_TRUE(ReceiveByte(b, 1));
    shown += char(b);
  }
  EXPECT_EQ(shown, screen);
  EXPECT_FALSE(Carrier());
  std::string rest;
  while (ReceiveByte(b, 1)) rest += char(b);
  EXPECT_EQ(rest, "\r\nNO CARRIER\r\n");
  EXPECT_TRUE(CarrierLost());
  EXPECT_FALSE(Carrier());
}

}  // namespace
