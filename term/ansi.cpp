// ANSI-BBS actions: what a parsed byte or sequence does to the terminal screen.
//
// Received data is hostile: every position is clamped to the screen before it
// is used, counts are cut to the area they act on, and nothing loops on a
// parameter's value, so no sequence can write outside the screen or stall.
#include "term/ansi.h"

#include <algorithm>
#include <array>
#include <string>

#include "platform/pc.h"
#include "screen/window.h"
#include "term/capture.h"
#include "term/flashback.h"
#include "term/term.h"
#include "term/utf8.h"

namespace ansi {

namespace {

constexpr uint8_t kBel = 0x07, kBs = 0x08, kHt = 0x09, kLf = 0x0A, kFf = 0x0C, kCr = 0x0D, kEsc = 0x1B,
                  kDel = 0x7F;
constexpr int kCols = platform::kScreenCols;
constexpr uint16_t kWrapMode = 7;
constexpr uint16_t kBoldOn = 8, kBlinkOn = 0x80;
constexpr uint16_t kLightGrey = 7, kBlack = 0;

// ANSI colour number to PC colour.
constexpr std::array<uint8_t, 8> kPcColour = {0, 4, 2, 6, 1, 5, 3, 7};

int Col() { return platform::WhereX(); }
int Row() { return platform::WhereY(); }
int AreaTop() { return ScreenState.WinTop; }
int AreaBottom() { return ScreenState.WinBottom; }
int AreaLeft() { return std::max<int>(ScreenState.WinLeft, 1); }
int AreaRight() { return std::min<int>(ScreenState.WinRight, kCols); }
uint8_t Attr() { return static_cast<uint8_t>(ScreenState.Attribute); }

// Writes `count` blanks in the current colours from (col, row).
void Blank(int col, int row, int count) {
  if (count <= 0) return;
  std::array<platform::Cell, kCols> blanks;
  blanks.fill(platform::Cell{' ', Attr()});
  platform::PutCells(col, row, blanks.data(), std::min(count, kCols));
}

uint16_t Param(const Parser& p, int i) { return p.param[i]; }
int NOr1(const Parser& p) { return p.param[1] ? p.param[1] : 1; }

// One rendition parameter onto the colours and the bold and blink state.
void Rendition(uint16_t v, uint16_t& fore, uint16_t& back, uint16_t& bold, uint16_t& blink) {
  switch (v) {
    case 0:
      bold = blink = 0;
      fore = kLightGrey;
      back = kBlack;
      return;
    case 1:
      bold = kBoldOn;
      fore = (fore & 7) + kBoldOn + blink;
      return;
    case 2:
      bold = 0;
      fore = (fore & 7) + blink;
      return;
    case 5:
      blink = kBlinkOn;
      fore = (fore & 7) + bold + kBlinkOn;
      return;
    case 7:
      fore = bold + blink;
      back = kLightGrey;
      return;
    case 8:
      fore = bold + blink;
      back = kBlack;
      return;
    default:
      break;
  }
  if (v >= 30 && v <= 37)
    fore = bold + blink + kPcColour[v - 30];
  else if (v >= 40 && v <= 47)
    back = kPcColour[v - 40];
}

}  // namespace

int Engine::Rows() { return std::clamp(surface_.Rows(), 1, platform::kScreenRows); }

// "Go to": positions beyond the screen's usable part are pulled back onto it.
void Engine::GoTo(int x, int y) {
  x = std::clamp(x, 1, kCols);
  y = std::clamp(y, 1, Rows());
  platform::GotoXY(x, y);
}

void Engine::Show(uint8_t c) { surface_.Glyph(c); }

// ---- commands ----

void Engine::CursorUp(const Parser& p) {
  const int k = NOr1(p);
  if (k + AreaTop() > Row())
    GoTo(Col(), AreaTop());
  else
    GoTo(Col(), Row() - k);
}

void Engine::CursorDown(const Parser& p) {
  const int k = NOr1(p);
  if (Row() + k > AreaBottom())
    GoTo(Col(), AreaBottom());
  else
    GoTo(Col(), Row() + k);
}

void Engine::CursorRight(const Parser& p) { GoTo(Col() + NOr1(p), Row()); }

void Engine::CursorLeft(const Parser& p) {
  const int k = NOr1(p);
  if (k >= Col())
    GoTo(1, Row());
  else
    GoTo(Col() - k, Row());
}

void Engine::CursorPosition(const Parser& p) {
  const int m = Param(p, 2) ? Param(p, 2) : 1;
  GoTo(m, NOr1(p));
}

void Engine::EraseInDisplay(const Parser& p) {
  // The whole usable screen, whatever the scrolling region.
  const int col = Col(), row = Row(), rows = Rows();
  switch (Param(p, 1)) {
    case 0:
      Blank(col, row, kCols - col + 1);
      for (int r = row + 1; r <= rows; ++r) Blank(1, r, kCols);
      break;
    case 1:
      for (int r = 1; r < row; ++r) Blank(1, r, kCols);
      Blank(1, row, col);
      break;
    case 2:
      surface_.Erasing();
      for (int r = 1; r <= rows; ++r) Blank(1, r, kCols);
      platform::GotoXY(1, 1);
      break;
    default:
      break;
  }
  surface_.LineEnd();
}

void Engine::EraseInLine(const Parser& p) {
  const int col = Col(), row = Row();
  switch (Param(p, 1)) {
    case 0:
      Blank(col, row, AreaRight() - col + 1);
      break;
    case 1:
      Blank(AreaLeft(), row, col - AreaLeft() + 1);
      break;
    case 2:
      Blank(AreaLeft(), row, AreaRight() - AreaLeft() + 1);
      break;
    default:
      break;
  }
}

// Inserts or deletes lines at the cursor row, within the area; the count is
// cut to the rows from the cursor to the bottom.
void Engine::ShiftLines(const Parser& p, bool insert) {
  const int row = Row(), bottom = AreaBottom();
  if (row <= bottom) {
    const int k = std::min(NOr1(p), bottom - row + 1);
    if (row == bottom)
      Blank(AreaLeft(), row, AreaRight() - AreaLeft() + 1);
    else
      platform::ScrollRect(AreaLeft(), row, AreaRight(), bottom, insert ? -k : k, Attr());
  }
  GoTo(1, row);
}

// Moves the cells of the cursor row right of (delete) or from (insert) the
// cursor by up to the width that remains; blanks enter in the current colours.
// A cursor waiting past the right edge to wrap acts on the last column.
void Engine::ShiftChars(const Parser& p, bool insert) {
  const int right = AreaRight(), col = std::min(Col(), right), row = Row();
  const int width = right - col + 1;
  const int k = std::min(NOr1(p), width);
  std::array<platform::Cell, kCols> cells;
  platform::GetCells(col, row, cells.data(), width);
  if (insert) {
    std::copy_backward(cells.begin(), cells.begin() + (width - k), cells.begin() + width);
    std::fill(cells.begin(), cells.begin() + k, platform::Cell{' ', Attr()});
  } else {
    std::copy(cells.begin() + k, cells.begin() + width, cells.begin());
    std::fill(cells.begin() + (width - k), cells.begin() + width, platform::Cell{' ', Attr()});
  }
  platform::PutCells(col, row, cells.data(), width);
}

void Engine::SetArea(int top, int bottom) {
  if (Window w = surface_.Target()) {
    w->Left = 1;
    w->Right = kCols;
    w->Top = static_cast<uint16_t>(top);
    w->Bottom = static_cast<uint16_t>(bottom);
  }
  SetBounds(1, static_cast<uint16_t>(top), kCols, static_cast<uint16_t>(bottom));
}

void Engine::ScrollingRegion(const Parser& p) {
  const int rows = Rows();
  const int n = Param(p, 1);
  int m = Param(p, 2);
  if (m == 0) m = rows;
  if (n >= 1 && m >= 1 && m <= rows && n < m)
    SetArea(n, m);
  else
    SetArea(1, rows);
  GoTo(1, 1);
}

void Engine::SetWrap(bool on) {
  ScreenState.Wrap = on;
  if (Window w = surface_.Target()) w->WrapOn = on;
}
void Engine::SetMode(const Parser& p) {
  if (Param(p, 1) == kWrapMode) SetWrap(true);
}
void Engine::ResetMode(const Parser& p) {
  if (Param(p, 1) == kWrapMode) SetWrap(false);
}

void Engine::SaveCursor(const Parser&) {
  state_.SavedCol = Col();
  state_.SavedRow = Row();
}
void Engine::RestoreCursor(const Parser&) { GoTo(state_.SavedCol, state_.SavedRow); }

// Boards probe for ANSI and for the screen size with a cursor position
// report (often after going to 255;255), so that one is answered, as is the
// status report; the reply is never echoed or shown.
constexpr uint16_t kStatusReport = 5, kPositionReport = 6;
void Engine::DeviceStatusReport(const Parser& p) {
  switch (Param(p, 1)) {
    case kStatusReport:
      reply_("\x1b[0n");
      return;
    case kPositionReport:
      reply_("\x1b[" + std::to_string(Row()) + ";" + std::to_string(Col()) + "R");
      return;
    default:
      return;
  }
}

void Engine::SelectGraphicRendition(const Parser& p) {
  uint16_t fore = ScreenState.Foreground, back = ScreenState.Background;
  const int count = std::max<int>(p.index, 1);  // none collected: a single 0
  for (int i = 1; i <= count; ++i) Rendition(p.param[i], fore, back, state_.Bold, state_.Blink);
  SetColours(fore, back);
}

void Engine::Dispatch(uint8_t final, const Parser& p) {
  switch (final) {
    case 'A':
      return CursorUp(p);
    case 'B':
      return CursorDown(p);
    case 'C':
      return CursorRight(p);
    case 'D':
      return CursorLeft(p);
    case 'H':
    case 'f':
      return CursorPosition(p);
    case 'J':
      return EraseInDisplay(p);
    case 'K':
      return EraseInLine(p);
    case 'L':
      return ShiftLines(p, true);
    case 'M':
      return ShiftLines(p, false);
    case 'P':
      return ShiftChars(p, false);
    case '@':
      return ShiftChars(p, true);
    case 'r':
      return ScrollingRegion(p);
    case 'h':
      return SetMode(p);
    case 'l':
      return ResetMode(p);
    case 's':
      return SaveCursor(p);
    case 'u':
      return RestoreCursor(p);
    case 'm':
      return SelectGraphicRendition(p);
    case 'n':
      return DeviceStatusReport(p);
    default:
      // A final that names no command, a control character included, ends
      // the sequence without effect.
      return;
  }
}

// ---- characters outside sequences ----

void Engine::Control(uint8_t c, const Options& o) {
  switch (c) {
    case kBel:
      surface_.Bell();
      return;
    case kBs:
      if (Col() > 1) {
        GoTo(Col() - 1, Row());
        if (o.dest_bs) Blank(Col(), Row(), 1);
      }
      surface_.Received(kBs);
      return;
    case kHt:
      surface_.Tab();
      return;
    case kLf:
      if (!o.add_lf) {
        const int col = Col();
        surface_.NewLine();
        GoTo(col, Row());
      }
      return;
    case kFf:
      surface_.Clear();
      surface_.LineEnd();
      return;
    case kCr:
      if (o.add_lf)
        surface_.NewLine();
      else
        GoTo(1, Row());
      surface_.Received(kCr);
      surface_.LineEnd();
      return;
    case kDel:
      return;
    default:
      Show(c);  // every other byte is a CP437 glyph
      return;
  }
}

void Engine::Act(Step step, uint8_t c, const Options& o) {
  switch (step) {
    case Step::kNone:
      return;
    case Step::kShowEscAnd:
      Show(kEsc);
      Show(c);
      return;
    case Step::kDispatch:
      Dispatch(c, state_.parser);
      return;
    case Step::kPass:
      break;
  }
  if (c == kDel && o.del_is_bs) c = kBs;
  if (c < 0x20 || c == kDel)
    Control(c, o);
  else
    Show(c);
}

void Engine::Feed(uint8_t c, const Options& o) {
  if (o.strip_bit7) c &= 0x7F;
  Parser& p = state_.parser;
  if (p.state == ParserState::kGround) {
    if (Printable(c)) return Show(c);
    // Outside a sequence only ESC concerns the parser.
    if (c != kEsc) return Act(Step::kPass, c, o);
  }
  Act(ansi::Feed(p, c), c, o);
}

void Engine::Feed(const uint8_t* bytes, size_t n, const Options& o) {
  const uint8_t mask = o.strip_bit7 ? 0x7F : 0xFF;
  Parser& p = state_.parser;
  size_t i = 0;
  while (i < n) {
    if (p.state == ParserState::kGround) {
      size_t j = i;
      while (j < n && Printable(static_cast<uint8_t>(bytes[j] & mask))) ++j;
      while (i < j) i += surface_.Print(bytes + i, j - i, mask);
      if (i == n) return;
    }
    const uint8_t c = bytes[i++] & mask;
    const Step step = p.state == ParserState::kGround && c != kEsc ? Step::kPass : ansi::Feed(p, c);
    if (step != Step::kNone) Act(step, c, o);
  }
}

// ---- the terminal session's engine ----

namespace {

// The current window (TermWindow in a session), with everything a session
// keeps of what it received: the flash-back buffer, RecentText and the logs.
class SessionSurface final : public Surface {
 public:
  Window Target() override { return CurrentWindow(); }
  int Rows() override { return TermState.ScreenRows; }
  size_t Print(const uint8_t* bytes, size_t n, uint8_t mask) override {
    return ShowPrintableRun(bytes, n, mask);
  }
  void Glyph(uint8_t c) override {
    PutChar(c);
    AddRecentText(c);
    LogChar(c);
  }
  void NewLine() override { ::NewLine(); }
  void Tab() override { TabForward(); }
  void Bell() override { TermBell(); }
  void Clear() override { ClearTerminal(); }
  void Erasing() override { PushFlashBackScreen(); }
  void Received(uint8_t c) override { AddRecentText(c); }
  void LineEnd() override { LogChar(kCr); }
};

SessionSurface SessionScreen;
Engine SessionAnsi(SessionScreen, [](std::string_view bytes) { TermState.TermSend(bytes); });

Options SessionOptions() {
  Options o;
  o.strip_bit7 = TermState.StripBit7;
  o.dest_bs = TermState.DestBS;
  o.add_lf = TermState.AddLF;
  o.del_is_bs = !TermState.Backspace;
  return o;
}

// ---- keys ----

struct KeyRow {
  uint16_t key;
  const char* bytes;
};
// The cursor keys as VT100 sends them; F1-F10 and Shift+F1-F10 carry the
// VT100 application keypad (PF1-PF4, then the digit rows; the wide 0 and the
// tall Enter each take two keys, so F9 and F10 both send "0").
constexpr KeyRow kKeys[] = {
    {328, "\x1b[A"}, {336, "\x1b[B"}, {333, "\x1b[C"}, {331, "\x1b[D"},        {327, "\x1b[H"},
    {335, "\x1b[K"}, {338, "\x16"},   {388, "\x1b[M"}, {374, "\x1b[H\x1b[2J"}, {315, "\x1bOP"},
    {316, "\x1bOQ"}, {317, "\x1bOw"}, {318, "\x1bOx"}, {319, "\x1bOt"},        {320, "\x1bOu"},
    {321, "\x1bOq"}, {322, "\x1bOr"}, {323, "\x1bOp"}, {324, "\x1bOp"},        {340, "\x1bOR"},
    {341, "\x1bOS"}, {342, "\x1bOy"}, {343, "\x1bOm"}, {344, "\x1bOv"},        {345, "\x1bOl"},
    {346, "\x1bOs"}, {347, "\x1bOM"}, {348, "\x1bOn"}, {349, "\x1bOM"},        {339, "\x7f"},
};
constexpr uint16_t kBsKey = 8;

}  // namespace

void ResetAnsi() { SessionAnsi.Reset(); }

void AnsiTermChar(uint8_t c) {
  if (TermState.StripBit7) c &= 0x7F;
  // Most bytes are text outside a sequence: straight onto the screen.
  if (Printable(c) && !SessionAnsi.InSequence()) return SessionScreen.Glyph(c);
  SessionAnsi.Feed(c, SessionOptions());
}

void AnsiTermChars(const uint8_t* bytes, size_t n) { SessionAnsi.Feed(bytes, n, SessionOptions()); }

std::string AnsiKeyBytes(uint16_t key, bool backspace_is_bs) {
  for (const KeyRow& row : kKeys)
    if (row.key == key) return row.bytes;
  if (key == kBsKey) return backspace_is_bs ? "\x08" : "\x7f";
  if (key == 0 || key > 0xFF) return {};
  return TypedCharBytes(static_cast<uint8_t>(key));
}

void AnsiTermKey(uint16_t key) {
  const std::string bytes = AnsiKeyBytes(key, TermState.Backspace);
  if (bytes.empty()) return;
  TermState.TermSend(bytes);
  // Only plain keys echo: the table's sequences are never shown locally.
  const bool plain = key <= 0xFF && key != kBsKey;
  if (plain && TermState.LocalEcho) TermState.TermChar(static_cast<uint8_t>(key));
}

void InstallAnsiProcs() {
  ResetAnsi();
  TermState.TermChar = AnsiTermChar;
  TermState.TermKey = AnsiTermKey;
}

}  // namespace ansi
