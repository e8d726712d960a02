// Scripts on the fake clock and the loopback line: loading in blocks, the
// four commands with their time-outs, the errors, and what a password sent
// by a script may reach.
#include <random>

#include "lines/loopback_device.h"
#include "macro_fixture.h"
#include "serial/serial.h"
#include "term/capture.h"
#include "term/status.h"
#include "term/term.h"

namespace {

// Runs script files against a loopback line on a fake clock and checks the bytes the far end got,
// the error messages and the current script line. Run writes, loads and starts a script;
// ScriptStep then moves it on, called directly, through StepFor or by the session loop. Arrive
// plays the session's part and feeds remote text to the terminal between steps. Much of the state
// is global, such as Script, TermState and CurrentEntry, so tests that set InSession clear it
// again.
class ScriptTest : public MacroScriptTest {
 protected:
  void SetUp() override {
    MacroScriptTest::SetUp();
    // Must be set before OpenPort, which is to open the loopback in place of a real port 1.
    setenv("ORVANTEX_COM1", "loopback", 1);
    lines::ResetLoopbacks();
    line = lines::LoopbackFarEnd();
    SetFieldText(Config.ScriptPath, TempDir());
    CreateSessionWindows();
    SelectPort(1);
    OpenPort();
    SetLine(2400, 8, 1, 0);
    SetHandshake(0);
    OpenWindow(TermWindow);
    OpenWindow(StatusWindow);
    InitTTY([](uint8_t& c, int w) { return ReceiveByte(c, w); });
    // With no pacing by default, time passes in sending only where a test sets a delay or a slow
    // speed, or a text asks for a pause.
    TermState.CharDelay = 0;
    TermState.LineDelay = 0;
    UseWindow(TermWindow);
  }
  void TearDown() override {
    ClosePort();
    DisposeSessionWindows();
    unsetenv("ORVANTEX_COM1");
    MacroScriptTest::TearDown();
  }

  // False means that the file was refused or that the script did not start. Bad commands do not
  // show here, since lines are checked only when they are stepped.
  bool Run(const std::string& name, const std::string& text) {
    Write(name, text);
    if (!LoadScript(name)) return false;
    StartScript();
    return Script.Running;
  }
  // The remote sends text; it is read from the line and shown, as the
  // session does between script steps.
  void Arrive(const std::string& text) {
    line->Send(text);
    // Counts only the bytes that came in, so it returns once the whole text has been shown. It
    // never steps the script, which lets a test look at the state between arrival and match.
    for (size_t n = 0; n < text.size();) {
      uint8_t c;
      if (ReceiveByte(c, 1)) {
        TermChar(c);
        ++n;
      }
    }
  }
  // Steps until the script stops or `ms` of fake time have passed.
  void StepFor(uint64_t ms) {
    const uint64_t end = fe().NowMs() + ms;
    while (Script.Running && fe().NowMs() < end) {
      ScriptStep();
      // Moves the fake clock on; a time-out is therefore noticed up to about one such step late.
      platform::Delay(50);
    }
  }
  std::string Sent(size_t at_least) {
    // Waits for the expected number of bytes but returns all that came, so surplus output fails
    // the comparison too.
    line->WaitReceived(at_least, 2000);
    return line->TakeReceived();
  }

  std::shared_ptr<lines::LoopbackLine> line;
};

TEST_F(ScriptTest, AwaitMatchesAcrossReadsInAnyCaseThenReplies) {
  ASSERT_TRUE(Run("LOGON.SCR",
                  "; comment\r\n"
                  "\r\n"
                  "  await \"Name?\"  \r\n"
                  "REPLY  \"GUEST|\"\r\n"));
  StepFor(500);
  EXPECT_TRUE(Script.Running);
  EXPECT_EQ(Script.CurrentLine, 3);
  Arrive("Your na");
  ScriptStep();
  EXPECT_EQ(Script.CurrentLine, 3);
  Arrive("ME? ");
  ScriptStep();
  EXPECT_EQ(Script.CurrentLine, 4);
  ScriptStep();
  EXPECT_EQ(Sent(6), "GUEST\r");
  StepFor(200);
  EXPECT_FALSE(Script.Running);  // finished, silently
  EXPECT_TRUE(errors.empty());
}

TEST_F(ScriptTest, AwaitTimeOutNamesTheLine) {
  // The seconds may stand before or after the text and default to 30 for AWAIT. Spaces inside the
  // number are skipped, so "1 0" means 10.
  const struct {
    const char* line;
    uint64_t seconds;
  } cases[] = {
      {"AWAIT \"ready\"", 30},     {"AWAIT 10 \"ready\"", 10}, {"AWAIT \"ready\" 10", 10},
      {"AWAIT \"ready\" 1 0", 10}, {"AWAKE \"\" 3", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    errors.clear();
    ASSERT_TRUE(Run("T.SCR", std::string("REPLY \"\"\r\n") + c.line + "\r\n"));
    const uint64_t start = fe().NowMs();
    StepFor(100000);
    const uint64_t took = fe().NowMs() - start;
    EXPECT_GE(took, c.seconds * 1000);
    EXPECT_LE(took, c.seconds * 1000 + 500);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "Line # 2  Script time-out failure!");
    EXPECT_FALSE(Script.Running);
  }
}

TEST_F(ScriptTest, FormatErrors) {
  // A command word needs a space right after it, so a quote or a tab there makes it unknown. Once
  // the word is recognised, a missing quote or a bad number gives the other message.
  const struct {
    const char* line;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {"reply \"x\"", nullptr},
      {"REPLY\"x\"", "Line # 1  Unknown command or format error!"},
      {"REPLY\t\"x\"", "Line # 1  Unknown command or format error!"},
      {"SEND \"x\"", "Line # 1  Unknown command or format error!"},
      {"AWAIT", "Line # 1  Unknown command or format error!"},
      {"REPLY x", "Line # 1  Incorrect command format!"},
      {"REPLY \"x", "Line # 1  Incorrect command format!"},
      {"AWAIT \"x\" 1\t0", "Line # 1  Incorrect command format!"},
      {"AWAIT \"x\" ten", "Line # 1  Incorrect command format!"},
      {"AWAKE 1 \"x\" -2", "Line # 1  Incorrect command format!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    errors.clear();
    ASSERT_TRUE(Run("F.SCR", std::string(c.line) + "\r\n"));
    ScriptStep();
    if (c.error) {
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_EQ(errors[0], c.error);
      EXPECT_FALSE(Script.Running);
    } else {
      EXPECT_TRUE(errors.empty());
    }
    // An accepted script is still running here and has to be stopped before the next case loads
    // its own.
    StopScript();
  }
  // Everything between the first and the last quote is sent.
  line->TakeReceived();
  ASSERT_TRUE(Run("Q.SCR", "REPLY \"say \"hi\"^m\"\r\n"));
  ScriptStep();
  EXPECT_EQ(Sent(9), "say \"hi\"\r");
}

TEST_F(ScriptTest, AwakeRepeatsEverySecondUntilTheRemoteAnswers) {
  ASSERT_TRUE(Run("W.SCR", "AWAKE \"|\" 60\r\nREPLY \"done\"\r\n"));
  std::vector<uint64_t> sent_at;
  const uint64_t start = fe().NowMs();
  // The limit of ten seconds ends the loop if AWAKE never notices the answer.
  while (Script.Running && Script.CurrentLine == 1 && fe().NowMs() - start < 10000) {
    ScriptStep();
    if (line->WaitReceived(1, 1)) {
      EXPECT_EQ(line->TakeReceived(), "\r");
      sent_at.push_back(fe().NowMs() - start);
    }
    // The remote wakes up after three and a half seconds.
    if (fe().NowMs() - start >= 3500 && sent_at.size() == 3) Arrive("\r\nHello");
    platform::Delay(50);
  }
  ASSERT_EQ(sent_at.size(), 3u);
  for (size_t i = 0; i < sent_at.size(); ++i) {
    // The first send comes after a full second, not at once: the three fall near 1000, 2000 and
    // 3000 ms, and the answer at 3500 arrives before a fourth is due at 4000.
    EXPECT_GE(sent_at[i], 1000 * (i + 1));
    EXPECT_LE(sent_at[i], 1000 * (i + 1) + 200);
  }
  ScriptStep();
  EXPECT_EQ(Sent(4), "done");
  EXPECT_TRUE(errors.empty());
}

TEST_F(ScriptTest, SendTextCodesAndPacing) {
  // A tilde pauses for half a second and sends nothing; a bar sends CR and is followed by the line
  // delay. A caret makes a control character of the next one, but ^1 sends a plain 1 and a caret
  // at the end sends nothing.
  const struct {
    const char* text;
    uint16_t speed, char_delay, line_delay;
    // Holds a NUL in one case, so the length of 5 is given there. The literal is split after \0
    // because the 1 would otherwise be read as part of the octal escape.
    std::string bytes;
    uint64_t min_ms, max_ms;
  } cases[] = {
      {"ab", 2400, 0, 0, "ab", 0, 10},
      {"a~b", 2400, 0, 0, "ab", 500, 600},
      {"a|b", 2400, 0, 300, "a\rb", 300, 400},
      {"^m^J^[^@^1^", 2400, 0, 100,
       std::string("\r\n\x1b\0"
                   "1",
                   5),
       100, 200},
      {"abcd", 2400, 25, 0, "abcd", 100, 150},
      {"abcd", 1275, 0, 0, "abcd", 450, 1000},  // one character every 0.2 s (in whole ticks)
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    SetLine(c.speed, 8, 1, 0);
    TermState.CharDelay = c.char_delay;
    TermState.LineDelay = c.line_delay;
    line->TakeReceived();
    const uint64_t start = fe().NowMs();
    SendText(c.text);
    const uint64_t took = fe().NowMs() - start;
    EXPECT_EQ(Sent(c.bytes.size()), c.bytes);
    // With a delay of 25 ms, four characters need at least 100 ms, so the delay follows the last
    // one as well.
    EXPECT_GE(took, c.min_ms);
    EXPECT_LE(took, c.max_ms);
  }
}

TEST_F(ScriptTest, PasswordReachesTheLineButNotTheScreenOrTheCapture) {
  // Every special code is in here, and a variable name too; none of them may be acted on when the
  // password is sent.
  SetFieldText(CurrentEntry.Password, "s|~^m%PORT");
  // Without local echo the sent text would not be shown at all, and the checks for a hidden
  // password would prove nothing.
  TermState.LocalEcho = true;
  ASSERT_TRUE(OpenCapture(File("CAPTURE.TXT")));
  // Replaces the first %PORT it finds. If it were handed the text with the password already in it,
  // it would change the password and leave the script's own %PORT.
  OtherVariables = [](std::string& text, size_t) {
    const size_t at = text.find("%PORT");
    if (at != std::string::npos) text.replace(at, 5, "1");
    return true;
  };
  ASSERT_TRUE(Run("P.SCR", "REPLY \"pw %PASSWORD %PORT|\"\r\n"));
  ScriptStep();
  OtherVariables = nullptr;
  // Sent as written, with the other variables replaced around it.
  EXPECT_EQ(Sent(16), "pw s|~^m%PORT 1\r");
  ASSERT_TRUE(CloseCapture());
  const std::string captured = ReadAll(File("CAPTURE.TXT"));
  EXPECT_EQ(captured.find("s|~"), std::string::npos) << captured;
  // Ten asterisks stand for the ten characters of the password.
  EXPECT_NE(captured.find("pw **********"), std::string::npos) << captured;
  EXPECT_EQ(platform::ScreenText().find("s|~"), std::string::npos);
}

TEST_F(ScriptTest, ReplyTooLongAfterSubstitution) {
  SetFieldText(CurrentEntry.Password, "0123456789abcdef");
  // The line is 126 characters as written, so it loads. Two passwords of 16 make the text 100 + 32
  // = 132, which is too long only once it is expanded.
  ASSERT_TRUE(Run("L.SCR", "REPLY \"" + std::string(100, 'x') + "%PASSWORD%PASSWORD\"\r\n"));
  ScriptStep();
  // The substitution reports first and the script then adds its own message with the line number.
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0], "Variable substitution failed - String length exceeded!");
  EXPECT_EQ(errors[1], "Line # 1  Variable substitution failed - line length exceeded!");
  EXPECT_FALSE(Script.Running);
}

TEST_F(ScriptTest, ALongScriptRunsInBlocks) {
  // 120 lines: a reply on lines 1, 50, 51, 100, 101 and 120, comments between.
  std::string text;
  // Replies sit on both sides of each edge between blocks of 50 lines, so a line lost or run twice
  // on loading the next block would show.
  for (int i = 1; i <= 120; ++i) {
    if (i == 1 || i == 50 || i == 51 || i == 100 || i == 101 || i == 120)
      text += "REPLY \"" + std::to_string(i) + ",\"\r\n";
    else
      text += "; line " + std::to_string(i) + "\r\n";
  }
  ASSERT_TRUE(Run("LONG.SCR", text));
  StepFor(5000);
  EXPECT_FALSE(Script.Running);
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(Sent(20), "1,50,51,100,101,120,");

  // An error on line 60 is reported as line 10 of its block.
  text.clear();
  for (int i = 1; i <= 120; ++i) text += i == 60 ? "BOGUS\r\n" : "; c\r\n";
  ASSERT_TRUE(Run("BAD.SCR", text));
  StepFor(5000);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "Line # 10  Unknown command or format error!");
}

TEST_F(ScriptTest, FilesThatCannotBeRun) {
  // The fixed seed gives the same bytes on each run, so the outcome cannot vary.
  std::mt19937 rng(18);
  std::string binary(20000, '\0');
  for (char& c : binary) c = static_cast<char>(rng());
  const struct {
    const char* name;
    std::string bytes;
    const char* error;
  } cases[] = {
      {"OK.SCR", "  REPLY \"" + std::string(120, 'x') + "\"\t\r\n", nullptr},  // 128 once stripped
      {"LONG.SCR", "REPLY \"" + std::string(121, 'x') + "\"\r\n", "Script file line too long!"},
      {"BINARY.SCR", binary, "Script file line too long!"},
      {"NOLF.SCR", std::string(1 << 20, 'A'), "Script file line too long!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    errors.clear();
    Write(c.name, c.bytes);
    // Length is checked while loading: 7 characters before the text, 120 of text and the closing
    // quote make 128, and one more is refused.
    EXPECT_EQ(LoadScript(c.name), c.error == nullptr);
    if (c.error) {
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_EQ(errors[0], c.error);
    }
  }
  // A binary file of short lines is stopped at its first line.
  std::string lines;
  for (int i = 0; i < 200; ++i) lines += binary.substr(i * 20, 20) + "\n";
  errors.clear();
  // The file may be refused on loading or stopped while running; either way there must be exactly
  // one error.
  if (Run("SHORT.SCR", lines)) StepFor(1000);
  EXPECT_FALSE(Script.Running);
  EXPECT_EQ(errors.size(), 1u);

  // Name rules.
  errors.clear();
  EXPECT_FALSE(LoadScript("logon.txt"));
  // A name without an extension passes the name rule and fails only because no such file is found.
  EXPECT_FALSE(LoadScript("absent"));
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0], "Script files can only have the extension \".SCR\" !");
  EXPECT_EQ(errors[1], "Script file could not be accessed!");
}

TEST_F(ScriptTest, MacroWaitsForEarlierKeysAndAltZStops) {
  // Keys still waiting hold MACRO back, and the script stays on its line until they are gone.
  KeyInput.TypeAhead = "busy";
  ASSERT_TRUE(Run("M.SCR", "MACRO \"{pd}\"\r\nAWAIT \"never\" 600\r\n"));
  StepFor(2000);
  EXPECT_EQ(Script.CurrentLine, 1);  // no time-out while keys are waiting
  KeyInput.TypeAhead.clear();
  ScriptStep();
  EXPECT_EQ(KeyInput.TypeAhead, "{337}");
  EXPECT_EQ(Script.CurrentLine, 2);

  // A running script shows on the status line; Alt+Z stops it.
  TermState.InSession = true;
  StatusLine.StatusLineOn = true;
  DrawStatusLine();
  EXPECT_EQ(platform::ScreenRow(25).substr(0, 8), " Script ");
  seen.clear();
  AbortScript();
  EXPECT_TRUE(Seen("Script aborted by user"));
  EXPECT_FALSE(Script.Running);
  EXPECT_EQ(platform::ScreenRow(25).substr(0, 8), " Online ");
  seen.clear();
  // With no script running, a second abort must do nothing and show no message.
  AbortScript();
  EXPECT_FALSE(Seen("Script aborted by user"));
  TermState.InSession = false;
}

// The session loop steps the script while the remote talks: a log-on with
// a name and a password, unattended.
TEST_F(ScriptTest, LogOnThroughTheSessionLoop) {
  SetFieldText(CurrentEntry.Password, "secret");
  SetFieldText(CurrentEntry.Script, "logon");
  Write("LOGON.SCR",
        "AWAIT \"name:\" 600\r\nREPLY \"guest|\"\r\nAWAIT \"password:\" 600\r\nREPLY \"%PASSWORD|\"\r\n");
  std::string received;
  int stage = 0;
  // Replies are collected in one string, so one that arrives in pieces is still found. The stage
  // makes sure that each prompt is sent once, and only after the answer to the one before.
  remote = [&] {
    received += line->TakeReceived();
    if (stage == 0) {
      line->Send("Welcome\r\nName: ");
      stage = 1;
    } else if (stage == 1 && received.find("guest\r") != std::string::npos) {
      line->Send("Password: ");
      stage = 2;
    } else if (stage == 2 && received.find("secret\r") != std::string::npos) {
      line->Send("\r\nMAIN MENU");
      stage = 3;
    }
  };
  StartEntryScript(FieldText(CurrentEntry.Script));
  ASSERT_TRUE(Script.Running);
  // The script ends with its last reply, before the menu has arrived, so the loop goes on until
  // the menu is on the screen. The count stops a session that hangs.
  for (int i = 0;
       i < 20000 && (Script.Running || platform::ScreenText().find("MAIN MENU") == std::string::npos); ++i)
    ASSERT_TRUE(SessionPass());
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(stage, 3);
  EXPECT_NE(platform::ScreenText().find("MAIN MENU"), std::string::npos);
  // An entry without a script stops one left from before.
  Write("LOGON.SCR", "AWAIT \"x\"\r\n");
  StartEntryScript("logon");
  ASSERT_TRUE(Script.Running);
  StartEntryScript("");
  EXPECT_FALSE(Script.Running);
}

// Alt+G: a script named by hand (the path and extension added) runs at once;
// the status line says so while the error box of a failed one is shown.
TEST_F(ScriptTest, StartedByHand) {
  Write("HAND.SCR", "AWAIT \"x\" 1\r\n");
  TermState.InSession = true;
  StatusLine.StatusLineOn = true;
  // The keys are queued first because HandleOnlineKey does not return until the prompt for the
  // name has been answered.
  fe().QueueText("hand", 100);
  fe().QueueKey(key::Enter, 200);
  HandleOnlineKey(key::AltLetter('G'));
  EXPECT_TRUE(Script.Running);
  EXPECT_EQ(Script.FileName, File("HAND.SCR"));
  std::string status_with_box;
  remote = [&] {
    if (platform::ScreenText().find("Error Message") != std::string::npos)
      status_with_box = platform::ScreenRow(25).substr(0, 8);
  };
  StepFor(3000);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "Line # 1  Script time-out failure!");
  // The script must already count as stopped when the error box opens, or the row sampled behind
  // the box would still read Script.
  EXPECT_EQ(status_with_box, " Online ");
  TermState.InSession = false;
}

}  // namespace
