// A fake PC with the window module, key input, timers and clock freshly set up.
#pragma once

#include <stdexcept>
#include <string>

#include "platform/headless.h"
#include "screen/keys.h"
#include "screen/window.h"
#include "support/fake_pc.h"

class ScreenTest : public FakePcTest {
 protected:
  void SetUp() override {
    FakePcTest::SetUp();
    ScreenState = ScreenStateRec();
    InitTimers();
    InitWindows();
    InitKeyInput();
    InitClock();
    // A lost key would leave a waiting loop polling for ever: fail instead
    // once far more fake time has passed than any test here needs.
    fe().on_wait = [this] {
      if (fe().NowMs() > kWatchdogMs) throw std::runtime_error("no key came: the test waited too long");
    };
  }
  static constexpr uint64_t kWatchdogMs = 10 * 60 * 1000;

  // Fills the whole screen with a recognisable pattern of characters and attributes.
  static void FillPattern() {
    for (int r = 1; r <= platform::kScreenRows; ++r)
      for (int c = 1; c <= platform::kScreenCols; ++c) {
        platform::Cell cell{static_cast<uint8_t>('A' + (r * 7 + c) % 26),
                            static_cast<uint8_t>((r + c) % 128)};
        platform::PutCells(c, r, &cell, 1);
      }
  }

  static std::string Cells(int col, int row, int n) {
    return platform::ScreenRow(row, false).substr(col - 1, n);
  }
  static uint8_t AttrAt(int col, int row) { return platform::ScreenCell(col, row).attr; }
};

// The message of the fatal error that fn raises, or "" when it raises none.
template <typename Fn>
std::string FatalMessage(Fn fn) {
  try {
    fn();
  } catch (const platform::FatalError& e) {
    return e.message;
  }
  return "";
}
