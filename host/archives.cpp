/*
 * Lets a caller look inside an archive of the download area by running outside programs.
 * LoadViewers fills Archives.Viewers; ViewArchive turns the typed name into a file and one of
 * those viewers, runs its list command and keeps what it printed for a menu loop. From the menu,
 * ExtractMember runs the viewer's extract command in an emptied directory and shows the result or
 * adds it to the mailbag. Both commands go through RunViewer, which has ViewerWords split and fill
 * them before anything runs. The viewer list must not change while a view is open, as ViewState
 * points into it.
 */
#include "host/archives.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>

#include "automation/run_program.h"
#include "host/display.h"
#include "host/file_areas.h"
#include "host/host_call.h"
#include "host/host_io.h"
#include "host/mailbag.h"
#include "host/news.h"
#include "platform/child_output.h"
#include "platform/dos.h"
#include "settings/config.h"
#include "util/text.h"

namespace dos = platform::dos;

ArchivesRec Archives;

namespace {

constexpr const char* kListFile = "FILE$$$$.$$$";
constexpr const char* kExtractDir = "PATH$$$$";
constexpr const char* kMemberFile = "MEMBER$$.$$$";
// A filled-in word of a viewer command (an area path and a name fit easily).
constexpr size_t kViewerWordMax = 512;

// The work directory of one look into an archive, outside every area; gone
// however the look ends (Q, a dropped line, the call's time running out).
class ViewWork {
 public:
  // An unset or empty TMPDIR falls back to /tmp. mkdtemp replaces the X's in the string itself and
  // makes a directory only its owner can enter; when it fails, dir_ stays empty and ok() is false.
  ViewWork() {
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/orvantex-view-XXXXXX";
    if (::mkdtemp(tmpl.data()) != nullptr) dir_ = tmpl;
  }
  ~ViewWork() {
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  // A copy would remove the directory while the first object still uses it.
  ViewWork(const ViewWork&) = delete;
  ViewWork& operator=(const ViewWork&) = delete;
  bool ok() const { return !dir_.empty(); }
  std::string In(const std::string& name) const { return dir_ + "/" + name; }

 private:
  std::string dir_;
};

// A slash is not counted here: ViewArchive refuses it separately, while ExtractMember lets it
// through inside a name, as members can lie in subdirectories.
bool HasPathOrWildcard(const std::string& name) {
  return name.find_first_of("*?:\\|<>") != std::string::npos;
}

// Writes a work file (never one a caller can reach; a crash loses nothing).
bool WriteWork(const std::string& path, const std::string& data) {
  dos::File f;
  return f.Create(path) && f.Write(data.data(), data.size()) && f.Close();
}

// The regular file at a relative path under root, reached through
// directories only (no link anywhere on the way).
bool RegularUnder(const std::string& root, const std::string& rel) {
  // For DOCS/A.TXT this tests root/DOCS, which must be a directory, then root/DOCS/A.TXT, which
  // must be a regular file. lstat reports a link as a link, so a link fails either test.
  std::string path = root;
  size_t start = 0;
  while (start <= rel.size()) {
    size_t end = rel.find('/', start);
    if (end == std::string::npos) end = rel.size();
    path += "/" + rel.substr(start, end - start);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return false;
    if (end == rel.size()) return S_ISREG(st.st_mode);
    if (!S_ISDIR(st.st_mode)) return false;
    start = end + 1;
  }
  return false;
}

struct ViewState {
  const ArchiveViewer* viewer = nullptr;
  std::string arcPath;  // the archive's full path on disk
  std::string listing;  // the listing's work file
};

// Runs a filled-in viewer command in dir; false (the caller told) when the
// words do not fit.
bool RunViewer(const std::string& command, const std::string& arc, const std::string& file,
               const std::string& dir, std::string& output, platform::CapturedRun& run) {
  std::vector<std::string> words;
  // A blank command gives no words and is refused too, so RunCaptured gets at least a program
  // name. The true returned below says only that the words fitted, not that the program did its
  // work.
  if (!ViewerWords(command, arc, file, words) || words.empty()) {
    HostSystemError("Variable substitution failed - string length exceeded!");
    return false;
  }
  HostSend("^L^X1Please wait...^M^J^C0");
  run = platform::RunCaptured(words, dir, kViewOutputMax, kViewTimeoutMs, output);
  return true;
}

void ShowListing(const ViewState& v) {
  HostSend("^L");
  // A listing holds names from the archive: shown as plain text only.
  HostShowFile(v.listing, 20, false, "*");
}

// VIEW R (add false) and ! (add true).
void ExtractMember(const ViewState& v, const ViewWork& work, bool add) {
  HostSend("^X1File name: ^C0");
  const std::string name = HostReadLine(12);
  if (name.empty()) {
    HostSend("^M^J");
    return;
  }
  // The search for two dots goes further than PlainMemberName, which would accept A..B; the slash
  // test gives an absolute path this message instead of the next one.
  if (HasPathOrWildcard(name) || name[0] == '/' || name.find("..") != std::string::npos) {
    HostSend("^M^J^X1No paths or wild cards allowed!^M^J^C0");
    return;
  }
  if (!PlainMemberName(name)) {
    HostSend("^M^J^X1Invalid file name!^C0^M^J");
    return;
  }
  HostSend("^M^J");
  const std::string extract_dir = work.In(kExtractDir), member = work.In(kMemberFile);
  std::error_code ec;
  // The same two names serve each pick from the menu, so leftovers go first: an old member could
  // otherwise pass for the one asked for now.
  std::filesystem::remove_all(extract_dir, ec);
  dos::Erase(member);
  if (!dos::MakeDir(extract_dir)) {
    HostSystemError("Failed to change to PATH$$$$ !");
    return;
  }
  std::string output;
  platform::CapturedRun run;
  if (RunViewer(v.viewer->extractCommand, v.arcPath, name, extract_dir, output, run)) {
    // The file either came on standard output or was written where the
    // command ran; a name from the archive is looked for without links.
    std::string found;
    // Any output at all is taken as the member's contents, and the directory is then not searched.
    // With run.cut set neither branch runs, so a partial file is not shown or added to the
    // mailbag.
    if (!output.empty() && !run.cut) {
      if (WriteWork(member, output)) found = member;
    } else if (!run.cut) {
      // The full name is tried before the bare one, for a program that leaves directories out:
      // DOCS/A.TXT may land as A.TXT. Without a slash rfind gives npos, and npos + 1 is 0, so base
      // is the whole name.
      const std::string base = name.substr(name.rfind('/') + 1);
      if (RegularUnder(extract_dir, name))
        found = extract_dir + "/" + name;
      else if (RegularUnder(extract_dir, base))
        found = extract_dir + "/" + base;
      // An extractor that made a hard link to one of ours has found nothing.
      struct stat st {};
      if (!found.empty() && (::lstat(found.c_str(), &st) != 0 || OwnFiles().HoldsInode(st))) found.clear();
    }
    if (run.cut) {
      HostSend("^M^J^X1File is too large!^C0^M^J");
    } else if (found.empty()) {
      HostSend("^M^J^X1File cannot be found!^C0^M^J");
    } else if (!add) {
      HostSend("^L");
      HostShowFile(found, 20, false, "*");
    } else if (AppendToMailbag(found, false)) {
      HostSend("^X1File added to MAILBAG - now " + MailbagSize() + " in size!^M^J^C0");
    }
  }
  // Reached after a failed RunViewer as well, so that a pick does not leave its files to the next.
  dos::Erase(member);
  // remove_all resets ec on success, so the test below sees this removal and not the one at the
  // start.
  std::filesystem::remove_all(extract_dir, ec);
  if (ec || dos::Exists(extract_dir)) HostSystemError("Failed to remove PATH$$$$ !");
}

}  // namespace

void InitArchives() { Archives = ArchivesRec{}; }

// One bad line fails the whole list, and out may then hold the viewers before it, so it must not
// be used on false; LoadViewers parses into a local for that. The line "arc;list %ARC;get %ARC
// %FILE" has its semicolons at 3 and 13 and yields ARC, "list %ARC" and "get %ARC %FILE".
bool ParseViewers(const std::vector<std::string>& lines, std::vector<ArchiveViewer>& out) {
  out.clear();
  for (std::string line : lines) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    Trim(line);
    if (line.empty()) continue;
    // Tested only once a line proves not to be blank, so blank lines after the fifth viewer do no
    // harm while a sixth viewer fails the list.
    if (out.size() >= static_cast<size_t>(kMaxViewers)) return false;
    if (std::count(line.begin(), line.end(), ';') != 2 || !Match("?*;?*;?*", line)) return false;
    const size_t a = line.find(';'), b = line.find(';', a + 1);
    ArchiveViewer v;
    v.ext = Upper(line.substr(0, a));
    v.listCommand = line.substr(a + 1, b - a - 1);
    v.extractCommand = line.substr(b + 1);
    for (std::string* f : {&v.ext, &v.listCommand, &v.extractCommand}) {
      // Trimming can empty a field that was not empty in the line, as in "ARC; ;GET", hence a
      // second test.
      Trim(*f);
      if (f->empty()) return false;
    }
    if (v.ext.size() > kViewerExtMax || v.listCommand.size() > kViewerCommandMax ||
        v.extractCommand.size() > kViewerCommandMax)
      return false;
    out.push_back(v);
  }
  return true;
}

bool LoadViewers() {
  // Cleared before reading, so a missing or faulty file leaves no viewers and ViewArchive says
  // that none are available, rather than going on with an older list.
  Archives.Viewers.clear();
  const std::string path =
      HostFiles.Views.empty() ? JoinDirName(HostFiles.MainPath, "VIEWS.HST") : HostFiles.Views;
  std::vector<std::string> lines;
  std::vector<ArchiveViewer> viewers;
  if (!ReadHostListFile(path, lines) || !ParseViewers(lines, viewers)) return false;
  Archives.Viewers = std::move(viewers);
  return true;
}

bool PlainMemberName(const std::string& name) {
  if (name.empty() || name.size() > 64 || name[0] == '/' || name[0] == '-') return false;
  size_t start = 0;
  // With <= a trailing slash is seen as one more, empty part: for "A/" the second turn starts at
  // 2, the length, and refuses it. A normal last part sets start to the length plus one and ends
  // the loop.
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    const std::string part = name.substr(start, end - start);
    // "." and ".." (and an empty part) lead nowhere good; a part starting
    // with '-' would read as an option.
    if (part.empty() || part == "." || part == ".." || part[0] == '-') return false;
    for (char c : part) {
      const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '.' || c == '_' || c == '-';
      if (!ok) return false;
    }
    start = end + 1;
  }
  return true;
}

// Splits first and substitutes afterwards, so a value with blanks remains one argument: "list
// %ARC" with the name "A B.ARC" gives two words, not three. Quotes have no meaning to the split.
// On false the last word is the one that failed, and the list must not be run.
bool ViewerWords(const std::string& command, const std::string& arc, const std::string& file,
                 std::vector<std::string>& words) {
  words.clear();
  // The values are lent to the substitution through these two globals and put back after the loop,
  // which has no return inside it. Otherwise each command run would change the archive name and
  // FileVariable for the rest of the host.
  const std::string saved_arc = HostDisplay.ArcName, saved_file = FileVariable;
  HostDisplay.ArcName = arc;
  FileVariable = file;
  bool ok = true;
  size_t i = 0;
  while (ok && i < command.size()) {
    while (i < command.size() && (command[i] == ' ' || command[i] == '\t')) ++i;
    const size_t start = i;
    while (i < command.size() && command[i] != ' ' && command[i] != '\t') ++i;
    if (i == start) break;
    std::string w = command.substr(start, i - start);
    ok = SubstituteHostVariables(w, kViewerWordMax);
    words.push_back(w);
  }
  HostDisplay.ArcName = saved_arc;
  FileVariable = saved_file;
  return ok;
}

void ViewArchive() {
  if (Archives.Viewers.empty()) {
    HostSend("^M^J^X1No archive Viewing facilities are available!^M^J^C0");
    return;
  }
  HostSend("^X1Archive name: ^C0");
  std::string name = HostReadLine(12);
  if (name.empty()) {
    HostSend("^M^J");
    return;
  }
  if (HasPathOrWildcard(name) || name.find('/') != std::string::npos) {
    HostSend("^M^J^X1No paths or wild cards allowed!^M^J^C0");
    return;
  }
  const bool dotted = name.find('.') != std::string::npos;
  // A name without a dot may have at most 8 characters, because a viewer's extension is still to
  // be added to it.
  if ((!dotted && name.size() > 8) || !PlainCallerName(name, false)) {
    HostSend("^M^J^X1Invalid file name!^C0^M^J");
    return;
  }
  name = Upper(name);
  HostSend("^M^J");
  const std::string dir = FileAreas.DownloadPath;
  ViewState v;
  std::vector<std::string> found;
  std::string on_disk;
  if (!dotted) {
    // Viewers are tried in list order and the first with a match wins: with ARC before LZH, GAMES
    // finds GAMES.ARC even when GAMES.LZH exists too.
    for (const ArchiveViewer& a : Archives.Viewers) {
      if (!FindInArea(dir, name + "." + a.ext, found)) {
        HostSystemError("Failed to access disk!");
        return;
      }
      if (!found.empty()) {
        v.viewer = &a;
        on_disk = found[0];
        break;
      }
    }
    if (!v.viewer) {
      HostSend("^M^J^X1File does not exist!^M^J^C0");
      return;
    }
  } else {
    if (!FindInArea(dir, name, found)) {
      HostSystemError("Failed to access disk!");
      return;
    }
    if (found.empty()) {
      HostSend("^M^J^X1File does not exist!^M^J^C0");
      return;
    }
    on_disk = found[0];
    // The type is judged after the file was found, so an absent file is reported as absent even
    // when no viewer knows its extension.
    for (const ArchiveViewer& a : Archives.Viewers)
      if (Match("*." + a.ext, name)) {
        v.viewer = &a;
        break;
      }
    if (!v.viewer) {
      HostSend("^M^J^X1Unknown archive type!^M^J^C0");
      return;
    }
  }
  char real[PATH_MAX];
  // The extract command runs inside the work directory, where a path relative to the area would
  // not lead back to the archive, so it is given the absolute one.
  if (::realpath(JoinDirName(dir, on_disk).c_str(), real) == nullptr) {
    HostSystemError("Failed to access disk!");
    return;
  }
  v.arcPath = real;
  // The commands do not use this upper-case form: they get on_disk or arcPath, since the name on
  // disk may be spelled otherwise.
  HostDisplay.ArcName = Upper(on_disk);
  ViewWork work;
  if (!work.ok()) {
    HostSystemError("Failed to access disk!");
    return;
  }
  // Kept in a file so that L can show the listing again without another run of the viewer.
  v.listing = work.In(kListFile);
  std::string output;
  platform::CapturedRun run;
  // Listed where it lies, by its name (a listing shows no path of ours).
  if (!RunViewer(v.viewer->listCommand, on_disk, FileVariable, dir, output, run)) return;
  if (!WriteWork(v.listing, output)) {
    HostSystemError("Failed to access disk!");
    return;
  }
  ShowListing(v);
  for (;;) {
    HostShowMenu("VIEW.MNU", "XVIEW.MNU", "^X3VIEW: ^X6(^X7L,R,!,?,Q^X6): ");
    // Both cases are accepted and folded to capitals, so the switch needs one label per letter.
    const char key = static_cast<char>(std::toupper(HostSelectKey("LlRr!?Qq")));
    HostSend("^M^J");
    switch (key) {
      case 'L':
        ShowListing(v);
        break;
      case 'R':
        ExtractMember(v, work, false);
        break;
      case '!':
        ExtractMember(v, work, true);
        break;
      case '?':
        HostShowHelp("VIEW.HLP");
        break;
      case 'Q':
        return;  // the work directory and its listing go with `work`
    }
  }
}
