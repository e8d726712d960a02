// The download areas of FILES.HST, the FILES menu (area choice, listings,
// description search, typing a file; file_areas.cpp) and the transfers a
// caller starts (transfers.cpp).
//
// Every name a caller gives is outside input: it must be a plain name and is
// looked for only inside the area's directory, never through a link, and the
// program's own files are never listed, typed or sent.
#pragma once

#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

constexpr int kMaxFileAreas = 16;
constexpr size_t kAreaPathMax = 64, kAreaTitleMax = 60, kAreaDisplayMax = 8;
// Uploads land in this folder of the HostUploadPath when that path is one of
// the program's own directories.
constexpr const char* kUploadsFolder = "UPLOADS";
// Room an upload leaves on the disk for the board's own files: with less free
// there is no upload, and a received file may grow to the free space less this.
constexpr int64_t kUploadReserve = 2 * 1024 * 1024;
// The names a download mask may give the protocol: its command line is one
// argument of the command interpreter, which the kernel limits to 128K.
constexpr size_t kMaskNamesMax = 64 * 1024;
// The descriptions file of a download directory.
constexpr const char* kDescriptionsFile = "XXXXXXXX.XXX";

struct FileAreaRec {
  std::string path;  // keeps its case: on POSIX another case is another directory
  int level = 0;
  std::string title;
  std::string displayName;  // upper case, may be empty
  bool showAlways = false;
};

struct FileAreasRec {
  std::vector<FileAreaRec> Areas;
  int Current = 0;  // 1-based; 0 without areas
  std::array<bool, kMaxFileAreas> Shown{};
  std::string DownloadPath;  // the current area's path, or the HostDownloadPath
  int64_t UploadReserve = kUploadReserve;
};
extern FileAreasRec FileAreas;

void InitFileAreas();
// The lines of FILES.HST; false on any line that breaks the rules.
bool ParseFileAreas(const std::vector<std::string>& lines, std::vector<FileAreaRec>& out);
bool LoadFileAreas();
void SelectArea(int n);
// Whether FILES.HST named areas, and the current one (only when it did).
bool HasAreas();
const FileAreaRec& CurrentArea();

// A name a caller may give: letters, digits, '.', '_' and '-', not starting
// with '.' or '-', at most 64 characters; with wildcards also '*' and '?'.
bool PlainCallerName(const std::string& name, bool wildcards);
// A name the caller types, up to max characters; trimmed when asked.
std::string ReadName(size_t max, bool trim);
// HostNoPaths plus the plain-name rule: the caller is told either way.
bool AcceptName(const std::string& name, bool wildcards);
// The program's own files, known by name and by device and inode: a link of
// any kind to one, under any name and wherever the paths point, is one of
// them. Gathered once for a command, which may ask about thousands of files.
class OwnFiles {
 public:
  OwnFiles();
  // The file `name` whose lstat is st.
  bool Holds(const std::string& name, const struct stat& st);
  // By device and inode alone (a name from an archive may be anything).
  bool HoldsInode(const struct stat& st);
  // By name alone when dir holds no such file.
  bool Holds(const std::string& dir, const std::string& name);

 private:
  void ScanOwnDirectories();
  std::set<std::pair<dev_t, ino_t>> ids_;
  bool scanned_ = false;
};
// Whether a file is one the program keeps (OwnFiles, for a single question).
bool IsOwnFile(const std::string& dir, const std::string& name);
// The regular files of dir (no links, no directories, none of the program's
// own) whose names match the plain name or mask, in directory order, with
// their sizes when asked. False when the directory cannot be read.
bool FindInArea(const std::string& dir, const std::string& mask, std::vector<std::string>& names,
                std::vector<int64_t>* sizes = nullptr);

void FilesMenu();
void ChooseArea();
void ListDescriptions();
void ListFiles();
void TypeFile();

enum class TransferKind { kMailbag, kDownload, kUpload };
void HostTransfer(TransferKind kind);
int ChooseHostProtocol();
bool AddDescription(const std::string& name);
// AddDescription in its two steps: the caller's text (control characters
// made spaces; empty abandons the upload), and its line in the current
// directory's descriptions file.
std::string AskDescription();
bool WriteDescription(const std::string& name, const std::string& description);
// The descriptions line for a file name, as AddDescription writes it.
std::string DescriptionLine(const std::string& name, const std::string& description);
// An entry of the W listing: the dotted name and the size.
std::string ListEntry(const std::string& name, long long size, bool last_in_line);

// A name the listing shows whole and the descriptions file lines up: at most
// 8 characters, and at most 3 after one dot.
bool FitsListing(const std::string& name);

// Moves what a receiver left in `work` into `dest`, never replacing a file
// there; links, directories and names that are not plain are dropped, execute
// bits removed, and names that do not fit the listing left in too_long.
// Returns the names moved; work is removed.
std::vector<std::string> TakeUploads(const std::string& work, const std::string& dest,
                                     std::vector<std::string>* too_long = nullptr);

// The start of a call: area 1, every area's banner to be shown again.
void SelectFirstArea();
