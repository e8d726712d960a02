// The pixel screen as a sixel image, for terminals that draw them.
#pragma once

#include <string>

#include "platform/pixels.h"

namespace platform {

// A complete sixel image (DCS ... ST) of the whole pixel screen, one colour
// register per pixel value, each register the value's colour as shown now.
std::string EncodeSixel(const PixelScreen& s, bool blink_on);

// Whether a terminal's primary device attributes (the numbers of its
// "ESC [ ? ... c" answer) include sixel graphics (4).
bool AttributesHaveSixel(const std::string& params);

}  // namespace platform
