// Random received bytes (fixed seed) through VIEWDATA: whatever arrives, the
// cursor stays in the frame, nothing is drawn outside the 40 x 24 frame area
// and row 25's frame columns, and what was drawn row by row equals a full
// redraw of the frame store.
#include <random>
#include <string>
#include <vector>

#include "viewdata_fixture.h"

namespace {

// Weighted towards what drives the emulation: ESC and attribute letters
// (double height above all), cursor controls, the local commands.
class Source {
 public:
  explicit Source(uint32_t seed) : rng_(seed) {}
  uint8_t Next() {
    static const std::string kControls = "\x08\x09\x0a\x0b\x0c\x0d\x11\x14\x1e\x00";
    switch (Pick(14)) {
      case 0:
      case 1:
        return 0x1B;
      case 2:
      case 3:
        return static_cast<uint8_t>(0x40 + Pick(0x20));
      case 4:
        return 0x4D;  // double height
      case 5:
        return static_cast<uint8_t>(kControls[Pick(kControls.size())]);
      case 6:
        return static_cast<uint8_t>(0xFB + Pick(5));
      default:
        // Mostly printable, so rows fill and wrap; 0Ch (frame reset) rarely.
        return Pick(8) == 0 ? static_cast<uint8_t>(Pick(256)) : static_cast<uint8_t>(0x20 + Pick(0x60));
    }
  }
  uint32_t Pick(size_t n) { return static_cast<uint32_t>(rng_() % n); }

 private:
  std::mt19937 rng_;
};

constexpr int kChunks = 60;
constexpr int kChunkBytes = 3000;

TEST_F(ViewdataTest, RandomInputKeepsTheInvariants) {
  // Everything outside the frame area carries a marker that must survive.
  const platform::Cell marker{'%', 0x5A};
  for (int r = 1; r <= platform::kScreenRows; ++r)
    for (int c = viewdata::kCols + 1; c <= platform::kScreenCols; ++c) platform::PutCells(c, r, &marker, 1);

  Source src(20240601);
  for (int chunk = 0; chunk < kChunks; ++chunk) {
    for (int i = 0; i < kChunkBytes; ++i) {
      TermChar(src.Next());
      const auto& s = viewdata::ViewdataState;
      ASSERT_TRUE(s.Col >= 0 && s.Col < viewdata::kCols && s.Row >= 0 && s.Row < viewdata::kRows)
          << "chunk " << chunk << " byte " << i;
      ASSERT_TRUE(platform::WhereX() >= 1 && platform::WhereX() <= viewdata::kCols &&
                  platform::WhereY() >= 1 && platform::WhereY() <= viewdata::kRows);
    }
    // Flush every row as received text would (no pending ESC, then leave each
    // row once), and compare with a full redraw.
    Receive(std::string(1, '\0') + "\x1e" + std::string(viewdata::kRows, '\n'));
    const auto drawn = Screen();
    TermChar(viewdata::kRedraw);
    ASSERT_TRUE(Screen() == drawn) << "chunk " << chunk;
    for (int r = 1; r <= platform::kScreenRows; ++r)
      for (int c = viewdata::kCols + 1; c <= platform::kScreenCols; ++c)
        ASSERT_EQ(At(c, r), marker) << "column " << c << " row " << r;
  }
}

}  // namespace
