// The window front end: the PC's screen in a window of its own (SDL2), with
// the real 8 x 16 glyphs and sixteen colours, true blinking, the graphics
// modes from the pixel frame buffer, key-up events (so a held Alt is seen)
// and tones through the sound card.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/pc.h"

namespace platform {

// Creates the window front end; nullptr with `error` set when no window can
// be opened (no display, no SDL video driver).
std::unique_ptr<FrontEnd> MakeWindowFrontEnd(std::string* error);

// The picture the window shows (before scaling), 0xRRGGBB: the text screen as
// 640 x 400 pixels of 8 x 16 cells, or the graphics mode's own pixels. Both
// blink phases are the caller's choice; `cursor_on` draws the text cursor.
std::vector<uint32_t> RenderScreen(const Video& video, bool blink_on, bool cursor_on, int& width,
                                   int& height);

}  // namespace platform
