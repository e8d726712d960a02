// The terminal session on the fake PC with a loopback serial line.
#include "core/session.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/orvantex.h"
#include "dialling/logs.h"
#include "dialling/modem.h"
#include "lines/loopback_device.h"
#include "screen/keys.h"
#include "screen/window.h"
#include "serial/serial.h"
#include "settings/config.h"
#include "support/fake_pc.h"
#include "term/capture.h"
#include "term/flashback.h"
#include "term/status.h"
#include "term/term.h"

namespace {

const uint16_t kAltA = key::AltLetter('A'), kAltB = key::AltLetter('B'), kAltC = key::AltLetter('C'),
               kAltH = key::AltLetter('H'), kAltL = key::AltLetter('L'), kAltS = key::AltLetter('S'),
               kAltT = key::AltLetter('T'), kAltX = key::AltLetter('X');
constexpr uint16_t kAlt0 = 385;

class SessionTest : public FakePcTest {
 protected:
  void SetUp() override {
    FakePcTest::SetUp();
    setenv("ORVANTEX_COM1", "loopback", 1);
    lines::ResetLoopbacks();
    line = lines::LoopbackFarEnd();
    InitModules();
    SessionHooks = SessionHooksRec{};
    SessionHooks.HalMode = [] { return false; };
    TermState.TermErrProc = [this](const std::string& m) { errors.push_back(m); };
    CreateSessionWindows();
    // Every wait records what the screen shows, so brief messages can be seen.
    fe().on_wait = [this] {
      const std::string s = platform::ScreenText();
      if (seen.empty() || seen.back() != s) seen.push_back(s);
      if (remote) remote();
    };
  }
  void TearDown() override {
    fe().on_wait = nullptr;
    ClosePort();
    DisposeSessionWindows();
    unsetenv("ORVANTEX_COM1");
    FakePcTest::TearDown();
  }

  // The state a session has after its start, without running the start.
  void OnLine(uint8_t terminal, uint8_t handshake = 0) {
    SelectPort(1);
    OpenPort();
    SetLine(1200, 8, 1, 0);
    SetHandshake(handshake);
    OpenWindow(TermWindow);
    OpenWindow(StatusWindow);
    Session.SessionTerminalType = terminal;
    Session.XonXoffSession = handshake == 1;
    StatusLine.StatusLineOn = true;
    auto receive = [](uint8_t& c, int w) { return ReceiveByte(c, w); };
    if (terminal == kViewData)
      InitViewData(receive);
    else
      InitTTY(receive);
    TermState.Backspace = true;
    UseWindow(TermWindow);
  }
  bool Seen(const std::string& text) {
    for (const std::string& s : seen)
      if (s.find(text) != std::string::npos) return true;
    return false;
  }
  // What the program sent, after the driver had time to pass it on.
  std::string Sent(size_t at_least) {
    line->WaitReceived(at_least, 2000);
    return line->TakeReceived();
  }

  std::shared_ptr<lines::LoopbackLine> line;
  std::vector<std::string> errors;
  std::vector<std::string> seen;
  std::function<void()> remote;
};

TEST_F(SessionTest, TogglesShowTheirMessages) {
  OnLine(kTeletype);
  struct Case {
    uint16_t key;
    bool* flag;
    const char* on;
    const char* off;
  } cases[] = {
      {kAltA, &TermState.AddLF, "Add Line Feeds - ON", "Add Line Feeds - OFF"},
      {kAltB, &TermState.DestBS, "Destructive Backspace - ON", "Destructive Backspace - OFF"},
      {kAltL, &TermState.LocalEcho, "Local Echo - ON", "Local Echo - OFF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.on);
    const bool before = *c.flag;
    seen.clear();
    EXPECT_EQ(HandleOnlineKey(c.key), 0);
    EXPECT_NE(*c.flag, before);
    EXPECT_TRUE(Seen(*c.flag ? c.on : c.off));
    HandleOnlineKey(c.key);
    EXPECT_EQ(*c.flag, before);
  }
  // Keys outside the table go on to the emulation.
  EXPECT_EQ(HandleOnlineKey('x'), 'x');
  EXPECT_EQ(HandleOnlineKey(key::F1), key::F1);
}

TEST_F(SessionTest, IbmKeyModeSendsScanCodesAndDropsXonXoff) {
  OnLine(kTeletype, 1);
  ASSERT_EQ(LineHandshake, 1);
  seen.clear();
  EXPECT_EQ(HandleOnlineKey(key::AltEquals), 0);
  EXPECT_TRUE(Session.IbmKeyMode);
  EXPECT_TRUE(Seen("IBM Key Mode - ON"));
  EXPECT_EQ(LineHandshake, 0);
  EXPECT_FALSE(StatusLine.StatusLineOn);
  EXPECT_EQ(TermState.ScreenRows, 25);

  // Alt+H goes to the remote as NUL 23h instead of hanging up; plain keys as themselves.
  line->TakeReceived();
  fe().QueueKey(kAltH);
  fe().QueueKey('a');
  fe().QueueKey(key::F1);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(SessionPass());
  EXPECT_EQ(Sent(5), std::string("\0\x23"
                                 "a\0\x3B",
                                 5));
  EXPECT_FALSE(Session.EndRequested);

  // Alt+= still switches it off; the handshake and the status line come back.
  seen.clear();
  EXPECT_EQ(HandleOnlineKey(key::AltEquals), 0);
  EXPECT_FALSE(Session.IbmKeyMode);
  EXPECT_TRUE(Seen("IBM Key Mode - OFF"));
  EXPECT_EQ(LineHandshake, 1);
  EXPECT_TRUE(StatusLine.StatusLineOn);
  EXPECT_EQ(platform::ScreenRow(25).substr(0, 8), " Online ");
}

TEST_F(SessionTest, TeletypeKeysOnTheLine) {
  OnLine(kTeletype);
  struct Case {
    uint16_t key;
    bool backspace_is_bs;
    std::string bytes;
  } cases[] = {
      {'A', true, "A"},
      {0x82, true, "\x82"},  // e acute
      {0xFF, true, "\xFF"},  // the no-break space: a character, not an extended key
      {key::Del, true, "\x7F"},
      {key::Del, false, "\x7F"},
      {key::Backspace, true, "\b"},
      {key::Backspace, false, "\x7F"},
      {key::F1, true, ""},
      {key::Up, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    TermState.Backspace = c.backspace_is_bs;
    line->TakeReceived();
    TermKey(c.key);
    SendBytes(std::string_view("|"));  // a marker so "nothing" can be waited for
    EXPECT_EQ(Sent(c.bytes.size() + 1), c.bytes + "|");
  }
  // With local echo a sent key is also shown.
  TermState.LocalEcho = true;
  platform::GotoXY(1, 1);
  TermKey('Q');
  EXPECT_EQ(platform::ScreenRow(1), "Q");
}

TEST_F(SessionTest, APasteWaitsForASlowLineWhileReceivedTextIsShown) {
  OnLine(kTeletype);
  line->TakeReceived();
  line->SetWriteRoom(0);  // the line takes nothing for now
  std::string paste;
  for (int i = 0; paste.size() < 3000; ++i) paste += "pasted line " + std::to_string(i) + "\r";
  fe().QueueText(paste);
  line->Send("shown while the keys wait");
  // Far past the driver's two-second grace and its one-minute time-out.
  while (platform::NowMs() < 70000) ASSERT_TRUE(SessionPass());
  EXPECT_TRUE(Seen("shown while the keys wait"));
  EXPECT_TRUE(errors.empty());
  // Alt+X behind the waiting keys still acts; they stay.
  fe().QueueKey(kAltX);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(SessionPass());
  // The line moves again: every key goes out, in order.
  line->SetWriteRoom(SIZE_MAX);
  std::string got;
  for (int i = 0; i < 20000 && got.size() < paste.size() + 1; ++i) {
    ASSERT_TRUE(SessionPass());
    got += line->TakeReceived();
  }
  EXPECT_EQ(got, "\x11" + paste);  // Alt+X's XON first
}

// Played keys go out at their own pace, not one per receive wait of an idle
// line (a twelve-key macro took twelve seconds).
TEST_F(SessionTest, PlayedKeysAreNotHeldByTheReceiveWait) {
  OnLine(kTeletype);
  line->TakeReceived();
  KeyInput.TypeAhead = "hello board{13}";
  const uint64_t start = platform::NowMs();
  std::string got;
  while (got.size() < 12 && platform::NowMs() - start < 30000) {
    ASSERT_TRUE(SessionPass());
    got += line->TakeReceived();
  }
  EXPECT_EQ(got, "hello board\r");
  EXPECT_LT(platform::NowMs() - start, 2000u);
}

// A quiet line with the status-line clock running: two sleeps a second, one
// ending on each second the clock shows. A receive wait shorter than the
// clock's long seconds (19 ticks) cut one of them in three.
TEST_F(SessionTest, AnIdleSessionSleepsTwiceASecond) {
  OnLine(kTeletype);
  std::vector<std::pair<uint16_t, uint64_t>> shown;  // second, when
  ClockCallback = [&](uint16_t, uint16_t, uint16_t s) { shown.emplace_back(s, platform::NowMs()); };
  StartClock();
  int sleeps = 0;
  uint64_t last_wait = platform::NowMs();
  fe().on_wait = [&] {
    if (platform::NowMs() != last_wait) ++sleeps;
    last_wait = platform::NowMs();
  };
  const uint64_t start = platform::NowMs();
  while (platform::NowMs() - start < 30000) ASSERT_TRUE(SessionPass());
  fe().on_wait = nullptr;
  ClockCallback = nullptr;
  StopClock();
  EXPECT_LE(sleeps, 2 * 30 + 1);
  // Each second still shown on its own tick, none skipped.
  ASSERT_GE(shown.size(), 30u);
  for (size_t i = 1; i < shown.size(); ++i) {
    EXPECT_EQ(shown[i].first, (shown[i - 1].first + 1) % 60) << i;
    EXPECT_LE(shown[i].second - shown[i - 1].second, 19u * 55 + 10) << i;
  }
}

TEST_F(SessionTest, ViewdataSessionKeys) {
  OnLine(kViewData);
  // Alt+A, B and L are ordinary keys there, and Alt+0 sends no BREAK.
  for (uint16_t k : {kAltA, kAltB, kAltL, kAlt0}) EXPECT_EQ(HandleOnlineKey(k), k);
  EXPECT_TRUE(line->Events().empty() || line->Events().back().what != "BREAK 1");
  // The arrows become the videotex cursor codes.
  EXPECT_EQ(HandleOnlineKey(key::Up), 0x0B);
  EXPECT_EQ(HandleOnlineKey(key::Left), 0x08);
  EXPECT_EQ(HandleOnlineKey(key::Right), 0x09);
  EXPECT_EQ(HandleOnlineKey(key::Down), 0x0A);
  // There is no IBM key mode in a VIEWDATA session.
  HandleOnlineKey(key::AltEquals);
  EXPECT_FALSE(Session.IbmKeyMode);
  // While graphics are drawn, commands beep and are dropped.
  TermState.CgaGraphics = true;
  fe().tones.clear();
  EXPECT_EQ(HandleOnlineKey(kAltC), 0);
  EXPECT_EQ(HandleOnlineKey(kAltS), 0);
  ASSERT_EQ(fe().tones.size(), 2u);
  EXPECT_EQ(fe().tones[0], std::make_pair(400, 400));
}

TEST_F(SessionTest, ViewdataSnapFrameCopiesTheLeftHalf) {
  OnLine(kViewData);
  WriteAt(1, 1, "LEFT");
  WriteAt(41, 1, "RIGHT");
  HandleOnlineKey(kAltS);
  EXPECT_EQ(platform::ScreenRow(1).substr(40), "LEFT");
  HandleOnlineKey(kAltS);
  EXPECT_EQ(platform::ScreenRow(1).substr(40), "RIGHT");
}

TEST_F(SessionTest, AltZeroSendsBreakAndAltTSwitchesEmulation) {
  OnLine(kTeletype);
  line->SetClock([this] { return fe().NowMs(); });
  seen.clear();
  HandleOnlineKey(kAlt0);
  EXPECT_TRUE(Seen("Break Signal Sent"));
  const auto events = line->Events();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[events.size() - 2].what, "BREAK 1");
  EXPECT_EQ(events.back().what, "BREAK 0");
  EXPECT_EQ(events.back().ms - events[events.size() - 2].ms, 500u);

  HandleOnlineKey(kAltT);
  EXPECT_EQ(TermState.TerminalType, kAnsiBbs);
  EXPECT_EQ(platform::ScreenRow(25).substr(42, 9), " ANSI BBS");
  HandleOnlineKey(kAltT);
  EXPECT_EQ(TermState.TerminalType, kTeletype);
  EXPECT_EQ(platform::ScreenRow(25).substr(42, 9), " TELETYPE");
}

TEST_F(SessionTest, ReceiveBurstsAndTheFirstNul) {
  OnLine(kTeletype);
  std::string got;
  TermState.TermChar = [&](uint8_t c) { got += static_cast<char>(c); };
  // A NUL first in a pass is dropped; later in the run it is handed on.
  line->Send(std::string("\0", 1));
  ASSERT_TRUE(SessionPass());
  EXPECT_EQ(got, "");
  line->Send(std::string("\0AB", 3));
  ASSERT_TRUE(SessionPass());
  EXPECT_EQ(got, "AB");
  got.clear();
  line->Send(std::string("A\0B", 3));
  ASSERT_TRUE(SessionPass());
  EXPECT_EQ(got, std::string("A\0B", 3));
  // What the ring holds is taken in runs, each in one pass; keys are looked
  // at between runs, so a long stream takes more than one pass.
  got.clear();
  line->Send(std::string(30, 'x'));
  ASSERT_TRUE(SessionPass());
  EXPECT_EQ(got.size(), 30u);
  got.clear();
  line->Send(std::string(6000, 'y'));
  ASSERT_TRUE(SessionPass());
  EXPECT_GT(got.size(), 0u);
  EXPECT_LT(got.size(), 6000u);
  for (int pass = 0; pass < 10 && got.size() < 6000; ++pass) ASSERT_TRUE(SessionPass());
  EXPECT_EQ(got, std::string(6000, 'y'));
}

// A board says goodbye and hangs up: its words are shown in full, the pass
// stops where the call ended, and the modem's NO CARRIER is not drawn.
TEST_F(SessionTest, TheLastWordsBeforeTheCarrierFellAreShownAndNoMore) {
  line->SetDcd(true);
  OnLine(kTeletype);
  std::string got;
  TermState.TermChar = [&](uint8_t c) { got += static_cast<char>(c); };
  line->Send("Bye now");
  ASSERT_TRUE(Carrier());
  while (got.size() < 7) ASSERT_TRUE(SessionPass());
  line->Send(" and thanks");
  uint8_t b;
  while (!ReceiveByte(b, 1)) {
  }
  got += static_cast<char>(b);
  line->SetDcd(false);
  ASSERT_TRUE(Carrier());  // unread bytes of the call
  line->Send("\r\nNO CARRIER\r\n");
  ASSERT_TRUE(SessionPass());
  EXPECT_EQ(got, "Bye now and thanks");
  EXPECT_FALSE(SessionPass());  // then the carrier is lost
  EXPECT_EQ(got, "Bye now and thanks");
}

TEST_F(SessionTest, AltHoldHelpAppearsAfterASecond) {
  OnLine(kTeletype);
  // Held and let go after 1.5 s: the help window was shown and is gone again.
  fe().alt_held = true;
  const uint64_t start = fe().NowMs();
  remote = [&] {
    if (fe().NowMs() - start >= 1500) fe().alt_held = false;
  };
  ASSERT_TRUE(SessionPass());
  EXPECT_TRUE(Seen("Alt A - Add Line Feeds - On/Off"));
  EXPECT_TRUE(Seen("PGDN  - Download File/s"));
  EXPECT_EQ(platform::ScreenText().find("On-line Options"), std::string::npos);

  // Held briefly with C pressed: the command runs, the help never shows.
  int captures = 0;
  SessionHooks.CaptureSetup = [&] { ++captures; };
  seen.clear();
  remote = nullptr;
  fe().alt_held = true;
  fe().QueueKey(kAltC, fe().NowMs() + 300);
  ASSERT_TRUE(SessionPass());
  fe().alt_held = false;
  EXPECT_EQ(captures, 1);
  EXPECT_FALSE(Seen("On-line Options"));
}

TEST_F(SessionTest, ShowOnlineOptionsWaitsForAKeyAndDiscardsIt) {
  fe().QueueKey('z', 5000);
  ShowOnlineOptions();
  EXPECT_TRUE(Seen("Options Available When On-line"));
  EXPECT_TRUE(Seen(" Alt =..... IBM Key Mode (On/Off) - Sends extended IBM codes - Not Viewdata"));
  EXPECT_TRUE(Seen(" PGDN...... Initiate a file download. (receive from a remote service)"));
  EXPECT_FALSE(KeyAvailable());
  EXPECT_EQ(platform::ScreenText().find("Options Available"), std::string::npos);
}

TEST(SessionRulesTest, MacroDelay) {
  struct Case {
    uint32_t speed;
    int handshake;
    uint16_t char_delay, delay;
  } cases[] = {
      {1275, 0, 7, 175}, {1275, 1, 999, 175}, {1275, 2, 7, 7}, {2400, 0, 999, 100}, {2400, 2, 25, 25},
  };
  for (const Case& c : cases) EXPECT_EQ(ComputeMacroDelay(c.speed, c.handshake, c.char_delay), c.delay);
}

TEST(SessionRulesTest, ConnectSpeedRule) {
  struct Case {
    bool fix;
    uint32_t connect, line;
    bool apply;
  } cases[] = {
      {false, 2400, 1200, true},  {true, 2400, 1200, false},  {false, 0, 1200, false},
      {false, 1200, 1200, false}, {false, 1200, 1275, false}, {false, 2400, 1275, true},
  };
  for (const Case& c : cases) EXPECT_EQ(ApplyConnectSpeed(c.fix, c.connect, c.line), c.apply);
}

TEST(SessionRulesTest, CallLogLines) {
  EXPECT_EQ(CallLogConnectLine("8:15 p.m.", "Example", 2400),
            "   8:15 p.m. | Example" + std::string(43, ' ') + " | 2400 BAUD");
  EXPECT_EQ(CallLogElapsedPrefix(), "             | Elapsed Time" + std::string(23, ' ') + " | ");
}

// ---- Terminal Mode and whole sessions ----

class TerminalModeTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    line->SetDcd(false);
    Config.Alarm = 0;
    SetFileNamesForTest();
  }
  void SetFileNamesForTest() {
    SetHomeDirectory(TempDir());
    Config.LogCalls = 1;
  }
  // The far end answers each command line; `answer` decides the reply.
  void Modem(std::function<std::string(const std::string&)> answer) {
    remote = [this, answer] {
      std::string got = line->Received();
      size_t cr;
      while ((cr = got.find('\r')) != std::string::npos) {
        const std::string cmd = got.substr(0, cr);
        line->TakeReceived();
        commands.push_back(cmd);
        line->Send(answer(cmd));
        got = got.substr(cr + 1);
      }
    };
  }
  std::string LogText() {
    std::ifstream f(FileNames.LogFile);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  // Lets the far end take what the driver's thread is still sending.
  bool DrainUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 400 && !done(); ++i) {
      line->WaitReceived(1, 5);
      if (remote) remote();
    }
    return done();
  }
  std::vector<std::string> commands;
};

TEST_F(TerminalModeTest, InputLineEditsAndEscLeaves) {
  // Esc once both lines reached the modem (the driver's thread sends in real time).
  Modem([this](const std::string&) {
    if (commands.size() == 2) fe().QueueKey(key::Esc);
    return std::string("OK\r\n");
  });
  // Typed a key at a time: the keyboard buffer holds only 15.
  std::vector<uint16_t> typed = {'a', 't', 'q', key::Backspace, 'z', key::Enter};
  typed.insert(typed.end(), 65, 'x');  // only 60 fit
  typed.push_back(key::F1);            // ignored
  typed.push_back(key::Enter);
  for (size_t i = 0; i < typed.size(); ++i) fe().QueueKey(typed[i], 150 * (i + 1));
  TerminalMode();
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[0], "atz");
  EXPECT_EQ(commands[1], std::string(60, 'x'));
  EXPECT_TRUE(Seen("Terminal Mode"));
  EXPECT_TRUE(Seen("-> atz"));
  EXPECT_TRUE(Seen("OK"));
  EXPECT_FALSE(Session.InTerminalModeWindow);
  EXPECT_FALSE(TermState.InSession);
  EXPECT_EQ(platform::ScreenText().find("Terminal Mode"), std::string::npos);
}

// Before a reply comes the window sleeps until a key: Esc 10 s later costs
// two wake-ups a second at most.
TEST_F(TerminalModeTest, AQuietWindowSleepsUntilAKey) {
  int sleeps = 0;
  uint64_t last = fe().NowMs();
  const uint64_t t0 = last;
  fe().on_wait = [&] {
    if (fe().NowMs() != last) ++sleeps, last = fe().NowMs();
  };
  fe().QueueKey(key::Esc, t0 + 10000);
  TerminalMode();
  EXPECT_EQ(fe().NowMs(), t0 + 10000);
  EXPECT_LE(sleeps, 21);
  EXPECT_FALSE(Session.InTerminalModeWindow);
}

TEST_F(TerminalModeTest, ConnectStartsTheSessionAndHangUpEndsIt) {
  Modem([this](const std::string& cmd) {
    if (cmd.rfind("ATDT", 0) == 0) {
      line->SetDcd(true);
      return std::string("\r\nCONNECT 2400\r\n");
    }
    return std::string("OK\r\n");
  });
  fe().QueueText("ATDT5551234");
  fe().QueueKey(key::Enter);
  // Once on line: text from the remote, a typed key, then Alt+H and Yes.
  bool said_hello = false;
  auto modem = remote;
  remote = [&, modem] {
    modem();
    if (TermState.InSession && !said_hello) {
      said_hello = true;
      line->Send("Welcome to the board\r\n");
      fe().QueueKey('k');
      fe().QueueKey(kAltH, fe().NowMs() + 3000);
      fe().QueueKey('Y', fe().NowMs() + 4000);
    }
  };
  TerminalMode();
  EXPECT_TRUE(said_hello);
  EXPECT_TRUE(Seen("CONNECT 2400"));
  EXPECT_TRUE(Seen("Welcome to the board"));
  EXPECT_TRUE(Seen(" Online \xB3 "));
  EXPECT_TRUE(Seen("  2400-8-N-1"));  // the connect speed was applied
  EXPECT_TRUE(Seen("Hang-up?"));
  EXPECT_TRUE(Seen("Hanging up..."));  // the hang-up string's pauses take seconds
  EXPECT_EQ(LineSpeed, 2400);
  // The typed key reached the remote (ahead of the hang-up string).
  EXPECT_TRUE(DrainUntil([&] {
    for (const std::string& c : commands)
      if (c.rfind("k", 0) == 0 && c.find("AT H0") != std::string::npos) return true;
    return false;
  }));
  // End of session: back to the main screen, the last screen in flash-back.
  EXPECT_FALSE(TermState.InSession);
  EXPECT_FALSE(Session.IbmKeyMode);
  EXPECT_FALSE(StatusLine.StatusLineOn);
  EXPECT_EQ(platform::ScreenRow(25), "");
  bool in_flashback = false;
  for (int i = 1; i <= FlashBack.Lines; ++i) {
    std::string text;
    for (int c = 0; c < 80; ++c) text += static_cast<char>(FlashBackLine(i)[2 * c]);
    if (text.find("Welcome to the board") != std::string::npos) in_flashback = true;
  }
  EXPECT_TRUE(in_flashback);
  const std::string log = LogText();
  EXPECT_NE(log.find("* Log Opened: "), std::string::npos);
  EXPECT_NE(log.find(" | 2400 BAUD"), std::string::npos);
  EXPECT_NE(log.find("             | Elapsed Time"), std::string::npos);
}

// A network board greets the caller in the same packet as the modem's
// CONNECT: the greeting belongs to the session, not to the reply area.
TEST_F(TerminalModeTest, TheRemotesFirstWordsBehindConnectGoToTheSession) {
  Modem([this](const std::string& cmd) {
    if (cmd.rfind("ATDT", 0) == 0) {
      line->SetDcd(true);
      return std::string("\r\nCONNECT 2400\r\nWelcome, caller\r\n");
    }
    return std::string("OK\r\n");
  });
  fe().QueueText("ATDT5551234");
  fe().QueueKey(key::Enter);
  bool hung_up = false;
  auto modem = remote;
  remote = [&, modem] {
    modem();
    if (TermState.InSession && !hung_up) {
      hung_up = true;
      fe().QueueKey(kAltH, fe().NowMs() + 2000);
      fe().QueueKey('Y', fe().NowMs() + 3000);
    }
  };
  TerminalMode();
  ASSERT_TRUE(hung_up);
  // The session's last screen went to flash-back, the greeting among it.
  bool greeted = false;
  for (int i = 1; i <= FlashBack.Lines; ++i) {
    std::string text;
    for (int c = 0; c < 80; ++c) text += static_cast<char>(FlashBackLine(i)[2 * c]);
    if (text.rfind("Welcome, caller ", 0) == 0) greeted = true;
  }
  EXPECT_TRUE(greeted);
  EXPECT_TRUE(Seen("CONNECT 2400"));
}

TEST_F(TerminalModeTest, SplitSpeedKeptWhenTheModemSaysTwelveHundred) {
  Config.DefaultEntry.BaudRate = 1275;
  Modem([this](const std::string& cmd) {
    if (cmd.rfind("ATD", 0) == 0) {
      line->SetDcd(true);
      return std::string("\r\nCONNECT 1200\r\n");
    }
    return std::string("OK\r\n");
  });
  fe().QueueText("ATD1");
  fe().QueueKey(key::Enter);
  // The remote hangs up once the session runs: carrier loss ends it.
  bool dropped = false;
  auto modem = remote;
  uint64_t dropped_at = 0;
  remote = [&, modem] {
    modem();
    if (TermState.InSession && !dropped) {
      dropped = true;
      dropped_at = fe().NowMs();
      line->SetDcd(false);
    }
  };
  TerminalMode();
  EXPECT_TRUE(dropped);
  EXPECT_EQ(LineSpeed, 1275);
  EXPECT_TRUE(Seen("  1275-8-N-1"));
  EXPECT_FALSE(TermState.InSession);
  EXPECT_GE(fe().NowMs() - dropped_at, 2500u);
}

TEST_F(TerminalModeTest, UndialledSessionWithAlarmPlaysSixTonesFirst) {
  Config.Alarm = 1;
  line->SetDcd(true);  // a direct cable: on line at once, shown as Null Modem
  remote = [&] {
    if (TermState.InSession) line->SetDcd(false);
  };
  fe().tones.clear();
  TerminalMode();
  ASSERT_GE(fe().tones.size(), 6u);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(fe().tones[i].first, i % 2 ? 659 : 523);
  EXPECT_TRUE(Seen("Null Modem"));
  EXPECT_NE(LogText().find("Null Modem"), std::string::npos);
}

}  // namespace

namespace {

// With no connect reply configured at all, the carrier alone means connected.
TEST_F(TerminalModeTest, CarrierAloneConnectsWhenNoConnectRepliesAreSet) {
  for (char* f :
       {Config.Connect300, Config.Connect1200, Config.Connect1275, Config.Connect7512, Config.Connect2400,
        Config.Connect4800, Config.Connect9600, Config.Connect19200, Config.Connect38400})
    f[0] = '\0';
  int passes = 0;
  remote = [&] {
    // Some time in Terminal Mode without carrier, then the carrier comes up;
    // once the session runs it goes again.
    if (!TermState.InSession && ++passes == 20) line->SetDcd(true);
    if (TermState.InSession) line->SetDcd(false);
  };
  TerminalMode();
  EXPECT_GE(passes, 20);
  EXPECT_TRUE(Seen(" Online "));
  EXPECT_FALSE(Seen("Null Modem"));  // the carrier came after the port was opened
}

}  // namespace

namespace {

TEST_F(TerminalModeTest, ViewdataSessionShowsItsPanelAndComesBackFromAnsi) {
  Config.DefaultEntry.Terminal = kViewData;
  line->SetDcd(true);
  bool switched = false;
  remote = [&] {
    if (!TermState.InSession || switched) return;
    switched = true;
    // As the VIEWDATA "Terminal" menu's ANSI-BBS choice leaves it.
    CloseWindow(ViewdataWindow);
    UseWindow(TermWindow);
    ClrScr();
    InitANSI([](uint8_t& c, int w) { return ReceiveByte(c, w); });
    fe().QueueKey(kAltT);
    fe().QueueKey(kAltH, fe().NowMs() + 2000);
    fe().QueueKey('Y', fe().NowMs() + 3000);
  };
  TerminalMode();
  EXPECT_TRUE(switched);
  EXPECT_TRUE(Seen("Alt S - Snap Frame Image"));
  EXPECT_TRUE(Seen("Ctl P - CGA Graphics Palette"));
  EXPECT_TRUE(Seen(" VIEWDATA"));
  EXPECT_TRUE(DrainUntil([&] { return line->Received().find("*00") != std::string::npos; }))
      << line->Received();
  EXPECT_FALSE(TermState.InSession);
}

}  // namespace

namespace {

TEST_F(TerminalModeTest, DialledSessionKeepsTheEntrysRecords) {
  platform::DateTime when;
  when.year = 2026, when.month = 3, when.day = 7, when.hour = 20, when.minute = 15;
  fe().SetDateTime(when);
  DirectoryEntry entry = DefaultDirectoryEntry();
  SetFieldText(entry.Name, "Example BBS");
  entry.Calls = 4;
  entry.Minutes = 10;
  entry.Terminal = kTeletype;
  int changed = 0;
  SessionHooks.Dial = [&] {
    CurrentEntry = entry;
    line->SetDcd(true);
    return 5;
  };
  SessionHooks.DirectorySlot = [&](int slot) { return slot == 5 ? &entry : nullptr; };
  SessionHooks.MarkDirectoryChanged = [&] { ++changed; };
  uint64_t start = 0;
  remote = [&] {
    if (!TermState.InSession) return;
    if (start == 0) start = fe().NowMs();
    if (fe().NowMs() - start >= 150000) line->SetDcd(false);  // two and a half minutes on line
  };
  RunSession(true);
  EXPECT_EQ(changed, 1);
  EXPECT_EQ(entry.Calls, 5);
  EXPECT_EQ(FieldText(entry.LastDate), "07/03/26");
  EXPECT_EQ(FieldText(entry.LastTime), "8:15 p.m.");
  EXPECT_EQ(entry.Minutes, 12);
  EXPECT_TRUE(Seen("Example BBS"));
  const std::string log = LogText();
  EXPECT_NE(log.find("   8:15 p.m. | Example BBS"), std::string::npos) << log;
  EXPECT_NE(log.find(" | 00:02:"), std::string::npos) << log;
}

TEST_F(TerminalModeTest, DialledSessionThatDoesNotConnectDoesNothing) {
  SessionHooks.Dial = [] { return 0; };
  int changed = 0;
  SessionHooks.MarkDirectoryChanged = [&] { ++changed; };
  RunSession(true);
  EXPECT_EQ(changed, 0);
  EXPECT_FALSE(TermState.InSession);
  EXPECT_FALSE(Seen(" Online "));
}

}  // namespace

namespace {

// A session that ended with the status line off leaves the next one the usual
// 24 rows: the remote's text scrolls above the status line.
TEST_F(TerminalModeTest, NextSessionStartsWithTheStatusLineOn) {
  line->SetDcd(true);
  int stage = 0;
  remote = [&] {
    if (!TermState.InSession) return;
    if (stage == 0) {
      stage = 1;
      fe().QueueKey(kAltS);
    } else if (stage == 1 && !StatusLine.StatusLineOn) {
      stage = 2;
      line->SetDcd(false);
    }
  };
  TerminalMode();
  ASSERT_EQ(stage, 2);

  line->SetDcd(true);
  std::string lines;
  for (int i = 0; i < 30; ++i) lines += "remote line " + std::to_string(i) + "\r\n";
  bool sent = false;
  std::string row25;
  remote = [&] {
    if (!TermState.InSession) return;
    if (!sent) {
      sent = true;
      line->Send(lines);
    } else if (line->Received().empty() && platform::ScreenRow(23) == "remote line 29") {
      row25 = platform::ScreenRow(25);
      line->SetDcd(false);
    }
  };
  TerminalMode();
  EXPECT_EQ(row25.substr(0, 8), " Online ");
}

// A remote's scrolling region (ESC[10;20r) ends with its call: the next
// session scrolls and clears the whole area.
TEST_F(TerminalModeTest, NextSessionStartsWithTheWholeArea) {
  Config.DefaultEntry.Terminal = kAnsiBbs;
  line->SetDcd(true);
  bool region_set = false;
  remote = [&] {
    if (!TermState.InSession) return;
    if (!region_set) {
      region_set = true;
      line->Send("\x1b[10;20r");
    } else if (line->Received().empty() && TermWindow->Top == 10) {
      line->SetDcd(false);
    }
  };
  TerminalMode();
  ASSERT_TRUE(region_set);

  line->SetDcd(true);
  std::string lines;
  for (int i = 0; i < 30; ++i) lines += "remote line " + std::to_string(i) + "\r\n";
  bool sent = false;
  std::string row1, row23;
  remote = [&] {
    if (!TermState.InSession) return;
    if (!sent) {
      sent = true;
      line->Send(lines);
    } else if (row23.empty() && platform::ScreenRow(23).starts_with("remote line 29")) {
      row1 = platform::ScreenRow(1);
      row23 = platform::ScreenRow(23);
      line->SetDcd(false);
    }
  };
  TerminalMode();
  EXPECT_EQ(row1.substr(0, 13), "remote line 7");
  EXPECT_EQ(row23.substr(0, 14), "remote line 29");
}

}  // namespace
