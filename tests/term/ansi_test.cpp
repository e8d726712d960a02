// ANSI-BBS: received bytes in, screen cells and cursor out. Every case is also
// replayed split at each byte, with a screen update between the two parts, as
// when a sequence arrives over two reads.
#include <cstdio>
#include <string>
#include <vector>

#include "ansi_fixture.h"
#include "lines/loopback_device.h"
#include "platform/dos.h"
#include "platform/headless.h"
#include "serial/serial.h"

using namespace std::string_literals;

namespace {

// Session options for one case. The defaults describe the usual session, so a case names only what
// it changes, as in {.status = false}. They are applied after a restart and before the first byte,
// because clamping and scrolling depend on the number of usable rows.
struct Opts {
  bool status = true;  // status line on: 24 usable rows
  // When on, CR also moves to the next row and a received LF does nothing, so CR LF still advances
  // one row and not two.
  bool add_lf = false;
  // When on, a backspace blanks the cell it moves onto: "abc" and BS leave "ab" with the cursor in
  // column 3. When off the cursor moves the same way but the "c" stays.
  bool dest_bs = true;
  bool bs_code = true;  // the remote uses BS (08h)
  // Bit 7 is cleared before the byte reaches the parser, so 9Bh arrives as 1Bh and opens a
  // sequence.
  bool strip = false;
};

// One cell to look at, with columns and rows counted from 1. The attribute is the PC text-mode
// byte: foreground in bits 0-2, bold in bit 3, background in bits 4-6, blink in bit 7.
// ESC[1;5;34;47m therefore gives 80h + 70h + 08h + 01h = F9h.
struct CellCheck {
  int col, row;
  int ch;    // -1: not checked
  int attr;  // -1: not checked
};

// One screen test. Members from col on have defaults, so an entry may stop early, but the order of
// the members is fixed by the positional initialisers in the table.
struct Case {
  const char* name;
  // Sets the scene for the input. Since it is not split, a difference found by the split test
  // comes from cutting the input itself.
  std::string pre;  // fed first, not split
  std::string input;
  // Only the rows listed are compared. An empty text is a real check: it demands that the row is
  // blank.
  std::vector<std::pair<int, std::string>> rows;  // row -> text without trailing blanks
  int col = 0, row = 0;                           // expected cursor; 0: not checked
  std::vector<CellCheck> cells = {};
  Opts opts = {};
};

// Rows 1-12 labelled R01..R12 in column 1.
std::string Labels() {
  // Twelve rows reach past both ends of the region 5-10 used by the cases, so a label shows at
  // once whether a row outside it moved. With the cursor on row 7, ESC[2L blanks rows 7 and 8,
  // moves R07 and R08 to rows 9 and 10, pushes R09 and R10 out, and leaves R11 where it was.
  std::string s;
  for (int r = 1; r <= 12; ++r) {
    char buf[32];
    // Placing each label by CUP needs no line ends, so the result does not depend on the AddLF
    // option. The longest one, for row 12, is 10 bytes and the closing zero, well inside the
    // buffer.
    std::snprintf(buf, sizeof buf, "\x1b[%d;1HR%02d", r, r);
    s += buf;
  }
  return s;
}

// Row 2 is longer than its neighbours so that column 5 cuts it in two. Erasing to the end from
// there leaves "bbbb"; erasing from the start takes columns 1-5, the cursor's own cell included,
// and leaves three letters after five blanks.
const std::string kErasePre = "\x1b[1;1Haaaa\x1b[2;1Hbbbbbbbb\x1b[3;1Hcccc";
// Leaves the cursor in column 80 with that cell still free. Of a following "XYZ", X fills column
// 80 and, with wrap on, YZ goes to row 2; with wrap off all three land in column 80 and only Z
// remains.
const std::string k79 = std::string(79, 'a');

// Shared by the plain test and the split test, so a new entry is covered by both. Where a hex
// escape is followed by a letter from A to F, the literal must be broken in two, since "\x07A"
// would be read as a single escape. Input holding a zero byte needs the s suffix, or the string
// would end there.
const std::vector<Case>& Cases() {
  // Built on the first call and kept until the program ends, so references to the entries stay
  // valid across the restarts between cases.
  static const std::vector<Case> cases = {
      // Cursor position and clamping.
      {"CUP with the status line", "", "\x1b[10;20H", {}, 20, 10},
      {"CUP clamps to row 24 with the status line", "", "\x1b[30;90H", {}, 80, 24},
      {"CUP clamps to row 25 without the status line", "", "\x1b[30;90H", {}, 80, 25, {}, {.status = false}},
      {"CUP without parameters homes", "\x1b[5;5H", "\x1b[H", {}, 1, 1},
      {"CUP with an empty row", "", "\x1b[;7H", {}, 7, 1},
      {"CUP zeros mean 1", "\x1b[5;5H", "\x1b[0;0f", {}, 1, 1},
      {"CUP row only", "", "\x1b[3f", {}, 1, 3},
      {"huge CUP clamps", "", "\x1b[999;999H", {}, 80, 24},
      {"parameter stops at 123: ESC[1234C stops at column 80", "", "\x1b[1234C", {}, 80, 1},
      {"CUU", "\x1b[10;10H", "\x1b[3A", {}, 10, 7},
      {"CUU stops at the top", "\x1b[10;10H", "\x1b[20A", {}, 10, 1},
      {"CUU by default 1", "\x1b[10;10H", "\x1b[A", {}, 10, 9},
      {"CUD", "\x1b[10;10H", "\x1b[5B", {}, 10, 15},
      {"CUD stops at row 24", "\x1b[10;10H", "\x1b[30B", {}, 10, 24},
      {"CUD stops at row 25 without the status line",
       "\x1b[10;10H",
       "\x1b[30B",
       {},
       10,
       25,
       {},
       {.status = false}},
      {"CUF", "\x1b[10;10H", "\x1b[C", {}, 11, 10},
      {"CUB", "\x1b[10;10H", "\x1b[5D", {}, 5, 10},
      {"CUB to column 1", "\x1b[10;10H", "\x1b[9D", {}, 1, 10},
      {"CUB beyond column 1", "\x1b[10;10H", "\x1b[10D", {}, 1, 10},
      {"CUU stops at the region top", "\x1b[5;10r\x1b[8;4H", "\x1b[9A", {}, 4, 5},
      {"CUU inside the region", "\x1b[5;10r\x1b[8;4H", "\x1b[2A", {}, 4, 6},
      {"CUD stops at the region bottom", "\x1b[5;10r\x1b[8;4H", "\x1b[9B", {}, 4, 10},
      {"save and restore", "", "\x1b[5;6H\x1b[s\x1b[20;30H\x1b[u", {}, 6, 5},

      // Sequence syntax.
      {"a CR inside a sequence ends it and is not carried out", "abcd", "\x1b[1;3\rX", {{1, "abcdX"}}, 6, 1},
      {"ESC ( shows both", "", "\x1b(B", {{1, "\x1b(B"}}, 4, 1},
      {"a second ESC restarts", "", "\x1b\x1b[5CX", {{1, "     X"}}, 7, 1},
      {"ESC inside a sequence restarts it", "", "\x1b[5\x1b[3CX", {{1, "   X"}}, 5, 1},
      {"an unknown final is dropped", "", "\x1b[5zA", {{1, "A"}}, 2, 1},
      {"a control final is dropped",
       "",
       "\x1b[5\x07"
       "A",
       {{1, "A"}},
       2,
       1},
      {"DEL ends a sequence",
       "",
       "\x1b[5\x7f"
       "A",
       {{1, "A"}},
       2,
       1},
      {"ESC[?7l: wrap off, the question mark ignored",
       "",
       "\x1b[?7l" + k79 + "XYZ",
       {{1, k79 + "Z"}, {2, ""}},
       80,
       1},
      {"ESC[7l: wrap off", "", "\x1b[7l" + k79 + "XYZ", {{1, k79 + "Z"}, {2, ""}}, 80, 1},
      {"wrap on by default", "", k79 + "XYZ", {{1, k79 + "X"}, {2, "YZ"}}, 3, 2},
      {"wrap back on", "", "\x1b[?7l\x1b[?7h" + k79 + "XYZ", {{1, k79 + "X"}, {2, "YZ"}}, 3, 2},
      {"other modes are ignored", "", "\x1b[?25l" + k79 + "XYZ", {{1, k79 + "X"}, {2, "YZ"}}, 3, 2},

      // Characters.
      {"1Ah is a glyph",
       "",
       "A\x1a"
       "B",
       {{1,
         "A\x1a"
         "B"}},
       4,
       1},
      {"control characters are glyphs", "", "\x01\x00\x0b\x0e\x1f"s, {{1, "\x01\x00\x0b\x0e\x1f"s}}, 6, 1},
      {"high bytes are glyphs", "", "\xb0\xdb\xff", {{1, "\xb0\xdb\xff"}}, 4, 1},
      {"bit 7 stripped", "", "\xc1\xe2", {{1, "Ab"}}, 3, 1, {}, {.strip = true}},
      {"stripped 9Bh is ESC", "", "\x9b[3CX", {{1, "   X"}}, 5, 1, {}, {.strip = true}},
      {"destructive BS", "", "abc\x08", {{1, "ab"}}, 3, 1},
      {"non-destructive BS", "", "abc\x08", {{1, "abc"}}, 3, 1, {}, {.dest_bs = false}},
      {"BS in column 1",
       "",
       "\x08"
       "A",
       {{1, "A"}},
       2,
       1},
      {"DEL erases with DEL code", "", "abc\x7f", {{1, "ab"}}, 3, 1, {}, {.bs_code = false}},
      {"DEL ignored with BS code", "", "abc\x7f", {{1, "abc"}}, 4, 1},
      {"HT", "", "a\tb", {{1, "a       b"}}, 10, 1},
      {"LF keeps the column", "", "ab\ncd", {{1, "ab"}, {2, "  cd"}}, 5, 2},
      {"LF ignored with AddLF", "", "ab\ncd", {{1, "abcd"}}, 5, 1, {}, {.add_lf = true}},
      {"CR", "", "abc\rX", {{1, "Xbc"}}, 2, 1},
      {"CR with AddLF", "", "ab\rc", {{1, "ab"}, {2, "c"}}, 2, 2, {}, {.add_lf = true}},
      {"FF clears and homes",
       "ab\r\ncd",
       "\x0c"
       "e",
       {{1, "e"}, {2, ""}},
       2,
       1},
      {"LF on row 24 scrolls, keeping the column",
       "\x1b[1;1HA\x1b[24;1HZ",
       "\n",
       {{1, ""}, {23, "Z"}, {24, ""}},
       2,
       24},
      {"LF on row 25 scrolls without the status line",
       "\x1b[2;1HA\x1b[25;1HZ",
       "\n",
       {{1, "A"}, {24, "Z"}},
       2,
       25,
       {},
       {.status = false}},

      // Colours.
      {"ESC[1;31m bright red", "", "\x1b[1;31mX", {}, 2, 1, {{1, 1, 'X', 0x0C}}},
      {"then ESC[0;44m grey on blue", "", "\x1b[1;31m\x1b[0;44mX", {}, 0, 0, {{1, 1, 'X', 0x17}}},
      {"ESC[5m then ESC[32m blinking green", "", "\x1b[5m\x1b[32mX", {}, 0, 0, {{1, 1, 'X', 0x82}}},
      {"ESC[m resets", "", "\x1b[1;5;31;44m\x1b[mX", {}, 0, 0, {{1, 1, 'X', 0x07}}},
      {"reverse", "", "\x1b[7mX", {}, 0, 0, {{1, 1, 'X', 0x70}}},
      {"bold reverse", "", "\x1b[1;7mX", {}, 0, 0, {{1, 1, 'X', 0x78}}},
      {"concealed", "", "\x1b[8mX", {}, 0, 0, {{1, 1, 'X', 0x00}}},
      {"colour then bold", "", "\x1b[33;1mX", {}, 0, 0, {{1, 1, 'X', 0x0E}}},
      {"bold off", "", "\x1b[1m\x1b[2mX", {}, 0, 0, {{1, 1, 'X', 0x07}}},
      {"unknown values ignored", "", "\x1b[99;32mX", {}, 0, 0, {{1, 1, 'X', 0x02}}},
      {"an empty first parameter is 0", "", "\x1b[1m\x1b[;31mX", {}, 0, 0, {{1, 1, 'X', 0x04}}},
      {"bold, blink, blue on grey", "", "\x1b[1;5;34;47mX", {}, 0, 0, {{1, 1, 'X', 0xF9}}},
      {"blink then bold", "", "\x1b[5;1mX", {}, 0, 0, {{1, 1, 'X', 0x8F}}},
      {"every ANSI colour",
       "",
       "\x1b[30m0\x1b[31m1\x1b[32m2\x1b[33m3\x1b[34m4\x1b[35m5\x1b[36m6\x1b[37m7",
       {},
       0,
       0,
       {{1, 1, '0', 0},
        {2, 1, '1', 4},
        {3, 1, '2', 2},
        {4, 1, '3', 6},
        {5, 1, '4', 1},
        {6, 1, '5', 5},
        {7, 1, '6', 3},
        {8, 1, '7', 7}}},
      {"erasing takes the background",
       "",
       "\x1b[44m\x1b[2K",
       {},
       1,
       1,
       {{1, 1, ' ', 0x17}, {80, 1, ' ', 0x17}}},

      // Erasing.
      {"ED 0", kErasePre, "\x1b[2;5H\x1b[J", {{1, "aaaa"}, {2, "bbbb"}, {3, ""}}, 5, 2},
      {"ED 0 explicit", kErasePre, "\x1b[2;5H\x1b[0J", {{1, "aaaa"}, {2, "bbbb"}, {3, ""}}, 5, 2},
      {"ED 1", kErasePre, "\x1b[2;5H\x1b[1J", {{1, ""}, {2, "     bbb"}, {3, "cccc"}}, 5, 2},
      {"ED 3 does nothing", kErasePre, "\x1b[2;5H\x1b[3J", {{1, "aaaa"}, {2, "bbbbbbbb"}, {3, "cccc"}}, 5, 2},
      {"ED 2 clears and homes", kErasePre, "\x1b[2;5H\x1b[2J", {{1, ""}, {2, ""}, {3, ""}}, 1, 1},
      {"ED ignores the scrolling region",
       Labels(),
       "\x1b[5;10r\x1b[8;1H\x1b[J",
       {{4, "R04"}, {7, "R07"}, {8, ""}, {11, ""}, {12, ""}},
       1,
       8},
      {"ED 2 ignores the scrolling region",
       Labels(),
       "\x1b[5;10r\x1b[2J",
       {{1, ""}, {4, ""}, {12, ""}},
       1,
       1},
      {"EL 0", kErasePre, "\x1b[2;5H\x1b[K", {{2, "bbbb"}}, 5, 2},
      {"EL 1", kErasePre, "\x1b[2;5H\x1b[1K", {{2, "     bbb"}}, 5, 2},
      {"EL 2", kErasePre, "\x1b[2;5H\x1b[2K", {{1, "aaaa"}, {2, ""}, {3, "cccc"}}, 5, 2},

      // Lines, characters and the scrolling region.
      {"IL inside a region",
       Labels(),
       "\x1b[5;10r\x1b[7;1H\x1b[2L",
       {{5, "R05"}, {6, "R06"}, {7, ""}, {8, ""}, {9, "R07"}, {10, "R08"}, {11, "R11"}, {12, "R12"}},
       1,
       7},
      {"DL inside a region",
       Labels(),
       "\x1b[5;10r\x1b[7;3H\x1b[2M",
       {{6, "R06"}, {7, "R09"}, {8, "R10"}, {9, ""}, {10, ""}, {11, "R11"}},
       1,
       7},
      {"IL on the region bottom clears it",
       Labels(),
       "\x1b[5;10r\x1b[10;3H\x1b[L",
       {{9, "R09"}, {10, ""}, {11, "R11"}},
       1,
       10},
      {"DL on the region bottom clears it",
       Labels(),
       "\x1b[5;10r\x1b[10;3H\x1b[M",
       {{9, "R09"}, {10, ""}, {11, "R11"}},
       1,
       10},
      {"IL count cut to the region",
       Labels(),
       "\x1b[5;10r\x1b[7;1H\x1b[999L",
       {{6, "R06"}, {7, ""}, {10, ""}, {11, "R11"}},
       1,
       7},
      {"DL count cut to the region",
       Labels(),
       "\x1b[5;10r\x1b[7;1H\x1b[999M",
       {{6, "R06"}, {7, ""}, {10, ""}, {11, "R11"}},
       1,
       7},
      {"IL without a region",
       Labels(),
       "\x1b[11;1H\x1b[L",
       {{10, "R10"}, {11, ""}, {12, "R11"}, {13, "R12"}},
       1,
       11},
      {"LF on the region bottom scrolls the region only",
       Labels(),
       "\x1b[5;10r\x1b[10;1H\n",
       {{1, "R01"}, {4, "R04"}, {5, "R06"}, {9, "R10"}, {10, ""}, {11, "R11"}},
       1,
       10},
      {"wrap on the region bottom scrolls the region",
       Labels(),
       "\x1b[5;10r\x1b[10;80HZY",
       {{5, "R06"}, {9, "R10" + std::string(76, ' ') + "Z"}, {10, "Y"}, {11, "R11"}},
       2,
       10},
      {"a bad region is the whole screen",
       Labels(),
       "\x1b[10;5r\x1b[24;1H\n",
       {{1, "R02"}, {11, "R12"}},
       1,
       24},
      {"region to row 25 needs the status line off",
       Labels(),
       "\x1b[5;25r\x1b[24;1H\n",
       {{1, "R02"}, {4, "R05"}},
       1,
       24},
      {"region to row 25 without the status line",
       Labels(),
       "\x1b[5;25r\x1b[25;1H\n",
       {{1, "R01"}, {4, "R04"}, {5, "R06"}},
       1,
       25,
       {},
       {.status = false}},
      {"region bottom defaults to the last row",
       Labels(),
       "\x1b[5r\x1b[24;1H\n",
       {{4, "R04"}, {5, "R06"}},
       1,
       24},
      {"region zeros are the whole screen", Labels(), "\x1b[0;0r\x1b[24;1H\n", {{1, "R02"}}, 1, 24},
      {"setting a region homes the cursor", "", "\x1b[5;10H\x1b[3;9r", {}, 1, 1},
      {"DCH", "ABCDEFGHIJ", "\x1b[1;3H\x1b[2P", {{1, "ABEFGHIJ"}}, 3, 1},
      {"DCH by default 1", "ABCDEFGHIJ", "\x1b[1;3H\x1b[P", {{1, "ABDEFGHIJ"}}, 3, 1},
      {"DCH count cut to the row", "ABCDEFGHIJ", "\x1b[1;3H\x1b[999P", {{1, "AB"}}, 3, 1},
      {"ICH", "ABCDEFGHIJ", "\x1b[1;3H\x1b[2@", {{1, "AB  CDEFGHIJ"}}, 3, 1},
      {"ICH count cut to the row", "ABCDEFGHIJ", "\x1b[1;3H\x1b[999@", {{1, "AB"}}, 3, 1},
      {"ICH at column 79 pushes out column 80",
       "\x1b[1;79HYZ",
       "\x1b[1;79H\x1b[@",
       {},
       79,
       1,
       {{79, 1, ' ', 0x07}, {80, 1, 'Y', 0x07}}},
      {"DCH in column 80",
       "\x1b[1;79HYZ",
       "\x1b[1;80H\x1b[5P",
       {},
       80,
       1,
       {{79, 1, 'Y', 0x07}, {80, 1, ' ', 0x07}}},
      {"DCH inside a region",
       Labels(),
       "\x1b[5;10r\x1b[6;2H\x1b[P",
       {{5, "R05"}, {6, "R6"}, {7, "R07"}},
       2,
       6},
      {"ICH blanks take the current colours",
       "ABCDEFGHIJ",
       "\x1b[44m\x1b[1;3H\x1b[@",
       {},
       3,
       1,
       {{3, 1, ' ', 0x17}, {4, 1, 'C', 0x07}}},
  };
  return cases;
}

// Gives both table tests the same way of playing a case, so that their screens can be compared.
class AnsiCases : public AnsiTest {
 protected:
  // Plays one case from a blank screen. A split equal to the input's length sends it in one piece
  // with no screen update; a smaller one cuts it before the byte at that index.
  void Run(const Case& c, size_t split) {
    // Clears what the previous case left behind: screen, windows, scrolling region, colours and
    // any half-read sequence. The options must be set after this, as the restart runs the modules'
    // own initialisation.
    Restart();
    // Comes before any byte is fed, because the last usable row is 25 instead of 24 from here on.
    if (!c.opts.status) SetStatusLine(false);
    // All four options are assigned for every case, so none can carry over from the case before.
    TermState.AddLF = c.opts.add_lf;
    TermState.DestBS = c.opts.dest_bs;
    TermState.Backspace = c.opts.bs_code;
    TermState.StripBit7 = c.opts.strip;
    Receive(c.pre);
    Receive(c.input.substr(0, split));
    if (split < c.input.size()) {
      platform::Idle();  // a screen update between two reads
      Receive(c.input.substr(split));
    }
  }
};

// Sends each input whole and compares it with the values worked out in the table.
TEST_F(AnsiCases, SequencesInCellsOut) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    Run(c, c.input.size());
    for (const auto& [row, text] : c.rows) EXPECT_EQ(platform::ScreenRow(row), text) << "row " << row;
    // Columns and rows start at 1, which leaves 0 free to mean that the case makes no claim.
    if (c.col) {
      EXPECT_EQ(platform::WhereX(), c.col);
    }
    if (c.row) {
      EXPECT_EQ(platform::WhereY(), c.row);
    }
    for (const CellCheck& k : c.cells) {
      const platform::Cell cell = platform::ScreenCell(k.col, k.row);
      if (k.ch >= 0) {
        EXPECT_EQ(cell.ch, k.ch) << "cell " << k.col << "," << k.row;
      }
      // Zero cannot mark an unchecked attribute, because it is a real one: concealed text is
      // expected as 00h.
      if (k.attr >= 0) {
        EXPECT_EQ(cell.attr, k.attr) << "cell " << k.col << "," << k.row;
      }
    }
    // The error list belongs to the fixture and a restart does not empty it. After one case
    // reports an error this check fails for the later cases too, so the first name in the output
    // is the one to look at.
    EXPECT_TRUE(errors.empty());
  }
}

// Compares each split run with the unsplit run of the same case, not with the table. That covers
// all cells of the screen, even for cases that list none, but a result that is wrong in both runs
// is found only by the test above.
TEST_F(AnsiCases, SplitAtEveryByteGivesTheSameScreen) {
  for (const Case& c : Cases()) {
    Run(c, c.input.size());
    // A copy, so it outlives the restarts in the loop below.
    const Snapshot whole = Snap();
    // The current colours are kept apart from the cells: one lost at the end of an input would not
    // show until more text arrived.
    const auto whole_colours = std::make_pair(ScreenState.Foreground, ScreenState.Background);
    // Starts at 1 so that both parts hold at least one byte. An input of n bytes gives n - 1 runs,
    // and a single LF gives none.
    for (size_t split = 1; split < c.input.size(); ++split) {
      Run(c, split);
      EXPECT_TRUE(Snap() == whole) << c.name << ", split after byte " << split;
      EXPECT_EQ(std::make_pair(ScreenState.Foreground, ScreenState.Background), whole_colours)
          << c.name << ", split after byte " << split;
    }
  }
}

// Checks what the capture file receives. A carriage return is written as CR LF and a received LF
// is dropped, so the expected "\r\n" after a clear stands for one logged CR.
TEST_F(AnsiTest, ClearingLogsOneCarriageReturn) {
  struct LogCase {
    const char* name;
    std::string input;
    std::string logged;
  };
  // ESC[J and ESC[1J log the same line end as a full clear, while erasing within a line logs
  // nothing.
  const LogCase cases[] = {
      {"ESC[2J", "\x1b[2J", "\r\n"},
      {"ESC[J", "\x1b[J", "\r\n"},
      {"ESC[1J", "\x1b[1J", "\r\n"},
      {"FF", "\x0c", "\r\n"},
      {"EL logs nothing", "\x1b[2K", ""},
      {"text, controls dropped, CR doubled", "ab\x07\x0a\x01\x1a\x0d", "ab\r\n"},
      {"of ESC and a character only the character is logged", "\x1b(", "("},
      {"a sequence is not logged", "\x1b[1;31mA", "A"},
  };
  for (const LogCase& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    const std::string path = TempDir() + "/LOG.CAP";
    // The cases share one path. Removing the file first keeps the text of the previous case out of
    // the comparison, however an existing file is opened.
    std::remove(path.c_str());
    ASSERT_TRUE(OpenCapture(path));
    Receive(c.input);
    // The file is closed before it is read, so the check does not depend on when the capture
    // writes its bytes out.
    ASSERT_TRUE(CloseCapture());
    std::string got;
    ASSERT_TRUE(platform::dos::ReadFile(path, got));
    EXPECT_EQ(got, c.logged);
  }
}

// ESC[2J sends rows 1-24 to the flash-back buffer before clearing them.
TEST_F(AnsiTest, ClearScreenGoesIntoFlashBack) {
  // Text on the first, a middle and the last usable row pins down the order; the blank rows
  // between them must be stored as well for the counts below to fit.
  Receive("top\x1b[12;1Hmiddle\x1b[24;1Hbottom");
  Receive("\x1b[2J");
  // Counted from the newest line, screen row r is number 25 - r: row 1 is 24, row 12 is 13 and row
  // 24 is 1.
  EXPECT_EQ(Scrolled(24), "top");
  EXPECT_EQ(Scrolled(13), "middle");
  EXPECT_EQ(Scrolled(1), "bottom");
  for (int r = 1; r <= 24; ++r) EXPECT_EQ(platform::ScreenRow(r), "") << r;
}

// The recent text has a fixed length with the newest character at its end, hence the substr from
// the size. Letters are stored in upper case and a CR as "|".
TEST_F(AnsiTest, RecentTextSeesShownCharactersOnly) {
  // The first CR ends the unfinished sequence and leaves no "|"; only the last one, outside any
  // sequence, does.
  Receive("ab\x1b[1;3\rcd\x1b[31mE\r");
  EXPECT_EQ(TermState.RecentText.substr(kRecentTextSize - 6), "ABCDE|");
  // ESC followed by something other than "[" is shown as two characters, so both are recorded.
  Receive("\x1b(");
  EXPECT_EQ(TermState.RecentText.substr(kRecentTextSize - 2), "\x1b(");
}

TEST_F(AnsiTest, SubstituteIsAGlyphHereAndIgnoredByTeletype) {
  Receive(
      "A\x1a"
      "B\r\n");
  // Changing the emulation keeps the screen and the cursor: row 1 is still checked below, and the
  // next text goes on in row 2.
  InitTTY([](uint8_t&, int) { return false; });
  Receive(
      "A\x1a"
      "B");
  EXPECT_EQ(platform::ScreenRow(1),
            "A\x1a"
            "B");
  EXPECT_EQ(platform::ScreenRow(2), "AB");
}

TEST_F(AnsiTest, BellRingsOutsideSequencesOnly) {
  // Here BEL is taken as the final character of the sequence and dropped. The next one rings
  // because that final put the parser back to plain text.
  Receive("\x1b[5\x07");
  EXPECT_TRUE(Headless().rings.empty());
  Receive("\x07");
  ASSERT_EQ(Headless().rings.size(), 1u);
  EXPECT_EQ(Headless().rings[0], std::make_pair(500, 200));
}

// Leaves blink, bold and red set, a cursor saved at 40,12 and a sequence cut off after "3", then
// initialises again. The screen and the cursor position are kept, which is why X is looked for at
// 40,12.
TEST_F(AnsiTest, InitAnsiResetsThePendingSequenceAndColours) {
  Receive("\x1b[1;5;31m\x1b[12;40H\x1b[s\x1b[3");
  InitANSI([](uint8_t&, int) { return false; });
  // Had the sequence stayed open, X would have been taken as its final and not shown.
  Receive("X\x1b[u");
  EXPECT_EQ(platform::ScreenCell(40, 12).ch, 'X');  // "3" did not survive as a parameter
  EXPECT_EQ(platform::ScreenCell(40, 12).attr, 0x07);
  EXPECT_EQ(platform::WhereX(), 1);  // the saved cursor is back at 1,1
  EXPECT_EQ(platform::WhereY(), 1);
  Receive("\x1b[1mB");  // bold starts from nothing
  // 0Fh is grey 07h plus bold 08h. Red or blink left from before would give another value.
  EXPECT_EQ(platform::ScreenCell(1, 1).attr, 0x0F);
}

// The parser alone: the parameter rules.
TEST(AnsiParser, ParameterRules) {
  struct ParamCase {
    const char* name;
    std::string bytes;  // ends with the final character
    // Number of the parameter being filled, which is also how many were opened: 0 if there was
    // none, and at most 10.
    int index;
    // Only the entries listed are compared. A trailing 0, as in the restart case, proves that an
    // old value was cleared.
    std::vector<uint16_t> params;  // param 1..
  };
  // A digit is taken only while the value is below 100: 1234 grows 1, 12, 123 and stops, and 99
  // can still become 999. Separators after the tenth parameter open nothing new, so the digits of
  // "1;2;3" run together there as 123.
  const ParamCase cases[] = {
      {"no parameters", "\x1b[m", 0, {0}},
      {"one", "\x1b[31m", 1, {31}},
      {"stops growing at 100: 1234 is 123", "\x1b[1234C", 1, {123}},
      {"999 is the largest", "\x1b[99999C", 1, {999}},
      {"100 takes no further digit", "\x1b[1009C", 1, {100}},
      {"leading zeros", "\x1b[0031m", 1, {31}},
      {"empty first", "\x1b[;5H", 2, {0, 5}},
      {"question mark opens parameter 1", "\x1b[?7l", 1, {7}},
      {"a lone question mark", "\x1b[?l", 1, {0}},
      {"ten", "\x1b[1;2;3;4;5;6;7;8;9;10m", 10, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {"more than ten collect into the tenth",
       "\x1b[1;2;3;4;5;6;7;8;9;1;2;3m",
       10,
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 123}},
      {"hundreds of separators", "\x1b[" + std::string(500, ';') + "5m", 10, {0, 0, 0, 0, 0, 0, 0, 0, 0, 5}},
      {"ESC restarts with fresh parameters", "\x1b[5;6\x1b[7m", 1, {7, 0}},
  };
  for (const ParamCase& c : cases) {
    SCOPED_TRACE(c.name);
    ansi::Parser p;
    // Each byte before the final must be swallowed silently; any other result would put part of a
    // sequence on the screen.
    for (size_t i = 0; i + 1 < c.bytes.size(); ++i)
      EXPECT_EQ(ansi::Feed(p, static_cast<uint8_t>(c.bytes[i])), ansi::Step::kNone) << "byte " << i;
    EXPECT_EQ(ansi::Feed(p, static_cast<uint8_t>(c.bytes.back())), ansi::Step::kDispatch);
    EXPECT_EQ(p.index, c.index);
    for (size_t i = 0; i < c.params.size(); ++i)
      EXPECT_EQ(p.param[i + 1], c.params[i]) << "parameter " << i + 1;
    // The final must end the sequence, or the text after it would be read as parameters.
    EXPECT_EQ(p.state, ansi::ParserState::kGround);
  }
}

// Fixes the answer for each byte: kPass leaves an ordinary character to the caller, kNone swallows
// it, kShowEscAnd asks for the held-back ESC to be shown together with this byte, and kDispatch
// says a sequence is complete.
TEST(AnsiParser, StepResults) {
  struct StepCase {
    const char* name;
    std::string bytes;
    std::vector<ansi::Step> steps;
  };
  using S = ansi::Step;
  // Each case needs one step per byte, as the loop below indexes both by the same position. "?" is
  // special only directly after "["; after a digit it is a final like any other.
  const StepCase cases[] = {
      {"plain text passes", "a\r\x1a", {S::kPass, S::kPass, S::kPass}},
      {"ESC then not [", "\x1b(", {S::kNone, S::kShowEscAnd}},
      {"ESC then a control", "\x1b\r", {S::kNone, S::kShowEscAnd}},
      {"ESC [ then a final", "\x1b[H", {S::kNone, S::kNone, S::kDispatch}},
      {"ESC [ [ is a final", "\x1b[[", {S::kNone, S::kNone, S::kDispatch}},
      {"a later ? is a final", "\x1b[5?", {S::kNone, S::kNone, S::kNone, S::kDispatch}},
      {"after the final, text passes again", "\x1b[mA", {S::kNone, S::kNone, S::kDispatch, S::kPass}},
  };
  for (const StepCase& c : cases) {
    SCOPED_TRACE(c.name);
    ansi::Parser p;
    for (size_t i = 0; i < c.bytes.size(); ++i)
      EXPECT_EQ(ansi::Feed(p, static_cast<uint8_t>(c.bytes[i])), c.steps[i]) << "byte " << i;
  }
}

// Codes below 256 are plain characters and send their own byte, even FFh. Extended keys are 256
// plus the PC scan code, so Up, scan code 72, is 328. An extended key without an entry gives an
// empty string.
TEST(AnsiKeys, KeyTable) {
  struct KeyCase {
    uint16_t key;
    std::string bytes;
  };
  const KeyCase cases[] = {
      {328, "\x1b[A"}, {336, "\x1b[B"}, {333, "\x1b[C"},        {331, "\x1b[D"},      {327, "\x1b[H"},
      {335, "\x1b[K"}, {338, "\x16"},   {374, "\x1b[H\x1b[2J"}, {388, "\x1b[M"},      {315, "\x1bOP"},
      {316, "\x1bOQ"}, {317, "\x1bOw"}, {318, "\x1bOx"},        {319, "\x1bOt"},      {320, "\x1bOu"},
      {321, "\x1bOq"}, {322, "\x1bOr"}, {323, "\x1bOp"},        {324, "\x1bOp"},      {340, "\x1bOR"},
      {341, "\x1bOS"}, {342, "\x1bOy"}, {343, "\x1bOm"},        {344, "\x1bOv"},      {345, "\x1bOl"},
      {346, "\x1bOs"}, {347, "\x1bOM"}, {348, "\x1bOn"},        {349, "\x1bOM"},      {339, "\x7f"},
      {'a', "a"},      {13, "\r"},      {0xFF, "\xff"},         {329, ""} /* PgUp */, {286, ""} /* Alt+A */,
  };
  for (const KeyCase& c : cases) EXPECT_EQ(ansi::AnsiKeyBytes(c.key, true), c.bytes) << "key " << c.key;
  EXPECT_EQ(ansi::AnsiKeyBytes(324, true), ansi::AnsiKeyBytes(323, true)) << "F10 sends what F9 sends";
  // The second argument matters for Backspace, key 8: true sends BS and false sends DEL, matching
  // the two codes a remote may use.
  EXPECT_EQ(ansi::AnsiKeyBytes(8, true), "\x08");
  EXPECT_EQ(ansi::AnsiKeyBytes(8, false), "\x7f");
}

TEST_F(AnsiTest, LocalEchoShowsPlainKeysOnly) {
  TermState.LocalEcho = true;
  TermKey('a');
  // If F1 were echoed, its ESC and the letters after it would appear between "a" and "b", and the
  // row would no longer read "ab".
  TermKey(315);  // F1: a sequence, never echoed
  TermKey(328);  // Up
  TermKey('b');
  EXPECT_EQ(platform::ScreenRow(1), "ab");
  TermState.LocalEcho = false;
  TermKey('c');
  EXPECT_EQ(platform::ScreenRow(1), "ab");
}

// Replies go to the remote: a loopback line shows what was sent.
class AnsiReplyTest : public AnsiTest {
 protected:
  void SetUp() override {
    // The line setup comes before the port is opened, so that port 1 is the loopback and the far
    // end held here is the one that gets the replies.
    setenv("ORVANTEX_COM1", "loopback", 1);
    lines::ResetLoopbacks();
    line = lines::LoopbackFarEnd();
    AnsiTest::SetUp();
    InitSerial();
    SelectPort(1);
    OpenPort();
  }
  void TearDown() override {
    // The port is closed while the terminal modules still exist, and the variable is removed so
    // that later tests do not inherit the loopback.
    ClosePort();
    unsetenv("ORVANTEX_COM1");
    AnsiTest::TearDown();
  }
  // Feeds bytes as if received and returns what the terminal sent back. The caller gives the
  // expected length so that the wait can end as soon as the reply is complete.
  std::string Reply(const std::string& received, size_t expect) {
    Receive(received);
    line->WaitReceived(expect, 2000);
    return line->TakeReceived();
  }
  std::shared_ptr<lines::LoopbackLine> line;
};

TEST_F(AnsiReplyTest, StatusAndCursorPositionReportsAreAnswered) {
  // The cases run in one session without a restart, so each position case first moves the cursor
  // itself. A report gives the row before the column and names the cell where the next character
  // would go: after "AB", CR LF and "C" that is row 2, column 2.
  struct ReplyCase {
    const char* name;
    std::string received;
    std::string reply;
  } cases[] = {
      {"position after a move", "\x1b[7;12H\x1b[6n", "\x1b[7;12R"},
      {"size probe: 255;255 clamps to the usable screen", "\x1b[255;255H\x1b[6n", "\x1b[24;80R"},
      {"position after text", "\x1b[HAB\r\nC\x1b[6n", "\x1b[2;2R"},
      {"status", "\x1b[5n", "\x1b[0n"},
      {"other reports stay unanswered", "\x1b[n\x1b[1n\x1b[15n", ""},
  };
  for (const ReplyCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Reply(c.received, c.reply.size()), c.reply);
  }
  // A reply is not echoed or shown, even with local echo on.
  TermState.LocalEcho = true;
  // The cursor is home when the report is asked for, so a reply shown as text would start in row
  // 1.
  Receive("\x1b[H\x1b[2J\x1b[6n");
  // The reply ESC[1;1R is six bytes. Waiting for it makes sure it has been sent before the screen
  // is checked.
  line->WaitReceived(6, 2000);
  EXPECT_EQ(platform::ScreenRow(1), "");
}

}  // namespace
