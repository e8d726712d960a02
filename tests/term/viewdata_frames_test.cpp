// Real frames drawn through the VIEWDATA emulation. The expected cells were
// worked out by reading the bytes: counting columns (each ESC pair is one
// cell) and applying the attribute rules by hand.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "viewdata_fixture.h"

namespace {

struct CellCheck {
  int col, row;
  int ch;
  int attr;  // -1: not checked
};

struct Frame {
  const char* file;
  std::vector<CellCheck> cells;
  std::vector<CellCheck> revealed;  // after FDh
};

const std::vector<Frame>& Frames() {
  static const std::vector<Frame> frames = {
      {"viewdata/telstar-91a-testpage.vd",
       {
           // Row 1: a letter after each colour code; the page number in yellow.
           {2, 1, 'T', 0x02},
           {4, 1, 'E', 0x04},
           {6, 1, 'L', 0x03},
           {8, 1, 'S', 0x01},
           {10, 1, 'T', 0x07},
           {12, 1, 'A', 0x05},
           {14, 1, 'R', 0x06},
           {26, 1, '9', 0x06},
           {28, 1, 'a', 0x06},
           // Row 2: 38 attribute cells, then "01" in red.
           {1, 2, ' ', 0x07},
           {39, 2, '0', 0x04},
           {40, 2, '1', 0x04},
           // Frame row 2: held mosaics through colour changes, then a
           // double-height title on a blue background.
           {3, 3, ' ', 0x07},
           {4, 3, 0xDB, 0x07},
           {5, 3, 0xDB, 0x07},
           {6, 3, 0xDB, 0x06},
           {8, 3, 0xDB, 0x03},
           {9, 3, 0xDB, 0x03},
           {10, 3, ' ', 0x03},
           {13, 3, ' ', 0x11},
           {15, 3, 'E', 0x16},
           {25, 3, 'G', 0x16},
           {28, 3, ' ', 0x02},
           {31, 3, 0xDB, 0x02},
           {32, 3, 0xDB, 0x02},
           {33, 3, 0xDB, 0x05},
           {35, 3, 0xDB, 0x04},
           {37, 3, 0xDB, 0x01},
           {38, 3, 0xDB, 0x01},
           {39, 3, '0', 0x07},
           {40, 3, '2', 0x07},
           // Its lower line: blank before the double-height code, text as
           // spaces, and frame row 3 ("...03") hidden.
           {4, 4, ' ', -1},
           {13, 4, ' ', 0x11},
           {15, 4, ' ', 0x16},
           {31, 4, ' ', -1},
           {39, 4, ' ', -1},
           // Frame row 4: ~ and DEL in alpha white.
           {1, 5, 0xF6, 0x07},
           {2, 5, 0xDB, 0x07},
           {39, 5, '0', 0x07},
           {40, 5, '4', 0x07},
           // Frame row 5: "Test Page" green on magenta, double height.
           {4, 6, 0xDB, 0x01},
           {5, 6, 0xDB, 0x01},
           {7, 6, 0xDB, 0x04},
           {8, 6, 0xDB, 0x05},
           {11, 6, ' ', 0x04},
           {14, 6, ' ', 0x55},
           {16, 6, 'T', 0x52},
           {39, 6, '0', -1},
           {4, 7, ' ', -1},
           {16, 7, ' ', 0x52},
           {39, 7, ' ', -1},
           // Frame row 7: hold keeps the last mosaic through the colour codes.
           {13, 8, 0xDC, 0x07},
           {14, 8, 0xDC, 0x07},
           {15, 8, 0xDC, 0x06},
           {17, 8, 0xDC, 0x03},
           // Frame row 17: the colour names.
           {1, 18, 'W', 0x07},
           {7, 18, 'Y', 0x06},
           {14, 18, 'C', 0x03},
           {19, 18, 'G', 0x02},
           {25, 18, 'M', 0x05},
           {33, 18, 'R', 0x04},
           {37, 18, 'B', 0x01},
           // Frame row 18: mosaics 21h-3Fh in colours.
           {3, 19, ' ', 0x07},
           {5, 19, 0xDF, 0x07},
           {7, 19, 0xDC, 0x06},
           {8, 19, 0xDD, 0x06},
           {12, 19, 0xDC, 0x03},
           {27, 19, 0xDD, 0x05},
           {40, 19, 0xDB, 0x01},
           // Frame rows 19-21: the alpha set with its replacements.
           {5, 20, 0x9C, 0x07},
           {35, 21, 0x1B, 0x07},
           {37, 21, 0xAB, 0x07},
           {38, 21, 0x1A, 0x07},
           {39, 21, 0x18, 0x07},
           {40, 21, 0x23, 0x07},
           {2, 22, 0x2D, 0x07},
           {40, 22, 0xDB, 0x07},
           // Frame row 22: mosaics 60h-7Fh.
           {2, 23, ' ', 0x01},
           {4, 23, 0xDB, 0x01},
           {7, 23, 0xDC, 0x04},
           {37, 23, 0xDC, 0x07},
           {40, 23, 0xDB, 0x07},
           // Frame row 23: concealed, flashing and steady text.
           {3, 24, ' ', 0x06},
           {11, 24, 'F', 0x86},
           {17, 24, '*', 0x86},
           {20, 24, 'B', 0x86},
           {24, 24, 'S', 0x06},
           {31, 24, ' ', -1},
           {37, 24, '^', 0x03},
           {38, 24, 0xDB, 0x03},
       },
       {{3, 24, 'C', 0x06}, {31, 24, 'G', 0x06}}},
      {"viewdata/nxtel-double-height.vd",
       {
           {4, 2, 'A', 0x07},
           {8, 2, 0xDB, 0x04},
           {10, 2, 0xDB, 0x04},
           {13, 2, 0xDB, 0x04},
           {15, 2, 0xDB, 0x04},
           {17, 2, 'D', 0x04},
           {22, 2, 0xDB, 0x06},
           {27, 2, 'G', 0x02},
           {33, 2, 0xDF, 0x05},
           // The lower line: only what follows the double-height code, and
           // not after the normal-height code; frame row 2 stays hidden.
           {4, 3, ' ', -1},
           {8, 3, ' ', -1},
           {13, 3, 0xDB, 0x04},
           {15, 3, 0xDB, 0x04},
           {17, 3, ' ', 0x04},
           {22, 3, 0xDB, 0x06},
           {27, 3, ' ', -1},
           {33, 3, ' ', -1},
           // Frame row 3 lies under frame row 2, itself double height.
           {4, 4, ' ', -1},
       },
       {}},
      {"viewdata/nxtel-flash-steady.vd",
       {
           {10, 1, 'F', 0x07},
           {31, 1, 'e', 0x07},
           {1, 2, ' ', 0x07},
           {2, 2, ' ', 0x44},
           {5, 2, 'R', 0x44},
           {6, 2, ' ', 0x44},
           {7, 2, 'R', 0xC4},
           {9, 2, 'G', 0xC2},
           {11, 2, 'G', 0x42},
       },
       {}},
  };
  return frames;
}

std::string ReadFixture(const std::string& rel) {
  std::ifstream in(FixturePath(rel), std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void ExpectCells(const std::vector<CellCheck>& cells) {
  for (const CellCheck& k : cells) {
    SCOPED_TRACE("column " + std::to_string(k.col) + " row " + std::to_string(k.row));
    const platform::Cell cell = platform::GetVideo().cells[k.row - 1][k.col - 1];
    EXPECT_EQ(cell.ch, k.ch);
    if (k.attr >= 0) EXPECT_EQ(cell.attr, k.attr);
  }
}

TEST_F(ViewdataTest, RealFramesGiveTheScreensTheRulesGive) {
  for (const Frame& f : Frames()) {
    SCOPED_TRACE(f.file);
    InitViewData([](uint8_t&, int) { return false; });
    const std::string bytes = ReadFixture(f.file);
    ASSERT_FALSE(bytes.empty());
    Receive(bytes);
    ExpectCells(f.cells);
    // Drawing row by row as the bytes came gives what a full redraw gives.
    const auto drawn = Screen();
    TermChar(viewdata::kRedraw);
    EXPECT_TRUE(Screen() == drawn);
    if (!f.revealed.empty()) {
      TermChar(viewdata::kReveal);
      ExpectCells(f.revealed);
    }
  }
}

TEST_F(ViewdataTest, RealFramesSplitAnywhereDrawTheSame) {
  // An idle tick may come between any two bytes.
  const std::string bytes = ReadFixture("viewdata/telstar-91a-testpage.vd");
  Receive(bytes);
  const auto whole = Screen();
  InitViewData([](uint8_t&, int) { return false; });
  for (char c : bytes) {
    TermChar(static_cast<uint8_t>(c));
    TermChar(viewdata::kIdleTick);
  }
  EXPECT_TRUE(Screen() == whole);
}

}  // namespace
