// Random received bytes (fixed seed) through ANSI-BBS and TELETYPE: whatever
// arrives, the cursor stays on the usable screen, nothing is written outside
// it, and the emulation keeps going.
#include <random>
#include <string>
#include <vector>

#include "ansi_fixture.h"

namespace {

// Bytes weighted towards what drives the parser: ESC, "[", digits,
// separators, finals and controls, with plain random bytes in between.
class Source {
 public:
  explicit Source(uint32_t seed) : rng_(seed) {}
  uint8_t Next() {
    static const std::string kFinals = "ABCDHfJKLMP@rhlsum?[";
    static const std::string kControls = "\x07\x08\x09\x0a\x0c\x0d\x1a\x7f\x00";
    switch (Pick(12)) {
      case 0:
        return 0x1B;
      case 1:
        return '[';
      case 2:
      case 3:
        return static_cast<uint8_t>('0' + Pick(10));
      case 4:
        return ';';
      case 5:
        return static_cast<uint8_t>(kFinals[Pick(kFinals.size())]);
      case 6:
        return static_cast<uint8_t>(kControls[Pick(kControls.size())]);
      default:
        return static_cast<uint8_t>(Pick(256));
    }
  }
  uint32_t Pick(size_t n) { return static_cast<uint32_t>(rng_() % n); }

 private:
  std::mt19937 rng_;
};

class FuzzTest : public AnsiTest {
 protected:
  // Feeds `count` bytes in chunks with random session options, checking the
  // invariants after every byte and the untouched row after every chunk.
  void Run(uint32_t seed, int count) {
    Source src(seed);
    int fed = 0;
    while (fed < count) {
      TermState.AddLF = src.Pick(2);
      TermState.DestBS = src.Pick(2);
      TermState.Backspace = src.Pick(2);
      TermState.StripBit7 = src.Pick(8) == 0;
      const int rows = TermState.ScreenRows;
      // Row 25 belongs to the status line while it is on: mark it and check
      // that nothing of the emulation lands there.
      const platform::Cell mark{'#', 0x5A};
      if (rows == 24)
        for (int c = 1; c <= 80; ++c) platform::PutCells(c, 25, &mark, 1);
      const int chunk = 1 + static_cast<int>(src.Pick(4000));
      for (int i = 0; i < chunk && fed < count; ++i, ++fed) {
        TermChar(src.Next());
        const int x = platform::WhereX(), y = platform::WhereY();
        ASSERT_TRUE(x >= 1 && x <= 80 && y >= 1 && y <= rows)
            << "cursor " << x << "," << y << " after byte " << fed << " (seed " << seed << ")";
      }
      if (rows == 24) {
        for (int c = 1; c <= 80; ++c)
          ASSERT_EQ(platform::ScreenCell(c, 25), mark)
              << "row 25 written, column " << c << " (seed " << seed << ")";
      }
      ASSERT_EQ(FlashBack.Lines, kFlashBackMinLines);
      ASSERT_TRUE(errors.empty());
      // Now and then the session switches the status line.
      if (src.Pick(6) == 0) SetStatusLine(rows != 24);
    }
  }
};

constexpr int kBytesPerRun = 1000000;

TEST_F(FuzzTest, AnsiSurvivesRandomInput) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    Restart();
    ASSERT_TRUE(OpenCapture(TempDir() + "/FUZZ.CAP"));
    Run(seed, kBytesPerRun);
  }
}

TEST_F(FuzzTest, TeletypeSurvivesRandomInput) {
  InitTTY([](uint8_t&, int) { return false; });
  Run(7, kBytesPerRun);
}

// Keys typed with local echo go through the same emulation.
TEST_F(FuzzTest, RandomKeysWithLocalEcho) {
  TermState.LocalEcho = true;
  std::mt19937 rng(11);
  for (int i = 0; i < 100000; ++i) {
    TermKey(static_cast<uint16_t>(rng() % 512));
    ASSERT_GE(platform::WhereX(), 1);
    ASSERT_LE(platform::WhereX(), 80);
    ASSERT_GE(platform::WhereY(), 1);
    ASSERT_LE(platform::WhereY(), 24);
  }
}

}  // namespace
