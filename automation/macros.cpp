#include "automation/macros.h"

#include <algorithm>
#include <cstdint>

#include "automation/run_program.h"
#include "automation/text_files.h"
#include "platform/dos.h"
#include "screen/errors.h"
#include "screen/keys.h"
#include "screen/picker.h"
#include "screen/window.h"
#include "settings/config.h"
#include "util/text.h"

MacroRec Macros;
std::function<bool(std::string& text, size_t capacity)> OtherVariables = [](std::string& text, size_t capacity) {
  return SubstituteVariables(text, capacity, SubstituteFor::kText);
};

namespace {

const char* const kTokenOverflow = "Macro token substitution failed - string length exceeded!";
const char* const kLengthOverflow = "Macro length overflow!";
const char* const kWrongExtension = "Macro files must have the extension \".KEY\" !";
const char* const kNotAccessible = "Macro file could not be accessed!";
const char* const kMacroExtension = ".KEY";

// Stand-ins for the braces that a named token's code keeps; every other brace
// of the text is dropped.
constexpr int kOpenKept = 256, kCloseKept = 257;

// The token is written in lower case because TokenAt folds the letter case of the text alone. It
// is a bare pointer, so its characters must outlive the list.
struct NamedKey {
  const char* token;
  uint16_t code;
};

// In the order they are replaced: cursor keys, F keys, Shift, Ctrl, Alt.
std::vector<NamedKey> NamedKeys() {
  std::vector<NamedKey> keys = {
      {"{u}", 328},  {"{d}", 336}, {"{l}", 331}, {"{r}", 333},   {"{pu}", 329},
      {"{pd}", 337}, {"{h}", 327}, {"{e}", 335}, {"{ins}", 338}, {"{del}", 339},
  };
  static const char* const kNames[] = {"{f1}", "{f2}", "{f3}", "{f4}", "{f5}",
                                       "{f6}", "{f7}", "{f8}", "{f9}", "{f10}"};
  static const struct {
    const char* prefix;
    uint16_t first;
  } kLists[] = {{"", 315}, {"s", 340}, {"c", 350}, {"a", 360}};
  static std::vector<std::string> names;  // keeps the built token texts alive
  // The texts are complete before a pointer to one is taken, because a growing vector may move its
  // strings and leave the pointers dangling. n + 1 skips the brace of the base name, so prefix "s"
  // and "{f1}" give "{sf1}".
  if (names.empty())
    for (const auto& list : kLists)
      for (const char* n : kNames) names.push_back(std::string("{") + list.prefix + (n + 1));
  size_t i = 0;
  // Ten codes follow one another from first: {f1} is 315, {f10} is 324 and {sf3} is 340 + 2 = 342.
  // i runs through names in the same nested order that built it.
  for (const auto& list : kLists)
    for (int k = 0; k < 10; ++k) keys.push_back({names[i++].c_str(), static_cast<uint16_t>(list.first + k)});
  return keys;
}

int Lower(int c) { return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c; }

// Compares ints, so the kept braces 256 and 257 match no token character. A token that would run
// past the end of the text does not match.
bool TokenAt(const std::vector<int>& text, size_t at, const char* token) {
  for (size_t j = 0; token[j]; ++j)
    if (at + j >= text.size() || Lower(text[at + j]) != token[j]) return false;
  return true;
}

// Alt codes of the letters A..Z and the digits 0..9.
constexpr uint16_t kAltLetters[26] = {286, 304, 302, 288, 274, 289, 290, 291, 279, 292, 293, 294, 306,
                                      305, 280, 281, 272, 275, 287, 276, 278, 303, 273, 301, 277, 300};
// Indexed by the digit itself, so 0 comes first with 385 and 1 follows with 376.
constexpr uint16_t kAltDigits[10] = {385, 376, 377, 378, 379, 380, 381, 382, 383, 384};

// A character of the key text: the token notation has no other way to type
// a brace than its code.
void AppendChar(std::string& keys, uint8_t c) {
  if (c == '{')
    keys += "{123}";
  else
    keys += static_cast<char>(c);
}

// The variable %PASSWORD in any letter case at text[at].
bool PasswordAt(const std::string& text, size_t at) {
  static const char kName[] = "%PASSWORD";
  // sizeof counts the closing zero of the name, hence the - 1 here and the j + 1 below: nine
  // characters are compared.
  if (at + sizeof kName - 1 > text.size()) return false;
  for (size_t j = 0; j + 1 < sizeof kName; ++j)
    if (UpperChar(text[at + j]) != kName[j]) return false;
  return true;
}

// Text that the notation types as written: its special characters behind ^
// (which types any of them as itself), @ as @@.
std::string LiteralInNotation(const std::string& s) {
  // The ^ also breaks up key names. A password holding {u} becomes ^{u^}, which matches no token
  // in TranslateMacroText, and the second step there turns it back into the three characters as
  // typed.
  std::string out;
  for (char c : s) {
    if (c == '@')
      out += "@@";
    else if (c == '^' || c == '|' || c == '~' || c == '{' || c == '}')
      out += std::string("^") + c;
    else
      out += c;
  }
  return out;
}

std::string MacroPath() { return FieldText(Config.MacroPath); }

}  // namespace

void InitMacros() { Macros = MacroRec{}; }

// Works on ints instead of chars, so that 256 and 257 can tell the braces of a code from braces in
// the macro text. For example {u}|^c becomes 256 3 2 8 257 | ^ c, and then {328}, a carriage
// return and the character 3. keys is assigned at the very end, so a failure leaves it untouched.
bool TranslateMacroText(const std::string& text, std::string& keys, std::string& error) {
  std::vector<int> t(text.begin(), text.end());
  // Where char is signed, a byte above 127 arrives negative. This brings it back to 128..255,
  // clear of the two brace marks.
  for (int& c : t) c = static_cast<uint8_t>(c);
  // Step 1: named tokens become their codes between kept braces.
  for (const NamedKey& k : NamedKeys()) {
    const size_t len = std::char_traits<char>::length(k.token);
    const std::string code = std::to_string(k.code);
    for (size_t i = 0; i + len <= t.size();) {
      if (!TokenAt(t, i, k.token)) {
        ++i;
        continue;
      }
      std::vector<int> rep;
      rep.push_back(kOpenKept);
      rep.insert(rep.end(), code.begin(), code.end());
      rep.push_back(kCloseKept);
      // Checked before the text changes. {u} grows from 3 places to 5, so a text of 510 places
      // would reach 512 and is refused.
      if (t.size() - len + rep.size() > kMaxMacroTokenText) {
        error = kTokenOverflow;
        return false;
      }
      t.erase(t.begin() + static_cast<long>(i), t.begin() + static_cast<long>(i + len));
      t.insert(t.begin() + static_cast<long>(i), rep.begin(), rep.end());
      // Continues behind the inserted code, which needs no further search for this token.
      i += rep.size();
    }
  }
  // A text without named tokens does not pass through the check in the loop, so its length is
  // tested here.
  if (t.size() > kMaxMacroTokenText) {
    error = kTokenOverflow;
    return false;
  }
  // Step 2: the rest of the notation.
  std::string out;
  for (size_t i = 0; i < t.size(); ++i) {
    const int c = t[i];
    if (c == kOpenKept) {
      out += '{';
    } else if (c == kCloseKept) {
      out += '}';
    } else if (c == '{' || c == '}') {
      // dropped
    } else if (c == '|') {
      out += '\r';
    } else if (c == '~') {
      // A run of pauses shares one pair of braces: ~~~ becomes {~~~}.
      out += "{~";
      while (i + 1 < t.size() && t[i + 1] == '~') {
        out += '~';
        ++i;
      }
      out += '}';
    } else if (c == '^' || c == '@') {
      if (i + 1 >= t.size()) break;  // nothing after it: nothing typed
      const int x = t[++i];
      if (x == kOpenKept || x == kCloseKept) {
        // A code's brace is never the character after ^ or @.
        --i;
        // The loop's ++i lands on the same brace again, so ^{u} loses its ^ and still gives {328}.
        continue;
      }
      const int up = UpperChar(static_cast<char>(x)) & 0xFF;
      if (c == '^') {
        // Taking 64 off maps @ to [ onto 0 to 27: ^M and ^m give 13, ^[ gives 27. Zero is written
        // as the code {0}. A character outside the range, as in ^| or ^^, stands for itself.
        if (up >= '@' && up <= '[') {
          if (up == '@')
            out += "{0}";
          else
            AppendChar(out, static_cast<uint8_t>(up - 64));
        } else {
          AppendChar(out, static_cast<uint8_t>(x));
        }
      } else if (up >= 'A' && up <= 'Z') {
        // @a and @A both give {286} and @1 gives {376}. What is neither letter nor digit types
        // itself, so @@ is a plain @.
        out += "{" + std::to_string(kAltLetters[up - 'A']) + "}";
      } else if (x >= '0' && x <= '9') {
        out += "{" + std::to_string(kAltDigits[x - '0']) + "}";
      } else {
        AppendChar(out, static_cast<uint8_t>(x));
      }
    } else {
      out += static_cast<char>(c);
    }
  }
  keys = out;
  return true;
}

bool PlayMacro(const std::string& text) {
  std::string keys, error;
  if (!TranslateMacroText(text, keys, error)) {
    ErrorBox(error);
    return false;
  }
  EnableEscCancel();
  if (keys.size() + KeyInput.TypeAhead.size() > kMaxMacroKeyText) {
    // What waits is dropped too: the box's key wait would play it, and a
    // macro that queues itself would open the next box inside this one.
    KeyInput.TypeAhead.clear();
    ErrorBox(kLengthOverflow);
    return false;
  }
  KeyInput.TypeAhead.insert(0, keys);
  return true;
}

// Walks the text once and gathers ordinary characters in piece. At a %PASSWORD, and at the end,
// flush sends the piece through OtherVariables and appends it to out. text and secret are written
// last, so a failure leaves both as they were.
bool ExpandVariables(std::string& text, size_t max_len, std::vector<bool>* secret, bool macro_notation) {
  // The pieces between the passwords are replaced on their own, so nothing
  // inside the password is ever taken for a variable.
  const std::string password = FieldText(CurrentEntry.Password);
  std::string out;
  std::vector<bool> mask;
  std::string piece;
  auto flush = [&]() -> bool {
    // The hook's own limit is its capacity less 2, so max_len + 2 lets a piece grow to max_len:
    // for 254 it is given 256. The joined length is tested separately at the end.
    if (!piece.empty() && OtherVariables && !OtherVariables(piece, max_len + 2)) return false;
    out += piece;
    // piece holds the replaced text by now, so mask stays exactly as long as out.
    mask.insert(mask.end(), piece.size(), false);
    piece.clear();
    return true;
  };
  for (size_t i = 0; i < text.size();) {
    if (PasswordAt(text, i)) {
      if (!flush()) return false;
      const std::string value = macro_notation ? LiteralInNotation(password) : password;
      out += value;
      mask.insert(mask.end(), value.size(), true);
      // The nine characters of %PASSWORD.
      i += 9;
    } else {
      piece += text[i++];
    }
  }
  if (!flush()) return false;
  if (out.size() > max_len) {
    ErrorBox("Variable substitution failed - String length exceeded!");
    return false;
  }
  text = out;
  if (secret) *secret = mask;
  return true;
}

void PlayMacroSlot(int slot) {
  if (slot < 1 || slot > kMacroSlots || Macros.Slot[slot].empty()) return;
  // A macro may play other slots, so one that plays itself (or a ring of
  // them) would type for ever: a playback that keeps calling macros is stopped.
  static int nested = 0;
  // A call with KeyPlayed unset starts the count at 0. With it set the count may reach 100, and
  // the next such call stops the playback.
  nested = KeyInput.KeyPlayed ? nested + 1 : 0;
  if (nested > kMaxNestedMacros) {
    nested = 0;
    // Dropping the waiting keys is what ends the loop, since the next macro key would come from
    // them.
    KeyInput.TypeAhead.clear();
    ErrorBox(kLengthOverflow);
    return;
  }
  // Works on a copy, so the slot keeps its variables and picks up their current values at the next
  // playing. The password is written in macro notation because PlayMacro translates the text
  // afterwards.
  std::string copy = Macros.Slot[slot].substr(0, kMacroCopyCapacity - 1);
  if (ExpandVariables(copy, kMacroCopyCapacity - 2, nullptr, true)) PlayMacro(copy);
}

// ---- the .KEY file ----

std::string EncodeMacroFile(const MacroRec& m) {
  std::string out;
  // The line number stands for the slot number, so an empty slot still writes its CR LF and those
  // after it keep their places. Slot[0] is not written.
  for (int i = 1; i <= kMacroSlots; ++i) out += m.Slot[i] + "\r\n";
  return out;
}

void DecodeMacroFile(const std::string& bytes, MacroRec& m) {
  for (std::string& s : m.Slot) s.clear();
  size_t at = 0;
  // A file with fewer than twenty lines leaves the remaining slots empty, and lines after the
  // twentieth are ignored.
  for (int i = 1; i <= kMacroSlots && at < bytes.size(); ++i) {
    size_t end = bytes.find('\n', at);
    if (end == std::string::npos) end = bytes.size();
    std::string line = bytes.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > kMaxMacroText) line.resize(kMaxMacroText);
    m.Slot[i] = line;
    // After a last line without a line end this is one past the size, which ends the loop.
    at = end + 1;
  }
}

namespace {

// Reads the file into the table (the slots are emptied first).
bool ReadMacroFile(const std::string& path) {
  std::string bytes;
  if (!ReadTextHead(path, kMacroSlots, bytes)) {
    IoFailed();
    ErrorBox(LastErrorText);
    return false;
  }
  // Reached after a successful read, so a failed one keeps both the old table and the old file
  // name.
  DecodeMacroFile(bytes, Macros);
  FileNames.MacroFile = path;
  return true;
}

// Asks for a .KEY file name, Esc giving the picker; empty when none.
std::string AskMacroFile(const std::string& title, const std::string& picker_title) {
  std::string name = FileNames.MacroFile;
  bool ok = true;
  const uint16_t k = AskFileName(18, title, name, kMacroExtension, ok, 64);
  if (k == key::Esc) {
    // The default name is cleared, so that leaving the picker without a choice does not bring back
    // the old file.
    name.clear();
    SelectFile(MacroPath(), "*.KEY", picker_title, name);
    if (name.empty()) return name;
    // ok still belongs to the prompt that was left with Esc, so the picked name gets its own
    // extension test.
    ok = HasExtension(name, kMacroExtension);
  }
  if (name.empty()) return name;
  if (!ok) {
    ErrorBox(kWrongExtension);
    return std::string();
  }
  if (!HasPath(name)) name = JoinDirName(MacroPath(), name);
  return name;
}

}  // namespace

// Three ways lead to a file: the current name (automatic), a given name, or a prompt. A missing
// file passes silently in the automatic case and shows a message for a given name. A failure while
// reading is reported by ReadMacroFile in all three.
bool LoadMacros(const std::string& name, bool automatic) {
  std::string path;
  if (automatic) {
    path = FileNames.MacroFile;
    if (path.empty() || !platform::dos::Exists(path)) return false;
    return ReadMacroFile(path);
  }
  if (!name.empty()) {
    if (!AutomationFileName(name, kMacroExtension, MacroPath(), path)) {
      ErrorBox(kWrongExtension);
      return false;
    }
    if (!platform::dos::Exists(path)) {
      ErrorBox(kNotAccessible);
      return false;
    }
    return ReadMacroFile(path);
  }
  path = AskMacroFile("Enter Macro File Name (ESC-Select)", "Select Key Macro File");
  if (path.empty()) return false;
  if (!ReadMacroFile(path)) return false;
  FlashMessage(33, 22, "Macros Loaded");
  return true;
}

bool SaveMacros() {
  const std::string path = AskMacroFile("Save Macros to... (ESC-Select)", "Select Key Macro Save File");
  if (path.empty()) return false;
  // Through a temporary file: a full disk leaves the old file whole.
  if (!platform::dos::WriteFileAtomic(path, EncodeMacroFile(Macros))) {
    IoFailed();
    ErrorBox(LastErrorText);
    return false;
  }
  // Set once the write has succeeded, so a failed save keeps the current file's name.
  FileNames.MacroFile = path;
  FlashMessage(33, 22, "Macros Saved");
  return true;
}

// ---- the editor and the options window ----

namespace {

// Rows 7 to 16 are the ten rows of a page, so kEditTop, kEditBottom and kRowsPerPage must change
// together.
constexpr int kEditLeft = 3, kEditTop = 7, kEditRight = 79, kEditBottom = 16;
constexpr int kRowsPerPage = 10;
// The width of RowLabel's text: 8 for the padded key name, as in "Ctrl F10", and 2 for the colon
// and blank. The edit field starts right behind it.
constexpr int kFieldOffset = 10;

std::string RowLabel(int page, int row) {
  std::string label = std::string(page == 0 ? "Ctrl " : "Alt ") + "F" + std::to_string(row);
  PadRight(label, 8);
  return label + ": ";
}

// Row 3 of page 1 shows slot 1 * 10 + 3 = 13, which is Alt F3. Text wider than the window is cut,
// and a shorter one is filled up with blanks to wipe what the row showed before.
void DrawRow(Window w, int page, int row) {
  const int y = w->Top + row - 1;
  const int width = w->Right - w->Left + 1;
  std::string text = RowLabel(page, row) + Macros.Slot[page * kRowsPerPage + row];
  if (static_cast<int>(text.size()) > width) text.resize(static_cast<size_t>(width));
  WriteAt(w->Left, y, text);
  if (static_cast<int>(text.size()) < width)
    FillAt(w->Left + static_cast<int>(text.size()), y, ' ', width - static_cast<int>(text.size()));
}

void DrawPage(Window w, int page) {
  for (int r = 1; r <= kRowsPerPage; ++r) DrawRow(w, page, r);
}

uint16_t EndsMacroEdit(uint16_t k) {
  // Esc keeps the edited text, like Enter; the arrows and pages move.
  if (k == key::Esc || k == key::Up || k == key::Down || k == key::PgUp || k == key::PgDn) return key::Enter;
  return k;
}

}  // namespace

// Runs one field at a time. Edit works on a copy of the slot, the text goes back into the table,
// and the key that ended the edit picks the next row or page. Changes therefore count at once, and
// stay in memory until SaveMacros writes them.
void EditMacros() {
  Macros.Editing = true;
  // The filter is a global, so the earlier one has to come back at the end, or other input fields
  // would go on ending at the arrow keys.
  const auto saved_exit = EditExitFilter;
  EditExitFilter = EndsMacroEdit;
  const std::string title =
      std::string("Edit Keyboard Macros - (") + '\x18' + ", " + '\x19' + ", PGUP, PGDN, ENTER, ESC)";
  PushWindow();
  Window w =
      DefineColouredWindow(kEditLeft, kEditTop, kEditRight, kEditBottom, Bracketed(title), false, true);
  OpenWindow(w);
  int page = 0, row = 1;
  DrawPage(w, page);
  const bool field_dark = CurrentColours.WindowFore > CurrentColours.WindowBack;
  for (;;) {
    const int slot = page * kRowsPerPage + row;
    std::string text = Macros.Slot[slot];
    // The field: black on light grey in a light-on-dark window, else bright white on black.
    const int left = w->Left + kFieldOffset, y = w->Top + row - 1;
    Window field = DefineWindow(static_cast<uint16_t>(left), static_cast<uint16_t>(y), w->Right,
                                static_cast<uint16_t>(y), field_dark ? 0 : 15, field_dark ? 7 : 0, 0, 0, "",
                                "", false, false);
    OpenWindow(field);
    GotoXY(left, y);
    const uint16_t k = Edit(text, static_cast<int>(text.size()), static_cast<int>(kMaxMacroText));
    DisposeWindow(field);
    UseWindow(w);
    // Stored before the key is looked at, which is why leaving with Esc keeps the text too.
    Macros.Slot[slot] = text;
    if (k == key::Esc) break;
    if (k == key::PgUp || k == key::PgDn) {
      // With two pages both keys do the same: 1 - page swaps 0 and 1, and the row number stays.
      page = 1 - page;
      DrawPage(w, page);
      continue;
    }
    // Redraws the row being left, since the field covered it in other colours.
    DrawRow(w, page, row);
    // Up and Down wrap around inside the page. Enter takes the last branch and moves down like
    // Down.
    if (k == key::Up)
      row = row == 1 ? kRowsPerPage : row - 1;
    else
      row = row == kRowsPerPage ? 1 : row + 1;
  }
  EditExitFilter = saved_exit;
  DisposeWindow(w);
  PopWindow();
  Macros.Editing = false;
}

// The window is cleared and drawn again after each choice, so a file name changed by Load or Save
// shows at once. item carries the last choice into the next BarMenu call, and 0 from it leaves the
// window.
void MacroOptions() {
  PushWindow();
  Window w = DefineColouredWindow(5, 10, 75, 14, Bracketed("Key Macro Options"), false, true);
  OpenWindow(w);
  int item = 1;
  for (;;) {
    UseWindow(w);
    ClrScr();
    std::string name = " " + FileNames.MacroFile;
    if (name.size() > static_cast<size_t>(w->Right - w->Left + 1)) name.resize(w->Right - w->Left + 1);
    WriteAt(w->Left, w->Top, name);
    GotoXY(w->Left + 1, w->Top + 2);
    item = BarMenu(item, " Edit \\ Load \\ Save ", true, 2, 0);
    if (item == 0) break;
    if (item == 1)
      EditMacros();
    else if (item == 2)
      LoadMacros(std::string(), false);
    else
      SaveMacros();
  }
  DisposeWindow(w);
  PopWindow();
}

bool TranslateCommandLineMacro(const std::string& macro, std::string& keys) {
  std::string error;
  if (!TranslateMacroText(macro, keys, error)) {
    ErrorBox(error);
    return false;
  }
  if (keys.size() + 3 > kMaxMacroKeyText) {  // behind the leading pause
    ErrorBox(kLengthOverflow);
    return false;
  }
  return true;
}

void LoadMacroFile(const std::string& file, bool silent) {
  if (silent) {
    FileNames.MacroFile = file;
    LoadMacros(std::string(), true);
  } else {
    LoadMacros(file, false);
  }
}
