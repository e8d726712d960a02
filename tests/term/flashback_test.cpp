// The flash-back buffer: sizes, what a push keeps, and the replay screen.
#include <string>
#include <vector>

#include "ansi_fixture.h"
#include "platform/headless.h"
#include "screen/keys.h"

namespace {

// Checks the flash-back buffer by pushing known rows and reading them back, then drives the replay
// screen with queued keys. PushLabels writes each label into screen row 1 and pushes that row, so
// it overwrites whatever the screen showed there. FlashBackLine counts from the oldest line, with
// character and attribute bytes alternating, while Scrolled counts back from the newest. The tests
// share the global buffer, so those that need a certain size call AllocFlashBack first, which also
// empties it.
class FlashBackTest : public AnsiTest {
 protected:
  // Pushes lines labelled L01.. through row 1 of the screen.
  static void PushLabels(int n, uint8_t attr = 0x07) {
    for (int i = 1; i <= n; ++i) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "L%02d", i);
      std::vector<platform::Cell> row(80, platform::Cell{' ', attr});
      for (int k = 0; buf[k]; ++k) row[k].ch = static_cast<uint8_t>(buf[k]);
      platform::PutCells(1, 1, row.data(), 80);
      PushFlashBackLine(1);
    }
  }
};

TEST_F(FlashBackTest, SizeIsClampedToOneToSeventeenPages) {
  struct SizeCase {
    long asked;
    uint16_t got;
  };
  // The list takes its element type from the first entry, the only one that names SizeCase.
  // Requests are limited to 24 to 408 lines (17 pages of 24) but not rounded to whole pages: 480
  // gives 408, while 100 stays 100.
  for (const SizeCase c : {SizeCase{20 * 24, 408},
                           {408, 408},
                           {48, 48},
                           {100, 100},
                           {1, 24},
                           {0, 24},
                           {65535L * 24, 408},
                           {-5, 24}}) {
    EXPECT_EQ(AllocFlashBack(c.asked), c.got) << "asked " << c.asked;
    EXPECT_EQ(FlashBack.Lines, c.got);
    for (int i = 1; i <= FlashBack.Lines; i += 23) EXPECT_EQ(FlashBackLine(i)[0], 0) << "starts empty";
  }
  EXPECT_TRUE(errors.empty());
}

TEST_F(FlashBackTest, PushesKeepTheNewestLinesInOrder) {
  AllocFlashBack(48);
  PushLabels(50, 0x1E);
  EXPECT_EQ(Scrolled(1), "L50");
  EXPECT_EQ(Scrolled(48), "L03") << "the two oldest fell out";
  EXPECT_EQ(FlashBackLine(1)[1], 0x1E) << "attributes are kept";
}

TEST_F(FlashBackTest, ScreenPushAddsRowsOneToTwentyFour) {
  AllocFlashBack(48);
  PushLabels(30);
  for (int r = 1; r <= 24; ++r) {
    // The trailing blanks wipe the label left in row 1 by the last push; without them "S1" over
    // "L30" would read "S10".
    const std::string text = "S" + std::to_string(r) + "  ";
    WriteAt(1, r, text);
  }
  PushFlashBackScreen();
  EXPECT_EQ(Scrolled(1), "S24");
  EXPECT_EQ(Scrolled(24), "S1");
  EXPECT_EQ(Scrolled(25), "L30") << "older lines moved up by 24";
  // 30 labels and 24 screen rows make 54 lines for 48 places, so L01 to L06 are gone.
  EXPECT_EQ(Scrolled(48), "L07");
}

// A session's scrolling feeds the buffer: each line that leaves row 1.
TEST_F(FlashBackTest, ScrollingFeedsTheBuffer) {
  Receive("first\r\n");
  // The first line end moved the cursor to row 2, 22 of these reach row 24, and the last one
  // scrolls "first" out.
  for (int i = 0; i < 23; ++i) Receive("\r\n");
  EXPECT_EQ(Scrolled(1), "first");
}

TEST_F(FlashBackTest, ReplayKeysMoveTheTopLine) {
  struct KeyCase {
    uint16_t lines;
    int top;
    uint16_t key;
    int next;
  };
  const KeyCase cases[] = {
      {48, 25, key::Up, 24},   {48, 1, key::Up, 1},        {48, 24, key::Down, 25},
      {48, 25, key::Down, 25}, {48, 25, key::PgUp, 1},     {408, 20, key::PgUp, 1},
      {408, 24, key::PgUp, 1}, {408, 25, key::PgUp, 1},    {408, 385, key::PgUp, 361},
      {408, 1, key::PgDn, 25}, {408, 361, key::PgDn, 385}, {408, 370, key::PgDn, 385},
      {48, 1, key::PgDn, 25},  {48, 2, key::PgDn, 25},     {48, 20, key::Home, 1},
      {48, 3, key::End, 25},   {24, 1, key::PgDn, 1},      {24, 1, key::End, 1},
      {48, 10, 'x', 10},       {48, 10, key::F1, 10},
  };
  for (const KeyCase& c : cases) {
    AllocFlashBack(c.lines);
    // The top line stays between 1 and Lines - 23, so that a full page of 24 fits: with 408 lines,
    // PgDn from 370 would reach 394 and stops at 385.
    EXPECT_EQ(FlashBackTopLine(c.top, c.key), c.next)
        << c.lines << " lines, top " << c.top << ", key " << c.key;
  }
}

TEST_F(FlashBackTest, ReplayShowsPagesAndRestoresTheScreen) {
  InitKeyInput();
  AllocFlashBack(48);
  PushLabels(48, 0x1E);
  WriteAt(1, 1, "session screen");
  const Snapshot before = Snap();
  const bool cursor_visible = CursorVisible();

  struct Seen {
    std::string row1, row24, help;
    platform::Cell bell;
  };
  std::vector<Seen> seen;
  // The hook may run many times for one page, so a view is recorded only when its first row
  // changes.
  fe().on_wait = [&] {
    Seen s{platform::ScreenRow(1), platform::ScreenRow(24), platform::ScreenRow(25).substr(1),
           platform::ScreenCell(1, 25)};
    if (seen.empty() || seen.back().row1 != s.row1) seen.push_back(s);
  };
  fe().QueueKey(key::PgUp, 100);
  fe().QueueKey(key::End, 200);
  fe().QueueKey(key::Up, 300);
  fe().QueueKey('q', 400);  // ignored
  fe().QueueKey(key::Esc, 500);
  FlashBackReplay();
  // The hook holds a reference to the local vector, so it is removed before that vector goes away.
  fe().on_wait = nullptr;

  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].row1, "L25") << "first the 24 most recent lines";
  EXPECT_EQ(seen[0].row24, "L48");
  EXPECT_EQ(seen[1].row1, "L01");
  EXPECT_EQ(seen[2].row1, "L25");
  EXPECT_EQ(seen[3].row1, "L24");
  EXPECT_EQ(seen[3].row24, "L47");
  // Column 1 holds the bell and is checked as a cell of its own; the 79 characters left put the
  // last bar in column 80.
  EXPECT_EQ(seen[0].help, "Replay \xB3 \x18 \x19 PGUP PGDN HOME END ESC \xB3 F Find  B Back  N Next \xB3 S Save" +
                              std::string(9, ' ') + "\xB3");
  EXPECT_EQ(seen[0].bell.ch, 0x07);
  EXPECT_EQ(seen[0].bell.attr, 0xF0) << "blinking, black on light grey";
  EXPECT_TRUE(Snap() == before) << "the screen and cursor are as they were";
  EXPECT_EQ(CursorVisible(), cursor_visible);
}

TEST_F(FlashBackTest, ReplayBeforeAnythingScrolledShowsEmptyRows) {
  InitKeyInput();
  std::vector<platform::Cell> row1;
  fe().on_wait = [&] {
    if (row1.empty()) {
      row1.resize(80);
      platform::GetCells(1, 1, row1.data(), 80);
    }
  };
  fe().QueueKey(key::Esc, 50);
  FlashBackReplay();
  fe().on_wait = nullptr;
  // This also proves that the hook ran; with an empty vector the loop below would check nothing.
  ASSERT_EQ(row1.size(), 80u);
  for (const platform::Cell& c : row1) EXPECT_EQ(c, (platform::Cell{0, 0}));
}

}  // namespace
