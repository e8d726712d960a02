// Terminal Mode and whole sessions on the fake PC with a loopback serial line.
#include "core/session.h"

#include <gtest/gtest.h>

#include "session_fixture.h"

namespace {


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
