// The line editor, the two menus and the two small prompts.
#include <algorithm>
#include <vector>

#include "screen/keys.h"
#include "screen/window.h"
#include "util/text.h"

namespace {

// Limits of the items text: beyond them items are ignored or cut, so a
// malformed text cannot draw outside the screen's reach.
constexpr int kListMenuMax = 25;
constexpr int kBarMenuMax = 26;
// Applied in ParseItems after "^" is taken out. The cut shortens what is drawn, but not the space
// the item takes when later items of a bar are placed.
constexpr size_t kItemMax = 40;
constexpr int kFlashMs = 1000;

// Cursor shapes (start, end scan lines) of the editor's two modes.
struct CursorShapes {
  uint8_t insert_start, insert_end, overwrite_start, overwrite_end;
};
constexpr CursorShapes kColourShapes{6, 7, 1, 7};
constexpr CursorShapes kMonoShapes{10, 13, 1, 13};

// Colour shapes win when flags of both sorts are set, and also when no adapter flag is set at all.
// The mono shapes need a mono or Hercules flag and neither colour flag.
const CursorShapes& EditorShapes() {
  const bool colour = ScreenState.ColourGraphicsAdapter || ScreenState.EnhancedGraphicsAdapter ||
                      !(ScreenState.MonochromeAdapter || ScreenState.HerculesAdapter);
  return colour ? kColourShapes : kMonoShapes;
}

void SetEditorCursor(bool insert) {
  const CursorShapes& s = EditorShapes();
  if (insert)
    SetCursorShape(s.insert_start, s.insert_end);
  else
    SetCursorShape(s.overwrite_start, s.overwrite_end);
}

// With no filter installed the key stands for itself. The result only decides whether EditImpl
// stops and whether the old text comes back; callers get the unfiltered key.
uint16_t ExitFiltered(uint16_t k) { return EditExitFilter ? EditExitFilter(k) : k; }

// The highlight of a field, and of a default that typing replaces: black on
// light grey on a light-on-dark window, else white on black.
void SetFieldColours() {
  // The colour numbers themselves are compared, so 11 on 1 counts as light on dark and gives 0 on
  // 7.
  if (ScreenState.Foreground > ScreenState.Background)
    SetColours(0, 7);
  else
    SetColours(15, 0);
}

// The editor's display step: the visible part of the text and blanks to the
// window edge; an offered default in the highlight.
void DrawField(const std::string& s, size_t v, int x0, int y0, int w, bool masked, bool offered = false) {
  // Hidden so that it is not seen jumping along while the row is written. EditImpl shows it again
  // once it has placed it.
  SetCursorVisible(false);
  // Starting from a full row of blanks wipes characters left from a longer text or an earlier
  // scroll position.
  std::string row(static_cast<size_t>(w), ' ');
  for (size_t i = 0; i < static_cast<size_t>(w) && v + i < s.size(); ++i) row[i] = masked ? '*' : s[v + i];
  if (!offered) {
    WriteAt(x0, y0, row);
    return;
  }
  const uint16_t fore = ScreenState.Foreground, back = ScreenState.Background;
  // The inner min keeps the unsigned subtraction from wrapping if v lies beyond the end of the
  // text.
  const size_t shown = std::min(row.size(), s.size() - std::min(s.size(), v));
  SetFieldColours();
  WriteAt(x0, y0, row.substr(0, shown));
  SetColours(fore, back);
  WriteAt(x0 + static_cast<int>(shown), y0, row.substr(shown));
}

// Shared by the plain, default and masked editors. p is the cursor's index in s (0 to s.size())
// and v the index of the first visible character. Each pass scrolls, redraws, waits for a key,
// applies it to s and then asks the exit filter whether to stop. The edit works directly on the
// caller's string.
uint16_t EditImpl(std::string& s, int pos, int max_len, bool masked, bool offered = false) {
  if (pos < 0 || static_cast<size_t>(pos) > s.size())
    platform::Fatal("Edit/GetS Posn cannot be higher than Len!");
  // Taken before any key is handled, because an exit by Esc must undo the whole edit, including a
  // default that typing has wiped.
  const std::string original = s;
  const int x0 = WhereX();
  const int y0 = WhereY();
  // A cursor already past the window edge still gets a one-column field.
  const int w = std::max(1, static_cast<int>(ScreenState.WinRight) - x0 + 1);
  const size_t m = static_cast<size_t>(std::max(0, max_len));
  size_t p = static_cast<size_t>(pos);
  size_t v = 0;
  bool insert = true;
  uint8_t saved_start, saved_end;
  GetCursorShape(saved_start, saved_end);
  SetEditorCursor(insert);
  uint16_t k = 0;
  uint16_t exit_key = 0;
  offered = offered && !s.empty();
  // Before drawing, v moves just far enough to keep p visible. With w = 10 and p = 10, v becomes 1
  // and the cursor stands in the last column, x0 + 9.
  do {
    while (p < v) --v;
    while (p >= v + static_cast<size_t>(w)) ++v;
    DrawField(s, v, x0, y0, w, masked, offered);
    GotoXY(x0 + static_cast<int>(p - v), y0);
    SetCursorVisible(true);
    k = WaitKey();
    // A default offered: the first character typed starts a new text, an
    // editing key takes the default for editing.
    if (offered && k >= 32 && k <= 254) {
      // The typed character is not lost: the switch below adds it to the now empty text in this
      // same pass.
      s.clear();
      p = v = 0;
    }
    // The offer lasts for one key only, whichever it is, so the next redraw shows the text without
    // the highlight.
    offered = false;
    switch (k) {
      case key::Backspace:
        if (p > 0) {
          s.erase(p - 1, 1);
          --p;
        }
        break;
      case key::Del:
        if (p < s.size()) s.erase(p, 1);
        break;
      case key::Left:
        if (p > 0) --p;
        break;
      case key::Right:
        if (p < s.size()) ++p;
        break;
      case key::Home:
        p = 0;
        break;
      case key::End:
        p = s.size();
        break;
      case key::CtrlY:
        s.clear();
        p = 0;
        break;
      case key::Ins:
        insert = !insert;
        SetEditorCursor(insert);
        break;
      default:
        // Extended keys start at 256 and so never reach the text; control codes the switch does
        // not handle and 255 are ignored as well.
        if (k >= 32 && k <= 254) {
          const char c = static_cast<char>(k);
          if (p == s.size()) {
            if (p < m) {
              s.push_back(c);
              ++p;
            }
          } else if (insert) {
            // In a full field an inserted character is dropped, rather than pushing the last one
            // out.
            if (s.size() < m) {
              s.insert(p, 1, c);
              ++p;
            }
          } else {
            s[p] = c;
            // The last allowed position keeps the cursor: the field never scrolls past it.
            if (p + 1 < m) ++p;
          }
        }
        break;
    }
    // The filter sees the key after it has acted on the text. If it turns Down into Enter, the
    // loop ends and the caller receives Down, so a form can tell which way to move. If it turns
    // Enter into something else, editing goes on.
    exit_key = ExitFiltered(k);
  } while (exit_key != key::Enter && exit_key != key::Esc);
  if (exit_key == key::Esc) {
    s = original;
    // Show the text the caller will see, not the abandoned edit.
    DrawField(s, 0, x0, y0, w, masked);
  }
  SetCursorShape(saved_start, saved_end);
  return k;
}

// width serves both as the longest text and as the visible size. EditImpl derives its visible
// width from WinRight, so the window edge is moved in for the call and put back afterwards.
uint16_t FieldImpl(std::string& s, int pos, int width, bool masked) {
  const uint16_t fore = ScreenState.Foreground, back = ScreenState.Background;
  const uint16_t right = ScreenState.WinRight;
  SetFieldColours();
  const int limit = WhereX() + width - 1;
  // From column 10 a width of 20 gives a limit of 29, and EditImpl gets 29 - 10 + 1 = 20 columns.
  // The edge is only ever moved left, so a field too wide for the window scrolls instead of
  // running over it.
  if (limit < static_cast<int>(right)) ScreenState.WinRight = static_cast<uint16_t>(std::max(limit, 1));
  const uint16_t k = EditImpl(s, pos, width, masked);
  // This also runs after Esc, so the restored text comes back trimmed too.
  s = Trimmed(s);
  SetColours(fore, back);
  ScreenState.WinRight = right;
  return k;
}

struct MenuItem {
  std::string text;  // as shown, "^" removed
  // Index into text, where "^" no longer counts; -1 when there is no hot letter.
  int hot_index = -1;
  // The key code after UpperKey, to match the converted key in RunMenu; 0 means none.
  uint16_t hot = 0;
  int column = 0;  // offset from the menu's start column
};

// The items of a menu text, separated by "\\".
std::vector<std::string> SplitItems(const std::string& items, int max_items) {
  // An empty text gives one empty item, and a separator at the end gives an empty last item. Once
  // max_items is reached the rest of the text is ignored.
  std::vector<std::string> out;
  for (size_t at = 0; static_cast<int>(out.size()) < max_items;) {
    const size_t sep = items.find('\\', at);
    out.push_back(items.substr(at, sep == std::string::npos ? std::string::npos : sep - at));
    if (sep == std::string::npos) break;
    at = sep + 1;
  }
  return out;
}

std::vector<MenuItem> ParseItems(const std::vector<std::string>& raws, bool hot, int gap) {
  std::vector<MenuItem> out;
  int shown_pos = 0;  // position in the items text with "^" removed
  for (const std::string& raw : raws) {
    MenuItem it;
    const int k = static_cast<int>(out.size());
    it.column = shown_pos + k * (gap - 1);
    for (size_t i = 0; i < raw.size(); ++i) {
      // Only the first "^" with a character after it is a marker. Later ones, one at the very end,
      // and those in a menu without hot letters are shown as text.
      if (hot && raw[i] == '^' && it.hot_index < 0 && i + 1 < raw.size()) {
        it.hot_index = static_cast<int>(it.text.size());
        continue;
      }
      it.text.push_back(raw[i]);
    }
    shown_pos += static_cast<int>(it.text.size()) + 1;
    if (it.text.size() > kItemMax) it.text.resize(kItemMax);
    // A marked letter lost in the cut is forgotten, and the search below picks another.
    if (it.hot_index >= static_cast<int>(it.text.size())) it.hot_index = -1;
    if (it.hot_index < 0) {
      // Without a mark, the first character that is neither a blank nor a lower-case letter
      // serves: in " Yes " that is the Y at index 1. Digits and punctuation qualify too.
      for (size_t i = 0; i < it.text.size(); ++i) {
        const char c = it.text[i];
        if (c != ' ' && !(c >= 'a' && c <= 'z')) {
          it.hot_index = static_cast<int>(i);
          break;
        }
      }
    }
    // The cast to uint8_t keeps characters above 127 from turning negative and becoming a wrong
    // key code.
    if (it.hot_index >= 0) it.hot = UpperKey(static_cast<uint8_t>(it.text[it.hot_index]));
    out.push_back(std::move(it));
  }
  return out;
}

struct MenuColours {
  uint8_t normal, highlight, hot;
};

MenuColours CurrentMenuColours() {
  const uint16_t f = ScreenState.Foreground, b = ScreenState.Background;
  MenuColours c;
  c.normal = static_cast<uint8_t>(ScreenState.Attribute);
  if (f > b) {
    c.highlight = ColourAttribute(0, 7);
    c.hot = ColourAttribute(15, b);
  } else {
    c.highlight = ColourAttribute(15, 0);
    c.hot = ColourAttribute(0, b);
  }
  return c;
}

void DrawItem(const MenuItem& it, int col, int row, size_t width, bool highlighted, bool hot,
              const MenuColours& colours) {
  // Padding to width gives the highlight in a list the same length on every row. A bar passes the
  // item's own length, so there is no padding.
  std::vector<platform::Cell> cells(std::max(width, it.text.size()),
                                    platform::Cell{' ', highlighted ? colours.highlight : colours.normal});
  for (size_t i = 0; i < it.text.size(); ++i) cells[i].ch = static_cast<uint8_t>(it.text[i]);
  // The highlighted item keeps one colour throughout, its hot letter included.
  if (hot && !highlighted && it.hot_index >= 0) cells[it.hot_index].attr = colours.hot;
  platform::PutCells(col, row, cells.data(), static_cast<int>(cells.size()));
}

enum class MenuKind { Bar, List };

// Returns the 1-based number of the chosen item, or 0 for Esc or an empty list. The menu starts at
// the cursor position on entry, and wrap and cursor visibility are put back before returning.
int RunMenu(MenuKind kind, int initial, const std::vector<std::string>& raws, bool hot, int gap, int menu) {
  const bool bar = kind == MenuKind::Bar;
  std::vector<MenuItem> items = ParseItems(raws, hot, bar ? gap : 1);
  const int n = static_cast<int>(items.size());
  // Must come before the clamp below, which needs n to be at least 1, and before any screen state
  // is changed.
  if (n == 0) return 0;
  const int x0 = WhereX(), y0 = WhereY();
  const bool was_visible = CursorVisible();
  SetCursorVisible(false);
  const bool saved_wrap = ScreenState.Wrap;
  if (!bar) ScreenState.Wrap = false;
  size_t width = 0;
  if (!bar)
    for (const MenuItem& it : items) width = std::max(width, it.text.size());
  const MenuColours colours = CurrentMenuColours();
  auto draw = [&](int k, bool highlighted) {
    const MenuItem& it = items[k - 1];
    if (bar)
      DrawItem(it, x0 + it.column, y0, it.text.size(), highlighted, hot, colours);
    else
      DrawItem(it, x0, y0 + k - 1, width, highlighted, hot, colours);
  };
  auto hook = [&](int k) {
    const auto& h = bar ? BarMenuHook : ListMenuHook;
    if (h) h(k, menu);
  };
  int current = std::clamp(initial, 1, n);
  for (int k = 1; k <= n; ++k) draw(k, k == current);
  const uint16_t prev_key = bar ? key::Left : key::Up;
  const uint16_t next_key = bar ? key::Right : key::Down;
  int result = -1;
  while (result < 0) {
    draw(current, true);
    // Runs on each pass, so also again after a key that did nothing, with the item that is now
    // current.
    hook(current);
    const uint16_t k = UpperKey(WaitKey());
    int chosen = 0;
    // Hot letters are tested before the cursor keys, Enter and Esc. If two items share a letter,
    // the first one wins and the other can be reached only with the cursor keys.
    if (hot)
      for (int i = 0; i < n && chosen == 0; ++i)
        if (items[i].hot != 0 && items[i].hot == k) chosen = i + 1;
    // A hot letter chooses at once, without Enter. The hook is called for it first, even if the
    // item was already current.
    if (chosen != 0) {
      if (chosen != current) {
        draw(current, false);
        current = chosen;
        draw(current, true);
      }
      hook(current);
      result = current;
    } else if (k == prev_key || k == next_key) {
      // Only the old item is redrawn here; the top of the loop highlights the new one. Movement
      // wraps round at both ends.
      draw(current, false);
      if (k == prev_key)
        current = current == 1 ? n : current - 1;
      else
        current = current == n ? 1 : current + 1;
    } else if (k == key::Enter) {
      result = current;
    } else if (k == key::Esc) {
      result = 0;
    }
  }
  ScreenState.Wrap = saved_wrap;
  SetCursorVisible(was_visible);
  return result;
}

}  // namespace

uint16_t Edit(std::string& s, int pos, int max_len) { return EditImpl(s, pos, max_len, false); }

uint16_t EditDefault(std::string& s, int max_len) {
  return EditImpl(s, static_cast<int>(s.size()), max_len, false, true);
}

// The text is emptied first, so any pos other than 0 stops the program in EditImpl.
uint16_t GetS(std::string& s, int pos, int max_len) {
  s.clear();
  return Edit(s, pos, max_len);
}

uint16_t EditField(std::string& s, int pos, int width) { return FieldImpl(s, pos, width, false); }
uint16_t EditMaskedField(std::string& s, int pos, int width) { return FieldImpl(s, pos, width, true); }

int ListMenu(int initial, const std::string& items, bool hot, int menu) {
  return RunMenu(MenuKind::List, initial, SplitItems(items, kListMenuMax), hot, 1, menu);
}

int ListMenuItems(int initial, const std::vector<std::string>& items, bool hot, int menu) {
  // Keeps the same limit that SplitItems sets for ListMenu. An empty vector stays empty, and
  // RunMenu then returns 0 without drawing.
  const std::vector<std::string> kept(items.begin(), items.begin() + std::min<size_t>(items.size(), kListMenuMax));
  return RunMenu(MenuKind::List, initial, kept, hot, 1, menu);
}

int BarMenu(int initial, const std::string& items, bool hot, int gap, int menu) {
  return RunMenu(MenuKind::Bar, initial, SplitItems(items, kBarMenuMax), hot, gap, menu);
}

bool AskYesNo(int col, int row, bool default_yes, const std::string& question) {
  PushWindow();
  Window w = DefineColouredWindow(static_cast<uint16_t>(col), static_cast<uint16_t>(row),
                                  static_cast<uint16_t>(col + 18), static_cast<uint16_t>(row),
                                  Bracketed(question), false, true);
  OpenWindow(w);
  // Moves the cursor to where the bar is to start. The four blanks and the bar's 5 + 2 + 4 columns
  // take 15 of the window's 19.
  WriteString("    ");
  int answer = 0;
  // Esc makes BarMenu return 0, which only shows the menu again with the default selected; the
  // user has to answer Yes or No.
  while (answer == 0) {
    answer = BarMenu(default_yes ? 1 : 2, " Yes \\ No ", true, 2, 0);
  }
  DisposeWindow(w);
  PopWindow();
  return answer == 1;
}

// Blocks for the whole of kFlashMs and does not wait for a key. The window is text.size() + 2
// columns wide, which leaves a blank on either side of the text.
void FlashMessage(int col, int row, const std::string& text) {
  uint8_t start, end;
  GetCursorShape(start, end);
  SetCursorVisible(false);
  PushWindow();
  Window w = DefineColouredWindow(static_cast<uint16_t>(col), static_cast<uint16_t>(row),
                                  static_cast<uint16_t>(col + text.size() + 1), static_cast<uint16_t>(row),
                                  "", false, true);
  OpenWindow(w);
  WriteString(" " + text);
  KeyDelay(kFlashMs);
  DisposeWindow(w);
  PopWindow();
  SetCursorShape(start, end);
}
