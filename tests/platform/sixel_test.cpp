// Sixel images of the pixel screen, read back by libsixel's decoder: every
// pixel must come back as the colour the frame buffer holds.
#include <gtest/gtest.h>
#include <sixel/sixel.h>

#include <cstdlib>
#include <random>

#include "platform/pixels.h"
#include "platform/sixel.h"

namespace {

// Each pixel of a w x h picture (0: the screen's size) is the colour of its
// nearest screen pixel.
void ExpectDecodesToScreen(const platform::PixelScreen& s, bool blink_on, int want_w = 0, int want_h = 0) {
  std::string img = platform::EncodeSixel(s, blink_on, want_w, want_h);
  if (want_w == 0) {
    want_w = s.width;
    want_h = s.height;
  }
  unsigned char* pixels = nullptr;
  unsigned char* palette = nullptr;
  int w = 0, h = 0, ncolours = 0;
  ASSERT_EQ(sixel_decode_raw(reinterpret_cast<unsigned char*>(img.data()), static_cast<int>(img.size()), &pixels,
                             &w, &h, &palette, &ncolours, nullptr),
            SIXEL_OK);
  ASSERT_EQ(w, want_w);
  ASSERT_EQ(h, want_h);
  int wrong = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const unsigned char* p = &palette[pixels[y * w + x] * 3];
      const uint32_t got = static_cast<uint32_t>(p[0]) << 16 | p[1] << 8 | p[2];
      const size_t at = static_cast<size_t>(y * s.height / h) * s.width + static_cast<size_t>(x * s.width / w);
      const uint32_t want = platform::PixelRgb(s, s.px[at], blink_on);
      // Registers are given in percent, so each channel may be off by rounding.
      for (int sh : {16, 8, 0})
        if (std::abs(static_cast<int>((got >> sh) & 0xFF) - static_cast<int>((want >> sh) & 0xFF)) > 3) ++wrong;
    }
  EXPECT_EQ(wrong, 0);
  std::free(pixels);
  std::free(palette);
}

TEST(Sixel, EveryModeDecodesToItsPixels) {
  std::mt19937 rng(7);
  for (uint8_t mode : {platform::kModeEga640, platform::kModeEga320, platform::kModeCga320}) {
    SCOPED_TRACE(int(mode));
    platform::SetPixelMode(mode);
    auto& s = platform::GetPixels();
    // Runs of one colour (repeats), single pixels and empty stretches; in
    // the 16-colour modes values with flash colours of their own, blinking.
    const unsigned values = s.Colours() == 16 ? 0x80 : 4;
    for (int y = 0; y < s.height; ++y)
      for (int x = 0; x < s.width; ++x)
        s.px[static_cast<size_t>(y) * s.width + x] =
            static_cast<uint8_t>((x / 37 + y / 11) % 3 == 0 ? 0 : (rng() % values));
    platform::SetBlinking(s.Colours() == 16);
    ExpectDecodesToScreen(s, true);
    ExpectDecodesToScreen(s, false);
  }
  platform::SetPixelMode(platform::kModeText80);
}

// The picture fills the program's 80 x 25 cells as far as its shape allows.
TEST(Sixel, PicturesFitTheCells) {
  struct Case {
    int width, height, cell_w, cell_h, out_w, out_h;
  } cases[] = {
      {640, 350, 8, 16, 640, 350},   // the window's cells: as it is (narrower than 400)
      {640, 350, 6, 13, 480, 262},   // small cells: the width decides
      {640, 350, 10, 20, 800, 437},  // larger cells: scaled up
      {640, 350, 8, 10, 457, 250},   // flat cells: the height decides
      {320, 200, 8, 16, 640, 400},
      {640, 350, 0, 0, 640, 350},  // not known: as it is
  };
  for (const Case& c : cases) {
    int w = 0, h = 0;
    platform::FitPicture(c.width, c.height, c.cell_w, c.cell_h, w, h);
    EXPECT_EQ(w, c.out_w) << c.width << "x" << c.height << " in cells " << c.cell_w << "x" << c.cell_h;
    EXPECT_EQ(h, c.out_h) << c.width << "x" << c.height << " in cells " << c.cell_w << "x" << c.cell_h;
  }
}

TEST(Sixel, ScaledPicturesTakeTheNearestPixel) {
  platform::SetPixelMode(platform::kModeEga640);
  auto& s = platform::GetPixels();
  std::mt19937 rng(3);
  for (auto& p : s.px) p = static_cast<uint8_t>(rng() % 16);
  ExpectDecodesToScreen(s, true, 480, 262);
  ExpectDecodesToScreen(s, true, 800, 437);
  platform::SetPixelMode(platform::kModeText80);
}

TEST(Sixel, DeviceAttributes) {
  EXPECT_TRUE(platform::AttributesHaveSixel("62;4;6;22"));
  EXPECT_TRUE(platform::AttributesHaveSixel("4"));
  EXPECT_FALSE(platform::AttributesHaveSixel("62;1;6;22"));
  EXPECT_FALSE(platform::AttributesHaveSixel("64;44"));
  EXPECT_FALSE(platform::AttributesHaveSixel(""));
}

}  // namespace
