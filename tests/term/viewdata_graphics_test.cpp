// The VIEWDATA graphics displays: frames in, pixels out.
#include "term/viewdata_graphics.h"

#include <random>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/pc_font.h"
#include "platform/pixels.h"
#include "platform/png.h"
#include "viewdata_fixture.h"

namespace {

using viewdata::GraphicsKind;

const std::string kTick = "\xff";
const std::string kHome = "\x1e";

struct DisplayCase {
  GraphicsKind kind;
  uint8_t mode;
  int cell_h;
};
const DisplayCase kHigh{GraphicsKind::HighEga, platform::kModeEga640, 14};
const DisplayCase kLow{GraphicsKind::LowEga, platform::kModeEga320, 8};
const DisplayCase kCga{GraphicsKind::Cga, platform::kModeCga320, 8};

class ViewdataGraphicsTest : public ViewdataTest {
 protected:
  void Start(const DisplayCase& d) {
    viewdata::InitGraphics(true, false, true);
    ASSERT_TRUE(viewdata::GraphicsAdapter.ColourGraphicsPossible) << "console fonts missing";
    SetVideoMode(d.mode);
    // The text display had no cursor: the graphics one starts without.
    SetCursorVisible(false);
    viewdata::StartGraphicsDisplay(d.kind);
    cell_h = d.cell_h;
    kind = d.kind;
  }
  static int Px(int x, int y) { return platform::GetPixel(x, y); }
  // The pixel rows of frame cell (col, row) as bitmasks of `colour`.
  std::vector<uint8_t> CellBits(int col, int row, int colour) const {
    std::vector<uint8_t> rows;
    for (int r = 0; r < cell_h; ++r) {
      uint8_t bits = 0;
      for (int b = 0; b < 8; ++b)
        if (Px(col * 8 + b, row * cell_h + r) == colour) bits |= static_cast<uint8_t>(0x80 >> b);
      rows.push_back(bits);
    }
    return rows;
  }
  // Every pixel of the cell is either fore or back.
  bool OnlyColours(int col, int row, int fore, int back) const {
    for (int r = 0; r < cell_h; ++r)
      for (int b = 0; b < 8; ++b) {
        const int p = Px(col * 8 + b, row * cell_h + r);
        if (p != fore && p != back) return false;
      }
    return true;
  }
  std::vector<uint8_t> Glyph(uint8_t code) const {
    const uint8_t* t =
        cell_h == 14 ? viewdata::GraphicsAdapter.Table14.data() : viewdata::GraphicsAdapter.Table8.data();
    return {t + code * cell_h, t + (code + 1) * cell_h};
  }
  int cell_h = 0;
  GraphicsKind kind = GraphicsKind::HighEga;
};

TEST(ViewdataGraphicsPictures, MosaicBlocksAsTabled) {
  struct Row {
    uint8_t code;
    bool separated;
    int height;
    std::vector<uint8_t> rows;
  };
  const std::vector<Row> table = {
      {0x7F, true, 14, {0x77, 0x77, 0x77, 0, 0, 0x77, 0x77, 0, 0, 0x77, 0x77, 0x77, 0, 0}},
      {0x7F, false, 14, std::vector<uint8_t>(14, 0xFF)},
      {0x21, false, 14, {0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {0x6A, false, 8, {0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F}},  // 02h 08h 40h: the right column
      {0x35, true, 8, {0x70, 0x70, 0, 0x70, 0, 0x70, 0x70, 0}},            // 01h 04h 10h: the left column
      {0x2C, false, 8, {0, 0, 0, 0xFF, 0xFF, 0, 0, 0}},                    // 04h 08h: the middle band
      {0x20, false, 8, std::vector<uint8_t>(8, 0)},
  };
  for (const Row& t : table) {
    std::vector<uint8_t> out(t.height);
    viewdata::MosaicPicture(t.code, t.separated, t.height, out.data());
    EXPECT_EQ(out, t.rows) << std::hex << int(t.code) << (t.separated ? " separated" : " contiguous") << " h"
                           << std::dec << t.height;
  }
}

TEST(PcFont, EveryHeightCoversTheCharacterSet) {
  for (int h : {8, 14, 16}) {
    std::string why;
    const platform::PcFont* f = platform::BiosFont(h, &why);
    ASSERT_NE(f, nullptr) << why;
    int empty = 0;
    for (int c = 1; c < 256; ++c) {
      if (c == 0x20 || c == 0xFF) continue;  // the blanks of the set
      const uint8_t* g = f->Glyph(static_cast<uint8_t>(c));
      if (std::all_of(g, g + h, [](uint8_t r) { return r == 0; })) ++empty;
    }
    EXPECT_EQ(empty, 0) << h << "-line font has empty glyphs";
    EXPECT_TRUE(std::all_of(f->Glyph(0x20), f->Glyph(0x20) + h, [](uint8_t r) { return r == 0; }));
    EXPECT_TRUE(std::all_of(f->Glyph(0xDB), f->Glyph(0xDB) + h, [](uint8_t r) { return r == 0xFF; }));
  }
}

TEST_F(ViewdataGraphicsTest, SeparatedMosaicInHighEgaSetsOnlyItsBlocks) {
  Start(kHigh);
  // Separated, white mosaics, then 7Fh in the third cell of row 1.
  Receive(kHome + "\x1bZ\x1bW\x7f" + kTick);
  EXPECT_EQ(CellBits(2, 0, 7),
            (std::vector<uint8_t>{0x77, 0x77, 0x77, 0, 0, 0x77, 0x77, 0, 0, 0x77, 0x77, 0x77, 0, 0}));
  EXPECT_TRUE(OnlyColours(2, 0, 7, 0));
  // The attribute cells are background.
  EXPECT_EQ(CellBits(0, 0, 0), std::vector<uint8_t>(14, 0xFF));
}

TEST_F(ViewdataGraphicsTest, ColoursOfEachDisplay) {
  struct Case {
    const char* name;
    DisplayCase display;
    std::string frame;  // three attribute cells, then the cell under test in column 3 of row 1
    int fore, back;     // expected pixel values of glyph and background
  };
  // ESC A..G: alpha colours; ESC ]: new background (the foreground's colour).
  const std::vector<Case> cases = {
      {"high EGA red on black", kHigh,
       "\x1b"
       "A"
       "\x1b"
       "A"
       "\x1b"
       "A"
       "H",
       4, 0},
      {"high EGA yellow on a blue new background", kHigh,
       "\x1b"
       "D"
       "\x1b"
       "]"
       "\x1b"
       "C"
       "H",
       6, 1},
      {"low EGA red is bright", kLow,
       "\x1b"
       "A"
       "\x1b"
       "A"
       "\x1b"
       "A"
       "H",
       0x0C, 0},
      {"low EGA yellow on a blue background", kLow,
       "\x1b"
       "D"
       "\x1b"
       "]"
       "\x1b"
       "C"
       "H",
       0x0E, 1},
      {"CGA cyan text", kCga,
       "\x1b"
       "F"
       "\x1b"
       "F"
       "\x1b"
       "F"
       "H",
       1, 0},
      {"CGA green on red shows colour 0 letters", kCga,
       "\x1b"
       "A"
       "\x1b"
       "]"
       "\x1b"
       "B"
       "H",
       0, 1},
      {"CGA white on blue", kCga,
       "\x1b"
       "D"
       "\x1b"
       "]"
       "\x1b"
       "G"
       "H",
       3, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start(c.display);
    Receive("\x0c" + c.frame + kTick);
    const std::vector<uint8_t> glyph = Glyph('H');
    EXPECT_EQ(CellBits(3, 0, c.fore), glyph);
    EXPECT_TRUE(OnlyColours(3, 0, c.fore, c.back));
  }
}

TEST_F(ViewdataGraphicsTest, CgaEqualColoursShowOnlyTheBackground) {
  Start(kCga);
  // White new background, white text.
  Receive(kHome +
          "\x1bG\x1b]\x1bG"
          "HH" +
          kTick);
  EXPECT_EQ(CellBits(3, 0, 3), std::vector<uint8_t>(8, 0xFF));
}

TEST_F(ViewdataGraphicsTest, HeldMosaicFillsTheAttributeCell) {
  Start(kHigh);
  // Red mosaics, hold, a full block, then a colour change: its attribute cell
  // shows the held block, in the colour that was in force.
  Receive(kHome + "\x1bQ\x1b^\x7f\x1bR\x7f" + kTick);
  EXPECT_EQ(CellBits(2, 0, 4), std::vector<uint8_t>(14, 0xFF));
  EXPECT_EQ(CellBits(3, 0, 4), std::vector<uint8_t>(14, 0xFF));
  EXPECT_EQ(CellBits(4, 0, 2), std::vector<uint8_t>(14, 0xFF));
  // Without hold the attribute cell is blank.
  Receive(kHome + "\x1bQ\x1b_\x7f\x1bR\x7f" + kTick);
  EXPECT_EQ(CellBits(3, 0, 0), std::vector<uint8_t>(14, 0xFF));
}

TEST_F(ViewdataGraphicsTest, DoubleHeightStretchesEachHalf) {
  for (const DisplayCase& d : {kHigh, kLow}) {
    Start(d);
    Receive(
        "\x0c\x1bM"
        "A" +
        kTick);
    const std::vector<uint8_t> g = Glyph('A');
    std::vector<uint8_t> upper, lower;
    for (int r = 0; r < cell_h; ++r) {
      upper.push_back(g[r / 2]);
      lower.push_back(g[cell_h / 2 + r / 2]);
    }
    EXPECT_EQ(CellBits(1, 0, 7 | (d.kind == GraphicsKind::LowEga ? 8 : 0)), upper) << cell_h;
    EXPECT_EQ(CellBits(1, 1, 7 | (d.kind == GraphicsKind::LowEga ? 8 : 0)), lower) << cell_h;
  }
}

TEST_F(ViewdataGraphicsTest, HighEgaFlashBlinksEachCellToItsOwnBackground) {
  Start(kHigh);
  // Row 1: flashing red X, steady red X. Row 2: flashing red X on blue
  // (ESC D ESC ] makes the background blue), steady red X on blue.
  Receive(kHome +
          "\x1bH\x1b"
          "AX\x1bI\x1b"
          "AX\r\n\x1b"
          "D\x1b]\x1bH\x1b"
          "AX\x1bI\x1b"
          "AX" +
          kTick);
  const platform::PixelScreen& s = platform::GetPixels();
  // The shown colour of every pixel of cell (col, row) in a phase, as glyph
  // bits of `colour`.
  const auto shown = [&](int col, int row, bool on, int colour) {
    std::vector<uint8_t> rows;
    for (int r = 0; r < cell_h; ++r) {
      uint8_t bits = 0;
      for (int b = 0; b < 8; ++b)
        if (platform::PixelColour(s, static_cast<uint8_t>(Px(col * 8 + b, row * cell_h + r)), on) == colour)
          bits |= static_cast<uint8_t>(0x80 >> b);
      rows.push_back(bits);
    }
    return rows;
  };
  const std::vector<uint8_t> none(cell_h, 0), all(cell_h, 0xFF);
  const int red = 4, blue = 1;
  struct Case {
    int col, row;
    bool flashes;
    int back;
  };
  for (const Case& c : {Case{2, 0, true, 0}, Case{5, 0, false, 0}, Case{4, 1, true, blue}, Case{7, 1, false, blue}}) {
    SCOPED_TRACE(std::to_string(c.col) + "," + std::to_string(c.row));
    EXPECT_EQ(shown(c.col, c.row, true, red), Glyph('X'));
    EXPECT_EQ(shown(c.col, c.row, false, red), c.flashes ? none : Glyph('X'));
    if (c.flashes) EXPECT_EQ(shown(c.col, c.row, false, c.back), all);
  }
  // No register is borrowed: steady colours keep their own.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(s.palette[i], i);
}

TEST_F(ViewdataGraphicsTest, FlashDoesNothingInLowEgaAndCga) {
  Start(kLow);
  Receive(kHome +
          "\x1bH\x1b"
          "A"
          "X" +
          kTick);
  EXPECT_EQ(CellBits(2, 0, 0x0C), Glyph('X'));
  Start(kCga);
  Receive(
      "\x0c\x1bH\x1b"
      "A"
      "X" +
      kTick);
  EXPECT_EQ(CellBits(2, 0, 2), Glyph('X'));
}

TEST_F(ViewdataGraphicsTest, CgaPaletteAlternatesOnFCh) {
  Start(kCga);
  EXPECT_EQ(platform::GetPixels().cga_palette, 1);
  Receive("\xfc");
  EXPECT_EQ(platform::GetPixels().cga_palette, 0);
  Receive("\xfc");
  EXPECT_EQ(platform::GetPixels().cga_palette, 1);
  // The palette is not the EGA's business.
  Start(kHigh);
  Receive("\xfc");
  EXPECT_EQ(platform::GetPixels().cga_palette, 1);
}

TEST_F(ViewdataGraphicsTest, SnapshotKeepsTheFrameInTheRightHalf) {
  Start(kHigh);
  Receive(kHome + "AB" + kTick + "\xfb");
  const std::vector<uint8_t> a = Glyph('A');
  EXPECT_EQ(CellBits(40, 0, 7), a);
  EXPECT_EQ(CellBits(41, 0, 7), Glyph('B'));
  // Later changes stay in the left half.
  Receive(kHome + "Z" + kTick);
  EXPECT_EQ(CellBits(0, 0, 7), Glyph('Z'));
  EXPECT_EQ(CellBits(40, 0, 7), a);
  // Other displays ignore it.
  Start(kLow);
  Receive(kHome + "A" + kTick + "\xfb");
  EXPECT_EQ(CellBits(0, 0, 0x0F), Glyph('A'));
}

TEST_F(ViewdataGraphicsTest, DrawnCursorSavesAndRestoresItsPixels) {
  Start(kHigh);
  Receive(kHome +
          "\x1b"
          "A"
          "\x1b"
          "]" +
          kTick);  // red background from column 1
  std::vector<int> before;
  for (int x = 0; x < 24; ++x) before.push_back(Px(x, 13));
  Receive("\x11");  // cursor shown at column 2 of row 1
  for (int x = 16; x < 24; ++x) EXPECT_EQ(Px(x, 13), 7) << x;
  EXPECT_EQ(Px(15, 13), before[15]);
  // It moves only on the idle tick.
  Receive("\x09");
  EXPECT_EQ(Px(16, 13), 7);
  Receive(kTick);
  EXPECT_EQ(Px(16, 13), before[16]);
  EXPECT_EQ(Px(24, 13), 7);
  Receive("\x14");
  for (int x = 0; x < 24; ++x) EXPECT_EQ(Px(x, 13), before[x]) << x;
}

TEST_F(ViewdataGraphicsTest, LowEgaCursorIsOnTheSeventhRow) {
  Start(kLow);
  Receive(kHome + "\x11");
  for (int x = 0; x < 8; ++x) EXPECT_EQ(Px(x, 6), 0x0F);
  EXPECT_EQ(Px(0, 7), 0);
}

// Random frames through every display: nothing is drawn outside the frame's
// pixels (the high EGA's right half stays empty without a snapshot), and
// every pixel holds a colour of the mode.
TEST_F(ViewdataGraphicsTest, RandomInputStaysOnTheFrame) {
  for (const DisplayCase& d : {kHigh, kLow, kCga}) {
    Start(d);
    std::mt19937 rng(1234);
    for (int i = 0; i < 60000; ++i) {
      uint8_t b = static_cast<uint8_t>(rng() % 0xFB);  // the local commands come from the session only
      TermChar(b);
      if (i % 97 == 0) TermChar(0xFF);
    }
    TermChar(0xFE);
    const platform::PixelScreen& s = platform::GetPixels();
    ASSERT_EQ(s.px.size(), static_cast<size_t>(s.width) * s.height);
    for (uint8_t p : s.px) ASSERT_LT(p, s.Colours());
    if (d.kind == GraphicsKind::HighEga)
      for (int y = 0; y < s.height; ++y)
        for (int x = 320; x < s.width; ++x) ASSERT_EQ(Px(x, y), 0) << x << "," << y;
  }
}

TEST_F(ViewdataGraphicsTest, PlottingIsBoundsChecked) {
  SetVideoMode(platform::kModeCga320);
  platform::PutPixel(-1, 0, 3);
  platform::PutPixel(320, 0, 3);
  platform::PutPixel(0, 200, 3);
  EXPECT_EQ(platform::GetPixel(320, 0), -1);
  platform::HLine(-50, 5, 1000, 2);
  EXPECT_EQ(platform::GetPixel(0, 5), 2);
  EXPECT_EQ(platform::GetPixel(319, 5), 2);
  platform::PutPixel(10, 10, 7);  // only two bits in CGA
  EXPECT_EQ(platform::GetPixel(10, 10), 3);
  SetVideoMode(platform::kModeText80);
  EXPECT_FALSE(platform::GetPixels().Graphics());
  EXPECT_EQ(platform::GetPixel(0, 0), -1);
}

}  // namespace

namespace {

// A real frame in each display, written out as a picture when
// ORVANTEX_PICTURES names a directory (to look at by eye).
TEST_F(ViewdataGraphicsTest, RealFramesDraw) {
  const char* dir = std::getenv("ORVANTEX_PICTURES");
  for (const char* name : {"telstar-91a-testpage.vd", "nxtel-double-height.vd", "nxtel-flash-steady.vd"}) {
    std::string frame;
    ASSERT_TRUE(platform::dos::ReadFile(std::string(ORVANTEX_FIXTURES) + "/viewdata/" + name, frame));
    for (const DisplayCase& d : {kHigh, kLow, kCga}) {
      Start(d);
      Receive(frame + kTick + "\xfe");
      const platform::PixelScreen& s = platform::GetPixels();
      const size_t lit = std::count_if(s.px.begin(), s.px.end(), [](uint8_t p) { return p != 0; });
      EXPECT_GT(lit, 400u) << name;
      if (dir)
        platform::WritePixelScreenPng(std::string(dir) + "/" + name + "." + std::to_string(int(d.mode)) +
                                      ".png");
    }
  }
}

}  // namespace
