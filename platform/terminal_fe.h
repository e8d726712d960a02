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

// The wait of a front end that reads keys from a terminal. read(ms) polls the
// input for up to ms and tells whether the wake pipe fired; deliver() moves
// the decoded keys into `keys`. Returns on new keys, a wake-up or the time-out;
// bytes still pending (an escape sequence on its way, or a lone Esc) hold it
// for at most the escape wait after they came, even past the time-out.
template <class Now, class Read, class Deliver>
void WaitForTerminalKeys(int timeout_ms, KeyboardBuffer& keys, const std::string& pending,
                         const uint64_t& pending_since, Now now_ms, Read read, Deliver deliver) {
  const uint64_t end = now_ms() + static_cast<uint64_t>(timeout_ms > 0 ? timeout_ms : 0);
  // A wake-up that came before this wait still counts: the program has work.
  bool woken = read(0);
  for (;;) {
    // Only newly arrived keys end the wait: keys left in the buffer by a
    // caller that is pausing must not turn its sleep into a spin.
    const int before = keys.Count();
    deliver();
    if (keys.Count() > before || woken) return;
    const uint64_t now = now_ms();
    if (!pending.empty()) {
      const uint64_t esc_end = pending_since + kEscapeWaitMs;
      woken = read(esc_end > now ? static_cast<int>(esc_end - now) : 0);
      continue;
    }
    if (now >= end) return;
    woken = read(static_cast<int>(end - now));
  }
}

// Creates the terminal front end on standard input/output (or other terminal
// descriptors, for tests); $TERM names the terminal. On failure (no terminal)
// returns nullptr and sets error.
std::unique_ptr<FrontEnd> MakeTerminalFrontEnd(std::string* error, int in_fd = 0, int out_fd = 1);

}  // namespace platform
