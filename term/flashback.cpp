/*
 * Keeps screen rows in a ring of fixed-size lines and pages back through them on a replay screen.
 * A push copies cells from the screen into the oldest slot and advances FlashBack.First; reads go
 * through LineAt, which turns a line number counted from the oldest into a slot. Pushes have no
 * effect until AllocFlashBack has set FlashBack.Lines. FlashBackReplay shows a page, waits for a
 * key and lets FlashBackTopLine work out the next page.
 */
#include "term/flashback.h"

#include <algorithm>
#include <new>

#include "platform/pc.h"
#include "screen/keys.h"
#include "screen/window.h"
#include "term/term.h"

FlashBackRec FlashBack;

namespace {

constexpr int kPageLines = 24;
constexpr int kLineCells = 80;
// The replay screen's rows and its help line.
constexpr int kHelpRow = 25;
constexpr uint8_t kHelpFore = 0, kHelpBack = 7, kBlinkBit = 0x80;
const std::string kReplayHelp = std::string("Replay \xB3 Press: \x18, \x19, PGUP, PGDN, HOME, END or ESC") +
                                std::string(15, ' ') + "\xB3";

uint8_t* LineAt(int i) {
  const size_t slot = (FlashBack.First + size_t(i - 1)) % FlashBack.Lines;
  return FlashBack.Buffer.data() + slot * kFlashBackLineBytes;
}

// A ring: the oldest line's slot takes the newest, so a push costs one line's
// copy however large the buffer is.
void PushRows(int first_row, int count) {
  // Lines is 0 while the buffer is being allocated; going on would write into an empty vector and
  // take a remainder by zero.
  if (FlashBack.Lines == 0) return;
  platform::Cell cells[kLineCells];
  for (int k = 0; k < count; ++k) {
    platform::GetCells(ScreenState.WinLeft, first_row + k, cells, kLineCells);
    uint8_t* out = FlashBack.Buffer.data() + size_t(FlashBack.First) * kFlashBackLineBytes;
    for (int c = 0; c < kLineCells; ++c) {
      out[2 * c] = cells[c].ch;
      out[2 * c + 1] = cells[c].attr;
    }
    FlashBack.First = static_cast<uint16_t>((FlashBack.First + 1) % FlashBack.Lines);
  }
}

// The caller keeps top + 23 within Lines; past that, LineAt would wrap round to the oldest lines.
void ShowPage(int top) {
  platform::Cell cells[kLineCells];
  for (int r = 1; r <= kPageLines; ++r) {
    const uint8_t* in = LineAt(top + r - 1);
    for (int c = 0; c < kLineCells; ++c) cells[c] = platform::Cell{in[2 * c], in[2 * c + 1]};
    platform::PutCells(1, r, cells, kLineCells);
  }
}

}  // namespace

void InitFlashBack() {
  FlashBack = FlashBackRec();
  AllocFlashBack(kFlashBackMinLines);
}

uint16_t AllocFlashBack(long asked) {
  uint16_t lines = static_cast<uint16_t>(std::clamp<long>(asked, kFlashBackMinLines, kFlashBackMaxLines));
  // Assigning an empty vector releases the old storage first, so old and new buffers need not fit
  // in memory together.
  FlashBack.Buffer = std::vector<uint8_t>();
  FlashBack.Lines = 0;
  FlashBack.First = 0;
  try {
    FlashBack.Buffer.assign(size_t(lines) * kFlashBackLineBytes, 0);
  } catch (const std::bad_alloc&) {
    TermErrProc(kFlashBackMemoryText);
    lines = kFlashBackMinLines;
    FlashBack.Buffer.assign(size_t(lines) * kFlashBackLineBytes, 0);
  }
  // Set last: until the buffer has its full size, pushes and FlashBackLine see 0 lines and do
  // nothing.
  FlashBack.Lines = lines;
  return lines;
}

// Out-of-range numbers give the nearest line. The pointer leads into the ring itself, so a later
// push can change what it shows and a reallocation invalidates it.
const uint8_t* FlashBackLine(int i) {
  if (FlashBack.Lines == 0) return nullptr;
  return LineAt(std::clamp<int>(i, 1, FlashBack.Lines));
}

void PushFlashBackLine(int row) { PushRows(row, 1); }

void PushFlashBackScreen() { PushRows(1, kPageLines); }

int FlashBackTopLine(int top, uint16_t key) {
  // The highest top that still fills a page: 1 for 24 lines, 385 for 408.
  const int last_top = FlashBack.Lines - (kPageLines - 1);
  switch (key) {
    case key::Up:
      return top > 1 ? top - 1 : top;
    case key::Down:
      return top < last_top ? top + 1 : top;
    case key::PgUp:
      // Within the first page the top line is 1 (line 0 does not exist).
      return top > kPageLines ? top - kPageLines : 1;
    case key::PgDn:
      return top + kPageLines + (kPageLines - 1) <= FlashBack.Lines ? top + kPageLines : last_top;
    case key::Home:
      return 1;
    case key::End:
      return last_top;
    default:
      return top;
  }
}

void FlashBackReplay() {
  if (FlashBack.Lines < kPageLines) return;
  const bool cursor_was_visible = CursorVisible();
  SetCursorVisible(false);
  PushWindow();

  Window help = DefineWindow(1, kHelpRow, kLineCells, kHelpRow, kHelpFore, kHelpBack, kHelpFore, kHelpBack,
                             "", "", false, true);
  OpenWindow(help);
  // The attribute is 80h + 70h = F0h: blinking black on light grey. The text that follows starts
  // in column 2, beside this cell.
  const platform::Cell bell{0x07, static_cast<uint8_t>((kHelpFore | kBlinkBit) + 16 * kHelpBack)};
  platform::PutCells(1, kHelpRow, &bell, 1);
  platform::GotoXY(2, kHelpRow);
  WriteString(kReplayHelp);

  Window page = DefineWindow(1, 1, kLineCells, kPageLines, 7, 0, 7, 0, "", "", false, true);
  OpenWindow(page);

  // Starts with the newest page.
  int top = FlashBack.Lines - (kPageLines - 1);
  ShowPage(top);
  for (;;) {
    const uint16_t k = WaitKey();
    if (k == key::Esc) break;
    const int next = FlashBackTopLine(top, k);
    if (next != top) {
      top = next;
      ShowPage(top);
    }
  }

  DisposeWindow(page);
  DisposeWindow(help);
  PopWindow();
  SetCursorVisible(cursor_was_visible);
}
