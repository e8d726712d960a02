// The caret markup, the caller input routines and the local renderer.
#include "host/host_io.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_fixture.h"
#include "platform/headless.h"
#include "screen/keys.h"
#include "term/term.h"

namespace {

// Runs the host's text output, caller input and screen drawing against ScriptedCaller, checking up
// to three results of a step: the bytes on the line, the cells on the fake screen and the value
// returned. HostTest's SetUp gives each test a new caller. Tests that loop over a table reuse that
// one caller, so they replace its input and put `pos` back to 0 for each case.
const std::string E = "\x1b";

class HostIoTest : public HostTest {};

TEST_F(HostIoTest, MarkupForAnsiAndPlainCallers) {
  // Each text is expanded twice, for an ANSI and a plain caller. ^C takes at most two digits, so
  // "^C123" is code 12 followed by a literal 3. ^A and ^T switch sections on and off: in "^T^^^T!"
  // the caret lies in a plain-only section, so ANSI callers get just "!". A code with a bad
  // argument vanishes but its next character stays, as in "^Xz".
  struct Case {
    const char* text;
    std::string ansi, plain;
  } cases[] = {
      {"^X1Hello^C0", E + "[0m" + E + "[36mHello" + E + "[0m", "Hello"},
      {"^x6a", E + "[0m" + E + "[1;36ma", "a"},
      {"^G^H^I^J^M", "\x07\x08\x09\x0a\x0d", "\x07\x08\x09\x0a\x0d"},
      {"^g^h^i^j^m", "\x07\x08\x09\x0a\x0d", "\x07\x08\x09\x0a\x0d"},
      {"^L", E + "[2J", "\x0c"},
      {"a\x0c"
       "b",
       "a" + E + "[2Jb",
       "a\x0c"
       "b"},
      {"^^x", "^x", "^x"},
      {"^C01|^C1|^C37|^C5", E + "[1m|" + E + "[1m|" + E + "[37m|" + E + "[5m", "|||"},
      {"^C123", E + "[12m3", "3"},
      {"^Aansi^A^Tplain^T", "ansi", "plain"},
      {"x^Aansi only", "xansi only", "x"},
      {"x^Tplain only", "x", "xplain only"},
      {"^A^X1c^A.", E + "[0m" + E + "[36mc.", "."},
      {"^T^^^T!", "!", "^!"},
      {"^Qx^", "x", "x"},
      {"^Xz", "z", "z"},
      {"^D05ab", "ab", "ab"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExpandMarkup(c.text, true), c.ansi) << c.text;
    EXPECT_EQ(ExpandMarkup(c.text, false), c.plain) << c.text;
  }
}

TEST_F(HostIoTest, ColourTableFromFile) {
  // Entry 1 has a trailing blank and a CR, which must not end up in the sequence. The line without
  // a number is skipped without stopping the load, and the last entry counts though no newline
  // ends it.
  WriteFile("COLOUR.HST",
            "1: 35 \r\n"
            "0:31\n"
            "2:1;2;3;4;5\n"
            "nonsense\n"
            "9:44");
  SetFieldText(Config.HostMainPath, TempDir());
  LoadColours();
  EXPECT_EQ(ExpandMarkup("^X1", true), E + "[0m" + E + "[35m");
  EXPECT_EQ(ExpandMarkup("^X2", true), E + "[0m" + E + "[33m");  // more than 8 characters: kept
  EXPECT_EQ(ExpandMarkup("^X9", true), E + "[0m" + E + "[44m");
  EXPECT_EQ(ExpandMarkup("^X0", true), E + "[0m" + E + "[m");  // entry 0 cannot be set
}

TEST_F(HostIoTest, PacingWaitsAfterEachCharacterToTheEndOfTheText) {
  const uint64_t start = platform::NowMs();
  // Three characters at 50 ms each make the 150 ms. Pacing left on would cost "def" at least 50
  // ms, hence the bound on the second send.
  HostSend("^D05abc");
  EXPECT_EQ(platform::NowMs() - start, 150u);
  const uint64_t next = platform::NowMs();
  HostSend("def");  // pacing ends with its text
  EXPECT_LT(platform::NowMs() - next, 50u);
}

// A line that takes output in runs, counting the sends.
class RunCaller : public ScriptedCaller {
 public:
  int sends = 0;
  void Send(std::string_view bytes) override {
    ++sends;
    ScriptedCaller::Send(bytes);
  }
  size_t RunSize() override { return 64; }
};

TEST_F(HostIoTest, OutputLeavesInRunsAtAPromptAndAtAPause) {
  auto line = std::make_unique<RunCaller>();
  RunCaller* run = line.get();
  caller = run;
  HostIo.Line = std::move(line);
  HostSend(std::string(200, 'x'));
  EXPECT_EQ(run->sends, 3);
  EXPECT_EQ(run->output.size(), 192u);
  Types("y");
  EXPECT_EQ(HostWaitKey("y"), 'y');  // the prompt's wait sends the rest first
  EXPECT_EQ(run->output, std::string(200, 'x'));
  EXPECT_EQ(run->sends, 4);

  HostSend("^D01ab");  // paced: each character leaves before its pause
  EXPECT_EQ(run->sends, 6);
  HostSend("cd");
  platform::Delay(1);  // any wait sends what is held
  EXPECT_EQ(run->output.substr(200), "abcd");
  EXPECT_EQ(run->sends, 7);
}

// The prompt's wait sleeps until the key: two wake-ups a second at most (the
// call clock's), and the key is taken the moment it comes.
TEST_F(HostIoTest, WaitKeySleepsUntilTheKey) {
  HostIo.local = true;
  StartClock();
  int sleeps = 0;
  uint64_t last = fe().NowMs();
  fe().on_wait = [&] {
    if (fe().NowMs() != last) ++sleeps, last = fe().NowMs();
  };
  const uint64_t t0 = fe().NowMs();
  fe().QueueKey('y', t0 + 10000);
  EXPECT_EQ(HostWaitKey("y"), 'y');
  EXPECT_EQ(fe().NowMs(), t0 + 10000);
  EXPECT_LE(sleeps, 21);
  fe().on_wait = nullptr;
  StopClock();
}

TEST_F(HostIoTest, HeldOutputAtTheEndOfACall) {
  auto line = std::make_unique<RunCaller>();
  RunCaller* run = line.get();
  caller = run;
  HostIo.Line = std::move(line);
  HostSend("Goodbye.");
  EXPECT_FALSE(RunCall([] { EndCall(true); }));
  EXPECT_EQ(run->output, "Goodbye.");
  HostSend("lost");
  EXPECT_FALSE(RunCall([] { EndCall(false); }));  // the line fell: it would reach the modem
  platform::Delay(1);
  EXPECT_EQ(run->output, "Goodbye.");
}

TEST_F(HostIoTest, SentTextReachesTheLineAndTheSysopsScreen) {
  HostIo.ansi = true;
  // ^H goes out as backspace, blank, backspace, so the x in column 4 is erased and "!" takes its
  // cell, in the colour ^C0 restored.
  HostSend("^X1Hi^C0 x^H!");
  EXPECT_EQ(caller->output, E + "[0m" + E + "[36mHi" + E + "[0m x\b \b!");
  EXPECT_EQ(platform::ScreenRow(1), "Hi !");
  EXPECT_EQ(platform::ScreenCell(1, 1).attr, 0x03);  // cyan on black
  EXPECT_EQ(platform::ScreenCell(4, 1).attr, 0x07);
  HostIo.local = true;
  caller->output.clear();
  HostSend("local");
  EXPECT_EQ(caller->output, "");
}

TEST_F(HostIoTest, AnsiRendererDrawsWhatTheCallerSees) {
  HostIo.ansi = true;
  // Trace, with row and column from 1: X and R land on row 5, columns 10 and 11, leaving the
  // cursor at 12. Up one and left two gives row 4, column 10 for U. Column 11 is saved, the cursor
  // jumps away and comes back, and V goes there. ScreenCell takes the column first, the escape
  // sequence the row first.
  HostSendRaw(E + "[2J" + E + "[5;10HX" + E + "[1;31mR" + E + "[0m" + E + "[A" + E + "[2DU" + E + "[s" + E +
              "[10;1H" + E + "[uV\tT" + E + "Q");
  EXPECT_EQ(platform::ScreenCell(10, 5).ch, 'X');
  EXPECT_EQ(platform::ScreenCell(11, 5).ch, 'R');
  EXPECT_EQ(platform::ScreenCell(11, 5).attr, 0x0C);  // bright red
  EXPECT_EQ(platform::ScreenCell(10, 4).ch, 'U');
  EXPECT_EQ(platform::ScreenCell(11, 4).ch, 'V');
  EXPECT_EQ(platform::ScreenCell(17, 4).ch, 'T');   // the tab stop at column 17
  EXPECT_EQ(platform::ScreenCell(18, 4).ch, 0x1b);  // an ESC without "[" is shown
  EXPECT_EQ(platform::ScreenCell(19, 4).ch, 'Q');
  EXPECT_EQ(HostIo.CallerColour, CallerColourRec{});  // reset by 0
  HostSendRaw(E + "[1;33;44m");
  // The colours come before the bold attribute, whatever order they arrived in.
  EXPECT_EQ(CallerColourText(), E + "[33;44;1m");
  // A parameter stops growing at 100, so a long digit run cannot overflow.
  HostSendRaw(E + "[99999999999999999999mZ");
  // Column 20 follows directly after Q, so neither colour sequence drew anything or moved the
  // cursor.
  EXPECT_EQ(platform::ScreenCell(20, 4).ch, 'Z');
}

// The sysop's screen shows an ANSI caller's output as the terminal emulation
// does, from three rows of digits with the cursor on row 2, column 4; a full
// row still waits for the next character before it wraps.
TEST_F(HostIoTest, SysopScreenDrawsSequencesAsTheTerminalDoes) {
  struct Cell {
    int col = 0, row = 0;  // 0: no cell to look at
    uint8_t ch = 0, attr = 0;
  };
  struct Case {
    const char* what;
    std::string sequence;
    std::vector<std::string> rows;  // rows 1-4, without trailing blanks
    Cell cell;
  } cases[] = {
      {"erase below", E + "[J", {"11111111", "222", "", ""}, {}},
      {"erase below, 0", E + "[0J", {"11111111", "222", "", ""}, {}},
      {"erase above", E + "[1J", {"", "    2222", "33333333", ""}, {}},
      {"erase to the line's end", E + "[K", {"11111111", "222", "33333333", ""}, {}},
      {"erase to the cursor", E + "[1K", {"11111111", "    2222", "33333333", ""}, {}},
      {"erase the line", E + "[2K", {"11111111", "", "33333333", ""}, {}},
      {"a private mode is no text", E + "[?7h", {"11111111", "22222222", "33333333", ""}, {}},
      {"insert line, to column 1", E + "[LX", {"11111111", "X", "22222222", "33333333"}, {}},
      {"ESC restarts a sequence",
       E + "[1;3" + E + "[1mX",
       {"11111111", "222X2222", "33333333", ""},
       {4, 2, 'X', 0x0F}},
      {"DEL is not shown", "\x7fX", {"11111111", "222X2222", "33333333", ""}, {}},
      {"auto-wrap off",
       E + "[?7l" + E + "[1;79HABC",
       {"11111111" + std::string(70, ' ') + "AC", "22222222", "33333333", ""},
       {}},
      {"reverse", E + "[31;44;7mX", {"11111111", "222X2222", "33333333", ""}, {4, 2, 'X', 0x70}},
      {"a full row wraps at the next character",
       E + "[3;1H" + std::string(80, 'x') + "\r\nY",
       {"11111111", "22222222", std::string(80, 'x'), "Y"},
       {}},
  };
  HostIo.ansi = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResetCallerColour();
    SetColours(7, 0);
    ClrScr();
    HostSendRaw("11111111\r\n22222222\r\n33333333" + E + "[2;4H" + c.sequence);
    for (int r = 1; r <= 4; ++r)
      EXPECT_EQ(platform::ScreenRow(r), c.rows[static_cast<size_t>(r - 1)]) << "row " << r;
    if (c.cell.col) {
      EXPECT_EQ(platform::ScreenCell(c.cell.col, c.cell.row).ch, c.cell.ch);
      EXPECT_EQ(platform::ScreenCell(c.cell.col, c.cell.row).attr, c.cell.attr);
    }
  }
}

// A caller's scrolling region and auto-wrap end with the call: the next call's
// screen is the whole window again, and a status request is the caller's own
// terminal's to answer.
TEST_F(HostIoTest, SysopScreenForgetsTheCallersAreaAndAnswersNothing) {
  std::string replies;
  TermState.TermSend = [&](std::string_view b) { replies += b; };
  HostIo.ansi = true;
  HostSendRaw(E + "[2;5r" + E + "[?7l" + E + "[6n" + E + "[5n");
  EXPECT_EQ(ScreenState.WinTop, 2);
  EXPECT_EQ(HostCall.HostWindow->Bottom, 5);
  EXPECT_FALSE(ScreenState.Wrap);
  ResetCallerColour();
  EXPECT_EQ(ScreenState.WinTop, 1);
  EXPECT_EQ(ScreenState.WinBottom, 24);
  EXPECT_EQ(HostCall.HostWindow->Top, 1);
  EXPECT_EQ(HostCall.HostWindow->Bottom, 24);
  EXPECT_TRUE(ScreenState.Wrap);
  EXPECT_TRUE(HostCall.HostWindow->WrapOn);
  EXPECT_EQ(replies, "");
  EXPECT_EQ(caller->output, E + "[2;5r" + E + "[?7l" + E + "[6n" + E + "[5n");
}

TEST_F(HostIoTest, LineInputTakesPrintableTextWithBackspaceAndALimit) {
  struct Case {
    std::string typed;
    size_t max;
    std::string text, echo;
  } cases[] = {
      {"hello\r", 40, "hello", "hello"},
      {"ab\x08\x08\x08"
       "c\r",
       40, "c", "ab\b \b\b \bc"},
      {"abcdef\r", 3, "abc", "abc"},
      {"a\x01\x1b\xff^b\x05\r", 40, "ab", "ab"},  // noise and carets are dropped
      // DEL is a backspace too (many terminals send it for the key).
      {"secret1x\x7f\r", 40, "secret1", "secret1x\b \b"},
      {"\x7f\x7f"
       "ab\x7f\x08\x7f"
       "c\r",
       40, "c", "ab\b \b\b \bc"},
      // UTF-8 letters become their CP437 codes; what CP437 lacks, a cut-short
      // sequence, stray continuation bytes and control pictures are dropped.
      {"J\xc3\xbcrgen M\xc3\xbcller\r", 40, "J\x81rgen M\x81ller", "J\x81rgen M\x81ller"},
      {"\xc3\xa9\xc3\x9f\xe2\x82\xac\r", 40, "\x82\xe1", "\x82\xe1"},  // é ß €(none)
      {"a\xc3"
       "b\xbc\xe2\x98\xba\xe2\x8c\x82\xc2\xa0\r",
       40, "ab", "ab"},                       // ☺ ⌂ NBSP
      {"\xf0\x9f\x98\x80x\r", 40, "x", "x"},  // an emoji: nothing
  };
  for (const Case& c : cases) {
    InitHostIo();
    caller->input = c.typed, caller->pos = 0, caller->output.clear();
    EXPECT_EQ(HostReadLine(c.max), c.text) << c.typed;
    EXPECT_EQ(caller->output, c.echo) << c.typed;
  }
}

TEST_F(HostIoTest, PasswordsEchoStarsAndUserNamesUpperCase) {
  Types("Secret\r");
  EXPECT_EQ(HostReadPassword(16), "Secret");
  EXPECT_EQ(caller->output, "******");
  caller->output.clear();
  Types("jo\r");
  EXPECT_EQ(HostReadUserName(40), "jo");
  EXPECT_EQ(caller->output, "JO");
  caller->output.clear();
  Types("j\xc3\xbc\r");
  EXPECT_EQ(HostReadUserName(40), "j\x81");
  EXPECT_EQ(caller->output, "J\x9a");
  caller->output.clear();
  SetFieldText(Config.SysopName, "Ann Admin");
  Types("sysop\r");
  EXPECT_EQ(HostReadUserName(40), "ANN ADMIN");
  EXPECT_EQ(caller->output, "SYSOP\b \b\b \b\b \b\b \b\b \bANN ADMIN");
}

TEST_F(HostIoTest, KeyboardTypesAsTheCallerDoes) {
  // Each key comes while the program sleeps waiting for one.
  uint64_t at = platform::NowMs();
  for (char c : std::string("ok\r")) fe().QueueKey(static_cast<uint8_t>(c), at += 500);
  // The scripted line stays empty here, and by default more than 200 empty looks count as a lost
  // carrier, which would end the call before the keys arrive.
  caller->patience = 1 << 30;
  EXPECT_EQ(HostReadLine(10), "ok");
}

TEST_F(HostIoTest, CarrierLossAndFrozenTransmitterEndTheCallMidLine) {
  Types("half a li");
  CallEnded ended;
  // Once the script runs out, the empty looks pass `patience` and CarrierLost ends the read
  // without a RETURN.
  EXPECT_FALSE(RunCall([] { HostReadLine(40); }, &ended));
  EXPECT_FALSE(ended.goodbye);
  EXPECT_EQ(caller->output, "half a li");

  caller->frozen = true;
  EXPECT_FALSE(RunCall([] { HostSend("text"); }, &ended));
  EXPECT_FALSE(ended.goodbye);
  EXPECT_EQ(caller->output, "half a li");
}

TEST_F(HostIoTest, AnIdleCallerIsWarnedThenDropped) {
  // With hanging up ruled out, only the idle limit can end the call. That limit must stay below
  // the fixture's 30-minute stall guard, whose runtime_error RunCall does not catch.
  caller->patience = 1 << 30;
  CallEnded ended;
  const uint64_t start = platform::NowMs();
  EXPECT_FALSE(RunCall([] { HostWaitKey(""); }, &ended));
  EXPECT_TRUE(ended.goodbye);
  EXPECT_GE(platform::NowMs() - start, kIdleDropMs);
  EXPECT_NE(caller->output.find("Are you still there?"), std::string::npos);
}

TEST_F(HostIoTest, SelectKeyWithAndWithoutHotKeys) {
  struct Case {
    bool hot;
    std::string typed, allowed;
    uint8_t key;
  } cases[] = {
      {true, "xg", "Gg", 'G'},
      {true, "\r", "Gg\r", '\r'},
      {false, "g\r", "Gg", 'G'},
      {false, "\rg\x08n\r", "GgNn", 'N'},  // an empty line asks again without RETURN allowed
      {false, "\r", "Gg\r", '\r'},
  };
  for (const Case& c : cases) {
    HostIo.hotKeys = c.hot;
    caller->input = c.typed, caller->pos = 0;
    // A hot key answers at once, and the disallowed x is passed over. Without hot keys the letter
    // can still be erased before RETURN: in the fourth case g gives way to n. Letters come back in
    // upper case.
    EXPECT_EQ(HostSelectKey(c.allowed), c.key) << c.typed;
  }
}

TEST_F(HostIoTest, YesNoAndNumbers) {
  Types("y\r");
  EXPECT_TRUE(HostAskYesNo("Sure? "));
  caller->output.clear();
  long v = 0;
  Types("123\r7\r");
  // The limit of two digits swallows the 3, so RETURN submits 12. Two erasures clear it before 7
  // is accepted.
  EXPECT_TRUE(HostAskNumber("Level: ", 1, 9, 2, v));  // 12 is out of range: erased and asked again
  EXPECT_EQ(v, 7);
  EXPECT_EQ(caller->output, "Level: 12\b \b\b \b7\r\n");
  Types("\r");
  EXPECT_FALSE(HostAskNumber("Level: ", 1, 9, 2, v));
}

TEST_F(HostIoTest, MoreTakesReturnYesOrNo) {
  // In the last case q is no answer and is passed over; the RETURN after it means yes, and n is
  // never read.
  for (auto [typed, answer] : {std::pair{"\r", true}, {"y", true}, {"N", false}, {"q\rn", true}}) {
    caller->input = typed, caller->pos = 0;
    EXPECT_EQ(HostMore(), answer) << typed;
  }
}

// What a listing's Ctrl-C look takes from the caller is typed ahead: the next
// read gets it, in order; past a line of it the look only keeps watching for Ctrl-C.
TEST_F(HostIoTest, CheckBreakTakesCtrlCAndKeepsOtherCallerInput) {
  // In the third case 80 of the 100 z's are kept and 20 are dropped while looking; look 101 finds
  // the Ctrl-C, and q is then read straight from the line.
  struct Case {
    std::string typed;
    int looks;         // Ctrl-C looks before the reads
    int breaks;        // of them, how many saw Ctrl-C
    std::string read;  // what the caller-input routine reads afterwards
  } cases[] = {
      {"ab\3c", 3, 1, "abc"},
      {"ab", 5, 0, "ab"},
      {std::string(100, 'z') + "\3q", 101, 1, std::string(80, 'z') + "q"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed.substr(0, 8));
    caller->input = c.typed, caller->pos = 0;
    int breaks = 0;
    for (int i = 0; i < c.looks; ++i) breaks += HostCheckBreak();
    EXPECT_EQ(breaks, c.breaks);
    std::string read;
    // Reads exactly as many keys as expected, since one more would wait until the caller hangs up.
    for (size_t i = 0; i < c.read.size(); ++i) read.push_back(static_cast<char>(HostWaitKey("")));
    EXPECT_EQ(read, c.read);
    EXPECT_TRUE(HostIo.TypeAhead.empty());
  }
  // Discarding the caller's input throws the type-ahead away too.
  caller->input = "xy", caller->pos = 0;
  // This look moves x into the type-ahead and leaves y on the line, so the discard has to clear
  // both places. The z is typed only afterwards, or it would go too.
  EXPECT_FALSE(HostCheckBreak());
  HostDiscardInput();
  Types("z");
  EXPECT_EQ(HostWaitKey(""), 'z');

  fe().QueueKey('a');
  platform::Delay(1);
  EXPECT_FALSE(HostCheckBreak());
  EXPECT_TRUE(KeyAvailable());  // another key on the keyboard is left alone
}

TEST_F(HostIoTest, PathsInNamesAreRefused) {
  for (const char* bad : {"A:B", "..\\X", "../X", "A|B", "<X", ">X"}) EXPECT_FALSE(HostNoPaths(bad)) << bad;
  // A single dot is fine, so names with an extension pass.
  EXPECT_TRUE(HostNoPaths("FILE.ZIP"));
}

}  // namespace
