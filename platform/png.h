// Pictures of the screen as PNG files (8-bit RGB, written with zlib).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/pixels.h"

namespace platform {

// Encodes width x height pixels of 0xRRGGBB as a PNG file image.
std::string EncodePng(int width, int height, const std::vector<uint32_t>& rgb);
// The pixel screen as light, one pixel a pixel, in the blink's on phase.
std::vector<uint32_t> PixelScreenRgb(const PixelScreen& s, int& width, int& height);
// Writes the pixel screen to `path` (through a temporary file); false with
// the DOS error set when it cannot be written.
bool WritePixelScreenPng(const std::string& path);
// The screen as shown (a graphics mode's pixels, or the text screen in the
// window's 8 x 16 glyphs) as SNAPnnnn.PNG in `dir`, the first number free:
// nothing is replaced. The name written, or "" when it could not be.
std::string SaveScreenPicture(const std::string& dir);

}  // namespace platform
