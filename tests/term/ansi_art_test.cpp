// Real ANSI screens, sent as a board sends them. The expected cells are worked
// out by reading the files' bytes against the emulation's rules; the comments
// show the reading.
#include <string>

#include "ansi_fixture.h"
#include "platform/dos.h"

namespace {

class AnsiArtTest : public AnsiTest {
 protected:
  std::string Load(const std::string& name) {
    std::string data;
    EXPECT_TRUE(platform::dos::ReadFile(FixturePath("ansi/" + name), data)) << name;
    return data;
  }
  // Boards store bare LF line ends and send them as CR LF.
  static std::string AsBoardSendsIt(const std::string& data) {
    std::string out;
    for (char c : data) {
      if (c == '\n') out += '\r';
      out += c;
    }
    return out;
  }
  static void ExpectCell(int col, int row, uint8_t ch, uint8_t attr) {
    const platform::Cell c = platform::ScreenCell(col, row);
    EXPECT_EQ(c.ch, ch) << "character at " << col << "," << row;
    EXPECT_EQ(c.attr, attr) << "attribute at " << col << "," << row;
  }
};

// Every row is placed by CUP, lines of 79 cells, bare LF ends sent raw.
TEST_F(AnsiArtTest, TetrisPlacedByCursorPositioning) {
  Receive(Load("x84-tetris.ans"));
  // Row 1: ESC[40m ESC[H ESC[0;34m B1 -> blue on black; ESC[1;30;44m B1 ->
  // dark grey (8) on blue; ESC[0;34m DB x7; ESC[1;44m B0 -> bold blue (9) on blue.
  ExpectCell(1, 1, 0xB1, 0x01);
  ExpectCell(2, 1, 0xB1, 0x18);
  ExpectCell(3, 1, 0xDB, 0x01);
  ExpectCell(9, 1, 0xDB, 0x01);
  ExpectCell(10, 1, 0xB0, 0x19);
  // Row 12: ESC[12;1H, two blanks, B0, ESC[0;34m B0 at 4, ESC[1m "l" at 5,
  // ESC[0;34m "evel" at 6-9, ESC[7C to 17: B1, ESC[4C to 22: B1.
  ExpectCell(4, 12, 0xB0, 0x01);
  ExpectCell(5, 12, 'l', 0x09);
  ExpectCell(6, 12, 'e', 0x01);
  ExpectCell(9, 12, 'l', 0x01);
  ExpectCell(10, 12, ' ', 0x07);  // skipped by CUF: never written
  ExpectCell(17, 12, 0xB1, 0x01);
  ExpectCell(22, 12, 0xB1, 0x01);
  // Row 22: B1, 10 blanks, B0 at 12, 14 blanks, B0 at 27, 6 blanks, 12
  // blanks, B1 at 46, ESC[0;30;44m 18 blanks, "made by: jojo" at 65-77 in
  // black on blue.
  EXPECT_EQ(platform::ScreenRow(22).substr(64, 13), "made by: jojo");
  ExpectCell(65, 22, 'm', 0x10);
  // Row 23 is 79 cells; the final LF moves straight down from column 80, so
  // nothing scrolled and row 1 is still the first row of the picture.
  ExpectCell(1, 23, 0xDF, 0x01);
  EXPECT_EQ(platform::WhereX(), 80);
  EXPECT_EQ(platform::WhereY(), 24);
  EXPECT_EQ(FlashBackLine(FlashBack.Lines)[0], 0) << "nothing went into flash-back";
}

// A 159-column line wraps at column 80; CUF skips cells; 1Ah at the end.
TEST_F(AnsiArtTest, WelcomeScreenWrapsItsLongLine) {
  Receive(AsBoardSendsIt(Load("enigma-WELCOME1.ANS")));
  // Row 1: ESC[0m ESC[1m two bold blanks, ESC[0;31m B0 x9 (columns 3-11),
  // ESC[37m, ESC[7C from 12 to 19, ESC[1m DC B2 DC DC.
  ExpectCell(1, 1, ' ', 0x0F);
  ExpectCell(3, 1, 0xB0, 0x04);
  ExpectCell(11, 1, 0xB0, 0x04);
  ExpectCell(12, 1, ' ', 0x07);
  ExpectCell(19, 1, 0xDC, 0x0F);
  ExpectCell(20, 1, 0xB2, 0x0F);
  // File line 7 is 159 columns: its 80th cell is a bold blank (ESC[1m at 78),
  // then ESC[0m blank, ESC[1m B0 DE, ESC[47m B2 continue on row 8.
  ExpectCell(80, 7, ' ', 0x0F);
  ExpectCell(1, 8, ' ', 0x07);
  ExpectCell(2, 8, 0xB0, 0x0F);
  ExpectCell(3, 8, 0xDE, 0x0F);
  ExpectCell(4, 8, 0xB2, 0x7F);
  // File line 8 therefore starts on row 9: ESC[34m DC, ESC[1;30m blank,
  // ESC[0m DE, ESC[1;47m B1.
  ExpectCell(1, 9, 0xDC, 0x01);
  ExpectCell(2, 9, ' ', 0x08);
  ExpectCell(3, 9, 0xDE, 0x07);
  ExpectCell(4, 9, 0xB1, 0x7F);
  // 18 line ends and one wrap: the closing ESC[0m and 1Ah land on row 20.
  ExpectCell(1, 20, 0x1A, 0x07);
  EXPECT_EQ(platform::WhereX(), 2);
  EXPECT_EQ(platform::WhereY(), 20);
}

// 23 CR LF line ends leave the cursor on row 24; the 1Ah end mark and the
// 128-byte SAUCE record after it are 129 glyphs: 80 fill row 24, the wrap
// scrolls the picture up one row, and the last 49 follow on row 24.
TEST_F(AnsiArtTest, SauceRecordShowsAsGlyphsAfterTheEndMark) {
  const std::string data = Load("moebius-numpad_mappings.ans");
  const size_t mark = data.find('\x1a');
  ASSERT_EQ(data.size() - mark, 129u);
  const std::string record = data.substr(mark + 1);
  ASSERT_EQ(record.substr(0, 7), "SAUCE00");
  Receive(data);

  // Before the scroll: row 6 had 30 blanks, ESC[1m "Numpad Key Mappings:".
  EXPECT_EQ(platform::ScreenRow(5), std::string(30, ' ') + "Numpad Key Mappings:");
  ExpectCell(31, 5, 'N', 0x0F);
  // Row 9 had F1 ... F10 from column 21; row 10: 21 blanks, ESC[1;44m B0
  // (white on blue), ESC[40m three blanks (white on black), ESC[44m B1.
  EXPECT_EQ(platform::ScreenRow(8).substr(20), "F1  F2  F3  F4  F5  F6  F7  F8  F9  F10");
  ExpectCell(22, 9, 0xB0, 0x1F);
  ExpectCell(23, 9, ' ', 0x0F);
  ExpectCell(26, 9, 0xB1, 0x1F);
  // The end mark and the record, in grey on black (the last SGR was ESC[0m).
  ExpectCell(1, 23, 0x1A, 0x07);
  for (int i = 0; i < 79; ++i) ExpectCell(2 + i, 23, static_cast<uint8_t>(record[i]), 0x07);
  for (int i = 79; i < 128; ++i) ExpectCell(i - 78, 24, static_cast<uint8_t>(record[i]), 0x07);
  ExpectCell(50, 24, ' ', 0x07);
  EXPECT_EQ(platform::WhereX(), 50);
  EXPECT_EQ(platform::WhereY(), 24);
  // The status line's row was never touched.
  for (int c = 1; c <= 80; ++c) ExpectCell(c, 25, ' ', 0x07);
  EXPECT_TRUE(errors.empty());
}

}  // namespace
