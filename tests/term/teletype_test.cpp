// TELETYPE: received bytes in, screen cells, RecentText and flash-back out.
#include <gtest/gtest.h>

#include <string>

#include "screen/window.h"
#include "support/fake_pc.h"
#include "term/capture.h"
#include "term/flashback.h"
#include "term/term.h"

namespace {

// Pushes received bytes straight into TermChar and checks what TELETYPE leaves on the fake screen,
// in RecentText, in the flash-back buffer and in the capture file. TeletypeTest starts the
// windows, terminal, capture and flash-back before InitTTY, so its tests can send bytes at once.
// TermModuleTest stops after InitTerm, so its tests can see the terminal without an emulation and
// then choose one themselves. Both work on global state such as TermState and ScreenState.
class TeletypeTest : public FakePcTest {
 protected:
  void SetUp() override {
    FakePcTest::SetUp();
    InitWindows();
    InitTerm();
    InitCapture();
    InitFlashBack();
    // Collects the messages; an unassigned TermErrProc would be fatal, as TermModuleTest shows.
    TermState.TermErrProc = [this](const std::string& m) { errors.push_back(m); };
    CreateSessionWindows();
    OpenWindow(TermWindow);
    // The receiver never delivers a byte, as the tests call TermChar themselves.
    InitTTY([](uint8_t&, int) { return false; });
  }
  void TearDown() override {
    DisposeSessionWindows();
    FakePcTest::TearDown();
  }
  void Receive(const std::string& bytes) {
    for (char c : bytes) TermChar(static_cast<uint8_t>(c));
  }
  // The newest n characters of RecentText.
  std::string Recent(size_t n) { return TermState.RecentText.substr(kRecentTextSize - n); }
  // Flash-back line n counted from the newest (1), as text.
  std::string Scrolled(int from_newest) {
    const uint8_t* line = FlashBackLine(FlashBack.Lines + 1 - from_newest);
    std::string s;
    // A line holds 80 pairs of character and attribute, so the characters are at the even offsets.
    for (int i = 0; i < 80; ++i) s += static_cast<char>(line[2 * i]);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    return s;
  }
  std::vector<std::string> errors;
};

struct ControlCase {
  const char* name;
  bool add_lf, dest_bs, backspace_is_bs, strip_bit7;
  std::string input;
  // Expected rows are given without trailing blanks, as ScreenRow returns them by default.
  std::string row1, row2;
  int cursor_col, cursor_row;
};

TEST_F(TeletypeTest, ControlCharacters) {
  // For HT, "A" leaves the cursor in column 2, the tab moves it to 9, and X leaves it in 10. From
  // column 9, itself a stop, the next is 17. Stripping bit 7 turns C1h into 41h, "A". Some
  // literals are split because a hex escape would swallow a following B or E.
  const ControlCase cases[] = {
      {"CR LF moves down one line", false, true, true, false, "AB\r\nC", "AB", "C", 2, 2},
      {"CR LF with AddLF moves down one line", true, true, true, false, "AB\r\nC", "AB", "C", 2, 2},
      {"lone LF keeps the column", false, true, true, false, "AB\nC", "AB", "  C", 4, 2},
      {"lone LF ignored with AddLF", true, true, true, false, "AB\nC", "ABC", "", 4, 1},
      {"lone CR returns to column 1", false, true, true, false, "ABC\rX", "XBC", "", 2, 1},
      {"destructive BS", false, true, true, false, "ABC\b", "AB", "", 3, 1},
      {"non-destructive BS", false, false, true, false, "ABC\b", "ABC", "", 3, 1},
      {"BS in column 1 moves nothing", false, true, true, false, "\bA", "A", "", 2, 1},
      {"DEL erases with DEL code", false, true, false, false, "ABC\x7F", "AB", "", 3, 1},
      {"DEL ignored with BS code", false, true, true, false, "ABC\x7F", "ABC", "", 4, 1},
      {"HT to the next tab stop", false, true, true, false, "A\tX", "A       X", "", 10, 1},
      {"HT on a tab stop still moves", false, true, true, false, "ABCDEFGH\tX", "ABCDEFGH        X", "", 18,
       1},
      {"other controls are not shown", false, true, true, false,
       "A\x01\x1B\x0E"
       "B",
       "AB", "", 3, 1},
      {"bit 7 stripped", false, true, true, true, "\xC1\xE2", "Ab", "", 3, 1},
      {"bit 7 kept", false, true, true, false, "\xC1", "\xC1", "", 2, 1},
      {"FF clears and homes", false, true, true, false,
       "AB\r\nCD\x0C"
       "E",
       "E", "", 2, 1},
  };
  for (const ControlCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the rows and homes the cursor, so that no case sees the text of the one before.
    ClrScr();
    TermState.AddLF = c.add_lf;
    TermState.DestBS = c.dest_bs;
    TermState.Backspace = c.backspace_is_bs;
    TermState.StripBit7 = c.strip_bit7;
    Receive(c.input);
    EXPECT_EQ(platform::ScreenRow(1), c.row1);
    EXPECT_EQ(platform::ScreenRow(2), c.row2);
    EXPECT_EQ(platform::WhereX(), c.cursor_col);
    EXPECT_EQ(platform::WhereY(), c.cursor_row);
  }
}

TEST_F(TeletypeTest, BellSoundsAndIsNotShown) {
  Receive("A\x07");
  ASSERT_EQ(fe().rings.size(), 1u);
  EXPECT_EQ(fe().rings[0], std::make_pair(500, 200));
  EXPECT_EQ(platform::ScreenRow(1), "A");
  // The blank before "A" is the initial filling of RecentText; BEL added nothing after it.
  EXPECT_EQ(Recent(2), " A");
}

TEST_F(TeletypeTest, ARunOfBellsDoesNotHoldTheText) {
  const uint64_t start = platform::NowMs();
  Receive(std::string(50, '\x07') + "after");
  // Nothing waited for the tones: the fake clock stood still.
  EXPECT_EQ(platform::NowMs(), start);
  EXPECT_TRUE(fe().tones.empty());
  EXPECT_EQ(fe().rings.size(), 50u);  // the front end merges them
  EXPECT_EQ(platform::ScreenRow(1), "after");
}

TEST_F(TeletypeTest, TabNearTheRightEdge) {
  // Without wrap: one space at column 79, then it stops on column 80.
  ScreenState.Wrap = false;
  // The next tab stop after column 79 would be 81, beyond the row.
  platform::GotoXY(79, 1);
  Receive("\t");
  EXPECT_EQ(platform::WhereX(), 80);
  EXPECT_EQ(platform::WhereY(), 1);
  // With wrap it fills the last column and continues on the next row.
  ScreenState.Wrap = true;
  platform::GotoXY(79, 3);
  Receive("\tX");
  EXPECT_EQ(platform::ScreenRow(4), "X");
}

TEST_F(TeletypeTest, WrapAtTheRightEdge) {
  // The 80 letters fill row 1 exactly, so only the 81st byte shows the wrap.
  Receive(std::string(80, 'a') + "b");
  EXPECT_EQ(platform::ScreenRow(1), std::string(80, 'a'));
  EXPECT_EQ(platform::ScreenRow(2), "b");
  // Without wrap the last column is overwritten.
  ScreenState.Wrap = false;
  platform::GotoXY(1, 5);
  Receive(std::string(80, 'c') + "d");
  EXPECT_EQ(platform::ScreenRow(5), std::string(79, 'c') + "d");
  EXPECT_EQ(platform::WhereX(), 80);
}

TEST_F(TeletypeTest, ScrollFeedsFlashBackAndSparesRow25) {
  // Row 25 lies below the 24 rows of the terminal, so scrolling must leave it alone.
  WriteAt(1, 25, "STATUS");
  for (int i = 1; i <= 24; ++i) {
    Receive("line " + std::to_string(i));
    if (i < 24) Receive("\r\n");
  }
  EXPECT_EQ(platform::ScreenRow(1), "line 1");
  Receive("\r\nline 25\r\nline 26");
  EXPECT_EQ(platform::ScreenRow(1), "line 3");
  EXPECT_EQ(platform::ScreenRow(24), "line 26");
  EXPECT_EQ(platform::ScreenRow(25), "STATUS");
  EXPECT_EQ(Scrolled(1), "line 2");
  EXPECT_EQ(Scrolled(2), "line 1");
  // The cells keep their attributes on the way into the buffer.
  EXPECT_EQ(FlashBackLine(FlashBack.Lines)[1], 0x07);
}

TEST_F(TeletypeTest, FormFeedPutsTheScreenIntoFlashBack) {
  Receive("top\r\nsecond\x0C");
  EXPECT_EQ(platform::ScreenRow(1), "");
  // All 24 rows are stored from top to bottom, blank ones included, so row 1 is the 24th newest
  // line and row 2 the 23rd.
  EXPECT_EQ(Scrolled(24), "top");
  EXPECT_EQ(Scrolled(23), "second");
}

TEST_F(TeletypeTest, RecentTextRecordsWhatWasShown) {
  // The length 10 keeps the NUL in the string. The text grows to "AB|X" in upper case, the two BS
  // take away X and the bar, and y makes it "ABY".
  Receive(std::string("ab\x01\r\n\x00x\b\by", 10));
  // NUL and the other control characters are not recorded; LF is not, CR is '|';
  // each BS takes the newest character away.
  EXPECT_EQ(Recent(5), "  ABY");
  EXPECT_EQ(TermState.RecentText.size(), size_t(kRecentTextSize));
  // A BS in column 1 moves nothing but still removes the newest character.
  platform::GotoXY(1, 3);
  Receive("\b");
  EXPECT_EQ(Recent(4), "  AB");
  EXPECT_EQ(platform::WhereX(), 1);
}

TEST_F(TeletypeTest, RecentTextContainsFindsTextSplitAcrossReads) {
  Receive("\r\nCONN");
  EXPECT_FALSE(RecentTextContains("connect"));
  Receive("ect 2400\r\n");
  EXPECT_TRUE(RecentTextContains("connect"));
  // A successful search blanks RecentText, so the same text is not found twice. The failed search
  // above left it alone, or "CONN" could not have joined "ECT".
  EXPECT_EQ(TermState.RecentText, std::string(kRecentTextSize, ' '));
  EXPECT_FALSE(RecentTextContains("CONNECT"));
}

TEST_F(TeletypeTest, RecentTextKeepsTheNewest255) {
  Receive(std::string(300, 'q') + "END");
  EXPECT_EQ(Recent(4), "QEND");
  EXPECT_EQ(TermState.RecentText.size(), size_t(kRecentTextSize));
  // 303 characters went in, more than fit, so none of the initial blanks remains.
  EXPECT_EQ(TermState.RecentText.find(' '), std::string::npos);
}

TEST_F(TeletypeTest, CaptureGetsPrintablesAndLineEnds) {
  const std::string path = TempDir() + "/CAP.TXT";
  ASSERT_TRUE(OpenCapture(path));
  Receive("Hi\x07\r\nthere\x0C");
  ASSERT_TRUE(CloseCapture());
  FILE* f = fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  char buf[64] = {};
  size_t n = fread(buf, 1, sizeof buf, f);
  fclose(f);
  // BEL is left out, and the text ends in CR LF although the input had only FF there.
  EXPECT_EQ(std::string(buf, n), "Hi\r\nthere\r\n");
}

class TermModuleTest : public FakePcTest {
 protected:
  void SetUp() override {
    FakePcTest::SetUp();
    InitWindows();
    InitTerm();
  }
};

TEST_F(TermModuleTest, TermProceduresStopTheProgramBeforeAnyInit) {
  // TermChar, TermKey and TermReceive share this message. TermErrProc has its own, as the program
  // assigns it separately.
  const std::string expected = "Call InitANSI, InitTTY or InitViewData before using Term procedures.";
  try {
    TermChar('A');
    FAIL() << "no fatal";
  } catch (const platform::FatalError& e) {
    EXPECT_EQ(e.message, expected);
  }
  try {
    TermKey('A');
    FAIL() << "no fatal";
  } catch (const platform::FatalError& e) {
    EXPECT_EQ(e.message, expected);
  }
  uint8_t c;
  try {
    TermReceive(c, 0);
    FAIL() << "no fatal";
  } catch (const platform::FatalError& e) {
    EXPECT_EQ(e.message, expected);
  }
  try {
    TermErrProc("x");
    FAIL() << "no fatal";
  } catch (const platform::FatalError& e) {
    EXPECT_EQ(e.message, "TermErrProc has not been assigned!");
  }
}

TEST_F(TermModuleTest, InitsSwitchTypeAndFallBackToTeletype) {
  int received = 0;
  auto receive = [&](uint8_t& c, int) {
    c = 'r';
    ++received;
    return true;
  };
  // Stale graphics flags and text are planted here to show that InitANSI clears them.
  TermState.CgaGraphics = TermState.EgaGraphics = true;
  TermState.RecentText[0] = 'X';
  // A null installer means that none is registered. TerminalType still becomes kAnsiBbs, although
  // TELETYPE handles the bytes.
  SetEmulationInstaller(kAnsiBbs, nullptr);
  InitANSI(receive);
  EXPECT_EQ(TermState.TerminalType, kAnsiBbs);
  EXPECT_FALSE(TermState.CgaGraphics || TermState.EgaGraphics);
  EXPECT_EQ(TermState.RecentText, std::string(kRecentTextSize, ' '));
  uint8_t c = 0;
  EXPECT_TRUE(TermReceive(c, 1));
  EXPECT_EQ(received, 1);
  // With no ANSI emulation registered TELETYPE runs, dropping ESC.
  TermChar(0x1B);
  TermChar('A');
  EXPECT_EQ(platform::ScreenRow(1), "A");

  // A registered installer is used, after the common part.
  bool installed = false;
  const auto vd = [&] {
    installed = true;
    TermState.TermChar = [](uint8_t) {};
  };
  // Without a VIEWDATA emulation TELETYPE stands in, and the session's
  // command codes are not shown.
  ClrScr();
  SetEmulationInstaller(kViewData, nullptr);
  InitViewData(receive);
  // Of these six bytes only V may reach the screen; FBh to FFh are the command codes.
  for (int c : {0xFB, 0xFC, 0xFD, 0xFE, 0xFF, int('V')}) TermChar(static_cast<uint8_t>(c));
  EXPECT_EQ(platform::ScreenRow(1), "V");
  SetEmulationInstaller(kViewData, vd);
  InitViewData(receive);
  EXPECT_TRUE(installed);
  EXPECT_EQ(TermState.TerminalType, kViewData);
  InitTTY(receive);
  EXPECT_EQ(TermState.TerminalType, kTeletype);
}

}  // namespace
