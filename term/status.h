// The status line on row 25 and the elapsed-time clock display in it.
//
// The session owns the flag StatusLineOn (it decides when the line shows); it
// lives here because the status line and the clock read it on every draw.
#pragma once

#include <cstdint>
#include <string>

struct StatusLineRec {
  bool StatusLineOn = false;
  // Carrier was present when the port was opened: a direct cable, shown as
  // "Null Modem" in place of the entry name.
  bool DirectConnection = false;
  // The last clock text written (hh:mm:ss plus " *" or two spaces).
  std::string ClockText = "00:00:00  ";
  // A script runs: the line starts " Script " instead of " Online ".
  bool ScriptRunning = false;
};
extern StatusLineRec StatusLine;

void InitStatusLine();

// The text of row 25 from column 1 up to the last B3h (the rest is cleared).
std::string StatusLineText();
// "1200-8-N-1" style: speed, data bits, parity letter, stop bits.
std::string LineSettingsText(uint32_t speed, int data_bits, int parity, int stop_bits);

// Redraws row 25 when StatusLineOn.
void DrawStatusLine();
// Shows (on) or removes (off) the status line, moving the bottom of TermWindow.
void SetStatusLine(bool on);

// The clock display, installed as ClockCallback during a session: writes the
// elapsed time at column 70 of row 25 when the status line is on and the text
// screen is in use.
void StatusClock(uint16_t hours, uint16_t minutes, uint16_t seconds);
