/*
 * Shows the current directory as a scrolling grid and lets the user walk through directories until
 * a file is chosen or Esc is pressed. SelectFile notes the starting directory, opens the window
 * and runs Pick, which loops over drawing, reading a key and acting on it. Entering a directory
 * really changes the current directory, and ReadListing then lists "." afresh, so SelectFile has
 * to change back at the end. PickerRec carries the listing, the selection and the scroll position
 * between these steps. Problems go through PickerMessage, and the code after each call copes with
 * a handler that returns.
 */
#include "screen/picker.h"

#include <algorithm>
#include <vector>

#include "platform/dos.h"
#include "platform/pc.h"
#include "screen/errors.h"
#include "screen/keys.h"
#include "screen/window.h"

namespace {

void StopWithMessage(const std::string& text) { platform::Fatal(text); }

// The picker's window and grid.
constexpr int kWinLeft = 9, kWinTop = 7, kWinRight = 71, kWinBottom = 17;
// Four columns of 15 take 60 of the 63 columns from kWinLeft to kWinRight.
constexpr int kColumns = 4;
// Each column: a blank, a name of up to 12 characters and its trailing
// separator, and a blank between columns.
constexpr int kColumnWidth = 15;
constexpr size_t kShownName = 13;
constexpr char kCutMark = '\xAF';  // a name longer than its column goes on past it

constexpr const char* kNoFiles = "No matching files found!";
constexpr const char* kTooMany = "Too many files - some will not be displayed!";
constexpr const char* kNoDriveB = "No real drive B: is installed on this computer!";
constexpr const char* kNoDrive = "Drive not ready or invalid drive specified!";

// shown keeps the uncut name and serves as the sort key; the grid draws the result of ShownName
// instead.
struct Entry {
  std::string name;  // as the host has it
  bool directory = false;
  std::string shown;  // with the trailing separator for a directory
};

// current is an index into entries, top_row a row number; entry i lies in grid row i / kColumns.
struct PickerRec {
  std::vector<Entry> entries;
  std::string path;  // the directory shown
  int current = 0;
  int top_row = 0;  // first grid row in view
};

// Cuts a long name to exactly kShownName characters. A 20-character file name keeps 12 and the
// mark; a directory keeps 11, the mark and the separator, so it can still be told from a file.
std::string ShownName(const Entry& e) {
  std::string s = e.name;
  if (e.directory) s += kPathSeparator;
  if (s.size() <= kShownName) return s;
  std::string cut = e.name.substr(0, kShownName - (e.directory ? 2 : 1)) + kCutMark;
  if (e.directory) cut += kPathSeparator;
  return cut;
}

// Reads the current directory into the picker. Hidden entries (a leading
// dot, the host's hidden attribute) are left out, as a DOS search leaves out
// hidden files.
void ReadListing(PickerRec& p, const std::string& mask) {
  // The selection and scroll position belong to the old list and could point past the end of the
  // new one.
  p.entries.clear();
  p.current = 0;
  p.top_row = 0;
  p.path = platform::dos::CurrentDir();
  if (IoFailed()) {
    PickerMessage(LastErrorText);
    return;
  }
  // The root has no parent, so it gets no ".." entry.
  if (p.path != std::string(1, kPathSeparator)) p.entries.push_back({"..", true, ""});
  std::vector<platform::dos::DirEntry> listing;
  // If the handler returns, the list is still built, so outside the root ".." remains as a way
  // out.
  if (!platform::dos::ListDir(".", listing)) {
    IoFailed();
    PickerMessage(LastErrorText);
  }
  for (const auto& d : listing) {
    if (d.name.empty() || d.name[0] == '.') continue;
    // The mask applies to files alone; directories stay listed so that the user can walk through
    // them.
    if (!d.directory && !PickerMatches(mask, d.name)) continue;
    p.entries.push_back({d.name, d.directory, ""});
  }
  for (auto& e : p.entries) e.shown = e.name + (e.directory ? std::string(1, kPathSeparator) : "");
  // Compares byte by byte, so upper-case names come before lower-case ones, and ".." is not pinned
  // to the top: a name starting with "-" sorts before it.
  std::sort(p.entries.begin(), p.entries.end(),
            [](const Entry& a, const Entry& b) { return a.shown < b.shown; });
  // Cutting after the sort drops the names that come last in the order shown.
  if (p.entries.size() > kMaxPickerNames) {
    p.entries.resize(kMaxPickerNames);
    PickerMessage(kTooMany);
  }
}

// The window's first row holds the path, so the list has one row fewer than the window.
int ListRows() { return ScreenState.WinBottom - ScreenState.WinTop; }

// The attribute has the background in its high four bits and the foreground in the low four: 0x70
// is colour 0 on 7, 0x0F is 15 on 0. Draw takes it apart again for SetColours.
uint8_t ShownAttr(bool highlighted) {
  if (!highlighted) return static_cast<uint8_t>(ScreenState.Attribute);
  // The line editor's highlight: black on grey on a light-on-dark window.
  return ScreenState.Foreground > ScreenState.Background ? 0x70 : 0x0F;
}

void Draw(const PickerRec& p) {
  const int left = ScreenState.WinLeft, top = ScreenState.WinTop;
  const int width = ScreenState.WinRight - left + 1;
  std::string path = p.path;
  // Keeps the end of a long path, which names the directory itself. With width 61 and 70
  // characters, "..." is followed by the last 58.
  if (static_cast<int>(path.size()) > width) path = "..." + path.substr(path.size() - (width - 3));
  FillAt(left, top, ' ', width);
  WriteAt(left, top, path);

  const uint16_t fore = ScreenState.Foreground, back = ScreenState.Background;
  const int rows = ListRows();
  for (int r = 0; r < rows; ++r) {
    const int row = top + 1 + r;
    FillAt(left, row, ' ', width);
    if (p.entries.empty()) {
      if (r == 0) WriteAt(left, row, kNoFiles);
      continue;
    }
    for (int c = 0; c < kColumns; ++c) {
      // Entries run across the rows: with top_row 2, r 1 and c 3 the index is 3 * 4 + 3 = 15.
      const int i = (p.top_row + r) * kColumns + c;
      if (i >= static_cast<int>(p.entries.size())) break;
      std::string field = " " + ShownName(p.entries[i]);
      // One column short of the full width, so the highlight does not touch the next column.
      field.resize(kColumnWidth - 1, ' ');
      const uint8_t attr = ShownAttr(i == p.current);
      SetColours(attr & 0x0F, attr >> 4);
      WriteAt(left + c * kColumnWidth, row, field);
      // ShownAttr reads the current colours for the next name, so they must be back before the
      // loop goes on.
      SetColours(fore, back);
    }
  }
}

// Scrolls no further than needed. With 9 rows in view from row 0, a selection in row 10 gives a
// top_row of 10 - 9 + 1 = 2.
void KeepCurrentInView(PickerRec& p) {
  const int rows = ListRows();
  const int row = p.current / kColumns;
  if (row < p.top_row) p.top_row = row;
  if (row >= p.top_row + rows) p.top_row = row - rows + 1;
}

// Lists the same keys as the switch in Move, which uses this table when the list is empty; a new
// movement key belongs in both.
constexpr uint16_t kMoveKeys[] = {key::Left, key::Right, key::Up,   key::Down,
                                  key::PgUp, key::PgDn,  key::Home, key::End};

// Cursor movement on the grid; false for keys that are no movement.
bool Move(PickerRec& p, uint16_t k) {
  const int n = static_cast<int>(p.entries.size());
  const int rows = ListRows();
  const int page = rows * kColumns;
  // The highest top_row that still fills the view: 50 entries make 13 rows, so with 9 rows in view
  // it is 4. Short lists give 0.
  const int last_top = std::max(0, (n + kColumns - 1) / kColumns - rows);
  // With no entries, End would set current to -1. Movement keys still count as handled, so Pick
  // does not look at them further.
  if (n == 0) return std::find(std::begin(kMoveKeys), std::end(kMoveKeys), k) != std::end(kMoveKeys);
  switch (k) {
    case key::Left:
      if (p.current > 0) --p.current;
      break;
    case key::Right:
      if (p.current + 1 < n) ++p.current;
      break;
    case key::Up:
      if (p.current >= kColumns) p.current -= kColumns;
      break;
    case key::Down:
      // Moves only when an entry lies directly below; from index 7 of 10 entries the selection
      // stays, although the last row holds two more.
      if (p.current + kColumns < n) p.current += kColumns;
      break;
    case key::PgUp:
      p.current = std::max(0, p.current - page);
      // The view moves by a page along with the selection, so the highlight keeps its place on the
      // screen where the list allows it.
      p.top_row = std::max(0, p.top_row - rows);
      break;
    case key::PgDn:
      p.current = std::min(n - 1, p.current + page);
      p.top_row = std::min(last_top, p.top_row + rows);
      break;
    case key::Home:
      p.current = 0;
      break;
    case key::End:
      p.current = n - 1;
      break;
    default:
      return false;
  }
  KeepCurrentInView(p);
  return true;
}

// Runs the picker in the current window. True with the chosen file's full
// path, false when the user pressed Esc.
bool Pick(const std::string& mask, std::string& chosen, size_t capacity) {
  PickerRec p;
  ReadListing(p, mask);
  for (;;) {
    Draw(p);
    const uint16_t k = UpperKey(WaitKey());
    if (k == key::Esc) return false;
    if (Move(p, k)) continue;
    if (k == key::Enter) {
      if (p.entries.empty()) continue;
      const Entry& e = p.entries[p.current];
      if (e.directory) {
        // ".." is an ordinary directory entry and takes this path too. If the change fails, the
        // old listing stays on view.
        if (platform::dos::ChangeDir(e.name)) {
          ReadListing(p, mask);
        } else {
          IoFailed();
          PickerMessage(LastErrorText);
        }
        continue;
      }
      std::string full = p.path;
      // The root path already ends in a separator and must not get a second one.
      if (full.empty() || full.back() != kPathSeparator) full += kPathSeparator;
      full += e.name;
      // One character is kept back from capacity: with 80, a path of 79 is accepted and one of 80
      // refused.
      if (full.size() + 1 > capacity) {
        PickerMessage("Path and file name too long! (" + std::to_string(capacity - 1) +
                      " characters at most)");
        continue;
      }
      chosen = full;
      return true;
    }
    // Letters stand for DOS drives; UpperKey has already made both cases equal.
    if (k >= 'A' && k <= 'Z') {
      // No drives on this machine; the directory shown stays current.
      PickerMessage(k == 'B' && ScreenState.FloppyDrives == 1 ? kNoDriveB : kNoDrive);
    }
  }
}

}  // namespace

std::function<void(const std::string&)> PickerMessage = StopWithMessage;

void InitPicker() { PickerMessage = StopWithMessage; }

bool PickerMatches(const std::string& mask, const std::string& name) {
  const bool no_extension = name.find('.') == std::string::npos;
  size_t start = 0;
  for (;;) {
    const size_t end = mask.find(';', start);
    const std::string one = mask.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // An empty pattern matches everything in Match, so the empty part of a mask such as "*.C;" is
    // skipped. A mask that is empty as a whole does list every file.
    if (!one.empty() || mask.empty()) {
      // A name without a dot is tried again with one added: "README" fails "*.*", but "README."
      // matches.
      if (Match(one, name) || (no_extension && Match(one, name + "."))) return true;
    }
    if (end == std::string::npos) return false;
    start = end + 1;
  }
}

void SelectFile(const std::string& directory, const std::string& mask, const std::string& title,
                std::string& name, size_t capacity) {
  // Cleared first, so each early return below leaves the caller with an empty name.
  name.clear();
  const std::string home = platform::dos::CurrentDir();
  if (IoFailed()) {
    PickerMessage(LastErrorText);
    return;
  }
  if (!directory.empty() && !platform::dos::ChangeDir(directory)) {
    IoFailed();
    PickerMessage(LastErrorText);
    return;
  }
  PushWindow();
  Window w = DefineColouredWindow(kWinLeft, kWinTop, kWinRight, kWinBottom, Bracketed(title), false, true);
  OpenWindow(w);
  const bool cursor = CursorVisible();
  SetCursorVisible(false);
  std::string chosen;
  if (Pick(mask, chosen, capacity)) name = chosen;
  // Done before the window closes and after Esc as well. A failure goes to ErrorBox, not to
  // PickerMessage, whose default stops the program.
  if (!platform::dos::ChangeDir(home)) ErrorBox("Unable to return to original path!");
  DisposeWindow(w);
  PopWindow();
  SetCursorVisible(cursor);
}
