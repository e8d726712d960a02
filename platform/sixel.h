// The pixel screen as a sixel image, for terminals that draw them.
#pragma once

#include <string>

#include "platform/pixels.h"

namespace platform {

// A complete sixel image (DCS ... ST) of the whole pixel screen as shown in
// the blink phase `blink_on`, one colour register per PC colour.
std::string EncodeSixel(const PixelScreen& s, bool blink_on);

// Whether a terminal's primary device attributes (the numbers of its
// "ESC [ ? ... c" answer) include sixel graphics (4).
bool AttributesHaveSixel(const std::string& params);

}  // namespace platform
