// The pixel screen as a sixel image, for terminals that draw them.
#pragma once

#include <string>

#include "platform/pixels.h"

namespace platform {

// A complete sixel image (DCS ... ST) of the whole pixel screen as shown in
// the blink phase `blink_on`, one colour register per PC colour; scaled
// (nearest pixel) to width x height when those are given.
std::string EncodeSixel(const PixelScreen& s, bool blink_on, int width = 0, int height = 0);

// The size of a width x height picture scaled to fill as much of the
// program's 80 x 25 cells as its shape allows, for cells of cell_w x cell_h
// pixels; the picture's own size when the cell size is not known (0).
void FitPicture(int width, int height, int cell_w, int cell_h, int& out_w, int& out_h);

// Whether a terminal's primary device attributes (the numbers of its
// "ESC [ ? ... c" answer) include sixel graphics (4).
bool AttributesHaveSixel(const std::string& params);

}  // namespace platform
