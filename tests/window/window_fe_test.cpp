// The window front end under SDL's offscreen video driver: keys from window
// events, presenting, and waking from another thread.
#include "platform/window_fe.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <thread>

namespace {

using platform::Cell;
using platform::Video;

// Queues made-up SDL events and checks the BIOS keys the front end turns them into, then checks
// that a wait can be ended from another thread. Each test gets its own front end, made in SetUp
// and released in TearDown.
class WindowFeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both variables must be set before the front end is made, because SDL chooses its drivers
    // when it initialises.
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    std::string error;
    fe = platform::MakeWindowFrontEnd(&error);
    ASSERT_NE(fe, nullptr) << error;
  }
  void TearDown() override {
    // The front end goes first, while its driver settings still stand.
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
    // A timeout of 0 collects the queued events without blocking.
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
  // Keys without a character have ch 0 and are told apart by scan. Ctrl+R gives 12h, the letter's
  // code 52h with only its low five bits kept.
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
    // Exactly one key: the release adds none, and neither does the text that comes with a key. It
    // also guards keys[0] below.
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
  // Joined before the fixture releases fe, which the thread uses.
  t.join();
  // Well below the 5000 ms timeout, so a wait that simply ran out fails, with room for a slow
  // machine.
  EXPECT_LT(fe->NowMs() - start, 2000u);
  EXPECT_TRUE(fe->ShowsPixels());
}

}  // namespace
