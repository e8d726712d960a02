// Capture file and printer logging: the two copies of received text that the
// emulations feed through LogChar.
//
// Only printable characters and CR (written as CR LF) reach either copy, so a
// capture file is plain text whatever the remote sent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The capture file is written through a buffer of this size, as it always
// was: a crash loses at most this much.
constexpr size_t kCaptureBufferSize = 2054;
// The printer line is 80 columns wide: a longer line goes on on the next.
constexpr uint16_t kPrinterColumns = 80;

struct CaptureStateRec {
  bool CaptureOpen = false;
  bool CaptureSuspended = false;
  std::string CaptureName;  // the name under which the file was last opened
  bool PrinterLogging = false;
  uint16_t PrinterColumn = 0;  // characters sent since the last line end
};
extern CaptureStateRec Capture;

// Resets the module (closes nothing: start-up and test fixtures).
void InitCapture();

// Copies one received character to the printer and the capture file.
void LogChar(uint8_t c);
// The same for a cell drawn as a glyph (a UTF-8 board's arrow is 18h): it is
// kept as the screen shows it, not taken for a control code.
void LogGlyph(uint8_t c);
void LogCell(uint8_t c, bool printable);
// LogChar for each of chars[0..n), all printable: the capture file takes the
// run in one piece.
void LogRun(const uint8_t* chars, size_t n);
// Whether LogChar does anything now (a printer log or an open capture).
bool LogsChars();

// Opens the capture file for appending (creates it when absent). An empty name
// reopens the remembered one and keeps a suspension.
bool OpenCapture(const std::string& name);
// Flushes and closes the capture file; false (CaptureOpen kept) when that fails.
bool CloseCapture();
void SetCaptureSuspended(bool suspended);
// Switches printer logging; writes a line end to the printer either way.
void SetPrinterLogging(bool on);

// The messages the terminal module reports through TermErrProc.
inline const std::string kPrinterFailedText = "Printer not responding - Printer logging cancelled!";
inline const std::string kCaptureFailedText = "Capture failed - Suspending capture!";
