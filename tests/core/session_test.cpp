// The terminal session on the fake PC with a loopback serial line.
#include "core/session.h"

#include <gtest/gtest.h>

#include "automation/protocols.h"
#include "session_fixture.h"

namespace {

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

}  // namespace

// A protocol marked to start by itself runs, PgDn's way, on the remote's
// ZMODEM start, whose bytes never show; a possible start at the end of a
// read shows as text once 40 ms have passed with nothing more.
TEST_F(SessionTest, AZmodemStartRunsTheMarkedDownloadAndFalseStartsShow) {
  OnLine(kTeletype);
  ProtocolTable.Protocols = {{"Zmodem", 'Z', "sz", "rz", true}};
  SetFieldText(Config.DownloadPath, "/nonexistent/down");
  std::string got;
  TermState.TermChar = [&](uint8_t c) { got += static_cast<char>(c); };
  line->Send("Menu **");
  ASSERT_TRUE(SessionPass());
  EXPECT_EQ(got, "Menu ");
  const uint64_t start = platform::NowMs();
  while (got == "Menu " && platform::NowMs() - start < 5000) ASSERT_TRUE(SessionPass());
  EXPECT_EQ(got, "Menu **");
  EXPECT_GE(platform::NowMs() - start, 30u);
  EXPECT_LE(platform::NowMs() - start, 100u);

  got.clear();
  line->Send("rz\r**\x18" "B00000000000000\r\n");
  bool answered = false;  // PgDn's first step fails here: no Download Path
  remote = [&] {
    if (!answered && platform::ScreenText().find("Download path not accessible") != std::string::npos) {
      answered = true;
      fe().QueueKey(key::Enter);
    }
  };
  for (int pass = 0; pass < 3; ++pass) ASSERT_TRUE(SessionPass());
  remote = nullptr;
  EXPECT_TRUE(answered);
  EXPECT_EQ(got, "rz\r");
  ProtocolTable.Protocols.clear();
}
