// The news bulletins and the N menu.
#include "host/news.h"

#include <algorithm>

#include "host/display.h"
#include "host/host_call.h"
#include "host/host_io.h"
#include "host/mailbag.h"
#include "platform/dos.h"
#include "settings/config.h"
#include "util/text.h"

namespace dos = platform::dos;

// Menu numbers are 1-based positions in this list. It is filled by LoadBulletins only after the
// whole news file has parsed, so it never holds half a file.
NewsRec News;

namespace {

// Byte 196 is the horizontal line of the PC character set; callers without ANSI get dashes. The 14
// passed by ListBulletins is the length of "News Bulletins".
std::string Underline(int n) {
  return HostIo.ansi ? std::string(n, static_cast<char>(196)) + "^C0^M^J^J"
                     : std::string(n, '-') + "^C0^M^J^J";
}

// A bulletin names a file of the HostMainPath, nothing beside or above it.
bool PlainBulletinName(const std::string& name) {
  // "." and ".." contain no separator, so they need their own test: joined to the path they would
  // name directories.
  return !name.empty() && name.size() <= kBulletinNameMax && name.find('/') == std::string::npos &&
         name.find('\\') == std::string::npos && name != "." && name != "..";
}

// Titles go out raw because they come from the file, and a caret in one must not act as markup.
// The numbers match the range AskBulletin accepts.
void ListBulletins() {
  HostSend("^L^X3News Bulletins^M^J" + Underline(14));
  for (size_t i = 0; i < News.Bulletins.size(); ++i) {
    HostListItem(std::to_string(i + 1));
    HostSendRaw(News.Bulletins[i].title);
    HostSend("^C0^M^J");
    if (HostCheckBreak()) break;
  }
}

// The number handed back counts from 1, so callers index with n - 1. With no bulletins the range
// would be 1 to 0; NewsMenu returns before that can happen.
bool AskBulletin(const std::string& prompt, long& n) {
  return HostAskNumber(prompt, 1, static_cast<long>(News.Bulletins.size()), 2, n);
}

}  // namespace

void InitNews() { News = NewsRec{}; }

bool ReadHostListFile(const std::string& path, std::vector<std::string>& lines) {
  lines.clear();
  // Exists also answers false when the lookup itself fails; the last result tells a missing file,
  // which is fine, from a real error.
  if (!dos::Exists(path)) return dos::LastResult() == dos::kOk || dos::LastResult() == dos::kFileNotFound;
  std::string text;
  if (!dos::ReadFile(path, text)) return false;
  size_t start = 0;
  // Runs one step past the end so that a last line without a newline is kept. Text ending in a
  // newline yields one more, empty line: "a\n" gives "a" and "".
  for (size_t i = 0; i <= text.size(); ++i)
    if (i == text.size() || text[i] == '\n') {
      std::string line = text.substr(start, i - start);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.size() > kHostListLineMax) return false;
      lines.push_back(std::move(line));
      start = i + 1;
    }
  return true;
}

bool SplitListLine(const std::string& line, size_t count, std::vector<std::string>& fields) {
  fields.clear();
  if (static_cast<size_t>(std::count(line.begin(), line.end(), ';')) != count - 1) return false;
  size_t start = 0;
  for (size_t i = 0; i <= line.size(); ++i)
    if (i == line.size() || line[i] == ';') {
      // Tested before trimming, so "a;;b" is refused while "a; ;b" passes with an empty middle
      // field.
      if (i == start) return false;
      fields.push_back(line.substr(start, i - start));
      Trim(fields.back());
      start = i + 1;
    }
  return true;
}

bool ParseBulletins(const std::vector<std::string>& lines, std::vector<Bulletin>& out) {
  out.clear();
  for (std::string line : lines) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    Trim(line);
    if (line.empty()) continue;
    // Blank lines were skipped above and do not count; one bulletin too many rejects the whole
    // file.
    if (out.size() >= static_cast<size_t>(kMaxBulletins)) return false;
    // A flag of blanks counts as N, also when trimming the line took them.
    if (line.back() == ';') line += ' ';
    std::vector<std::string> f;
    // "A.TXT;Hello;" arrives here as "A.TXT;Hello; " and gives three fields, the last one empty,
    // which means no markup.
    if (!SplitListLine(line, 3, f)) return false;
    Bulletin b;
    b.fileName = f[0];
    UpperCase(b.fileName);
    if (!PlainBulletinName(b.fileName)) return false;
    b.title = f[1];
    // A title of blanks passes SplitListLine but is empty after its trim, hence the test here.
    if (b.title.empty() || b.title.size() > kBulletinTitleMax) return false;
    UpperCase(f[2]);
    if (f[2] != "" && f[2] != "Y" && f[2] != "N") return false;
    b.markup = f[2] == "Y";
    out.push_back(std::move(b));
  }
  return true;
}

bool LoadBulletins() {
  // Cleared first, so a failed load leaves no bulletins rather than the old ones. A missing file
  // counts as success with an empty list.
  News.Bulletins.clear();
  const std::string path =
      HostFiles.News.empty() ? JoinDirName(HostFiles.MainPath, "NEWS.HST") : HostFiles.News;
  std::vector<std::string> lines;
  std::vector<Bulletin> bulletins;
  if (!ReadHostListFile(path, lines) || !ParseBulletins(lines, bulletins)) return false;
  News.Bulletins = std::move(bulletins);
  return true;
}

void NewsMenu() {
  // The commands below rely on a list with at least one entry, both for the number range and for
  // indexing.
  if (News.Bulletins.empty()) {
    HostSend("^M^J^X1No News bulletins available!^C0^M^J");
    return;
  }
  ListBulletins();
  HostMenuDef menu;
  menu.Menu = "NEWS.MNU";
  menu.ExpertMenu = "XNEWS.MNU";
  menu.Help = "NEWS.HLP";
  menu.Prompt = "^X3NEWS: ^X6(^X7R,L,!,?,Q^X6): ";
  // A command returns true to stay in the menu and false to leave it, which only Q does. A
  // cancelled number question also stays.
  menu.Keys = {
      {'R',
       [] {
         long n = 0;
         if (AskBulletin("Read Bulletin No: ", n)) {
           const Bulletin& b = News.Bulletins[n - 1];
           HostSend("^L");
           HostShowFile(JoinDirName(HostFiles.MainPath, b.fileName), 20, b.markup, "");
         }
         return true;
       }},
      {'!',
       [] {
         long n = 0;
         if (!AskBulletin("Bulletin No: ", n)) return true;
         const Bulletin& b = News.Bulletins[n - 1];
         if (AppendToMailbag(JoinDirName(HostFiles.MainPath, b.fileName), b.markup))
           HostSend("^X1Bulletin added to MAILBAG - now " + MailbagSize() + " in size!^M^J^C0");
         return true;
       }},
      {'L',
       [] {
         ListBulletins();
         return true;
       }},
      {'Q', [] { return false; }},
  };
  RunHostMenu(menu);
}
