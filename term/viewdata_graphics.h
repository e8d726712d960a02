// The VIEWDATA graphics displays: the frame drawn in pixels, with true 2 x 3
// mosaics, separated mosaics, stretched double height, flash and a drawn
// cursor.
//
// Each display is only a cell output for the shared row drawing of
// term/viewdata: it composes the picture of a cell in the scratch glyph (80h
// of its glyph table) and writes it through the graphics character output of
// the platform, background first and the glyph over it by exclusive-or, as
// the video BIOS does. The cursor and the clearing use the plotting
// operations.
#pragma once

#include <array>
#include <cstdint>

#include "term/viewdata.h"

namespace viewdata {

enum class GraphicsKind { HighEga, LowEga, Cga };

// Which graphics the machine can show, decided at start-up.
struct GraphicsAdapterRec {
  bool ColourGraphicsPossible = false;  // a colour adapter that can show pixels, font loaded
  bool EgaPresent = false;
  int CgaPalette = 1;
  // The 8 x 8 and 8 x 14 glyph tables (glyph ADh replaced).
  std::array<uint8_t, 256 * 8> Table8{};
  std::array<uint8_t, 256 * 14> Table14{};
};
extern GraphicsAdapterRec GraphicsAdapter;

// The terminal module's start-up step: fonts and adapter flags. With an EGA
// the BIOS fonts serve; otherwise VIEWDATA.FNT (2048 bytes, 8 x 8) from the
// current directory, without which no colour graphics are offered.
void InitGraphics(bool ega_present, bool colour_adapter, bool pixels_shown);

// Starts a display after its video mode was set (10h, 0Dh, 4): installs it as
// the VIEWDATA display and sets the graphics flags. The frame store is kept;
// the caller then sends FEh.
void StartGraphicsDisplay(GraphicsKind kind);

// The cell pictures, for tests: `height` rows into `out`.
void MosaicPicture(uint8_t code, bool separated, int height, uint8_t* out);

}  // namespace viewdata
