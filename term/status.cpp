/*
 * Composes the status row and the clock inside it, and fits the terminal area to the row's
 * presence. The text comes from the StatusLine flags, the current entry, the terminal type and the
 * serial settings. StatusClock stores its text even when it may not draw, and DrawStatusLine
 * paints the stored text back after rewriting the row.
 */
#include "term/status.h"

#include <cstdio>

#include "platform/pc.h"
#include "screen/keys.h"
#include "screen/window.h"
#include "serial/serial.h"
#include "settings/config.h"
#include "term/capture.h"
#include "term/term.h"
#include "util/text.h"

StatusLineRec StatusLine;

namespace {

constexpr uint8_t kBar = 0xB3;
// With name and settings within their widths, the row's text takes 67 columns: 8 + 1 + 1 + 30 + 1
// + 1 + 9 + 1 + 1 + 12 + 1 + 1. That leaves the clock's columns from 70 on free.
constexpr int kNameWidth = 30;
constexpr int kSettingsWidth = 12;
constexpr int kClockColumn = 70;
constexpr uint8_t kStatusAttr = 0x70;  // black on light grey
constexpr uint8_t kPlainAttr = 0x07;   // light grey on black

// The names are all nine characters long, so the fields after them do not shift.
const char* EmulationText(uint8_t type) {
  switch (type) {
    case kViewData:
      return " VIEWDATA";
    case kAnsiBbs:
      return " ANSI BBS";
    default:
      return " TELETYPE";
  }
}

}  // namespace

void InitStatusLine() { StatusLine = StatusLineRec{}; }

// Speed 9600 with 7, 3 and 2 gives "9600-7-E-2". A parity code other than 0, 1 or 3 adds no
// letter, and stop bits other than 2 show as 1.
std::string LineSettingsText(uint32_t speed, int data_bits, int parity, int stop_bits) {
  std::string s = std::to_string(speed) + "-" + std::to_string(data_bits) + "-";
  if (parity == 0) s += 'N';
  if (parity == 1) s += 'O';
  if (parity == 3) s += 'E';
  s += "-" + std::to_string(stop_bits == 2 ? 2 : 1);
  PadLeft(s, kSettingsWidth);
  return s;
}

std::string StatusLineText() {
  std::string s = StatusLine.ScriptRunning ? " Script " : " Online ";
  s += static_cast<char>(kBar);
  s += ' ';
  std::string name = StatusLine.DirectConnection ? std::string("Null Modem") : FieldText(CurrentEntry.Name);
  PadRight(name, kNameWidth);
  s += name;
  s += ' ';
  s += static_cast<char>(kBar);
  s += EmulationText(TermState.TerminalType);
  s += ' ';
  s += static_cast<char>(kBar);
  s += LineSettingsText(LineSpeed, LineDataBits, LineParity, LineStopBits);
  s += ' ';
  s += static_cast<char>(kBar);
  return s;
}

void DrawStatusLine() {
  if (!StatusLine.StatusLineOn || !StatusWindow) return;
  const bool visible = CursorVisible();
  SetCursorVisible(false);
  PushWindow();
  if (IsWindowOpen(StatusWindow))
    UseWindow(StatusWindow);
  else
    OpenWindow(StatusWindow);
  SetColours(0, 7);
  GotoXY(1, 25);
  // Row 25 is written cell by cell: WriteString in a one-row window would
  // scroll when it reaches column 80.
  const std::string text = StatusLineText();
  std::vector<platform::Cell> row(platform::kScreenCols, platform::Cell{' ', kStatusAttr});
  for (size_t i = 0; i < text.size() && i < row.size(); ++i) row[i].ch = static_cast<uint8_t>(text[i]);
  // Keep the clock where it is: it is rewritten once a second.
  std::vector<platform::Cell> clock(StatusLine.ClockText.size());
  for (size_t i = 0; i < clock.size(); ++i)
    clock[i] = platform::Cell{static_cast<uint8_t>(StatusLine.ClockText[i]), kStatusAttr};
  platform::PutCells(1, 25, row.data(), static_cast<int>(row.size()));
  // Comes after the row, whose blanks have just covered these columns.
  if (ClockRunning()) platform::PutCells(kClockColumn, 25, clock.data(), static_cast<int>(clock.size()));
  PopWindow();
  SetCursorVisible(visible);
}

void SetStatusLine(bool on) {
  if (on) {
    // The cursor's row is about to be covered, so its text moves up and the cursor follows it in
    // the same column. This has to happen while the window still reaches row 25.
    if (platform::WhereY() == 25) {
      const int x = platform::WhereX();
      ScrollWindow(ScrollDir::Up, 1);
      platform::GotoXY(x, 24);
    }
    TermState.ScreenRows = 24;
    if (TermWindow) TermWindow->Bottom = 24;
    // Both the stored window and the active bounds are changed; a window that already ends higher
    // keeps its bottom.
    if (ScreenState.WinBottom > 24) ScreenState.WinBottom = 24;
    // Set before the call, since DrawStatusLine returns at once while the flag is off.
    StatusLine.StatusLineOn = true;
    DrawStatusLine();
  } else {
    TermState.ScreenRows = 25;
    if (TermWindow) TermWindow->Bottom = 25;
    ScreenState.WinBottom = 25;
    StatusLine.StatusLineOn = false;
    const int x = platform::WhereX(), y = platform::WhereY();
    platform::ScrollRect(1, 25, 80, 25, 0, kPlainAttr);
    platform::GotoXY(x, y);
  }
}

void StatusClock(uint16_t hours, uint16_t minutes, uint16_t seconds) {
  char buf[16];
  // The remainders hold each field to two digits (123 hours show as 23), so the text has exactly
  // the ten characters the cell loop below reads.
  std::snprintf(buf, sizeof buf, "%02u:%02u:%02u", hours % 100u, minutes % 100u, seconds % 100u);
  std::string text = buf;
  // Two blanks take the place of the star, wiping one drawn earlier.
  text += (Capture.CaptureOpen && !Capture.CaptureSuspended) ? " *" : "  ";
  StatusLine.ClockText = text;
  if (!StatusLine.StatusLineOn || TermState.CgaGraphics || TermState.EgaGraphics) return;
  platform::Cell cells[10];
  for (int i = 0; i < 10; ++i) cells[i] = platform::Cell{static_cast<uint8_t>(text[i]), kStatusAttr};
  platform::PutCells(kClockColumn, 25, cells, 10);
}
