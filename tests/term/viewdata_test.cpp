// VIEWDATA: received bytes in, screen cells and cursor out.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "screen/keys.h"
#include "viewdata_fixture.h"

using namespace std::string_literals;

namespace {

// Feeds byte streams to the VIEWDATA emulation and compares what reaches the screen, cursor,
// recent text, flash-back, outgoing bytes and capture file. A table of cases covers placement,
// serial attributes, pictures and double height; separate tests cover what the table's cell checks
// cannot express. Columns and rows count from 1, and after initialisation the first character
// lands in row 3. Received text stays undrawn until its row is flushed, which is why so many
// inputs end with the idle tick FFh.
struct CellCheck {
  int col, row;
  int ch;    // -1: not checked
  int attr;  // -1: not checked
};

// Nothing is checked between pre and input, so pre only sets the scene. For example pre 1Eh 0Bh
// homes the cursor and then steps up from row 1 to row 24, which lets the input test LF or double
// height on the last row. A case that leaves out the last two fields gets 0 for both and skips the
// cursor check.
struct Case {
  const char* name;
  std::string pre;  // fed first
  std::string input;
  std::vector<CellCheck> cells;
  int col = 0, row = 0;  // expected cursor; 0: not checked
};

// Attributes have the foreground in the low bits, the background from bit 4 up and blink in bit 7.
// The table combines them by hand: 44h is red on red, as a new background takes the red
// foreground, and 87h is blinking grey.
constexpr int kGrey = 0x07, kRed = 0x04, kGreen = 0x02, kYellow = 0x06, kBlue = 0x01, kCyan = 0x03;
// A std::string rather than a bare literal, so that "A" + kTick concatenates; two literals cannot
// be added.
const std::string kTick = "\xff";

// Literals are split after \x1b when the next letter is a hex digit, because a hex escape takes in
// every hex digit that follows: "\x1bA" would be read as the single value 1BAh. Letters such as M,
// Q or X need no split. An attribute code occupies a cell of its own, so in ESC A HELLO the H is
// expected in column 2, and a colour change counts only from the cell after the code.
const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      // Where text lands and when it is shown.
      {"the first character lands in row 3, column 1", "", "A" + kTick, {{1, 3, 'A', kGrey}}, 2, 3},
      {"a character is not drawn until its row is flushed", "", "A", {{1, 3, ' ', -1}}, 2, 3},
      {"text after CR is shown only on the idle tick",
       "AB" + kTick,
       "\rCD",
       {{1, 3, 'A', -1}, {2, 3, 'B', -1}},
       3,
       3},
      {"the idle tick shows it", "AB" + kTick, "\rCD" + kTick, {{1, 3, 'C', -1}, {2, 3, 'D', -1}}, 3, 3},
      {"leaving the row by LF flushes it", "", "AB\n", {{1, 3, 'A', -1}}, 3, 4},
      {"column 40 wraps with a flush", "", std::string(40, 'B'), {{1, 3, 'B', -1}, {40, 3, 'B', -1}}, 1, 4},
      {"HT moves on without a flush and wraps at column 40",
       "",
       "A" + std::string(39, '\t'),
       {{1, 3, 'A', -1}},
       1,
       4},
      {"LF from row 24 goes to row 1", "\x1e\x0b", "\n", {}, 1, 1},
      {"BS from row 1, column 1 goes to row 24, column 40", "", "\x1e\x08", {}, 40, 24},
      {"BS flushes and steps back", "", "AB\x08", {{2, 3, 'B', -1}}, 2, 3},
      {"VT from row 1 goes to row 24", "\x1e", "X\x0b", {{1, 1, 'X', -1}}, 2, 24},
      {"RS flushes and homes", "", "AB\x1e", {{1, 3, 'A', -1}}, 1, 1},
      {"controls without a meaning store nothing",
       "",
       "\x01\x07\x0e\x1c\x1f\x80\xfa" + kTick,
       {{1, 3, ' ', kGrey}},
       1,
       3},
      {"ESC followed by a letter outside 40h-5Fh drops the ESC",
       "",
       "\x1b"
       "a" +
           kTick,
       {{1, 3, 'a', kGrey}},
       2,
       3},
      {"ESC followed by a control handles the control",
       "",
       "\x1b\n"
       "A" +
           kTick,
       {{1, 4, 'A', kGrey}},
       2,
       4},

      // Serial attributes.
      {"ESC A stores red and the rest of the row is red",
       "",
       "\x1b"
       "AHELLO" +
           kTick,
       {{1, 3, ' ', kGrey}, {2, 3, 'H', kRed}, {6, 3, 'O', kRed}},
       7,
       3},
      {"an idle tick between ESC and its character keeps the attribute",
       "",
       "\x1b\xff"
       "AHI" +
           kTick,
       {{1, 3, ' ', kGrey}, {2, 3, 'H', kRed}}},
      {"overwriting the attribute cell makes the row white again",
       "\x1b"
       "AHELLO" +
           kTick,
       "\rX" + kTick,
       {{1, 3, 'X', kGrey}, {2, 3, 'H', kGrey}, {6, 3, 'O', kGrey}}},
      {"each colour as its PC colour",
       "",
       "\x1b"
       "BG\x1b"
       "CY\x1b"
       "DB\x1b"
       "FC\x1b"
       "GW" +
           kTick,
       {{2, 3, 'G', kGreen},
        {4, 3, 'Y', kYellow},
        {6, 3, 'B', kBlue},
        {8, 3, 'C', kCyan},
        {10, 3, 'W', kGrey}}},
      {"new background takes the foreground at its cell",
       "",
       "\x1b"
       "A\x1b]x\x1b\\y" +
           kTick,
       {{2, 3, ' ', 0x44}, {3, 3, 'x', 0x44}, {4, 3, ' ', 0x04}, {5, 3, 'y', 0x04}}},
      {"flash sets the blink bit after its cell; steady clears it",
       "",
       "\x1b"
       "HF\x1bIS" +
           kTick,
       {{1, 3, ' ', kGrey}, {2, 3, 'F', 0x87}, {3, 3, ' ', 0x87}, {4, 3, 'S', kGrey}}},
      {"concealed text is blank until revealed",
       "",
       "\x1bXab\x1b"
       "Bc" +
           kTick,
       {{2, 3, ' ', -1}, {3, 3, ' ', -1}, {5, 3, 'c', kGreen}}},
      {"FDh reveals concealed text", "\x1bXab" + kTick, "\xfd", {{2, 3, 'a', -1}, {3, 3, 'b', -1}}},
      {"reveal ends at the next frame reset", "\x1bXab\xfd", "\x0c\x1bXab" + kTick, {{2, 1, ' ', -1}}},

      // Pictures.
      {"alpha pictures",
       "",
       "#[\\]^_`{|}~\x7f" + kTick,
       {{1, 3, 0x9C, -1},
        {2, 3, 0x1B, -1},
        {3, 3, 0xAB, -1},
        {4, 3, 0x1A, -1},
        {5, 3, 0x18, -1},
        {6, 3, 0x23, -1},
        {7, 3, 0x2D, -1},
        {8, 3, 0xAC, -1},
        {9, 3, 0xBA, -1},
        {10, 3, 0xAD, -1},
        {11, 3, 0xF6, -1},
        {12, 3, 0xDB, -1}}},
      {"mosaic pictures; capitals in mosaic mode are shown as they are",
       "",
       "\x1bQ!#5=n@[" + kTick,
       {{1, 3, ' ', kGrey},
        {2, 3, 0x20, kRed},
        {3, 3, 0xDF, kRed},
        {4, 3, 0xDD, kRed},
        {5, 3, 0x10, kRed},
        {6, 3, 0x11, kRed},
        {7, 3, '@', kRed},
        {8, 3, '[', kRed}}},
      {"alpha mode again after a mosaic colour",
       "",
       "\x1bQ\x7f\x1b"
       "C#" +
           kTick,
       {{2, 3, 0xDB, kRed}, {3, 3, ' ', kRed}, {4, 3, 0x9C, kYellow}}},
      {"hold shows the last mosaic in attribute cells",
       "",
       "\x1bQ\x7f\x1b^\x1b"
       "Bx" +
           kTick,
       {{2, 3, 0xDB, kRed}, {3, 3, 0xDB, kRed}, {4, 3, 0xDB, kRed}, {5, 3, 'x', kGreen}}},
      {"without hold attribute cells are spaces",
       "",
       "\x1bQ\x7f\x1b"
       "Bx" +
           kTick,
       {{2, 3, 0xDB, kRed}, {3, 3, ' ', kRed}, {4, 3, 'x', kGreen}}},
      {"release ends hold after its cell",
       "",
       "\x1bQ\x7f\x1b^\x1b_\x1bR" + kTick,
       {{3, 3, 0xDB, kRed}, {4, 3, 0xDB, kRed}, {5, 3, ' ', kRed}}},

      // Double height.
      {"double height: text above a blank line, the next row hidden",
       "",
       "\x1bMHi\r\nLo" + kTick,
       {{2, 3, 'H', kGrey}, {2, 4, ' ', -1}, {4, 4, ' ', -1}, {1, 4, ' ', -1}}},
      {"double-height mosaics fill both lines",
       "",
       "\x1bM\x1bW\x7f\r\n" + kTick,
       {{3, 3, 0xDB, kGrey}, {3, 4, 0xDB, kGrey}}},
      {"before the double-height code the lower line is blank",
       "",
       "\x1bW\x7f\x1bM\x7f\r\n",
       {{2, 3, 0xDB, -1}, {2, 4, ' ', -1}, {4, 3, 0xDB, -1}, {4, 4, 0xDB, -1}}},
      {"the row below shows once the double-height code is gone",
       "\x1bMHi\r\nLo" + kTick,
       "\x0b\r " + kTick,
       {{1, 3, ' ', -1}, {2, 3, 'H', -1}, {1, 4, 'L', kGrey}, {2, 4, 'o', kGrey}}},
      {"double height on row 24 uses row 25",
       "\x1e\x0b",
       "\x1bM\x1bW\x7f" + kTick,
       {{3, 24, 0xDB, -1}, {3, 25, 0xDB, -1}}},
      {"row 25 is cleared when row 24 is single height again",
       "\x1e\x0b\x1bM\x1bW\x7f" + kTick,
       "\r " + kTick,
       {{3, 24, 0xDB, -1}, {3, 25, ' ', kGrey}}},
  };
  return cases;
}

TEST_F(ViewdataTest, BytesInCellsOut) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    // Initialises anew for each case, since the expected positions assume the starting cursor and
    // an empty frame, not what the case before left behind.
    InitViewData([](uint8_t&, int) { return false; });
    Receive(c.pre);
    Receive(c.input);
    for (const CellCheck& k : c.cells) {
      SCOPED_TRACE("column " + std::to_string(k.col) + " row " + std::to_string(k.row));
      // The check is skipped for -1. Picture codes above 7Fh, such as DBh for a full block, are
      // positive here because ch is an int.
      if (k.ch >= 0) EXPECT_EQ(At(k.col, k.row).ch, k.ch);
      if (k.attr >= 0) EXPECT_EQ(At(k.col, k.row).attr, k.attr);
    }
    // Column 0 skips the row as well, so a case must give both to have its cursor checked.
    if (c.col != 0) {
      EXPECT_EQ(platform::WhereX(), c.col);
      EXPECT_EQ(platform::WhereY(), c.row);
    }
  }
}

TEST_F(ViewdataTest, DrawsOnlyTheChangedRangeButAttributesWidenIt) {
  // The markers are written straight to the screen, without the emulation knowing. One that
  // survives proves its cell was not redrawn, and one that disappears proves it was.
  const platform::Cell marker{'*', 0x70};
  platform::PutCells(10, 3, &marker, 1);
  platform::PutCells(30, 4, &marker, 1);
  Receive("A" + kTick);
  EXPECT_EQ(At(10, 3), marker);  // outside the range: left alone
  // LF goes from row 3 to row 4 and keeps column 2, where ESC A is then stored. The colour holds
  // to the end of the row, so the redraw must reach column 30 and replace the marker there with a
  // red blank.
  Receive(
      "\x0a\x1b"
      "A" +
      kTick);
  EXPECT_EQ(At(30, 4), (platform::Cell{' ', kRed}));  // an attribute redraws the rest of the row
  Receive("\xfe");
  EXPECT_EQ(At(10, 3), (platform::Cell{' ', kGrey}));  // the redraw covers everything
}

TEST_F(ViewdataTest, FlushedTextGoesToRecentText) {
  // The colour code after the hidden word ends the concealment, so LOGIN: is ordinary visible text
  // when the tick flushes the row.
  Receive(
      "\x1bXhidden\x1b"
      "ALOGIN:" +
      kTick);
  EXPECT_TRUE(RecentTextContains("LOGIN:"));
  Receive("\x0c");
  Receive("\x1bXhidden" + kTick);
  EXPECT_FALSE(RecentTextContains("HIDDEN"));
}

TEST_F(ViewdataTest, CursorControls) {
  // Hiding comes first, so the later check for a visible cursor cannot pass merely on the starting
  // state.
  Receive("\x14");
  EXPECT_FALSE(CursorVisible());
  Receive("\x11");
  EXPECT_TRUE(CursorVisible());
}

TEST_F(ViewdataTest, FrameResetClearsTheFrameAndPushesTheScreenToFlashBack) {
  // ESC M takes column 1 of row 3, which leaves OLD FRAME in columns 2 to 10.
  Receive("\x1bMOLD FRAME" + kTick);
  Receive(
      "\x0c"
      "N" +
      kTick);
  EXPECT_EQ(Chars(1, 1, 2), "N ");
  EXPECT_EQ(Chars(3, 1, 10), std::string(10, ' '));
  // The old frame went into flash-back (rows 1-24 of the screen, newest last).
  const uint8_t* row3 = FlashBackLine(FlashBack.Lines - 21);
  std::string text;
  // A stored cell is two bytes with the character first. Offset 2 * i for i = 1 is therefore
  // column 2, just past the attribute cell.
  for (int i = 1; i <= 9; ++i) text += static_cast<char>(row3[2 * i]);
  EXPECT_EQ(text, "OLD FRAME");
  EXPECT_FALSE(viewdata::ViewdataState.DoubleHeight[2]);
}

TEST_F(ViewdataTest, KeysSendTheServiceCodes) {
  // Covers three rules: # and _ change places on the line while the PC pound sign 9Ch also goes
  // out as #, the arrows send cursor controls, and keys without a service code send nothing.
  struct KeyCase {
    uint16_t key;
    bool backspace;
    std::string sent;
  } cases[] = {
      {'#', true, "_"},          {'_', true, "#"},           {0x9C, true, "#"},
      {key::Up, true, "\x0b"},   {key::Down, true, "\n"},    {key::Right, true, "\t"},
      {key::Left, true, "\x08"}, {key::Left, false, "\x7f"}, {0x08, false, "\x7f"},
      {'a', true, "a"},          {0x0D, true, "\r"},         {key::F1, true, ""},
      {0xE9, true, ""},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.key);
    // With this set Left sends 08h; with it clear, both Left and the 08h key send 7Fh.
    TermState.Backspace = c.backspace;
    TermKey(c.key);
    SendBytes(std::string_view("|"));  // a marker so "nothing" can be waited for
    // One byte more than expected is read, for the marker. For F1 that is a single byte, which
    // must be the marker itself; anything sent by mistake would come before it.
    EXPECT_EQ(Sent(c.sent.size() + 1), c.sent + "|");
  }
}

TEST_F(ViewdataTest, LocalEchoDrawsTheSentCode) {
  TermState.LocalEcho = true;
  // The echo shows the translated code, not the key: # becomes 5Fh, and the alpha picture of 5Fh
  // is 23h.
  TermKey('#');
  TermChar(viewdata::kIdleTick);
  EXPECT_EQ(At(1, 3).ch, 0x23);  // 5Fh sent and shown as #
  EXPECT_EQ(Sent(1), "_");
}

class ViewdataDumpTest : public ViewdataTest {
 protected:
  std::string CaptureText() {
    // Closing comes before reading, so that everything written has reached the file.
    EXPECT_TRUE(CloseCapture());
    // Binary mode keeps the CR LF pairs as written. A file that does not exist and an empty one
    // both give an empty string.
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::string path = TempDir() + "/FRAME.CAP";
};

TEST_F(ViewdataDumpTest, FrameDumpFiltersAndTrims) {
  ASSERT_TRUE(OpenCapture(path));
  Receive(
      "\x1e"
      "Price #5  \x1bW\x7f\x7f\x1b"
      "Cok\r\n"
      "\x1b"
      "Ab|{" +
      kTick);
  Receive("\x0c");
  const std::string dump = CaptureText();
  // The six blanks after the 5 are two typed spaces, the ESC W cell, two mosaic blocks and the ESC
  // C cell: blocks are dumped as spaces so that columns stay aligned. In row 2 the leading blank
  // is the ESC A cell.
  std::string expect =
      "Price \x9c"
      "5      ok\r\n"s +
      " b\xba\xac\r\n";
  // The other 22 of the 24 rows are trimmed to bare line ends, and a rule of 40 hyphens closes the
  // frame.
  for (int i = 0; i < 22; ++i) expect += "\r\n";
  expect += std::string(40, '-') + "\r\n";
  EXPECT_EQ(dump, expect);
}

TEST_F(ViewdataDumpTest, NothingWrittenWithCaptureSuspended) {
  ASSERT_TRUE(OpenCapture(path));
  SetCaptureSuspended(true);
  Receive("TEXT" + kTick + "\x0c");
  EXPECT_EQ(CaptureText(), "");
}

TEST(ViewdataPictures, DumpLineKeepsOnlyPrintingCharacters) {
  const uint8_t row[] = {'a', 0x9C, 0xDB, 0xAB, 0xAC, 0xAD, 0xAE, 0xBA, 0xF6, 0x1B, 0x7F, ' ', '\t', ' '};
  // Blocks, arrows, controls and AEh turn into spaces. The five bytes from 1Bh on all end up blank
  // and are trimmed, so 14 bytes give 9.
  EXPECT_EQ(viewdata::DumpLine(row, sizeof row), "a\x9c \xab\xac\xad \xba\xf6");
}

}  // namespace
