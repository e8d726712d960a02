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
#include "serial/serial.h"
#include "term/capture.h"
#include "term/flashback.h"
#include "term/term.h"

namespace ansi {

AnsiStateRec AnsiState;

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
int ScreenRows() { return std::clamp<int>(TermState.ScreenRows, 1, platform::kScreenRows); }
int AreaTop() { return ScreenState.WinTop; }
int AreaBottom() { return ScreenState.WinBottom; }
int AreaLeft() { return std::max<int>(ScreenState.WinLeft, 1); }
int AreaRight() { return std::min<int>(ScreenState.WinRight, kCols); }
uint8_t Attr() { return static_cast<uint8_t>(ScreenState.Attribute); }

// "Go to": positions beyond the screen's usable part are pulled back onto it.
void GoTo(int x, int y) {
  x = std::clamp(x, 1, kCols);
  y = std::clamp(y, 1, ScreenRows());
  platform::GotoXY(x, y);
}

// Writes `count` blanks in the current colours from (col, row).
void Blank(int col, int row, int count) {
  if (count <= 0) return;
  std::array<platform::Cell, kCols> blanks;
  blanks.fill(platform::Cell{' ', Attr()});
  platform::PutCells(col, row, blanks.data(), std::min(count, kCols));
}

// One shown character: on screen, into RecentText and the logs.
void Show(uint8_t c) {
  PutChar(c);
  AddRecentText(c);
  LogChar(c);
}

uint16_t Param(const Parser& p, int i) { return p.param[i]; }
int NOr1(const Parser& p) { return p.param[1] ? p.param[1] : 1; }

// ---- commands ----

using Command = void (*)(const Parser&);

void CursorUp(const Parser& p) {
  const int k = NOr1(p);
  if (k + AreaTop() > Row())
    GoTo(Col(), AreaTop());
  else
    GoTo(Col(), Row() - k);
}

void CursorDown(const Parser& p) {
  const int k = NOr1(p);
  if (Row() + k > AreaBottom())
    GoTo(Col(), AreaBottom());
  else
    GoTo(Col(), Row() + k);
}

void CursorRight(const Parser& p) { GoTo(Col() + NOr1(p), Row()); }

void CursorLeft(const Parser& p) {
  const int k = NOr1(p);
  if (k >= Col())
    GoTo(1, Row());
  else
    GoTo(Col() - k, Row());
}

void CursorPosition(const Parser& p) {
  const int m = Param(p, 2) ? Param(p, 2) : 1;
  GoTo(m, NOr1(p));
}

void EraseInDisplay(const Parser& p) {
  // The whole usable screen, whatever the scrolling region.
  const int col = Col(), row = Row(), rows = ScreenRows();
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
      PushFlashBackScreen();
      for (int r = 1; r <= rows; ++r) Blank(1, r, kCols);
      platform::GotoXY(1, 1);
      break;
    default:
      break;
  }
  LogChar(kCr);
}

void EraseInLine(const Parser& p) {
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
void ShiftLines(const Parser& p, bool insert) {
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
void InsertLines(const Parser& p) { ShiftLines(p, true); }
void DeleteLines(const Parser& p) { ShiftLines(p, false); }

// Moves the cells of the cursor row right of (delete) or from (insert) the
// cursor by up to the width that remains; blanks enter in the current colours.
void ShiftChars(const Parser& p, bool insert) {
  const int col = Col(), row = Row(), right = AreaRight();
  if (col > right) return;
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
void DeleteChars(const Parser& p) { ShiftChars(p, false); }
void InsertChars(const Parser& p) { ShiftChars(p, true); }

void SetArea(int top, int bottom) {
  if (Window w = CurrentWindow()) {
    w->Left = 1;
    w->Right = kCols;
    w->Top = static_cast<uint16_t>(top);
    w->Bottom = static_cast<uint16_t>(bottom);
  }
  SetBounds(1, static_cast<uint16_t>(top), kCols, static_cast<uint16_t>(bottom));
}

void ScrollingRegion(const Parser& p) {
  const int rows = ScreenRows();
  const int n = Param(p, 1);
  int m = Param(p, 2);
  if (m == 0) m = rows;
  if (n >= 1 && m >= 1 && m <= rows && n < m)
    SetArea(n, m);
  else
    SetArea(1, rows);
  GoTo(1, 1);
}

void SetWrap(bool on) {
  ScreenState.Wrap = on;
  if (Window w = CurrentWindow()) w->WrapOn = on;
}
void SetMode(const Parser& p) {
  if (Param(p, 1) == kWrapMode) SetWrap(true);
}
void ResetMode(const Parser& p) {
  if (Param(p, 1) == kWrapMode) SetWrap(false);
}

void SaveCursor(const Parser&) {
  AnsiState.SavedCol = Col();
  AnsiState.SavedRow = Row();
}
void RestoreCursor(const Parser&) { GoTo(AnsiState.SavedCol, AnsiState.SavedRow); }

// Boards probe for ANSI and for the screen size with a cursor position
// report (often after going to 255;255), so that one is answered, as is the
// status report; the reply is never echoed or shown.
constexpr uint16_t kStatusReport = 5, kPositionReport = 6;
void DeviceStatusReport(const Parser& p) {
  switch (Param(p, 1)) {
    case kStatusReport:
      SendBytes("\x1b[0n");
      return;
    case kPositionReport:
      SendBytes("\x1b[" + std::to_string(Row()) + ";" + std::to_string(Col()) + "R");
      return;
    default:
      return;
  }
}

void Rendition(uint16_t v, uint16_t& fore, uint16_t& back) {
  uint16_t& bold = AnsiState.Bold;
  uint16_t& blink = AnsiState.Blink;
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

void SelectGraphicRendition(const Parser& p) {
  uint16_t fore = ScreenState.Foreground, back = ScreenState.Background;
  const int count = std::max<int>(p.index, 1);  // none collected: a single 0
  for (int i = 1; i <= count; ++i) Rendition(p.param[i], fore, back);
  SetColours(fore, back);
}

constexpr std::array<Command, 128> MakeCommands() {
  std::array<Command, 128> t{};
  t['A'] = CursorUp;
  t['B'] = CursorDown;
  t['C'] = CursorRight;
  t['D'] = CursorLeft;
  t['H'] = CursorPosition;
  t['f'] = CursorPosition;
  t['J'] = EraseInDisplay;
  t['K'] = EraseInLine;
  t['L'] = InsertLines;
  t['M'] = DeleteLines;
  t['P'] = DeleteChars;
  t['@'] = InsertChars;
  t['r'] = ScrollingRegion;
  t['h'] = SetMode;
  t['l'] = ResetMode;
  t['s'] = SaveCursor;
  t['u'] = RestoreCursor;
  t['m'] = SelectGraphicRendition;
  t['n'] = DeviceStatusReport;
  return t;
}
constexpr std::array<Command, 128> kCommands = MakeCommands();

// ---- characters outside sequences ----

void Control(uint8_t c) {
  switch (c) {
    case kBel:
      TermBell();
      return;
    case kBs:
      if (Col() > 1) {
        GoTo(Col() - 1, Row());
        if (TermState.DestBS) Blank(Col(), Row(), 1);
      }
      AddRecentText(kBs);
      return;
    case kHt:
      TabForward();
      return;
    case kLf:
      if (!TermState.AddLF) {
        const int col = Col();
        NewLine();
        GoTo(col, Row());
      }
      return;
    case kFf:
      ClearTerminal();
      LogChar(kCr);
      return;
    case kCr:
      if (TermState.AddLF)
        NewLine();
      else
        GoTo(1, Row());
      AddRecentText(kCr);
      LogChar(kCr);
      return;
    case kDel:
      return;
    default:
      Show(c);  // every other byte is a CP437 glyph
      return;
  }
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

void ResetAnsi() { AnsiState = AnsiStateRec(); }

void AnsiTermChar(uint8_t c) {
  if (TermState.StripBit7) c &= 0x7F;
  Parser& p = AnsiState.parser;
  switch (Feed(p, c)) {
    case Step::kNone:
      return;
    case Step::kShowEscAnd:
      Show(kEsc);
      Show(c);
      return;
    case Step::kDispatch:
      // A final that names no command, a control character included, ends
      // the sequence without effect.
      if (c < kCommands.size() && kCommands[c]) kCommands[c](p);
      return;
    case Step::kPass:
      break;
  }
  if (c == kDel && !TermState.Backspace) c = kBs;
  if (c < 0x20 || c == kDel)
    Control(c);
  else
    Show(c);
}

void AnsiTermChars(const uint8_t* bytes, size_t n) {
  const uint8_t mask = TermState.StripBit7 ? 0x7F : 0xFF;
  size_t i = 0;
  while (i < n) {
    if (AnsiState.parser.state == ParserState::kGround) {
      size_t j = i;
      while (j < n && Printable(static_cast<uint8_t>(bytes[j] & mask))) ++j;
      while (i < j) i += ShowPrintableRun(bytes + i, j - i, mask);
      if (i == n) return;
    }
    AnsiTermChar(bytes[i++]);
  }
}

std::string AnsiKeyBytes(uint16_t key, bool backspace_is_bs) {
  for (const KeyRow& row : kKeys)
    if (row.key == key) return row.bytes;
  if (key == kBsKey) return backspace_is_bs ? "\x08" : "\x7f";
  if (key == 0 || key > 0xFF) return {};
  return std::string(1, static_cast<char>(key));
}

void AnsiTermKey(uint16_t key) {
  const std::string bytes = AnsiKeyBytes(key, TermState.Backspace);
  if (bytes.empty()) return;
  SendBytes(bytes);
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
