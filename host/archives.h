// The archive viewers of VIEWS.HST and the VIEW menu (FILES V): a caller lists
// an archive of the current area, shows one of its files or adds it to the
// mailbag.
//
// A viewer's commands are lists of words run without a shell: %ARC and %FILE
// are each one argument whatever they hold, and what the program prints is
// read from a pipe (bounded in size and time) into a work directory of the
// call, outside the areas, and shown as plain text.
#pragma once

#include <string>
#include <vector>

constexpr int kMaxViewers = 5;
constexpr size_t kViewerExtMax = 3, kViewerCommandMax = 64;
// What a viewer may print (a listing or one file) and how long it may take.
constexpr size_t kViewOutputMax = 1024 * 1024;
constexpr uint64_t kViewTimeoutMs = 30 * 1000;

struct ArchiveViewer {
  std::string ext;  // upper case
  std::string listCommand, extractCommand;
};

struct ArchivesRec {
  std::vector<ArchiveViewer> Viewers;
};
extern ArchivesRec Archives;

void InitArchives();
// The lines of VIEWS.HST; false on any line that breaks the rules.
bool ParseViewers(const std::vector<std::string>& lines, std::vector<ArchiveViewer>& out);
bool LoadViewers();

// A file name inside an archive as a caller may give it: a relative path of
// plain names (no "..", no leading "/" or "-").
bool PlainMemberName(const std::string& name);
// A viewer command as its words, with %ARC, %FILE and the other host
// variables filled in (each value stays inside its word). False when a word
// would grow past its limit.
bool ViewerWords(const std::string& command, const std::string& arc, const std::string& file,
                 std::vector<std::string>& words);

void ViewArchive();
