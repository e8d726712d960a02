// The window front end under SDL's offscreen video driver: what the window
// shows (pixels of cells, blink, cursor, the graphics modes) and keys from
// window events.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "platform/pc_font.h"
#include "platform/pixels.h"
#include "platform/window_fe.h"

namespace {

using platform::Cell;
using platform::Video;

uint32_t At(const std::vector<uint32_t>& rgb, int w, int x, int y) { return rgb[static_cast<size_t>(y) * w + x]; }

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

class WindowFeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    std::string error;
    fe = platform::MakeWindowFrontEnd(&error);
    ASSERT_NE(fe, nullptr) << error;
  }
  void TearDown() override {
    fe.reset();
    unsetenv("SDL_VIDEODRIVER");
    unsetenv("SDL_AUDIODRIVER");
  }
  // A key pressed and released, with the text the window system gives for it
  // in between.
  static void PushKey(SDL_Keycode sym, uint16_t mod, const char* text = nullptr) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.sym = sym;
    e.key.keysym.mod = mod;
    SDL_PushEvent(&e);
    if (text) PushText(text);
    e.type = SDL_KEYUP;
    SDL_PushEvent(&e);
  }
  static void PushText(const char* utf8) {
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    SDL_strlcpy(e.text.text, utf8, sizeof e.text.text);
    SDL_PushEvent(&e);
  }
  std::vector<platform::BiosKey> Keys() {
    platform::KeyboardBuffer buf;
    fe->Wait(0, buf);
    std::vector<platform::BiosKey> out;
    platform::BiosKey k;
    while (buf.Pop(k)) out.push_back(k);
    return out;
  }
  std::unique_ptr<platform::FrontEnd> fe;
};

TEST_F(WindowFeTest, WindowEventsBecomeBiosKeys) {
  struct Case {
    const char* name;
    std::function<void()> push;
    uint8_t ch, scan;
  };
  const std::vector<Case> cases = {
      {"F1", [] { PushKey(SDLK_F1, 0); }, 0, 0x3B},
      {"Alt+F10", [] { PushKey(SDLK_F10, KMOD_LALT); }, 0, 0x71},
      {"Ctrl+F1", [] { PushKey(SDLK_F1, KMOD_LCTRL); }, 0, 0x5E},
      {"Up", [] { PushKey(SDLK_UP, 0); }, 0, 0x48},
      {"PgDn", [] { PushKey(SDLK_PAGEDOWN, 0); }, 0, 0x51},
      {"Enter", [] { PushKey(SDLK_RETURN, 0); }, 0x0D, 0x1C},
      {"Esc", [] { PushKey(SDLK_ESCAPE, 0); }, 0x1B, 0x01},
      {"Alt+H and no text for it", [] { PushKey(SDLK_h, KMOD_LALT, "h"); }, 0, 0x23},
      {"Ctrl+R", [] { PushKey(SDLK_r, KMOD_LCTRL); }, 0x12, 0x13},
      {"typed a", [] { PushKey(SDLK_a, 0, "a"); }, 'a', 0x1E},
      {"typed pound sign", [] { PushText("\xc2\xa3"); }, 0x9C, 0},
  };
  for (const Case& c : cases) {
    c.push();
    const auto keys = Keys();
    ASSERT_EQ(keys.size(), 1u) << c.name;
    EXPECT_EQ(keys[0].ch, c.ch) << c.name;
    EXPECT_EQ(keys[0].scan, c.scan) << c.name;
  }
}

TEST_F(WindowFeTest, PresentDrawsAndWakeEndsAWait) {
  Video v;
  v.cells[0][0] = Cell{'X', 0x07};
  v.generation = 1;
  fe->Present(v);  // must not fail without a real display
  platform::KeyboardBuffer buf;
  std::thread t([this] {
    SDL_Delay(50);
    fe->Wake();
  });
  const uint64_t start = fe->NowMs();
  fe->Wait(5000, buf);
  t.join();
  EXPECT_LT(fe->NowMs() - start, 2000u);
  EXPECT_TRUE(fe->ShowsPixels());
}

}  // namespace
