// The PC's code-page-437 character sets (8 x 8, 8 x 14, 8 x 16), as the video
// BIOS keeps them.
//
// The glyphs come at run time from the console fonts that Debian's
// console-setup-linux installs (PC Screen Font files with a Unicode table):
// each code-page-437 character is looked up by its Unicode value in a list of
// fonts of the right height. A few shapes those fonts lack (some block
// elements and arrows) are drawn here, since they are plain geometry.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace platform {

struct PcFont {
  int height = 0;  // 8, 14 or 16 rows
  // 256 glyphs, `height` rows each, row 0 first, bit 7 the leftmost pixel.
  std::array<uint8_t, 256 * 16> rows{};
  const uint8_t* Glyph(uint8_t code) const { return &rows[static_cast<size_t>(code) * height]; }
  uint8_t* Glyph(uint8_t code) { return &rows[static_cast<size_t>(code) * height]; }
};

// The font of that height, loaded once; nullptr when no font file could be
// read (`why` says what failed). ORVANTEX_FONT_DIR names another directory of
// console fonts.
const PcFont* BiosFont(int height, std::string* why = nullptr);

// Reads one PC Screen Font (version 1 or 2, gzip-compressed or not) and takes
// from it the code-page-437 glyphs not yet `found`: those whose character is
// the first of their glyph's Unicode entries, and with `look_alikes` also
// those listed later. Returns how many it took, -1 when the file is not a font
// of that height.
int ReadPsfInto(const std::string& path, PcFont& font, std::array<bool, 256>& found, bool look_alikes);

}  // namespace platform
