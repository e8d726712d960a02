#include "dialling/directory_screen.h"

#include <algorithm>
#include <vector>

#include "dialling/directory.h"
#include "platform/dos.h"
#include "platform/pc.h"
#include "screen/errors.h"
#include "screen/keys.h"
#include "screen/picker.h"
#include "screen/window.h"
#include "settings/config.h"
#include "util/text.h"

const char* const kDirectoryBar =
    " Dial \\ Queue \\ Edit \\ LD-Calls \\ Insert \\ Kill \\ Copy \\ Move \\ New \\ Get \\ Page \\ Zero ";
// One help line for each item of kDirectoryBar, in the bar's order.
const char* const kDirectoryHelp[kDirectoryCommands] = {
    "Dial the selected entry.",
    "Enter a queue of entries to be dialled.",
    "Edit the selected directory entry.",
    "Edit the long distance call list.",
    "Insert a new entry at the selected position.",
    "Kill the entry at the selected position.",
    "Make a Copy of the selected entry at another location.",
    "Move the selected entry to another location.",
    "Create a New, blank, dialling directory on disk.",
    "Get another dialling directory from disk.",
    "Toggle between the pages of the dialling directory.",
    "Zero the Calls and Hours values in the selected entry,",
};

uint16_t LastFieldKey = 0;
std::function<std::optional<char>(int column, int row, char hot_key)> ChooseEntryProtocol;

namespace {

constexpr int kBeepHz = 400, kBeepMs = 400;
constexpr int kListRows = 15;
// Bar item n of kSpeedBar stands for kSpeeds[n - 1], so the two lists must change together, and
// with them the loop bound in BaudRateField.
constexpr uint16_t kSpeeds[] = {300, 1200, 1275, 2400, 4800, 9600, 19200, 38400};
constexpr const char* kSpeedBar = "300\\1200\\12^75\\2400\\4800\\9^600\\1^9200\\3^8400";

// There is room for one set of saved filters, so installs must not nest: a second one would save
// the installed filter as its own predecessor, and it would then call itself without end.
std::function<uint16_t(uint16_t)> saved_key_filter, saved_exit_filter;

void Beep() { platform::Beep(kBeepHz, kBeepMs); }

// The values are the item numbers of kDirectoryBar, because the bar's result goes to Carry
// unchanged: Dial is item 1 and Zero is item 12.
enum Command { kDial = 1, kQueue, kEdit, kLdCalls, kInsert, kKill, kCopy, kMove, kNew, kGet, kPage, kZero };

}  // namespace

// ---- field helpers ----

void InstallFieldFilters() {
  saved_key_filter = KeyFilter;
  saved_exit_filter = EditExitFilter;
  // Up, Down and Esc reach the field as Enter, so it ends normally and keeps its contents. The
  // caller reads the real key from LastFieldKey and decides whether to move or to leave.
  KeyFilter = [](uint16_t k) {
    if (k != 0) LastFieldKey = k;
    if (saved_key_filter) saved_key_filter(k);  // for its side effects only
    return (k == key::Up || k == key::Down || k == key::Esc) ? key::Enter : k;
  };
  EditExitFilter = [](uint16_t k) { return (k == key::Up || k == key::Down) ? key::Enter : k; };
}

void RestoreFieldFilters() {
  KeyFilter = saved_key_filter;
  EditExitFilter = saved_exit_filter;
}

void WriteValue(const std::string& text) {
  const uint16_t fore = ScreenState.Foreground;
  // Picks the stronger contrast by comparing colour numbers: 7 on 1 counts as light on dark and
  // gives 15, while 0 on 7 gives 0.
  SetForeground(fore > ScreenState.Background ? 15 : 0);
  WriteString(text);
  SetForeground(fore);
}

// Returns a letter rather than a bool so that a bar left without a choice can be told apart as
// Esc, and the caller can keep the old value.
uint16_t YesNoField(int col, int row, bool current) {
  GotoXY(col, row);
  ClrEol();
  switch (BarMenu(current ? 1 : 2, "Yes\\No", true, 2, 0)) {
    case 1:
      return 'Y';
    case 2:
      return 'N';
    default:
      return key::Esc;
  }
}

// Returns the chosen speed, or 0 for no choice, which cannot be mistaken for a speed in the list.
// For example, 9600 is at index 5, so the bar starts at item 6, and accepting item 6 returns
// kSpeeds[5], 9600 again.
uint16_t BaudRateField(int col, int row, uint16_t speed) {
  GotoXY(col, row);
  ClrEol();
  int start = 2;  // 1200 for a speed outside the list
  for (int i = 0; i < 8; ++i)
    if (kSpeeds[i] == speed) start = i + 1;
  const int item = BarMenu(start, kSpeedBar, true, 2, 0);
  return item >= 1 ? kSpeeds[item - 1] : 0;
}

// ---- the entry editor ----

namespace {

// One line of the entry editor. The label must be kLabelWidth characters long, because the value
// is edited at that distance from the window's left column.
struct EntryField {
  const char* label;
  // Shows the value; edits it (cursor at the value) and returns.
  std::function<std::string(const DirectoryEntry&)> show;
  std::function<void(DirectoryEntry&, int col, int row)> edit;
};

// The width passed for each field is one less than its array, such as 30 for the 31 bytes of Name.
// This leaves room for the NUL, which SetFieldText writes only when the text is shorter than the
// array.
template <size_t N>
EntryField TextField(const char* label, char (DirectoryEntry::*field)[N], int width, bool masked = false) {
  return EntryField{label,
                    [field, masked](const DirectoryEntry& e) {
                      const std::string t = FieldText(e.*field);
                      // Masking hides the characters but still shows how many there are.
                      return masked ? std::string(t.size(), '*') : t;
                    },
                    [field, width, masked](DirectoryEntry& e, int col, int row) {
                      std::string t = FieldText(e.*field);
                      // A field read from a file without a NUL yields all N characters, one more
                      // than the width, so the text is cut before it goes to the editor.
                      if (t.size() > static_cast<size_t>(width)) t.resize(static_cast<size_t>(width));
                      GotoXY(col, row);
                      if (masked)
                        EditMaskedField(t, static_cast<int>(t.size()), width);
                      else
                        EditField(t, static_cast<int>(t.size()), width);
                      SetFieldText(e.*field, t);
                    }};
}

template <class T>
EntryField NumberField(const char* label, T DirectoryEntry::*field) {
  return EntryField{label, [field](const DirectoryEntry& e) { return std::to_string(e.*field); },
                    [field](DirectoryEntry& e, int col, int row) {
                      std::string t = std::to_string(e.*field);
                      GotoXY(col, row);
                      EditField(t, static_cast<int>(t.size()), 5);
                      // Wider than the field, so that five digits can be checked before they are
                      // stored: 70000 is refused here, while in 16 bits it would turn into 4464.
                      uint32_t v = 0;
                      // Anything but a number up to 65535 keeps the old value.
                      if (TextToNumber(t, 10, v) && v <= 0xFFFF) e.*field = static_cast<T>(v);
                    }};
}

// A bar field: items shown, the values they stand for.
template <class T>
EntryField BarField(const char* label, T DirectoryEntry::*field, const char* bar, std::vector<T> values,
                    std::vector<const char*> names) {
  // The bar's items, values and names run in the same order and must have the same length. Parity
  // shows why values are listed at all: its items 1, 2 and 3 stand for 0, 1 and 3, so choosing
  // Even stores 3.
  return EntryField{label,
                    [field, values, names](const DirectoryEntry& e) {
                      for (size_t i = 0; i < values.size(); ++i)
                        if (values[i] == e.*field) return std::string(names[i]);
                      // A value outside the list is shown as its number.
                      return std::to_string(e.*field);
                    },
                    [field, bar, values](DirectoryEntry& e, int col, int row) {
                      // A value outside the list starts the bar at the first item, but it stays in
                      // the entry unless an item is chosen.
                      int start = 1;
                      for (size_t i = 0; i < values.size(); ++i)
                        if (values[i] == e.*field) start = static_cast<int>(i) + 1;
                      GotoXY(col, row);
                      ClrEol();
                      const int item = BarMenu(start, bar, true, 2, 0);
                      if (item >= 1) e.*field = values[static_cast<size_t>(item) - 1];
                    }};
}

EntryField YesNo(const char* label, Bool8 DirectoryEntry::*field) {
  // Every nonzero byte is shown as Yes; choosing an item stores exactly 0 or 1.
  return EntryField{label, [field](const DirectoryEntry& e) { return std::string(e.*field ? "Yes" : "No"); },
                    [field](DirectoryEntry& e, int col, int row) {
                      const uint16_t r = YesNoField(col, row, e.*field != 0);
                      if (r != key::Esc) e.*field = r == 'Y' ? 1 : 0;
                    }};
}

std::vector<EntryField> EntryFields() {
  std::vector<EntryField> f;
  f.push_back(TextField(" Name       : ", &DirectoryEntry::Name, 30));
  f.push_back(TextField(" Number     : ", &DirectoryEntry::Number, 15));
  f.push_back(TextField(" Password   : ", &DirectoryEntry::Password, 16, true));
  f.push_back(TextField(" Script     : ", &DirectoryEntry::Script, 12));
  f.push_back(TextField(" Macro      : ", &DirectoryEntry::Macro, 12));
  f.push_back(
      BarField<uint16_t>(" Prefix #   : ", &DirectoryEntry::Prefix, "1\\2\\3", {1, 2, 3}, {"1", "2", "3"}));
  f.push_back(EntryField{" Baud Rate  : ", [](const DirectoryEntry& e) { return std::to_string(e.BaudRate); },
                         [](DirectoryEntry& e, int col, int row) {
                           const uint16_t s = BaudRateField(col, row, e.BaudRate);
                           if (s != 0) e.BaudRate = s;
                         }});
  f.push_back(BarField<uint16_t>(" Data Bits  : ", &DirectoryEntry::DataBits, "7\\8", {7, 8}, {"7", "8"}));
  f.push_back(BarField<uint8_t>(" Parity     : ", &DirectoryEntry::Parity, "None\\Odd\\Even", {0, 1, 3},
                                {"None", "Odd", "Even"}));
  f.push_back(BarField<uint16_t>(" Stop Bits  : ", &DirectoryEntry::StopBits, "1\\2", {1, 2}, {"1", "2"}));
  f.push_back(BarField<uint8_t>(" Handshake  : ", &DirectoryEntry::Handshake, "None\\Xon/Xoff\\Rts/Cts",
                                {0, 1, 2}, {"None", "Xon/Xoff", "Rts/Cts"}));
  f.push_back(BarField<uint8_t>(" Terminal   : ", &DirectoryEntry::Terminal, "TELETYPE\\ANSI-BBS\\VIEWDATA",
                                {0, 1, 2}, {"TELETYPE", "ANSI-BBS", "VIEWDATA"}));
  f.push_back(BarField<uint8_t>(" Char Set   : ", &DirectoryEntry::Charset, "CP437\\UTF-8",
                                {kCharsetCp437, kCharsetUtf8}, {"CP437", "UTF-8"}));
  f.push_back(EntryField{" Protocol   : ",
                         [](const DirectoryEntry& e) {
                           return e.Protocol == 0 ? std::string("<none>") : std::string(1, e.Protocol);
                         },
                         [](DirectoryEntry& e, int col, int row) {
                           // The chooser's list moves with Up and Down, which
                           // the field filters would turn into Enter.
                           RestoreFieldFilters();
                           const std::optional<char> hot =
                               ChooseEntryProtocol ? ChooseEntryProtocol(col, row, e.Protocol) : std::nullopt;
                           InstallFieldFilters();
                           if (!hot) FlashMessage(30, 11, "No protocols defined!");
                           if (hot && *hot != 0) e.Protocol = *hot;
                         }});
  f.push_back(YesNo(" Strip Bit 7: ", &DirectoryEntry::StripBit7));
  f.push_back(YesNo(" Local Echo : ", &DirectoryEntry::LocalEcho));
  f.push_back(YesNo(" Add LF     : ", &DirectoryEntry::AddLF));
  f.push_back(YesNo(" Dest. BS   : ", &DirectoryEntry::DestBS));
  f.push_back(BarField<uint8_t>(" Backspace  : ", &DirectoryEntry::Backspace, "BS Code\\DEL Code", {0, 1},
                                {"BS Code", "DEL Code"}));
  f.push_back(NumberField(" Dial Time  : ", &DirectoryEntry::DialTime));
  f.push_back(NumberField(" Ascii CD   : ", &DirectoryEntry::CharDelay));
  f.push_back(NumberField(" Ascii LD   : ", &DirectoryEntry::LineDelay));
  return f;
}

// The index of Prefix in EntryFields, after the five text fields. A field added before Prefix
// needs this number raised, or the short form of the editor would start at the wrong line.
constexpr int kLineSettingsFirst = 5;  // Prefix
constexpr int kLabelWidth = 14;
constexpr int kEditorWidth = 61;

}  // namespace

// Edits a copy and writes it to entry only when it differs and the user confirms; only then is the
// result true. With full false, the fields before Prefix are left out. The cursor wraps at both
// ends, and Esc is the one way out of the loop.
bool EditEntry(int col, int row, DirectoryEntry& entry, const std::string& title, bool full) {
  static const std::vector<EntryField> all = EntryFields();
  const int first = full ? 0 : kLineSettingsFirst;
  // There are 21 fields in full and 16 from Prefix on. The window takes one row for each, so a
  // full editor at row 2 reaches down to row 22.
  const int count = static_cast<int>(all.size()) - first;
  PushWindow();
  Window w = DefineColouredWindow(static_cast<uint16_t>(col), static_cast<uint16_t>(row),
                                  static_cast<uint16_t>(col + kEditorWidth - 1),
                                  static_cast<uint16_t>(row + count - 1), Bracketed(title), false, true);
  OpenWindow(w);
  DirectoryEntry e = entry;
  const int value_col = col + kLabelWidth;
  auto show = [&](int i) {
    GotoXY(col, row + i);
    WriteString(all[static_cast<size_t>(first + i)].label);
    ClrEol();
    WriteValue(all[static_cast<size_t>(first + i)].show(e));
  };
  for (int i = 0; i < count; ++i) show(i);
  InstallFieldFilters();
  int i = 0;
  uint16_t direction = key::Down;
  for (;;) {
    // Cleared so that the key which ended the previous field is not taken for this one's.
    LastFieldKey = 0;
    all[static_cast<size_t>(first + i)].edit(e, value_col, row + i);
    show(i);
    // The field has been stored in the copy by now, so what was typed before Esc still counts as a
    // change for the question below.
    if (LastFieldKey == key::Esc) break;
    // A field that took no key (no protocols to choose from) is passed over
    // in the direction the user was going.
    if (LastFieldKey == 0) LastFieldKey = direction;
    // Enter and every other key that is not Up moves on like Down.
    direction = LastFieldKey == key::Up ? key::Up : key::Down;
    if (LastFieldKey == key::Up)
      i = i == 0 ? count - 1 : i - 1;
    else
      i = i == count - 1 ? 0 : i + 1;
  }
  // The filters go before the question is asked, because they rewrite Esc to Enter and the answer
  // must not be changed that way.
  RestoreFieldFilters();
  bool accepted = false;
  if (!(e == entry) && AskYesNo(30, 11, true, "Changes Ok?")) {
    entry = e;
    accepted = true;
  }
  DisposeWindow(w);
  PopWindow();
  return accepted;
}

// ---- the LD-calls editor ----

void EditLdCalls() {
  // Unlike EditEntry, this works on Directory.LdCalls itself: each line is stored as soon as its
  // field ends, and there is no question at the end that could undo it.
  PushWindow();
  Window w =
      DefineColouredWindow(17, 8, 63, 17, Bracketed("Edit LD-Calls - (\x18, \x19, ENTER, ESC)"), false, true);
  OpenWindow(w);
  auto show = [](int d) {
    GotoXY(17, 8 + d);
    WriteString("#" + std::to_string(d) + " : ");
    WriteValue(LdCallText(d));
    ClrEol();
  };
  for (int d = 0; d < kLdCallLines; ++d) show(d);
  InstallFieldFilters();
  int d = 0;
  for (;;) {
    std::string t = LdCallText(d);
    LastFieldKey = 0;
    // The label, such as "#0 : ", is five characters wide, so the text starts five columns in.
    GotoXY(17 + 5, 8 + d);
    EditField(t, static_cast<int>(t.size()), static_cast<int>(kLdCallField - 1));
    // This has to run before the copy below, since afterwards the stored line would already equal
    // the typed text and no change would be seen.
    if (LastFieldKey == key::Esc) {
      // Esc leaves; like every field, it keeps what was typed.
      if (t != LdCallText(d)) Directory.DirectoryChanged = true;
    } else {
      Directory.DirectoryChanged = true;
    }
    // As in every text field, the bytes after the NUL stay as they were.
    auto& line = Directory.LdCalls[static_cast<size_t>(d)];
    // At most 40 characters are copied, so the NUL lands at index 40 at the latest, the last byte
    // of the line.
    const size_t n = std::min(t.size(), kLdCallField - 1);
    std::copy_n(t.data(), n, line.data());
    line[n] = '\0';
    show(d);
    if (LastFieldKey == key::Esc) break;
    if (LastFieldKey == key::Up)
      d = d == 0 ? kLdCallLines - 1 : d - 1;
    else
      d = d == kLdCallLines - 1 ? 0 : d + 1;
  }
  RestoreFieldFilters();
  DisposeWindow(w);
  PopWindow();
}

// ---- the queue prompt ----

bool EnterQueue(const std::function<void(uint16_t key)>& moved) {
  // Asks again after a refused text and ends with true only for a valid queue. The list keys go to
  // moved, so the list behind the prompt can be scrolled while slot numbers are typed.
  const auto saved = KeyFilter;
  KeyFilter = [saved, moved](uint16_t k) -> uint16_t {
    // The earlier filter runs first and its result is what gets tested, so a key it has replaced
    // is handled as the replacement.
    if (saved) k = saved(k);
    if (k == key::Home || k == key::Up || k == key::PgUp || k == key::End || k == key::Down ||
        k == key::PgDn) {
      if (moved) moved(k);
      // The key has been used for the list, and 0 keeps it out of the prompt's own editing.
      return 0;
    }
    return k;
  };
  PushWindow();
  Window w = DefineColouredWindow(44, 24, 76, 24, Bracketed("Queue"), false, true);
  OpenWindow(w);
  bool entered = false;
  for (;;) {
    // Emptied on each round, so nothing from a refused text is carried into the next one, and
    // leaving with Esc leaves an empty queue.
    ClearQueue();
    ClrScr();
    WriteString("> ");
    std::string text;
    const uint16_t k = Edit(text, 0, 30);
    if (k == key::Esc) break;
    const QueueParse r = ParseQueueText(text);
    if (r == QueueParse::kEmpty) break;
    if (r == QueueParse::kInvalidCharacters) {
      ErrorBox(kQueueInvalidCharacters);
    } else if (r == QueueParse::kNonExistent) {
      ErrorBox(kQueueNonExistent);
    } else {
      entered = true;
      break;
    }
  }
  DisposeWindow(w);
  PopWindow();
  KeyFilter = saved;
  return entered;
}

// ---- the screen ----

namespace {

// Holds only the three windows, which Run must open before the other methods can draw. The
// position, page and last command are in Directory and so outlive this object.
class Screen {
 public:
  bool Run();

 private:
  void DrawHeader();
  void DrawList();
  void DrawRow(int slot);
  bool Navigate(uint16_t k);
  void Follow();
  int BarCommand(const std::string& keys);
  bool Carry(int command);  // true: leave the screen to dial
  void Edit();
  void Insert();
  void Kill();
  void CopyOrMove(bool move);
  void New();
  void Get();
  void Zero();

  Window dir_ = nullptr, list_ = nullptr, commands_ = nullptr;
};

// The cursor may stand one past the highest used slot, where a new entry can be made. With 12 as
// the highest the limit is 13, with no entries it is 1, and with slot 99 in use it stays 99.
int Limit() { return std::min(kDirectorySlots, LastUsedSlot() + 1); }

// Scrolls no further than needed to bring Current into the 15 rows. With FirstRow 1 and Current
// 20, FirstRow becomes 20 - 15 + 1 = 6 and slots 6 to 20 show. The final clamp stops at 85, where
// the last row is slot 99.
void Screen::Follow() {
  DirectoryRec& d = Directory;
  d.Current = std::clamp(d.Current, 1, Limit());
  if (d.Current < d.FirstRow) d.FirstRow = d.Current;
  if (d.Current >= d.FirstRow + kListRows) d.FirstRow = d.Current - kListRows + 1;
  d.FirstRow = std::clamp(d.FirstRow, 1, kDirectorySlots - kListRows + 1);
}

// Returns true for every list key, even when the cursor could not move, so Run treats only the
// other keys as commands.
bool Screen::Navigate(uint16_t k) {
  DirectoryRec& d = Directory;
  switch (k) {
    case key::Up:
      if (d.Current > 1) --d.Current;
      break;
    case key::Down:
      if (d.Current < Limit()) ++d.Current;
      break;
    case key::PgUp:
      // Both values go back by 15, so the cursor keeps its screen row until the top of the list is
      // reached.
      d.Current = std::max(1, d.Current - kListRows);
      d.FirstRow = std::max(1, d.FirstRow - kListRows);
      break;
    case key::PgDn:
      // Goes no further than the highest used slot, not to the free one after it. With 40 slots
      // used, FirstRow 1 and Current 5, Current becomes 20 and FirstRow the smaller of 16 and 6,
      // so the cursor ends on the bottom row.
      d.Current = std::min(std::max(1, LastUsedSlot()), d.Current + kListRows);
      d.FirstRow = std::min(d.FirstRow + kListRows, std::max(1, d.Current - kListRows + 1));
      break;
    case key::Home:
      d.Current = 1;
      break;
    case key::End:
      d.Current = std::max(1, LastUsedSlot());
      break;
    default:
      return false;
  }
  Follow();
  DrawList();
  return true;
}

void Screen::DrawHeader() {
  UseWindow(dir_);
  const bool page1 = Directory.Page == 1;
  GotoXY(2, 4);
  WriteString(page1 ? "     Name of Service                  Phone Number    Port        Script    "
                    : "     Name of Service                  Calls  Hours    Last Date   Last Time ");
  ClrEol();
  std::string rule(78, '\xC4');
  // These offsets must match the separators of DrawRow. The slot number takes offsets 0 to 2 and
  // the marker 3; a space, 30 characters of name and another space follow, which puts the next
  // separator at 36. Offset 44 separates calls from hours, which only page 2 has.
  for (int at : {3, 36, 53, 65}) rule[static_cast<size_t>(at)] = '\xC2';
  if (!page1) rule[44] = '\xC2';
  GotoXY(2, 5);
  WriteString(rule);
}

void Screen::DrawRow(int slot) {
  const int row = 6 + slot - Directory.FirstRow;
  if (row < 6 || row > 20) return;
  UseWindow(list_);
  const DirectoryEntry* e = DirectorySlot(slot);
  // Pads as well as cuts, so that columns stay aligned and an empty slot overwrites whatever the
  // row showed before.
  auto cut = [](std::string s, size_t w) {
    if (s.size() > w) s.resize(w);
    PadRight(s, w);
    return s;
  };
  std::string line;
  if (Directory.Page == 1) {
    line = " " + cut(e ? FieldText(e->Name) : "", 30) + " \xB3 " + cut(e ? FieldText(e->Number) : "", 15) +
           "\xB3" + cut(e ? LineSettingsText(*e) : "", 11) + "\xB3" + cut(e ? FieldText(e->Script) : "", 12);
  } else {
    std::string calls, hours;
    if (e) {
      calls = std::to_string(e->Calls);
      PadLeft(calls, 5);
      // Minutes are shown as hours and two-digit minutes: 125 gives 2:05. The largest value,
      // 65535, gives 1092:15, whose seven characters still fit the column of eight.
      hours = std::to_string(e->Minutes / 60) + ":" + (e->Minutes % 60 < 10 ? "0" : "") +
              std::to_string(e->Minutes % 60);
      PadLeft(hours, 6);
    }
    line = " " + cut(e ? FieldText(e->Name) : "", 30) + " \xB3 " + cut(calls, 6) + "\xB3" + cut(hours, 8) +
           "\xB3 " + cut(e ? FieldText(e->LastDate) : "", 10) + "\xB3 " +
           cut(e ? FieldText(e->LastTime) : "", 11);
  }
  std::string number = std::to_string(slot);
  PadLeft(number, 3);
  GotoXY(2, row);
  const bool current = slot == Directory.Current;
  const uint16_t fore = ScreenState.Foreground, back = ScreenState.Background;
  if (current) {
    // The current slot's number is drawn in reverse: dark on light in a light-on-dark scheme, and
    // white on black otherwise.
    if (fore > back)
      SetColours(0, 7);
    else
      SetColours(15, 0);
  }
  WriteString(number);
  WriteChar(current ? 0x10 : 0xB3);
  // Set back before the rest of the line, so only the number and the marker stand out.
  SetColours(fore, back);
  // Number and marker take 4 columns, and 74 more fill the window's 78 columns exactly.
  WriteString(line.substr(0, 74));
}

void Screen::DrawList() {
  // Follow comes first because a command may have changed the entries or the cursor. It keeps
  // FirstRow at 85 or below, so the loop does not run past slot 99.
  Follow();
  for (int s = Directory.FirstRow; s < Directory.FirstRow + kListRows; ++s) DrawRow(s);
  UseWindow(commands_);
}

// Drives the bar with keys put in front of the type-ahead, as if typed.
int Screen::BarCommand(const std::string& keys) {
  UseWindow(commands_);
  // A number in braces is a key code: {13} is Enter, {27} is Esc, and {331} and {333} are Left and
  // Right, 256 plus their scan codes 75 and 77. Keys the user has already typed stay queued behind
  // these.
  KeyInput.TypeAhead = keys + KeyInput.TypeAhead;
  GotoXY(3, 23);
  const int item = BarMenu(Directory.Command, kDirectoryBar, true, 0, kDirectoryMenuNumber);
  if (item >= 1) Directory.Command = item;
  return item;
}

void Screen::Edit() {
  DirectoryEntry* e = DirectorySlot(Directory.Current);
  // An empty slot is edited from the default entry, and an entry is created only when EditEntry
  // accepts. Defaults left unchanged are not accepted, so the slot then stays empty.
  DirectoryEntry copy = e ? *e : Config.DefaultEntry;
  if (!EditEntry(15, 2, copy, "Edit Entry", true)) return;
  if (e)
    *e = copy;
  else
    Directory.Slots[static_cast<size_t>(Directory.Current)] = std::make_unique<DirectoryEntry>(copy);
  Directory.DirectoryChanged = true;
}

void Screen::Insert() {
  // Checked before the editor opens, so that nobody fills in an entry which InsertEntry would then
  // refuse for pushing slot 99 out.
  if (DirectorySlot(kDirectorySlots)) return ErrorBox("The directory is full!");
  DirectoryEntry copy = Config.DefaultEntry;
  if (EditEntry(15, 2, copy, "Insert Entry", true)) InsertEntry(Directory.Current, copy);
}

void Screen::Kill() {
  if (!DirectorySlot(Directory.Current)) return Beep();
  if (AskYesNo(30, 11, false, "Kill Entry?")) KillEntry(Directory.Current);
}

void Screen::Zero() {
  DirectoryEntry* e = DirectorySlot(Directory.Current);
  if (!e) return Beep();
  if (AskYesNo(dir_->Left + 12, dir_->Top + 8, false, "Zero Values?")) {
    // The date and time of the last call are kept.
    e->Calls = 0;
    e->Minutes = 0;
    Directory.DirectoryChanged = true;
  }
}

void Screen::CopyOrMove(bool move) {
  const int from = Directory.Current;
  // A copy adds an entry and so needs slot 99 free. A move takes its entry out first, so it also
  // works in a full directory.
  if (!DirectorySlot(from) || (!move && DirectorySlot(kDirectorySlots))) return Beep();
  PushWindow();
  Window w = DefineWindow(1, 25, 80, 25, CurrentColours.MainFore, CurrentColours.MainBack, 0, 0, "", "",
                          false, true);
  OpenWindow(w);
  TransWrite(" \\+f!POINT\\- to the new location and press \\+f![ENTER]\\-...");
  uint16_t k = 0;
  for (;;) {
    k = WaitKey();
    if (k == key::Enter || k == key::Esc) break;
    Navigate(k);
    // Navigate redraws the list and leaves the command window selected, so the prompt's window has
    // to be selected again.
    UseWindow(w);
  }
  DisposeWindow(w);
  PopWindow();
  if (k != key::Enter) return;
  const int to = Directory.Current;
  if (move ? MoveEntry(from, to) : CopyEntry(from, to)) {
    // Taking the entry out moves the later ones up. When slot 2 is moved before the entry shown at
    // 5, that entry is at 4 by then, so the moved one lands at 4 and the cursor follows it.
    if (move && to > from) Directory.Current = to - 1;
  } else {
    Beep();
  }
}

void Screen::New() {
  std::string name = FileNames.HomeDir;
  if (!name.empty() && name.back() != '/') name += '/';
  bool ok = true;
  const uint16_t k = AskFileName(10, "New Dialling Directory's Name", name, ".DIR", ok, 64);
  if (k == key::Esc || name.empty()) return;
  if (!ok) return ErrorBox("Directory file must have the extension \".DIR\" !");
  if (platform::dos::Exists(name) && !AskYesNo(28, 10, false, "Overwrite file?")) return;
  // The .DIR file has no header, so an empty file is a directory without entries. It is only
  // created here; the directory in memory stays the current one.
  if (!platform::dos::WriteFileAtomic(name, "", {.like = {}, .owner_only = true}))
    return ErrorBox("Failed to create new directory!");
  // 410 zero bytes, which are ten empty lines.
  if (!platform::dos::WriteFileAtomic(LdcNameFor(name), std::string(kLdcFileSize, '\0')))
    return ErrorBox("Failed to create new LD-Call file!");
  FlashMessage(29, 10, "New Directory Created");
}

void Screen::Get() {
  std::string name;
  bool ok = true;
  const uint16_t k = AskFileName(10, "Enter Directory Name (ESC-Select)", name, ".DIR", ok, 64);
  // Esc at the name prompt goes on to a file list instead of giving up. The extension verdict of
  // the prompt does not apply to a name from there, so ok is set again.
  if (k == key::Esc) {
    SelectFile(FileNames.HomeDir, "*.DIR", "Select Dialling Directory", name);
    ok = true;
  }
  if (name.empty()) return;
  if (!ok) return ErrorBox("Directories must have the extension \".DIR\" !");
  if (!HasPath(name)) name = JoinDirName(FileNames.HomeDir, name);
  name = platform::dos::ResolveCase(name);
  std::string dir, file;
  SplitPath(name, dir, file, kUnlimited, kUnlimited);
  if (!dir.empty() && !platform::dos::IsDirectory(dir)) return ErrorBox("Failed to access disk!");
  if (!platform::dos::Exists(name)) return ErrorBox("Dialling directory not found!");
  // Both files are saved before any entry is freed, so a failed save leaves the current directory
  // in memory.
  if (!SaveDirectory()) return ErrorBox("Unable to save current directory - process aborted!");
  if (!SaveLdCalls()) return ErrorBox("Unable to save LD-Call list - process aborted!");
  // LoadDirectory reads into empty slots, so the old entries have to be gone first.
  FreeDirectory();
  if (!LoadDirectory(name)) {
    // Without a path nothing is written, so entries made after a failed load cannot replace the
    // file that was refused.
    Directory.DirectoryPath.clear();
    Directory.LdcPath.clear();
  }
  LoadLdCalls();
  Directory.FirstRow = Directory.Current = 1;
}

bool Screen::Carry(int command) {
  switch (command) {
    case kDial:
      if (!DirectorySlot(Directory.Current)) {
        Beep();
        return false;
      }
      ClearQueue();
      // A single entry is dialled as a queue of one; positions count from 1.
      DialQueue.Slot[1] = Directory.Current;
      return true;
    case kQueue:
      // False when the prompt was left without a valid queue, and the screen then goes on.
      return EnterQueue([this](uint16_t k) { Navigate(k); });
    case kEdit:
      Edit();
      break;
    case kLdCalls:
      EditLdCalls();
      break;
    case kInsert:
      Insert();
      break;
    case kKill:
      Kill();
      break;
    case kCopy:
      CopyOrMove(false);
      break;
    case kMove:
      CopyOrMove(true);
      break;
    case kNew:
      New();
      break;
    case kGet:
      Get();
      DrawHeader();
      break;
    case kPage:
      Directory.Page = Directory.Page == 1 ? 2 : 1;
      // Only the headings and the rule are drawn here; Run redraws the rows after each command
      // that stays on the screen.
      DrawHeader();
      break;
    case kZero:
      Zero();
      break;
    default:
      break;
  }
  return false;
}

bool Screen::Run() {
  PushWindow();
  dir_ = DefineColouredWindow(2, 3, 79, 20,
                              "\xDD"
                              "Dialling Directory"
                              "\xDE",
                              false, true);
  // Lies inside the directory window and covers rows 6 to 20, so the headings on rows 4 and 5
  // belong to the outer window.
  list_ = DefineWindow(2, 6, 79, 20, CurrentColours.WindowFore, CurrentColours.WindowBack, 0, 0, "", "",
                       false, false);
  commands_ = DefineWindow(2, 23, 79, 25, CurrentColours.MainFore, CurrentColours.MainBack, 0, 0, "", "",
                           false, true);
  OpenWindow(dir_);
  OpenWindow(list_);
  OpenWindow(commands_);
  DrawHeader();
  DrawList();
  BarCommand("{27}");  // draws the bar and its help line
  bool dial = false;
  for (;;) {
    const uint16_t k = UpperKey(WaitKey());
    if (k == key::Esc) break;
    if (Navigate(k)) continue;
    int command = 0;
    if (k == key::Left || k == key::Right) {
      // Moves one item and accepts it, which only stores the new item in Directory.Command; the
      // result is dropped, so nothing is carried out. A later Enter runs the stored item.
      BarCommand(k == key::Left ? "{331}{13}" : "{333}{13}");
      continue;
    }
    if (k == key::Enter) command = BarCommand("{13}");
    // The first letters of the twelve bar items; a new item needs its letter here as well. The
    // test for 128 comes first because extended key codes do not fit in a char.
    if (k < 128 && std::string("CDEGIKLMNPQZ").find(static_cast<char>(k)) != std::string::npos)
      command = BarCommand(std::string(1, static_cast<char>(k)));
    if (command == 0) continue;
    if (Carry(command)) {
      dial = true;
      break;
    }
    DrawList();
    BarCommand("{27}");
  }
  DisposeWindow(commands_);
  DisposeWindow(list_);
  DisposeWindow(dir_);
  PopWindow();
  return dial;
}

}  // namespace

bool DirectoryScreen() {
  Screen s;
  return s.Run();
}
