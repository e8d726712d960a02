// The flash-back buffer: screen lines that scrolled off or were cleared, kept
// so the user can page back through them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// 1 to 17 pages of 24 lines.
constexpr uint16_t kFlashBackMinLines = 24;
constexpr uint16_t kFlashBackMaxLines = 408;
// A line is 80 cells of character and attribute.
constexpr int kFlashBackLineBytes = 160;

struct FlashBackRec {
  uint16_t Lines = 0;           // lines the buffer holds (always full)
  std::vector<uint8_t> Buffer;  // Lines x 160 bytes, a ring of lines
  uint16_t First = 0;           // slot of line 1, the oldest
};
extern FlashBackRec FlashBack;

// Resets the module with a buffer of 24 empty lines.
void InitFlashBack();
// (Re)allocates the buffer for n lines (clamped to 24-408), losing its content;
// returns the lines obtained. Wider than the result, so that pages x 24 from a
// damaged configuration file cannot wrap round to a small number.
uint16_t AllocFlashBack(long lines);
// Line i (1 = oldest): 80 pairs of character and attribute.
const uint8_t* FlashBackLine(int i);
// Appends the 80 cells of a screen row, read from the current window's left column.
void PushFlashBackLine(int row);
// Appends screen rows 1-24 likewise.
void PushFlashBackScreen();
// The replay screen: pages through the buffer until Esc.
void FlashBackReplay();
// The first line shown after a replay key (others leave it unchanged).
int FlashBackTopLine(int top, uint16_t key);

// ---- search ----

// Where a text was found: line (1 = oldest) and column (1-80); line 0: none.
struct FlashBackMatch {
  int line = 0, col = 0;
};
// Looks for `text` (case-insensitive, CP437 letters included) in lines
// 1..lines, each 80 characters given by line_text, from the position (line,
// col) on: backwards, the nearest occurrence starting before it; forwards,
// after it. Col 81 backwards and col 0 forwards take in the whole line.
FlashBackMatch FindInLines(int lines, const std::function<std::string(int line)>& line_text,
                           const std::string& text, int line, int col, bool backwards);
// The same over the flash-back buffer.
FlashBackMatch FlashBackFind(const std::string& text, int line, int col, bool backwards);
// The top line that shows line `line` on the page: top itself when the line
// is on it already, else the page with that line near its middle.
int FlashBackPageFor(int top, int line);

// ---- export ----

enum class FlashBackFormat { kCp437, kUtf8, kAnsi };
// The whole buffer as a file's bytes, from its first line that was ever
// filled: plain text (trailing blanks cut, CR LF line ends) in CP437 or
// UTF-8, or the cells with ANSI colour codes, which an ANSI screen shows
// again as they were.
std::string FlashBackText(FlashBackFormat format);

inline const std::string kFlashBackNotFoundText = "Text not found!";
inline const std::string kFlashBackSavedText = "Flash-back Saved";

inline const std::string kFlashBackMemoryText =
    "Out of Memory - allocating flash-back buffer - defaulting to 1 page!";
