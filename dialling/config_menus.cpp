/*
 * Runs the configuration menu and carries the user's choices into Config. The larger screens
 * describe their rows as FormField values and hand them to RunForm, which edits a copy of the
 * settings; ConfigurationMenu takes the copy over only when the form returns true. The port, the
 * two number screens and the yes/no items write to Config directly, and the colour chooser works
 * on CurrentColours, which is then copied into Config. Each screen pushes the current window
 * before opening its own and pops it after disposing of that. SaveConfig is called from the Save
 * Set-up item alone, so other changes stay in memory until then.
 */
#include "dialling/config_menus.h"

#include <cctype>
#include <functional>
#include <vector>

#include "dialling/directory.h"
#include "dialling/directory_screen.h"
#include "dialling/logs.h"
#include "lines/line_device.h"
#include "screen/errors.h"
#include "screen/keys.h"
#include "screen/window.h"
#include "serial/serial.h"
#include "term/flashback.h"

namespace {

// AllocFlashBack counts in lines while the setting counts in pages; this converts both ways.
constexpr int kLinesPerPage = 24;
// The delay moves in steps of 5 seconds and can be raised to 600.
constexpr uint16_t kMaxRedialDelay = 600, kRedialStep = 5;
constexpr uint16_t kMaxFlashBackPages = 17;

// One row of a form. Both functions get the record as an argument, so a list of fields is tied to
// no particular ConfigRecord and RunForm can work on the caller's copy.
struct FormField {
  const char* label;
  std::function<std::string(const ConfigRecord&)> show;
  std::function<void(ConfigRecord&)> edit;  // the cursor is at the value
};

// The lambdas hold a pointer to the member, not to a record. N is deduced from the array, so
// SetFieldText gets the field's real size.
template <size_t N>
FormField TextField(const char* label, char (ConfigRecord::*field)[N], int width) {
  return {label, [field](const ConfigRecord& r) { return FieldText(r.*field); },
          [field, width](ConfigRecord& r) {
            std::string t = FieldText(r.*field);
            // Starts with the cursor behind the last character of the present text.
            EditField(t, static_cast<int>(t.size()), width);
            SetFieldText(r.*field, t);
          }};
}

// A directory path: trimmed, case and inner spaces kept (they are part of
// the name here); an empty one is the home directory.
template <size_t N>
FormField PathField(const char* label, char (ConfigRecord::*field)[N]) {
  return {label, [field](const ConfigRecord& r) { return FieldText(r.*field); },
          [field](ConfigRecord& r) {
            std::string t = FieldText(r.*field);
            // The editor stops at N - 1 characters, one less than the array holds.
            EditField(t, static_cast<int>(t.size()), static_cast<int>(N - 1));
            if (t.empty()) t = FileNames.HomeDir;
            // Typed text is already within the limit, so this is reached only when the home
            // directory was put in for an empty field. The field then keeps its former value.
            if (t.size() > N - 1) {
              // Cut, it would name another directory.
              ErrorBox("Path too long - the home directory does not fit!");
              return;
            }
            SetFieldText(r.*field, t);
          }};
}

FormField YesNo(const char* label, Bool8 ConfigRecord::*field) {
  // "No " is as wide as "Yes", so either one covers the other on the screen.
  return {label, [field](const ConfigRecord& r) { return std::string(r.*field ? "Yes" : "No "); },
          [field](ConfigRecord& r) {
            // An answer other than Y or N, such as leaving the field, keeps the setting as it is.
            const uint16_t k = YesNoField(WhereX(), WhereY(), r.*field != 0);
            if (k == 'Y') r.*field = 1;
            if (k == 'N') r.*field = 0;
          }};
}

// Compares the encoded forms, so two records are the same when they would be stored the same.
bool SameRecord(const ConfigRecord& a, const ConfigRecord& b) { return EncodeConfig(a) == EncodeConfig(b); }

// Fields count from 1 and wrap at both ends. With 8 fields, Up on field 1 gives 0 and then 8; a
// key other than Up on field 8 gives 9 and then 1.
void NextField(int& n, int count) {
  n += LastFieldKey == key::Up ? -1 : 1;
  if (n > count) n = 1;
  if (n < 1) n = count;
}

// The common settings form: fields one a row, edited on r; true when the
// user accepted a change.
bool RunForm(int x, int y, int width, int height, int label_width, const std::vector<FormField>& fields,
             ConfigRecord& r, const std::string& title, int question_col, int question_row) {
  InstallFieldFilters();
  // Kept for the comparison at the end, which decides whether the user is asked at all.
  const ConfigRecord start = r;
  PushWindow();
  // Both corners are inclusive, so height is the number of fields less one: the modem form passes
  // 20 for its 21 rows.
  Window w = DefineColouredWindow(static_cast<uint16_t>(x), static_cast<uint16_t>(y),
                                  static_cast<uint16_t>(x + width), static_cast<uint16_t>(y + height),
                                  Bracketed(title), false, true);
  OpenWindow(w);
  // label_width has to equal the length of the labels, so that the editor starts on the column
  // where draw put the value. " Editor : " has 10 characters and its form passes 10.
  const int value_col = x + label_width;
  const int count = static_cast<int>(fields.size());
  auto draw = [&](int i) {
    GotoXY(x, y + i - 1);
    WriteString(fields[static_cast<size_t>(i - 1)].label);
    WriteValue(fields[static_cast<size_t>(i - 1)].show(r));
    // Wipes what is left of a longer value drawn here before.
    ClrEol();
  };
  for (int i = 1; i <= count; ++i) draw(i);
  int n = 1;
  for (;;) {
    GotoXY(value_col, y + n - 1);
    // Cleared before each edit, so that an Up or Esc from the field before is not taken for this
    // one's.
    LastFieldKey = 0;
    fields[static_cast<size_t>(n - 1)].edit(r);
    // Shows what the record holds now, which can differ from what was typed: an emptied path reads
    // as the home directory.
    draw(n);
    // Esc leaves the form but takes nothing back; what was edited stays in r until the question
    // below.
    if (LastFieldKey == key::Esc) break;
    NextField(n, count);
  }
  // Has to come before the question, which is not a form field.
  RestoreFieldFilters();
  // An unchanged record returns false without asking. On a No the edits are still in r, so the
  // caller must pass a copy and drop it when the result is false.
  const bool result = !SameRecord(start, r) && AskYesNo(question_col, question_row, true, "Changes Ok?");
  DisposeWindow(w);
  PopWindow();
  return result;
}

// Changes one number with + and -. The limits lie in step, which returns the value unchanged at an
// end, and accept runs only for a value that differs from current and was confirmed.
void Spinner(int x, int y, const std::string& title, const std::string& label, uint16_t current,
             const std::function<uint16_t(uint16_t, bool up)>& step, const std::string& question,
             const std::function<void(uint16_t)>& accept) {
  uint16_t v = current;
  PushWindow();
  Window w =
      DefineColouredWindow(static_cast<uint16_t>(x), static_cast<uint16_t>(y), static_cast<uint16_t>(x + 71),
                           static_cast<uint16_t>(y + 2), Bracketed(title), false, true);
  OpenWindow(w);
  WriteLn();
  WriteString(label);
  WriteCard(v, 3);
  GotoXY(x + 46, y + 1);
  TransWrite("\\+07 \x11- [+]:[-]:[ESC] \\-");
  for (;;) {
    GotoXY(x + 40, y + 1);
    WriteCard(v, 3);
    const uint16_t k = WaitKey();
    if (k == key::Esc) break;
    if (k == '+' || k == '-') v = step(v, k == '+');
  }
  // Takes the key hint away before the question is put.
  GotoXY(x + 46, y + 1);
  ClrEol();
  if (v != current && AskYesNo(30, 16, true, question)) accept(v);
  DisposeWindow(w);
  PopWindow();
}

// ---- the colour chooser ----

struct Colours {
  uint16_t f[3], b[3];  // main, window, frame
  std::string frame;
  // Lets ColourScreen see whether anything was changed, the frame characters included.
  bool operator==(const Colours&) const = default;
};

// Draws a small menu in the window and frame colours under trial. The window has no save-under, so
// the sample stays on the screen after it is disposed of.
void DrawSample(const Colours& c) {
  PushWindow();
  Window s =
      DefineWindow(12, 8, 25, 16, c.f[1], c.b[1], c.f[2], c.b[2], c.frame, Bracketed("Sample"), false, false);
  OpenWindow(s);
  WriteLn();
  // The Enter is put in front of anything typed ahead, so ListMenu draws itself and ends at once
  // instead of waiting for the user.
  KeyInput.TypeAhead.insert(0, "\r");
  ListMenu(2,
           " 1 - First   \\ 2 - Second  \\ 3 - Third   \\ 4 - Fourth   \\ 5 - Fifth   \\ 6 - Sixth  \\ 7 - "
           "Seventh  ",
           true, 0);
  DisposeWindow(s);
  PopWindow();
}

// Writes the two columns of choices over rows 3 to 20. The lines start at column 1 and are blank
// on the left, so the heading and the sample have to be drawn after this.
void DrawChooser() {
  static const char* const left[] = {"Foreground",        nullptr,
                                     "[A] - Black",       "[B] - Blue",
                                     "[C] - Green",       "[D] - Cyan",
                                     "[E] - Red",         "[F] - Magenta",
                                     "[G] - Brown",       "[H] - Light Grey",
                                     "[I] - Dark Grey",   "[J] - Light Blue",
                                     "[K] - Light Green", "[L] - Light Cyan",
                                     "[M] - Light Red",   "[N] - Light Magenta",
                                     "[O] - Yellow",      "[P] - White"};
  static const char* const right[] = {"Background",
                                      nullptr,
                                      "[Q] - Black",
                                      "[R] - Blue",
                                      "[S] - Green",
                                      "[T] - Cyan",
                                      "[U] - Red",
                                      "[V] - Magenta",
                                      "[W] - Brown",
                                      "[X] - Light Grey",
                                      "",
                                      "Frame type",
                                      nullptr,
                                      "[Y] - Line",
                                      "[Z] - Block",
                                      "",
                                      "[ENTER] - Next item",
                                      "[ESC]   - Exit"};
  // Stands in for each nullptr in the tables and underlines the title above it.
  const std::string rule(10, '\xDF');
  HomeCursor();
  WriteLn();
  WriteLn();
  // Both tables must have 18 entries; the right one is filled up with blank lines to match.
  for (int i = 0; i < 18; ++i) {
    std::string line(79, ' ');
    const std::string l = left[i] ? left[i] : rule;
    const std::string r = right[i] ? right[i] : rule;
    // As many characters are replaced as are put in, so the line stays 79 long as long as the text
    // fits. The longest entries, 19 characters, end before position 59 on the left and 79 on the
    // right.
    line.replace(36, l.size(), l);
    line.replace(59, r.size(), r);
    WriteString(line);
    WriteLn();
  }
}

// Writes the title on row 3 and a rule under its words on row 4. The three counts add up to the
// length of the text, 30 in each call (8 + 19 + 3 for the main screen), so one heading fully
// covers the one before.
void Heading(const std::string& text, int spaces, int rule, int after) {
  WriteAt(1, 3, text);
  WriteAt(1, 4,
          std::string(static_cast<size_t>(spaces), ' ') + std::string(static_cast<size_t>(rule), '\xDF') +
              std::string(static_cast<size_t>(after), ' '));
}

// A colour key for item i: the key (a colour, Enter or Esc); the frame keys
// are taken here.
uint16_t ReadColourKey(Colours& c, int i) {
  for (;;) {
    const uint16_t k = UpperKey(WaitKey());
    // The letters run in the order of the colour numbers: C gives 2, green.
    if (k >= 'A' && k <= 'P') {
      c.f[i] = static_cast<uint16_t>(k - 'A');
      return k;
    }
    // Only eight backgrounds are offered, 0 to 7: V gives 5, magenta.
    if (k >= 'Q' && k <= 'X') {
      c.b[i] = static_cast<uint16_t>(k - 'Q');
      return k;
    }
    // The frame type belongs to no single item, so it is set and shown here and the wait goes on
    // without the caller knowing.
    if (k == 'Y' || k == 'Z') {
      c.frame = k == 'Y' ? LineFrame : BlockFrame;
      DrawSample(c);
      continue;
    }
    if (k == key::Enter || k == key::Esc) return k;
  }
}

// The chooser's own window takes the main colours too: each sample window
// gives the colours back to it.
void MainColours(Window full, const Colours& c) {
  // The colours are kept in the window as well as set now, because closing a sample goes back to
  // what this window holds.
  full->TextFore = c.f[0];
  full->TextBack = c.b[0];
  SetColours(c.f[0], c.b[0]);
}

}  // namespace

// Turns a port's setting into a short text for the menu: "modem" with or without a tail becomes
// "virtual modem", "tcp:" is replaced by "tcp ", and a setting of another kind is shown unchanged.
std::string PortDescription(int port) {
  const std::string s = lines::ComSetting(port);
  if (s.empty()) return "not set";
  if (s == "modem" || s.rfind("modem:", 0) == 0) return "virtual modem";
  if (s.rfind("tcp:", 0) == 0) return "tcp " + s.substr(4);
  return s;
}

int PortMenu(int col, int row, int current) {
  // Beside each number, what that port is here.
  constexpr int kDescriptionWidth = 22;
  std::string items;
  for (int p = 1; p <= 4; ++p) {
    std::string d = PortDescription(p);
    // A long description keeps its first 19 characters and gets three dots, which makes 22 again.
    // Shorter ones are filled with blanks, so the rows are equally wide.
    if (d.size() > kDescriptionWidth) d = d.substr(0, kDescriptionWidth - 3) + "...";
    d.resize(kDescriptionWidth, ' ');
    // The backslash parts the items, so none goes before the first.
    if (p > 1) items += "\\";
    items += "   COM ^" + std::to_string(p) + "  " + d + " ";
  }
  PushWindow();
  Window w = DefineColouredWindow(static_cast<uint16_t>(col), static_cast<uint16_t>(row),
                                  static_cast<uint16_t>(col + kDescriptionWidth + 10),
                                  static_cast<uint16_t>(row + 5), Bracketed("Port"), false, true);
  OpenWindow(w);
  WriteLn();
  // A current port outside 1 to 4 starts the bar on the first item. The caller takes 0 as no
  // choice.
  const int item = ListMenu(current >= 1 && current <= 4 ? current : 1, items, true, 0);
  DisposeWindow(w);
  PopWindow();
  return item;
}

bool ModemControlScreen(int col, int row, ConfigRecord& r, const std::string& title) {
  using R = ConfigRecord;
  const std::vector<FormField> fields = {
      TextField(" Reset        : ", &R::ModemReset, 60),
      TextField(" Init         : ", &R::ModemInit, 60),
      TextField(" Init1275     : ", &R::ModemInit1275, 60),
      TextField(" Hang-up      : ", &R::ModemHangUp, 60),
      TextField(" Dial Prefix 1: ", &R::DialPrefix1, 60),
      TextField(" Dial Prefix 2: ", &R::DialPrefix2, 60),
      TextField(" Dial Prefix 3: ", &R::DialPrefix3, 60),
      TextField(" Dial Postfix : ", &R::DialPostfix, 60),
      TextField(" Dial Cancel  : ", &R::DialCancel, 60),
      TextField(" Command OK   : ", &R::CommandOK, 60),
      TextField(" Connect 300  : ", &R::Connect300, 40),
      TextField(" Connect 1200 : ", &R::Connect1200, 40),
      TextField(" Connect 1275 : ", &R::Connect1275, 40),
      TextField(" Connect 7512 : ", &R::Connect7512, 40),
      TextField(" Connect 2400 : ", &R::Connect2400, 40),
      TextField(" Connect 4800 : ", &R::Connect4800, 40),
      TextField(" Connect 9600 : ", &R::Connect9600, 40),
      TextField(" Connect 19200: ", &R::Connect19200, 40),
      TextField(" Connect 38400: ", &R::Connect38400, 40),
      TextField(" No Connect   : ", &R::NoConnect, 128),
      YesNo(" Fix DTE Rate : ", &R::FixDteRate),
  };
  // The question appears inside the form's own area, near its lower right.
  return RunForm(col, row, 56, 20, 16, fields, r, title, col + 32, row + 16);
}

bool FilePathsScreen(int col, int row, ConfigRecord& r, const std::string& title) {
  using R = ConfigRecord;
  const std::vector<FormField> fields = {
      PathField(" Upload Path  : ", &R::UploadPath),  PathField(" Download Path: ", &R::DownloadPath),
      PathField(" Message Path : ", &R::MessagePath), PathField(" Capture Path : ", &R::CapturePath),
      PathField(" Image Path   : ", &R::ImagePath),   PathField(" Macro Path   : ", &R::MacroPath),
      PathField(" Script Path  : ", &R::ScriptPath),  PathField(" Protocol Path: ", &R::ProtocolPath),
  };
  // Eight paths, so the height is 7; the labels are 16 characters wide.
  return RunForm(col, row, 77, 7, 16, fields, r, title, col + 32, row + 3);
}

bool UtilitiesScreen(int col, int row, ConfigRecord& r, const std::string& title) {
  using R = ConfigRecord;
  const std::vector<FormField> fields = {
      TextField(" Editor : ", &R::EditorCommand, 64),
      TextField(" Filer  : ", &R::FilerCommand, 64),
      TextField(" Lister : ", &R::ListerCommand, 64),
  };
  return RunForm(col, row, 74, 2, 10, fields, r, title, col + 26, row + 3);
}

bool HostModeScreen(int col, int row, ConfigRecord& r, const std::string& title) {
  using R = ConfigRecord;
  FormField password{
      " Sysop Password    : ",
      [](const ConfigRecord& c) { return std::string(FieldText(c.SysopPassword).size(), '*'); },
      [](ConfigRecord& c) {
        std::string t = FieldText(c.SysopPassword);
        EditMaskedField(t, static_cast<int>(t.size()), 16);
        // The password is stored in capitals. The cast is needed because toupper is undefined for
        // negative values, which a char above 127 can be.
        for (char& ch : t) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        SetFieldText(c.SysopPassword, t);
      }};
  FormField speed{
      " Baud Rate         : ", [](const ConfigRecord& c) { return std::to_string(c.HostBaudRate); },
      [](ConfigRecord& c) {
        const uint16_t s = BaudRateField(WhereX(), WhereY(), c.HostBaudRate);
        // 0 means no speed was chosen, and the old one stays.
        if (s != 0) c.HostBaudRate = s;
      }};
  const std::vector<FormField> fields = {
      TextField(" Auto Answer       : ", &R::AutoAnswer, 60),
      PathField(" Host Main Path    : ", &R::HostMainPath),
      PathField(" Host Message Path : ", &R::HostMessagePath),
      PathField(" Host Download Path: ", &R::HostDownloadPath),
      PathField(" Host Upload Path  : ", &R::HostUploadPath),
      TextField(" Sysop's name      : ", &R::SysopName, 40),
      password,
      YesNo(" Log Host Calls    : ", &R::LogHostCalls),
      YesNo(" Default Chat ON   : ", &R::DefaultChatOn),
      YesNo(" Open System       : ", &R::OpenSystem),
      YesNo(" Speed Scanning    : ", &R::SpeedScanning),
      speed,
      YesNo(" Fix DTE Rate      : ", &R::HostFixDteRate),
  };
  return RunForm(col, row, 77, 12, 21, fields, r, title, col + 37, row + 8);
}

// Works on Config itself rather than on a copy, since Spinner calls accept only after a Yes.
void RedialDelayScreen(int col, int row, const std::string& title) {
  Spinner(
      col, row, title, " Delay (in seconds) between redials   \xB3 ", Config.RedialDelay,
      [](uint16_t v, bool up) -> uint16_t {
        // Going up stops where a whole step no longer fits: 595 becomes 600, but 598 stays 598.
        if (up) return v <= kMaxRedialDelay - kRedialStep ? v + kRedialStep : v;
        // Going down works the same way: 5 becomes 0, and 3 stays 3. The test also keeps the
        // unsigned value from wrapping below zero.
        return v >= kRedialStep ? v - kRedialStep : v;
      },
      "Is Delay Ok?", [](uint16_t v) { Config.RedialDelay = v; });
}

void FlashBackSizeScreen(int col, int row, const std::string& title) {
  Spinner(
      col, row, title, " Flash-back size (in 24 line pages)   \xB3 ", Config.FlashBackPages,
      [](uint16_t v, bool up) -> uint16_t {
        // The size stays between 1 and 17 pages while the keys are used.
        if (up) return v < kMaxFlashBackPages ? v + 1 : v;
        return v > 1 ? v - 1 : v;
      },
      "Is Number Ok?",
      [](uint16_t v) {
        // Stores the pages really obtained, not those asked for. For 17 pages 408 lines are
        // requested; if 240 came back, the setting would become 10.
        Config.FlashBackPages = AllocFlashBack(static_cast<long>(v) * kLinesPerPage) / kLinesPerPage;
      });
}

// Lets the user try colours on a full screen of its own. The references are written only after a
// Yes, so on false the caller's values are as they were.
bool ColourScreen(uint16_t& main_fore, uint16_t& main_back, uint16_t& window_fore, uint16_t& window_back,
                  uint16_t& frame_fore, uint16_t& frame_back, std::string& frame) {
  // Index 0 is the main screen, 1 the window contents and 2 the frame, the same order in which the
  // items are offered.
  const Colours start{{main_fore, window_fore, frame_fore}, {main_back, window_back, frame_back}, frame};
  Colours c = start;
  PushWindow();
  Window full = DefineWindow(1, 1, 80, 25, c.f[0], c.b[0], 0, 0, "", "", false, false);
  OpenWindow(full);
  MainColours(full, c);
  ClrScr();
  bool done = false;
  while (!done) {
    DrawChooser();
    // Item 1: the main screen; a colour redraws everything in it.
    DrawSample(c);
    Heading("        MAIN SCREEN COLOURS   ", 8, 19, 3);
    uint16_t k = ReadColourKey(c, 0);
    // Esc at any of the three items leads to the question at the end, not straight to giving the
    // changes up.
    if (k == key::Esc) break;
    // A main colour changes the whole screen, so everything is drawn again and item 1 stays
    // current until Enter.
    if (k != key::Enter) {
      MainColours(full, c);
      ClrScr();
      continue;
    }
    // Items 2 and 3: the window contents and its frame.
    for (int item = 1; item <= 2 && !done; ++item) {
      if (item == 1)
        Heading("       WINDOW CONTENT COLOURS ", 7, 22, 1);
      else
        Heading("        WINDOW FRAME COLOURS  ", 8, 20, 2);
      // Here a new colour shows in the sample alone, so only that is drawn again.
      for (;;) {
        DrawSample(c);
        k = ReadColourKey(c, item);
        if (k == key::Esc) done = true;
        if (k == key::Enter || k == key::Esc) break;
      }
    }
  }
  const bool result = !(c == start) && AskYesNo(30, 10, true, "Colours Ok?");
  DisposeWindow(full);
  if (result) {
    main_fore = c.f[0];
    window_fore = c.f[1];
    frame_fore = c.f[2];
    main_back = c.b[0];
    window_back = c.b[1];
    frame_back = c.b[2];
    frame = c.frame;
  }
  SetBounds(1, 1, 80, 25);
  // Reads the caller's values, which are the new ones after a Yes and the old ones otherwise, so
  // refused colours leave the screen here.
  SetColours(main_fore, main_back);
  ClrScr();
  PopWindow();
  return result;
}

void ConfigurationMenu() {
  PushWindow();
  // One window serves the whole menu; it is closed while an item runs and opened again on the next
  // pass.
  Window menu = DefineColouredWindow(29, 4, 51, 18, Bracketed("Configuration"), false, true);
  int last = 1;
  for (;;) {
    OpenWindow(menu);
    HomeCursor();
    WriteLn();
    const int item =
        ListMenu(last,
                 "  Port Number          \\  Modem Control \\  Dialling Delay \\  Flash-^Back Size \\  "
                 "File Paths \\  Optional Utilities \\  Entry Format \\  Host Mode \\  Colour \\  Alarm "
                 "\\  Usage Log \\  Save Set-up \\  Quit ",
                 true, 0);
    // 0 is leaving the menu without a choice; Quit, item 13, ends the loop after the switch.
    if (item == 0) break;
    // Items are numbered by their place in the text above, so one inserted there shifts this 12,
    // the case labels and the 13 for Quit.
    if (item != 12) CloseWindow(menu);
    last = item;
    // A fresh copy for each pass, so edits refused in one form do not turn up in the next.
    ConfigRecord copy = Config;
    switch (item) {
      case 1: {
        const int port = PortMenu(35, 8, Config.ComPort);
        // 0 keeps the present port.
        if (port != 0) Config.ComPort = static_cast<uint16_t>(port);
        break;
      }
      case 2:
        if (ModemControlScreen(11, 3, copy, "Modem Control Strings")) Config = copy;
        break;
      case 3:
        RedialDelayScreen(5, 6, "Re-Dial Delay");
        break;
      case 4:
        FlashBackSizeScreen(5, 6, "Flash-back Size");
        break;
      case 5:
        if (FilePathsScreen(2, 6, copy, "File Paths")) {
          Config = copy;
          // The file names built from these paths have to follow the change.
          SetDerivedFileNames();
        }
        break;
      case 6:
        if (UtilitiesScreen(3, 6, copy, "Optional Utilities")) Config = copy;
        break;
      case 7:
        if (EditEntry(10, 4, copy.DefaultEntry, "Default Directory Format", false)) {
          // Its character set is kept in the directory's character set file.
          if (copy.DefaultEntry.Charset != Config.DefaultEntry.Charset) Directory.DirectoryChanged = true;
          // Only the default entry is taken over, the one part of the copy that was edited.
          Config.DefaultEntry = copy.DefaultEntry;
        }
        break;
      case 8:
        if (HostModeScreen(2, 6, copy, "Host Mode")) Config = copy;
        break;
      case 9: {
        // A reference, so ColourScreen sets the colours in use directly and Config is brought into
        // line afterwards.
        ColoursRec& c = CurrentColours;
        if (ColourScreen(c.MainFore, c.MainBack, c.WindowFore, c.WindowBack, c.FrameFore, c.FrameBack,
                         c.FrameChars)) {
          Config.MainFore = c.MainFore;
          Config.MainBack = c.MainBack;
          Config.WindowFore = c.WindowFore;
          Config.WindowBack = c.WindowBack;
          Config.FrameFore = c.FrameFore;
          Config.FrameBack = c.FrameBack;
          SetFieldText(Config.FrameChars, c.FrameChars);
          // Clears the whole screen in the new colours; the push and pop keep the bounds and
          // colours set here from staying with the current window.
          PushWindow();
          SetColours(c.MainFore, c.MainBack);
          SetBounds(1, 1, 80, 25);
          ClrScr();
          PopWindow();
          // The menu window was made with the old colours and is used again, so it has to be given
          // the new ones by hand.
          menu->TextFore = c.WindowFore;
          menu->TextBack = c.WindowBack;
          menu->FrameFore = c.FrameFore;
          menu->FrameBack = c.FrameBack;
          menu->Frame = c.FrameChars;
        }
        break;
      }
      case 10:
        // The present setting goes in as the starting answer, and the message then shows the
        // result.
        Config.Alarm = AskYesNo(30, 10, Config.Alarm != 0, "Alarm On?");
        FlashMessage(33, 10, Config.Alarm ? "Alarm ON " : "Alarm OFF");
        break;
      case 11:
        Config.LogCalls = AskYesNo(30, 10, Config.LogCalls != 0, "Log Calls?");
        FlashMessage(33, 10, Config.LogCalls ? "Call Log ON " : "Call Log OFF");
        break;
      case 12:
        SaveConfig();
        break;
      default:
        break;
    }
    if (item == 13) break;
  }
  DisposeWindow(menu);
  PopWindow();
  // The next session or host mode opens the (maybe other) port afresh.
  if (SerialOpen()) ClosePort();
  // A log switched off here is closed at once rather than left open until the next call.
  if (!Config.LogCalls && UsageLogOpen()) CloseUsageLog();
  if (!Config.LogHostCalls && HostLogOpen()) CloseHostLog();
}
