// The status line on row 25 and the clock in it.
#include <gtest/gtest.h>

#include <cstdlib>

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

// Checks the text of the line settings, then the status line as drawn on row 25 of a simulated
// screen. The fixture sets up the windows, terminal, capture and a loopback serial port, because
// the row combines state from several of them. Tests change the shared StatusLine and TermState
// fields and redraw, or call SetStatusLine, which also moves the bottom of the terminal.
// StatusClock updates just the clock part of a row that has been drawn before.
TEST(LineSettingsTextTest, Formats) {
  struct Case {
    uint32_t speed;
    int data, parity, stop;
    const char* text;
  } cases[] = {
      {1200, 8, 0, 1, "  1200-8-N-1"}, {38400, 7, 3, 2, " 38400-7-E-2"}, {300, 7, 1, 1, "   300-7-O-1"},
      {1275, 8, 0, 1, "  1275-8-N-1"}, {2400, 8, 2, 1, "   2400-8--1"},
  };
  // The text as a whole is right-aligned in 12 characters, not the speed alone: parity 2 has no
  // letter, so 2400 gets three blanks in front where 1200 gets two.
  for (const Case& c : cases) EXPECT_EQ(LineSettingsText(c.speed, c.data, c.parity, c.stop), c.text);
}

class StatusLineTest : public FakePcTest {
 protected:
  void SetUp() override {
    FakePcTest::SetUp();
    InitWindows();
    InitKeyInput();
    InitTerm();
    InitCapture();
    InitFlashBack();
    InitConfig();
    InitStatusLine();
    CreateSessionWindows();
    OpenWindow(TermWindow);
    InitTTY([](uint8_t&, int) { return false; });
    SetFieldText(CurrentEntry.Name, "Example BBS");
    setenv("ORVANTEX_COM1", "loopback", 1);
    lines::ResetLoopbacks();
    InitSerial();
    SelectPort(1);
    OpenPort();
    // The last two arguments are stop bits and then parity, the reverse of LineSettingsText, so
    // this shows as 1200-8-N-1.
    SetLine(1200, 8, 1, 0);
  }
  void TearDown() override {
    // The port and the session windows go first, while what the base fixture set up is still
    // there.
    ClosePort();
    DisposeSessionWindows();
    FakePcTest::TearDown();
  }
};

TEST_F(StatusLineTest, RowTwentyFiveLayout) {
  // Setting the flag directly leaves the terminal's height alone; SetStatusLine is what changes
  // that.
  StatusLine.StatusLineOn = true;
  platform::GotoXY(5, 7);
  DrawStatusLine();
  // Passing false keeps the trailing blanks, which the fixed offsets below need. Offsets count
  // from 0 and screen columns from 1, so the name at offset 10 starts in column 11.
  const std::string row = platform::ScreenRow(25, false);
  const std::string bar = "\xB3";
  EXPECT_EQ(row.substr(0, 8), " Online ");
  EXPECT_EQ(row.substr(8, 2), bar + " ");
  EXPECT_EQ(row.substr(10, 30), "Example BBS" + std::string(19, ' '));
  EXPECT_EQ(row.substr(40, 2), " " + bar);
  EXPECT_EQ(row.substr(42, 9), " TELETYPE");
  EXPECT_EQ(row.substr(51, 2), " " + bar);
  EXPECT_EQ(row.substr(53, 12), "  1200-8-N-1");
  EXPECT_EQ(row.substr(65, 2), " " + bar);
  EXPECT_EQ(row.substr(67), std::string(13, ' '));
  EXPECT_EQ(platform::ScreenCell(1, 25).attr, 0x70);
  EXPECT_EQ(platform::ScreenCell(80, 25).attr, 0x70);
  // The terminal's cursor and window are as they were.
  EXPECT_EQ(platform::WhereX(), 5);
  EXPECT_EQ(platform::WhereY(), 7);
  EXPECT_EQ(CurrentWindow(), TermWindow);

  StatusLine.DirectConnection = true;
  TermState.TerminalType = kAnsiBbs;
  DrawStatusLine();
  // A direct connection shows this text in place of the entry's name, padded to the same 30
  // columns; the 31st character is the blank before the bar.
  EXPECT_EQ(platform::ScreenRow(25, false).substr(10, 31), "Null Modem" + std::string(20, ' ') + " ");
  EXPECT_EQ(platform::ScreenRow(25, false).substr(42, 9), " ANSI BBS");
}

TEST_F(StatusLineTest, NotDrawnWhenOff) {
  StatusLine.StatusLineOn = false;
  DrawStatusLine();
  EXPECT_EQ(platform::ScreenRow(25), "");
}

TEST_F(StatusLineTest, SetStatusLineMovesTheBottomOfTheTerminal) {
  SetStatusLine(false);
  // The terminal's row count, its window and the active screen limits must agree, or text could
  // run into the status line or stop short of row 25.
  EXPECT_EQ(TermState.ScreenRows, 25);
  EXPECT_EQ(TermWindow->Bottom, 25);
  EXPECT_EQ(ScreenState.WinBottom, 25);
  // The remote may now use row 25.
  platform::GotoXY(1, 25);
  TermChar('Z');
  EXPECT_EQ(platform::ScreenRow(25), "Z");
  // Switching it on with the cursor on row 25 scrolls the terminal up a line.
  SetStatusLine(true);
  EXPECT_EQ(TermState.ScreenRows, 24);
  EXPECT_EQ(TermWindow->Bottom, 24);
  EXPECT_EQ(ScreenState.WinBottom, 24);
  EXPECT_EQ(platform::WhereY(), 24);
  // The cursor stays behind the Z, moving up with it from row 25 to row 24.
  EXPECT_EQ(platform::WhereX(), 2);
  EXPECT_EQ(platform::ScreenRow(24), "Z");
  EXPECT_EQ(platform::ScreenRow(25).substr(0, 8), " Online ");
  // Off again: row 25 is blank in light grey on black.
  SetStatusLine(false);
  EXPECT_EQ(platform::ScreenRow(25), "");
  EXPECT_EQ(platform::ScreenCell(1, 25).attr, 0x07);
}

TEST_F(StatusLineTest, ClockShowsElapsedTimeAndCaptureMark) {
  StatusLine.StatusLineOn = true;
  DrawStatusLine();
  StatusClock(1, 2, 3);
  EXPECT_EQ(platform::ScreenRow(25, false).substr(69, 10), "01:02:03  ");
  EXPECT_EQ(platform::ScreenCell(70, 25).attr, 0x70);
  const std::string path = TempDir() + "/C.CAP";
  ASSERT_TRUE(OpenCapture(path));
  StatusClock(0, 0, 4);
  EXPECT_EQ(platform::ScreenRow(25, false).substr(69, 10), "00:00:04 *");
  SetCaptureSuspended(true);
  StatusClock(0, 0, 5);
  // The mark needs a capture that is both open and not suspended; here the file is still open.
  EXPECT_EQ(platform::ScreenRow(25, false).substr(69, 10), "00:00:05  ");
  ASSERT_TRUE(CloseCapture());
  // Not shown while the status line is off or graphics are drawn.
  TermState.CgaGraphics = true;
  StatusClock(0, 0, 6);
  EXPECT_EQ(platform::ScreenRow(25, false).substr(69, 10), "00:00:05  ");
  // The clock text is still brought up to date while the row keeps showing 00:00:05.
  EXPECT_EQ(StatusLine.ClockText, "00:00:06  ");
}

}  // namespace
