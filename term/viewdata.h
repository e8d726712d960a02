// VIEWDATA emulation: the 40 x 24 frames of videotex services.
//
// Received bytes only update the frame store; a row is drawn when it is
// flushed (on leaving it, on wrap, at the session's idle tick), and then only
// over the columns that changed. Serial attributes (colours, mosaics, flash,
// conceal, double height, hold) are followed from column 0 on every draw,
// because an attribute affects the rest of its row.
//
// Everything here is shared by every display: the frame store, the character
// and key procedures and the row drawing. A display supplies only the cell
// output (ViewdataDisplay); the text display below draws code-page-437
// characters into ViewdataWindow.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace viewdata {

constexpr int kCols = 40;
constexpr int kRows = 24;

// Bytes FBh-FFh given to TermChar are commands of the local program.
constexpr uint8_t kSnapFrame = 0xFB;
constexpr uint8_t kPalette = 0xFC;
constexpr uint8_t kReveal = 0xFD;
constexpr uint8_t kRedraw = 0xFE;
constexpr uint8_t kIdleTick = 0xFF;

// What a display is asked to draw: `count` equal cells from frame column
// `col` on the given screen row.
struct CellOut {
  int col = 0;         // frame column of the first cell, 0-39
  int screen_row = 0;  // 1-25
  int count = 1;
  uint8_t code = 0x20;  // the character (20h-7Fh)
  bool mosaic = false;  // mosaic picture; otherwise alpha
  bool plain = false;   // an alpha cell in mosaic mode (40h-5Fh): the code as it is
  bool blank = false;   // a space in the current colours
  bool lower = false;   // the lower line of a double-height row
  bool separated = false;
  bool double_height = false;  // the row's double-height attribute is on here
  uint8_t fore = 7;            // Viewdata colours 0-7
  uint8_t back = 0;
  bool flash = false;
};

// The part of the drawing that differs between displays.
class ViewdataDisplay {
 public:
  virtual ~ViewdataDisplay() = default;
  // Draws a cell run. Never called for a cell outside the row's changed range.
  virtual void Cells(const CellOut& out) = 0;
  // Clears the frame's 40 columns of a screen row (1-25).
  virtual void ClearLine(int screen_row) = 0;
  // Clears the frame area (frame reset).
  virtual void ClearFrame() = 0;
  // The lower line of a double-height alpha cell shows the character (true) or a space.
  virtual bool LowerAlphaShown() const { return false; }
  // Around the drawing of one line of a row (a graphics display hides the
  // cursor it draws itself).
  virtual void BeginLine() {}
  virtual void EndLine() {}
  virtual void SetCursorShown(bool shown) = 0;
  // Moves the screen cursor to frame position (col 0-39, row 0-23).
  virtual void PlaceCursor(int col, int row) = 0;
  // Command bytes only some displays act on.
  virtual void SnapFrame() {}
  virtual void Palette() {}
  // FFh, after the current row was flushed.
  virtual void IdleTick() {}
  // 0Ch before the frame reset.
  virtual void BeforeFrameReset() {}
};

struct RowRange {
  int first = kCols - 1;  // empty: first 39, last 0
  int last = 0;
};

struct ViewdataStateRec {
  std::array<std::array<uint8_t, kCols>, kRows> Frame{};
  int Row = 0;
  int Col = 0;  // 40 only until the end of the current TermChar
  bool EscapePending = false;
  bool Reveal = false;
  std::array<bool, kRows> Changed{};
  std::array<RowRange, kRows> Range{};
  std::array<bool, kRows> DoubleHeight{};
  ViewdataDisplay* Display = nullptr;
};
extern ViewdataStateRec ViewdataState;

// Installs this emulation's TermChar/TermKey with the text display, resets the
// frame and puts the cursor in the third row: the installer InitViewData calls.
void InstallViewdataProcs();
// Back to the text display from a graphics one; the frame store is kept (the
// caller then sends kRedraw).
void ReturnToTextDisplay();
// Switches to another display (the graphics displays); the frame store is kept.
void UseDisplay(ViewdataDisplay& display);

// The emulation's procedures.
void ViewdataChar(uint8_t b);
void ViewdataKey(uint16_t key);

// The pieces, for the displays and for tests.
void FrameReset();
void FlushRow(int r);
void RedrawAll();
// The cells of the text display for a code (code-page 437).
uint8_t TextAlphaPicture(uint8_t code);
uint8_t TextMosaicPicture(uint8_t code);
// Writes the 40 x 24 frame now on the screen, a line of dashes under it, to
// the printer and to the capture file while either is taking text.
void DumpFrame();
// A line of the frame dump: non-printing characters become spaces, trailing
// blanks go.
std::string DumpLine(const uint8_t* chars, int count);

// The "Terminal" menu of a VIEWDATA session in the text display: returns the
// hot letter of the chosen item ('A' ANSI-BBS, 'T' TELETYPE, and the graphics
// displays' letters where the adapter has them), 0 for Esc.
char TerminalMenu();
// Leaves VIEWDATA for ANSI-BBS ('A') or TELETYPE ('T') in TermWindow. The
// caller frees the session's frame snapshot first.
void SwitchToTextEmulation(char letter);

}  // namespace viewdata
