// The graphics modes of the PC's colour adapters, as a frame buffer.
//
// Video modes 10h (640 x 350, 16 colours), 0Dh (320 x 200, 16 colours) and 4
// (320 x 200, 4 colours) keep one byte per pixel: the colour value the
// program wrote. What a value looks like is decided only when a front end
// turns the buffer into light (PixelRgb): through the sixteen EGA palette
// registers with blinking, or through the CGA palette. Every access is
// bounds-checked; nothing outside the screen is ever written.
//
// Unlike the EGA, a 16-colour value may carry bits 4-6: with blinking on, a
// value with bit 3 shows in the off phase the register of its low three bits
// exclusive-or those, so each pixel can flash to a colour of its own instead
// of one register per colour for the whole screen.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace platform {

constexpr uint8_t kModeText80 = 3;
constexpr uint8_t kModeCga320 = 4;
constexpr uint8_t kModeEga320 = 0x0D;
constexpr uint8_t kModeEga640 = 0x10;

struct PixelScreen {
  uint8_t mode = kModeText80;
  int width = 0;  // 0 in a text mode
  int height = 0;
  std::vector<uint8_t> px;  // width * height colour values
  // EGA attribute -> one of the sixteen PC colours.
  std::array<uint8_t, 16> palette{};
  // EGA: attribute bit 3 blinks instead of giving a bright colour.
  bool blink = false;
  int cga_palette = 1;
  // Bumped on every change, so a front end can skip an unchanged frame.
  uint64_t generation = 0;
  bool Graphics() const { return width > 0; }
  int Colours() const { return mode == kModeCga320 ? 4 : 16; }
};

PixelScreen& GetPixels();

// The BIOS mode set for the pixel side: a graphics mode clears the buffer and
// resets the palette registers; a text mode drops the buffer.
void SetPixelMode(uint8_t mode);

// The plotting operations.
void PutPixel(int x, int y, uint8_t colour);
// -1 outside the screen.
int GetPixel(int x, int y);
// Clipped to the screen.
void HLine(int x1, int y, int x2, uint8_t colour);
void FillRect(int x1, int y1, int x2, int y2, uint8_t colour);

// Video BIOS services of the graphics modes.
void SetPaletteRegister(int reg, uint8_t colour);
void SetBlinking(bool on);
void SetCgaPalette(int palette);
// Character output in a graphics mode: `count` copies of a glyph (rows of 8
// pixels, bit 7 leftmost, `height` rows) from text column `col`, text line
// `line` (0-based). Attribute bit 7 combines the glyph's pixels with the
// screen by exclusive-or; otherwise set pixels take the colour and clear ones
// become 0.
void WriteGlyph(int col, int line, const uint8_t* rows, int height, uint8_t attr, int count);

// Half a blink cycle, as the PC's attribute blink (about 1.9 Hz), and the
// phase at a time of the monotonic clock.
constexpr uint64_t kBlinkHalfMs = 267;
inline bool BlinkPhaseOn(uint64_t now_ms) { return (now_ms / kBlinkHalfMs) % 2 == 0; }
inline int MsToNextBlinkPhase(uint64_t now_ms) { return static_cast<int>(kBlinkHalfMs - now_ms % kBlinkHalfMs) + 1; }
// Whether a graphics mode's picture changes with the blink phase.
bool PixelsBlink(const PixelScreen& s);

// The PC colour (0-15) of a pixel value; `blink_on` is the phase of the
// blinking.
int PixelColour(const PixelScreen& s, uint8_t value, bool blink_on);
// The same as 0xRRGGBB.
uint32_t PixelRgb(const PixelScreen& s, uint8_t value, bool blink_on);
// The sixteen PC colours as 0xRRGGBB.
uint32_t PcColourRgb(int colour);

}  // namespace platform
