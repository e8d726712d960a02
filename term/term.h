// The terminal module: one interface to the three emulations.
//
// Received bytes go to TermState.TermChar, typed keys to TermState.TermKey;
// the Init operations switch both (and TermReceive) to one emulation's
// procedures. Everything the emulations share lives here too: output with wrap
// and scroll into the current window (TermWindow or ViewdataWindow), the feed
// of scrolled-off lines into the flash-back buffer, RecentText and the error
// procedure.
//
// How an emulation plugs in
// -------------------------
// Each emulation other than TELETYPE provides an installer: a function that
// resets the emulation's own state and sets TermState.TermChar and
// TermState.TermKey to its procedures. It registers it with
// SetEmulationInstaller(kAnsiBbs, ...) or SetEmulationInstaller(kViewData, ...).
// InitANSI / InitViewData first do the common part of InitTTY (TerminalType,
// graphics flags off, TermReceive, colours, RecentText cleared), then call the
// registered installer; with none registered they install the TELETYPE
// procedures, so a session works whatever the entry's terminal type.
// Registration happens in InitTerm (RegisterEmulations() in term.cpp has one
// line per emulation), so the emulation's object file is always linked in;
// tests may call SetEmulationInstaller directly.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "screen/window.h"

constexpr uint8_t kTeletype = 0;
constexpr uint8_t kAnsiBbs = 1;
constexpr uint8_t kViewData = 2;

constexpr int kRecentTextSize = 255;

// Fetches the next received byte, waiting up to `waits` periods of 100 ms
// (0: do not wait). Returns false when none came.
using TermReceiveProc = std::function<bool(uint8_t& c, int waits)>;
// Sends bytes to the remote: typed keys and the emulations' replies.
using TermSendProc = std::function<void(std::string_view bytes)>;

struct TermStateRec {
  uint8_t TerminalType = kTeletype;
  std::function<void(uint8_t c)> TermChar;
  std::function<void(uint16_t key)> TermKey;
  TermReceiveProc TermReceive;
  TermSendProc TermSend;
  std::function<void(const std::string& message)> TermErrProc;
  bool StripBit7 = false;
  bool DestBS = true;
  bool AddLF = false;
  bool LocalEcho = false;
  bool Backspace = true;   // the remote uses BS (08h); false: DEL (7Fh)
  uint16_t CharDelay = 7;  // ms; 999 means 100 ms
  uint16_t LineDelay = 100;
  uint16_t ScreenRows = 24;
  bool CgaGraphics = false;
  bool EgaGraphics = false;
  // The board sends UTF-8 (term/utf8.h); false: CP437 bytes as they come.
  bool Utf8 = false;
  // A terminal session runs. The session sets it; it lives here because
  // scripts and the capture menu look at it too.
  bool InSession = false;
  // Oldest first, upper-cased, a CR recorded as '|'; always kRecentTextSize long.
  std::string RecentText = std::string(kRecentTextSize, ' ');
};
extern TermStateRec TermState;

// The session windows (unframed): TermWindow 1-80 x 1-24, ViewdataWindow
// 1-40 x 1-24 (both light grey on black), StatusWindow row 25 (black on light
// grey). Created by CreateSessionWindows when the main menu is first shown;
// disposed by DisposeSessionWindows in the exit sequence.
extern Window TermWindow;
extern Window ViewdataWindow;
extern Window StatusWindow;
void CreateSessionWindows();
void DisposeSessionWindows();

// Module initialisation: the initial values above; TermChar, TermKey and
// TermReceive stop the program until an Init runs, TermErrProc until the main
// program installs one; TermSend is the serial port until someone installs
// another. Registers the emulations (see top of file).
void InitTerm();

// The three switches. `receive` is the serial driver's ReceiveByte in a session.
void InitTTY(TermReceiveProc receive);
void InitANSI(TermReceiveProc receive);
void InitViewData(TermReceiveProc receive);

// Registration point for the ANSI-BBS and VIEWDATA emulations (see top).
void SetEmulationInstaller(uint8_t terminal_type, std::function<void()> installer);

// Installs the TELETYPE TermChar/TermKey (also the fallback of the other Inits).
void InstallTeletypeProcs();
// The TELETYPE procedures themselves.
void TeletypeChar(uint8_t c);
void TeletypeKey(uint16_t key);

// Through the procedure variables; a UTF-8 board's text is decoded first.
bool DecodesUtf8();
void Utf8TermChar(uint8_t c);
inline void TermChar(uint8_t c) {
  if (TermState.Utf8 && DecodesUtf8())
    Utf8TermChar(c);
  else
    TermState.TermChar(c);
}
// Received bytes in one go, as TermChar byte by byte would show them.
void TermChars(const uint8_t* bytes, size_t n);
// CP437 bytes to the emulation in one go: the ANSI-BBS and TELETYPE
// procedures write runs of printable bytes a row at a time; any other
// TermChar gets the bytes one by one.
void EmulationChars(const uint8_t* bytes, size_t n);
inline void TermKey(uint16_t key) { TermState.TermKey(key); }
inline bool TermReceive(uint8_t& c, int waits) { return TermState.TermReceive(c, waits); }
inline void TermErrProc(const std::string& message) { TermState.TermErrProc(message); }

// Screen output shared by the emulations (current window, absolute positions).
// Writes c at the cursor in the current colours and advances (no advance past
// the right edge without wrap).
void PutChar(uint8_t c);
// PutChar, AddRecentText and LogChar for each of bytes[0..n) (each printable
// once masked with `mask`), as many as go on the cursor's row at once;
// returns how many were shown (at least one).
size_t ShowPrintableRun(const uint8_t* bytes, size_t n, uint8_t mask);
inline bool Printable(uint8_t c) { return c >= 0x20 && c != 0x7F; }
// Moves the cursor; beyond the right edge wraps to the next row, beyond the
// bottom scrolls the window up one line (feeding flash-back first).
void GotoScroll(int col, int row);
void NewLine();
// Copies the screen into the flash-back buffer, then clears the window.
void ClearTerminal();
// The TELETYPE handling of HT, also used by ANSI-BBS.
void TabForward();
// The 500 Hz / 200 ms tone of BEL, sounded without waiting for it.
void TermBell();

// RecentText: the last kRecentTextSize received characters.
void ClearRecentText();
// Records one received character: NUL ignored, BS removes the newest, CR
// becomes '|', others are upper-cased (a..z only) and appended.
void AddRecentText(uint8_t c);
// Upper-cases `text`; if RecentText contains it, clears RecentText and returns true.
bool RecentTextContains(const std::string& text);

// The status line and the clock display live in term/status.h.
