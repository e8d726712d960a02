// The open port lent to a child as a pty, on the loopback line: the test
// plays both the remote (the loopback's far end) and the child (opening the
// pty by its path). The pump runs on the driver's I/O thread in real time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "lines/loopback_device.h"
#include "platform/headless.h"
#include "serial/serial.h"

namespace {

constexpr int kWaitMs = 3000;

class LendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::InstallHeadless(/*real_time=*/true);
    MakePortDevice = lines::MakeLineDevice;
    platform::SetFatalThrows(true);
    lines::ResetLoopbacks();
    setenv("ORVANTEX_COM2", "loopback:lend", 1);
    far_ = lines::LoopbackFarEnd("lend");
    InitSerial();
    SelectPort(2);
    SetLine(38400, 8, 1, 0);
    SetHandshake(1);  // XON/XOFF: bytes the pump must leave alone
    OpenPort();
    ASSERT_TRUE(SerialOpen());
  }

  void TearDown() override {
    if (child_ >= 0) close(child_);
    InitSerial();
    unsetenv("ORVANTEX_COM2");
  }

  void Lend() {
    std::string path, reason;
    ASSERT_TRUE(LendPortToChild(path, reason)) << reason;
    ASSERT_TRUE(PortLent());
    child_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(child_, 0) << path;
  }

  // What the child reads until it has n bytes, the line ends or time runs out.
  std::string ChildRead(size_t n) {
    std::string got;
    while (got.size() < n) {
      pollfd p{child_, POLLIN, 0};
      if (poll(&p, 1, kWaitMs) <= 0) break;
      char buf[4096];
      const ssize_t r = read(child_, buf, sizeof buf);
      if (r <= 0) break;
      got.append(buf, static_cast<size_t>(r));
    }
    return got;
  }

  void ChildWrite(const std::string& s) {
    ASSERT_EQ(write(child_, s.data(), s.size()), static_cast<ssize_t>(s.size()));
  }

  // The child ends: the port comes back.
  void ChildEnds() {
    close(child_);
    child_ = -1;
    TakeBackPort();
    ASSERT_FALSE(PortLent());
  }

  std::shared_ptr<lines::LoopbackLine> far_;
  int child_ = -1;
};

TEST_F(LendTest, BytesPassUntouchedBothWaysInOrder) {
  // Unread before the lending: the child gets it first. Sent and still
  // queued (the line backed up): it goes out before the child's bytes.
  far_->Send("early");
  uint8_t b;
  ASSERT_TRUE(ReceiveByte(b, 10));
  ASSERT_EQ(b, 'e');
  far_->SetWriteRoom(0);
  SendBytes("queued ");
  Lend();
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  far_->Send(all);
  EXPECT_EQ(ChildRead(4 + 256), "arly" + all);
  ChildWrite(all);
  far_->SetWriteRoom(SIZE_MAX);
  ASSERT_TRUE(far_->WaitReceived(7 + 256, kWaitMs));
  EXPECT_EQ(far_->TakeReceived(), "queued " + all);
  ChildEnds();
  // Back to the driver: XON/XOFF are flow control again.
  far_->Send(
      std::string("a\x13"
                  "b\x11"
                  "c"));
  std::string ring;
  while (ring.size() < 3 && ReceiveByte(b, 10)) ring.push_back(static_cast<char>(b));
  EXPECT_EQ(ring, "abc");
}

TEST_F(LendTest, TakenBackWithNothingLostOrDoubled) {
  SetHandshake(0);  // no XON when the ring is read down: the remote's bytes alone
  Lend();
  ChildWrite("last words");
  far_->Send("read ");
  EXPECT_EQ(ChildRead(5), "read ");
  // Sent to the child but never read by it, some of it beyond what the pty
  // holds, then more after the child ended.
  std::string unread;
  for (int i = 0; i < 6000; ++i) unread.push_back(static_cast<char>('A' + i % 26));
  far_->Send(unread);
  usleep(50 * 1000);
  ChildEnds();
  ASSERT_TRUE(far_->WaitReceived(10, kWaitMs));
  EXPECT_EQ(far_->TakeReceived(), "last words");
  far_->Send("after");
  std::string ring;
  uint8_t b;
  while (ring.size() < unread.size() + 5 && ReceiveByte(b, 10)) ring.push_back(static_cast<char>(b));
  EXPECT_EQ(ring, unread + "after");
  // The session goes on: its own bytes reach the remote again.
  SendBytes("key");
  ASSERT_TRUE(far_->WaitReceived(3, kWaitMs));
  EXPECT_EQ(far_->TakeReceived(), "key");
}

// Real child processes that read part of what came, write a burst and end at
// once, so the port is taken back while bytes are still on their way both
// ways, in every other round with the line backed up: over many rounds every
// byte arrives once, in order, on its side.
TEST_F(LendTest, ChildrenEndingMidStreamLoseAndDoubleNothing) {
  SetHandshake(0);
  std::string sent_up, expected_ring, ring;
  for (int round = 0; round < 25; ++round) {
    std::string in, burst;
    for (int i = 0; i < 200 + 97 * round; ++i) in.push_back(static_cast<char>((i * 7 + round) & 0xFF));
    for (int i = 0; i < 100 + 811 * round; ++i) burst.push_back(static_cast<char>((i * 13 + round) & 0xFF));
    const size_t take = in.size() * static_cast<size_t>(round % 5) / 4;  // none, a part, all
    std::string path, reason;
    ASSERT_TRUE(LendPortToChild(path, reason)) << reason;
    if (round % 2 == 1) far_->SetWriteRoom(0);
    far_->Send(in);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
      char buf[4096];
      for (size_t got = 0; fd >= 0 && got < take;) {
        const ssize_t r = read(fd, buf, std::min(sizeof buf, take - got));
        if (r <= 0) _exit(2);
        got += static_cast<size_t>(r);
      }
      for (size_t put = 0; fd >= 0 && put < burst.size();) {
        const ssize_t w = write(fd, burst.data() + put, burst.size() - put);
        if (w <= 0) _exit(3);
        put += static_cast<size_t>(w);
      }
      _exit(fd >= 0 ? 0 : 1);
    }
    // More for the session while the child ends and the port comes back.
    const std::string after = "after " + std::to_string(round) + ";";
    far_->Send(after);
    int status = -1;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round;
    TakeBackPort();
    far_->SetWriteRoom(SIZE_MAX);
    sent_up += burst;
    expected_ring += in.substr(take) + after;
    uint8_t b;
    while (ring.size() < expected_ring.size() && ReceiveByte(b, 10)) ring.push_back(static_cast<char>(b));
    ASSERT_EQ(ring, expected_ring) << "round " << round;
  }
  ASSERT_TRUE(far_->WaitReceived(sent_up.size(), kWaitMs));
  EXPECT_TRUE(far_->TakeReceived() == sent_up);
  uint8_t b;
  EXPECT_FALSE(ReceiveByte(b, 1)) << "nothing doubled";
}

TEST_F(LendTest, ANetworkLineHeldByOurXoffIsLentWithoutAnyFlowByte) {
  far_->SetNetworkLine(true);
  OpenPort();
  // Past the stop count: on a network line our hold, not an XOFF on the wire.
  const std::string screen(kRxStopCount + 100, 's');
  far_->Send(screen);
  uint8_t b;
  ASSERT_TRUE(ReceiveByte(b, 10));
  Lend();
  far_->Send("more");
  EXPECT_EQ(ChildRead(screen.size() - 1 + 4), screen.substr(1) + "more");
  ChildWrite("up");
  ASSERT_TRUE(far_->WaitReceived(2, kWaitMs));
  EXPECT_EQ(far_->TakeReceived(), "up");
  ChildEnds();
}

TEST_F(LendTest, CarrierDropHangsUpTheChild) {
  Lend();
  far_->Send("before");
  EXPECT_EQ(ChildRead(6), "before");
  far_->SetDcd(false);
  // The child's next read ends: end of file or an error, never a wait.
  pollfd p{child_, POLLIN, 0};
  ASSERT_GT(poll(&p, 1, kWaitMs), 0);
  char c;
  EXPECT_LE(read(child_, &c, 1), 0);
  ChildEnds();
  EXPECT_FALSE(Carrier());
}

// A borrower that keeps the hang-up (a door) still has its terminal after a
// fall, but the call is over: a carrier that comes back is another caller
// (a modem that answered again), who is never given the child, and what the
// child writes meanwhile would reach the modem as commands.
TEST_F(LendTest, ABorrowerThatKeepsTheHangUpGetsNothingAfterAFall) {
  std::string path, reason;
  ASSERT_TRUE(LendPortToChild(path, reason, /*hang_up_at_carrier_loss=*/false)) << reason;
  child_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(child_, 0) << path;
  far_->SetDcd(false);
  EXPECT_FALSE(Carrier());
  far_->Send("\r\nNO CARRIER\r\n");
  pollfd p{child_, POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 300), 0) << "the child was given the modem's words";
  ChildWrite("AT still here\r");
  far_->SetDcd(true);
  far_->Send("stranger");
  EXPECT_EQ(poll(&p, 1, 300), 0) << "the child was given the next caller's bytes";
  EXPECT_FALSE(far_->WaitReceived(1, 300)) << far_->TakeReceived();
  // The borrower decides the call is over.
  HangUpLentPort();
  ASSERT_GT(poll(&p, 1, kWaitMs), 0);
  char c;
  EXPECT_LE(read(child_, &c, 1), 0);
  ChildEnds();
}

// The remote's last bytes come right before the carrier falls (a peer that
// answers and hangs up): a child busy elsewhere for a moment still reads
// them before it sees the hang-up, however the main line looks at the
// carrier meanwhile.
TEST_F(LendTest, LastBytesBeforeACarrierDropReachAChildThatReadsLate) {
  for (bool main_line_looks : {false, true}) {
    SCOPED_TRACE(main_line_looks ? "the main line looks at the carrier" : "nobody looks");
    far_->SetDcd(true);
    Lend();
    far_->Send("last words");
    far_->SetDcd(false);
    const uint64_t until = platform::MonotonicMs() + 200;  // the child is busy
    while (platform::MonotonicMs() < until) {
      if (main_line_looks) Carrier();
      usleep(5000);
    }
    EXPECT_EQ(ChildRead(10), "last words");
    pollfd p{child_, POLLIN, 0};
    ASSERT_GT(poll(&p, 1, kWaitMs), 0);
    char c;
    EXPECT_LE(read(child_, &c, 1), 0);
    ChildEnds();
  }
}

TEST_F(LendTest, ClosedPortIsNotLent) {
  ClosePort();
  std::string path, reason;
  EXPECT_FALSE(LendPortToChild(path, reason));
  EXPECT_FALSE(reason.empty());
}

}  // namespace
