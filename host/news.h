// The news bulletins of NEWS.HST and the N menu, and the line rules that the
// host's list files (NEWS.HST, DOORS.HST) share.
#pragma once

#include <string>
#include <vector>

constexpr int kMaxBulletins = 16;
constexpr size_t kBulletinNameMax = 12, kBulletinTitleMax = 60;
// Lines of the host's list files are read up to this length.
constexpr size_t kHostListLineMax = 256;

struct Bulletin {
  std::string fileName;  // upper case, in the HostMainPath
  std::string title;
  bool markup = false;  // caret markup and %variables; else shown as it is
};

struct NewsRec {
  std::vector<Bulletin> Bulletins;
};
extern NewsRec News;

void InitNews();

// Reads a host list file (FILES.HST, VIEWS.HST, NEWS.HST, DOORS.HST) into
// lines (one CR before each line end dropped). True with no lines when the
// file is missing; false when it cannot be read or a line is longer than
// kHostListLineMax.
bool ReadHostListFile(const std::string& path, std::vector<std::string>& lines);
// The trimmed ';'-separated fields of a line: exactly `count` of them, each
// holding at least one character before trimming (blanks count).
bool SplitListLine(const std::string& line, size_t count, std::vector<std::string>& fields);

// The lines of NEWS.HST; false on any line that breaks the rules.
bool ParseBulletins(const std::vector<std::string>& lines, std::vector<Bulletin>& out);
bool LoadBulletins();
void NewsMenu();
