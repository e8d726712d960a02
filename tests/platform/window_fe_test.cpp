// What the window front end shows: pixels of cells, blink, cursor and the
// graphics modes.
#include "platform/window_fe.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/pc_font.h"
#include "platform/pixels.h"

namespace {

using platform::Cell;
using platform::Video;

uint32_t At(const std::vector<uint32_t>& rgb, int w, int x, int y) {
  return rgb[static_cast<size_t>(y) * w + x];
}

TEST(WindowPicture, CellsAreTheirGlyphsInTheirColours) {
  platform::SetPixelMode(platform::kModeText80);
  Video v;
  v.cells[2][5] = Cell{'A', 0x1E};  // yellow on blue
  v.cursor_start = 0x20;            // hidden
  int w = 0, h = 0;
  const auto rgb = platform::RenderScreen(v, true, true, w, h);
  ASSERT_EQ(w, 640);
  ASSERT_EQ(h, 400);
  const platform::PcFont* font = platform::BiosFont(16);
  ASSERT_NE(font, nullptr);
  const uint8_t* g = font->Glyph('A');
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 8; ++x) {
      const bool set = g[y] & (0x80 >> x);
      EXPECT_EQ(At(rgb, w, 5 * 8 + x, 2 * 16 + y), set ? platform::PcColourRgb(14) : platform::PcColourRgb(1))
          << x << "," << y;
    }
  // A blank elsewhere is black.
  EXPECT_EQ(At(rgb, w, 0, 0), 0u);
}

TEST(WindowPicture, BlinkingCellsAndTheCursorFollowThePhase) {
  platform::SetPixelMode(platform::kModeText80);
  Video v;
  v.cells[0][0] = Cell{0xDB, 0x87};  // a blinking full block
  v.cursor_col = 3;
  v.cursor_row = 1;
  v.cursor_start = 6;
  v.cursor_end = 7;
  int w = 0, h = 0;
  auto on = platform::RenderScreen(v, true, true, w, h);
  auto off = platform::RenderScreen(v, false, false, w, h);
  EXPECT_EQ(At(on, w, 3, 3), platform::PcColourRgb(7));
  EXPECT_EQ(At(off, w, 3, 3), 0u);
  // The cursor's scan lines 6-7 of 8 are rows 12-15 of the 16-line cell.
  EXPECT_EQ(At(on, w, 2 * 8 + 1, 13), platform::PcColourRgb(7));
  EXPECT_EQ(At(on, w, 2 * 8 + 1, 10), 0u);
  EXPECT_EQ(At(off, w, 2 * 8 + 1, 13), 0u);
}

TEST(WindowPicture, GraphicsModesShowThePixelScreen) {
  platform::SetPixelMode(platform::kModeCga320);
  platform::PutPixel(10, 20, 3);
  Video v;
  v.mode = platform::kModeCga320;
  int w = 0, h = 0;
  const auto rgb = platform::RenderScreen(v, true, true, w, h);
  EXPECT_EQ(w, 320);
  EXPECT_EQ(h, 200);
  EXPECT_EQ(At(rgb, w, 10, 20), platform::PcColourRgb(15));  // palette 1, colour 3: white
  EXPECT_EQ(At(rgb, w, 11, 20), 0u);
  platform::SetPixelMode(platform::kModeText80);
}

}  // namespace
