// The download areas and the FILES menu: choosing an area, the listings, the
// description search and typing a file (the transfers are in transfers.cpp).
#include "host/file_areas.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include "automation/protocols.h"
#include "host/archives.h"
#include "host/display.h"
#include "host/host_call.h"
#include "host/host_io.h"
#include "host/news.h"
#include "host/users.h"
#include "platform/dos.h"
#include "platform/pc.h"
#include "settings/config.h"
#include "settings/directory_entry.h"
#include "util/text.h"

namespace dos = platform::dos;

FileAreasRec FileAreas;

bool HasAreas() { return !FileAreas.Areas.empty(); }

const FileAreaRec& CurrentArea() { return FileAreas.Areas[FileAreas.Current - 1]; }

namespace {

std::string Underline(int n, const std::string& tail) {
  return (HostIo.ansi ? std::string(n, static_cast<char>(196)) : std::string(n, '-')) + tail;
}

// The program's files and the board's, wherever the configuration put them.
std::vector<std::string> OwnPaths() {
  std::vector<std::string> paths = OwnFilePaths();
  paths.insert(paths.end(), {HostFiles.Users, HostFiles.MessageIndex, HostFiles.News, HostFiles.Doors,
                             HostFiles.Views, HostFiles.Mailbag, HostFiles.FileAreas});
  return paths;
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
      if (IsOwnFileName(e->d_name) && ::fstatat(::dirfd(h), e->d_name, &st, 0) == 0 && S_ISREG(st.st_mode))
        ids_.insert({st.st_dev, st.st_ino});
    ::closedir(h);
  }
}

bool OwnFiles::Holds(const std::string& name, const struct stat& st) { return IsOwnFileName(name) || HoldsInode(st); }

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
  if (::lstat(path.c_str(), &st) != 0) return IsOwnFileName(name);
  if (S_ISLNK(st.st_mode) && ::stat(path.c_str(), &st) != 0) return IsOwnFileName(name);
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
