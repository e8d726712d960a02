// Sixel images of the pixel screen, read back by libsixel's decoder: every
// pixel must come back as the colour the frame buffer holds.
#include <gtest/gtest.h>
#include <sixel/sixel.h>

#include <cstdlib>
#include <random>

#include "platform/pixels.h"
#include "platform/sixel.h"

namespace {

void ExpectDecodesToScreen(const platform::PixelScreen& s, bool blink_on) {
  std::string img = platform::EncodeSixel(s, blink_on);
  unsigned char* pixels = nullptr;
  unsigned char* palette = nullptr;
  int w = 0, h = 0, ncolours = 0;
  ASSERT_EQ(sixel_decode_raw(reinterpret_cast<unsigned char*>(img.data()), static_cast<int>(img.size()), &pixels,
                             &w, &h, &palette, &ncolours, nullptr),
            SIXEL_OK);
  ASSERT_EQ(w, s.width);
  ASSERT_EQ(h, s.height);
  int wrong = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const unsigned char* p = &palette[pixels[y * w + x] * 3];
      const uint32_t got = static_cast<uint32_t>(p[0]) << 16 | p[1] << 8 | p[2];
      const uint32_t want = platform::PixelRgb(s, s.px[static_cast<size_t>(y) * s.width + x], blink_on);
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

TEST(Sixel, DeviceAttributes) {
  EXPECT_TRUE(platform::AttributesHaveSixel("62;4;6;22"));
  EXPECT_TRUE(platform::AttributesHaveSixel("4"));
  EXPECT_FALSE(platform::AttributesHaveSixel("62;1;6;22"));
  EXPECT_FALSE(platform::AttributesHaveSixel("64;44"));
  EXPECT_FALSE(platform::AttributesHaveSixel(""));
}

}  // namespace
