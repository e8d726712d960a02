#include "platform/pixels.h"

#include <algorithm>

#include "platform/pc.h"

namespace platform {

namespace {

PixelScreen Screen;

// The PC's sixteen colours (the EGA's default palette).
constexpr uint32_t kPcRgb[16] = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA,
                                 0xAA5500, 0xAAAAAA, 0x555555, 0x5555FF, 0x55FF55, 0x55FFFF,
                                 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};
// The two CGA palettes of mode 4 (bright, as the BIOS leaves them); entry 0 is
// the background, black here.
constexpr uint8_t kCgaColours[2][4] = {{0, 10, 12, 14}, {0, 11, 13, 15}};

// The front ends are told through the video generation, which every draw
// looks at.
void Changed() {
  ++Screen.generation;
  Touch();
}

bool Inside(int x, int y) { return x >= 0 && y >= 0 && x < Screen.width && y < Screen.height; }

// A 16-colour value keeps its flash colour in bits 4-6 (see PixelColour).
uint8_t Mask(uint8_t colour) { return static_cast<uint8_t>(colour & (Screen.Colours() == 4 ? 3 : 0x7F)); }

}  // namespace

PixelScreen& GetPixels() { return Screen; }

void SetPixelMode(uint8_t mode) {
  Screen.mode = mode;
  switch (mode) {
    case kModeEga640:
      Screen.width = 640;
      Screen.height = 350;
      break;
    case kModeEga320:
    case kModeCga320:
      Screen.width = 320;
      Screen.height = 200;
      break;
    default:
      Screen.width = Screen.height = 0;
      break;
  }
  Screen.px.assign(static_cast<size_t>(Screen.width) * Screen.height, 0);
  // Each register starts out naming its own colour. The CGA palette choice is not reset here.
  for (int i = 0; i < 16; ++i) Screen.palette[i] = static_cast<uint8_t>(i);
  Screen.blink = false;
  Changed();
}

void PutPixel(int x, int y, uint8_t colour) {
  if (!Inside(x, y)) return;
  Screen.px[static_cast<size_t>(y) * Screen.width + x] = Mask(colour);
  Changed();
}

int GetPixel(int x, int y) {
  if (!Inside(x, y)) return -1;
  return Screen.px[static_cast<size_t>(y) * Screen.width + x];
}

// Both ends are included and clipped to the screen. Reversed ends draw nothing; they are not
// swapped.
void HLine(int x1, int y, int x2, uint8_t colour) {
  if (y < 0 || y >= Screen.height) return;
  x1 = std::max(x1, 0);
  x2 = std::min(x2, Screen.width - 1);
  if (x1 > x2) return;
  uint8_t* row = &Screen.px[static_cast<size_t>(y) * Screen.width];
  std::fill(row + x1, row + x2 + 1, Mask(colour));
  Changed();
}

void FillRect(int x1, int y1, int x2, int y2, uint8_t colour) {
  for (int y = std::max(y1, 0); y <= y2 && y < Screen.height; ++y) HLine(x1, y, x2, colour);
}

void SetPaletteRegister(int reg, uint8_t colour) {
  if (reg < 0 || reg > 15) return;
  Screen.palette[reg] = colour & 0x0F;
  Changed();
}

void SetBlinking(bool on) {
  Screen.blink = on;
  Changed();
}

void SetCgaPalette(int palette) {
  Screen.cga_palette = palette & 1;
  Changed();
}

void WriteGlyph(int col, int line, const uint8_t* rows, int height, uint8_t attr, int count) {
  if (!Screen.Graphics()) return;
  const bool xor_mode = (attr & 0x80) != 0;
  const uint8_t colour = Mask(attr);
  for (int n = 0; n < count; ++n) {
    const int x0 = (col + n) * 8;
    if (x0 >= Screen.width) break;
    for (int r = 0; r < height; ++r) {
      const int y = line * height + r;
      if (y < 0 || y >= Screen.height) continue;
      uint8_t* p = &Screen.px[static_cast<size_t>(y) * Screen.width + x0];
      const int w = std::min(8, Screen.width - x0);
      for (int b = 0; b < w; ++b) {
        const bool set = (rows[r] & (0x80 >> b)) != 0;
        if (xor_mode) {
          // Clear bits leave the background alone, and drawing the same glyph again in this mode
          // restores the old pixels.
          if (set) p[b] = Mask(static_cast<uint8_t>(p[b] ^ colour));
        } else {
          p[b] = set ? colour : 0;
        }
      }
    }
  }
  Changed();
}

uint32_t PcColourRgb(int colour) { return kPcRgb[colour & 0x0F]; }

bool PixelsBlink(const PixelScreen& s) {
  if (!s.Graphics() || !s.blink || s.mode == kModeCga320) return false;
  return std::any_of(s.px.begin(), s.px.end(), [](uint8_t p) { return (p & 8) != 0; });
}

int PixelColour(const PixelScreen& s, uint8_t value, bool blink_on) {
  if (s.mode == kModeCga320) return kCgaColours[s.cga_palette & 1][value & 3];
  // With blinking on, attribute bit 3 shows the colour of the attribute
  // without it in the off phase, exclusive-ored with the pixel's own flash
  // bits.
  if (s.blink && (value & 8) && !blink_on) return s.palette[(value & 7) ^ (value >> 4 & 7)];
  return s.palette[value & 0x0F];
}

uint32_t PixelRgb(const PixelScreen& s, uint8_t value, bool blink_on) {
  return kPcRgb[PixelColour(s, value, blink_on)];
}

}  // namespace platform
