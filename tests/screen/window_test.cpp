/*
 * Checks the window module through the cells, cursor and ScreenState that each call leaves on the
 * fake screen, and through the messages of the fatal errors that misuse raises. Windows are
 * defined, opened, drawn in and finally disposed of, and snapshots of the whole screen show
 * whether closing puts back what was there. Positions are screen coordinates counted from 1, and a
 * window's corners are those of its text area, with the frame one cell outside. Tests that run
 * many cases on a blank screen call SetUp again for each one.
 */
#include <cstring>
#include <vector>

#include "screen_fixture.h"

using platform::Cell;

namespace {

class WindowTest : public ScreenTest {};

// Returns a copy, so later drawing does not alter a snapshot. The cells lie row by row, so column
// c of row r is at index (r - 1) * 80 + c - 1.
std::vector<Cell> WholeScreen() {
  const auto& v = platform::GetVideo();
  return std::vector<Cell>(&v.cells[0][0], &v.cells[0][0] + platform::kScreenRows * platform::kScreenCols);
}

// Text is colour 14 on 1 and the frame 0 on 3, which gives the attributes 0x1E and 0x30 that the
// tests look for. The frame needs a free cell on each side: a text area from (10,5) to (21,7) is
// framed from (9,4) to (22,8).
Window Framed(uint16_t l, uint16_t t, uint16_t r, uint16_t b, const std::string& title = "",
              bool wrap = true) {
  return DefineWindow(l, t, r, b, 14, 1, 0, 3, LineFrame, title, wrap, true);
}

TEST_F(WindowTest, OpenDrawsFrameTitleAndClearedAreaAndCloseRestoresEveryCell) {
  FillPattern();
  const auto before = WholeScreen();
  Window w = Framed(10, 5, 21, 7, "Title");
  OpenWindow(w);

  // The title is centred in the frame's top edge, with the odd cell going to the right: 12 cells
  // less 5 for "Title" leave 7, split into 3 and 4.
  EXPECT_EQ(Cells(9, 4, 14), "\xD5\xCD\xCD\xCDTitle\xCD\xCD\xCD\xCD\xB8");
  EXPECT_EQ(Cells(9, 5, 14), "\xB3            \xB3");
  EXPECT_EQ(Cells(9, 8, 14), "\xD4\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xBE");
  EXPECT_EQ(AttrAt(9, 4), 0x30);                              // frame colours
  EXPECT_EQ(AttrAt(14, 4), 0x30);                             // title in frame colours
  EXPECT_EQ(AttrAt(10, 5), 0x1E);                             // text area in text colours
  EXPECT_EQ(platform::ScreenCell(8, 5), before[4 * 80 + 7]);  // outside the frame: untouched
  EXPECT_EQ(WhereX(), 10);
  EXPECT_EQ(WhereY(), 5);
  EXPECT_EQ(ScreenState.Attribute, 0x1E);
  EXPECT_EQ(CurrentWindow(), w);

  // Something is written first so that closing has to undo text as well as the frame and the
  // cleared area.
  WriteString("hello");
  CloseWindow(w);
  EXPECT_EQ(WholeScreen(), before);
  // With no other window open, closing falls back to the whole screen as the writing area.
  EXPECT_EQ(CurrentWindow(), nullptr);
  EXPECT_EQ(ScreenState.WinLeft, 1);
  EXPECT_EQ(ScreenState.WinTop, 1);
  EXPECT_EQ(ScreenState.WinRight, 80);
  EXPECT_EQ(ScreenState.WinBottom, 25);
  DisposeWindow(w);
}

TEST_F(WindowTest, OpeningAnOpenWindowTakesNoSecondSlotOrBackground) {
  FillPattern();
  const auto before = WholeScreen();
  Window w = Framed(5, 5, 15, 6);
  OpenWindow(w);
  WriteString("drawn over");
  OpenWindow(w);  // harmless: the background saved first stays
  CloseWindow(w);
  EXPECT_EQ(WholeScreen(), before);

  // One window opened twice plus 19 others fill the 20 slots; the next one overflows.
  std::vector<Window> ws;
  OpenWindow(w);
  OpenWindow(w);
  for (int i = 0; i < 19; ++i) {
    ws.push_back(DefineWindow(1, 1, 10, 1, 7, 0, 7, 0, "", "", true, false));
    OpenWindow(ws.back());
  }
  Window extra = DefineWindow(1, 1, 10, 1, 7, 0, 7, 0, "", "", true, false);
  EXPECT_EQ(FatalMessage([&] { OpenWindow(extra); }), "Window Stack Overflow!!!");
  // The window closed here lies in the middle of those open, so a slot must come free wherever it
  // is and not just at the top.
  CloseWindow(ws[3]);
  EXPECT_EQ(FatalMessage([&] { OpenWindow(extra); }), "");  // a freed slot is reused
  // By now ws[3] is closed and the others are open. DisposeWindow accepts both, unlike
  // CloseWindow, which is fatal on a closed window.
  for (Window x : ws) DisposeWindow(x);
  DisposeWindow(extra);
  DisposeWindow(w);
}

TEST_F(WindowTest, MisuseIsFatalWithItsMessage) {
  Window w = Framed(5, 5, 15, 6);
  EXPECT_EQ(FatalMessage([&] { CloseWindow(w); }), "Window is already closed - cannot close it again!!!");
  EXPECT_EQ(FatalMessage([&] { UseWindow(w); }), "Cannot use closed windows!!!");
  EXPECT_EQ(FatalMessage([] { PopWindow(); }), "Window \"Pop\" stack underflow!!!");
  // No window is open here, yet each push still takes one of the 20 entries.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(FatalMessage([] { PushWindow(); }), "") << i;
  EXPECT_EQ(FatalMessage([] { PushWindow(); }), "Window \"Push\" stack overflow!!!");
  DisposeWindow(w);
}

TEST_F(WindowTest, PoppingAWindowDisposedWhileOnTheStackIsTheClosedWindowError) {
  Window outer = Framed(5, 5, 15, 6);
  OpenWindow(outer);
  PushWindow();
  DisposeWindow(outer);
  // The freed address may be handed out again; the stack entry must not follow it.
  Window other = Framed(5, 5, 15, 6);
  OpenWindow(other);
  // An entry that went by address alone could select the new open window here, if it was given the
  // old one's memory, and no error would be raised.
  EXPECT_EQ(FatalMessage([] { PopWindow(); }), "Cannot use closed windows!!!");
  DisposeWindow(other);
}

TEST_F(WindowTest, PushOpenDisposePopReturnsToTheOuterWindowState) {
  Window outer = DefineWindow(2, 2, 40, 10, 7, 1, 7, 1, "", "", true, false);
  OpenWindow(outer);
  GotoXY(7, 4);
  SetColours(12, 1);
  // The push records the window together with its cursor (7,4) and colours 12 on 1. The wrap
  // setting and limits of the outer window must come back too.
  PushWindow();
  Window pop = Framed(50, 5, 60, 6, "", false);
  OpenWindow(pop);
  EXPECT_FALSE(ScreenState.Wrap);
  // These colours belong to the inner window and must be gone after the pop.
  SetColours(2, 3);
  // Disposing of an open window also takes it off the screen, so no CloseWindow is needed before
  // the pop.
  DisposeWindow(pop);
  PopWindow();
  EXPECT_EQ(CurrentWindow(), outer);
  EXPECT_EQ(WhereX(), 7);
  EXPECT_EQ(WhereY(), 4);
  EXPECT_EQ(ScreenState.Foreground, 12);
  EXPECT_EQ(ScreenState.Background, 1);
  EXPECT_TRUE(ScreenState.Wrap);
  EXPECT_EQ(ScreenState.WinRight, 40);

  // UseWindow on the current window leaves cursor and colours alone.
  GotoXY(9, 9);
  SetColours(3, 4);
  UseWindow(outer);
  EXPECT_EQ(WhereX(), 9);
  EXPECT_EQ(ScreenState.Foreground, 3);
  DisposeWindow(outer);
}

TEST_F(WindowTest, PopOfAnEntryPushedWithoutWindowGivesWholeScreen) {
  // With no window open the entry stands for the whole screen. Popping it leaves w open but no
  // longer current, which is why w is still disposed of below.
  PushWindow();
  Window w = Framed(5, 5, 15, 6);
  OpenWindow(w);
  PopWindow();
  EXPECT_EQ(CurrentWindow(), nullptr);
  EXPECT_EQ(ScreenState.WinRight, 80);
  EXPECT_EQ(ScreenState.WinBottom, 25);
  DisposeWindow(w);
}

TEST_F(WindowTest, WrapOffClipsAtTheRightEdge) {
  Window w = DefineWindow(1, 1, 20, 3, 7, 0, 7, 0, "", "", false, false);
  OpenWindow(w);
  GotoXY(19, 2);
  // Only A and B fit, in columns 19 and 20. The rest is dropped and the cursor is left at 21, one
  // past the edge, where further strings and characters have no effect.
  WriteString("ABCDEF");
  EXPECT_EQ(Cells(17, 2, 5), "  AB ");
  EXPECT_EQ(WhereX(), 21);
  WriteString("GH");
  WriteChar('Z');
  EXPECT_EQ(Cells(19, 2, 3), "AB ");
  EXPECT_EQ(WhereX(), 21);
  // WriteChar on the last column overwrites it in place.
  GotoXY(20, 3);
  WriteChar('x');
  WriteChar('y');
  EXPECT_EQ(Cells(20, 3, 1), "y");
  // WriteChar stays on the last column, whereas WriteString moves one past it. That is why 'y'
  // could replace 'x'.
  EXPECT_EQ(WhereX(), 20);
  DisposeWindow(w);
}

TEST_F(WindowTest, WrapOnContinuesOnTheNextLineAndScrollsOnlyTheTextArea) {
  Window w = Framed(11, 11, 15, 12);
  OpenWindow(w);
  WriteString("abcdefghijklm");  // 5 + 5 fill the area, the scroll happens, 3 follow
  EXPECT_EQ(Cells(11, 11, 5), "fghij");
  EXPECT_EQ(Cells(11, 12, 5), "klm  ");
  EXPECT_EQ(WhereX(), 14);
  EXPECT_EQ(WhereY(), 12);
  // The frame is looked at again after the scroll, because moving one column or row too many would
  // drag its characters along.
  EXPECT_EQ(Cells(10, 10, 7), "\xD5\xCD\xCD\xCD\xCD\xCD\xB8");
  EXPECT_EQ(Cells(10, 13, 7), "\xD4\xCD\xCD\xCD\xCD\xCD\xBE");
  EXPECT_EQ(Cells(10, 12, 1), "\xB3");

  // Writing into the bottom-right cell moves on, scrolling the area.
  GotoXY(15, 12);
  WriteChar('Z');
  // The row that 'Z' completed has moved up one line, and the cursor waits at the start of the
  // emptied bottom row.
  EXPECT_EQ(Cells(11, 11, 5), "klm Z");
  EXPECT_EQ(Cells(11, 12, 5), "     ");
  EXPECT_EQ(WhereX(), 11);
  DisposeWindow(w);
}

TEST_F(WindowTest, WriteLnScrollWindowClrEolAndClrEos) {
  Window w = DefineWindow(1, 1, 10, 3, 7, 0, 7, 0, "", "", true, false);
  OpenWindow(w);
  WriteString("one");
  WriteLn();
  WriteString("two");
  WriteLn();
  WriteString("three");
  WriteLn();  // past the bottom: scrolls
  EXPECT_EQ(Cells(1, 1, 5), "two  ");
  EXPECT_EQ(Cells(1, 2, 5), "three");
  EXPECT_EQ(WhereX(), 1);
  EXPECT_EQ(WhereY(), 3);

  // Scrolling down opens a blank row at the top, so "two" moves from row 1 to row 2 and "three" to
  // row 3.
  ScrollWindow(ScrollDir::Down, 1);
  EXPECT_EQ(Cells(1, 1, 5), "     ");
  EXPECT_EQ(Cells(1, 2, 5), "two  ");
  EXPECT_EQ(Cells(11, 1, 1), " ");

  GotoXY(2, 2);
  // Clears from the cursor to the end of its row and then the rows below, without moving the
  // cursor. The "t" of "two" stays because it is left of column 2.
  ClrEos();
  EXPECT_EQ(Cells(1, 2, 3), "t  ");
  EXPECT_EQ(Cells(1, 3, 5), "     ");
  EXPECT_EQ(WhereX(), 2);
  EXPECT_EQ(WhereY(), 2);

  // WriteAt pays no attention to the window's right edge at column 10, so the twelve characters
  // reach columns 11 and 12. ClrEol clears only up to that edge and must leave them alone.
  WriteAt(1, 1, "xxxxxxxxxxxx");  // unclipped
  GotoXY(11, 1);
  ClrEol();  // right of Right: nothing
  EXPECT_EQ(Cells(11, 1, 2), "xx");
  DisposeWindow(w);
}

TEST_F(WindowTest, EmptyFrameShowsNeitherFrameNorTitle) {
  FillPattern();
  const auto before = WholeScreen();
  Window w = DefineWindow(10, 10, 20, 12, 7, 0, 7, 0, "", "Title", true, true);
  OpenWindow(w);
  // The title sits in the frame's top edge, so an empty frame string drops it even though one was
  // given.
  EXPECT_TRUE(w->Title.empty());
  // Rows 9 and 13 and columns 9 and 21 are where a frame would have been drawn, so they must still
  // show the old pattern.
  for (int c = 9; c <= 21; ++c) {
    EXPECT_EQ(platform::ScreenCell(c, 9), before[8 * 80 + c - 1]) << c;
    EXPECT_EQ(platform::ScreenCell(c, 13), before[12 * 80 + c - 1]) << c;
  }
  EXPECT_EQ(platform::ScreenCell(9, 10), before[9 * 80 + 8]);
  EXPECT_EQ(platform::ScreenCell(21, 10), before[9 * 80 + 20]);
  CloseWindow(w);
  EXPECT_EQ(WholeScreen(), before);
  DisposeWindow(w);
}

// One TransWrite call that starts with colours 2 on 1 (attribute 0x12), with the cells it must
// leave and the colours still in force afterwards.
struct TransCase {
  std::string text;
  const char* shown;           // characters from (1,1)
  std::vector<uint8_t> attrs;  // their attributes
  uint16_t fore_after, back_after;
};

TEST_F(WindowTest, TransWriteCodes) {
  // "\+" takes the foreground and then the background as hex digits, so "\+07" gives 0x70. '!'
  // stands for the colour at the start of the call, not the latest one: after "\+4!" the code
  // "\+!5" gives 2 on 5, or 0x52. "\-" goes back to both starting colours, and without it the last
  // ones stay. "\X" takes two hex digits as a character code. A NUL ends the text, so the invalid
  // "\Q" behind it is not reached.
  const TransCase cases[] = {
      {"\\+f!X\\-", "X", {0x1F}, 2, 1},
      {"a\\+07b\\-c", "abc", {0x12, 0x70, 0x12}, 2, 1},
      {"\\+E1y", "y", {0x1E}, 14, 1},
      {"\\+!!z", "z", {0x12}, 2, 1},
      {"\\+4!w\\+!5v", "wv", {0x14, 0x52}, 2, 5},
      {"\\X41\\xdB\\\\", "A\xDB\\", {0x12, 0x12, 0x12}, 2, 1},
      {std::string("end\0\\Q", 6), "end", {0x12, 0x12, 0x12}, 2, 1},
  };
  for (const TransCase& c : cases) {
    // Starts each case on a blank screen with fresh state, so nothing left by the one before can
    // make it pass or fail.
    SetUp();
    SetColours(2, 1);
    GotoXY(1, 1);
    TransWrite(c.text);
    const std::string shown = c.shown;
    // Compares one cell more than expected, so that a surplus character would be noticed.
    EXPECT_EQ(Cells(1, 1, static_cast<int>(shown.size()) + 1), shown + " ") << c.text;
    for (size_t i = 0; i < c.attrs.size(); ++i)
      EXPECT_EQ(AttrAt(1 + i, 1), c.attrs[i]) << c.text << " @" << i;
    EXPECT_EQ(ScreenState.Foreground, c.fore_after) << c.text;
    EXPECT_EQ(ScreenState.Background, c.back_after) << c.text;
  }
}

TEST_F(WindowTest, TransWriteBeepClearAndNewLine) {
  Window w = DefineWindow(3, 3, 12, 5, 7, 0, 7, 0, "", "", true, false);
  OpenWindow(w);
  WriteString("junk");
  // "\F" clears the window and puts the cursor at its top left, "\b" sounds one tone, and "\N"
  // starts a new line at the window's left edge, column 3.
  TransWrite("\\F\\bab\\Ncd");
  EXPECT_EQ(Cells(3, 3, 4), "ab  ");
  EXPECT_EQ(Cells(3, 4, 4), "cd  ");
  ASSERT_EQ(fe().tones.size(), 1u);
  EXPECT_EQ(fe().tones[0], (std::pair<int, int>{400, 400}));
  DisposeWindow(w);
}

TEST_F(WindowTest, TransWriteMalformedTextIsFatal) {
  // Covers an unknown code letter, a lone backslash at the end, and colour or character codes
  // whose digits are missing or not hex.
  for (const char* bad : {"\\Q", "abc\\", "\\+", "\\+1", "\\+G0", "\\+1G", "\\X4", "\\XG0", "\\X4G", "\\ "}) {
    EXPECT_EQ(FatalMessage([&] { TransWrite(bad); }), "Invalid TransWrite format!") << bad;
  }
}

TEST_F(WindowTest, MonochromeMapping) {
  // A background of 7 gives reverse video, 0 on 7. Any other background becomes 0, and the
  // foreground becomes 15 if its bit of value 8 is set, otherwise 7. The bit of value 128 is
  // carried over in both cases: 140 is 128 + 12 and becomes 128 + 15 = 143.
  struct {
    uint16_t f, b, fore, back;
  } cases[] = {
      {12, 1, 15, 0}, {3, 7, 0, 7},     {15, 7, 0, 7},    {130, 7, 128, 7},
      {4, 2, 7, 0},   {140, 5, 143, 0}, {129, 0, 135, 0}, {0, 0, 7, 0},
  };
  ScreenState.Monochrome = true;
  for (auto& c : cases) {
    SetColours(c.f, c.b);
    EXPECT_EQ(ScreenState.Foreground, c.fore) << c.f << "/" << c.b;
    EXPECT_EQ(ScreenState.Background, c.back) << c.f << "/" << c.b;
    EXPECT_EQ(ScreenState.Attribute, c.fore + 16 * c.back);
  }
  SetColours(7, 0);
  SetColours(20, 1);  // foreground beyond 15: unchanged
  EXPECT_EQ(ScreenState.Foreground, 7);
  EXPECT_EQ(ScreenState.Background, 0);
  ScreenState.Monochrome = false;
  SetColours(20, 1);
  // Outside monochrome the foreground is not limited to 15: 20 + 16 * 1 gives 36.
  EXPECT_EQ(ScreenState.Attribute, 20 + 16);
}

TEST_F(WindowTest, JustifiedAndNumberOutput) {
  // A positive width puts the blanks in front and a negative one behind. Text longer than the
  // width is written in full, not cut.
  struct {
    std::function<void()> write;
    const char* expect;
  } cases[] = {
      {[] { WriteJustified("AB", -5); }, "AB   |"},
      {[] { WriteJustified("AB", 5); }, "   AB|"},
      {[] { WriteJustified("ABCDEF", 3); }, "ABCDEF|"},
      {[] { WriteJustified("ABCDEF", -3); }, "ABCDEF|"},
      {[] { WriteCard(65535, 7); }, "  65535|"},
      {[] { WriteLongCard(4000000000u, -11); }, "4000000000 |"},
      {[] { WriteByteCard(0, 2); }, " 0|"},
      {[] { WriteRepeated('=', 3); }, "===|"},
  };
  for (auto& c : cases) {
    SetUp();
    c.write();
    // The bar makes blanks at the end of the output count, since the row is compared without its
    // trailing blanks.
    WriteChar('|');
    EXPECT_EQ(platform::ScreenRow(1), c.expect);
  }
  SetUp();
  WriteRepeated('-', 200);  // capped at 80
  // Eighty characters fill row 1 and wrap to the start of row 2. All 200 would have ended on row
  // 3.
  EXPECT_EQ(WhereY(), 2);
  EXPECT_EQ(WhereX(), 1);
  FillAt(1, 3, '#', 100);
  EXPECT_EQ(platform::ScreenRow(3), std::string(80, '#'));
}

TEST_F(WindowTest, SaveAndRestoreRectangle) {
  FillPattern();
  const auto before = WholeScreen();
  auto buf = SaveRectangle(70, 20, 80, 25);
  // Both corners are included: columns 70 to 80 are 11 and rows 20 to 25 are 6, so 66 cells.
  EXPECT_EQ(buf.size(), 11u * 6u);
  SetColours(7, 0);
  for (int r = 20; r <= 25; ++r) FillAt(70, r, ' ', 11);
  RestoreRectangle(70, 20, 80, 25, buf);
  // Restoring empties the buffer, so the rectangle has to be saved again before it can be restored
  // once more.
  EXPECT_TRUE(buf.empty());
  EXPECT_EQ(WholeScreen(), before);
}

TEST_F(WindowTest, CursorVisibilityShapeAndVideoMode) {
  SetCursorShape(6, 7);
  EXPECT_TRUE(CursorVisible());
  SetCursorVisible(false);
  EXPECT_FALSE(CursorVisible());
  uint8_t s, e;
  GetCursorShape(s, e);
  // While the cursor is hidden the start line also carries the hiding bit, so it is masked off
  // before comparing.
  EXPECT_EQ(s & 0x0F, 6);
  EXPECT_EQ(e, 7);
  SetCursorShape(0x16, 7);  // bit 4 alone also hides it
  EXPECT_FALSE(CursorVisible());
  SetCursorVisible(true);
  GetCursorShape(s, e);
  // Showing the cursor clears bit 4 again: 0x16 becomes 6.
  EXPECT_EQ(s, 6);

  SetCursorVisible(false);
  // A change of video mode must not bring a hidden cursor back, in either direction.
  SetVideoMode(4);
  EXPECT_EQ(GetVideoMode(), 4);
  EXPECT_FALSE(CursorVisible());
  SetVideoMode(3);
  EXPECT_FALSE(CursorVisible());
}

TEST_F(WindowTest, ColouredWindowUsesCurrentColoursAndFrame) {
  CurrentColours.WindowFore = 15;
  CurrentColours.WindowBack = 4;
  CurrentColours.FrameFore = 1;
  CurrentColours.FrameBack = 2;
  CurrentColours.FrameChars = LineFrame;
  Window w = DefineColouredWindow(30, 10, 40, 10, Bracketed("Q?"), false, true);
  OpenWindow(w);
  EXPECT_EQ(Cells(29, 9, 1), "\xD5");
  // The brackets count as part of the title: 11 cells less 4 leave 7, with 3 to the left, so it
  // starts at column 33.
  EXPECT_EQ(Cells(33, 9, 4), "\xDDQ?\xDE");
  EXPECT_EQ(AttrAt(29, 9), 0x21);
  EXPECT_EQ(AttrAt(30, 10), 0x4F);
  DisposeWindow(w);
}

}  // namespace
