/*
 * Drives the line editor, the menus and the prompts built on them through queued keys, then
 * compares the result, the screen cells and the colours. The calls block until a key ends them, so
 * the keys must be queued first. What exists only during a call is captured by the filter and
 * hooks that the code under test calls. Several tests also check that cursor, colours, window and
 * screen are as they were before.
 */
#include <vector>

#include "screen_fixture.h"

namespace {

class EditorTest : public ScreenTest {
 protected:
  void Keys(std::initializer_list<uint16_t> keys) {
    for (uint16_t k : keys) fe().QueueKey(k);
  }
};

TEST_F(EditorTest, KeyActions) {
  using namespace key;
  // pos counts from 0 and may equal the text length, which puts the cursor after the last
  // character. Typing inserts until Ins switches to overwriting: from position 1 of abcde, Ins, x,
  // y replaces b and c and gives axyde.
  struct {
    const char* initial;
    int pos, max;
    std::vector<uint16_t> keys;  // Enter is added
    const char* result;
  } cases[] = {
      {"", 0, 10, {'a', 'b', 'c'}, "abc"},
      {"abc", 0, 10, {'x'}, "xabc"},
      {"abc", 3, 3, {'x'}, "abc"},                   // full: nothing appended
      {"abc", 1, 3, {'x'}, "abc"},                   // full: nothing inserted
      {"abc", 1, 10, {Backspace, Backspace}, "bc"},  // not beyond the start
      {"abc", 3, 10, {Del, Left, Del}, "ab"},
      {"abc", 0, 10, {Left, Right, Right, Right, Right, 'x'}, "abcx"},
      {"abc", 0, 10, {End, 'x', Home, 'y'}, "yabcx"},
      {"abc", 2, 10, {CtrlY, 'z'}, "z"},
      {"abcde", 1, 5, {Ins, 'x', 'y'}, "axyde"},
      {"abcde", 4, 5, {Ins, 'Z', 'Y'}, "abcdY"},     // last allowed position: replaced, cursor stays
      {"abc", 3, 5, {Ins, 'd', 'e', 'f'}, "abcde"},  // overwrite at the end appends up to the maximum
      {"abc", 1, 10, {Ins, 'x', Ins, 'y'}, "axyc"},
      {"", 0, 10, {31, 255, 254, 32}, "\xFE "},
      {"abc", 0, 10, {Up, PgDn, F1}, "abc"},
  };
  for (auto& c : cases) {
    // Run again for each case, so that screen and key state left by the case before do not carry
    // over.
    SetUp();
    for (uint16_t k : c.keys) fe().QueueKey(k);
    fe().QueueKey(Enter);
    std::string s = c.initial;
    GotoXY(5, 5);
    EXPECT_EQ(Edit(s, c.pos, c.max), Enter) << c.initial;
    EXPECT_EQ(s, c.result) << c.initial;
  }
}

TEST_F(EditorTest, OverwriteAtTheLastPositionKeepsTheCursor) {
  std::string s = "abcde";
  GotoXY(10, 3);
  Keys({key::Ins, 'Z', 'Y', key::Enter});
  Edit(s, 4, 5);
  // The field starts at column 10, so position 4 is column 14. Z and Y both replace the e there,
  // and the cursor does not move on to 15.
  EXPECT_EQ(WhereX(), 14);
  EXPECT_EQ(platform::ScreenRow(3), std::string(9, ' ') + "abcdY");
}

TEST_F(EditorTest, ScrollsHorizontallyInANarrowField) {
  Window w = DefineWindow(1, 1, 79, 25, 7, 0, 7, 0, "", "", true, false);
  OpenWindow(w);
  // A marker just outside the window, whose last column is 79. The field therefore has the 10
  // columns from 70 to 79, and text that ran past them would overwrite the marker.
  WriteAt(80, 5, "|");
  GotoXY(70, 5);
  fe().QueueText("abcdefghijklmno");
  fe().QueueKey(key::Left);  // keys after the last draw are not shown, so end on a harmless key
  fe().QueueKey(key::Right);
  fe().QueueKey(key::Enter);
  std::string s;
  EXPECT_EQ(GetS(s, 0, 30), key::Enter);
  EXPECT_EQ(s, "abcdefghijklmno");
  EXPECT_EQ(Cells(70, 5, 11), "ghijklmno |");  // 10 columns, the last char at the cursor's left
  EXPECT_EQ(WhereX(), 79);

  // s still holds the first 15 letters, so this edit starts in front of them, with room for 15
  // more under the maximum of 30.
  fe().QueueText("abcdefghijklmno");
  fe().QueueKey(key::Home);
  fe().QueueKey(key::Enter);
  GotoXY(70, 5);
  GetS(s, 0, 30);
  EXPECT_EQ(Cells(70, 5, 11), "abcdefghij|");
  EXPECT_EQ(WhereX(), 70);
  DisposeWindow(w);
}

TEST_F(EditorTest, EscRestoresTheTextEvenAfterCtrlY) {
  std::string s = "keep me";
  GotoXY(1, 1);
  Keys({key::CtrlY, 'x', key::Esc});
  EXPECT_EQ(Edit(s, 7, 20), key::Esc);
  EXPECT_EQ(s, "keep me");
  EXPECT_EQ(platform::ScreenRow(1), "keep me");
}

TEST_F(EditorTest, ExitFilterEndsTheEditButTheKeyAsReadIsReturned) {
  // The filter's answer only decides whether the edit ends. Up counts as Enter here, so the text
  // with the added d is kept, but the caller gets Up.
  EditExitFilter = [](uint16_t k) { return k == key::Up ? key::Enter : k; };
  std::string s = "abc";
  Keys({'d', key::Up});
  EXPECT_EQ(Edit(s, 3, 10), key::Up);
  EXPECT_EQ(s, "abcd");
}

TEST_F(EditorTest, StartBeyondTheTextIsFatal) {
  std::string s = "ab";
  // For a text of 2 characters the highest valid start is 2, just after the last one.
  EXPECT_EQ(FatalMessage([&] { Edit(s, 3, 10); }), "Edit/GetS Posn cannot be higher than Len!");
}

TEST_F(EditorTest, CursorShapeFollowsInsertModeAndIsRestored) {
  SetCursorShape(0x26, 7);  // hidden before the edit
  std::vector<std::pair<int, int>> shapes;
  // The filter runs as each key is read, before the editor acts on it, so it sees the shape set by
  // the key before. The first Ins is still read with the insert cursor, the second with the
  // overwrite cursor. Zeros from idle polls are skipped.
  KeyFilter = [&](uint16_t k) {
    if (k != 0) shapes.emplace_back(platform::GetVideo().cursor_start, platform::GetVideo().cursor_end);
    return k;
  };
  Keys({key::Ins, key::Ins, key::Enter});
  std::string s;
  Edit(s, 0, 5);
  EXPECT_EQ(shapes, (std::vector<std::pair<int, int>>{{6, 7}, {1, 7}, {6, 7}}));
  EXPECT_EQ(platform::GetVideo().cursor_start, 0x26);

  ScreenState.MonochromeAdapter = true;
  shapes.clear();
  Keys({key::Ins, key::Enter});
  Edit(s, 0, 5);
  EXPECT_EQ(shapes, (std::vector<std::pair<int, int>>{{10, 13}, {1, 13}}));
}

TEST_F(EditorTest, EditFieldHighlightsLimitsWidthAndTrims) {
  SetColours(11, 1);
  WriteAt(15, 2, "|");
  GotoXY(10, 2);
  // Six characters for a field of 5: the last blank is refused. The screen keeps the leading
  // blanks, while the returned text is trimmed to ab.
  fe().QueueText("  ab  ");
  fe().QueueKey(key::Home);
  fe().QueueKey(key::Enter);
  std::string s;
  EXPECT_EQ(EditField(s, 0, 5), key::Enter);
  EXPECT_EQ(s, "ab");
  EXPECT_EQ(Cells(10, 2, 6), "  ab |");  // 5 typed fit, the sixth was refused
  EXPECT_EQ(AttrAt(10, 2), 0x70);        // black on light grey
  EXPECT_EQ(ScreenState.Foreground, 11);
  EXPECT_EQ(ScreenState.WinRight, 80);

  SetColours(1, 3);
  GotoXY(10, 4);
  fe().QueueText("pw");
  fe().QueueKey(key::Left);
  fe().QueueKey(key::Enter);
  std::string pw;
  EditMaskedField(pw, 0, 8);
  // Only the screen shows asterisks; the caller gets the typed text.
  EXPECT_EQ(pw, "pw");
  EXPECT_EQ(Cells(10, 4, 9), "**       ");
  EXPECT_EQ(AttrAt(10, 4), 0x0F);  // white on black
}

class MenuTest : public ScreenTest {};

TEST_F(MenuTest, BarMenuYesNo) {
  struct {
    // Results count from 1 and Esc gives 0. Left from item 1 wraps to 2 and Right from 2 wraps to
    // 1; Up, q and Down change nothing in a bar menu.
    std::vector<uint16_t> keys;
    int initial, result;
  } cases[] = {
      {{'y'}, 2, 1},
      {{'Y'}, 2, 1},
      {{'n'}, 1, 2},
      {{key::Left, key::Enter}, 1, 2},
      {{key::Right, key::Enter}, 2, 1},
      {{key::Right, key::Right, key::Enter}, 1, 1},
      {{key::Esc}, 1, 0},
      {{key::Up, 'q', key::Down, key::Enter}, 1, 1},
  };
  for (auto& c : cases) {
    SetUp();
    for (uint16_t k : c.keys) fe().QueueKey(k);
    GotoXY(1, 1);
    EXPECT_EQ(BarMenu(c.initial, "Yes\\No", true, 1, 0), c.result);
  }
}

TEST_F(MenuTest, HotLettersAndPositions) {
  // A backslash separates items and a caret marks the hot letter that follows it; without a caret
  // it is the first character. So 12^75 is chosen with 7, and the caret itself is not drawn.
  const std::string speeds = "300\\1200\\12^75\\2400\\4800\\9^600\\1^9200\\3^8400";
  const char hot[] = "31724698";
  for (int i = 0; i < 8; ++i) {
    SetUp();
    fe().QueueKey(static_cast<uint8_t>(hot[i]));
    GotoXY(1, 3);
    EXPECT_EQ(BarMenu(1, speeds, true, 1, 0), i + 1) << hot[i];
    EXPECT_EQ(platform::ScreenRow(3), "300 1200 1275 2400 4800 9600 19200 38400");
  }

  struct {
    int gap;
    const char* row;
  } gaps[] = {{0, "OneTwoThree"}, {1, "One Two Three"}, {2, "One  Two  Three"}};
  for (auto& g : gaps) {
    SetUp();
    fe().QueueKey(key::Esc);
    GotoXY(1, 1);
    BarMenu(1, "One\\Two\\Three", true, g.gap, 0);
    EXPECT_EQ(platform::ScreenRow(1), g.row) << g.gap;
  }

  // Without hot letters a "^" is shown and letters are not choices.
  SetUp();
  fe().QueueKey('B');
  fe().QueueKey(key::Enter);
  GotoXY(1, 1);
  EXPECT_EQ(BarMenu(1, "A^B\\C", false, 1, 0), 1);
  EXPECT_EQ(platform::ScreenRow(1), "A^B C");
}

TEST_F(MenuTest, ColoursOfHighlightAndHotLetters) {
  SetColours(11, 1);
  fe().QueueKey(key::Esc);
  GotoXY(1, 1);
  // Without its caret an item is 5 columns wide. The first fills columns 1 to 5, the gap is column
  // 6, and the second starts at 7 with its hot letter at 11. An attribute holds the background in
  // the high digit, so 11 on 1 is 0x1B.
  BarMenu(1, "Com ^1\\Com ^2", true, 1, 0);
  EXPECT_EQ(AttrAt(1, 1), 0x70);  // highlighted item, hot letter not coloured
  EXPECT_EQ(AttrAt(5, 1), 0x70);
  EXPECT_EQ(AttrAt(7, 1), 0x1B);   // normal item in the current colours
  EXPECT_EQ(AttrAt(11, 1), 0x1F);  // its hot letter in white

  SetColours(1, 3);
  fe().QueueKey(key::Esc);
  GotoXY(1, 2);
  BarMenu(2, "Com ^1\\Com ^2", true, 1, 0);
  EXPECT_EQ(AttrAt(7, 2), 0x0F);  // white on black
  EXPECT_EQ(AttrAt(1, 2), 0x31);
  EXPECT_EQ(AttrAt(5, 2), 0x30);  // hot letter black
}

TEST_F(MenuTest, ListMenuMovesWrapsAndCallsItsHook) {
  std::vector<std::pair<int, int>> calls;
  ListMenuHook = [&](int item, int menu) { calls.emplace_back(item, menu); };
  ScreenState.Wrap = true;
  bool wrap_seen = true;
  KeyFilter = [&](uint16_t k) {
    wrap_seen = ScreenState.Wrap;
    return k;
  };
  for (uint16_t k : {key::Up, key::Down, key::Down, key::Right, key::Enter}) fe().QueueKey(k);
  GotoXY(20, 5);
  EXPECT_EQ(ListMenu(1, "Dial\\Configure\\Exit", true, 7), 2);
  EXPECT_FALSE(wrap_seen);
  EXPECT_TRUE(ScreenState.Wrap);
  // The hook runs before each key is read: first for item 1, then 3 after Up wraps, 1 and 2 after
  // the two Downs, and 2 again after Right, which moves nothing. Enter adds no call.
  EXPECT_EQ(calls, (std::vector<std::pair<int, int>>{{1, 7}, {3, 7}, {1, 7}, {2, 7}, {2, 7}}));
  EXPECT_EQ(Cells(20, 5, 10), "Dial      ");
  EXPECT_EQ(Cells(20, 6, 10), "Configure ");
  EXPECT_EQ(AttrAt(28, 6), 0x70);  // the bar is as wide as the longest item
  EXPECT_EQ(AttrAt(28, 5), 0x07);

  calls.clear();
  fe().QueueKey('e');  // the hot letter of "Exit"
  GotoXY(20, 5);
  EXPECT_EQ(ListMenu(1, "Dial\\Configure\\Exit", true, 7), 3);
  // The hot letter moves the bar to item 3 and calls the hook for it before the menu returns.
  EXPECT_EQ(calls, (std::vector<std::pair<int, int>>{{1, 7}, {3, 7}}));
}

TEST_F(MenuTest, MenusRestoreCursorVisibility) {
  SetCursorVisible(true);
  // Starts as true, so the check below also fails if the hook is never called.
  bool visible_inside = true;
  BarMenuHook = [&](int, int) { visible_inside = CursorVisible(); };
  fe().QueueKey(key::Enter);
  BarMenu(1, "a\\b", true, 1, 0);
  EXPECT_FALSE(visible_inside);
  EXPECT_TRUE(CursorVisible());
}

class PromptTest : public ScreenTest {
 protected:
  std::vector<platform::Cell> Screen() {
    const auto& v = platform::GetVideo();
    // Copies the cells themselves, so colours are compared as well as characters.
    return std::vector<platform::Cell>(&v.cells[0][0], &v.cells[0][0] + 25 * 80);
  }
};

TEST_F(PromptTest, AskYesNoIgnoresEscAndRestoresTheScreen) {
  FillPattern();
  const auto before = Screen();
  std::string title_row, bar_row;
  BarMenuHook = [&](int, int) {
    title_row = Cells(10, 9, 21);
    bar_row = Cells(10, 10, 21);
  };
  for (uint16_t k : {key::Esc, key::Esc, key::Right, key::Esc}) fe().QueueKey(k);
  fe().QueueKey('n');
  EXPECT_FALSE(AskYesNo(11, 10, true, "Changes Ok?"));
  // The title is a separate literal because the C of Changes would be read as part of the hex
  // escape. 4 + 1 + 11 + 1 + 4 makes the 21 columns.
  EXPECT_EQ(title_row,
            "\xB1\xB1\xB1\xB1\xDD"
            "Changes Ok?"
            "\xDE\xB1\xB1\xB1\xB1");
  EXPECT_EQ(bar_row, "\xB1     Yes    No     \xB1");
  EXPECT_EQ(Screen(), before);
  EXPECT_EQ(CurrentWindow(), nullptr);

  // Enter alone takes the item highlighted at the start, so the answer follows the default passed
  // in.
  fe().QueueKey(key::Enter);
  EXPECT_TRUE(AskYesNo(11, 10, true, "Sure?"));
  fe().QueueKey(key::Enter);
  EXPECT_FALSE(AskYesNo(11, 10, false, "Sure?"));
}

TEST_F(PromptTest, FlashMessageShowsForOneSecond) {
  Window outer = DefineWindow(1, 1, 80, 25, 7, 0, 7, 0, "", "", true, false);
  OpenWindow(outer);
  FillPattern();
  const auto before = Screen();
  SetCursorShape(6, 7);
  std::string shown;
  bool cursor_hidden = false;
  // The message is gone when FlashMessage returns, so its cells and the hidden cursor are recorded
  // while it waits.
  fe().on_wait = [&] {
    shown = Cells(20, 12, 8);
    cursor_hidden = !CursorVisible();
  };
  fe().QueueKey('k', fe().NowMs() + 300);  // typed meanwhile: kept
  const uint64_t t0 = fe().NowMs();
  FlashMessage(20, 12, "Saved");
  // Removed so that no later wait overwrites what was recorded.
  fe().on_wait = nullptr;
  EXPECT_EQ(fe().NowMs() - t0, 1000u);
  EXPECT_EQ(shown, " Saved \xB1");
  EXPECT_TRUE(cursor_hidden);
  EXPECT_EQ(Screen(), before);
  EXPECT_TRUE(CursorVisible());
  EXPECT_EQ(CurrentWindow(), outer);
  EXPECT_EQ(GetKey(), 'k');
  DisposeWindow(outer);
}

}  // namespace
