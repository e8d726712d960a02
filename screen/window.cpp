// Windows, the window stack and TransWrite.
//
// Output goes straight into the machine's cell memory through PutCells; a row
// piece is written with one call. The screen is drawn only when the program
// waits, so nothing here needs to batch further.
#include "screen/window.h"

#include <algorithm>
#include <cstdlib>

#include "platform/pixels.h"

// Keeps bounded text windows on a cell screen and writes coloured text into them. Windows are
// records made by DefineWindow, drawn by OpenWindow and released by DisposeWindow; the module
// tracks which are open, which one is current, and a stack for returning to earlier ones. Output
// routines take colours, wrap and bounds from the shared ScreenState, and most of them take the
// position from the platform cursor. Switching windows therefore means storing cursor and colours
// in the window being left and loading those of the next. Text and frames end up in PutText and
// PutRun, which hand cells to the platform.
ScreenStateRec ScreenState;
ColoursRec CurrentColours;

namespace {

// Both limits are the sizes of the original tables; a program that nests
// deeper than this has lost track of its windows.
constexpr int kOpenSlots = 20;
constexpr int kStackSize = 20;
constexpr size_t kTitleMax = 80;
constexpr int kRepeatMax = 80;
constexpr uint8_t kCursorHideBits = 0x30;

// A free slot in open holds nullptr, and the slots have no order. The entries of stack below
// stack_count are the pushed windows, where nullptr means that no window was current.
struct WindowModuleRec {
  Window open[kOpenSlots] = {};
  Window stack[kStackSize] = {};
  int stack_count = 0;
  // Either nullptr or a window that has a slot in open: OpenWindow and UseWindow set it only to
  // open windows, and CloseWindow clears it.
  Window current = nullptr;
};
WindowModuleRec Wm;

// Stands in for stack entries whose window was disposed, so popping one is the
// "closed window" error instead of a use of freed memory.
WindowRec DisposedWindow{};

int SlotOf(Window w) {
  // Free slots hold nullptr too, so without this test a null window would be found in the first
  // free slot and count as open.
  if (w == nullptr) return -1;
  for (int i = 0; i < kOpenSlots; ++i)
    if (Wm.open[i] == w) return i;
  return -1;
}

// The low byte of the attribute: foreground plus 16 times background. Colours 11 on 1 give 27,
// which is 1Bh.
uint8_t Attr() { return static_cast<uint8_t>(ScreenState.Attribute); }

// Writes text as cells in attr, in pieces of at most one screen row.
void PutText(int col, int row, const char* text, size_t n, uint8_t attr) {
  // The buffer holds one screen row, so longer texts go out in several calls. The column runs on
  // along the same row; wrapping is the business of WriteString.
  platform::Cell buf[platform::kScreenCols];
  while (n > 0) {
    const size_t piece = std::min(n, static_cast<size_t>(platform::kScreenCols));
    for (size_t i = 0; i < piece; ++i) buf[i] = platform::Cell{static_cast<uint8_t>(text[i]), attr};
    platform::PutCells(col, row, buf, static_cast<int>(piece));
    col += static_cast<int>(piece);
    text += piece;
    n -= piece;
  }
}

void PutRun(int col, int row, uint8_t ch, int count, uint8_t attr) {
  platform::Cell buf[platform::kScreenCols];
  while (count > 0) {
    const int piece = std::min(count, platform::kScreenCols);
    std::fill(buf, buf + piece, platform::Cell{ch, attr});
    platform::PutCells(col, row, buf, piece);
    col += piece;
    count -= piece;
  }
}

void ScrollUpOne() {
  platform::ScrollRect(ScreenState.WinLeft, ScreenState.WinTop, ScreenState.WinRight, ScreenState.WinBottom,
                       1, Attr());
}

// Cursor movement after n cells were written at (col, row), with wrap on.
void AdvanceWrapped(int col, int row, int n) {
  col += n;
  if (col > ScreenState.WinRight) {
    col = ScreenState.WinLeft;
    ++row;
    if (row > ScreenState.WinBottom) {
      ScrollUpOne();
      row = ScreenState.WinBottom;
    }
  }
  platform::GotoXY(col, row);
}

// Called for the current window just before another takes over, while cursor and colours still
// belong to it.
void StoreState(Window w) {
  w->SavedX = static_cast<uint16_t>(platform::WhereX());
  w->SavedY = static_cast<uint16_t>(platform::WhereY());
  w->SavedFore = ScreenState.Foreground;
  w->SavedBack = ScreenState.Background;
}

// The frame lies one cell outside the window's bounds, so the area saved and restored grows by
// this much on each side.
int Margin(Window w) { return w->Frame.empty() ? 0 : 1; }

void FatalFormat() { platform::Fatal("Invalid TransWrite format!"); }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

void InitWindows() {
  // Open windows are only forgotten here: their records are not deleted and the cells under them
  // are not put back.
  for (Window& w : Wm.open) w = nullptr;
  Wm.stack_count = 0;
  Wm.current = nullptr;
  // Only the fields this module owns; the adapter fields belong to display detection.
  ScreenState.Foreground = 7;
  ScreenState.Background = 0;
  ScreenState.Attribute = 7;
  ScreenState.Wrap = true;
  ScreenState.WinLeft = 1;
  ScreenState.WinTop = 1;
  ScreenState.WinRight = platform::kScreenCols;
  ScreenState.WinBottom = platform::kScreenRows;
  CurrentColours = ColoursRec();
}

Window DefineWindow(uint16_t left, uint16_t top, uint16_t right, uint16_t bottom, uint16_t text_fore,
                    uint16_t text_back, uint16_t frame_fore, uint16_t frame_back, const std::string& frame,
                    const std::string& title, bool wrap_on, bool save_under) {
  // The caller holds the record until DisposeWindow deletes it. Nothing is drawn and no slot is
  // taken before OpenWindow.
  Window w = new WindowRec;
  w->Left = left;
  w->Top = top;
  w->Right = right;
  w->Bottom = bottom;
  w->TextFore = text_fore;
  w->TextBack = text_back;
  w->FrameFore = frame_fore;
  w->FrameBack = frame_back;
  w->SavedFore = text_fore;
  w->SavedBack = text_back;
  w->Frame = frame.substr(0, 8);
  w->SavedX = left;
  w->SavedY = top;
  if (!w->Frame.empty() && !title.empty()) {
    // The title has to fit the top edge, so it is cut to the window's width and to 80 at most. A
    // window 20 wide keeps 20 characters.
    size_t max = kTitleMax;
    if (right >= left) max = std::min(max, static_cast<size_t>(right - left + 1));
    w->Title = title.substr(0, max);
  }
  w->WrapOn = wrap_on;
  w->SaveUnder = save_under;
  return w;
}

Window DefineColouredWindow(uint16_t left, uint16_t top, uint16_t right, uint16_t bottom,
                            const std::string& title, bool wrap_on, bool save_under) {
  // The values are copied into the window, so a later change of CurrentColours affects only
  // windows defined after it.
  const ColoursRec& c = CurrentColours;
  return DefineWindow(left, top, right, bottom, c.WindowFore, c.WindowBack, c.FrameFore, c.FrameBack,
                      c.FrameChars, title, wrap_on, save_under);
}

// Opening an open window does nothing; it does not even become the current one. The window must
// not be null.
void OpenWindow(Window w) {
  if (SlotOf(w) >= 0) return;
  int slot = -1;
  for (int i = 0; i < kOpenSlots && slot < 0; ++i)
    if (Wm.open[i] == nullptr) slot = i;
  if (slot < 0) platform::Fatal("Window Stack Overflow!!!");
  const int e = Margin(w);
  // The cells underneath have to be read before anything is drawn. A framed window from 10,5 to
  // 30,10 saves 9,4 to 31,11.
  if (w->SaveUnder) {
    w->SaveBuffer = SaveRectangle(w->Left - e, w->Top - e, w->Right + e, w->Bottom + e);
    w->HasSaveBuffer = true;
  }
  Wm.open[slot] = w;
  // Must come before the colours and cursor change below, or the window being left would store
  // those of the new one.
  if (Wm.current) StoreState(Wm.current);
  Wm.current = w;
  // ClrScr works on the current bounds and attribute, so both are set to the new window's before
  // it is called.
  ScreenState.Wrap = w->WrapOn;
  SetColours(w->TextFore, w->TextBack);
  SetBounds(w->Left, w->Top, w->Right, w->Bottom);
  ClrScr();
  if (!w->Frame.empty()) {
    SetColours(w->FrameFore, w->FrameBack);
    DrawFrame(w->Left - 1, w->Top - 1, w->Right + 1, w->Bottom + 1, w->Frame);
    if (!w->Title.empty()) {
      const int width = w->Right - w->Left + 1;
      // Centres the title on the top edge; an odd spare cell goes to the right. In columns 10 to
      // 30 (width 21) a title of 5 starts at 10 + 16 / 2 = 18 and ends at 22.
      WriteAt(w->Left + (width - static_cast<int>(w->Title.size())) / 2, w->Top - 1, w->Title);
    }
  }
  SetColours(w->TextFore, w->TextBack);
  platform::GotoXY(w->Left, w->Top);
}

void CloseWindow(Window w) {
  const int slot = SlotOf(w);
  if (slot < 0) platform::Fatal("Window is already closed - cannot close it again!!!");
  Wm.open[slot] = nullptr;
  // Puts back the cells as they were when w was opened, so overlapping windows have to be closed
  // in the reverse order of opening.
  if (w->SaveUnder && w->HasSaveBuffer) {
    const int e = Margin(w);
    RestoreRectangle(w->Left - e, w->Top - e, w->Right + e, w->Bottom + e, w->SaveBuffer);
    w->HasSaveBuffer = false;
  }
  // No window is current afterwards and output covers the whole screen, while colours and wrap
  // stay as they are. A PushWindow before opening and a PopWindow after closing bring the previous
  // window back.
  Wm.current = nullptr;
  SetBounds(1, 1, platform::kScreenCols, platform::kScreenRows);
}

void UseWindow(Window w) {
  if (SlotOf(w) < 0) platform::Fatal("Cannot use closed windows!!!");
  // The saved fields are only refreshed when a window is left, so loading them for the current
  // window would throw its cursor back to an older position.
  if (w == Wm.current) return;
  if (Wm.current) StoreState(Wm.current);
  Wm.current = w;
  ScreenState.Wrap = w->WrapOn;
  // In monochrome the saved pair has been mapped already; mapping it again changes nothing, as 15
  // on 0 stays 15 on 0.
  SetColours(w->SavedFore, w->SavedBack);
  SetBounds(w->Left, w->Top, w->Right, w->Bottom);
  platform::GotoXY(w->SavedX, w->SavedY);
}

void DisposeWindow(Window w) {
  if (w == nullptr) return;
  // Closing still reads the record and takes it out of the open table, so it has to happen before
  // the delete.
  if (SlotOf(w) >= 0) CloseWindow(w);
  for (int i = 0; i < Wm.stack_count; ++i)
    if (Wm.stack[i] == w) Wm.stack[i] = &DisposedWindow;
  delete w;
}

void PushWindow() {
  if (Wm.stack_count >= kStackSize) platform::Fatal("Window \"Push\" stack overflow!!!");
  // With no current window nullptr is pushed, which PopWindow reads as whole-screen output.
  Wm.stack[Wm.stack_count++] = Wm.current;
}

void PopWindow() {
  if (Wm.stack_count == 0) platform::Fatal("Window \"Pop\" stack underflow!!!");
  Window w = Wm.stack[Wm.stack_count - 1];
  if (w == nullptr) {
    // Pushed while no window was current: back to whole-screen output.
    if (Wm.current) StoreState(Wm.current);
    Wm.current = nullptr;
    ScreenState.Wrap = true;
    SetBounds(1, 1, platform::kScreenCols, platform::kScreenRows);
  } else {
    // A window closed since it was pushed is fatal here, because UseWindow accepts only open ones.
    UseWindow(w);
  }
  --Wm.stack_count;
}

Window CurrentWindow() { return Wm.current; }
bool IsWindowOpen(Window w) { return SlotOf(w) >= 0; }

void SetBounds(uint16_t left, uint16_t top, uint16_t right, uint16_t bottom) {
  ScreenState.WinLeft = left;
  ScreenState.WinTop = top;
  ScreenState.WinRight = right;
  ScreenState.WinBottom = bottom;
}

// Cuts the text into pieces that fit between the cursor and the right bound. With bounds 1 to 80
// and the cursor at 78, five characters go out as three, a wrap, and two on the next row. With
// wrap off the piece that does not fit is dropped.
void WriteString(const std::string& s) {
  int col = platform::WhereX();
  int row = platform::WhereY();
  if (col > ScreenState.WinRight) return;
  size_t at = 0;
  while (at < s.size()) {
    const int room = ScreenState.WinRight - col + 1;
    if (room <= 0) break;  // bounds narrower than nothing: nowhere to write
    const size_t n = std::min(s.size() - at, static_cast<size_t>(room));
    PutText(col, row, s.data() + at, n, Attr());
    at += n;
    if (!ScreenState.Wrap) {
      // The column can be one past WinRight here; the test at the top then lets further output on
      // this row write nothing.
      platform::GotoXY(col + static_cast<int>(n), row);
      return;
    }
    AdvanceWrapped(col, row, static_cast<int>(n));
    col = platform::WhereX();
    row = platform::WhereY();
  }
}

void WriteChar(uint8_t c) {
  const int col = platform::WhereX();
  const int row = platform::WhereY();
  // Past the right edge (left there by unwrapped output) nothing is written, as in WriteString.
  if (col > ScreenState.WinRight) return;
  platform::Cell cell{c, Attr()};
  platform::PutCells(col, row, &cell, 1);
  // With wrap off the cursor stays on the last column, so the next character overwrites this one.
  if (ScreenState.Wrap || col != ScreenState.WinRight) {
    if (ScreenState.Wrap)
      AdvanceWrapped(col, row, 1);
    else
      platform::GotoXY(col + 1, row);
  }
}

void WriteLn() {
  // Goes to the left bound whether wrap is on or not; on the bottom row the window scrolls up and
  // the cursor stays on that row.
  int row = platform::WhereY() + 1;
  if (row > ScreenState.WinBottom) {
    ScrollUpOne();
    row = ScreenState.WinBottom;
  }
  platform::GotoXY(ScreenState.WinLeft, row);
}

void WriteRepeated(uint8_t c, int count) {
  // A negative count writes nothing and one above the limit is reduced: 100 gives 80 characters.
  count = std::clamp(count, 0, kRepeatMax);
  WriteString(std::string(static_cast<size_t>(count), static_cast<char>(c)));
}

// A positive width aligns right, a negative one left: 42 becomes three spaces and 42 for width 5,
// and 42 and three spaces for -5. A text longer than the width is written whole.
void WriteJustified(const std::string& s, int16_t width) {
  const int w = std::abs(static_cast<int>(width));
  const int pad = std::max(0, w - static_cast<int>(s.size()));
  if (width > 0) {
    WriteString(std::string(static_cast<size_t>(pad), ' ') + s);
  } else {
    WriteString(s + std::string(static_cast<size_t>(pad), ' '));
  }
}

void WriteCard(uint16_t n, int16_t width) { WriteJustified(std::to_string(n), width); }
void WriteLongCard(uint32_t n, int16_t width) { WriteJustified(std::to_string(n), width); }
void WriteByteCard(uint8_t n, int16_t width) { WriteJustified(std::to_string(n), width); }

void TransWrite(const std::string& s) {
  // The colours on entry are what '!' and the '-' code go back to. Without such a code, colours
  // changed by the markup stay in force after the call.
  const uint16_t entry_fore = ScreenState.Foreground;
  const uint16_t entry_back = ScreenState.Background;
  // The text ends at the first NUL if there is one; find gives npos otherwise, and the minimum is
  // then the size.
  const size_t end = std::min(s.size(), s.find('\0'));
  // Reads one colour of a '+' code: a hex digit, or '!' for the colour on entry. A text that ends
  // too early is a format error.
  auto colour = [&](size_t at, uint16_t entry) -> uint16_t {
    if (at >= end) FatalFormat();
    if (s[at] == '!') return entry;
    const int d = HexDigit(s[at]);
    if (d < 0) FatalFormat();
    return static_cast<uint16_t>(d);
  };
  for (size_t i = 0; i < end; ++i) {
    if (s[i] != '\\') {
      WriteChar(static_cast<uint8_t>(s[i]));
      continue;
    }
    if (++i >= end) FatalFormat();
    switch (s[i]) {
      case '\\':
        WriteChar('\\');
        break;
      case '+': {
        // The first digit is the foreground, the second the background: E1 sets 14 on 1. The
        // loop's own step passes the plus sign, so i moves on by two for the digits.
        SetForeground(colour(i + 1, entry_fore));
        SetBackground(colour(i + 2, entry_back));
        i += 2;
        break;
      }
      case '-':
        SetColours(entry_fore, entry_back);
        break;
      case 'B':
      case 'b':
        platform::Beep(400, 400);
        break;
      case 'F':
      case 'f':
        ClrScr();
        break;
      case 'N':
      case 'n':
        WriteLn();
        break;
      case 'X':
      case 'x': {
        // Both digits must lie before the end of the text. The digits 41 write character 65, and
        // 00 writes a zero byte, which cannot stand in the text itself.
        const int hi = i + 1 < end ? HexDigit(s[i + 1]) : -1;
        const int lo = i + 2 < end ? HexDigit(s[i + 2]) : -1;
        if (hi < 0 || lo < 0) FatalFormat();
        WriteChar(static_cast<uint8_t>(hi * 16 + lo));
        i += 2;
        break;
      }
      default:
        FatalFormat();
    }
  }
}

void ClrScr() {
  if (ScreenState.BorderOnClear) {
    // Bits 4 to 6 of the attribute are the background; the mask leaves out the blink bit.
    // Attribute 1Bh gives border 1.
    platform::GetVideo().border = static_cast<uint8_t>((ScreenState.Attribute >> 4) & 0x07);
    platform::Touch();
  }
  // Besides homing the cursor this prepares the one-row case below, where ClrEol clears from the
  // cursor to the right bound.
  platform::GotoXY(ScreenState.WinLeft, ScreenState.WinTop);
  if (ScreenState.WinBottom > ScreenState.WinTop) {
    platform::ScrollRect(ScreenState.WinLeft, ScreenState.WinTop, ScreenState.WinRight, ScreenState.WinBottom,
                         0, Attr());
  } else {
    ClrEol();
  }
}

void ClrEol() {
  const int col = platform::WhereX();
  if (col > ScreenState.WinRight) return;
  PutRun(col, platform::WhereY(), ' ', ScreenState.WinRight - col + 1, Attr());
}

void ClrEos() {
  const int col = platform::WhereX();
  const int row = platform::WhereY();
  ClrEol();
  const int width = ScreenState.WinRight - ScreenState.WinLeft + 1;
  // The rows below are cleared over the full window width, whatever column the cursor is in.
  for (int r = row + 1; r <= ScreenState.WinBottom; ++r) PutRun(ScreenState.WinLeft, r, ' ', width, Attr());
  platform::GotoXY(col, row);
}

void ScrollWindow(ScrollDir dir, int lines) {
  // The sign carries the direction: up is positive, down negative. A count of 0 makes the same
  // call with which ClrScr clears.
  platform::ScrollRect(ScreenState.WinLeft, ScreenState.WinTop, ScreenState.WinRight, ScreenState.WinBottom,
                       dir == ScrollDir::Up ? lines : -lines, Attr());
}

void HomeCursor() { platform::GotoXY(ScreenState.WinLeft, ScreenState.WinTop); }

void SetColours(uint16_t fore, uint16_t back) {
  if (!ScreenState.Monochrome) {
    ScreenState.Foreground = fore;
    ScreenState.Background = back;
  } else {
    // Monochrome keeps blink (128 and up) and reduces the rest to three looks: background 7 gives
    // 0 on 7, other colours up to 7 give 7 on 0, and 8 to 15 give 15 on 0. So 14 on 1 becomes 15
    // on 0, and 142 on 1 becomes 143 on 0.
    const uint16_t blink = fore >= 128 ? 128 : 0;
    const uint16_t c = fore % 128;
    if (back == 7) {
      ScreenState.Foreground = blink;
      ScreenState.Background = 7;
    } else if (c <= 7) {
      ScreenState.Foreground = blink + 7;
      ScreenState.Background = 0;
    } else if (c <= 15) {
      ScreenState.Foreground = blink + 15;
      ScreenState.Background = 0;
    }
  }
  ScreenState.Attribute = static_cast<uint16_t>(ScreenState.Foreground + 16 * ScreenState.Background);
}

void SetForeground(uint16_t fore) { SetColours(fore, ScreenState.Background); }
void SetBackground(uint16_t back) { SetColours(ScreenState.Foreground, back); }

uint8_t ColourAttribute(uint16_t fore, uint16_t back) {
  // SetColours does the mapping on the real state, so all three fields it writes are kept and put
  // back.
  const uint16_t f = ScreenState.Foreground, b = ScreenState.Background, a = ScreenState.Attribute;
  SetColours(fore, back);
  const uint8_t result = Attr();
  ScreenState.Foreground = f;
  ScreenState.Background = b;
  ScreenState.Attribute = a;
  return result;
}

// Ignores bounds and wrap and does not set the cursor, which is how a title gets onto the frame
// outside its window.
void WriteAt(int col, int row, const std::string& s) { PutText(col, row, s.data(), s.size(), Attr()); }

void FillAt(int col, int row, uint8_t c, int count) {
  PutRun(col, row, c, std::clamp(count, 0, kRepeatMax), Attr());
}

void DrawFrame(int left, int top, int right, int bottom, const std::string& frame) {
  // Counts from 1, clockwise from the top-left corner; places beyond the end of a short frame
  // string become spaces.
  auto f = [&](int i) -> uint8_t { return i <= static_cast<int>(frame.size()) ? frame[i - 1] : ' '; };
  const uint8_t a = Attr();
  const int inner = std::max(0, right - left - 1);
  PutRun(left, top, f(1), 1, a);
  PutRun(left + 1, top, f(2), inner, a);
  PutRun(right, top, f(3), 1, a);
  PutRun(right, bottom, f(5), 1, a);
  PutRun(left + 1, bottom, f(6), inner, a);
  PutRun(left, bottom, f(7), 1, a);
  for (int r = top + 1; r <= bottom - 1; ++r) {
    PutRun(left, r, f(8), 1, a);
    PutRun(right, r, f(4), 1, a);
  }
}

std::vector<platform::Cell> SaveRectangle(int left, int top, int right, int bottom) {
  const int width = std::max(0, right - left + 1);
  const int height = std::max(0, bottom - top + 1);
  // Cells are stored row by row, width cells to a row, the layout RestoreRectangle expects. A
  // rectangle with right before left or bottom before top gives an empty buffer.
  std::vector<platform::Cell> buffer(static_cast<size_t>(width) * height);
  for (int r = 0; r < height && width > 0; ++r) platform::GetCells(left, top + r, &buffer[r * width], width);
  return buffer;
}

void RestoreRectangle(int left, int top, int right, int bottom, std::vector<platform::Cell>& buffer) {
  const int width = std::max(0, right - left + 1);
  const int height = std::max(0, bottom - top + 1);
  // A buffer smaller than the rectangle (the window changed since it was saved) restores what it holds.
  for (int r = 0; r < height && width > 0; ++r) {
    const size_t at = static_cast<size_t>(r) * width;
    if (at + width > buffer.size()) break;
    platform::PutCells(left, top + r, &buffer[at], width);
  }
  // The buffer is used up by restoring and its memory released, so one save serves one restore.
  buffer.clear();
  buffer.shrink_to_fit();
}

// Both hide bits (30h) of the start value must be clear. Hiding a cursor with start 6 makes it
// 36h, and showing it gives 6 again, so the shape survives.
bool CursorVisible() { return (platform::GetVideo().cursor_start & kCursorHideBits) == 0; }

void SetCursorVisible(bool visible) {
  platform::Video& v = platform::GetVideo();
  if (visible)
    v.cursor_start &= static_cast<uint8_t>(~kCursorHideBits);
  else
    v.cursor_start |= kCursorHideBits;
  platform::Touch();
}

void GetCursorShape(uint8_t& start, uint8_t& end) {
  // The start value includes the hide bits, so handing it back to SetCursorShape also brings back
  // whether the cursor was visible.
  start = platform::GetVideo().cursor_start;
  end = platform::GetVideo().cursor_end;
}

void SetCursorShape(uint8_t start, uint8_t end) {
  platform::GetVideo().cursor_start = start;
  platform::GetVideo().cursor_end = end;
  platform::Touch();
}

uint8_t GetVideoMode() { return platform::GetVideo().mode; }

void SetVideoMode(uint8_t mode) {
  // Read before the default shape overwrites the start value and with it the hide bits; applied
  // again at the end.
  const bool visible = CursorVisible();
  platform::Video& v = platform::GetVideo();
  // As the BIOS mode set: bit 7 keeps the video memory, otherwise it is cleared;
  // the cursor goes home with the default shape.
  v.mode = mode & 0x7F;
  platform::SetPixelMode(v.mode);
  // Mode 83h sets mode 3 and keeps the cells, 03h sets the same mode and clears them.
  if ((mode & 0x80) == 0) {
    for (auto& row : v.cells)
      for (auto& cell : row) cell = platform::Cell{};
  }
  v.cursor_start = 6;
  v.cursor_end = 7;
  platform::GotoXY(1, 1);
  SetCursorVisible(visible);
}

// The brackets add two characters, which count towards the title limit in DefineWindow: 19
// characters in a window 20 wide lose the closing one.
std::string Bracketed(const std::string& text) { return "\xDD" + text + "\xDE"; }
