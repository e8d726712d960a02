// The terminal front end: the PC's screen drawn with ncursesw in a UTF-8
// terminal (CP437 glyphs as Unicode, 16 colours, blink), and the terminal's
// input decoded into BIOS keystrokes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/pc.h"

namespace platform {

// The Unicode glyph of a CP437 code (control codes as their pictures).
char32_t Cp437ToUnicode(uint8_t c);
// The CP437 code of a Unicode character; 0 when it has none.
uint8_t UnicodeToCp437(char32_t u);

// Turns the bytes a terminal sends into BIOS keys (character, scan code).
// Decode takes complete keys from the front of `pending`; an escape sequence
// that may still be arriving stays there unless `flush` is set (no more bytes
// came within the escape wait), when a lone ESC becomes the Esc key.
// Typed characters are their CP437 codes; one with no CP437 form gives no
// key and is counted in `unmapped` (so the front end can ring the bell).
std::vector<BiosKey> DecodeTerminalKeys(std::string& pending, bool flush, int* unmapped = nullptr);

// How long an ESC waits for the rest of a sequence before it is the Esc key.
constexpr int kEscapeWaitMs = 25;

// Creates the terminal front end on standard input/output (or other terminal
// descriptors, for tests); $TERM names the terminal. On failure (no terminal)
// returns nullptr and sets error.
std::unique_ptr<FrontEnd> MakeTerminalFrontEnd(std::string* error, int in_fd = 0, int out_fd = 1);

}  // namespace platform
