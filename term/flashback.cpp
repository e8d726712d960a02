/*
 * Keeps rows copied from the screen in a ring of fixed-size lines, and lets the user page through
 * them, search them and export them. Rows enter through PushRows, which overwrites the oldest slot
 * and moves First on; the readers here go through LineAt, which turns an age into a slot. The
 * replay loop keeps the page position and the current match, and leaves the arithmetic to
 * functions that do no drawing. AllocFlashBack has to set a buffer up first, because the slot
 * calculation divides by Lines.
 */
#include "term/flashback.h"

#include <algorithm>
#include <new>

#include "platform/dos.h"
#include "platform/pc.h"
#include "screen/errors.h"
#include "screen/keys.h"
#include "screen/window.h"
#include "settings/config.h"
#include "term/term.h"
#include "term/utf8.h"
#include "util/text.h"

FlashBackRec FlashBack;

namespace {

constexpr int kPageLines = 24;
constexpr int kLineCells = 80;
// The replay screen's rows and its help line.
constexpr int kHelpRow = 25;
constexpr uint8_t kHelpFore = 0, kHelpBack = 7, kBlinkBit = 0x80;
const std::string kReplayHelp =
    std::string("Replay \xB3 \x18 \x19 PGUP PGDN HOME END ESC \xB3 F Find  B Back  N Next \xB3 S Save") +
    std::string(9, ' ') + "\xB3";
// A match is shown black on light cyan.
constexpr uint8_t kMatchAttr = 0x30;
constexpr int kPromptRow = 12, kPromptLeft = 10, kPromptRight = 70;

// The text typed for the last search, offered again.
std::string SearchText;

uint8_t* LineAt(int i) {
  const size_t slot = (FlashBack.First + size_t(i - 1)) % FlashBack.Lines;
  return FlashBack.Buffer.data() + slot * kFlashBackLineBytes;
}

// A ring: the oldest line's slot takes the newest, so a push costs one line's
// copy however large the buffer is.
void PushRows(int first_row, int count) {
  // Lines is 0 while AllocFlashBack exchanges the buffer; the modulo below would then divide by
  // zero.
  if (FlashBack.Lines == 0) return;
  platform::Cell cells[kLineCells];
  for (int k = 0; k < count; ++k) {
    platform::GetCells(ScreenState.WinLeft, first_row + k, cells, kLineCells);
    uint8_t* out = FlashBack.Buffer.data() + size_t(FlashBack.First) * kFlashBackLineBytes;
    for (int c = 0; c < kLineCells; ++c) {
      out[2 * c] = cells[c].ch;
      out[2 * c + 1] = cells[c].attr;
    }
    // Moving First on after the copy makes the filled slot the newest line and the next slot the
    // oldest. With 24 lines, First goes from 23 back to 0.
    FlashBack.First = static_cast<uint16_t>((FlashBack.First + 1) % FlashBack.Lines);
  }
}

void ShowPage(int top, const FlashBackMatch& match = {}, size_t match_len = 0) {
  platform::Cell cells[kLineCells];
  for (int r = 1; r <= kPageLines; ++r) {
    const int line = top + r - 1;
    const uint8_t* in = LineAt(line);
    for (int c = 0; c < kLineCells; ++c) cells[c] = platform::Cell{in[2 * c], in[2 * c + 1]};
    // The highlight changes only the local copy of the cells, so the buffer keeps its colours. It
    // stops at the row's end: a length of 5 from column 79 colours columns 79 and 80.
    if (line == match.line)
      for (size_t k = 0; k < match_len && match.col - 1 + static_cast<int>(k) < kLineCells; ++k)
        cells[match.col - 1 + static_cast<int>(k)].attr = kMatchAttr;
    platform::PutCells(1, r, cells, kLineCells);
  }
}

// Letters of either case compare equal: ASCII, and the CP437 pairs.
uint8_t Fold(uint8_t c) {
  if (c >= 'a' && c <= 'z') return static_cast<uint8_t>(c - 'a' + 'A');
  switch (c) {
    case 0x00:
      return ' ';  // a cell never written reads as a blank
    case 0x81:
      return 0x9A;
    case 0x82:
      return 0x90;
    case 0x84:
      return 0x8E;
    case 0x86:
      return 0x8F;
    case 0x87:
      return 0x80;
    case 0x91:
      return 0x92;
    case 0x94:
      return 0x99;
    case 0xA4:
      return 0xA5;
    case 0xE5:
      return 0xE4;
    default:
      return c;
  }
}

// Folding replaces byte for byte and keeps the length, so an offset found in folded text is also
// the offset in the line.
std::string Folded(std::string text) {
  for (char& c : text) c = static_cast<char>(Fold(static_cast<uint8_t>(c)));
  return text;
}

std::string LineChars(int i) {
  const uint8_t* in = LineAt(i);
  std::string s(kLineCells, ' ');
  for (int c = 0; c < kLineCells; ++c) s[c] = static_cast<char>(in[2 * c]);
  return s;
}

// Attributes count as well as characters. A pushed row of blanks holds 20h bytes and so counts as
// filled, unlike a line still zero from the allocation.
bool LineEverFilled(int i) {
  const uint8_t* in = LineAt(i);
  return std::any_of(in, in + kFlashBackLineBytes, [](uint8_t b) { return b != 0; });
}

// Asks for the text to look for; false when none was given.
bool AskSearchText() {
  PushWindow();
  Window w = DefineColouredWindow(kPromptLeft, kPromptRow, kPromptRight, kPromptRow, Bracketed("Search For"),
                                  false, true);
  OpenWindow(w);
  const bool cursor = CursorVisible();
  SetCursorVisible(true);
  WriteString("> ");
  std::string text = SearchText;
  const uint16_t k = EditDefault(text, kLineCells);
  SetCursorVisible(cursor);
  DisposeWindow(w);
  PopWindow();
  // Giving up or clearing the text returns before the assignment, so the previous search text
  // stays available.
  if (k == key::Esc || text.empty()) return false;
  SearchText = text;
  return true;
}

// Asks for a file and a form, and writes the buffer there.
void SaveFlashBack() {
  const bool cursor = CursorVisible();
  SetCursorVisible(true);
  std::string name;
  bool ok = true;
  const uint16_t k = AskFileName(kPromptRow, "Save Flash-back As", name, "", ok, 80);
  SetCursorVisible(cursor);
  if (k == key::Esc || name.empty()) return;
  // A bare name is put under the capture directory; if the join fails, the name is used as typed.
  if (!HasPath(name)) {
    std::string joined;
    if (JoinPath(joined, Config.CapturePath, name)) name = joined;
  }
  PushWindow();
  Window w = DefineColouredWindow(kPromptLeft + 15, kPromptRow, kPromptRight - 15, kPromptRow, Bracketed("Save As"),
                                  false, true);
  OpenWindow(w);
  const int item = BarMenu(1, "CP437 Text\\UTF-8 Text\\ANSI Colour", true, 2, 0);
  DisposeWindow(w);
  PopWindow();
  if (item < 1 || item > 3) return;
  if (platform::dos::Exists(name) && !AskYesNo(30, 11, false, "File exists - Overwrite?")) return;
  // The item numbers follow the order of the choices in the BarMenu string, so the two must change
  // together.
  const FlashBackFormat format =
      item == 1 ? FlashBackFormat::kCp437 : item == 2 ? FlashBackFormat::kUtf8 : FlashBackFormat::kAnsi;
  if (!platform::dos::WriteFileAtomic(name, FlashBackText(format))) {
    IoFailed();
    ErrorBox(LastErrorText);
    return;
  }
  FlashMessage(30, 11, kFlashBackSavedText);
}

// The SGR sequence that gives attribute a from the reset state.
constexpr uint8_t kAnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};
// The PC attribute has blue in bit 0 and red in bit 2, ANSI the reverse, hence the table. 1Eh
// gives ESC[0;1;33;44m: bright, yellow on blue. The leading 0 drops whatever was set before, so
// the result does not depend on the previous cell.
std::string Rendition(uint8_t a) {
  std::string r = "\x1b[0";
  if (a & 0x08) r += ";1";
  if (a & 0x80) r += ";5";
  r += ";3" + std::to_string(kAnsiColour[a & 7]);
  r += ";4" + std::to_string(kAnsiColour[(a >> 4) & 7]);
  return r + "m";
}

// A cell's byte in an ANSI file: those that act on a screen (and SUB, an end
// of file to many viewers) cannot be shown as their glyph.
char AnsiCellByte(uint8_t c) {
  switch (c) {
    case 0x00:
      return ' ';
    case 0x07:
    case 0x08:
    case 0x09:
    case 0x0A:
    case 0x0C:
    case 0x0D:
    case 0x1A:
    case 0x1B:
    case 0x7F:
      return static_cast<char>(kUtf8Placeholder);
    default:
      return static_cast<char>(c);
  }
}

}  // namespace

void InitFlashBack() {
  FlashBack = FlashBackRec();
  AllocFlashBack(kFlashBackMinLines);
}

uint16_t AllocFlashBack(long asked) {
  // Clamping comes before the narrowing: 65560 becomes 408, where a plain cast to 16 bits would
  // have made it 24.
  uint16_t lines = static_cast<uint16_t>(std::clamp<long>(asked, kFlashBackMinLines, kFlashBackMaxLines));
  // Assigning an empty vector releases the old storage first, so the old and new buffers need not
  // fit in memory together.
  FlashBack.Buffer = std::vector<uint8_t>();
  // With Lines at 0, pushes and FlashBackLine find no buffer until the new one is complete, even
  // if the error procedure below causes some.
  FlashBack.Lines = 0;
  FlashBack.First = 0;
  try {
    FlashBack.Buffer.assign(size_t(lines) * kFlashBackLineBytes, 0);
  } catch (const std::bad_alloc&) {
    TermErrProc(kFlashBackMemoryText);
    lines = kFlashBackMinLines;
    // This second attempt, 24 x 160 = 3840 bytes, is outside the try block, so a failure here
    // reaches the caller as an exception.
    FlashBack.Buffer.assign(size_t(lines) * kFlashBackLineBytes, 0);
  }
  FlashBack.Lines = lines;
  return lines;
}

// Numbers out of range give the nearest line, and null comes back only when there is no buffer.
// The pointer goes stale with the next AllocFlashBack, and a push may reuse the slot it points to.
const uint8_t* FlashBackLine(int i) {
  if (FlashBack.Lines == 0) return nullptr;
  return LineAt(std::clamp<int>(i, 1, FlashBack.Lines));
}

void PushFlashBackLine(int row) { PushRows(row, 1); }

void PushFlashBackScreen() { PushRows(1, kPageLines); }

int FlashBackTopLine(int top, uint16_t key) {
  // The top line that puts the newest line on row 24: 385 for 408 lines.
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

FlashBackMatch FindInLines(int lines, const std::function<std::string(int line)>& line_text,
                           const std::string& text, int line, int col, bool backwards) {
  const std::string want = Folded(text);
  // An empty text would match at once on any line, and one longer than a line can match nowhere,
  // since lines are searched singly.
  if (want.empty() || want.size() > static_cast<size_t>(kLineCells) || lines < 1) return {};
  line = std::clamp(line, 1, lines);
  for (int i = line; backwards ? i >= 1 : i <= lines; i += backwards ? -1 : 1) {
    const std::string have = Folded(line_text(i));
    size_t at;
    if (backwards) {
      // A start before col (1-based) on the first line looked at.
      const int limit = i == line ? col - 2 : kLineCells;
      // Nothing can start before column 1, so the search goes on with the line above. Otherwise
      // limit is the last offset allowed: col 10 gives 8, which is column 9.
      if (limit < 0) continue;
      at = have.rfind(want, static_cast<size_t>(limit));
    } else {
      // The 1-based col used as a 0-based offset is already one past the match: col 10 resumes at
      // column 11, so overlapping occurrences are found too.
      at = have.find(want, i == line ? static_cast<size_t>(std::max(col, 0)) : 0);
    }
    if (at != std::string::npos) return {i, static_cast<int>(at) + 1};
  }
  return {};
}

FlashBackMatch FlashBackFind(const std::string& text, int line, int col, bool backwards) {
  return FindInLines(FlashBack.Lines, LineChars, text, line, col, backwards);
}

int FlashBackPageFor(int top, int line) {
  if (line >= top && line < top + kPageLines) return top;
  // With fewer than 24 lines the difference drops below 1, and std::clamp requires its upper bound
  // not to be under its lower one.
  const int last_top = std::max(1, FlashBack.Lines - (kPageLines - 1));
  return std::clamp(line - kPageLines / 2, 1, last_top);
}

std::string FlashBackText(FlashBackFormat format) {
  // If no line was ever filled, first ends at Lines + 1, the loop below does not run and the
  // result is empty.
  int first = 1;
  while (first <= FlashBack.Lines && !LineEverFilled(first)) ++first;
  std::string out;
  const bool ansi = format == FlashBackFormat::kAnsi;
  // Auto-wrap off: a line of 80 cells then ends on its own row whichever way
  // a viewer wraps.
  if (ansi && first <= FlashBack.Lines) out = "\x1b[0m\x1b[2J\x1b[?7l";
  // Tracks the colours the viewer is in at this point, so a sequence is written only where they
  // change. 07h matches the reset that opens the file.
  uint8_t attr = 0x07;
  for (int i = first; i <= FlashBack.Lines; ++i) {
    const uint8_t* in = LineAt(i);
    int end = kLineCells;
    if (ansi) {
      // What a cleared screen holds anyway is left out.
      while (end > 0 && ((in[2 * end - 2] == ' ' && in[2 * end - 1] == 0x07) ||
                         (in[2 * end - 2] == 0 && in[2 * end - 1] == 0)))
        --end;
      for (int c = 0; c < end; ++c) {
        if (in[2 * c + 1] != attr) {
          attr = in[2 * c + 1];
          out += Rendition(attr);
        }
        out += AnsiCellByte(in[2 * c]);
      }
      // The reset comes before the line end, so that a viewer which fills new rows with the
      // current background does not colour them.
      if (attr != 0x07) {
        out += "\x1b[0m";
        attr = 0x07;
      }
      // No line end follows the last line, as it would scroll the screen once more.
      if (i < FlashBack.Lines) out += "\r\n";
      continue;
    }
    std::string line = LineChars(i);
    for (char& ch : line)
      if (ch == 0) ch = ' ';
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += format == FlashBackFormat::kUtf8 ? Cp437ToUtf8(line) : line;
    out += "\r\n";
  }
  // Turns auto-wrap on again under the same condition that turned it off, so the two stay paired.
  if (ansi && first <= FlashBack.Lines) out += "\x1b[?7h";
  return out;
}

void FlashBackReplay() {
  // A full page is needed for top to start at 1 or more; this also covers the case of no buffer.
  if (FlashBack.Lines < kPageLines) return;
  const bool cursor_was_visible = CursorVisible();
  SetCursorVisible(false);
  PushWindow();

  Window help = DefineWindow(1, kHelpRow, kLineCells, kHelpRow, kHelpFore, kHelpBack, kHelpFore, kHelpBack,
                             "", "", false, true);
  OpenWindow(help);
  const platform::Cell bell{0x07, static_cast<uint8_t>((kHelpFore | kBlinkBit) + 16 * kHelpBack)};
  platform::PutCells(1, kHelpRow, &bell, 1);
  platform::GotoXY(2, kHelpRow);
  WriteString(kReplayHelp);

  Window page = DefineWindow(1, 1, kLineCells, kPageLines, 7, 0, 7, 0, "", "", false, true);
  OpenWindow(page);

  int top = FlashBack.Lines - (kPageLines - 1);
  FlashBackMatch match;  // the occurrence shown highlighted
  ShowPage(top);
  for (;;) {
    const uint16_t k = WaitKey();
    if (k == key::Esc) break;
    const uint16_t letter = k >= 'a' && k <= 'z' ? static_cast<uint16_t>(k - 'a' + 'A') : k;
    if (letter == 'F' || letter == 'B' || letter == 'N') {
      // F asks for a text; B and N look for the same one again (and ask for
      // one when there is none yet).
      if ((letter == 'F' || SearchText.empty()) && !AskSearchText()) continue;
      // F looks backwards like B, so a new search meets the most recent occurrence first.
      const bool backwards = letter != 'N';
      // From the match while it is on the page, else from the page's edge.
      int line = backwards ? top + kPageLines - 1 : top, col = backwards ? kLineCells + 1 : 0;
      if (match.line >= top && match.line < top + kPageLines) {
        line = match.line;
        col = match.col;
      }
      const FlashBackMatch found = FlashBackFind(SearchText, line, col, backwards);
      // A failed search leaves match, top and the page as they were.
      if (found.line == 0) {
        FlashMessage(30, 11, kFlashBackNotFoundText);
        continue;
      }
      match = found;
      // The page may stay the same, but it is still redrawn because the highlight has moved.
      top = FlashBackPageFor(top, match.line);
      ShowPage(top, match, SearchText.size());
      continue;
    }
    if (letter == 'S') {
      SaveFlashBack();
      continue;
    }
    // Keys without a meaning here return top unchanged, which also spares a redraw at either end
    // of the buffer.
    const int next = FlashBackTopLine(top, k);
    if (next != top) {
      top = next;
      ShowPage(top, match, SearchText.size());
    }
  }

  DisposeWindow(page);
  DisposeWindow(help);
  PopWindow();
  SetCursorVisible(cursor_was_visible);
}
