#include "host/file_areas.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "automation/protocols.h"
#include "automation/run_program.h"
#include "dialling/logs.h"
#include "dialling/modem.h"
#include "host/archives.h"
#include "host/display.h"
#include "host/host_call.h"
#include "host/host_io.h"
#include "host/news.h"
#include "host/users.h"
#include "platform/dos.h"
#include "platform/pc.h"
#include "screen/errors.h"
#include "settings/config.h"
#include "settings/directory_entry.h"
#include "util/text.h"

namespace dos = platform::dos;

FileAreasRec FileAreas;

bool HasAreas() { return !FileAreas.Areas.empty(); }

const FileAreaRec& CurrentArea() { return FileAreas.Areas[FileAreas.Current - 1]; }

namespace {

std::string RealPath(const std::string& path) {
  char buf[PATH_MAX];
  if (::realpath(path.c_str(), buf) == nullptr) return {};
  return buf;
}

// Back to the current download path; false (told to the caller) on failure.
bool ChangeBack() {
  if (dos::ChangeDir(FileAreas.DownloadPath)) return true;
  HostSystemError("Download Path inaccessible!");
  return false;
}

std::string Underline(int n, const std::string& tail) {
  return (HostIo.ansi ? std::string(n, static_cast<char>(196)) : std::string(n, '-')) + tail;
}

// Names the program itself keeps, in any directory: configuration, directory,
// capture and log files (ORVANTEX.*), host and user files, messages, logs,
// scripts, macros, the phone book, batch files and the drop files of doors.
bool OwnName(const std::string& name) {
  static const char* const kPatterns[] = {"ORVANTEX.*", "*.HST",      "*.LOG",      "MESSAGE.*", "*.MSG",
                                          "MAILBAG.*",  "*.BAT",      "*.SCR",      "*.KEY",     "PHONE.BOOK",
                                          "DOOR.SYS",   "DOOR32.SYS", "PCBOARD.SYS"};
  for (const char* p : kPatterns)
    if (Match(p, name)) return true;
  return false;
}

// The files of the program wherever the configuration put them.
std::vector<std::string> OwnPaths() {
  return {FileNames.DirectoryFile, FileNames.ConfigFile,  FileNames.Image80File, FileNames.Image40File,
          FileNames.CaptureFile,   FileNames.MacroFile,   FileNames.LdcFile,     FileNames.ProtocolFile,
          FileNames.LogFile,       FileNames.HostLogFile, HostFiles.Users,       HostFiles.MessageIndex,
          HostFiles.News,          HostFiles.Doors,       HostFiles.Views,       HostFiles.Mailbag,
          HostFiles.FileAreas};
}

// The command with each %FILE (any case) replaced by words already quoted.
std::string ReplaceFileVariable(const std::string& command, const std::string& words) {
  std::string out;
  for (size_t i = 0; i < command.size();) {
    if (command[i] == '%' && i + 5 <= command.size() && Upper(command.substr(i + 1, 4)) == "FILE") {
      out += words;
      i += 5;
    } else {
      out.push_back(command[i++]);
    }
  }
  return out;
}

// Where uploads land: the HostUploadPath, or its UPLOADS folder when that
// path is one of the program's own directories (as on a fresh board, where
// every path is the home directory): a caller's file never lands among ours.
std::string UploadDirectory() {
  const std::string dir = FieldText(Config.HostUploadPath);
  const std::string real = RealPath(dir.empty() ? "." : dir);
  if (real.empty()) return dir;
  for (const std::string& own :
       {HostFiles.MainPath, FieldText(Config.HostMainPath), FieldText(Config.HostMessagePath),
        FieldText(Config.ProtocolPath), FieldText(Config.ScriptPath), FieldText(Config.MacroPath),
        FieldText(Config.CapturePath), FieldText(Config.ImagePath), FileNames.HomeDir, HostFiles.StartDir}) {
    if (own.empty() || RealPath(own) != real) continue;
    const std::string sub = JoinDirName(real, kUploadsFolder);
    if (!dos::IsDirectory(sub) && !dos::MakeDir(sub)) return {};
    return sub;
  }
  return dir;
}

}  // namespace

std::string ReadName(size_t max, bool trim) {
  std::string s = HostReadLine(max);
  if (trim) Trim(s);
  return s;
}

bool AcceptName(const std::string& name, bool wildcards) {
  if (!HostNoPaths(name)) return false;
  if (PlainCallerName(name, wildcards)) return true;
  HostSend("^M^J^X1Invalid file name!^C0^M^J");
  return false;
}

void InitFileAreas() { FileAreas = FileAreasRec{}; }

bool ParseFileAreas(const std::vector<std::string>& lines, std::vector<FileAreaRec>& out) {
  out.clear();
  for (std::string line : lines) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    Trim(line);
    if (line.empty()) continue;
    if (out.size() >= static_cast<size_t>(kMaxFileAreas)) return false;
    if (std::count(line.begin(), line.end(), ';') != 4 || !Match("?*;?*;?*;*;*", line)) return false;
    std::vector<std::string> f;
    size_t start = 0;
    for (size_t i = 0; i <= line.size(); ++i)
      if (i == line.size() || line[i] == ';') {
        f.push_back(line.substr(start, i - start));
        Trim(f.back());
        start = i + 1;
      }
    FileAreaRec a;
    a.path = f[0];
    if (a.path.empty() || a.path.size() > kAreaPathMax) return false;
    if (f[1].size() != 1 || f[1][0] < '0' || f[1][0] > '9') return false;
    a.level = f[1][0] - '0';
    a.title = f[2];
    if (a.title.empty() || a.title.size() > kAreaTitleMax) return false;
    a.displayName = Upper(f[3]);
    if (a.displayName.size() > kAreaDisplayMax || a.displayName.find('/') != std::string::npos) return false;
    const std::string flag = Upper(f[4]);
    if (flag != "" && flag != "Y" && flag != "N") return false;
    a.showAlways = flag == "Y";
    out.push_back(a);
  }
  return true;
}

bool LoadFileAreas() {
  FileAreas.Areas.clear();
  FileAreas.Current = 0;
  FileAreas.DownloadPath = FieldText(Config.HostDownloadPath);
  const std::string path =
      HostFiles.FileAreas.empty() ? JoinDirName(HostFiles.MainPath, "FILES.HST") : HostFiles.FileAreas;
  std::vector<std::string> lines;
  std::vector<FileAreaRec> areas;
  if (!ReadHostListFile(path, lines) || !ParseFileAreas(lines, areas)) return false;
  // A relative area is inside the main path, wherever the current directory
  // happens to be when the area is entered.
  for (FileAreaRec& a : areas)
    if (a.path[0] != '/') a.path = JoinDirName(HostFiles.MainPath, a.path);
  FileAreas.Areas = std::move(areas);
  return true;
}

void SelectArea(int n) {
  if (n < 1 || n > static_cast<int>(FileAreas.Areas.size())) {
    // No areas: the download path is the only directory.
    if (!HasAreas()) {
      FileAreas.DownloadPath = FieldText(Config.HostDownloadPath);
      dos::ChangeDir(FileAreas.DownloadPath);
    }
    return;
  }
  const std::string& path = FileAreas.Areas[n - 1].path;
  if (!dos::ChangeDir(path)) {
    HostSystemError("The specified download Area is inaccessible!");
    return;
  }
  FileAreas.DownloadPath = path;
  FileAreas.Current = n;
}

bool PlainCallerName(const std::string& name, bool wildcards) {
  if (name.empty() || name.size() > 64 || name[0] == '.' || name[0] == '-') return false;
  for (char c : name) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '_' || c == '-' || (wildcards && (c == '*' || c == '?'));
    if (!ok) return false;
  }
  return true;
}

OwnFiles::OwnFiles() {
  for (const std::string& p : OwnPaths()) {
    struct stat st {};
    // Followed: a configured path may itself be a link to the file.
    if (!p.empty() && ::stat(p.c_str(), &st) == 0) ids_.insert({st.st_dev, st.st_ino});
  }
}

void OwnFiles::ScanOwnDirectories() {
  scanned_ = true;
  std::vector<std::string> dirs = {FileNames.HomeDir,
                                   HostFiles.MainPath,
                                   HostFiles.StartDir,
                                   FieldText(Config.HostMainPath),
                                   FieldText(Config.HostMessagePath),
                                   FieldText(Config.ProtocolPath),
                                   FieldText(Config.ScriptPath),
                                   FieldText(Config.MacroPath),
                                   FieldText(Config.CapturePath),
                                   FieldText(Config.ImagePath)};
  for (const std::string& p : OwnPaths())
    if (const size_t slash = p.rfind('/'); slash != std::string::npos) dirs.push_back(p.substr(0, slash + 1));
  std::set<std::pair<dev_t, ino_t>> seen;
  for (const std::string& dir : dirs) {
    if (dir.empty()) continue;
    DIR* h = ::opendir(dos::ResolveCase(dir).c_str());
    if (!h) continue;
    struct stat st {};
    if (::fstat(::dirfd(h), &st) != 0 || !seen.insert({st.st_dev, st.st_ino}).second) {
      ::closedir(h);
      continue;
    }
    while (const dirent* e = ::readdir(h))
      if (OwnName(e->d_name) && ::fstatat(::dirfd(h), e->d_name, &st, 0) == 0 && S_ISREG(st.st_mode))
        ids_.insert({st.st_dev, st.st_ino});
    ::closedir(h);
  }
}

bool OwnFiles::Holds(const std::string& name, const struct stat& st) { return OwnName(name) || HoldsInode(st); }

bool OwnFiles::HoldsInode(const struct stat& st) {
  const std::pair<dev_t, ino_t> id{st.st_dev, st.st_ino};
  if (ids_.count(id)) return true;
  // A file of several names may have one of ours elsewhere (a private message,
  // say): the directories that hold ours are read once, the first time.
  if (st.st_nlink > 1 && !scanned_) ScanOwnDirectories();
  return ids_.count(id) > 0;
}

bool OwnFiles::Holds(const std::string& dir, const std::string& name) {
  struct stat st {};
  const std::string path = JoinDirName(dir, name);
  if (::lstat(path.c_str(), &st) != 0) return OwnName(name);
  if (S_ISLNK(st.st_mode) && ::stat(path.c_str(), &st) != 0) return OwnName(name);
  return Holds(name, st);
}

bool IsOwnFile(const std::string& dir, const std::string& name) { return OwnFiles().Holds(dir, name); }

bool FitsListing(const std::string& name) {
  const size_t dot = name.find('.');
  if (dot == std::string::npos) return !name.empty() && name.size() <= 8;
  return dot >= 1 && dot <= 8 && name.size() - dot - 1 <= 3 && name.find('.', dot + 1) == std::string::npos;
}

bool FindInArea(const std::string& dir, const std::string& mask, std::vector<std::string>& names,
                std::vector<int64_t>* sizes) {
  names.clear();
  if (sizes) sizes->clear();
  if (!PlainCallerName(mask, true)) return true;
  DIR* h = ::opendir(dos::ResolveCase(dir.empty() ? std::string(".") : dir).c_str());
  if (!h) return false;
  std::vector<std::pair<std::string, int64_t>> found;
  std::optional<OwnFiles> own;  // only once a name matches
  while (const dirent* e = ::readdir(h)) {
    const std::string name = e->d_name;
    if (!PlainCallerName(name, false) || !Match(mask, name)) continue;
    struct stat st {};
    // Not followed: a link is never served, wherever it points.
    if (::fstatat(::dirfd(h), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    if (!own) own.emplace();
    if (own->Holds(name, st)) continue;
    found.emplace_back(name, static_cast<int64_t>(st.st_size));
  }
  ::closedir(h);
  std::sort(found.begin(), found.end());
  for (auto& [name, size] : found) {
    names.push_back(std::move(name));
    if (sizes) sizes->push_back(size);
  }
  return true;
}

void ChooseArea() {
  if (!HasAreas()) {
    HostSend("^M^J^X1No other file Areas available!^C0^M^J");
    return;
  }
  HostSend("^L^X3File Areas^M^J" + Underline(10, "^C0^M^J^J"));
  for (size_t i = 0; i < FileAreas.Areas.size(); ++i) {
    HostListItem(std::to_string(i + 1));
    HostSendRaw(FileAreas.Areas[i].title);  // the sysop's text, but shown as data
    HostSend("^C0^M^J");
    if (HostCheckBreak()) break;
  }
  HostSend("^J^X3Select: ^C0");
  long n = 0;
  if (HostAskNumber("", 1, static_cast<long>(FileAreas.Areas.size()), 2, n)) SelectArea(static_cast<int>(n));
  HostSend("^M^J");
}

void ListDescriptions() {
  const std::string path = JoinDirName(FileAreas.DownloadPath, kDescriptionsFile);
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || OwnFiles().HoldsInode(st)) {
    HostSend("^M^J^X1No file descriptions are available!^C0^M^J");
    return;
  }
  HostSend("^X1Search string: ^C0");
  std::string filter = HostReadLine(40);
  if (filter.empty()) filter = "*";
  HostSend("^L^X3File descriptions^M^J" + Underline(17, "^M^J^C0"));
  // Descriptions are callers' text: shown as data, never as markup.
  HostShowFile(path, 18, false, filter);
}

std::string ListEntry(const std::string& name, long long size, bool last_in_line) {
  std::string entry = name;
  const size_t dot = entry.find('.');
  if (dot != std::string::npos)
    while (entry.size() < 12) entry.insert(dot, ".");
  PadRight(entry, 13);
  entry.insert(12, "^X9");
  // Four characters hold up to 999K; larger sizes go up a unit (1024K is
  // 2M as 1024 bytes are 2K), so the columns stay where they are.
  static const char kUnits[] = "KMGTP";
  long long unit = 1024;
  size_t u = 0;
  while (size / unit + 1 > 999 && kUnits[u + 1] != '\0') {
    unit *= 1024;
    ++u;
  }
  std::string sz = std::to_string(size / unit + 1) + kUnits[u];
  PadLeft(sz, 4);
  if (!last_in_line) {
    PadRight(sz, 7);
    sz.insert(6, "^X8");
  }
  return entry + sz;
}

void ListFiles() {
  HostSend("^X1File mask: ^C0");
  std::string mask = ReadName(12, true);
  if (mask.empty()) {
    mask = "*.*";
    HostSend(mask);
  }
  HostSend("^M^J");
  if (!AcceptName(mask, true)) return;
  HostSend("^L^X3Files^M^J" + Underline(5, "^C0^M^J"));
  std::vector<std::string> names;
  std::vector<int64_t> sizes;
  if (!FindInArea(FileAreas.DownloadPath, mask, names, &sizes)) return;
  HostSend("^X8");
  std::string line;
  int in_line = 0, lines = 0;
  bool stopped = false;
  for (size_t i = 0; i < names.size(); ++i) {
    if (Match("XXXXXXXX.*", names[i])) continue;
    line += ListEntry(names[i], sizes[i], in_line == 3);
    if (++in_line == 4) {
      HostSend(line + "^X8^M^J");
      line.clear();
      in_line = 0;
      ++lines;
    }
    if (HostCheckBreak()) {
      stopped = true;
      break;
    }
    if (lines > 20) {
      if (!HostMore()) {
        stopped = true;
        break;
      }
      lines = 0;
    }
  }
  if (!stopped) HostSend(line + "^M^J");
  HostSend("^C0");
}

void TypeFile() {
  HostSend("^X1File name: ^C0");
  const std::string name = ReadName(12, false);
  if (name.empty()) {
    HostSend("^M^J");
    return;
  }
  if (!AcceptName(name, false)) return;
  std::vector<std::string> found;
  if (!FindInArea(FileAreas.DownloadPath, name, found) || found.empty()) {
    HostSend("^M^J^X1File cannot be found!^C0^M^J");
    return;
  }
  HostSend("^L");
  HostShowFile(JoinDirName(FileAreas.DownloadPath, found[0]), 20, false, "");
}

int ChooseHostProtocol() {
  std::vector<int> visible;
  for (size_t i = 0; i < ProtocolTable.Protocols.size(); ++i) {
    const std::string& n = ProtocolTable.Protocols[i].Name;
    if (n.empty() || n.back() != ';') visible.push_back(static_cast<int>(i));
  }
  if (visible.empty()) {
    HostSend("^M^J^X1No Protocols are defined - file transfer not possible!^C0^M^J");
    return 0;
  }
  HostSend("^M^J^X3Which protocol?^C0^M^J^J");
  std::string allowed = "\r";
  for (int i : visible) {
    const ProtocolDef& p = ProtocolTable.Protocols[i];
    HostListItem(std::string(1, p.Hotkey));
    HostSend("^X1");
    HostSendRaw(p.Name);
    HostSend("^C0^M^J");
    allowed.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(p.Hotkey))));
    allowed.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(p.Hotkey))));
  }
  HostSend("^M^J^X3Select: ^C0");
  const char key = static_cast<char>(std::toupper(HostSelectKey(allowed)));
  if (key == '\r') {
    HostSend("^M^J");
    return 0;
  }
  HostSend("^M^J^J");
  for (int i : visible)
    if (std::toupper(static_cast<unsigned char>(ProtocolTable.Protocols[i].Hotkey)) == key) return i + 1;
  return 0;
}

std::string DescriptionLine(const std::string& name, const std::string& description) {
  std::string n = Upper(name);
  const size_t dot = n.find('.');
  if (dot == std::string::npos) {
    PadRight(n, 8);
    n += ".   ";
  } else {
    while (n.size() < 12) n.insert(n.find('.'), " ");
  }
  return " " + n + std::string(8, ' ') + description;
}

std::string AskDescription() {
  HostSend("^M^J^X1Description: ^C0");
  std::string d = HostReadLine(58);
  HostSend("^M^J");
  Trim(d);
  // A line end inside would start a forged entry.
  for (char& c : d)
    if (static_cast<unsigned char>(c) < 32 || c == 127) c = ' ';
  return d;
}

bool WriteDescription(const std::string& name, const std::string& description) {
  if (!dos::AppendFile(kDescriptionsFile, DescriptionLine(name, description) + "\r\n")) {
    HostSystemError("Failed - writing to XXXXXXXX.XXX");
    return false;
  }
  return true;
}

bool AddDescription(const std::string& name) {
  const std::string d = AskDescription();
  return !d.empty() && WriteDescription(name, d);
}

std::vector<std::string> TakeUploads(const std::string& work, const std::string& dest,
                                     std::vector<std::string>* too_long) {
  namespace fs = std::filesystem;
  std::vector<std::string> moved;
  std::error_code ec;
  OwnFiles own;
  for (const auto& e : fs::directory_iterator(work, ec)) {
    const std::string name = e.path().filename().string();
    struct stat st {};
    if (::lstat(e.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !PlainCallerName(name, false))
      continue;
    if (own.Holds(dest, name)) continue;
    // A receiver takes the sender's names: one the listing cannot show is not kept.
    if (!FitsListing(name)) {
      if (too_long) too_long->push_back(name);
      continue;
    }
    // Never replaces: an existing name in any letter case is kept.
    const std::string target = JoinDirName(dest, name);
    if (dos::ResolveCase(target) != target || dos::Exists(target)) continue;
    ::chmod(e.path().c_str(), st.st_mode & 0666 & ~0022);
    // link() fails when the target exists, so a file that appeared meanwhile
    // is not replaced either.
    if (::link(e.path().c_str(), target.c_str()) == 0) moved.push_back(name);
  }
  fs::remove_all(work, ec);
  return moved;
}

namespace {

// What a transfer program sends to stop its peer (ZMODEM's and XMODEM's
// cancel, backspaced out on a terminal that shows it).
constexpr std::string_view kStopPeer = "\x18\x18\x18\x18\x18\x18\x18\x18\x18\x18\b\b\b\b\b\b\b\b\b\b";
constexpr uint64_t kAfterTransferQuietMs = 1000;

// A transfer as its kind's preparation leaves it for the run they share.
struct TransferJob {
  explicit TransferJob(TransferKind k) : kind(k) {}

  TransferKind kind;
  // The caller got as far as choosing a protocol (and so may have started one).
  bool chosen = false;
  const ProtocolDef* protocol = nullptr;
  std::string dir;                 // where the files are
  std::string name;                // the caller's name or mask, the mailbag's name
  std::vector<std::string> found;  // a download's files by their names on disk
  bool priv = false;               // a private upload
  int64_t free = 0;                // an upload's free disk space
  std::string command, program, arguments;
  std::string description;  // an upload's, written once the file has landed
  std::string work;         // the receiver's directory of its own
  bool logoff = false;
};

// A transfer that does not happen: back to the download path.
bool NoTransfer() {
  ChangeBack();
  return false;
}

// The protocol and its command for this direction (the caller's upload is
// the protocol's download).
bool ChooseTransferProtocol(TransferJob& t) {
  const int proto = ChooseHostProtocol();
  if (proto == 0) return NoTransfer();
  t.chosen = true;
  t.protocol = &ProtocolTable.Protocols[proto - 1];
  t.command = t.kind == TransferKind::kUpload ? t.protocol->Download : t.protocol->Upload;
  return true;
}

// The caller's file name or mask; false when it is empty or not a plain name.
bool AskTransferName(TransferJob& t, const char* prompt) {
  HostSend(prompt);
  t.name = ReadName(12, true);
  HostSend("^M^J");
  return !t.name.empty() && AcceptName(t.name, true);
}

bool FindNamed(const TransferJob& t, std::vector<std::string>& found) {
  if (FindInArea(t.dir, t.name, found)) return true;
  HostSend("^M^JInvalid file name or disk access error!^M^J");
  return false;
}

// The protocol's command line with the caller's name in it, split into the
// program and its arguments.
bool BuildTransferCommand(TransferJob& t) {
  FileVariable = t.name;
  Trim(t.command);
  // The command's 129 characters hold it as the caller's name makes it (a
  // mask, as a protocol that expands it would see it).
  std::string checked = t.command;
  if (!SubstituteVariables(checked, 129, SubstituteFor::kCommandLine)) {
    ErrorBox("Variable substitution failed - string length exceeded!");
    return NoTransfer();
  }
  // A mask that several files match goes to the protocol as their names on
  // disk, one word each: the protocol sees no wildcard it would have to expand.
  if (t.found.size() > 1) {
    std::string names;
    for (const std::string& f : t.found) names += (names.empty() ? "" : " ") + ShellQuote(f);
    if (names.size() > kMaskNamesMax) {
      HostSend("^M^J^X1Too many files match - please name fewer!^C0^M^J");
      return NoTransfer();
    }
    t.command = ReplaceFileVariable(t.command, names);
    // The other variables take no more room than they did above.
    if (!SubstituteVariables(t.command, t.command.size() + 129, SubstituteFor::kCommandLine)) {
      ErrorBox("Variable substitution failed - string length exceeded!");
      return NoTransfer();
    }
  } else {
    t.command = checked;
  }
  t.program = t.command;
  if (const size_t sp = t.command.find(' '); sp != std::string::npos) {
    t.program = t.command.substr(0, sp);
    t.arguments = t.command.substr(sp + 1);
  }
  t.program = ProtocolProgramPath(t.program);
  return true;
}

// The mailbag goes from the main path under its MAILBAG.* name, compressed
// first when the board has a BATCH.BAT and the caller asks for it.
bool PrepareMailbag(TransferJob& t) {
  if (!dos::ChangeDir(HostFiles.MainPath)) {
    HostSend("^M^J^X1The Host Main Path is not accessible!^M^J^C0");
    return false;
  }
  if (dos::Exists(JoinDirName(HostFiles.MainPath, "BATCH.BAT")) &&
      HostAskYesNo("Compress the messages? Y/N: "))
    RunHostBatch("BATCH.BAT");
  std::vector<dos::DirEntry> entries;
  if (dos::ListDir(HostFiles.MainPath, entries))
    for (const auto& e : entries)
      if (!e.directory && Match("MAILBAG.*", e.name)) {
        t.name = e.name;
        break;
      }
  if (t.name.empty()) {
    HostSend("^M^J^X1MAILBAG file cannot be found!^M^J^C0");
    return NoTransfer();
  }
  t.dir = HostFiles.MainPath;
  if (!ChooseTransferProtocol(t) || !BuildTransferCommand(t)) return false;
  t.logoff = HostAskYesNo("Log-off after download? Y/N: ");
  HostSend("^M^J^X2Waiting to send ");
  HostSendRaw(t.name);
  HostSend(" ...^C0^M^J");
  dos::ChangeDir(t.dir);
  return true;
}

// A download of the current area's files (a mask sends every file it matches).
bool PrepareDownload(TransferJob& t) {
  if (HasAreas() && HostRestricted(CurrentArea().level)) return false;
  t.dir = FileAreas.DownloadPath;
  if (!ChooseTransferProtocol(t)) return false;
  if (!AskTransferName(t, "^X1File/s to Download: ^C0") || !FindNamed(t, t.found)) return NoTransfer();
  if (t.found.empty()) {
    HostSend("^M^J^X1The file does not exist!^C0^M^J");
    return NoTransfer();
  }
  // A single download goes by the name on disk, a child has no case lookup.
  if (t.found.size() == 1) t.name = t.found[0];
  if (!BuildTransferCommand(t)) return false;
  t.logoff = HostAskYesNo("Log-off after download? Y/N: ");
  HostSend("^M^J^X2Waiting to send...^C0^M^J");
  dos::ChangeDir(t.dir);
  return true;
}

// An upload into the upload directory (or its PRIVATE folder), received in a
// work directory of its own.
bool PrepareUpload(TransferJob& t) {
  t.dir = UploadDirectory();
  if (t.dir.empty() || !dos::ChangeDir(t.dir)) {
    HostSend("^M^J^X1Upload facilities are not available!^M^J^C0");
    return false;
  }
  if (HostAskYesNo("Is this a private upload? Y/N: ")) {
    t.priv = true;
    const std::string p = JoinDirName(t.dir, "PRIVATE");
    if (!dos::ChangeDir(p) && !(dos::MakeDir(p) && dos::ChangeDir(p))) {
      HostSystemError("Failed to access or create PRIVATE directory!");
      return NoTransfer();
    }
    t.dir = p;
  }
  t.free = dos::DiskFree(t.dir);
  if (t.free < 0) {
    HostSystemError("Failed to access disk!");
    return NoTransfer();
  }
  HostSend("^M^J^X2< Disk Free Space: " + std::to_string(t.free) + " bytes >^C0^M^J");
  if (t.free <= FileAreas.UploadReserve) {
    HostSend("^M^J^X1Not enough disk space for an upload!^C0^M^J");
    return NoTransfer();
  }
  if (!ChooseTransferProtocol(t)) return false;
  if (!AskTransferName(t, "^X1File/s to Upload: ^C0")) return NoTransfer();
  // A name of the program's own files would never be kept: told now, before
  // the caller sends it.
  if (IsOwnFile(t.dir, t.name) || !FitsListing(t.name)) {
    HostSend("^M^J^X1Invalid file name!^C0^M^J");
    return NoTransfer();
  }
  std::vector<std::string> found;
  if (!FindNamed(t, found)) return NoTransfer();
  std::vector<dos::DirEntry> all;
  bool exists = false;
  if (dos::ListDir(t.dir, all))
    for (const auto& e : all) exists = exists || Match(t.name, e.name);
  if (exists) {
    HostSend("^M^J^X1File already exists! - use another name.^C0^M^J");
    return NoTransfer();
  }
  if (!BuildTransferCommand(t)) return false;
  // Asked now, written once the file has landed: an upload that fails
  // leaves no line for a file that is not there.
  t.description = AskDescription();
  if (t.description.empty()) return NoTransfer();
  t.logoff = HostAskYesNo("Log-off after upload? Y/N: ");
  HostSend("^M^J^X2Waiting to receive...^C0^M^J");
  // A receiver runs in a fresh directory of its own, so it can neither
  // replace a file nor leave a partial one where callers see it.
  std::string tmpl = JoinDirName(t.dir, ".upload-XXXXXX");
  if (::mkdtemp(tmpl.data()) == nullptr || !dos::ChangeDir(tmpl)) {
    HostSystemError("Failed to access disk!");
    return NoTransfer();
  }
  t.work = tmpl;
  return true;
}

// What the receiver left in its work directory.
void KeepUploads(const TransferJob& t, int status) {
  dos::ChangeDir(t.dir);
  // A receiver that failed or was aborted may have left a partial file:
  // nothing of that run is kept.
  std::vector<std::string> moved, too_long;
  if (status == 0) {
    moved = TakeUploads(t.work, t.dir, &too_long);
  } else {
    std::error_code ec;
    std::filesystem::remove_all(t.work, ec);
  }
  for (const std::string& n : too_long) {
    HostSend("^M^J^X1Not kept, the name is too long: ");
    HostSendRaw(n);
    HostSend("^C0^M^J");
  }
  if (moved.empty()) {
    HostSend("^M^J^X1Nothing was received!^C0^M^J");
  } else {
    std::string named = moved[0];
    for (const std::string& m : moved)
      if (Upper(m) == Upper(t.name)) named = m;
    WriteDescription(named, t.description);
  }
}

// What every kind shares once prepared: the protocol's program, an upload's
// files kept, the log line, and the log-off the caller asked for.
void RunTransfer(const TransferJob& t) {
  // A receiver cannot fill the disk: a file past the free space less the
  // reserve stops it, and a failed receive keeps nothing. Nor does a transfer
  // outlast the call's time: a caller who stalls it is not served for ever.
  uint64_t time_left = 0;
  if (!HostIo.local && HostIo.CallDeadlineMs != 0) {
    const uint64_t now = platform::NowMs();
    time_left = HostIo.CallDeadlineMs > now ? HostIo.CallDeadlineMs - now : 1;
  }
  // And its last bytes (ZMODEM's "OO") reach the caller even when it throws
  // away its terminal's output as it ends.
  struct ChildLimits {
    ChildLimits(int64_t bytes, uint64_t ms) {
      dos::SetChildFileLimit(static_cast<uint64_t>(bytes));
      dos::SetChildTimeLimit(ms);
      dos::SetChildKeepsTerminalOutput(true);
    }
    ~ChildLimits() {
      dos::SetChildFileLimit(0);
      dos::SetChildTimeLimit(0);
      dos::SetChildKeepsTerminalOutput(false);
    }
  } limits(t.work.empty() ? 0 : t.free - FileAreas.UploadReserve, time_left);
  int status = 0;
  if (Match("*.BAT*", t.program))
    status = RunProgram(dos::CommandInterpreter(), ShellQuote(t.program) + " " + t.arguments, "");
  else
    status = RunProgram(t.program, t.arguments, "");
  if (!t.work.empty()) KeepUploads(t, status);
  SoundAlarm(3);
  if (!ChangeBack()) return;
  if (t.kind == TransferKind::kMailbag) PurgeMailbag();
  std::string log = std::string(13, ' ') + "| " + (t.kind == TransferKind::kUpload ? "Upload" : "Download");
  PadRight(log, 50);
  log += std::string(" | [") + t.protocol->Hotkey + "] " + Upper(t.name) + (t.priv ? "  <P>" : "");
  if (HostCall.visible) WriteHostLogLine(log);
  platform::Delay(2000);
  if (t.logoff) {
    HostSend("^M^J^X1Goodbye...^M^J^C0");
    platform::Delay(2000);
    EndCall(true);
  }
}

}  // namespace

void HostTransfer(TransferKind kind) {
  TransferJob t(kind);
  bool ready = false;
  switch (kind) {
    case TransferKind::kMailbag:
      ready = PrepareMailbag(t);
      break;
    case TransferKind::kDownload:
      ready = PrepareDownload(t);
      break;
    case TransferKind::kUpload:
      ready = PrepareUpload(t);
      break;
  }
  if (ready) RunTransfer(t);
  // What the caller's program still sends (the rest of a file the receiver
  // gave up on, a repeated final frame, a start refused before it began) is
  // no command: thrown away until the line is quiet, and a program still
  // sending is told to stop.
  if (t.chosen) HostDiscardUntilQuiet(kAfterTransferQuietMs, kStopPeer);
}

void FilesMenu() {
  for (;;) {
    if (!HasAreas()) {
      if (!HostCall.FilesLogoShown) {
        HostShowDisplayFile(HostFiles.FileLogo);
        HostCall.FilesLogoShown = true;
      }
    } else if (!FileAreas.Shown[FileAreas.Current - 1]) {
      if (!CurrentArea().displayName.empty())
        HostShowDisplayFile(JoinDirName(HostFiles.MainPath, CurrentArea().displayName));
      FileAreas.Shown[FileAreas.Current - 1] = true;
    }
    HostSend("^C0^M^J");
    HostDisplay.AreaTitle = HasAreas() ? CurrentArea().title : "";
    HostDisplay.AreaNumber = HasAreas() ? std::to_string(FileAreas.Current) : "";
    std::string prompt = "^X3FILES";
    if (HasAreas()) prompt += " AREA " + std::to_string(FileAreas.Current);
    prompt += ": ^X6(^X7A,L,W,V,T,U,D,C,?,Q^X6): ";
    HostShowMenu("FILE.MNU", "XFILE.MNU", prompt);
    const char key = static_cast<char>(std::toupper(HostSelectKey("AaLlWwVvTtUuDdCc?Qq")));
    HostSend("^M^J");
    // Area levels hold for everything that shows or sends a file; D checks in
    // HostTransfer, and a level-9 area takes uploads from level 9 only.
    if (HasAreas()) {
      const int level = CurrentArea().level;
      const bool shows = std::string("LWTV").find(key) != std::string::npos;
      if ((shows || (key == 'U' && level == 9)) && HostRestricted(level)) continue;
    }
    switch (key) {
      case 'A': {
        const int before = FileAreas.Current;
        ChooseArea();
        if (HasAreas() && FileAreas.Current != before && FileAreas.Areas[before - 1].showAlways)
          FileAreas.Shown[before - 1] = false;
        break;
      }
      case 'L':
        ListDescriptions();
        break;
      case 'W':
        ListFiles();
        break;
      case 'V':
        ViewArchive();
        break;
      case 'T':
        TypeFile();
        break;
      case 'U':
        HostTransfer(TransferKind::kUpload);
        break;
      case 'D':
        HostTransfer(TransferKind::kDownload);
        break;
      case 'C':
        HostMenuHooks.PageSysop();
        break;
      case '?':
        HostShowHelp("FILE.HLP");
        break;
      case 'Q':
        if (HasAreas() && CurrentArea().showAlways) FileAreas.Shown[FileAreas.Current - 1] = false;
        return;
    }
  }
}

void SelectFirstArea() {
  FileAreas.Shown.fill(false);
  SelectArea(1);
}
