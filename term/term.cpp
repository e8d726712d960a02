/*
 * Passes received bytes and typed keys to the active emulation, and gives the emulations their
 * common output, scrolling and recent-text history. InitTerm has to run first: it sets handlers
 * that stop the program and registers the installers, and a later Init call puts real handlers in
 * place. Received blocks enter at TermChars and go on to EmulationChars, which picks a path by
 * runs or by single bytes. Output works on the cursor and the bounds in ScreenState, and a row is
 * saved to the flash-back buffer before a scroll.
 */
#include "term/term.h"

#include <algorithm>
#include <array>

#include "platform/pc.h"
#include "serial/serial.h"
#include "term/ansi.h"
#include "term/capture.h"
#include "term/flashback.h"
#include "term/utf8.h"
#include "term/viewdata.h"
#include "util/text.h"

TermStateRec TermState;
Window TermWindow = nullptr;
Window ViewdataWindow = nullptr;
Window StatusWindow = nullptr;

namespace {

const char kNotInitialised[] = "Call InitANSI, InitTTY or InitViewData before using Term procedures.";
const char kNoErrProc[] = "TermErrProc has not been assigned!";

constexpr uint8_t kNul = 0x00, kBel = 0x07, kBs = 0x08, kHt = 0x09, kLf = 0x0A, kFf = 0x0C, kCr = 0x0D,
                  kDel = 0x7F;
constexpr uint16_t kDeleteKey = 256 + 0x53;
constexpr uint8_t kFirstViewdataCommand = 0xFB;

struct ModuleRec {
  // Indexed by terminal type. RegisterEmulations leaves the TELETYPE slot empty, because InitTTY
  // installs those procedures directly.
  std::array<std::function<void()>, 3> installers;
};
ModuleRec Module;

void RegisterEmulations() {
  // One line per emulation.
  SetEmulationInstaller(kAnsiBbs, ansi::InstallAnsiProcs);
  SetEmulationInstaller(kViewData, viewdata::InstallViewdataProcs);
}

// The part every Init shares.
void InitCommon(uint8_t type, TermReceiveProc receive) {
  TermState.TerminalType = type;
  TermState.CgaGraphics = false;
  TermState.EgaGraphics = false;
  TermState.TermReceive = std::move(receive);
  SetColours(7, 0);
  // Text received under the previous emulation must not satisfy a later RecentTextContains.
  ClearRecentText();
  ResetUtf8Decoder();
}

void InitWith(uint8_t type, TermReceiveProc receive) {
  InitCommon(type, std::move(receive));
  // An empty slot tests false; calling it would throw std::bad_function_call.
  if (Module.installers[type]) {
    Module.installers[type]();
    return;
  }
  InstallTeletypeProcs();
  // The session gives a VIEWDATA emulation its command codes (FBh-FFh) through
  // TermChar; TELETYPE standing in for it must not show them.
  if (type == kViewData)
    TermState.TermChar = [](uint8_t c) {
      if (c < kFirstViewdataCommand) TeletypeChar(c);
    };
}

int WinLeft() { return ScreenState.WinLeft; }
int WinRight() { return ScreenState.WinRight; }
int WinBottom() { return ScreenState.WinBottom; }

}  // namespace

void InitTerm() {
  TermState = TermStateRec{};
  TermState.TermChar = [](uint8_t) { platform::Fatal(kNotInitialised); };
  TermState.TermKey = [](uint16_t) { platform::Fatal(kNotInitialised); };
  TermState.TermReceive = [](uint8_t&, int) -> bool { platform::Fatal(kNotInitialised); };
  TermState.TermErrProc = [](const std::string&) { platform::Fatal(kNoErrProc); };
  TermState.TermSend = [](std::string_view bytes) { SendBytes(bytes); };
  // The table is emptied before the registration, which would otherwise be lost.
  Module = ModuleRec{};
  RegisterEmulations();
}

// Types beyond the table are ignored. A new installer replaces the old one and takes effect at the
// next Init of that type.
void SetEmulationInstaller(uint8_t terminal_type, std::function<void()> installer) {
  if (terminal_type < Module.installers.size()) Module.installers[terminal_type] = std::move(installer);
}

void InitTTY(TermReceiveProc receive) {
  InitCommon(kTeletype, std::move(receive));
  InstallTeletypeProcs();
}
void InitANSI(TermReceiveProc receive) { InitWith(kAnsiBbs, std::move(receive)); }
void InitViewData(TermReceiveProc receive) { InitWith(kViewData, std::move(receive)); }

void InstallTeletypeProcs() {
  TermState.TermChar = TeletypeChar;
  TermState.TermKey = TeletypeKey;
}

// ---- session windows ----

void CreateSessionWindows() {
  // The null tests let this be called again without replacing windows that exist;
  // DisposeSessionWindows sets the pointers back to null, so they can be made anew.
  if (!TermWindow) TermWindow = DefineWindow(1, 1, 80, 24, 7, 0, 7, 0, "", "", true, false);
  if (!ViewdataWindow) ViewdataWindow = DefineWindow(1, 1, 40, 24, 7, 0, 7, 0, "", "", true, false);
  if (!StatusWindow) StatusWindow = DefineWindow(1, 25, 80, 25, 0, 7, 0, 7, "", "", false, false);
}

void DisposeSessionWindows() {
  for (Window* w : {&TermWindow, &ViewdataWindow, &StatusWindow}) {
    if (*w) DisposeWindow(*w);
    *w = nullptr;
  }
}

// ---- output ----

void PutChar(uint8_t c) {
  const int x = platform::WhereX(), y = platform::WhereY();
  const platform::Cell cell{c, static_cast<uint8_t>(ScreenState.Attribute)};
  platform::PutCells(x, y, &cell, 1);
  // The cell is written before the cursor moves. With wrap, a character in the last column moves
  // the cursor to the next row at once; without it the cursor stays, and the next character
  // overwrites this one.
  if (ScreenState.Wrap || x < WinRight()) GotoScroll(x + 1, y);
}

// Ends in the same state as sending the bytes singly, but writes the cells in one call. The caller
// repeats it with the rest, as a run stops at the right edge.
size_t ShowPrintableRun(const uint8_t* bytes, size_t n, uint8_t mask) {
  const int x = platform::WhereX(), y = platform::WhereY();
  const int right = WinRight();
  if (n == 0) return 0;
  // Off the window's cells (below a scrolling region each character scrolls
  // it): one at a time.
  if (x < WinLeft() || x > right || right > platform::kScreenCols || y < 1 ||
      y > WinBottom() || y > platform::kScreenRows) {
    const uint8_t c = static_cast<uint8_t>(bytes[0] & mask);
    PutChar(c);
    AddRecentText(c);
    LogChar(c);
    return 1;
  }
  // From column 75 with the right edge at 80, a run of 20 bytes shows 6 and leaves 14 to the
  // caller.
  const size_t k = std::min<size_t>(n, static_cast<size_t>(right - x + 1));
  platform::Cell cells[platform::kScreenCols];
  char text[platform::kScreenCols];
  uint8_t shown[platform::kScreenCols];
  const uint8_t attr = static_cast<uint8_t>(ScreenState.Attribute);
  for (size_t i = 0; i < k; ++i) {
    const uint8_t c = static_cast<uint8_t>(bytes[i] & mask);
    cells[i] = platform::Cell{c, attr};
    shown[i] = c;
    text[i] = UpperChar(static_cast<char>(c));
  }
  platform::PutCells(x, y, cells, static_cast<int>(k));
  std::string& r = TermState.RecentText;
  if (r.size() != kRecentTextSize) r.resize(kRecentTextSize, ' ');
  // The history moves left by k and the new characters fill the gap at its end. k is at most one
  // screen row, well under the 255 characters held, so the iterators stay in range.
  std::move(r.begin() + static_cast<std::ptrdiff_t>(k), r.end(), r.begin());
  std::copy_n(text, k, r.end() - static_cast<std::ptrdiff_t>(k));
  // One character at a time the cursor moves after each but the one written
  // in the last column, which wraps (or stays, without wrap).
  const int last = x + static_cast<int>(k) - 1;
  if (last < right)
    platform::GotoXY(last + 1, y);
  else if (ScreenState.Wrap)
    GotoScroll(right + 1, y);
  else
    platform::GotoXY(right, y);
  // Last: a failed capture reports itself, and the report may use the screen.
  if (LogsChars()) LogRun(shown, k);
  return k;
}

namespace {

// Cuts the block into printable runs and single control bytes. The test uses the masked byte, so
// with StripBit7 a byte such as 8Dh ends a run and is handled as CR.
void TeletypeRun(const uint8_t* bytes, size_t n) {
  const uint8_t mask = TermState.StripBit7 ? 0x7F : 0xFF;
  size_t i = 0;
  while (i < n) {
    size_t j = i;
    while (j < n && Printable(static_cast<uint8_t>(bytes[j] & mask))) ++j;
    while (i < j) i += ShowPrintableRun(bytes + i, j - i, mask);
    if (i < n) TeletypeChar(bytes[i++]);
  }
}

}  // namespace

void TermChars(const uint8_t* bytes, size_t n) {
  if (DecodesUtf8())
    Utf8TermChars(bytes, n);
  else
    EmulationChars(bytes, n);
}

void EmulationChars(const uint8_t* bytes, size_t n) {
  using Proc = void (*)(uint8_t);
  const Proc* proc = TermState.TermChar.target<Proc>();
  if (proc != nullptr && *proc == ansi::AnsiTermChar) {
    ansi::AnsiTermChars(bytes, n);
  } else if (proc != nullptr && *proc == TeletypeChar) {
    TeletypeRun(bytes, n);
  } else {
    for (size_t i = 0; i < n; ++i) TermState.TermChar(bytes[i]);
  }
}

void GotoScroll(int col, int row) {
  // The wrap is settled first because it can itself pass the bottom. In a window of 80 x 24, (81,
  // 24) becomes (1, 25), which scrolls one line and leaves the cursor at (1, 24).
  if (col > WinRight()) {
    col = WinLeft();
    ++row;
  }
  if (row > WinBottom()) {
    // Has to come before the scroll, which overwrites row 1 when the window starts there.
    PushFlashBackLine(1);
    platform::ScrollRect(ScreenState.WinLeft, ScreenState.WinTop, ScreenState.WinRight, ScreenState.WinBottom,
                         1, static_cast<uint8_t>(ScreenState.Attribute));
    // However far below the bottom the row was, the window scrolls one line.
    row = WinBottom();
  }
  platform::GotoXY(col, row);
}

void NewLine() { GotoScroll(WinLeft(), platform::WhereY() + 1); }

void ClearTerminal() {
  // The copy must be taken before ClrScr wipes the rows.
  PushFlashBackScreen();
  ClrScr();
}

void TabForward() {
  // The capture and the printer get the spaces the cursor moved over.
  const int right = WinRight();
  // The first blank is written without looking at the column, so a cursor already on a tab stop
  // moves on to the next: from 9 to 17.
  if (platform::WhereX() < right) {
    PutChar(' ');
    LogChar(' ');
  }
  for (;;) {
    const int x = platform::WhereX();
    if ((x - 1) % 8 == 0) break;
    // Without wrap PutChar no longer moves the cursor at the right edge, so the loop must end
    // there. With wrap the blank at column 80 leads to column 1, which is a tab stop and ends it.
    if (ScreenState.Wrap ? x > right : x >= right) break;
    PutChar(' ');
    LogChar(' ');
  }
}

void TermBell() { platform::Ring(500, 200); }

// ---- RecentText ----

void ClearRecentText() { TermState.RecentText.assign(kRecentTextSize, ' '); }

void AddRecentText(uint8_t c) {
  std::string& r = TermState.RecentText;
  if (r.size() != kRecentTextSize) r.resize(kRecentTextSize, ' ');
  if (c == kNul) return;
  if (c == kBs) {
    // Shifting right drops the newest character, and a blank comes in at the oldest end to keep
    // the length.
    std::move_backward(r.begin(), r.end() - 1, r.end());
    r[0] = ' ';
    return;
  }
  if (c == kCr) c = '|';
  c = static_cast<uint8_t>(UpperChar(static_cast<char>(c)));
  std::move(r.begin() + 1, r.end(), r.begin());
  r.back() = static_cast<char>(c);
}

bool RecentTextContains(const std::string& text) {
  // The history is kept in upper case, so the copy must be too. A CR is found only as '|'.
  std::string upper = text;
  UpperCase(upper);
  if (TermState.RecentText.find(upper) == std::string::npos) return false;
  // Clearing keeps one arrival of the text from being reported twice.
  ClearRecentText();
  return true;
}

// ---- TELETYPE ----

void TeletypeChar(uint8_t c) {
  if (TermState.StripBit7) c &= 0x7F;
  if (c >= 0x20 && c != kDel) {
    PutChar(c);
    AddRecentText(c);
    LogChar(c);
    return;
  }
  // DEL is dropped when the remote uses BS; otherwise it continues below as a backspace.
  if (c == kDel) {
    if (TermState.Backspace) return;
    c = kBs;
  }
  switch (c) {
    case kBel:
      TermBell();
      break;
    case kBs: {
      const int x = platform::WhereX(), y = platform::WhereY();
      if (x > WinLeft()) {
        if (TermState.DestBS) {
          const platform::Cell blank{' ', static_cast<uint8_t>(ScreenState.Attribute)};
          platform::PutCells(x - 1, y, &blank, 1);
        }
        platform::GotoXY(x - 1, y);
      }
      // The history loses a character even at the left edge, where the cursor stays.
      AddRecentText(kBs);
      break;
    }
    case kHt:
      TabForward();
      break;
    case kLf:
      // With AddLF the CR has already started a new line, so a CR LF pair advances one row instead
      // of two.
      if (!TermState.AddLF) GotoScroll(platform::WhereX(), platform::WhereY() + 1);
      break;
    case kFf:
      ClearTerminal();
      // The form feed goes to the log as a line end.
      LogChar(kCr);
      break;
    case kCr:
      if (TermState.AddLF)
        NewLine();
      else
        platform::GotoXY(WinLeft(), platform::WhereY());
      AddRecentText(kCr);
      LogChar(kCr);
      break;
    default:
      break;
  }
}

void TeletypeKey(uint16_t key) {
  // Comes before the test for extended keys, which would otherwise discard Delete, code 153h.
  if (key == kDeleteKey) key = kDel;
  if (key == kBs && !TermState.Backspace) key = kDel;
  // FFh is still a character (the no-break space); only 256 and up are
  // extended keys.
  if (key > 0xFF) return;
  const uint8_t b = static_cast<uint8_t>(key);
  TermState.TermSend(TypedCharBytes(b));
  // The echo goes straight to the emulation's procedure with the single typed byte, past the UTF-8
  // decoder that received text may go through.
  if (TermState.LocalEcho) TermState.TermChar(b);
}
