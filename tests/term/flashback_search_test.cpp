// Searching the flash-back buffer and saving it: a table of searches over
// 2,000 lines, the replay's search keys, and exports (an ANSI one fed back
// through the emulation shows the same cells).
#include <cstdio>
#include <string>
#include <vector>

#include "ansi_fixture.h"
#include "platform/dos.h"
#include "platform/headless.h"
#include "screen/keys.h"
#include "term/utf8.h"

namespace {

// Line i of a 2,000-line text: "Line 0001 ..." with a few words placed.
std::string Line2000(int i) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "Line %04d %s", i,
                i % 500 == 0 ? "Zebra crossing, zebra again" : i % 7 == 0 ? "M\x81ller" : "plain text");
  std::string s = buf;
  if (i == 1999) s = std::string(74, '.') + "ENDCOL";  // ends in column 80
  s.resize(80, ' ');
  return s;
}

TEST(FlashBackSearch, TableOverTwoThousandLines) {
  struct Case {
    const char* what;
    std::string text;
    int line, col;
    bool back;
    int want_line, want_col;
  } cases[] = {
      {"backwards from the end finds the newest", "zebra", 2000, 81, true, 2000, 27},
      {"again from that match: same line, further left", "zebra", 2000, 27, true, 2000, 11},
      {"and again: the line before", "zebra", 2000, 11, true, 1500, 27},
      {"forwards from the start finds the oldest", "ZEBRA", 1, 0, false, 500, 11},
      {"forwards from a match: same line, further right", "zebra", 500, 11, false, 500, 27},
      {"forwards from the last one: none", "zebra", 2000, 27, false, 0, 0},
      {"backwards from the first one: none", "zebra", 500, 11, true, 0, 0},
      {"case-insensitive in CP437 letters", "M\x9ALLER", 2000, 81, true, 1995, 11},
      {"at column 1", "line 0001", 5, 81, true, 1, 1},
      {"ending in column 80", "endcol", 2000, 81, true, 1999, 75},
      {"spaces are text too", "0043 plain", 2000, 81, true, 43, 6},
      {"not there", "giraffe", 2000, 81, true, 0, 0},
      {"empty", "", 2000, 81, true, 0, 0},
      {"longer than a line", std::string(81, 'x'), 2000, 81, true, 0, 0},
      {"a start beyond the buffer is its end", "zebra", 5000, 81, true, 2000, 27},
  };
  for (const Case& c : cases) {
    const FlashBackMatch m = FindInLines(2000, Line2000, c.text, c.line, c.col, c.back);
    EXPECT_EQ(m.line, c.want_line) << c.what;
    EXPECT_EQ(m.col, c.want_col) << c.what;
  }
}

class FlashBackSearchTest : public AnsiTest {
 protected:
  static void PushLine(const std::string& text, uint8_t attr = 0x07) {
    std::vector<platform::Cell> row(80, platform::Cell{' ', attr});
    for (size_t k = 0; k < text.size() && k < 80; ++k) row[k].ch = static_cast<uint8_t>(text[k]);
    platform::PutCells(1, 1, row.data(), 80);
    PushFlashBackLine(1);
  }
  static std::vector<std::string> BufferLines() {
    std::vector<std::string> v;
    for (int i = 1; i <= FlashBack.Lines; ++i) v.emplace_back(reinterpret_cast<const char*>(FlashBackLine(i)), 160);
    return v;
  }
  static std::string ScreenLine(int row) {
    std::string s;
    for (int c = 1; c <= 80; ++c) {
      const platform::Cell cell = platform::ScreenCell(c, row);
      s += static_cast<char>(cell.ch);
      s += static_cast<char>(cell.attr);
    }
    return s;
  }
  std::string LoadBoardFile(const std::string& name) {
    std::string data;
    EXPECT_TRUE(platform::dos::ReadFile(FixturePath("ansi/" + name), data)) << name;
    std::string out;
    // What a board sends: the picture up to its end-of-file mark.
    data = data.substr(0, data.find('\x1a'));
    for (char c : data) {
      if (c == '\n') out += '\r';
      out += c;
    }
    return out;
  }
};

// 2,000 lines through the 408-line ring: what was pushed out is gone, the
// rest is found at its place in the buffer.
TEST_F(FlashBackSearchTest, TheRingKeepsTheNewestLines) {
  AllocFlashBack(408);
  for (int i = 1; i <= 2000; ++i) PushLine(Line2000(i));
  // Buffer line 1 is text line 1593.
  FlashBackMatch m = FlashBackFind("zebra", FlashBack.Lines, 81, true);
  EXPECT_EQ(m.line, 408);
  EXPECT_EQ(m.col, 27);
  m = FlashBackFind("Line 1593", FlashBack.Lines, 81, true);
  EXPECT_EQ(m.line, 1);
  EXPECT_EQ(FlashBackFind("Line 1592", FlashBack.Lines, 81, true).line, 0) << "pushed out";
  EXPECT_EQ(FlashBackFind("zebra", 407, 81, true).line, 0) << "line 1500 was pushed out";
}

// F asks and finds backwards with the match highlighted on its page, N finds
// forwards, B backwards again; a text that is not there is told.
TEST_F(FlashBackSearchTest, ReplayKeysFindAndTellNotFound) {
  InitKeyInput();
  AllocFlashBack(96);
  for (int i = 1; i <= 96; ++i) PushLine(i == 10 || i == 30 ? "a Needle here" : "hay " + std::to_string(i));
  struct Seen {
    std::string row1, match_row_text;
    int highlighted = 0;
    bool not_found = false;
  };
  std::vector<Seen> seen;
  fe().on_wait = [&] {
    Seen s{platform::ScreenRow(1), "", 0, platform::ScreenText().find("Text not found!") != std::string::npos};
    // The highlight: cells of the buffer's lines in black on light cyan.
    for (int r = 1; r <= 24; ++r) {
      const std::string text = platform::ScreenRow(r);
      if (text.rfind("a Needle", 0) != 0) continue;
      for (int c = 1; c <= 80; ++c)
        if (platform::ScreenCell(c, r).attr == 0x30) {
          s.match_row_text = text;
          ++s.highlighted;
        }
    }
    if (seen.empty() || seen.back().row1 != s.row1 || seen.back().not_found != s.not_found ||
        seen.back().highlighted != s.highlighted)
      seen.push_back(s);
  };
  fe().QueueKey('f', 100);
  fe().QueueText("NEEDLE", 150);
  fe().QueueKey(key::Enter, 200);  // finds line 30 (the newer one)
  fe().QueueKey('b', 300);         // back again: line 10
  fe().QueueKey('b', 400);         // none before it
  fe().QueueKey('n', 3000);        // forwards from line 10: line 30
  fe().QueueKey(key::Esc, 4000);
  FlashBackReplay();
  fe().on_wait = nullptr;

  std::vector<std::string> rows;
  bool told = false;
  for (const Seen& s : seen) {
    if (s.highlighted) rows.push_back(s.row1 + "|" + s.match_row_text + "|" + std::to_string(s.highlighted));
    told = told || s.not_found;
  }
  ASSERT_GE(rows.size(), 3u);
  // Line 30 shown on the page from line 18; line 10 on the first page.
  EXPECT_EQ(rows[0], "hay 18|a Needle here|6");
  EXPECT_EQ(rows[1], "hay 1|a Needle here|6");
  EXPECT_EQ(rows.back(), "hay 18|a Needle here|6");
  EXPECT_TRUE(told) << "not found is told";
}

// An exported ANSI file shown again gives the cells the buffer held: the art
// screens, one of them with lines of 80 cells.
TEST_F(FlashBackSearchTest, AnsiExportShowsTheSameCellsAgain) {
  for (const char* name : {"x84-tetris.ans", "moebius-numpad_mappings.ans", "enigma-WELCOME1.ANS"}) {
    Restart();
    AllocFlashBack(408);
    ClearTerminal();  // a cleared screen under the art, as a board's ESC[2J gives
    Receive(LoadBoardFile(name) + "\x1b[0m");
    for (int r = 1; r <= 24; ++r) PushFlashBackLine(r);
    std::vector<std::string> want;
    for (int r = 1; r <= 24; ++r) want.push_back(ScreenLine(r));
    const std::string ansi = FlashBackText(FlashBackFormat::kAnsi);
    // The ANSI file holds the 24 screen rows (the blank screen pushed first
    // comes before them).
    Restart();
    Receive(ansi);
    for (int r = 1; r <= 24; ++r) EXPECT_EQ(ScreenLine(r), want[static_cast<size_t>(r) - 1]) << name << " row " << r;
  }
}

TEST_F(FlashBackSearchTest, PlainExportsInEitherCharacterSet) {
  AllocFlashBack(24);
  PushLine("J\x81rgen \xC9\xCD\xBB  ", 0x1E);
  PushLine("");
  PushLine("last");
  // Lines never filled are left out; trailing blanks are cut.
  EXPECT_EQ(FlashBackText(FlashBackFormat::kCp437), "J\x81rgen \xC9\xCD\xBB\r\n\r\nlast\r\n");
  EXPECT_EQ(FlashBackText(FlashBackFormat::kUtf8), "J\xC3\xBCrgen \xE2\x95\x94\xE2\x95\x90\xE2\x95\x97\r\n\r\nlast\r\n");
  AllocFlashBack(24);
  EXPECT_EQ(FlashBackText(FlashBackFormat::kAnsi), "") << "an empty buffer is an empty file";
}

// S asks for a file and a form and writes the buffer there.
TEST_F(FlashBackSearchTest, SaveKeyWritesTheChosenForm) {
  InitKeyInput();
  AllocFlashBack(24);
  PushLine("M\x81ller");
  const std::string path = TempDir() + "/SAVED.TXT";
  fe().QueueKey('s', 100);
  fe().QueueText(path, 150);
  fe().QueueKey(key::Enter, 200);
  fe().QueueKey('U', 300);  // UTF-8 Text
  fe().QueueKey(key::Esc, 3000);
  FlashBackReplay();
  EXPECT_EQ(ReadAll(path), "M\xC3\xBCller\r\n");
  EXPECT_TRUE(errors.empty());
}

}  // namespace
