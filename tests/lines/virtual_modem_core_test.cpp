// The Hayes command interpreter on its own, against a recording line.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "lines/modem_core.h"

namespace lines::modem {
namespace {

// Drives ModemCore with nothing real behind it: test strings go in through FromDte, and what the
// core does comes back as calls on a line object that stores text and counts. The tests play the
// far end themselves through Connected, CallFailed, IncomingCall, FromLine and CarrierLost, since
// a recorded dial or answer completes nothing. Time is a plain number passed into the calls, so
// guard times, ring intervals and dial limits are checked to the millisecond without sleeping.
// Table tests build a fresh line and core for each row, so a setting such as V0 or Q1 cannot leak
// into the next one.
class RecordingLine : public ModemLine {
 public:
  void ToDte(const char* text, size_t n) override { dte.append(text, n); }
  void Dial(const std::string& s) override { dials.push_back(s); }
  void Answer() override { answers++; }
  void HangUp() override { hangups++; }
  void SendToLine(const uint8_t* data, size_t n) override {
    sent.append(reinterpret_cast<const char*>(data), n);
  }
  std::string dte;
  std::vector<std::string> dials;
  int answers = 0;
  // A count rather than a flag, so a test can tell a second release of the line from the first.
  int hangups = 0;
  std::string sent;
};

class ModemCoreTest : public ::testing::Test {
 protected:
  // The whole string arrives in one write at a single moment. A test that needs time to pass must
  // move `now` before calling this again.
  void Type(const std::string& s) { core.FromDte(reinterpret_cast<const uint8_t*>(s.data()), s.size(), now); }
  // Returns the output and empties the buffer in one step, so the next check sees just what came
  // after this one.
  std::string Take() { return std::exchange(line.dte, std::string()); }
  // Dials and connects; the terminal output is cleared afterwards.
  void GoOnline() {
    Type("ATDT example.org\r");
    // The recording line only notes the dial, so the test has to report the connection itself.
    core.Connected(now);
    ASSERT_EQ(core.mode(), Mode::kOnline);
    Take();
  }
  // Declared before `core`, which is constructed with a reference to it; members are built in this
  // order and destroyed in reverse.
  RecordingLine line;
  ModemCore core{line};
  uint64_t now = 100000;
};

TEST_F(ModemCoreTest, CommandLinesAndTheirReplies) {
  struct Case {
    const char* name;
    std::string input;  // typed after ATE0
    std::string reply;
  };
  const std::string ok = "\r\nOK\r\n";
  const std::string error = "\r\nERROR\r\n";
  // Both length rows end in commands the modem accepts, so length alone decides them:
  // kCommandLineMax characters after AT give OK, and ten more give ERROR. In "error stops the
  // line" the Y fails before S7? is reached, so no register value is printed ahead of ERROR.
  const Case cases[] = {
      {"reset", "ATZ\r", ok},
      {"default init", "AT S7=40 S0=0 V1 X1 \r", ok},
      {"1275 init", "AT S26=10 S7=40 S0=0 V1 X1 \r", ok},
      // The pauses of the modem strings send nothing; the +++ before AT is
      // noise in command mode.
      {"auto-answer string", "+++AT X1 V1 S0=1 S24=5 \r", ok},
      {"hang-up string on hook", "+++AT H0\r", ok},
      {"lower case", "at s7=40 x1\r", ok},
      {"ampersand commands", "AT&C1&D2&K3&F\r", ok},
      {"register read back", "ATS24=5S24?\r", "\r\n005\r\n" + ok},
      {"register read back with spaces", "AT S 24 = 7 S24 ?\r", "\r\n007\r\n" + ok},
      {"unknown command", "ATY\r", error},
      {"unknown extended command", "AT&Z\r", error},
      {"argument out of range", "ATE5\r", error},
      {"register out of range", "ATS300=1\r", error},
      {"register value out of range", "ATS7=256\r", error},
      {"register without value", "ATS7\r", error},
      {"error stops the line", "ATS7=9YS7=10S7?\r", error},
      {"back on line with no call", "ATO\r", "\r\nNO CARRIER\r\n"},
      {"answer with no caller", "ATA\r", "\r\nNO CARRIER\r\n"},
      {"numeric results", "ATV0\r", "0\r"},
      {"numeric error", "ATV0Y\r", "4\r"},  // commands run left to right
      {"quiet", "ATQ1\r", ""},
      {"information", "ATI0\r", "\r\norvantex virtual modem\r\n" + ok},
      {"text before AT is ignored", "xyzAT\r", ok},
      {"line too long", "AT" + std::string(kCommandLineMax + 10, 'E') + "\r", error},
      {"longest line", "AT" + std::string(kCommandLineMax - 1, ' ') + "E\r", ok},
  };
  for (const Case& c : cases) {
    RecordingLine l;
    ModemCore m(l);
    // This line is still echoed because echo goes off when it runs, so the output is cleared
    // before the row's own input.
    m.FromDte(reinterpret_cast<const uint8_t*>("ATE0\r"), 5, 0);
    l.dte.clear();
    m.FromDte(reinterpret_cast<const uint8_t*>(c.input.data()), c.input.size(), 0);
    EXPECT_EQ(l.dte, c.reply) << c.name;
  }
}

TEST_F(ModemCoreTest, EchoBackspaceAndRepeat) {
  Type("ATS7=3\b4\r");
  // The backspace is echoed as back, space, back, which wipes the 3 from the screen. The stored
  // line loses it too: register 7 becomes 4, not 34.
  EXPECT_EQ(Take(), "ATS7=3\b \b4\r\r\nOK\r\n");
  EXPECT_EQ(core.Register(7), 4);
  // Sets 9 first and 1 afterwards, so a repeat that picked the older line would show up as 9 in
  // the register.
  Type("ATS7=9\r");
  Take();
  core.FromDte(reinterpret_cast<const uint8_t*>("ATS7=1\r"), 7, now);
  Take();
  Type("A/");  // runs the last line again, no CR needed
  // The echo is A/ with no carriage return after it, because the slash itself sets the line
  // running.
  EXPECT_EQ(Take(), "A/\r\nOK\r\n");
  EXPECT_EQ(core.Register(7), 1);
  Type("ATE0\r");
  EXPECT_EQ(Take(), "ATE0\r\r\nOK\r\n");
  Type("AT\r");
  EXPECT_EQ(Take(), "\r\nOK\r\n");
  // After an overflowing line the next one is fine again.
  Type("AT" + std::string(kCommandLineMax + 1, 'X') + "\rAT\r");
  // Both lines came in one write: the overflow costs one ERROR at its own carriage return, and the
  // AT behind it starts clean.
  EXPECT_EQ(Take(), "\r\nERROR\r\n\r\nOK\r\n");
}

TEST_F(ModemCoreTest, ConnectReportsThePortSpeed) {
  struct Case {
    uint32_t speed;
    const char* setup;
    std::string reply;
  };
  // At 300 the speed is left out, as it is for any speed tried under X0. The numeric form still
  // tells speeds apart: 2400 gives 10 and 300 gives 1.
  const Case cases[] = {
      {300, "", "\r\nCONNECT\r\n"},
      {1200, "", "\r\nCONNECT 1200\r\n"},
      {1275, "", "\r\nCONNECT 1275\r\n"},
      {7512, "", "\r\nCONNECT 7512\r\n"},
      {2400, "", "\r\nCONNECT 2400\r\n"},
      {38400, "", "\r\nCONNECT 38400\r\n"},
      {2400, "X0", "\r\nCONNECT\r\n"},
      {2400, "V0", "10\r"},
      {300, "V0", "1\r"},
      {1200, "Q1", ""},
  };
  for (const Case& c : cases) {
    RecordingLine l;
    ModemCore m(l);
    m.SetLineSpeed(c.speed);
    // Settings and dial share one line, so the setup must take effect before D, which takes the
    // rest of the line as its dial string.
    std::string cmd = std::string("ATE0") + c.setup + "DT host\r";
    m.FromDte(reinterpret_cast<const uint8_t*>(cmd.data()), cmd.size(), 0);
    // The T stays in the string handed to the line, so "DT host" is dialled as "T host"; removing
    // it is not the core's job.
    ASSERT_EQ(l.dials, std::vector<std::string>{"T host"}) << c.speed << c.setup;
    l.dte.clear();
    m.Connected(0);
    EXPECT_EQ(l.dte, c.reply) << c.speed << c.setup;
    // Carrier comes up even in the Q1 row, where no result is printed.
    EXPECT_TRUE(m.Dcd());
  }
}

TEST_F(ModemCoreTest, FailedCallsFollowTheResultLevel) {
  struct Case {
    const char* level;
    CallFailure why;
    const char* reply;
  };
  // X3 reports a busy line but not a missing dial tone, and X2 does the reverse. What a level does
  // not report falls back to NO CARRIER, while X4 names all four failures.
  const Case cases[] = {
      {"X4", CallFailure::kBusy, "BUSY"},
      {"X4", CallFailure::kNoAnswer, "NO ANSWER"},
      {"X4", CallFailure::kNoDialtone, "NO DIALTONE"},
      {"X4", CallFailure::kNoCarrier, "NO CARRIER"},
      {"X3", CallFailure::kBusy, "BUSY"},
      {"X3", CallFailure::kNoDialtone, "NO CARRIER"},
      {"X2", CallFailure::kNoDialtone, "NO DIALTONE"},
      {"X2", CallFailure::kBusy, "NO CARRIER"},
      {"X1", CallFailure::kBusy, "NO CARRIER"},
      {"X1", CallFailure::kNoAnswer, "NO CARRIER"},
  };
  for (const Case& c : cases) {
    RecordingLine l;
    ModemCore m(l);
    std::string cmd = std::string("ATE0") + c.level + "D5551234\r";
    m.FromDte(reinterpret_cast<const uint8_t*>(cmd.data()), cmd.size(), 0);
    l.dte.clear();
    m.CallFailed(c.why);
    EXPECT_EQ(l.dte, std::string("\r\n") + c.reply + "\r\n") << c.level << " " << c.reply;
    EXPECT_EQ(m.mode(), Mode::kCommand);
    // A call that failed before connecting still releases the line, exactly once.
    EXPECT_EQ(l.hangups, 1);
  }
}

TEST_F(ModemCoreTest, AFailedCallsReasonLineComesFirstInVerboseModeOnly) {
  struct Case {
    const char* setup;
    const char* expected;
  };
  const Case cases[] = {
      {"ATE0", "\r\nSSH: host key not accepted\r\n\r\nNO CARRIER\r\n"},
      {"ATE0V0", "3\r"},  // numeric results carry no words
      {"ATE0Q1", ""},
  };
  for (const Case& c : cases) {
    RecordingLine l;
    // The reason text is passed in by whoever reports the failure; the core decides from V and Q
    // whether it is shown.
    ModemCore m(l);
    std::string cmd = std::string(c.setup) + "DTssh://u@host\r";
    m.FromDte(reinterpret_cast<const uint8_t*>(cmd.data()), cmd.size(), 0);
    l.dte.clear();
    m.CallFailed(CallFailure::kNoCarrier, "SSH: host key not accepted");
    EXPECT_EQ(l.dte, c.expected) << c.setup;
  }
  // The dialler finds the line among the replies, without its line end.
  EXPECT_EQ(CallFailureReason("ATDT5551\r\r\nSSH: HOST KEY CHANGED - call refused\r\n\r\nNO CARRIER\r\n"),
            "SSH: HOST KEY CHANGED - call refused");
  EXPECT_EQ(CallFailureReason("\r\nRLOGIN: refused by the server\r\n"), "RLOGIN: refused by the server");
  // A bare result word is not a reason, so the answer is an empty string.
  EXPECT_EQ(CallFailureReason("\r\nNO CARRIER\r\n"), "");
}

TEST_F(ModemCoreTest, DialTimerAndKeyAbortEndTheCall) {
  // S7 counts seconds: 2 gives a limit of 2000 ms from the dial, so at 1999 the call is still
  // dialling with 1 ms left.
  Type("ATE0S7=2DT host\r");
  Take();
  core.Tick(now + 1999);
  EXPECT_EQ(core.mode(), Mode::kDialling);
  EXPECT_EQ(core.MsUntilTimer(now + 1999), 1);
  core.Tick(now + 2000);
  EXPECT_EQ(Take(), "\r\nNO ANSWER\r\n");
  EXPECT_EQ(line.hangups, 1);

  Type("ATDT host\r");
  // A lone carriage return is enough to abort while dialling, and it is reported as NO CARRIER
  // rather than the timer's NO ANSWER.
  Type("\r");  // the program's dial cancel
  EXPECT_EQ(Take(), "\r\nNO CARRIER\r\n");
  EXPECT_EQ(core.mode(), Mode::kCommand);
  EXPECT_EQ(line.hangups, 2);
  core.Connected(now);  // a connect that completes too late is dropped
  // The count goes from 2 to 3: the line already holds the late connection, so it has to be told
  // to let go again.
  EXPECT_EQ(line.hangups, 3);
  EXPECT_FALSE(core.Dcd());
}

TEST_F(ModemCoreTest, EscapeNeedsGuardTimeOnBothSides) {
  struct Step {
    uint64_t at_ms;  // after going on line
    const char* bytes;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    bool escapes;
  };
  // The guard time is 1000 ms. In "clean escape" the last plus comes at 1200, so the escape is due
  // at 2200. In "gap between pluses" the second follows the first by 1100 ms, which breaks the run
  // and leaves two that count.
  const Case cases[] = {
      {"clean escape", {{1000, "+"}, {1100, "+"}, {1200, "+"}}, true},
      {"in one write", {{1500, "+++"}}, true},
      {"too soon after data", {{500, "+++"}}, false},
      {"data before the pluses", {{2000, "a"}, {2500, "+++"}}, false},
      {"gap between pluses", {{1000, "+"}, {2100, "+"}, {2200, "+"}}, false},
      {"four pluses", {{1500, "++++"}}, false},
      {"data right after", {{1500, "+++"}, {1600, "x"}}, false},
      {"data and pluses in one write", {{1500, "a+++"}}, false},
      {"pluses and data in one write", {{1500, "+++a"}}, false},
      {"a plus amid data", {{1500, "+a+"}, {1600, "++"}}, false},
  };
  for (const Case& c : cases) {
    RecordingLine l;
    ModemCore m(l);
    m.FromDte(reinterpret_cast<const uint8_t*>("ATE0D host\r"), 11, 0);
    m.Connected(0);
    l.dte.clear();
    uint64_t last = 0;
    for (const Step& s : c.steps) {
      // The clock is brought up to the step before its bytes go in, so a guard time that ran out
      // earlier is acted on first.
      m.Tick(s.at_ms);
      m.FromDte(reinterpret_cast<const uint8_t*>(s.bytes), std::strlen(s.bytes), s.at_ms);
      last = s.at_ms;
    }
    // One millisecond short of the guard time, the modem must still be on line in every row.
    m.Tick(last + 999);
    EXPECT_EQ(m.mode(), Mode::kOnline) << c.name;
    m.Tick(last + 1000);
    EXPECT_EQ(m.mode(), c.escapes ? Mode::kOnlineCommand : Mode::kOnline) << c.name;
    EXPECT_EQ(l.dte, c.escapes ? "\r\nOK\r\n" : "") << c.name;
    // Pluses are passed on whether or not they turn out to be an escape. Even the split row joins
    // up: "+a+" and then "++" is sent as "+a+++".
    EXPECT_EQ(l.sent.find("+++") != std::string::npos, true) << c.name << ": the pluses go to the remote too";
  }
}

TEST_F(ModemCoreTest, CommandModeOnLine) {
  GoOnline();
  Type("data");
  EXPECT_EQ(line.sent, "data");
  now += 1000;
  Type("+++");
  now += 1000;
  // No byte follows the pluses, so it takes a tick to notice that the second guard time is over.
  core.Tick(now);
  EXPECT_EQ(Take(), "\r\nOK\r\n");  // on line nothing is echoed
  Type("ATS7?\r");
  // Register values print as three digits, so the 50 held in S7 reads 050.
  EXPECT_EQ(Take(), "ATS7?\r\r\n050\r\n\r\nOK\r\n");
  EXPECT_TRUE(core.Dcd());
  Type("ATD host\r");  // no second call while one is up
  EXPECT_EQ(Take(), "ATD host\r\r\nERROR\r\n");
  Type("ATO\r");
  // Going back on line repeats the connect result but dials nothing.
  EXPECT_EQ(Take(), "ATO\r\r\nCONNECT 1200\r\n");
  Type("more");
  // The command lines typed in between are missing here: in on-line command mode they stay in the
  // modem.
  EXPECT_EQ(line.sent, "data+++more");
  now += 1000;
  Type("+++");
  now += 1000;
  core.Tick(now);
  Take();
  Type("ATH\r");
  EXPECT_EQ(Take(), "ATH\r\r\nOK\r\n");
  EXPECT_EQ(line.hangups, 1);
  EXPECT_FALSE(core.Dcd());
  // S2 above 127 turns the escape off.
  Type("ATS2=200\r");
  GoOnline();
  // Silence is long enough on both sides of the pluses, so S2 alone can be what stops the escape.
  now += 2000;
  Type("+++");
  core.Tick(now + 2000);
  EXPECT_EQ(core.mode(), Mode::kOnline);
}

TEST_F(ModemCoreTest, DtrDropFollowsAmpersandD) {
  struct Case {
    const char* setting;
    Mode after;
    const char* reply;
    bool hung_up;
  };
  // &D1 leaves the call up and drops to command mode, hence OK. &D2 and &D3 end the call and
  // release the line.
  const Case cases[] = {
      {"&D0", Mode::kOnline, "", false},
      {"&D1", Mode::kOnlineCommand, "\r\nOK\r\n", false},
      {"&D2", Mode::kCommand, "\r\nNO CARRIER\r\n", true},
      {"&D3", Mode::kCommand, "\r\nNO CARRIER\r\n", true},
  };
  for (const Case& c : cases) {
    RecordingLine l;
    ModemCore m(l);
    std::string cmd = std::string("ATE0") + c.setting + "D host\r";
    m.FromDte(reinterpret_cast<const uint8_t*>(cmd.data()), cmd.size(), 0);
    m.Connected(0);
    l.dte.clear();
    m.SetDtr(false, 10);
    EXPECT_EQ(m.mode(), c.after) << c.setting;
    EXPECT_EQ(l.dte, c.reply) << c.setting;
    EXPECT_EQ(l.hangups, c.hung_up ? 1 : 0) << c.setting;
    m.SetDtr(true, 20);
    // &D3 also resets, so echo (off before) is back on.
    l.dte.clear();
    // Just the &D2 and &D3 rows get here. Under &D0 the modem is still on line, and AT would go to
    // the remote as data.
    if (m.mode() == Mode::kCommand) {
      m.FromDte(reinterpret_cast<const uint8_t*>("AT\r"), 3, 30);
      EXPECT_EQ(l.dte, std::string(c.setting) == "&D3" ? "AT\r\r\nOK\r\n" : "\r\nOK\r\n") << c.setting;
    }
  }
}

TEST_F(ModemCoreTest, RingsAutoAnswerAndAta) {
  Type("ATE0S0=2\r");
  Take();
  core.IncomingCall(now);
  EXPECT_EQ(Take(), "\r\nRING\r\n");
  EXPECT_EQ(core.Register(1), 1);
  // The first ring sounds at once, so a full interval remains until the next.
  EXPECT_EQ(core.MsUntilTimer(now), int(kRingIntervalMs));
  core.Tick(now + kRingIntervalMs - 1);
  EXPECT_EQ(Take(), "");
  core.Tick(now + kRingIntervalMs);
  EXPECT_EQ(Take(), "\r\nRING\r\n");
  // With S0=2 the second ring triggers the answer. This only asks the line to pick up; CONNECT
  // waits for Connected.
  EXPECT_EQ(line.answers, 1);
  core.Connected(now + kRingIntervalMs);
  EXPECT_EQ(Take(), "\r\nCONNECT 1200\r\n");
  EXPECT_FALSE(core.CanRing());
  core.CarrierLost();
  EXPECT_EQ(Take(), "\r\nNO CARRIER\r\n");
  EXPECT_FALSE(core.Dcd());

  // S0=0: only ATA answers; a caller who gives up stops the rings.
  Type("ATS0=0\r");
  Take();
  core.IncomingCall(now);
  for (int i = 1; i <= 5; i++) core.Tick(now + i * kRingIntervalMs);
  // One ring on arrival plus five from the ticks. The count started afresh for this caller, not
  // from the 2 of the earlier call.
  EXPECT_EQ(core.Register(1), 6);
  EXPECT_EQ(line.answers, 1);
  Type("ATA\r");
  EXPECT_EQ(line.answers, 2);
  // The pick-up failed, which puts the modem back in command mode, ready for another caller.
  core.CallFailed(CallFailure::kNoCarrier);
  Take();
  core.IncomingCall(now);
  core.CallerGone();
  EXPECT_FALSE(core.Ringing());
  // -1 means no timer is pending.
  EXPECT_EQ(core.MsUntilTimer(now), -1);
}

// After a call, S0 answers the next caller only once the terminal has sent
// a command line: until then it may still take the old call to be on, and
// what it sends would reach the new caller.
TEST_F(ModemCoreTest, AfterACallAutoAnswerWaitsForTheTerminal) {
  for (const char* end : {"remote", "dtr"}) {
    SCOPED_TRACE(end);
    RecordingLine l;
    ModemCore m{l};
    auto type = [&](const std::string& s) { m.FromDte(reinterpret_cast<const uint8_t*>(s.data()), s.size(), now); };
    type("ATE0S0=1\r");
    m.IncomingCall(now);
    ASSERT_EQ(l.answers, 1);
    m.Connected(now);
    // Made a std::string because comparing two char pointers would compare addresses, not text.
    if (std::string(end) == "remote") {
      m.CarrierLost();
    } else {
      m.SetDtr(false, now);
      m.SetDtr(true, now);
    }
    ASSERT_EQ(m.mode(), Mode::kCommand);
    m.IncomingCall(now);
    // With the ring on arrival this makes four, well past S0=1, so the unanswered call is due to
    // the wait and not to the count.
    for (int i = 1; i <= 3; i++) m.Tick(now + i * kRingIntervalMs);
    EXPECT_EQ(l.answers, 1) << "answered before the terminal was ready";
    EXPECT_TRUE(m.Ringing());
    type("AT\r");
    // The command line lifts the hold, and by this next ring the waiting caller has been answered.
    m.Tick(now + 4 * kRingIntervalMs);
    EXPECT_EQ(l.answers, 2);
  }
}

// On an answered call the terminal echoes what the caller types: a "+++"
// from the caller, echoed with every guard time kept, is no escape. The
// terminal's own "+++" still is, and on a call we dialled nothing changes.
TEST_F(ModemCoreTest, AnEchoedEscapeFromTheCallerIsNoEscape) {
  Type("ATE0S0=1\r");
  core.IncomingCall(now);
  core.Connected(now);
  Take();
  const uint8_t plus[] = {'+', '+', '+'};
  // Tells the core what the caller sent, so that the same bytes coming back from the terminal can
  // be known as an echo.
  core.FromLine(plus, 3);
  now += 1500;
  Type("+++");
  now += 1500;
  core.Tick(now);
  EXPECT_EQ(core.mode(), Mode::kOnline);
  // The echo still goes out to the caller; it merely does not count as an escape.
  EXPECT_EQ(line.sent, "+++");
  EXPECT_EQ(Take(), "");
  now += 1500;
  // The first three pluses used up the match with the caller's, so these are the terminal's own
  // and do escape.
  Type("+++");
  now += 1500;
  core.Tick(now);
  EXPECT_EQ(core.mode(), Mode::kOnlineCommand);
  EXPECT_EQ(Take(), "\r\nOK\r\n");
}

TEST_F(ModemCoreTest, CarrierDetectSetting) {
  EXPECT_FALSE(core.Dcd());
  Type("AT&C0\r");
  // With &C0 carrier reads as on although there is no call; &C1 makes it follow the call again.
  EXPECT_TRUE(core.Dcd());
  Type("AT&C1\r");
  EXPECT_FALSE(core.Dcd());
}

}  // namespace
}  // namespace lines::modem

namespace lines::modem {
namespace {

// Random terminal bytes mixed with random line events: nothing may crash, the
// carrier must always agree with the mode, and a call is never left half up.
TEST(ModemCoreRandomTest, SurvivesAnyInput) {
  // A fixed seed, so a failing step number can be reached again by rerunning.
  uint32_t seed = 12345;
  // Unsigned arithmetic wraps without trouble, and the result is 15 bits taken from the upper
  // half, 0 to 32767.
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7fff; };
  const char alphabet[] = "ATDHOZSEVQX&+=?0123456789 \r\b/aA";
  RecordingLine line;
  ModemCore core(line);
  uint64_t now = 0;
  for (int i = 0; i < 200000; i++) {
    // Steps are 0 to 699 ms apart, so guard times and ring intervals run out at varied points in
    // the input.
    now += next() % 700;
    uint32_t r = next() % 100;
    if (r < 85) {
      // A quarter of the bytes can have any value; the others come from the command alphabet, less
      // its closing NUL, so that real commands form.
      uint8_t c = next() % 4 == 0 ? uint8_t(next()) : uint8_t(alphabet[next() % (sizeof alphabet - 1)]);
      core.FromDte(&c, 1, now);
    } else if (r < 88) {
      // Line events are sent whatever the mode, so a connection may be reported with no dial
      // before it.
      core.Connected(now);
    } else if (r < 90) {
      core.CallFailed(CallFailure(next() % 4));
    } else if (r < 92) {
      core.CarrierLost();
    } else if (r < 94) {
      core.IncomingCall(now);
    } else if (r < 95) {
      core.CallerGone();
    } else if (r < 97) {
      core.SetDtr(next() % 2 == 0, now);
    } else {
      core.Tick(now);
    }
    bool up = core.mode() == Mode::kOnline || core.mode() == Mode::kOnlineCommand;
    // &C0 may be in force (carrier always on); otherwise the carrier is the call.
    if (core.Dcd() != up) {
      // The one mismatch allowed is carrier on with no call. A call that is up without carrier
      // fails here.
      ASSERT_TRUE(core.Dcd()) << "step " << i;
    }
    ASSERT_GE(core.MsUntilTimer(now), -1);
    // Emptied at each step so the text does not pile up over 200000 rounds.
    line.dte.clear();
    line.sent.clear();
  }
}

}  // namespace
}  // namespace lines::modem
