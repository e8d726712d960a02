// The sysop's screen: what the caller is sent, drawn in the host window. An
// ANSI caller's bytes go through the terminal's own ANSI engine, a plain
// caller's through the control characters alone.
#include "host/sysop_screen.h"

#include <algorithm>

#include "host/host_io.h"
#include "platform/pc.h"
#include "screen/window.h"
#include "term/ansi.h"

namespace {

constexpr int kBellHz = 500;
constexpr int kBellMs = 200;

int WinWidth() { return ScreenState.WinRight - ScreenState.WinLeft + 1; }
int WinHeight() { return ScreenState.WinBottom - ScreenState.WinTop + 1; }

// Cursor within the window, 1-based.
int Col() { return WhereX() - ScreenState.WinLeft + 1; }
int Row() { return WhereY() - ScreenState.WinTop + 1; }
void MoveTo(int col, int row) {
  col = std::clamp(col, 1, WinWidth());
  row = std::clamp(row, 1, WinHeight());
  GotoXY(ScreenState.WinLeft + col - 1, ScreenState.WinTop + row - 1);
}

void ScrollRegion(int top, int bottom, int lines) {
  platform::ScrollRect(ScreenState.WinLeft, ScreenState.WinTop + top - 1, ScreenState.WinRight,
                       ScreenState.WinTop + bottom - 1, lines, static_cast<uint8_t>(ScreenState.Attribute));
}

void LineFeed() {
  const int row = Row();
  if (row == WinHeight())
    ScrollRegion(1, WinHeight(), 1);
  else
    MoveTo(Col(), row + 1);
}

void PrintChar(uint8_t c) {
  // A character after one in the last column wraps to the next line first, as
  // a caller's terminal does; with auto-wrap off it takes the last column.
  if (WhereX() > ScreenState.WinRight) {
    if (ScreenState.Wrap) {
      MoveTo(1, Row());
      LineFeed();
    } else {
      MoveTo(WinWidth(), Row());
    }
  }
  const int col = WhereX(), row = WhereY();
  platform::Cell cell{c, static_cast<uint8_t>(ScreenState.Attribute)};
  platform::PutCells(col, row, &cell, 1);
  GotoXY(col + 1, row);  // may stand one past the edge until the next character
}

// Spaces up to the next column of the form 8k + 1, not beyond the right edge.
void TabToStop() {
  const int stop = std::min(((Col() - 1) / 8 + 1) * 8 + 1, WinWidth() + 1);
  while (Col() < stop && WhereX() <= ScreenState.WinRight) PrintChar(' ');
}

void ControlChar(uint8_t c) {
  switch (c) {
    case 7:
      platform::Beep(kBellHz, kBellMs);
      return;
    case 8:
      if (Col() > 1) {
        MoveTo(Col() - 1, Row());
        platform::Cell blank{' ', static_cast<uint8_t>(ScreenState.Attribute)};
        platform::PutCells(WhereX(), WhereY(), &blank, 1);
      }
      return;
    case 9:
      TabToStop();
      return;
    case 10:
      if (WhereX() > ScreenState.WinRight) MoveTo(WinWidth(), Row());
      LineFeed();
      return;
    case 12:
      ClrScr();
      return;
    case 13:
      MoveTo(1, Row());
      return;
    default:
      PrintChar(c);
  }
}

// The sysop's view of an ANSI caller's screen: the terminal engine on the
// window current when the call's output began, drawn as a caller's terminal
// draws it (a character after the last column wraps first), with nothing
// logged; the replies to a status request are the caller's own terminal's.
class SysopScreen final : public ansi::Surface {
 public:
  void Attach() {
    if (attached_) return;
    attached_ = true;
    window_ = CurrentWindow();
    if (window_) saved_ = *window_;
    rows_ = window_ ? window_->Bottom : ScreenState.WinBottom;
  }
  // The window's area and wrap back as they were before the caller's
  // sequences changed them.
  void Detach() {
    if (attached_ && window_) {
      window_->Left = saved_.Left, window_->Top = saved_.Top;
      window_->Right = saved_.Right, window_->Bottom = saved_.Bottom;
      window_->WrapOn = saved_.WrapOn;
      if (window_ == CurrentWindow()) {
        SetBounds(window_->Left, window_->Top, window_->Right, window_->Bottom);
        ScreenState.Wrap = window_->WrapOn;
      }
    }
    Forget();
  }
  // Without touching the window (it may be gone).
  void Forget() {
    attached_ = false;
    window_ = nullptr;
  }

  Window Target() override { return window_; }
  int Rows() override { return rows_; }
  size_t Print(const uint8_t* bytes, size_t n, uint8_t mask) override {
    for (size_t i = 0; i < n; ++i) PrintChar(static_cast<uint8_t>(bytes[i] & mask));
    return n;
  }
  void Glyph(uint8_t c) override { PrintChar(c); }
  void NewLine() override {
    MoveTo(1, Row());
    LineFeed();
  }
  void Tab() override { TabToStop(); }
  void Bell() override { platform::Beep(kBellHz, kBellMs); }
  void Clear() override { ClrScr(); }

 private:
  bool attached_ = false;
  Window window_ = nullptr;
  WindowRec saved_{};
  int rows_ = 0;
};

SysopScreen Sysop;
ansi::Engine SysopAnsi(Sysop, [](std::string_view) {});
// A caller's terminal: BS blanks, no added line feeds, all eight bits.
constexpr ansi::Options kCallerTerminal{};

// The colour the caller's terminal shows after a rendition sequence.
void TrackCallerColour(const ansi::Parser& p) {
  CallerColourRec& cc = HostIo.CallerColour;
  const int count = std::max<int>(p.index, 1);  // none collected: a single 0
  for (int i = 1; i <= count; ++i) {
    const int v = p.param[static_cast<size_t>(i)];
    if (v == 0) {
      cc = CallerColourRec{};
    } else if (v == 1) {
      cc.Bold = true, cc.Reset = false;
    } else if (v == 2) {
      cc.Bold = false, cc.Reset = false;
    } else if (v == 5) {
      cc.Blink = true, cc.Reset = false;
    } else if (v >= 30 && v <= 37) {
      cc.Foreground = std::to_string(v), cc.Reset = false;
    } else if (v >= 40 && v <= 47) {
      cc.Background = std::to_string(v), cc.Reset = false;
    }
  }
}

}  // namespace

void RenderLocal(uint8_t c) {
  if (HostIo.ansi) {
    Sysop.Attach();
    const bool rendition = c == 'm' && SysopAnsi.InParameters();
    SysopAnsi.Feed(c, kCallerTerminal);
    if (rendition) TrackCallerColour(SysopAnsi.State().parser);
  } else if (c != 127) {
    ControlChar(c);
  }
}

void ResetSysopScreen() {
  SysopAnsi.Reset();
  Sysop.Detach();
}

void ForgetSysopScreen() { Sysop.Forget(); }
