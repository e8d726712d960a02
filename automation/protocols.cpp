#include "automation/protocols.h"

#include <algorithm>
#include <string>
#include <vector>

#include "automation/run_program.h"
#include "dialling/logs.h"
#include "dialling/modem.h"
#include "platform/dos.h"
#include "platform/pc.h"
#include "screen/errors.h"
#include "screen/keys.h"
#include "screen/picker.h"
#include "screen/window.h"
#include "settings/config.h"
#include "term/term.h"
#include "util/text.h"

ProtocolTableRec ProtocolTable;

namespace {

namespace dos = platform::dos;

constexpr char kCtrlZ = 0x1A;
// These limits count the whole line with its keyword. 25 less the 5 of "NAME " leaves 20 for the
// name, while 135 less the 7 of "UPLOAD " and 137 less the 9 of "DOWNLOAD " both leave 128 for the
// command.
constexpr size_t kNameLineMax = 25;
constexpr size_t kUploadLineMax = 135;
constexpr size_t kDownloadLineMax = 137;
constexpr size_t kMenuItemWidth = 26;  // the chooser window's width
constexpr size_t kGuessBefore = 8, kGuessAfter = 3;
constexpr int kAnswerMax = 64;
constexpr size_t kCommandCapacity = 129;
constexpr int kChooserCol = 27, kChooserRow = 6;
constexpr int kLogWordWidth = 50;

const char kProFile[] = "ORVANTEX.PRO";
// Names a receiving program may replace without asking again (ktr reads it).
const char kReplaceVariable[] = "ORVANTEX_REPLACE";

std::vector<std::string> OwnDirectories() {
  return {FileNames.HomeDir,           FieldText(Config.ScriptPath),      FieldText(Config.MacroPath),
          FieldText(Config.ProtocolPath), FieldText(Config.HostMainPath), FieldText(Config.HostMessagePath),
          FieldText(Config.CapturePath),  FieldText(Config.ImagePath)};
}

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// Lines of the file as a text-file reader delivers them: the end of the file
// counts as reached only once a read ran into it without a line end, so a
// file ending in CR LF still has one (empty) line to read.
struct LineReader {
  // Keeps a reference, so the text must outlive the reader.
  explicit LineReader(const std::string& t) : text(t) {}
  std::string Next() {
    // Counted before reading, so number belongs to the line about to be returned, which is the one
    // an error message has to name.
    ++number;
    // For "A" CR LF the first call returns A and leaves eof false. The second returns an empty
    // line and sets it.
    const size_t nl = text.find('\n', pos);
    std::string line;
    if (nl == std::string::npos) {
      line = text.substr(pos);
      pos = text.size();
      eof = true;
    } else {
      line = text.substr(pos, nl - pos);
      pos = nl + 1;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }
  const std::string& text;
  size_t pos = 0;
  int number = 0;
  bool eof = false;
};

// A comment to readers that know no such keyword: marks the definition
// above it to start by itself.
bool IsAutoStartLine(const std::string& line) { return Match(".AUTOSTART", line); }

// Blank lines count as comments. ParseProtocols trims the line first, so an indented one is
// recognised as well.
bool IsComment(const std::string& line) {
  return line.empty() || line[0] == '.' || line[0] == '/' || line[0] == ';';
}

// Without a space find gives npos, and npos + 1 wraps to 0, so the whole line would come back. The
// callers have matched a pattern containing a space before.
std::string AfterFirstSpace(const std::string& line) { return line.substr(line.find(' ') + 1); }

bool IsAlnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

const CharSet& FileNameChars() {
  static const CharSet set = MakeCharSet("!#$%&'()-^_{}~`0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ@");
  return set;
}

// tail becomes part of a Match pattern, so a * or ? in it would act as a wildcard.
bool EndsWithNoCase(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && Match("*" + tail, text);
}

std::string LastComponent(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Zero stands for no protocol, as when the chooser is left, and finds nothing. The pointer refers
// into ProtocolTable and is good until the table is filled again.
const ProtocolDef* FindProtocol(char hotkey) {
  for (const ProtocolDef& p : ProtocolTable.Protocols)
    if (hotkey != 0 && p.Hotkey == hotkey) return &p;
  return nullptr;
}

// A protocol's last bytes (an acknowledgement, ZMODEM's "OO") reach the
// remote even when the program throws away its terminal's output as it ends.
void RunTransferProgram(const std::string& program, const std::string& arguments) {
  // The destructor switches the setting back even if RunProgram throws, so it does not carry over
  // to later child programs.
  struct Keep {
    Keep() { dos::SetChildKeepsTerminalOutput(true); }
    ~Keep() { dos::SetChildKeepsTerminalOutput(false); }
  } keep;
  RunProgram(program, arguments, "");
}

bool HasWildcard(const std::string& name) { return name.find_first_of("*?") != std::string::npos; }

// The files of `dir` that `pattern` matches in any letter case, in name
// order; hidden ones only when the pattern starts with a dot.
std::vector<std::string> MatchingFiles(const std::string& dir, const std::string& pattern) {
  std::vector<dos::DirEntry> entries;
  std::vector<std::string> out;
  // A directory that cannot be listed gives an empty result, which the caller reports as no
  // matching files.
  if (!dos::ListDir(dir, entries)) return out;
  for (const dos::DirEntry& e : entries)
    if (!e.directory && (e.name[0] != '.' || pattern[0] == '.') && Match(pattern, e.name))
      out.push_back(e.name);
  std::sort(out.begin(), out.end());
  return out;
}

// Asks for the file name(s) and moves to the directory of the first; false
// when the transfer is not to go on. `names` are what the program gets: a
// file in the directory moved to by its name as on disk, one elsewhere by its
// whole path. In an upload a name with * or ? stands for the files it
// matches (none: "No matching files found!").
// A download's target: refused when it is one of the program's own files,
// and an existing one replaced only on the user's Yes.
bool MayReceiveInto(const std::string& dir, const std::string& file, std::vector<std::string>& approved,
                    const std::string& name) {
  if (IsProgramFile(dir, file)) {
    ErrorBox("Download refused - " + file + " is one of Orvantex's own files!");
    return false;
  }
  if (!dos::Exists(JoinDirName(dir, file))) return true;
  PushWindow();
  Window w = DefineColouredWindow(20, 8, 60, 8, "", false, true);
  OpenWindow(w);
  WriteString("File " + file + " exists!");
  const bool replace = AskYesNo(30, 11, false, "Replace it?");
  DisposeWindow(w);
  PopWindow();
  if (replace) approved.push_back(name);
  return replace;
}

bool AskTransferFiles(bool upload, std::vector<std::string>& names, std::vector<std::string>& approved) {
  std::string answer;
  // A name from the remote's text is offered to receive under, never as a
  // file of ours to send.
  if (!upload && TermState.TerminalType != kViewData) answer = GuessFileName(TermState.RecentText);
  // Never offered as a target: Enter alone would replace it.
  if (!upload && !answer.empty() && IsProgramFile(dos::CurrentDir(), answer)) answer.clear();
  bool ok = true;
  const uint16_t key = AskFileName(10, upload ? "File/s to Upload (ESC-Select)" : "File/s to Download",
                                   answer, "", ok, kAnswerMax, true);
  std::vector<std::string> words;
  if (key == key::Esc) {
    if (!upload) return false;
    SelectFile(FieldText(Config.UploadPath), "*.*", "Select File to Upload", answer);
    if (!answer.empty()) words.push_back(answer);  // one file, spaces and all
  } else {
    for (size_t pos = 0; pos < answer.size();) {
      size_t space = answer.find(' ', pos);
      if (space == std::string::npos) space = answer.size();
      if (space > pos) words.push_back(answer.substr(pos, space - pos));
      pos = space + 1;
    }
  }
  if (words.empty()) return false;
  const std::string base = dos::CurrentDir();
  std::string first_dir;
  for (size_t i = 0; i < words.size(); ++i) {
    std::string& word = words[i];
    NativeSeparators(word);
    std::string dir, file = word;
    const size_t slash = word.rfind('/');
    if (slash != std::string::npos) {
      dir = slash == 0 ? "/" : word.substr(0, slash);
      file = word.substr(slash + 1);
    }
    UpperCase(file);
    if (file.empty()) return false;
    const std::string where = dir.empty() ? base : dir[0] == '/' ? dir : JoinDirName(base, dir);
    if (i == 0) {
      if (!dir.empty() && !dos::ChangeDir(dir)) {
        ErrorBox("File path not accessible!");
        return false;
      }
      first_dir = where;
    }
    // The program runs in the first name's directory.
    const std::string prefix = where == first_dir ? "" : JoinDirName(where, "");
    if (upload && HasWildcard(file)) {
      const std::vector<std::string> found = MatchingFiles(where, file);
      if (found.empty()) {
        ErrorBox("No matching files found!");
        return false;
      }
      for (const std::string& f : found) names.push_back(prefix + f);
    } else {
      // The program gets the name as it is on disk (it knows no other case).
      const std::string on_disk = LastComponent(dos::ResolveCase(JoinDirName(where, file)));
      names.push_back(prefix + on_disk);
      if (!upload && !HasWildcard(file) && !MayReceiveInto(where, on_disk, approved, names.back())) return false;
    }
  }
  return true;
}

// The names of the program's own files in `dir` now (a download's start).
std::vector<std::string> OwnFilesIn(const std::string& dir) {
  std::vector<std::string> out;
  std::vector<dos::DirEntry> entries;
  if (!dos::ListDir(dir, entries)) return out;
  for (const dos::DirEntry& e : entries)
    if (!e.directory && IsProgramFile(dir, e.name)) out.push_back(e.name);
  return out;
}

// A name for a received file that is none of ours: its dots made '_' and a
// .RCV (.R01 ...) of its own, free in `dir`.
std::string HarmlessName(const std::string& dir, const std::string& name) {
  std::string base = Upper(name);
  std::replace(base.begin(), base.end(), '.', '_');
  for (int n = 0; n < 100; ++n) {
    const std::string ext = n == 0 ? ".RCV" : (n < 10 ? ".R0" : ".R") + std::to_string(n);
    const std::string candidate = base + ext;
    if (!dos::Exists(JoinDirName(dir, candidate)) && !IsProgramFile(dir, candidate)) return candidate;
  }
  return {};
}

// A batch receiver writes what the sender names: a file under one of our
// names that was not there before the transfer is given another name, so a
// remote never puts settings, macros or scripts into the program's place.
// (Existing ones the receivers keep: they rename rather than replace.)
void MoveAsideReceivedOwnFiles(const std::string& dir, const std::vector<std::string>& before) {
  for (const std::string& name : OwnFilesIn(dir)) {
    if (std::find(before.begin(), before.end(), name) != before.end()) continue;
    const std::string target = HarmlessName(dir, name);
    if (!target.empty() && dos::Rename(JoinDirName(dir, name), JoinDirName(dir, target))) {
      ErrorBox(name + " is one of Orvantex's own files - kept as " + target);
    } else if (dos::Erase(JoinDirName(dir, name))) {
      ErrorBox(name + " is one of Orvantex's own files - not kept!");
    }
  }
}

}  // namespace

// Names the program keeps in its own directories: settings, directory,
// macros and protocols (ORVANTEX.*), scripts, key files, logs, the board's
// files and batch files, the phone book.
bool IsOwnFileName(const std::string& name) {
  static const char* const kPatterns[] = {"ORVANTEX.*", "*.HST", "*.LOG",      "*.SCR",      "*.KEY",
                                          "*.MSG",      "*.BAT", "MESSAGE.*",  "MAILBAG.*",  "PHONE.BOOK",
                                          "DOOR.SYS",   "DOOR32.SYS", "PCBOARD.SYS"};
  for (const char* p : kPatterns)
    if (Match(p, name)) return true;
  return false;
}

std::vector<std::string> OwnFilePaths() {
  const FileNamesRec& f = FileNames;
  return {f.DirectoryFile, f.ConfigFile, f.Image80File, f.Image40File, f.CaptureFile, f.MacroFile,
          f.LdcFile,       f.ProtocolFile, f.LogFile,   f.HostLogFile};
}

void InitProtocols() { ProtocolTable = ProtocolTableRec(); }

bool IsProgramFile(const std::string& dir, const std::string& name) {
  const std::string path = JoinDirName(dir, name);
  for (const std::string& own : OwnFilePaths()) {
    if (own.empty()) continue;
    // By identity (a link to one is one), and by name where it is still to come.
    if (dos::SameFile(own, path)) return true;
    if (Upper(LastComponent(own)) == Upper(name) && dos::SameFile(DirectoryOf(own), dir)) return true;
  }
  if (!IsOwnFileName(name)) return false;
  for (const std::string& d : OwnDirectories())
    if (!d.empty() && dos::SameFile(d, dir)) return true;
  return false;
}

bool ParseProtocols(const std::string& whole, std::vector<ProtocolDef>& out, std::string& error) {
  const std::string text = whole.substr(0, whole.find(kCtrlZ));
  LineReader r(text);
  out.clear();
  const auto line_error = [&](const char* message) {
    error = "ORVANTEX.PRO - Line " + std::to_string(r.number) + " " + message;
    return false;
  };
  for (;;) {
    std::string line;
    do {
      line = r.Next();
      TrimLeft(line);
      TrimRight(line);
      if (IsAutoStartLine(line) && !out.empty()) out.back().AutoStart = true;
    } while (IsComment(line) && !r.eof);
    if (r.eof) break;
    ProtocolDef def;
    if (!Match("NAME ?*", line) || line.size() > kNameLineMax)
      return line_error("Invalid \"Name\" length or format!");
    def.Name = AfterFirstSpace(line);

    struct Field {
      const char* pattern;
      size_t max_len;
      const char* message;
      std::string* value;
    };
    std::string hotkey;
    const Field fields[] = {
        {"HOTKEY ?", std::string::npos, "Invalid \"Hotkey\" character or format!", &hotkey},
        {"UPLOAD ?*", kUploadLineMax, "Invalid \"Upload\" length or format!", &def.Upload},
        {"DOWNLOAD ?*", kDownloadLineMax, "Invalid \"Download\" length or format!", &def.Download},
    };
    for (const Field& f : fields) {
      if (r.eof) {
        error = "ORVANTEX.PRO definitions incomplete!";
        return false;
      }
      line = r.Next();
      const bool hotkey_line = f.value == &hotkey;
      if (!Match(f.pattern, line) || line.size() > f.max_len || (hotkey_line && !IsAlnum(line.back())))
        return line_error(f.message);
      *f.value = hotkey_line ? std::string(1, UpperChar(line.back())) : AfterFirstSpace(line);
    }
    def.Hotkey = hotkey[0];
    if (out.size() == kMaxProtocols) {
      error = "Too many protocol definitions in ORVANTEX.PRO !";
      return false;
    }
    out.push_back(def);
    if (r.eof) break;
  }
  for (size_t i = 0; i < out.size(); ++i)
    for (size_t j = i + 1; j < out.size(); ++j)
      if (out[i].Hotkey == out[j].Hotkey) {
        error = "A Hotkey character has been duplicated in ORVANTEX.PRO !";
        return false;
      }
  return true;
}

// Items stand in table order, which lets ChooseProtocol turn the number picked into an index. Two
// protocols give " Z - ZMODEM" filled up to 26 characters, a backslash, " X - XMODEM" and a
// closing blank.
std::string ProtocolMenuText(const std::vector<ProtocolDef>& protocols) {
  std::string text;
  for (size_t i = 0; i < protocols.size(); ++i) {
    std::string item = std::string(" ") + protocols[i].Hotkey + " - " + protocols[i].Name;
    // One semicolon at the end of the name is left out of the menu, while the table keeps it.
    if (!item.empty() && item.back() == ';') item.pop_back();
    if (i == 0) PadRight(item, kMenuItemWidth);
    if (i > 0) text += '\\';
    text += item;
  }
  if (protocols.size() > 1) text += ' ';
  return text;
}

std::vector<std::string> ProtocolMenuItems(const std::vector<ProtocolDef>& protocols) {
  std::vector<std::string> items;
  for (size_t i = 0; i < protocols.size(); ++i) {
    // The hot letter is marked before the name, so that a "^" in a name is
    // text; the items are the menu text's, one per protocol.
    std::string item = std::string(" ^") + protocols[i].Hotkey + " - " + protocols[i].Name;
    if (item.back() == ';') item.pop_back();
    if (i == 0) PadRight(item, kMenuItemWidth + 1);
    items.push_back(item);
  }
  if (items.size() > 1) items.back() += ' ';
  return items;
}

std::string ProtocolHotkeyList(const std::vector<ProtocolDef>& protocols) {
  std::string list;
  for (const ProtocolDef& p : protocols) {
    if (!list.empty()) list += '\\';
    list += p.Hotkey;
  }
  return list;
}

// False when the file cannot be opened or defines nothing, and the table then keeps what it had. A
// read error or a faulty definition ends the program instead.
bool LoadProtocols() {
  dos::File f;
  if (!f.Open(FileNames.ProtocolFile.empty() ? kProFile : FileNames.ProtocolFile, dos::Mode::kRead))
    return false;
  std::string text;
  char buf[4096];
  for (;;) {
    size_t got = 0;
    if (!f.Read(buf, sizeof buf, &got)) {
      // Fatal does not return, so the cursor has to be turned on before it.
      SetCursorVisible(true);
      platform::Fatal("Failure reading ORVANTEX.PRO!");
    }
    if (got == 0) break;
    text.append(buf, got);
  }
  f.Close();
  std::vector<ProtocolDef> protocols;
  std::string error;
  if (!ParseProtocols(text, protocols, error)) {
    SetCursorVisible(true);
    platform::Fatal(error);
  }
  if (protocols.empty()) return false;
  // The three parts are set together from one list. A menu text in another order would make
  // ChooseProtocol return the wrong hotkey.
  ProtocolTable.Protocols = protocols;
  ProtocolTable.MenuText = ProtocolMenuText(protocols);
  ProtocolTable.HotkeyList = ProtocolHotkeyList(protocols);
  return true;
}

char ChooseProtocol(int column, int row, char default_hotkey) {
  const std::vector<ProtocolDef>& table = ProtocolTable.Protocols;
  if (table.empty()) platform::Fatal(" No protocols to select from!");
  PushWindow();
  Window w =
      DefineColouredWindow(static_cast<uint16_t>(column), static_cast<uint16_t>(row),
                           static_cast<uint16_t>(column + kMenuItemWidth - 1),
                           static_cast<uint16_t>(row + table.size() + 1), Bracketed("Protocol"), false, true);
  OpenWindow(w);
  GotoXY(column, row + 1);
  int initial = 1;
  if (default_hotkey != 0) {
    bool found = false;
    for (size_t i = 0; i < table.size() && !found; ++i)
      if (table[i].Hotkey == default_hotkey) {
        initial = static_cast<int>(i) + 1;
        found = true;
      }
    if (!found) {
      platform::Beep(400, 400);
      FlashMessage(20, 10, "NOTE: This protocol option no longer exists!");
      UseWindow(w);
      GotoXY(column, row + 1);
    }
  }
  const int item = ListMenuItems(initial, ProtocolMenuItems(table), true, 0);
  DisposeWindow(w);
  PopWindow();
  return item > 0 && static_cast<size_t>(item) <= table.size() ? table[static_cast<size_t>(item) - 1].Hotkey : 0;
}

// Searches backwards for the last dot with name characters on both sides, and takes up to 8 before
// it and 3 after it. In "README.TXT SENT." the final dot has nothing behind it and is passed over,
// so README.TXT is returned. A longer name is cut: LONGFILENAME.TEXT gives FILENAME.TEX.
std::string GuessFileName(const std::string& recent) {
  const CharSet& chars = FileNameChars();
  for (size_t end = recent.size(); end > 0;) {
    const size_t dot = recent.rfind('.', end - 1);
    if (dot == std::string::npos) break;
    size_t after = dot + 1;
    while (after < recent.size() && after - dot - 1 < kGuessAfter &&
           chars.test(static_cast<uint8_t>(recent[after])))
      ++after;
    size_t before = dot;
    while (before > 0 && dot - before < kGuessBefore && chars.test(static_cast<uint8_t>(recent[before - 1])))
      --before;
    if (before < dot && after > dot + 1) return recent.substr(before, after - before);
    // The next search begins left of this dot, so the loop moves on and comes to an end.
    end = dot;
  }
  return "";
}

// A program given with a slash is taken as it is. Otherwise the protocol path is tried first, then
// the directories of PATH in their order.
std::string ProtocolProgramPath(const std::string& program) {
  if (program.find('/') != std::string::npos) return program;
  const std::string dir = FieldText(Config.ProtocolPath);
  if (!dir.empty()) {
    const std::string joined = dos::ResolveCase(JoinDirName(dir, program));
    // Execute permission is not asked for here, because TransferFiles can run a batch file without
    // it through the shell.
    if (dos::Exists(joined) && !dos::IsDirectory(joined)) return joined;
  }
  const std::string path = platform::GetEnv("PATH");
  for (size_t start = 0; start <= path.size();) {
    size_t colon = path.find(':', start);
    if (colon == std::string::npos) colon = path.size();
    const std::string d = path.substr(start, colon - start);
    // Empty entries of PATH are skipped instead of standing for the current directory, which
    // during a transfer is the upload or download path.
    if (!d.empty() && dos::IsExecutable(JoinDirName(d, program))) return JoinDirName(d, program);
    start = colon + 1;
  }
  // Nothing was found, but the caller still gets a path to try, in the protocol directory if one
  // is set.
  return dir.empty() ? program : JoinDirName(dir, program);
}

const ProtocolDef* AutoStartProtocol() {
  for (const ProtocolDef& p : ProtocolTable.Protocols)
    if (p.AutoStart) return &p;
  return nullptr;
}

void TransferFiles(bool upload, char given_hotkey) {
  if (ProtocolTable.Protocols.empty()) {
    ErrorBox("No protocols defined - File transfers not possible!");
    return;
  }
  std::string path = FieldText(upload ? Config.UploadPath : Config.DownloadPath);
  if (path.empty()) path = FileNames.HomeDir;
  if (!dos::ChangeDir(path)) {
    ErrorBox(upload ? "Upload path not accessible - Upload aborted!"
                    : "Download path not accessible - Download aborted!");
    return;
  }
  struct BackHome {
    ~BackHome() { ReturnHome(); }
  } back_home;

  Window free_window = nullptr;
  if (!upload && given_hotkey == 0) {
    PushWindow();
    free_window = DefineColouredWindow(20, 2, 60, 2, "", false, true);
    OpenWindow(free_window);
    const int64_t free_bytes = dos::DiskFree(".");
    WriteString("Disk Free Space: " + std::to_string(free_bytes < 0 ? 0 : free_bytes) + " bytes");
  }
  char hotkey = given_hotkey;
  if (given_hotkey != 0) {
    // Started by the remote: its protocol is known, nothing to choose.
  } else if (CurrentEntry.Protocol != 0 && !FindProtocol(CurrentEntry.Protocol)) {
    FlashMessage(30, 10, "Default protocol not found!");
    hotkey = ChooseProtocol(kChooserCol, kChooserRow, 0);
  } else {
    hotkey = ChooseProtocol(kChooserCol, kChooserRow, CurrentEntry.Protocol);
  }
  if (hotkey != 0 && given_hotkey == 0) CurrentEntry.Protocol = hotkey;
  if (free_window) {
    DisposeWindow(free_window);
    PopWindow();
  }
  const ProtocolDef* protocol = FindProtocol(hotkey);
  if (!protocol) return;

  std::string command = upload ? protocol->Upload : protocol->Download;
  std::string file = "<UNKNOWN>";
  std::vector<std::string> approved;  // existing files the user lets go
  if (Match("*%FILE*", command)) {
    std::vector<std::string> names;
    if (!AskTransferFiles(upload, names, approved)) return;
    size_t length = names.size() - 1;
    for (const std::string& n : names) length += n.size();
    if (length > kFileVariableSize) {
      // As when the command line overflows.
      ErrorBox("Variable substitution failed - String length exceeded!");
      ErrorBox("Variable substitution failed - string length exceeded!");
      return;
    }
    SetFileNames(names);
    file = FileVariable;
  }
  TrimLeft(command);
  TrimRight(command);
  if (!SubstituteVariables(command, kCommandCapacity, SubstituteFor::kCommandLine)) {
    ErrorBox("Variable substitution failed - string length exceeded!");
    return;
  }
  const size_t space = command.find(' ');
  std::string program = command.substr(0, space);
  const std::string arguments = space == std::string::npos ? "" : command.substr(space + 1);
  program = ProtocolProgramPath(program);
  const std::string name = LastComponent(program);
  std::string approved_names;
  for (const std::string& n : approved) approved_names += (approved_names.empty() ? "" : "\n") + n;
  ChildEnvironment replace(std::string(kReplaceVariable) + "=" + approved_names);
  const std::string target_dir = dos::CurrentDir();
  const std::vector<std::string> own_before = upload ? std::vector<std::string>() : OwnFilesIn(target_dir);
  if (Match("*.BAT*", name) || EndsWithNoCase(name, ".SH")) {
    // A batch file runs through the command interpreter.
    const std::string batch = dos::ResolveCase(program);
    if (!dos::Exists(batch)) {
      ErrorBox("Executable file not found!");
      return;
    }
    const std::string shell = dos::CommandInterpreter();
    std::string line =
        dos::IsExecutable(batch) ? ShellQuote(batch) : ShellQuote(shell) + " " + ShellQuote(batch);
    if (!arguments.empty()) line += " " + arguments;
    RunTransferProgram(shell, line);
  } else {
    RunTransferProgram(program, arguments);
  }
  if (!upload) MoveAsideReceivedOwnFiles(target_dir, own_before);
  SoundAlarm(3);
  std::string word = upload ? "Upload" : "Download";
  PadRight(word, kLogWordWidth);
  WriteLogLine(std::string(13, ' ') + "| " + word + " | [" + hotkey + "] " + file);
}
