// Display, menu, help and notice files, the %variables, the main and options
// menus.
#include "host/display.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "automation/run_program.h"
#include "dialling/logs.h"
#include "host/console.h"
#include "host/doors.h"
#include "host/file_areas.h"
#include "host/host_call.h"
#include "host/host_io.h"
#include "host/messages.h"
#include "host/news.h"
#include "host/node_table.h"
#include "host/node_talk.h"
#include "platform/dos.h"
#include "serial/serial.h"
#include "settings/config.h"
#include "util/text.h"

// Turns the sysop's text files into what a caller sees and runs the menus built on them.
// RunHostMenu loops: it delivers node pages, shows a menu file or the built-in prompt, waits for
// an allowed key and calls that key's handler until one returns false. Menu, help and notice files
// are read through SlotLines, get their %variables from SubstituteHostVariables and go out as host
// markup; an ANSI picture goes out byte by byte instead. HostDisplay keeps the list template and
// the values behind some of the variables.
HostMenuHooksRec HostMenuHooks{PageSysop, CallerShell};

namespace dos = platform::dos;

HostDisplayRec HostDisplay;

namespace {

constexpr size_t kReadBuffer = 2048;
constexpr uint8_t kFormFeed = 12, kEof = 26;
constexpr int kHelpPage = 18;
constexpr size_t kTemplateMax = 80;

bool IsHostPathName(const std::string& name) { return name.find('/') != std::string::npos; }

// A name with a slash anywhere is used as it stands, so "sub/A.MNU" is looked for from the current
// directory and not in MainPath. A full path can therefore pass through here again unchanged.
std::string InMain(const std::string& name) {
  return IsHostPathName(name) ? name : JoinDirName(HostFiles.MainPath, name);
}

// Lines of a file held in a host slot, read through a 2-kilobyte buffer.
class SlotLines {
 public:
  // The slot is only borrowed: it must stay open while lines are read, and SlotGuard closes it.
  explicit SlotLines(int slot) : slot_(slot) {}
  // False at the end of the file; failed() tells a read error from the end.
  bool Next(std::string& line) {
    line.clear();
    for (;;) {
      // A last line without a newline is still handed out; only when nothing was gathered is this
      // the end. After a read error the part already gathered comes first, and the next call
      // returns false.
      if (pos_ == len_ && !Fill()) return !line.empty();
      const char c = buf_[pos_++];
      if (c == '\n') break;
      line.push_back(c);
      // A line of 1000 characters comes out as one of 512 and one of 488, so a file without
      // newlines cannot make the string grow without limit.
      if (line.size() >= kDisplayLineMax) break;  // the rest is the next line
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
  }
  bool failed() const { return failed_; }

 private:
  bool Fill() {
    // The end and a read error both stick: once either is seen the slot is not read again, and
    // failed_ keeps telling which it was.
    if (eof_) return false;
    size_t got = 0;
    if (!Slot(slot_).Read(buf_.data(), buf_.size(), &got)) {
      failed_ = true;
      eof_ = true;
      return false;
    }
    if (got == 0) {
      eof_ = true;
      return false;
    }
    // Fill is called only when pos_ has reached len_, so no unread character is overwritten.
    pos_ = 0;
    len_ = got;
    return true;
  }
  int slot_;
  std::array<char, kReadBuffer> buf_{};
  size_t pos_ = 0, len_ = 0;
  bool eof_ = false, failed_ = false;
};

// Closes a slot however the display ends (a call may end in the middle).
struct SlotGuard {
  int n;
  ~SlotGuard() { CloseSlot(n); }
};

// Closes a shown line: the caller's colour is reset for the line end and
// put back after it.
void EndLine() {
  // Kept before the reset, so a colour set on one line of a file still holds on the next.
  const CallerColourRec saved = HostIo.CallerColour;
  if (!HostIo.CallerColour.Reset) HostSend("^C0");
  HostSend("^M^J");
  RestoreCallerColour(saved);
}

std::string YesNo(bool b) { return b ? "Y" : "N"; }

std::string SpeedText() {
  // The split speeds run at 1200 on the caller's side.
  const uint16_t s = LineSpeed == 1275 || LineSpeed == 7512 ? 1200 : LineSpeed;
  return std::to_string(s);
}

// Only the settings 1 and 3 have a letter of their own; any other value is given as N.
std::string ParityText() { return LineParity == 1 ? "O" : LineParity == 3 ? "E" : "N"; }

// Variables by name (upper case) with their values for this caller.
std::vector<std::pair<std::string, std::string>> Variables() {
  // Built afresh at each call, so a line gets the values of that moment: PATH follows a change of
  // directory, and EXPERT a change made in the options menu.
  std::vector<std::pair<std::string, std::string>> v = {
      {"ANSI", YesNo(HostIo.ansi)},
      {"FIRST", HostCall.FirstName},
      {"LAST", HostCall.LastName},
      {"SPEED", HostIo.local ? std::string("LOCAL") : SpeedText()},
      // A password is never given out, not even to its owner.
      {"PASSWORD", ""},
      {"ARC", HostDisplay.ArcName},
      {"MESSAGECOUNT", HostDisplay.MessageCount},
      {"AREATITLE", HostDisplay.AreaTitle},
      {"AREANUMBER", HostDisplay.AreaNumber},
      {"HOTKEY", YesNo(HostIo.hotKeys)},
      {"EXPERT", YesNo(HostCall.User.expert != 0)},
      {"PORT", std::to_string(PortNumber)},
      {"PARITY", ParityText()},
      {"PATH", dos::CurrentDir()},
      {"FILE", FileVariable},
  };
  // The longest name first, so no name is taken for the start of a longer one.
  std::stable_sort(v.begin(), v.end(),
                   [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  return v;
}

// Shows a menu file; false when it is missing (or cannot be read: said so).
bool ShowMenuFile(const std::string& name) {
  const std::string path = InMain(name);
  if (!dos::Exists(path)) {
    // "Not there" and "disk not reachable" both make Exists false, and LastResult tells them
    // apart. True is returned after an error because the caller has been told: HostShowMenu then
    // neither tries the other file nor adds its prompt.
    if (dos::LastResult() != dos::kOk && dos::LastResult() != dos::kFileNotFound) {
      HostSystemError("Failed to access disk!");
      return true;
    }
    return false;
  }
  const int slot = OpenSlot(path);
  if (slot < 0) {
    HostSystemError("Failed to open file!");
    return true;
  }
  SlotGuard guard{slot};
  SlotLines lines(slot);
  std::string line;
  while (lines.Next(line)) {
    // The result is not needed: a line that would grow too long keeps its %names and is shown that
    // way.
    SubstituteHostVariables(line, kDisplayLineMax);
    // An underscore in a menu file stands for a space. This comes after the variables, so it also
    // applies to the values put in.
    std::replace(line.begin(), line.end(), '_', ' ');
    size_t cut = std::string::npos;
    for (size_t i = 0; i + 1 < line.size(); ++i)
      if (line[i] == '^' && (line[i + 1] == 'Z' || line[i + 1] == 'z')) {
        cut = i;
        break;
      }
    if (cut != std::string::npos) {
      // The text before ^Z goes out without a line end, so a last line such as "Choice: ^Z" leaves
      // the cursor right after the prompt. Nothing after the ^Z is shown.
      HostSend(line.substr(0, cut));
      break;
    }
    HostSend(line);
    EndLine();
  }
  if (lines.failed()) HostSystemError("Error reading file!");
  HostSend("^C0");
  return true;
}

}  // namespace

// This empties the list template too, so LoadListTemplate has to run after it, not before.
void InitHostDisplay() { HostDisplay = HostDisplayRec{}; }

bool SubstituteHostVariables(std::string& text, size_t capacity, SubstituteFor use) {
  // Text without a "%" is accepted as it is, and its length is not compared with capacity.
  if (text.find('%') == std::string::npos) return true;
  auto vars = Variables();
  if (use == SubstituteFor::kCommandLine)
    for (auto& [name, value] : vars) {
      // The characters are taken out before the value is quoted, so the quotes go round the final
      // text: a first name typed as "a|b" is quoted as "ab".
      if (name == "FIRST" || name == "LAST" || name == "PASSWORD" || name == "ARC")
        std::erase_if(value, [](char c) { return c == '|' || c == '<' || c == '>'; });
      value = ShellQuote(value);
    }
  std::string out;
  for (size_t i = 0; i < text.size();) {
    if (text[i] != '%') {
      out.push_back(text[i++]);
      continue;
    }
    bool replaced = false;
    for (const auto& [name, value] : vars) {
      // Keeps the comparison inside the text: "%FIRST" at the very end just fits, as 0 + 1 + 5 is
      // its length of 6.
      if (i + 1 + name.size() > text.size()) continue;
      bool same = true;
      for (size_t k = 0; k < name.size() && same; ++k) same = UpperChar(text[i + 1 + k]) == name[k];
      if (!same) continue;
      out += value;
      // A name needs no closing mark: in "%FIRSTs" the "s" is ordinary text and follows the value.
      i += 1 + name.size();
      replaced = true;
      break;
    }
    // A "%" that starts no known name is copied like any character, so "100% free" stays as
    // written.
    if (!replaced) out.push_back(text[i++]);
  }
  // Two places are always left free: with a capacity of 512 a result of 510 characters is taken
  // and one of 511 is refused.
  if (out.size() + 2 > capacity) {
    // Nobody may be at the screen to answer a box: the log says it instead.
    if (HostLogOpen())
      WriteHostLogLine("             | Variable substitution failed - String length exceeded!");
    return false;
  }
  text = out;
  return true;
}

// A break sets HostIo.Interrupted, but nothing here clears it, so code that wants to read it
// afterwards must clear it first, as HostShowNotice does.
void HostShowFile(const std::string& name, int lines_per_page, bool markup, const std::string& filter) {
  const std::string path = InMain(name);
  if (!dos::Exists(path)) {
    HostSend("^M^J^X1File cannot be found!^C0^M^J");
    return;
  }
  const int slot = OpenSlot(path);
  if (slot < 0) {
    HostSystemError("Failed to open file!");
    return;
  }
  SlotGuard guard{slot};
  SlotLines lines(slot);
  const std::string pattern = filter + "*";
  HostSend("^M^J");
  int count = 0;
  std::string line;
  for (;;) {
    // Asked before the next line is read, so a file of exactly 20 lines at 20 a page still brings
    // "More?" after its last line.
    if (count >= lines_per_page) {
      if (!HostMore()) break;
      count = 0;
    }
    if (!lines.Next(line)) break;
    // A line that does not match is passed over before the count, so a page fills with shown lines
    // only. An empty filter makes the pattern "*", which lets every line through.
    if (!Match(pattern, line)) continue;
    if (markup) {
      SubstituteHostVariables(line, kDisplayLineMax);
      HostSend(line);
    } else {
      // Files shown as they are come from callers too (uploads, descriptions):
      // no escape or other control character reaches the caller's terminal.
      std::string clean;
      // Bytes from 128 up and tabs pass, which keeps accented and line-drawing characters. A form
      // feed or end-of-file mark becomes a space; other control characters are dropped.
      for (char c : line) {
        const auto u = static_cast<unsigned char>(c);
        if (c == static_cast<char>(kFormFeed) || c == static_cast<char>(kEof))
          clean.push_back(' ');
        else if ((u >= 32 && u != 127) || c == '\t')
          clean.push_back(c);
      }
      HostSendRaw(clean);
    }
    ++count;
    EndLine();
    if (HostCheckBreak()) {
      HostIo.Interrupted = true;
      break;
    }
  }
  if (lines.failed()) HostSystemError("Error reading file!");
  HostSend("^C0");
}

bool HostShowDisplayFile(const std::string& base) {
  // base has to hold its directory: the existence tests use it as given, while HostShowFile would
  // put a name without a slash in MainPath.
  const std::string ans = base + ".ANS";
  if (HostIo.ansi && dos::Exists(ans)) {
    const int slot = OpenSlot(ans);
    if (slot < 0) {
      HostSystemError("Failed to open file!");
      return true;
    }
    SlotGuard guard{slot};
    std::array<char, kReadBuffer> buf;
    size_t got = 0;
    bool stop = false;
    while (!stop && Slot(slot).Read(buf.data(), buf.size(), &got) && got > 0) {
      for (size_t i = 0; i < got && !stop; ++i) {
        HostPollOutput();
        HostSendChar(static_cast<uint8_t>(buf[i]));
        // A break is looked for at line ends only, so a stopped picture is not cut in the middle
        // of an escape sequence.
        if (buf[i] == '\n' && HostCheckBreak()) stop = HostIo.Interrupted = true;
      }
    }
    HostSend("^C0");
    return true;
  }
  const std::string txt = base + ".TXT";
  if (!dos::Exists(txt)) return false;
  HostShowFile(txt, 20, true, "");
  return true;
}

bool HostShowNotice(const std::string& name, int lines_per_page) {
  // A flag left over from an earlier display would bring up the RETURN pause after a notice that
  // was shown to its end.
  HostIo.Interrupted = false;
  const std::string path = InMain(name);
  if (!dos::Exists(path)) {
    if (dos::LastResult() != dos::kOk && dos::LastResult() != dos::kFileNotFound)
      HostSystemError("Failed to access disk!");
    return false;
  }
  HostSend("^L");
  HostShowFile(path, lines_per_page, true, "");
  if (HostIo.Interrupted) {
    HostSend("^X8Press:^X9 [RETURN]...^C0");
    HostWaitKey("\r");
    // "Press: [RETURN]..." takes 18 columns, as the colour codes take none; the backspaces put the
    // cursor back where it began.
    HostSendRaw(std::string(18, '\b'));
  }
  return true;
}

void HostShowMenu(const std::string& menu, const std::string& expert_menu, const std::string& prompt) {
  HostSend("^C0^M^J");
  // An expert gets the short file or else the prompt; others get the full file, then the short
  // one, then the prompt. A file that exists but cannot be read ends the search.
  const bool expert = HostCall.User.expert != 0;
  if (expert) {
    if (!ShowMenuFile(expert_menu)) HostSend(prompt);
  } else if (!ShowMenuFile(menu) && !ShowMenuFile(expert_menu)) {
    HostSend(prompt);
  }
  HostSend("^C0");
}

void HostShowHelp(const std::string& name) {
  HostSend("^C0^M^J");
  if (!dos::Exists(InMain(name))) {
    HostSend("^X1No help available!^C0^M^J");
    return;
  }
  HostShowFile(name, kHelpPage, true, "");
}

void HostListItem(const std::string& key) {
  // One space less before a longer key lines up the right edges of 9 and 10 in a list.
  std::string line = key.size() > 1 ? "^C0  " : "^C0   ";
  if (!HostDisplay.ListTemplate.empty()) {
    std::string t = HostDisplay.ListTemplate;
    // LoadListTemplate stores a template only when it holds a "*", so find succeeds here. Other
    // code that sets ListTemplate must keep to this, since replace throws when given npos.
    t.replace(t.find('*'), 1, key);
    line += t;
  } else {
    line += key;
  }
  HostSend(line + "^C0 - ");
}

void LoadListTemplate() {
  // Cleared first, so a missing, empty or unreadable file leaves plain keys in the lists and not
  // an earlier template.
  HostDisplay.ListTemplate.clear();
  const std::string path = InMain("VERTICAL.MNU");
  if (!dos::Exists(path)) return;
  const int slot = OpenSlot(path);
  if (slot < 0) {
    HostSystemError("Failed - reading VERTICAL.MNU!");
    return;
  }
  SlotGuard guard{slot};
  SlotLines lines(slot);
  std::string line;
  if (!lines.Next(line)) {
    if (lines.failed()) HostSystemError("Failed - reading VERTICAL.MNU!");
    return;
  }
  TrimLeft(line);
  TrimRight(line);
  if (line.size() > kTemplateMax) line.resize(kTemplateMax);
  // Tested after the trim and the cut, so a "*" beyond the 80th character does not count and
  // HostListItem can rely on finding one.
  if (line.find('*') != std::string::npos) HostDisplay.ListTemplate = line;
}

void RunHostMenu(const HostMenuDef& menu) {
  // "?" is always allowed and is handled before Keys is searched, so a handler stored under it
  // would not run.
  std::string allowed = "?";
  for (const auto& [k, handler] : menu.Keys) {
    allowed.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(k))));
    allowed.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(k))));
  }
  for (;;) {
    DeliverNodePages();
    HostShowMenu(menu.Menu, menu.ExpertMenu, menu.Prompt);
    const char c = static_cast<char>(std::toupper(HostSelectKey(allowed)));
    HostSend("^M^J");
    if (c == '?') {
      HostShowHelp(menu.Help);
      continue;
    }
    // The typed key is in upper case by now, so Keys must be filled with upper-case letters: an
    // entry under "a" would be accepted as a key but not found.
    auto it = menu.Keys.find(c);
    if (it != menu.Keys.end() && !it->second()) return;
  }
}

namespace {

// A command that stays in the menu.
std::function<bool()> Run(void (*command)()) {
  return [command] {
    command();
    return true;
  };
}

// One whose name shows on the node list while it runs.
std::function<bool()> RunAs(const char* doing, void (*command)()) {
  return [doing, command] {
    NodeActivity activity(doing);
    command();
    return true;
  };
}

// A replaceable one, looked up when the key is typed.
std::function<bool()> Run(const std::function<void()>& command) {
  // Held by reference, so a hook replaced while the menu is open counts from the next key on. The
  // function object must outlive the menu, as the global HostMenuHooks does; a temporary would
  // not.
  return [&command] {
    command();
    return true;
  };
}

// A/H/E of the options menu: one flag of the record.
bool AskFlag(const std::string& question, Bool8 UserRecord::*flag) {
  const bool answer = HostAskYesNo(question);
  // The record is written only when the answer differs from the flag it holds.
  if (answer != (HostCall.User.*flag != 0)) {
    HostCall.User.*flag = answer ? 1 : 0;
    UpdateUser(HostCall.User);
  }
  HostSend("^M^J");
  return true;
}

void ChangePassword() {
  HostSend("^X1Old Password: ^C0");
  const std::string old = HostReadPassword(kPasswordMax);
  HostSend("^M^J");
  if (old.empty()) return;
  if (!PasswordMatches(HostCall.User, old)) {
    HostSend("^X1Incorrect password!^M^J");
    return;
  }
  // The closing line shows one star per character of the password now in force: with an old one of
  // 8 characters, an empty or refused new one leaves 8 stars, and an accepted one of 5 gives 5.
  size_t length = old.size();
  HostSend("   ^X1Change to: ^C0");
  std::string fresh = HostReadPassword(kPasswordMax);
  // Blanks at the ends are not part of a new password, so one made of spaces alone is empty and
  // changes nothing.
  TrimLeft(fresh);
  TrimRight(fresh);
  if (!fresh.empty() && SetPassword(HostCall.User, fresh)) {
    UpdateUser(HostCall.User);
    length = fresh.size();
  }
  HostSend("^M^J^X1New Password: ^C0" + std::string(length, '*') + "^M^J");
}

}  // namespace

void OptionsMenu() {
  HostMenuDef menu;
  menu.Menu = "OPTION.MNU";
  menu.ExpertMenu = "XOPTION.MNU";
  menu.Help = "OPTION.HLP";
  menu.Prompt = "^X3OPTIONS: ^X6(^X7A,H,E,P,C,?,Q^X6): ";
  menu.Keys = {
      {'A',
       [] {
         AskFlag("Do you want ANSI colour displays? Y/N: ", &UserRecord::ansi);
         // The display code goes by HostIo, not the user record, so the flag is copied for it to
         // count during this call. The expert flag needs no copy, as HostShowMenu reads it from
         // the record.
         HostIo.ansi = HostCall.User.ansi != 0;
         return true;
       }},
      {'H',
       [] {
         AskFlag("Do you want Hot-key option selection? Y/N: ", &UserRecord::hotKeys);
         HostIo.hotKeys = HostCall.User.hotKeys != 0;
         return true;
       }},
      {'E', [] { return AskFlag("Do you want short Expert menus? Y/N: ", &UserRecord::expert); }},
      {'P',
       [] {
         ChangePassword();
         return true;
       }},
      {'C', Run(HostMenuHooks.PageSysop)},
      {'Q', [] { return false; }},
  };
  RunHostMenu(menu);
}

void HostMainMenu() {
  HostMenuDef menu;
  const bool sysop = HostCall.sysop;
  menu.Menu = sysop ? "SYSMAIN.MNU" : "MAIN.MNU";
  menu.ExpertMenu = sysop ? "XSYSMAIN.MNU" : "XMAIN.MNU";
  menu.Help = sysop ? "SYSMAIN.HLP" : "MAIN.HLP";
  menu.Prompt = sysop ? "^X3MAIN MENU: ^X6(^X7N,F,M,D,O,C,U,W,P,?,G,S,K,V^X6): "
                      : "^X3MAIN MENU: ^X6(^X7N,F,M,D,O,C,U,W,P,?,G^X6): ";
  menu.Keys = {
      {'N', RunAs("news", NewsMenu)},          {'F', RunAs("files", FilesMenu)},
      {'M', RunAs("messages", MessagesMenu)},  {'D', RunAs("doors", DoorsMenu)},
      {'O', RunAs("options", OptionsMenu)},    {'C', Run(HostMenuHooks.PageSysop)},
      {'U', RunAs("user list", ListUsers)},    {'W', Run(WhoIsOn)},
      {'P', RunAs("paging a node", PageNode)}, {'G', Run(LogOff)},
  };
  // RunHostMenu accepts only keys that are in the map, so for other callers S, K and V are not
  // choices at all.
  if (sysop) {
    menu.Keys['S'] = Run(HostMenuHooks.CallerShell);
    menu.Keys['K'] = Run(DeleteUser);
    menu.Keys['V'] = Run(ValidateUser);
  }
  // No handler of this menu returns false, so G leaves it only through what LogOff itself does.
  RunHostMenu(menu);
}
