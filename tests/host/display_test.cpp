// Display, notice, menu and help files, the %variables and the two menus.
#include "host/display.h"

#include <gtest/gtest.h>

#include "automation/run_program.h"
#include "host_fixture.h"
#include "serial/serial.h"

namespace {

// Drives the display, menu and option functions as a simulated caller would meet them and checks
// what that caller sees. A test writes its files, sets HostIo and HostCall, queues keys with Types
// or TypeAfter, and then searches caller->output for the result. The output keeps growing across
// calls, so a test that shows several things clears it in between; otherwise a match could come
// from an earlier display. The menus that act on user records run inside RunCall, and the stored
// record is read back afterwards.
class DisplayTest : public HostTest {
 protected:
  bool Said(const std::string& text) { return caller->output.find(text) != std::string::npos; }
  size_t Count(const std::string& text) {
    size_t n = 0;
    for (size_t p = caller->output.find(text); p != std::string::npos; p = caller->output.find(text, p + 1))
      ++n;
    return n;
  }
  static std::string Lines(int n) {
    std::string s;
    for (int i = 1; i <= n; ++i) s += "line " + std::to_string(i) + "\r\n";
    return s;
  }
};

TEST_F(DisplayTest, EveryVariable) {
  HostCall.FirstName = "Joe";
  HostCall.LastName = "Bloggs";
  HostCall.User.expert = 1;
  HostIo.ansi = true;
  HostIo.hotKeys = false;
  HostDisplay.ArcName = "STUFF.ZIP";
  HostDisplay.MessageCount = "42";
  HostDisplay.AreaTitle = "Utilities";
  HostDisplay.AreaNumber = "3";
  FileVariable = "THE.FIL";
  // Every text must return true, even where nothing is replaced: a lone percent sign and an
  // unknown name come back as they were. Names may also touch: "%HOTKEY%EXPERT" gives "NY", N for
  // hotKeys false and Y for expert 1.
  struct Case {
    std::string text, out;
  } cases[] = {
      {"%ANSI", "Y"},
      {"%first %FIRST %First", "Joe Joe Joe"},
      {"%LAST", "Bloggs"},
      {"%PASSWORD", ""},  // never given out
      {"%ARC", "STUFF.ZIP"},
      {"%MESSAGECOUNT messages", "42 messages"},
      {"%AREATITLE (%AREANUMBER)", "Utilities (3)"},
      {"%HOTKEY%EXPERT", "NY"},
      {"port %PORT", "port " + std::to_string(PortNumber)},
      {"%PARITY", "N"},
      {"%FILE", "THE.FIL"},
      {"100% sure, %UNKNOWN", "100% sure, %UNKNOWN"},
      {"%", "%"},
  };
  for (const Case& c : cases) {
    // The substitution edits its argument in place, so it works on a copy and c.text stays whole
    // for the failure message.
    std::string t = c.text;
    EXPECT_TRUE(SubstituteHostVariables(t, kDisplayLineMax)) << c.text;
    EXPECT_EQ(t, c.out) << c.text;
  }
  // Set only after the loop; a local session has no line speed to show, so %SPEED gives a word.
  HostIo.local = true;
  std::string speed = "%SPEED";
  SubstituteHostVariables(speed, kDisplayLineMax);
  EXPECT_EQ(speed, "LOCAL");
}

TEST_F(DisplayTest, ValuesAreNeverExpandedAgainAndOverflowLeavesTheText) {
  // Both values look like variables themselves. A second pass over the result would turn the
  // inserted "%LAST" into the last name.
  HostCall.FirstName = "%LAST";
  HostCall.LastName = "%PASSWORD";
  std::string t = "%FIRST %LAST";
  ASSERT_TRUE(SubstituteHostVariables(t, kDisplayLineMax));
  EXPECT_EQ(t, "%LAST %PASSWORD");
  // Two names of 300 make 600 characters, over the limit. Substitution is all or nothing: not even
  // the first %FIRST, which alone might fit, is replaced.
  HostCall.FirstName = std::string(300, 'x');
  std::string two = "%FIRST%FIRST";
  EXPECT_FALSE(SubstituteHostVariables(two, kDisplayLineMax));
  EXPECT_EQ(two, "%FIRST%FIRST");
}

TEST_F(DisplayTest, PagingAsksMoreAndTakesEachAnswer) {
  WriteFile("LONG.TXT", Lines(25));
  struct Case {
    const char* answer;
    bool ahead;  // typed while the lines came, not when asked
    int shown;
  } cases[] = {{"\r", false, 25}, {"y", false, 25}, {"n", false, 20}, {"n", true, 20}, {"\r", true, 25}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.answer) + (c.ahead ? " typed ahead" : ""));
    // pos counts into input, so the two are reset together; a stale pos would skip the next
    // answer.
    caller->input.clear(), caller->pos = 0, caller->output.clear(), caller->pauses.clear();
    if (c.ahead)
      Types(c.answer);
    else
      caller->TypeAfter(20, c.answer);  // typed when "More?" asks
    HostShowFile("LONG.TXT", 20, true, "");
    EXPECT_EQ(Count("line "), static_cast<size_t>(c.shown));
    EXPECT_EQ(Count("More?"), 1u);
    EXPECT_TRUE(Said("line 20\r\n"));
    // The answer must be used up, also when typed ahead, or it would be read as the next command.
    EXPECT_EQ(caller->pos, caller->input.size());
    EXPECT_TRUE(HostIo.TypeAhead.empty());
  }
  EXPECT_FALSE(AnySlotOpen());
}

TEST_F(DisplayTest, FilterMarkupAndRawLines) {
  WriteFile("LIST.TXT", "apple ^X1red\nbanana\napricot\x0c\x1a\n");
  HostIo.ansi = true;
  // The markup flag turns ^X1 into colour codes, and "ap" lets through apple and apricot but not
  // banana.
  HostShowFile("LIST.TXT", 20, true, "ap");
  EXPECT_TRUE(Said("apple \x1b[0m\x1b[36mred"));
  EXPECT_TRUE(Said("apricot"));
  EXPECT_FALSE(Said("banana"));
  caller->output.clear();
  HostShowFile("LIST.TXT", 20, false, "");
  EXPECT_TRUE(Said("apple ^X1red\r\n"));
  EXPECT_TRUE(Said("apricot  \r\n"));  // form feed and end-of-file mark shown as spaces
  caller->output.clear();
  HostShowFile("NONE.TXT", 20, true, "");
  EXPECT_TRUE(Said("File cannot be found!"));
}

TEST_F(DisplayTest, CtrlCStopsADisplayAndANoticeWaitsForReturn) {
  WriteFile("NOTICE.HST", Lines(10));
  // Ctrl-C ends the display after one line. The prompt that follows passes over the x and is
  // satisfied only by the RETURN.
  Types(
      "\x03"
      "x\r");
  EXPECT_TRUE(HostShowNotice("NOTICE.HST", 20));
  EXPECT_EQ(Count("line "), 1u);
  EXPECT_TRUE(Said("Press:"));
  EXPECT_EQ(caller->pos, caller->input.size());  // RETURN was taken
  caller->output.clear();
  // Ten lines fit on one page and nothing interrupts them, so this time no key is asked for.
  EXPECT_TRUE(HostShowNotice("NOTICE.HST", 20));
  EXPECT_EQ(Count("line "), 10u);
  EXPECT_FALSE(Said("Press:"));
  EXPECT_FALSE(HostShowNotice("ABSENT.HST", 20));
}

TEST_F(DisplayTest, DisplayFileVariants) {
  WriteFile("WELCOME.ANS", "\x1b[31mART\x1b[0m");
  WriteFile("WELCOME.TXT", "Hello %FIRST");
  HostCall.FirstName = "Joe";
  // The base has no extension: the ansi setting picks .ANS or .TXT, and the call returns false
  // when neither exists.
  const std::string base = TempDir() + "/WELCOME";
  HostIo.ansi = true;
  EXPECT_TRUE(HostShowDisplayFile(base));
  EXPECT_TRUE(Said("\x1b[31mART"));
  HostIo.ansi = false;
  caller->output.clear();
  EXPECT_TRUE(HostShowDisplayFile(base));
  EXPECT_TRUE(Said("Hello Joe"));
  EXPECT_FALSE(HostShowDisplayFile(TempDir() + "/NOTHERE"));
}

TEST_F(DisplayTest, MenusCutAtCtrlZShowUnderscoresAsSpacesAndFallBack) {
  // The ^Z here is a caret and a letter, not a control character. It drops the rest of its own
  // line and all lines below it.
  WriteFile("MAIN.MNU", "Hello_%FIRST\r\nChoose:_^Z ignored\r\nnever read\r\n");
  HostCall.FirstName = "Joe";
  HostShowMenu("MAIN.MNU", "XMAIN.MNU", "BUILT-IN");
  EXPECT_TRUE(Said("Hello Joe\r\nChoose: "));
  EXPECT_FALSE(Said("ignored"));
  EXPECT_FALSE(Said("never"));
  EXPECT_FALSE(Said("BUILT-IN"));
  caller->output.clear();
  HostCall.User.expert = 1;  // expert: no expert file, so the built-in prompt
  HostShowMenu("MAIN.MNU", "XMAIN.MNU", "BUILT-IN");
  EXPECT_TRUE(Said("BUILT-IN"));
  caller->output.clear();
  HostCall.User.expert = 0;
  HostShowMenu("NONE.MNU", "MAIN.MNU", "BUILT-IN");  // normal missing: the expert one
  EXPECT_TRUE(Said("Hello Joe"));
}

TEST_F(DisplayTest, HelpPagesEighteenLines) {
  WriteFile("MAIN.HLP", Lines(19));
  caller->TypeAfter(18, "n");
  HostShowHelp("MAIN.HLP");
  EXPECT_EQ(Count("line "), 18u);
  caller->output.clear();
  HostShowHelp("NONE.HLP");
  EXPECT_TRUE(Said("No help available!"));
}

TEST_F(DisplayTest, ListLinesWithAndWithoutATemplate) {
  // Without a template the number is set to the right in four columns, followed by a dash.
  HostListItem("7");
  HostListItem("12");
  EXPECT_EQ(caller->output,
            "   7 - "
            "  12 - ");
  // Only the first line serves as the template, with the item's number in place of the asterisk.
  WriteFile("VERTICAL.MNU", "  [*] \r\nsecond line\r\n");
  LoadListTemplate();
  caller->output.clear();
  HostListItem("7");
  EXPECT_EQ(caller->output, "   [7] - ");
}

TEST_F(DisplayTest, OptionsChangeTheRecordAndTakeEffect) {
  ASSERT_TRUE(RunCall([] { AddUser("Joe Bloggs", "SECRET", false); }));
  // ANSI on, hot keys on, then (with hot keys) Q; RETURN never needed after.
  Types("a\ry\rh\ry\rq");
  ASSERT_TRUE(RunCall([] { OptionsMenu(); }));
  UserRecord r;
  int n = 0;
  // Looked up again by name, in capitals although it was added in mixed case, so the stored record
  // is checked and not just the running session.
  ASSERT_TRUE(FindUser("JOE BLOGGS", r, n));
  EXPECT_EQ(r.ansi, 1);
  EXPECT_EQ(r.hotKeys, 1);
  EXPECT_TRUE(HostIo.ansi);
  EXPECT_TRUE(HostIo.hotKeys);
  EXPECT_TRUE(Said("\x1b[0m\x1b[32mOPTIONS: "));  // the next menu is in colour
}

TEST_F(DisplayTest, PasswordChangeNeedsTheOldOne) {
  ASSERT_TRUE(RunCall([] { AddUser("Joe Bloggs", "SECRET", false); }));
  HostIo.hotKeys = true;
  // Hot keys take p and q without RETURN, while the passwords still need it. The first p fails on
  // the wrong password; the second succeeds with "secret" in small letters, so case does not
  // count.
  Types("pwrong\rpsecret\rnewpw\rq");
  ASSERT_TRUE(RunCall([] { OptionsMenu(); }));
  EXPECT_TRUE(Said("Incorrect password!"));
  EXPECT_TRUE(Said("New Password: *****\r\n"));
  UserRecord r;
  int n = 0;
  ASSERT_TRUE(FindUser("JOE BLOGGS", r, n));
  EXPECT_TRUE(PasswordMatches(r, "NEWPW"));
  EXPECT_FALSE(PasswordMatches(r, "SECRET"));
}

TEST_F(DisplayTest, MainMenuOffersSysopCommandsOnlyToTheSysop) {
  HostIo.hotKeys = true;
  Types("kdq");  // K is no command here: ignored; D still is (no doors here)
  CallEnded ended;
  EXPECT_FALSE(RunCall([] { HostMainMenu(); }, &ended));  // ends when the caller hangs up
  EXPECT_TRUE(Said("MAIN MENU: \x1b") || Said("MAIN MENU: "));
  EXPECT_FALSE(Said("Name of user to be deleted"));
  EXPECT_TRUE(Said("No Doors are available!"));
  caller->output.clear();
  // The second call needs a fresh caller: empty_looks is cleared too, so that it does not start
  // with the count left by the first.
  caller->input.clear(), caller->pos = 0, caller->empty_looks = 0;
  HostCall.sysop = true;
  Types("k\r");
  EXPECT_FALSE(RunCall([] { HostMainMenu(); }, &ended));
  EXPECT_TRUE(Said("S,K,V"));
  EXPECT_TRUE(Said("Name of user to be deleted"));
}

}  // namespace
