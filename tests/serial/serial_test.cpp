// The driver on a loopback line whose far end the test drives, on the fake
// clock. The driver's I/O thread runs as in the program; where a test must see
// the handler's work at a point, ReceiveByte on an empty ring runs it once.
#include "serial/serial.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "lines/loopback_device.h"
#include "screen/keys.h"
#include "support/fake_pc.h"

namespace {

using Event = lines::LoopbackLine::Event;

class SerialTest : public FakePcTest {
 protected:
  void SetUp() override {
    FakePcTest::SetUp();
    lines::ResetLoopbacks();
    setenv("ORVANTEX_COM2", "loopback:com2", 1);
    setenv("ORVANTEX_COM3", "loopback:com3", 1);
    far_ = lines::LoopbackFarEnd("com2");
    far_->SetClock([this] { return fe().NowMs(); });
    InitTimers();
    InitSerial();
    saved_error_proc_ = SerialErrorProc;
    SerialErrorProc = [this](const std::string& m) { errors_.push_back(m); };
    SelectPort(2);
    SetLine(2400, 8, 1, 0);
    OpenPort();
    ASSERT_TRUE(SerialOpen());
    far_->ClearEvents();
  }

  void TearDown() override {
    InitSerial();
    SerialErrorProc = saved_error_proc_;
    unsetenv("ORVANTEX_COM2");
    unsetenv("ORVANTEX_COM3");
    FakePcTest::TearDown();
  }

  // Runs the handler once; only on an empty receive ring.
  void Sync() {
    uint8_t b;
    ASSERT_FALSE(ReceiveByte(b, 0));
  }

  std::string ReadAvailable() {
    std::string s;
    uint8_t b;
    while (ReceiveByte(b, 0)) s.push_back(static_cast<char>(b));
    return s;
  }

  // Holds the transmitter: CTS low with handshake 2.
  void HoldByCts() {
    SetHandshake(2);
    far_->SetCts(false);
    Sync();
  }

  uint64_t Now() { return fe().NowMs(); }

  std::shared_ptr<lines::LoopbackLine> far_;
  std::vector<std::string> errors_;
  std::function<void(const std::string&)> saved_error_proc_;
};

TEST_F(SerialTest, XonXoffAreFlowControlOnlyWithHandshakeOne) {
  struct Case {
    uint8_t handshake;
    bool flow;
  } cases[] = {{0, false}, {1, true}, {2, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE("handshake " + std::to_string(c.handshake));
    OpenPort();
    SetHandshake(c.handshake);
    far_->TakeReceived();
    far_->Send("\x13");
    if (c.flow) {
      Sync();  // nothing is delivered
    } else {
      EXPECT_EQ(ReadAvailable(), "\x13");
    }
    SendBytes("abc");
    EXPECT_EQ(far_->TakeReceived(), c.flow ? "" : "abc");
    far_->Send("x\x11y");
    EXPECT_EQ(ReadAvailable(), c.flow ? "xy" : "x\x11y");
    if (c.flow) {
      EXPECT_EQ(far_->TakeReceived(), "abc");  // the XON restarted it
    }
  }
}

TEST_F(SerialTest, OnANetworkLineXonXoffNeverGoOutAndAreDataComingIn) {
  far_->SetNetworkLine(true);
  OpenPort();
  SetHandshake(1);
  far_->TakeReceived();
  // 11h and 13h in a board's screen are glyphs, and hold nothing we send.
  far_->Send(
      "a\x13"
      "b\x11"
      "c\x13");
  EXPECT_EQ(ReadAvailable(),
            "a\x13"
            "b\x11"
            "c\x13");
  SendBytes("lines\r");
  EXPECT_EQ(far_->TakeReceived(), "lines\r");

  // A flood crosses the stop and release counts again and again: every byte
  // arrives in order and not one flow-control byte goes to the far end.
  std::string flood;
  for (int i = 0; flood.size() < 3 * kRxRingSize; ++i) flood += std::to_string(i) + ' ';
  far_->Send(flood);
  std::string got;
  uint8_t b;
  while (got.size() < flood.size() && ReceiveByte(b, 1)) got.push_back(static_cast<char>(b));
  EXPECT_EQ(got, flood);
  // Nor does Alt+X's XON.
  ResumeTransmit();
  SendBytes("x");
  EXPECT_EQ(far_->TakeReceived(), "x");
}

TEST_F(SerialTest, CtsStopsAfterTheByteInFlightAndRestartsWithoutTheMainLine) {
  SetHandshake(2);
  far_->SetWriteRoom(1);  // the UART takes one byte, the rest waits in the ring
  SendBytes("abcd");
  EXPECT_EQ(far_->Received(), "a");
  far_->SetCts(false);
  Sync();
  far_->SetWriteRoom(SIZE_MAX);
  Sync();
  EXPECT_EQ(far_->Received(), "a");
  // No call into the driver from here: the I/O thread sees CTS come back.
  far_->SetCts(true);
  ASSERT_TRUE(far_->WaitReceived(4, 2000));
  EXPECT_EQ(far_->TakeReceived(), "abcd");
}

TEST_F(SerialTest, CtsGateHoldsOtherHandshakesToo) {
  SetHandshake(1);
  SetCtsGate(true);
  far_->SetCts(false);
  Sync();
  SendBytes("ab");
  // An XON does not override a low CTS while the gate is on.
  far_->Send("\x11");
  Sync();
  EXPECT_EQ(far_->Received(), "");
  far_->SetCts(true);
  Sync();
  EXPECT_EQ(far_->TakeReceived(), "ab");
  SetCtsGate(false);
}

// Reads until `count` bytes are left unread.
void ReadDownTo(uint32_t count, uint32_t& unread) {
  uint8_t b;
  while (unread > count) {
    ASSERT_TRUE(ReceiveByte(b, 0));
    --unread;
  }
}

TEST_F(SerialTest, OneXoffAtTheStopCountAndOneXonBackAtTheReleaseCount) {
  SetHandshake(1);
  uint8_t b;
  // One short of the stop count: no XOFF. (The release still acts when the
  // count falls through 2048.)
  far_->Send(std::string(kRxStopCount - 1, 'a'));
  ASSERT_TRUE(ReceiveByte(b, 0));
  EXPECT_EQ(far_->Received(), "");
  uint32_t unread = kRxStopCount - 2;
  ReadDownTo(0, unread);
  EXPECT_EQ(far_->TakeReceived(), "\x11");

  // The 6144th unread byte stops the remote once; reading back down to 2048
  // releases it once.
  far_->Send(std::string(kRxStopCount, 'b'));
  ASSERT_TRUE(ReceiveByte(b, 0));
  EXPECT_EQ(far_->Received(), "\x13");
  unread = kRxStopCount - 1;
  ReadDownTo(kRxReleaseCount + 1, unread);
  EXPECT_EQ(far_->Received(), "\x13");
  ReadDownTo(kRxReleaseCount, unread);
  EXPECT_EQ(far_->TakeReceived(), "\x13\x11");
  ReadDownTo(0, unread);
  EXPECT_EQ(far_->Received(), "");

  // Far past the stop count in one burst: still one XOFF.
  far_->Send(std::string(kRxStopCount + 1500, 'c'));
  ASSERT_TRUE(ReceiveByte(b, 0));
  EXPECT_EQ(far_->TakeReceived(), "\x13");
}

TEST_F(SerialTest, AFloodThatIgnoresXoffIsStoppedOnceWhileTheRingRefills) {
  SetHandshake(1);
  // More than a ring's worth waits in the device; as the ring drains and is
  // refilled it crosses the stop count again, but the remote is already stopped.
  const std::string flood(kRxRingSize + 6000, 'd');
  far_->Send(flood);
  std::string got;
  uint8_t b;
  while (got.size() < flood.size() && ReceiveByte(b, 1)) got.push_back(static_cast<char>(b));
  EXPECT_EQ(got, flood);
  // The count may fall through the release count and climb again as the
  // thread races the reader, so more than one stop/release pair can happen;
  // but never a second XOFF to a remote that has not been released.
  const std::string flow = far_->TakeReceived();
  EXPECT_EQ(flow.find("\x13\x13"), std::string::npos) << testing::PrintToString(flow);
  ASSERT_FALSE(flow.empty());
  EXPECT_EQ(flow.front(), '\x13');
  EXPECT_EQ(flow.back(), '\x11');
}

// The session takes runs while the far end keeps sending and the I/O thread
// keeps reading: a release that falls due while the thread has the device is
// sent by the thread, still before the next stop, and the last one is not
// lost.
TEST_F(SerialTest, RunsTakenDuringAFloodStopAndReleaseInTurn) {
  SetHandshake(1);
  std::string flood;
  for (int i = 0; i < 300000; ++i) flood.push_back(static_cast<char>('a' + i % 23));
  std::thread sender([&] {
    for (size_t at = 0; at < flood.size(); at += 3000) far_->Send(flood.substr(at, 3000));
  });
  std::string got;
  uint8_t run[2048];
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (got.size() < flood.size() && std::chrono::steady_clock::now() < give_up) {
    const size_t n = ReceiveRun(run, sizeof run);
    if (n == 0) std::this_thread::yield();  // the empty ring ran the handler once
    got.append(reinterpret_cast<const char*>(run), n);
  }
  sender.join();
  EXPECT_TRUE(got == flood) << got.size() << " of " << flood.size();
  // The last release may be the thread's: it comes without another byte.
  std::string flow = far_->TakeReceived();
  for (int i = 0; i < 200 && !flow.empty() && flow.back() != '\x11'; ++i) {
    far_->WaitReceived(1, 10);
    flow += far_->TakeReceived();
  }
  // Each release crossing sends an XON, stopped or not; never two XOFFs.
  ASSERT_FALSE(flow.empty());
  EXPECT_EQ(flow.find_first_not_of("\x11\x13"), std::string::npos);
  EXPECT_EQ(flow.find("\x13\x13"), std::string::npos) << testing::PrintToString(flow);
  EXPECT_EQ(flow.back(), '\x11');
}

TEST_F(SerialTest, RtsFollowsTheReceiveCountWithHandshakeTwo) {
  SetHandshake(2);
  far_->Send(std::string(kRxStopCount, 'a'));
  uint8_t b;
  ASSERT_TRUE(ReceiveByte(b, 0));
  EXPECT_FALSE(far_->Rts());
  uint32_t unread = kRxStopCount - 1;
  ReadDownTo(kRxReleaseCount + 1, unread);
  EXPECT_FALSE(far_->Rts());
  ReadDownTo(kRxReleaseCount, unread);
  EXPECT_TRUE(far_->Rts());
  EXPECT_EQ(far_->Received(), "");
}

TEST_F(SerialTest, AFullReceiveRingLeavesTheRestInTheDeviceInsteadOfOverwriting) {
  SetHandshake(0);
  std::string sent;
  for (uint32_t i = 0; i < kRxRingSize + 3000; ++i) sent.push_back(static_cast<char>('A' + i % 26));
  far_->Send(sent);
  std::string got;
  uint8_t b;
  while (ReceiveByte(b, 0)) got.push_back(static_cast<char>(b));
  EXPECT_EQ(got, sent);
}

TEST_F(SerialTest, SetLineKeepsTheSplitSpeedsAndPassesTheFrame) {
  struct Case {
    uint16_t speed, data, stop;
    uint8_t parity;
  } cases[] = {{1275, 8, 1, 0}, {7512, 8, 1, 0}, {38400, 7, 1, 3}, {300, 7, 2, 1}};
  for (const Case& c : cases) {
    SetLine(c.speed, c.data, c.stop, c.parity);
    EXPECT_EQ(LineSpeed, c.speed);
    EXPECT_EQ(LineDataBits, c.data);
    EXPECT_EQ(LineStopBits, c.stop);
    EXPECT_EQ(LineParity, c.parity);
    const lines::LineSettings s = far_->Settings();
    EXPECT_EQ(s.speed, c.speed);
    EXPECT_EQ(s.data_bits, c.data);
    EXPECT_EQ(s.stop_bits, c.stop);
    EXPECT_EQ(s.parity, c.parity);
  }
  // Settings made while closed reach the device when it opens.
  ClosePort();
  SetLine(9600, 7, 1, 3);
  OpenPort();
  EXPECT_EQ(far_->Settings().speed, 9600u);
  EXPECT_EQ(far_->Settings().parity, 3);
}

TEST_F(SerialTest, ReceiveByteWaitsInStepsOfATenth) {
  uint8_t b = 1;
  const int waits_before = fe().waits;
  uint64_t t0 = Now();
  EXPECT_FALSE(ReceiveByte(b, 0));
  EXPECT_EQ(b, 0);
  EXPECT_EQ(Now(), t0);
  EXPECT_EQ(fe().waits, waits_before);

  t0 = Now();
  EXPECT_FALSE(ReceiveByte(b, 1));
  EXPECT_EQ(Now() - t0, 100u);

  // A byte arriving during the wait ends it.
  t0 = Now();
  bool sent = false;
  fe().on_wait = [&] {
    if (!sent && Now() >= t0 + 250) {
      far_->Send(std::string(1, '\0'));
      sent = true;
    }
  };
  b = 1;
  EXPECT_TRUE(ReceiveByte(b, 10));
  EXPECT_EQ(b, 0);  // a NUL is a byte
  EXPECT_GE(Now() - t0, 250u);
  EXPECT_LE(Now() - t0, 300u);
  fe().on_wait = nullptr;
}

TEST_F(SerialTest, CarrierLostOnlyAfterTwoAndAHalfSecondsOfAbsence) {
  uint64_t t0 = Now();
  EXPECT_FALSE(CarrierLost());
  EXPECT_EQ(Now(), t0);

  far_->SetDcd(false);
  EXPECT_FALSE(Carrier());
  t0 = Now();
  EXPECT_TRUE(CarrierLost());
  EXPECT_GE(Now() - t0, 2400u);  // 2.5 s on the timers' 18-tick second
  EXPECT_LE(Now() - t0, 2600u);

  // Back after 2 s: not lost.
  t0 = Now();
  fe().on_wait = [&] {
    if (Now() >= t0 + 2000) far_->SetDcd(true);
  };
  EXPECT_FALSE(CarrierLost());
  EXPECT_GE(Now() - t0, 2000u);
  EXPECT_LT(Now() - t0, 2200u);
  fe().on_wait = nullptr;
}

// What the remote sent before it hung up is still the call's: the carrier
// stays until it has been read, then the usual 2.5 s of absence follow.
TEST_F(SerialTest, BytesReceivedBeforeTheCarrierFellKeepItUntilRead) {
  far_->Send("Goodbye!\r\n");
  uint8_t b;
  ASSERT_TRUE(ReceiveByte(b, 1));  // the handler has stored them
  far_->SetDcd(false);
  const uint64_t t0 = Now();
  EXPECT_TRUE(Carrier());
  EXPECT_FALSE(CarrierLost());
  EXPECT_EQ(Now(), t0);  // no debounce wait while they are unread
  EXPECT_EQ(ReadAvailable(), "oodbye!\r\n");
  EXPECT_FALSE(Carrier());
  EXPECT_TRUE(CarrierLost());
  EXPECT_GE(Now() - t0, 2400u);

  // Bytes after the fall do not bring it back.
  far_->Send("NO CARRIER");
  uint8_t n;
  EXPECT_TRUE(ReceiveByte(n, 1));
  EXPECT_FALSE(Carrier());
}

// The screen is drawn only when the program waits; the driver's waits are
// waits too, or a carrier-loss debounce hides what the remote just sent.
TEST_F(SerialTest, DriverWaitsDrawTheScreenFirst) {
  const platform::Cell cell{'x', 7};
  for (auto wait : {+[] {
                      uint8_t b;
                      ReceiveByte(b, 1);
                    },
                    +[] { CarrierLost(); }, +[] { SendBreak(1); }}) {
    platform::PutCells(1, 1, &cell, 1);
    far_->SetDcd(false);
    const int before = fe().presents;
    wait();
    EXPECT_EQ(fe().presents, before + 1);
  }
}

TEST_F(SerialTest, SetTxBufferSizeClamps) {
  struct Case {
    int asked;
    uint16_t size;
  } cases[] = {{1, 2}, {0, 2}, {-7, 2}, {2, 2}, {32, 32}, {1024, 1024}, {5000, 1024}};
  for (const Case& c : cases) {
    SetTxBufferSize(c.asked);
    EXPECT_EQ(TxBufferSize, c.size) << c.asked;
  }
}

TEST_F(SerialTest, ASizeTwoRingHoldsOneByte) {
  HoldByCts();
  SetTxBufferSize(1);
  uint64_t t0 = Now();
  SendBytes("a");
  EXPECT_EQ(Now(), t0);
  EXPECT_FALSE(TakeTxTimeout());
  SendBytes("b");  // no room while held
  EXPECT_TRUE(TakeTxTimeout());
  far_->SetCts(true);
  Sync();
  EXPECT_EQ(far_->TakeReceived(), "a");
}

TEST_F(SerialTest, SendBreakHoldsTheLineForTheTenths) {
  const uint64_t t0 = Now();
  SendBreak(5);
  EXPECT_EQ(far_->Events(), (std::vector<Event>{{t0, "BREAK 1"}, {t0 + 500, "BREAK 0"}}));
  EXPECT_FALSE(far_->Break());
}

TEST_F(SerialTest, AFullRingIsGivenUpAfterAMinute) {
  HoldByCts();
  std::string data(1100, 'd');
  const uint64_t t0 = Now();
  SendBytes(data);
  EXPECT_GE(Now() - t0, 59000u);
  EXPECT_LE(Now() - t0, 60500u);
  EXPECT_TRUE(TakeTxTimeout());
  EXPECT_FALSE(TakeTxTimeout());
  far_->SetCts(true);
  Sync();
  // The ring's 1023 bytes go out; the rest of the call was dropped.
  EXPECT_EQ(far_->TakeReceived().size(), kTxRingMax - 1u);
  // Closing clears a time-out nobody took.
  HoldByCts();
  SendBytes(data);
  ClosePort();
  EXPECT_FALSE(TakeTxTimeout());
}

TEST_F(SerialTest, AltXAfterTwoSecondsReleasesAFalseXoff) {
  SetHandshake(1);
  far_->Send("\x13");
  Sync();
  fe().QueueKey('q', 100);
  fe().QueueKey(key::AltLetter('X'), 500);
  const uint64_t t0 = Now();
  std::string data(1500, 'e');
  SendBytes(data);
  // The key was typed at 0.5 s but counts only after the grace.
  EXPECT_GE(Now() - t0, 1900u);
  EXPECT_LT(Now() - t0, 2300u);
  EXPECT_FALSE(TakeTxTimeout());
  Sync();
  EXPECT_EQ(far_->TakeReceived(), "\x11" + data);
  // The other key waits for its turn: nothing typed is lost.
  platform::BiosKey k;
  ASSERT_TRUE(platform::Keyboard().Pop(k));
  EXPECT_EQ(k.ch, 'q');
  EXPECT_TRUE(platform::Keyboard().Empty());
}

TEST_F(SerialTest, AltXCannotOverrideCtsButStillSendsAnXon) {
  HoldByCts();
  fe().QueueKey(key::AltLetter('X'), Now() + 3000);
  SendBytes(std::string(1024, 'f'));
  EXPECT_TRUE(TakeTxTimeout());
  EXPECT_EQ(far_->TakeReceived(), "\x11");
}

// A carrier that falls while watched ends the wait at once: by the time a
// debounce ran out a modem may have answered the next caller, who would get
// the ring.
TEST_F(SerialTest, CarrierWatchAbandonsAStuckRing) {
  HoldByCts();
  SetCarrierWatch(true);
  far_->SetDcd(false);
  std::string data(1023, 'h');
  data += "X";  // the byte that waited: dropped with the ring
  data += "tail";
  const uint64_t t0 = Now();
  SendBytes(data);
  EXPECT_LE(Now() - t0, 300u);
  EXPECT_FALSE(TakeTxTimeout());
  far_->SetCts(true);
  Sync();
  EXPECT_EQ(far_->TakeReceived(), "tail");
  SetCarrierWatch(false);
}

TEST_F(SerialTest, OpenCloseAndSelectDriveDtrAndRts) {
  // Open with reset drops both lines first; re-opening without reset does not.
  OpenPort();
  ReopenPort();
  ClosePort();
  EXPECT_EQ(far_->Events(), (std::vector<Event>{{Now(), "DTR 0"},
                                                {Now(), "RTS 0"},
                                                {Now(), "DTR 1"},
                                                {Now(), "RTS 1"},
                                                {Now(), "DTR 0"},
                                                {Now(), "RTS 0"}}));
  EXPECT_FALSE(far_->IsOpen());
  EXPECT_FALSE(Carrier());
  OpenPort();
  SelectPort(7);  // out of range: closed, port kept
  EXPECT_EQ(PortNumber, 2);
  EXPECT_FALSE(SerialOpen());
  EXPECT_FALSE(far_->Dtr());
  SelectPort(3);
  OpenPort();
  EXPECT_TRUE(lines::LoopbackFarEnd("com3")->Dtr());
  EXPECT_FALSE(far_->IsOpen());
}

TEST_F(SerialTest, OpenWithResetDiscardsWhatWasWaiting) {
  ClosePort();
  far_->Send("stale");
  OpenPort();
  Sync();
  far_->Send("new");
  EXPECT_EQ(ReadAvailable(), "new");
}

TEST_F(SerialTest, AFailedOpenIsReportedOnceAndThePortStaysClosed) {
  ClosePort();
  far_->FailOpen("Permission denied");
  OpenPort();
  OpenPort();
  ReopenPort();
  EXPECT_EQ(errors_, std::vector<std::string>{"loopback: Permission denied"});
  EXPECT_FALSE(SerialOpen());
  // The next use of the port (Terminal Mode entered again) tells it again.
  SelectPort(PortNumber);
  OpenPort();
  EXPECT_EQ(errors_.size(), 2u);
  const uint64_t t0 = Now();
  SendBytes(std::string(3000, 'x'));  // nowhere to go, no waiting
  EXPECT_EQ(Now(), t0);
  EXPECT_FALSE(Carrier());
  far_->FailOpen("");
  OpenPort();
  EXPECT_TRUE(SerialOpen());

  struct Case {
    const char* setting;
    const char* message;
  } cases[] = {
      {"", "COM3: no device assigned (ORVANTEX_COM3)"},
      {"/nonexistent/ttyS9", "/nonexistent/ttyS9: No such file or directory"},
      {"/dev/null", "/dev/null: not a serial device"},
      {"tcp:nohost", "tcp:nohost: expected tcp:HOST:PORT"},
      {"lpt1", "lpt1: not a device (use modem, tcp:HOST:PORT or a device path)"},
  };
  for (const Case& c : cases) {
    errors_.clear();
    setenv("ORVANTEX_COM3", c.setting, 1);
    SelectPort(3);
    OpenPort();
    EXPECT_FALSE(SerialOpen()) << c.setting;
    EXPECT_EQ(errors_, std::vector<std::string>{c.message});
  }
}

TEST_F(SerialTest, TheExitActionClosesThePort) {
  EXPECT_TRUE(far_->Dtr());
  platform::RunExitActions();
  EXPECT_FALSE(far_->Dtr());
  EXPECT_FALSE(SerialOpen());
}

TEST_F(SerialTest, ReceivedBytesKeepIdleFromSleeping) {
  far_->Send("zz");
  uint8_t b;
  ASSERT_TRUE(ReceiveByte(b, 0));  // one is left in the ring
  const uint64_t t0 = Now();
  platform::Idle();
  EXPECT_EQ(Now(), t0);
  ReadAvailable();
  platform::Idle();
  EXPECT_GT(Now(), t0);
}

// Bytes nobody reads (the modem's OK after a hang-up, with the main menu
// showing) keep Idle awake once, not for ever; a new arrival wakes it again.
TEST_F(SerialTest, UnreadBytesLetIdleSleepAfterOneLook) {
  far_->Send("OK\r\n");
  uint8_t b;
  ASSERT_TRUE(ReceiveByte(b, 1));
  uint64_t t0 = Now();
  platform::Idle();
  EXPECT_EQ(Now(), t0);  // a reader is at work
  t0 = Now();
  platform::Idle();
  EXPECT_GT(Now(), t0);  // nobody took anything since
  far_->Send("more");
  ReceiveByte(b, 0);
  t0 = Now();
  platform::WaitForInput(1000);
  EXPECT_LT(Now() - t0, 1000u);
}

TEST(ComSettingTest, ComOneDefaultsToTheModem) {
  unsetenv("ORVANTEX_COM1");
  unsetenv("ORVANTEX_COM4");
  EXPECT_EQ(lines::ComSetting(1), "modem");
  EXPECT_EQ(lines::ComSetting(4), "");
  EXPECT_EQ(lines::ComSetting(5), "");
  setenv("ORVANTEX_COM1", "/dev/ttyUSB0", 1);
  EXPECT_EQ(lines::ComSetting(1), "/dev/ttyUSB0");
  setenv("ORVANTEX_COM1", "", 1);
  EXPECT_EQ(lines::ComSetting(1), "");  // set empty: no device
  unsetenv("ORVANTEX_COM1");
}

}  // namespace
