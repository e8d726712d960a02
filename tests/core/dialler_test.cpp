// The dialling engine: its step table, and whole runs on the fake clock
// against a scripted modem at the far end of the loopback line.
#include "core/dialler.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include "core/orvantex.h"
#include "core/session.h"
#include "dialling/directory.h"
#include "dialling/modem.h"
#include "lines/loopback_device.h"
#include "screen/keys.h"
#include "screen/window.h"
#include "serial/serial.h"
#include "settings/config.h"
#include "support/fake_pc.h"
#include "term/term.h"

namespace {

// Checks DialStep against rows of situation and expected action, then MonitorText on raw modem
// text, then DialQueueRun from the queue to its result. In the whole runs a wait of the fake PC
// calls Modem(), which takes what the program sent, answers through on_dial, records the screen
// and lets on_pass queue keys. A test therefore sets up its entries, queue and callbacks before
// DialQueueRun, which blocks until it ends. Afterwards it judges the returned slot, the recorded
// commands and screens, and globals such as CurrentEntry and LineSpeed.
TEST(DialStepTest, Transitions) {
  using A = DialAction;
  using P = DialPhase;
  struct Case {
    const char* what;
    P phase;
    // In order: the key, the seconds left, time is up, a failure reply came, a connect was seen.
    // The rows fix the priorities: a time-out beats a connect, and so does a key that has a
    // meaning, while 'X' falls through to the connect. + adds 5 s, so 94 may grow to 99 but 95
    // would reach 100 and is refused.
    DialView view;
    A expected;
  } cases[] = {
      {"nothing yet", P::kCalling, {0, 30, false, false, false}, A::kWait},
      {"connect", P::kCalling, {0, 30, false, false, true}, A::kConnected},
      {"a No Connect reply", P::kCalling, {0, 30, false, true, false}, A::kFailed},
      {"time-out", P::kCalling, {0, 0, true, false, false}, A::kFailed},
      {"time-out wins over a late connect", P::kCalling, {0, 0, true, false, true}, A::kFailed},
      {"+ below the limit", P::kCalling, {'+', 94, false, false, false}, A::kExtend},
      {"+ would reach 100 s", P::kCalling, {'+', 95, false, false, false}, A::kWait},
      {"- above 5 s", P::kCalling, {'-', 6, false, false, false}, A::kReduce},
      {"- at 5 s", P::kCalling, {'-', 5, false, false, false}, A::kWait},
      {"Space", P::kCalling, {' ', 30, false, false, false}, A::kCycle},
      {"B", P::kCalling, {'B', 30, false, false, false}, A::kBaudChange},
      {"Esc", P::kCalling, {key::Esc, 30, false, false, true}, A::kCancel},
      {"a key before the connect", P::kCalling, {' ', 30, false, false, true}, A::kCycle},
      {"another key is ignored", P::kCalling, {'X', 30, false, false, true}, A::kConnected},
      {"pause: + below 995 s", P::kPausing, {'+', 989, false, false, false}, A::kExtend},
      {"pause: + would reach 995 s", P::kPausing, {'+', 990, false, false, false}, A::kWait},
      {"pause: - at 5 s", P::kPausing, {'-', 5, false, false, false}, A::kWait},
      {"pause over", P::kPausing, {0, 0, true, false, false}, A::kNextEntry},
      {"Esc as the pause ends", P::kPausing, {key::Esc, 0, true, false, false}, A::kCancel},
      {"Space as the pause ends", P::kPausing, {' ', 0, true, false, false}, A::kSkipPause},
      {"another key as the pause ends", P::kPausing, {'X', 0, true, false, false}, A::kNextEntry},
      {"pause: Esc", P::kPausing, {key::Esc, 4, false, false, false}, A::kCancel},
      {"pause: Space", P::kPausing, {' ', 4, false, false, false}, A::kSkipPause},
      {"pause: B", P::kPausing, {'B', 4, false, false, false}, A::kBaudChange},
      {"pause: a connect is not looked for", P::kPausing, {0, 4, false, false, true}, A::kWait},
  };
  for (const Case& c : cases) EXPECT_EQ(DialStep(c.phase, c.view), c.expected) << c.what;
}

TEST(DialTextsTest, MonitorLine) {
  // Blanks at both ends go, and a run of CR and LF becomes one bar: "\r\r\n" after the dial
  // command gives a single |, as does "\r\n" after BUSY.
  EXPECT_EQ(MonitorText("   ATDP123\r\r\nBUSY\r\n   "), "ATDP123|BUSY|");
  EXPECT_EQ(MonitorText(std::string(50, ' ')), "");
  EXPECT_EQ(MonitorText("A\r\n\r\n\r\nB"), "A|B");
}

// A modem at the far end of the loopback line: it answers OK to every AT
// command and what the test says to a dial command.
class DiallerTest : public FakePcTest {
 protected:
  void SetUp() override {
    FakePcTest::SetUp();
    setenv("ORVANTEX_COM1", "loopback", 1);
    lines::ResetLoopbacks();
    line = lines::LoopbackFarEnd();
    // Carrier must be down before OpenPort, or Carrier() below would report a direct cable and the
    // run would skip the modem commands.
    line->SetDcd(false);
    InitModules();
    SetHomeDirectory(TempDir());
    SetConfigDefaults();
    Config.Alarm = 0;
    Config.RedialDelay = 10;
    CreateSessionWindows();
    fe().on_wait = [this] { Modem(); };
    SelectPort(1);
    OpenPort();
    Session.DirectConnection = Carrier();
  }
  void TearDown() override {
    // The hook holds this fixture's pointer, so it goes first, before the port and windows it
    // works with are taken down.
    fe().on_wait = nullptr;
    ClosePort();
    DisposeSessionWindows();
    InitDirectory();
    unsetenv("ORVANTEX_COM1");
    FakePcTest::TearDown();
  }

  void Modem() {
    // The driver's I/O thread moves the bytes in real time.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    // A command may arrive split over several waits, so bytes gather in pending until a CR
    // completes it; what follows the last CR stays for the next call.
    pending += line->TakeReceived();
    size_t cr;
    while ((cr = pending.find('\r')) != std::string::npos) {
      const std::string cmd = pending.substr(0, cr);
      pending.erase(0, cr + 1);
      commands.push_back(cmd);
      // This test has to precede the one for "AT", which a dial command also matches; otherwise a
      // dial would be answered OK. Other commands, such as the empty one from a bare CR, are
      // recorded without an answer.
      if (cmd.rfind("ATD", 0) == 0) {
        // Recorded before on_dial is called, so dials.size() inside the callback already counts
        // the present dial.
        dials.push_back(cmd);
        // With no on_dial, or an empty string from it, the modem stays silent and the attempt runs
        // on to a time-out or a key.
        const std::string reply = on_dial ? on_dial(cmd) : std::string();
        if (!reply.empty()) line->Send(cmd + "\r\r\n" + reply + "\r\n");
      } else if (cmd.rfind("AT", 0) == 0) {
        line->Send(cmd + "\r\r\nOK\r\n");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const std::string s = platform::ScreenText();
    if (seen.empty() || seen.back() != s) seen.push_back(s);
    // Runs last, so the callback sees the commands and the screen of this same pass.
    if (on_pass) on_pass();
  }
  // Searches the recorded screens, so a message that has since been overwritten still counts.
  bool Seen(const std::string& text) const {
    for (const std::string& s : seen)
      if (s.find(text) != std::string::npos) return true;
    return false;
  }
  int Count(const std::string& command) const {
    int n = 0;
    for (const std::string& c : commands) n += c == command;
    return n;
  }
  void AddEntry(int slot, const char* name, const char* number, uint16_t baud = 1200) {
    DirectoryEntry e = DefaultDirectoryEntry();
    SetFieldText(e.Name, name);
    SetFieldText(e.Number, number);
    e.BaudRate = baud;
    e.DialTime = 30;
    // A failed ASSERT leaves just this helper; the calling test goes on.
    ASSERT_TRUE(InsertEntry(slot, e));
  }
  void Queue(std::initializer_list<int> slots) {
    ClearQueue();
    int p = 1;
    // The queue is filled from index 1, so Queue({1, 2}) sets Slot[1] to 1 and Slot[2] to 2.
    for (int s : slots) DialQueue.Slot[p++] = s;
  }

  std::shared_ptr<lines::LoopbackLine> line;
  std::string pending;
  std::vector<std::string> commands, dials, seen;
  std::function<std::string(const std::string&)> on_dial;
  std::function<void()> on_pass;
};

TEST_F(DiallerTest, ConnectsAndTakesTheConnectSpeed) {
  AddEntry(1, "Example BBS", "(555) 123-4");
  Queue({1});
  on_dial = [](const std::string&) { return "CONNECT 2400"; };
  EXPECT_EQ(DialQueueRun(), 1);
  // Reset, init, then the dial with prefix 1, only the digits, and the postfix.
  ASSERT_GE(commands.size(), 3u);
  EXPECT_EQ(commands[0], "ATZ");
  EXPECT_EQ(commands[1], "AT S7=40 S0=0 V1 X1 ");
  ASSERT_EQ(dials.size(), 1u);
  EXPECT_EQ(dials[0], "ATDP5551234");
  EXPECT_EQ(FieldText(CurrentEntry.Name), "Example BBS");
  // The entry was dialled at 1200; the speed named in the CONNECT reply replaces it here.
  EXPECT_EQ(LineSpeed, 2400);
  EXPECT_EQ(QueueCurrent(), 0);  // the connected entry left the queue
  EXPECT_TRUE(Seen("Dialling \xB3 Example BBS"));
  EXPECT_TRUE(Seen("Port \xB3 1200-8-N-1"));
}

TEST_F(DiallerTest, ConnectAt1200KeepsSplitSpeed) {
  AddEntry(1, "Viewdata", "1", 1275);
  Queue({1});
  on_dial = [](const std::string&) { return "CONNECT 1200"; };
  EXPECT_EQ(DialQueueRun(), 1);
  // CONNECT 1200 is also what an entry at 1275 gets, and it must not turn the split speed into
  // plain 1200.
  EXPECT_EQ(LineSpeed, 1275);
  EXPECT_EQ(commands[1], "AT S26=10 S7=40 S0=0 V1 X1 ");  // the 1275 init string
}

TEST_F(DiallerTest, BusyShowsTheReplyAndDialsTheNextEntry) {
  AddEntry(1, "Busy Board", "111");
  AddEntry(2, "Free Board", "222");
  Queue({1, 2});
  on_dial = [](const std::string& cmd) { return cmd == "ATDP111" ? "BUSY" : "CONNECT 1200"; };
  EXPECT_EQ(DialQueueRun(), 2);
  EXPECT_TRUE(Seen("Last attempt \xB3 Modem - BUSY"));
  EXPECT_TRUE(Seen("Pause between attempts..."));
  EXPECT_EQ(dials, (std::vector<std::string>{"ATDP111", "ATDP222"}));
  // Slot 1 stays queued for the Dial loop's next round.
  EXPECT_EQ(QueueCurrent(), 1);
}

TEST_F(DiallerTest, TimeOutThenEscDuringThePauseGivesUp) {
  AddEntry(1, "Silent", "333");
  DirectorySlot(1)->DialTime = 10;
  Queue({1});
  uint64_t start = fe().NowMs();
  bool escaped = false;
  on_pass = [&] {
    // Seen() stays true once the message has been recorded, so the flag keeps Esc from being
    // queued again on later passes.
    if (!escaped && Seen("Time out - no connection!")) {
      escaped = true;
      fe().QueueKey(key::Esc);
    }
  };
  EXPECT_EQ(DialQueueRun(), 0);
  EXPECT_TRUE(escaped);
  // Reset, init and dial cost about 1 s + 3 s + 3 s before the 10-s countdown.
  EXPECT_GE(fe().NowMs() - start, 10000u);
  // About 7 s of set-up and the 10 s countdown make 17 s, which leaves some slack below 20 s.
  EXPECT_LE(fe().NowMs() - start, 20000u);
  EXPECT_EQ(QueueCurrent(), 0);  // the queue is cleared
  EXPECT_EQ(Count("ATZ"), 2);    // the modem is reset on the way out
}

TEST_F(DiallerTest, PlusNeverReachesTheLimit) {
  AddEntry(1, "Slow", "444");
  Queue({1});
  int pluses = 0;
  uint16_t most = 0;
  on_pass = [&] {
    // Waits for the dial so that the keys fall in the countdown. Thirty pluses of 5 s on top of 30
    // s would give 180 s if nothing stopped them.
    if (!dials.empty() && pluses < 30) {
      fe().QueueKey('+');
      ++pluses;
    }
    if (pluses >= 30) {
      for (const std::string& s : seen) {
        // The seconds are the three characters that start four places before this marker. The
        // check on at keeps the unsigned subtraction from wrapping.
        const size_t at = s.find("\x11-[+/-]");
        if (at != std::string::npos && at >= 4)
          most = std::max<uint16_t>(most, std::atoi(s.substr(at - 4, 3).c_str()));
      }
      fe().QueueKey(key::Esc);
    }
  };
  EXPECT_EQ(DialQueueRun(), 0);
  // The lower bound shows that the pluses did take effect, so the test cannot pass on an untouched
  // 30 s.
  EXPECT_GE(most, 90);
  EXPECT_LT(most, 100);
}

TEST_F(DiallerTest, SpaceCyclesToTheNextEntry) {
  AddEntry(1, "First", "111");
  AddEntry(2, "Second", "222");
  Queue({1, 2});
  bool pressed = false;
  on_pass = [&] {
    if (dials.size() == 1 && !pressed) {
      pressed = true;
      fe().QueueKey(' ');
    }
  };
  // The first number gets no reply, which leaves its attempt open for Space to end.
  on_dial = [](const std::string& cmd) { return cmd == "ATDP222" ? "CONNECT 1200" : ""; };
  EXPECT_EQ(DialQueueRun(), 2);
  EXPECT_TRUE(Seen("Attempt terminated by user!"));
  EXPECT_GE(Count(""), 1);  // the dial cancel string, a bare CR
  // DTR dropped for the cycle.
  bool dropped = false;
  // Looked at before TearDown closes the port, so that close cannot be the source of the event.
  for (const auto& e : line->Events()) dropped |= e.what == "DTR 0";
  EXPECT_TRUE(dropped);
}

TEST_F(DiallerTest, BaudChangeRedialsTheSameEntryAtTheNewSpeed) {
  AddEntry(1, "Fast", "555");
  Queue({1});
  bool pressed = false;
  on_pass = [&] {
    if (dials.size() == 1 && !pressed) {
      pressed = true;
      fe().QueueKey('B');
      // Queued together with B, so it is waiting when the speed bar asks for a choice.
      fe().QueueKey('2');  // 2400 on the speed bar
    }
  };
  // Silent on the first dial, so B arrives while it is still running; the redial makes the count 2
  // and connects.
  on_dial = [this](const std::string&) { return dials.size() >= 2 ? "CONNECT 2400" : ""; };
  EXPECT_EQ(DialQueueRun(), 1);
  EXPECT_EQ(dials.size(), 2u);
  EXPECT_EQ(Count("ATZ"), 2);  // reset again because of the override
  EXPECT_EQ(CurrentEntry.BaudRate, 2400);
  EXPECT_EQ(line->Settings().speed, 2400u);
  EXPECT_EQ(DirectorySlot(1)->BaudRate, 1200);  // the entry itself is unchanged
  EXPECT_TRUE(Seen("Baud rate reset by user!"));
}

TEST_F(DiallerTest, LdCallsNumberIsDialled) {
  const char text[] = "0044,,20";
  // std::end(text) lies past the terminating zero, so nine bytes are copied for eight characters
  // and the stored number is ended.
  std::copy(std::begin(text), std::end(text), Directory.LdCalls[3].begin());
  AddEntry(1, "Far Away", "#3");
  AddEntry(2, "Not A Line", "#A");
  Queue({1, 2});
  on_dial = [this](const std::string&) { return dials.size() >= 2 ? "CONNECT 1200" : "BUSY"; };
  Config.RedialDelay = 1;
  EXPECT_EQ(DialQueueRun(), 2);
  // "#3" is replaced by the text of LdCalls[3]. "#A" names no such line, so it is dialled as it
  // stands, less the letter: "#".
  EXPECT_EQ(dials, (std::vector<std::string>{"ATDP0044,,20", "ATDP#"}));
}

TEST_F(DiallerTest, DirectCableConnectsWithoutModemCommands) {
  // SetUp opened the port with the carrier down; it is reopened with DCD up so that
  // DirectConnection is read afresh as a cable.
  ClosePort();
  line->SetDcd(true);
  OpenPort();
  Session.DirectConnection = Carrier();
  AddEntry(1, "Cable", "1");
  Queue({1});
  EXPECT_EQ(DialQueueRun(), 1);
  EXPECT_TRUE(commands.empty());
  // ModemState outlives the fixture, so the flag must not stay set for later tests.
  ModemState.NullModem = false;
}

TEST_F(DiallerTest, CarrierConnectsWhenNoConnectStringIsSet) {
  for (char* f :
       {Config.Connect300, Config.Connect1200, Config.Connect1275, Config.Connect7512, Config.Connect2400,
        Config.Connect4800, Config.Connect9600, Config.Connect19200, Config.Connect38400})
    f[0] = '\0';
  AddEntry(1, "Quiet Modem", "1", 2400);
  Queue({1});
  on_dial = [this](const std::string&) {
    line->SetDcd(true);
    return "CONNECT 9600";
  };
  EXPECT_EQ(DialQueueRun(), 1);
  EXPECT_EQ(LineSpeed, 2400);  // no connect speed: the port stays
}

}  // namespace
