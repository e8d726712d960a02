// The dialling directory in memory and its two files, the .DIR file (137-byte
// entries in slot order, no header) and the .LDC file (ten lines of 41 bytes),
// the slot operations of the directory screen, the number an entry dials and
// the dial queue.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "settings/directory_entry.h"

constexpr int kDirectorySlots = 99;
constexpr int kLdCallLines = 10;
constexpr size_t kLdCallField = 41;  // 40 characters and a NUL
constexpr size_t kLdcFileSize = kLdCallLines * kLdCallField;
// A file larger than this is not a directory of this program; reading it all
// would only cost memory.
constexpr int64_t kMaxDirectoryFileSize = 1 << 20;

struct DirectoryRec {
  // Slots 1..99; [0] is never used. Empty slots may lie between used ones.
  std::array<std::unique_ptr<DirectoryEntry>, kDirectorySlots + 1> Slots;
  std::string DirectoryPath;
  std::string LdcPath;
  bool DirectoryChanged = false;
  std::array<std::array<char, kLdCallField>, kLdCallLines> LdCalls{};
  // Records beyond the 99th: there is no slot for them, but they stay in the
  // file when it is written again.
  std::string Surplus;
  // The screen's position, kept between visits.
  int FirstRow = 1, Current = 1, Page = 1, Command = 1;
};
extern DirectoryRec Directory;

// All slots empty, no paths, LD-calls empty, screen position 1, 1, 1.
void InitDirectory();
// Frees every entry (the paths and LD-calls stay).
void FreeDirectory();

// The entry in slot n (1..99), nullptr when empty or out of range.
DirectoryEntry* DirectorySlot(int n);
// The highest used slot, 0 when none.
int LastUsedSlot();

// The LD-calls file name of a directory file: the name up to its first "."
// (of the file part) followed by ".LDC".
std::string LdcNameFor(const std::string& directory_file);

// The character set file of a directory file: the name up to its first "."
// followed by ".CHS". A text file, one line per entry that is not CP437:
// "<record number> UTF-8 <entry name>", record 0 the default entry (Terminal
// Mode's). The name guards against a directory changed by another program:
// a line whose record has another name is not applied.
std::string CharsetNameFor(const std::string& directory_file);

// Reads a directory file into the empty slots 1, 2, ...; false when it cannot
// be opened (silently) or is refused (with a message). A file that does not
// exist still becomes DirectoryPath, so what is entered is saved there.
bool LoadDirectory(const std::string& name);
// Reads LdcPath into the ten lines; a short file fills what it holds.
bool LoadLdCalls();
// Write when needed (a path, DirectoryChanged; no entries left is an empty
// file), through a temporary file. flash: "Directory Updated" after the write.
bool SaveDirectory(bool flash = true);
bool SaveLdCalls();
// For a run that ends without Quit (the terminal closed, SIGTERM, a fatal
// error): writes what changed without a word; on failure the old files stay.
void SaveDirectoryOnExit();

// Resets fields a program can not work with (speeds, frames, terminal types
// outside their lists) to the factory values; true when one was changed.
bool RepairEntry(DirectoryEntry& e);

// Slot operations; each sets DirectoryChanged when it changed something.
// Puts e at slot; a used slot and those after it move down one. False when
// that would push an entry past slot 99.
bool InsertEntry(int slot, const DirectoryEntry& e);
// Frees slot; the entries after it move up one.
void KillEntry(int slot);
// Inserts a copy of from's entry at to.
bool CopyEntry(int from, int to);
// Takes from's entry out and inserts it before the entry shown at to.
bool MoveEntry(int from, int to);

// The line settings as "1200-8-N-1".
std::string LineSettingsText(const DirectoryEntry& e);
// The text of LD-calls line d (0..9).
std::string LdCallText(int d);
// What an entry's Number dials: only "#", ",", "~" and digits are kept; "#d"
// (d a digit) stands for LD-calls line d.
std::string DialNumberText(const DirectoryEntry& e);

// ---- the dial queue ----

constexpr int kQueuePositions = 10;
struct DialQueueRec {
  std::array<int, kQueuePositions + 1> Slot{};  // [1..10]: slot numbers, 0 empty
  int Position = 1;
};
extern DialQueueRec DialQueue;

void ClearQueue();
// Advances (or removes the current entry and stays); the slot at the new
// position, 0 when the queue is empty.
int NextInQueue(bool remove);
// The slot at the current position (0: none).
int QueueCurrent();
// The queued slots, comma separated.
std::string QueueText();

enum class QueueParse { kOk, kEmpty, kInvalidCharacters, kNonExistent };
// Reads a queue text ("3, 7 12") into the queue; every item must be a used
// slot. Items after the tenth are ignored.
QueueParse ParseQueueText(const std::string& text);
extern const char* const kQueueInvalidCharacters;
extern const char* const kQueueNonExistent;
