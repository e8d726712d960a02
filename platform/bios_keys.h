// BIOS keystrokes (character and scan code) of the PC keyboard, shared by
// the front ends that decode a terminal's or a window system's keys.
#pragma once

#include <cstdint>

#include "platform/pc.h"

namespace platform {

// Modifier bits (an xterm sequence parameter less one).
constexpr int kShift = 1, kAlt = 2, kCtrl = 4;

enum class Nav { kUp, kDown, kLeft, kRight, kHome, kEnd, kPgUp, kPgDn, kIns, kDel };

// Scan code of a printable ASCII character's key on the US keyboard.
uint8_t AsciiScan(uint8_t c);
// An extended key: character 0 and the scan code.
BiosKey Ext(uint8_t scan);
// F1..F12 with Shift, Ctrl or Alt.
BiosKey FunctionKey(int n, int mods);
// The cursor block with Ctrl or Alt.
BiosKey NavKey(Nav k, int mods);
// A letter, digit, '-' or '=' with Alt; false when the BIOS has no code.
bool AltKey(uint8_t c, BiosKey& out);
// A single character below 80h (controls included) as a key.
BiosKey PlainKey(uint8_t c);

}  // namespace platform
