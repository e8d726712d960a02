/*
 * Turns a received Viewdata byte stream into a frame of character and attribute codes and draws it
 * through an exchangeable display. ViewdataChar stores each byte in ViewdataState.Frame, marks the
 * columns it affects and moves the cursor; FlushRow paints the marked columns when the cursor
 * leaves the row or the line goes idle. RowDrawer works out colours, mosaics and double height
 * from the codes in the row and hands finished cells to the current ViewdataDisplay, here the text
 * screen. A display must be installed before a frame is reset, drawn or fed. Typed keys take the
 * opposite path through ViewdataKey, and the end of the code offers the menu and the switch to the
 * text emulations.
 */
#include "term/viewdata.h"

#include <algorithm>

#include "platform/pc.h"
#include "screen/keys.h"
#include "screen/window.h"
#include "term/capture.h"
#include "term/flashback.h"
#include "term/status.h"
#include "term/term.h"
#include "term/viewdata_graphics.h"
#include "util/text.h"

namespace viewdata {

ViewdataStateRec ViewdataState;

namespace {

constexpr uint8_t kBs = 0x08, kHt = 0x09, kLf = 0x0A, kVt = 0x0B, kFf = 0x0C, kCr = 0x0D, kCursorOn = 0x11,
                  kCursorOff = 0x14, kEsc = 0x1B, kHome = 0x1E, kDel = 0x7F;
constexpr uint8_t kSpace = 0x20;
constexpr uint8_t kLastAttribute = 0x1F;
constexpr int kLastCol = kCols - 1;
constexpr int kLastRow = kRows - 1;
// The screen row that holds the lower half of a double-height last frame row.
constexpr int kBelowFrameRow = kRows + 1;

// Attribute codes (the character after ESC, minus 40h).
constexpr uint8_t kFlashOn = 0x08, kSteady = 0x09, kNormalHeight = 0x0C, kDoubleHeight = 0x0D,
                  kConceal = 0x18, kContiguous = 0x19, kSeparated = 0x1A, kBlackBackground = 0x1C,
                  kNewBackground = 0x1D, kHold = 0x1E, kRelease = 0x1F;

constexpr uint8_t kWhite = 7, kBlack = 0;

// Text display: Viewdata colour -> PC colour.
constexpr uint8_t kPcColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};
// Bit 7 of a PC text attribute. The background is at most 7 * 16 = 70h, so adding this never
// carries.
constexpr uint8_t kPcBlink = 0x80;
constexpr uint8_t kPlainAttribute = 0x07;

constexpr uint8_t kPound = 0x9C;

// The frame keeps attributes as 00h-1Fh and characters as 20h-7Fh, so one comparison tells them
// apart.
bool IsAttribute(uint8_t a) { return a <= kLastAttribute; }

// ---- changed ranges ----

void MarkCell(int r, int c) {
  // The range only grows until FlushRow resets it: marks at columns 5 and 39 make 5 to 39 one
  // stretch, including the unmarked cells between them.
  auto& s = ViewdataState;
  s.Changed[r] = true;
  if (c < s.Range[r].first) s.Range[r].first = c;
  if (c > s.Range[r].last) s.Range[r].last = c;
}

void MarkWholeRow(int r) {
  ViewdataState.Changed[r] = true;
  ViewdataState.Range[r] = RowRange{0, kLastCol};
}

bool HoldsDoubleHeight(int r) {
  // One code anywhere makes the whole row double, even if normal height follows it later in the
  // row.
  for (uint8_t a : ViewdataState.Frame[r])
    if (a == kDoubleHeight) return true;
  return false;
}

// ---- row drawing ----

// The serial attributes in force at a column while a row is drawn.
struct RowState {
  // A new RowState is made for each pass over a row, so no attribute carries over from the row
  // above.
  uint8_t fore = kWhite, back = kBlack;
  bool flash = false;
  bool mosaic = false;
  bool conceal = false;
  bool double_height = false;
  bool separated = false;
  bool hold = false;
  // The last mosaic drawn; attribute cells repeat it while hold is on.
  uint8_t held = kSpace;
};

// Makes one pass over a row, for its upper or its lower half. It starts at column 0 even when only
// the end changed, because the attributes on the left decide how later cells look; cells outside
// the range update the state but are not sent to the display. The range is copied on construction,
// so mark the row before that.
class RowDrawer {
 public:
  RowDrawer(int r, bool lower) : r_(r), lower_(lower), range_(ViewdataState.Range[r]) {}

  void Draw() {
    const auto& frame = ViewdataState.Frame[r_];
    for (int c = 0; c < kCols; ++c) {
      const bool suppressed = c < range_.first || c > range_.last;
      const uint8_t a = frame[c];
      int count = 1;
      // Equal neighbours go out as one call. The bound is tested before the cell is read and keeps
      // the run inside the changed range.
      if (!suppressed && !IsAttribute(a))
        while (c + count <= range_.last && frame[c + count] == a) ++count;
      if (IsAttribute(a)) {
        Attribute(c, a, suppressed);
      } else if (st_.mosaic && (a < 0x40 || a >= 0x60)) {
        // Only 20h-3Fh and 60h-7Fh are mosaics. Codes 40h-5Fh stay characters in mosaic mode and
        // leave the held mosaic alone.
        st_.held = a;
        Put(c, count, a, true, suppressed);
      } else {
        // A display that cannot draw the lower half of a letter gets a space in the lower pass.
        const uint8_t shown = lower_ && !ViewdataState.Display->LowerAlphaShown() ? kSpace : a;
        Put(c, count, shown, false, suppressed);
      }
      // The loop adds the last one itself.
      c += count - 1;
    }
  }

 private:
  // The order matters: set-at codes change the state, then the attribute's own cell is drawn, then
  // set-after codes take effect. With 01h, 1Dh, 07h the 1Dh cell already has background 1, and the
  // text after 07h is colour 7 on 1. Release is set-after, so its own cell still shows the held
  // mosaic.
  void Attribute(int c, uint8_t a, bool suppressed) {
    st_.conceal = false;
    // Set-at attributes apply to the attribute cell itself.
    if (a == kBlackBackground)
      st_.back = kBlack;
    else if (a == kNewBackground)
      st_.back = st_.fore;
    else if (a == kHold)
      st_.hold = true;
    if (st_.mosaic && st_.hold) {
      Put(c, 1, st_.held, true, suppressed);
    } else {
      // Passed as a mosaic, which keeps the blank out of RecentText.
      Put(c, 1, kSpace, true, suppressed);
      st_.held = kSpace;
    }
    // Set-after attributes.
    if (a >= 0x01 && a <= 0x07) {
      st_.mosaic = false;
      st_.fore = a;
    } else if (a >= 0x11 && a <= 0x17) {
      st_.mosaic = true;
      st_.fore = a & 0x07;
    } else {
      switch (a) {
        case kFlashOn:
          st_.flash = true;
          break;
        case kSteady:
          st_.flash = false;
          break;
        case kNormalHeight:
          st_.double_height = false;
          break;
        case kDoubleHeight:
          st_.double_height = true;
          break;
        case kConceal:
          st_.conceal = true;
          break;
        case kContiguous:
          st_.separated = false;
          break;
        case kSeparated:
          st_.separated = true;
          break;
        case kRelease:
          st_.hold = false;
          break;
        // Hold and the two backgrounds were dealt with above; the other codes that arrive here
        // have no effect beyond their cell.
        default:
          break;
      }
    }
  }

  void Put(int c, int count, uint8_t code, bool mosaic, bool suppressed) {
    CellOut out;
    out.col = c;
    // Frame rows count from 0 and screen rows from 1: frame row 3 has its upper half on screen row
    // 4 and its lower half on 5.
    out.screen_row = r_ + 1 + (lower_ ? 1 : 0);
    out.count = count;
    out.code = code;
    out.mosaic = mosaic;
    // A character of 40h-5Fh met in mosaic mode.
    out.plain = !mosaic && st_.mosaic;
    // In the lower pass, the normal-height parts of a double-height row leave blanks beneath them.
    out.blank = (st_.conceal && !ViewdataState.Reveal) || (lower_ && !st_.double_height);
    out.lower = lower_;
    out.separated = st_.separated;
    out.double_height = st_.double_height;
    out.fore = st_.fore;
    out.back = st_.back;
    out.flash = st_.flash;
    // Every cell's visible text goes to RecentText, drawn or not.
    if (!out.blank && !mosaic)
      for (int i = 0; i < count; ++i) AddRecentText(code);
    if (!suppressed) ViewdataState.Display->Cells(out);
  }

  int r_;
  bool lower_;
  RowRange range_;
  RowState st_;
};

void DrawRow(int r, bool lower) {
  ViewdataDisplay& d = *ViewdataState.Display;
  d.BeginLine();
  // A row below a double-height row is covered by its lower half.
  if (r > 0 && ViewdataState.DoubleHeight[r - 1]) {
    // A covered row that itself holds double height shows nothing, so the line its lower half
    // would fill is cleared. The upper pass draws nothing, which leaves the covering half in
    // place.
    if (lower) d.ClearLine(r + 2);
  } else {
    RowDrawer(r, lower).Draw();
  }
  d.EndLine();
}

// ---- the text display ----

}  // namespace

void DumpFrame() {
  if (!Capture.PrinterLogging && !(Capture.CaptureOpen && !Capture.CaptureSuspended)) return;
  // Read back from the screen rather than the frame, so the log gets the pictures shown. This must
  // run before the screen is cleared.
  platform::Cell screen[kRows][kCols];
  for (int r = 0; r < kRows; ++r) platform::GetCells(1, r + 1, screen[r], kCols);
  for (int r = 0; r < kRows; ++r) {
    uint8_t chars[kCols];
    for (int c = 0; c < kCols; ++c) chars[c] = screen[r][c].ch;
    for (char ch : DumpLine(chars, kCols)) LogChar(static_cast<uint8_t>(ch));
    LogChar(kCr);
  }
  for (int i = 0; i < kCols; ++i) LogChar('-');
  LogChar(kCr);
}

namespace {

class TextDisplayImpl final : public ViewdataDisplay {
 public:
  void Cells(const CellOut& out) override {
    // Colour 7 on 1 with flash gives 4 * 16 + 7 + 80h = C7h.
    const uint8_t attr = static_cast<uint8_t>(kPcColour[out.back & 7] * 16 + kPcColour[out.fore & 7] +
                                              (out.flash ? kPcBlink : 0));
    uint8_t ch = kSpace;
    // Plain characters take the mosaic route too, because it returns 40h-5Fh unchanged: 5Bh stays
    // 5Bh here, while as ordinary text it becomes 1Bh.
    if (!out.blank) ch = out.mosaic || out.plain ? TextMosaicPicture(out.code) : TextAlphaPicture(out.code);
    platform::Cell cells[kCols];
    // Clips at the right edge, which also bounds the buffer.
    const int n = std::min(out.count, kCols - out.col);
    for (int i = 0; i < n; ++i) cells[i] = platform::Cell{ch, attr};
    platform::PutCells(out.col + 1, out.screen_row, cells, n);
  }
  void ClearLine(int screen_row) override {
    platform::Cell cells[kCols];
    for (auto& c : cells) c = platform::Cell{kSpace, kPlainAttribute};
    platform::PutCells(1, screen_row, cells, kCols);
  }
  void ClearFrame() override {
    SetColours(7, 0);
    ClrScr();
  }
  void SetCursorShown(bool shown) override { SetCursorVisible(shown); }
  void PlaceCursor(int col, int row) override { GotoXY(col + 1, row + 1); }
  void BeforeFrameReset() override {
    // Both steps need the old screen, so ViewdataChar calls this ahead of FrameReset.
    DumpFrame();
    PushFlashBackScreen();
  }
};

TextDisplayImpl TheTextDisplay;

void InstallProcs(ViewdataDisplay& display) {
  TermState.TerminalType = kViewData;
  TermState.CgaGraphics = false;
  TermState.EgaGraphics = false;
  TermState.TermChar = ViewdataChar;
  TermState.TermKey = ViewdataKey;
  ViewdataState.Display = &display;
}

bool DumpKeeps(uint8_t c) {
  // Besides printable ASCII, these are the codes above 7Fh that TextAlphaPicture yields, except
  // the solid block DBh. Block graphics and arrows are logged as spaces.
  return (c >= 0x20 && c <= 0x7E) || c == kPound || (c >= 0xAB && c <= 0xAD) || c == 0xBA || c == 0xF6;
}

}  // namespace

void InstallViewdataProcs() {
  // The display has to be in place first, since FrameReset clears through it; the starting row is
  // set last because FrameReset puts the cursor at 0, 0.
  InstallProcs(TheTextDisplay);
  FrameReset();
  ViewdataState.EscapePending = false;
  ViewdataState.Row = 2;
  ViewdataState.Col = 0;
}

// Keeps the frame and the cursor and draws nothing; RedrawAll brings the stored frame onto the new
// display.
void ReturnToTextDisplay() { InstallProcs(TheTextDisplay); }

// Only a pointer is kept, so the display must outlive its use here.
void UseDisplay(ViewdataDisplay& display) { ViewdataState.Display = &display; }

// Leaves EscapePending alone: a form feed has already cleared it, and InstallViewdataProcs does so
// itself.
void FrameReset() {
  auto& s = ViewdataState;
  for (auto& range : s.Range) range = RowRange{};
  s.Display->ClearFrame();
  s.Row = 0;
  s.Col = 0;
  s.Reveal = false;
  for (auto& row : s.Frame) row.fill(kSpace);
  s.Changed.fill(false);
  s.DoubleHeight.fill(false);
  ClearRecentText();
}

// Draws a changed row and settles its effect on the next one. DoubleHeight is updated before
// drawing, as DrawRow consults it to see whether a row is covered. If row 4 gains double height,
// its lower half goes over row 5; if it loses it, row 5 is drawn again from the frame.
void FlushRow(int r) {
  auto& s = ViewdataState;
  if (!s.Changed[r]) return;
  const bool was_double = s.DoubleHeight[r];
  s.DoubleHeight[r] = HoldsDoubleHeight(r);
  DrawRow(r, false);
  if (s.DoubleHeight[r]) {
    // The change may span a few columns, but the lower half has to replace the full line beneath.
    MarkWholeRow(r);
    DrawRow(r, true);
  }
  if (s.DoubleHeight[r] || was_double) {
    if (r < kLastRow) {
      // The row below was covered or has just been uncovered.
      MarkWholeRow(r + 1);
      DrawRow(r + 1, false);
      if (s.DoubleHeight[r + 1]) DrawRow(r + 1, true);
    } else if (!s.DoubleHeight[r]) {
      // No frame row lies below the last one to paint over the old lower half, so the line is
      // cleared directly.
      s.Display->ClearLine(kBelowFrameRow);
    }
  }
  s.Changed[r] = false;
  s.Range[r] = RowRange{};
}

void RedrawAll() {
  for (int r = 0; r < kRows; ++r) MarkWholeRow(r);
  // Goes from the top down, so that each row finds the DoubleHeight entry of the row above up to
  // date.
  for (int r = 0; r < kRows; ++r) FlushRow(r);
}

namespace {
void LocalCommand(uint8_t b) {
  auto& s = ViewdataState;
  switch (b) {
    case kSnapFrame:
      s.Display->SnapFrame();
      break;
    case kPalette:
      s.Display->Palette();
      break;
    case kReveal:
      // Stays on until the next FrameReset, so text concealed later in this frame shows at once.
      s.Reveal = true;
      RedrawAll();
      break;
    case kRedraw:
      RedrawAll();
      break;
    case kIdleTick:
      // Without this, a partly received row would stay undrawn until the cursor left it.
      FlushRow(s.Row);
      s.Display->IdleTick();
      break;
    default:
      break;
  }
}
}  // namespace

// Takes one received byte or local command. Characters only change the frame and mark it; drawing
// waits for FlushRow, so a cursor move that leaves the row must flush it before changing Row.
void ViewdataChar(uint8_t b) {
  auto& s = ViewdataState;
  if (s.EscapePending && b >= 0x40 && b <= 0x5F) {
    s.EscapePending = false;
    s.Frame[s.Row][s.Col] = static_cast<uint8_t>(b - 0x40);
    MarkCell(s.Row, s.Col);
    // An attribute alters the look of everything to its right, so the range extends to the row's
    // end.
    MarkCell(s.Row, kLastCol);
    ++s.Col;
  } else if (b >= kSnapFrame) {
    // The local program's commands are not received data: an idle tick that
    // falls between ESC and its character must not cost the attribute.
    LocalCommand(b);
  } else {
    s.EscapePending = false;
    if (b >= 0x20 && b <= 0x7F) {
      uint8_t& cell = s.Frame[s.Row][s.Col];
      // Overwriting an attribute changes the rest of the row.
      if (IsAttribute(cell)) MarkCell(s.Row, kLastCol);
      MarkCell(s.Row, s.Col);
      cell = b;
      ++s.Col;
    } else {
      switch (b) {
        case kBs:
          FlushRow(s.Row);
          // Stepping back from column 0 lands in the last column of the row above, and from the
          // top row in the bottom one.
          if (s.Col == 0) {
            s.Col = kLastCol;
            s.Row = s.Row == 0 ? kLastRow : s.Row - 1;
          } else {
            --s.Col;
          }
          break;
        case kHt:
          ++s.Col;
          break;
        case kLf:
          FlushRow(s.Row);
          // The frame never scrolls: below the last row comes the first.
          s.Row = (s.Row + 1) % kRows;
          break;
        case kVt:
          FlushRow(s.Row);
          s.Row = s.Row == 0 ? kLastRow : s.Row - 1;
          break;
        case kFf:
          s.Display->BeforeFrameReset();
          FrameReset();
          break;
        case kCr:
          s.Col = 0;
          break;
        case kCursorOn:
          s.Display->SetCursorShown(true);
          break;
        case kCursorOff:
          s.Display->SetCursorShown(false);
          break;
        case kEsc:
          s.EscapePending = true;
          break;
        case kHome:
          FlushRow(s.Row);
          s.Row = 0;
          s.Col = 0;
          break;
        default:
          break;  // unassigned controls and 80h-FAh
      }
    }
  }
  // Reached by characters, attributes and tabs alike. Filling the last column moves on at once, so
  // Col is a valid index again before the next byte.
  if (s.Col >= kCols) {
    FlushRow(s.Row);
    s.Col = 0;
    s.Row = (s.Row + 1) % kRows;
  }
  s.Display->PlaceCursor(s.Col, s.Row);
}

void ViewdataKey(uint16_t key) {
  uint16_t k = key;
  switch (k) {
    case key::Up:
      k = kVt;
      break;
    case key::Down:
      k = kLf;
      break;
    case key::Left:
      k = kBs;
      break;
    case key::Right:
      k = kHt;
      break;
    // The services' keypad: # is sent as the code the frame shows as #.
    case '#':
      k = 0x5F;
      break;
    case 0x5F:
      k = '#';
      break;
    case kPound:
      // The frame shows 23h as a pound sign (see TextAlphaPicture), so that is the code to send.
      k = '#';
      break;
    default:
      break;
  }
  if (k == kBs && !TermState.Backspace) k = kDel;
  // Keys with no 7-bit code are dropped here, after the mappings above had their chance.
  if (k >= 0x80) return;
  const uint8_t b = static_cast<uint8_t>(k);
  TermState.TermSend(std::string_view(reinterpret_cast<const char*>(&b), 1));
  // The echo takes the received-data path and so lands in the frame like any other byte.
  if (TermState.LocalEcho) TermChar(b);
}

// The CP437 picture of a character in text mode, where the Viewdata set differs from ASCII: 23h
// gives the pound sign 9Ch, and 5Fh gives 23h. DumpKeeps must know any new code above 7Fh, or logs
// will show a space for it.
uint8_t TextAlphaPicture(uint8_t code) {
  switch (code) {
    case 0x23:
      return 0x9C;
    case 0x5B:
      return 0x1B;
    case 0x5C:
      return 0xAB;
    case 0x5D:
      return 0x1A;
    case 0x5E:
      return 0x18;
    case 0x5F:
      return 0x23;
    case 0x60:
      return 0x2D;
    case 0x7B:
      return 0xAC;
    case 0x7C:
      return 0xBA;
    case 0x7D:
      return 0xAD;
    case 0x7E:
      return 0xF6;
    case 0x7F:
      return 0xDB;
    default:
      return code;
  }
}

// Approximates mosaics with CP437 blocks; the high digit picks the table and the low digit the
// entry. 23h gives k20[3] = DFh, the upper half block. Several mosaics share a picture, so the
// mapping cannot be reversed.
uint8_t TextMosaicPicture(uint8_t code) {
  static const uint8_t k20[16] = {0x20, 0x20, 0x20, 0xDF, 0xDC, 0xDD, 0xDF, 0xDF,
                                  0xDC, 0xDF, 0xDE, 0xDF, 0xDC, 0xDB, 0xDB, 0xDF};
  static const uint8_t k30[16] = {0x20, 0xDB, 0x20, 0xDB, 0xDD, 0xDD, 0xDB, 0xDB,
                                  0xDC, 0xDB, 0xDB, 0xDB, 0xDB, 0x10, 0xDB, 0xDB};
  static const uint8_t k60[16] = {0x20, 0x20, 0xDB, 0xDB, 0xDC, 0xDB, 0xDB, 0xDB,
                                  0xDE, 0xDB, 0xDE, 0xDE, 0xDB, 0xDB, 0x11, 0xDB};
  static const uint8_t k70[16] = {0xDC, 0xDB, 0xDB, 0xDB, 0xDC, 0xDD, 0xDB, 0xDB,
                                  0xDC, 0xDB, 0xDE, 0xDB, 0xDC, 0xDB, 0xDB, 0xDB};
  switch (code & 0xF0) {
    case 0x20:
      return k20[code & 0x0F];
    case 0x30:
      return k30[code & 0x0F];
    case 0x60:
      return k60[code & 0x0F];
    case 0x70:
      return k70[code & 0x0F];
    default:
      return code;  // 40h-5Fh: the character itself
  }
}

std::string DumpLine(const uint8_t* chars, int count) {
  std::string line;
  for (int i = 0; i < count; ++i) line += static_cast<char>(DumpKeeps(chars[i]) ? chars[i] : kSpace);
  // Trimmed after the replacement, so trailing graphics that became spaces go as well.
  TrimRight(line);
  return line;
}

// ---- the "Terminal" menu ----

namespace {
// The items depend on which graphics the machine can show.
const char kEgaItems[] =
    "  HIGH EGA GRAPHICS \\  LOW EGA GRAPHICS  \\  CGA GRAPHICS\\  ANSI-BBS\\  TELETYPE ";
// A backslash separates the items. Their first letters must differ within a menu, since
// TerminalMenu returns just that letter.
const char kCgaItems[] = "  CGA GRAPHICS      \\  ANSI-BBS\\  TELETYPE ";
const char kTextItems[] = "  ANSI-BBS          \\  TELETYPE ";
constexpr uint16_t kMenuLeft = 10, kMenuTop = 8, kMenuRight = 29;
}  // namespace

// Returns the first letter of the chosen item, or 0 when ListMenu gives no item. The line count is
// one more than the number of items: 2 items need 3, 5 need 6.
char TerminalMenu() {
  const char* menu = kTextItems;
  int lines = 3;
  if (GraphicsAdapter.ColourGraphicsPossible) {
    menu = GraphicsAdapter.EgaPresent ? kEgaItems : kCgaItems;
    lines = GraphicsAdapter.EgaPresent ? 6 : 4;
  }
  PushWindow();
  Window w = DefineColouredWindow(kMenuLeft, kMenuTop, kMenuRight, static_cast<uint16_t>(kMenuTop + lines),
                                  Bracketed("Terminal"), false, true);
  OpenWindow(w);
  const int item = ListMenu(1, menu, true, 0);
  DisposeWindow(w);
  PopWindow();
  if (item <= 0) return 0;
  // The item's hot letter: its first letter.
  const std::string items = menu;
  // Counts separators up to the chosen item, then skips its padding. For item 2 of the CGA menu
  // the first backslash makes n 2, and the next non-space is A.
  int n = 1;
  for (size_t i = 0; i < items.size(); ++i) {
    if (items[i] == '\\') {
      ++n;
    } else if (n == item && items[i] != ' ') {
      return items[i];
    }
  }
  return 0;
}

// Any letter but A selects TELETYPE. The terminal window is made current before ClrScr, so that
// the clearing applies to it.
void SwitchToTextEmulation(char letter) {
  if (IsWindowOpen(ViewdataWindow)) CloseWindow(ViewdataWindow);
  TermWindow->WrapOn = true;
  if (IsWindowOpen(TermWindow))
    UseWindow(TermWindow);
  else
    OpenWindow(TermWindow);
  ClrScr();
  if (letter == 'A')
    InitANSI(TermState.TermReceive);
  else
    InitTTY(TermState.TermReceive);
  DrawStatusLine();
}

}  // namespace viewdata
