// The transfers a caller starts from the FILES and MAILBAG menus: the
// protocol, the names, an upload's description, and the protocol's program
// with what it received.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>

#include "automation/protocols.h"
#include "automation/run_program.h"
#include "dialling/logs.h"
#include "dialling/modem.h"
#include "host/display.h"
#include "host/file_areas.h"
#include "host/host_call.h"
#include "host/host_io.h"
#include "host/users.h"
#include "platform/dos.h"
#include "platform/pc.h"
#include "screen/errors.h"
#include "settings/config.h"
#include "settings/directory_entry.h"
#include "util/text.h"

namespace dos = platform::dos;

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
constexpr uint64_t kAfterTransferPauseMs = 2000;  // after the log line, before the menu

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
  // What became of an upload, told once the caller's program has ended (a
  // program still running would take the words as protocol bytes).
  std::vector<std::string> not_kept;  // names too long to keep
  bool nothing_received = false;
  bool told = false;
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
void KeepUploads(TransferJob& t, int status) {
  dos::ChangeDir(t.dir);
  // A receiver that failed or was aborted may have left a partial file:
  // nothing of that run is kept.
  std::vector<std::string> moved;
  if (status == 0) {
    moved = TakeUploads(t.work, t.dir, &t.not_kept);
  } else {
    std::error_code ec;
    std::filesystem::remove_all(t.work, ec);
  }
  if (moved.empty()) {
    t.nothing_received = true;
  } else {
    std::string named = moved[0];
    for (const std::string& m : moved)
      if (Upper(m) == Upper(t.name)) named = m;
    WriteDescription(named, t.description);
  }
}

// Tells the caller what of an upload was not kept.
void TellUploads(TransferJob& t) {
  if (t.told) return;
  t.told = true;
  for (const std::string& n : t.not_kept) {
    HostSend("^M^J^X1Not kept, the name is too long: ");
    HostSendRaw(n);
    HostSend("^C0^M^J");
  }
  if (t.nothing_received) HostSend("^M^J^X1Nothing was received!^C0^M^J");
}

// What every kind shares once prepared: the protocol's program, an upload's
// files kept, the log line, and the log-off the caller asked for.
void RunTransfer(TransferJob& t) {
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
  // A call whose time runs out before the line can be quiet (the pause
  // below and the wait for quiet) would never hear it: it hears now.
  if (!HostIo.local && HostIo.CallDeadlineMs != 0 &&
      platform::NowMs() + kAfterTransferPauseMs + kAfterTransferQuietMs >= HostIo.CallDeadlineMs)
    TellUploads(t);
  SoundAlarm(3);
  if (!ChangeBack()) return;
  if (t.kind == TransferKind::kMailbag) PurgeMailbag();
  std::string log = std::string(13, ' ') + "| " + (t.kind == TransferKind::kUpload ? "Upload" : "Download");
  PadRight(log, 50);
  log += std::string(" | [") + t.protocol->Hotkey + "] " + Upper(t.name) + (t.priv ? "  <P>" : "");
  if (HostCall.visible) WriteHostLogLine(log);
  platform::Delay(kAfterTransferPauseMs);
  if (t.logoff) {
    TellUploads(t);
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
  if (ready) TellUploads(t);
}
