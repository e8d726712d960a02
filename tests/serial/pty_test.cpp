// The driver on a real pty as COM2, in real time: the line settings as the
// kernel has them, and a megabyte each way with nothing lost.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "lines/tty_device.h"
#include "platform/headless.h"
#include "serial/serial.h"

namespace {

// A byte pattern that covers every value (XON and XOFF included) and does
// not repeat every 256 bytes, so a lost or doubled block shows.
uint8_t Pattern(size_t i, int seed) { return static_cast<uint8_t>(i * 7 + i / 251 + seed); }

class PtyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::InstallHeadless(/*real_time=*/true);
    platform::SetFatalThrows(true);
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(grantpt(master_), 0);
    ASSERT_EQ(unlockpt(master_), 0);
    slave_path_ = ptsname(master_);
    // Opened before the driver takes the line exclusively: the test's view of
    // the same terminal's settings.
    observer_ = open(slave_path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(observer_, 0);
    setenv("ORVANTEX_COM2", slave_path_.c_str(), 1);
    InitSerial();
    SelectPort(2);
    OpenPort();
    ASSERT_TRUE(SerialOpen());
  }

  void TearDown() override {
    InitSerial();
    unsetenv("ORVANTEX_COM2");
    if (observer_ >= 0) close(observer_);
    if (master_ >= 0) close(master_);
  }

  termios Observed() {
    termios t{};
    EXPECT_EQ(tcgetattr(observer_, &t), 0);
    return t;
  }

  int master_ = -1;
  int observer_ = -1;
  std::string slave_path_;
};

struct FrameCase {
  uint16_t speed, data, stop;
  uint8_t parity;
  speed_t baud;
  tcflag_t size;
  bool parenb, parodd, cstopb;
};
constexpr FrameCase kFrames[] = {
    {38400, 8, 1, 0, B38400, CS8, false, false, false}, {1275, 8, 1, 0, B1200, CS8, false, false, false},
    {7512, 8, 1, 0, B1200, CS8, false, false, false},   {300, 7, 1, 3, B300, CS7, true, false, false},
    {2400, 7, 2, 1, B2400, CS7, true, true, true},      {19200, 8, 2, 0, B19200, CS8, false, false, true},
};

void ExpectFrame(const termios& t, const FrameCase& c, bool pty) {
  EXPECT_EQ(cfgetospeed(&t), c.baud);
  EXPECT_EQ(cfgetispeed(&t), c.baud);
  EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.cstopb);
  if (!pty) {  // a pty is always CS8 without parity, whatever it is told
    EXPECT_EQ(t.c_cflag & CSIZE, c.size);
    EXPECT_EQ((t.c_cflag & PARENB) != 0, c.parenb);
    EXPECT_EQ((t.c_cflag & PARODD) != 0, c.parodd);
  }
  // Flow control and carrier are the driver's, not the kernel's.
  EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
  EXPECT_NE(t.c_cflag & CLOCAL, 0u);
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF), 0u);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
}

TEST_F(PtyTest, SpeedAndFrameReachTheTerminal) {
  for (const FrameCase& c : kFrames) {
    SCOPED_TRACE(c.speed);
    SetLine(c.speed, c.data, c.stop, c.parity);
    EXPECT_EQ(LineSpeed, c.speed);
    ExpectFrame(Observed(), c, /*pty=*/true);
  }
}

TEST(TtyFrameTest, DataBitsAndParityCodesBecomeTheControlFlags) {
  for (const FrameCase& c : kFrames) {
    SCOPED_TRACE(c.speed);
    termios t{};
    t.c_cflag = CRTSCTS | PARENB;  // what another program may have left
    t.c_iflag = IXON;
    lines::LineSettings s;
    s.speed = c.speed;
    s.data_bits = c.data;
    s.stop_bits = c.stop;
    s.parity = c.parity;
    lines::TtyDevice::MakeRaw(s, t);
    ExpectFrame(t, c, /*pty=*/false);
  }
}

TEST_F(PtyTest, NoModemLinesReadAsCarrierAndClearToSend) {
  EXPECT_TRUE(Carrier());
  EXPECT_FALSE(CarrierLost());
  SetHandshake(2);
  SendBytes("hi");  // CTS high: goes out at once
  char buf[8];
  pollfd p{master_, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 2000), 1);
  EXPECT_EQ(read(master_, buf, sizeof buf), 2);
}

TEST_F(PtyTest, ALineInUseIsBusyForASecondOpener) {
  lines::TtyDevice second(slave_path_);
  std::string reason;
  EXPECT_FALSE(second.Open(reason));
  EXPECT_EQ(reason, "Device or resource busy");
  // Free again once the driver lets go.
  ClosePort();
  EXPECT_TRUE(second.Open(reason)) << reason;
}

TEST_F(PtyTest, TheOtherSideGoingAwayDropsTheCarrier) {
  ASSERT_TRUE(Carrier());
  close(master_);
  master_ = -1;
  uint8_t b;
  for (int i = 0; i < 20 && Carrier(); ++i) ReceiveByte(b, 1);
  EXPECT_FALSE(Carrier());
  // Sending into the dead line neither blocks nor times out.
  SendBytes(std::string(4000, 'z'));
  EXPECT_FALSE(TakeTxTimeout());
}

TEST_F(PtyTest, AMegabyteEachWayAt38400WithNothingLost) {
  constexpr size_t kBytes = 1 << 20;
  SetLine(38400, 8, 1, 0);
  SetHandshake(2);
  std::thread writer([&] {
    std::vector<uint8_t> data(kBytes);
    for (size_t i = 0; i < kBytes; ++i) data[i] = Pattern(i, 1);
    for (size_t done = 0; done < kBytes;) {
      ssize_t n = write(master_, data.data() + done, std::min<size_t>(kBytes - done, 3000));
      if (n > 0) done += static_cast<size_t>(n);
    }
  });
  size_t far_bad = 0, far_got = 0;
  std::thread reader([&] {
    uint8_t buf[4096];
    while (far_got < kBytes) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 5000) != 1) break;
      ssize_t n = read(master_, buf, sizeof buf);
      for (ssize_t k = 0; k < n; ++k, ++far_got)
        if (buf[k] != Pattern(far_got, 2)) ++far_bad;
    }
  });

  std::vector<uint8_t> out(kBytes);
  for (size_t i = 0; i < kBytes; ++i) out[i] = Pattern(i, 2);
  size_t sent = 0, got = 0, bad = 0;
  auto check = [&](uint8_t b) {
    if (b != Pattern(got, 1)) ++bad;
    ++got;
  };
  uint8_t b;
  while (got < kBytes || sent < kBytes) {
    if (sent < kBytes) {
      const size_t n = std::min<size_t>(kBytes - sent, 512);
      SendBytes(out.data() + sent, n);
      sent += n;
    }
    if (got == kBytes) continue;
    if (!ReceiveByte(b, sent < kBytes ? 0 : 20)) {
      if (sent == kBytes) break;  // stalled for 2 s
      continue;
    }
    check(b);
    while (got < kBytes && ReceiveByte(b, 0)) check(b);
  }
  writer.join();
  reader.join();
  EXPECT_FALSE(TakeTxTimeout());
  EXPECT_EQ(got, kBytes);
  EXPECT_EQ(bad, 0u);
  EXPECT_EQ(far_got, kBytes);
  EXPECT_EQ(far_bad, 0u);
}

TEST(TtySpeedTest, SplitSpeedsRunAt1200AndOthersMapToTheirRate) {
  struct Case {
    uint32_t speed;
    speed_t baud;
  } cases[] = {{300, B300},     {1200, B1200},   {1275, B1200},     {7512, B1200},
               {2400, B2400},   {4800, B4800},   {9600, B9600},     {19200, B19200},
               {38400, B38400}, {57600, B57600}, {115200, B115200}, {14400, B9600}};
  for (const Case& c : cases) EXPECT_EQ(lines::TtyDevice::SpeedFor(c.speed), c.baud) << c.speed;
}

}  // namespace
