// DOS services on POSIX: files with DOS error codes, directory search, the
// current directory, disk space, the printer and running a command line.
//
// Every operation records its outcome in the last-operation result that the
// error texts read (0 success, else a DOS error code or a critical error).
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

namespace platform::dos {

// DOS error codes (INT 21h extended errors) used by the program's texts.
enum Error : int {
  kOk = 0,
  kInvalidFunction = 1,
  kFileNotFound = 2,
  kPathNotFound = 3,
  kTooManyOpenFiles = 4,
  kAccessDenied = 5,
  kInvalidHandle = 6,
  kInsufficientMemory = 8,
  kInvalidDrive = 15,
  kNoMoreFiles = 18,
  kDiskFull = 240,  // the program's own code for a short write
  // Critical errors (INT 24h), reported as 100 + the critical error code.
  kCritWriteProtected = 100,
  kCritDriveNotReady = 102,
  kCritDataError = 104,
  kCritSeekError = 106,
  kCritSectorNotFound = 108,
  kCritWriteFault = 110,
  kCritReadFault = 111,
  kCritGeneralFailure = 112,
};

// Maps an errno value onto the DOS code the program reports.
int FromErrno(int err);

// The result of the last file or device operation (0 when it succeeded).
int LastResult();
void SetLastResult(int code);

enum class Mode { kRead, kWrite, kReadWrite };

// An open file. Move-only; closes on destruction.
class File {
 public:
  File() = default;
  ~File();
  File(File&& o) noexcept;
  File& operator=(File&& o) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  bool Open(const std::string& path, Mode mode);  // existing file
  bool Create(const std::string& path);           // create or truncate
  // Owner read/write at most (files holding callers' names and words).
  bool RestrictToOwner();
  bool Read(void* buf, size_t n, size_t* got);
  bool Write(const void* buf, size_t n);  // a short write is kDiskFull
  bool Seek(int64_t pos);
  bool SeekEnd();
  int64_t Size();
  bool Truncate();  // at the current position
  bool Sync();
  bool Close();
  bool IsOpen() const { return fd_ >= 0; }
  const std::string& Path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
};

bool Exists(const std::string& path);
bool IsDirectory(const std::string& path);
// Whether both exist and are one file (links followed, any letter case).
bool SameFile(const std::string& a, const std::string& b);
// Whether the file may be run by this user (a directory never).
bool IsExecutable(const std::string& path);
bool Erase(const std::string& path);
// As on DOS, never replaces: an existing `to` (in any letter case) is
// kAccessDenied. Erase it first where replacing is meant.
bool Rename(const std::string& from, const std::string& to);
bool MakeDir(const std::string& path);
bool RemoveDir(const std::string& path);
std::string CurrentDir();
bool ChangeDir(const std::string& path);
int64_t DiskFree(const std::string& path);  // bytes, -1 on failure

// Reads a whole file; false (with LastResult) when it cannot be read.
bool ReadFile(const std::string& path, std::string& out);
// How a file written by WriteFileAtomic gets its permissions when there is
// no old file to take them from.
struct NewFileRights {
  std::string like;  // take them from this file when it exists
  // Files holding passwords: owner read/write only, new or old; a mode
  // that gave others access is narrowed.
  bool owner_only = false;
};
// Writes a whole file through a temporary file in the same directory and a
// rename, so a crash or a full disk leaves the old file whole. The file keeps
// the permissions of the file it replaces.
bool WriteFileAtomic(const std::string& path, const std::string& data, const NewFileRights& rights = {});
// The same for a new file: nothing already under that name (a file, a
// directory, a symbolic link, dangling or not) is ever replaced; `taken` then
// says so.
bool WriteNewFileAtomic(const std::string& path, const std::string& data, bool* taken = nullptr);
// Files holding callers' names and words (messages, their index, the mailbag,
// drop files).
inline const NewFileRights kOwnerOnly{.like = {}, .owner_only = true};
// A file written under a temporary name beside its target and moved into
// place by Commit (after fsync), replacing what was there; until then the
// target is untouched, and a file never committed is removed again.
class AtomicFile {
 public:
  AtomicFile() = default;
  ~AtomicFile() { Discard(); }
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // `path` is used as given (no case fallback). The file gets the mode of
  // the file it will replace, else the usual one for new files.
  bool Create(const std::string& path);
  bool Write(const void* buf, size_t n);  // a short write is kDiskFull
  bool Commit();
  // Removes the temporary file (nothing when there is none).
  void Discard();
  bool IsOpen() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
  std::string target_, temp_;
};

// Appends data and closes the file again (logs).
bool AppendFile(const std::string& path, const std::string& data);

// When `path` does not exist, the existing entry of its directory whose name
// differs only in case (the first in sorted order); else `path` unchanged.
std::string ResolveCase(const std::string& path);

struct DirEntry {
  std::string name;
  bool directory = false;
  int64_t size = 0;
  int64_t mtime = 0;  // seconds since the epoch
};
// Lists a directory (without "." and ".."); false with LastResult on failure.
bool ListDir(const std::string& dir, std::vector<DirEntry>& out);

// Bytes from the system's random source (salts); false when it fails.
bool RandomBytes(void* buf, size_t n);

// The command interpreter: $COMSPEC, else $SHELL, else /bin/sh.
std::string CommandInterpreter();

// Runs a command line through COMSPEC ("$COMSPEC -c line"), the terminal given
// to the child for the duration. Returns the child's exit code, -1 if it could
// not be started.
int RunCommand(const std::string& line);
// Runs args[0] (a path) with args as its arguments and the environment plus
// `env` ("NAME=value" entries, replacing ones of the same name). The caller
// hands the terminal over (FrontEnd::Suspend, Resume); Ctrl+C and the quit key
// typed there reach the child, not this program. Returns the exit code (128 + signal for a
// child killed by one), or -1 with LastResult set when it could not start.
int RunChild(const std::vector<std::string>& args, const std::vector<std::string>& env);
// Every file a child of RunChild writes is held to this many bytes (0: no
// limit); a child that writes past it gets SIGXFSZ. Kept until changed.
void SetChildFileLimit(uint64_t bytes);
// With on, for a child of RunChild a request to discard a terminal's pending
// output (tcflush TCOFLUSH or TCIOFLUSH) succeeds without discarding
// anything: a transfer program on the lent port keeps its last bytes. The
// child cannot gain privileges (set-user-ID) then. Kept until changed.
void SetChildKeepsTerminalOutput(bool on);
// A child of RunChild still running after this many milliseconds (0: no
// limit) gets SIGTERM, and SIGKILL two seconds later. Kept until changed.
void SetChildTimeLimit(uint64_t ms);

// How a child on a terminal of its own is watched while it runs: `present`
// is asked every poll_ms; once it has answered false for longer than
// hang_up_ms in a row, `hang_up` is called (the child's terminal goes), and
// from then on presence no longer counts: absent_ms after the absence
// began, the child's whole process group gets SIGTERM, and SIGKILL after
// grace_ms. A shorter absence is ridden out. `ended` tells afterwards
// whether the watch ended it.
struct ChildWatch {
  std::function<bool()> present;
  std::function<void()> hang_up;
  int poll_ms = 200;
  int hang_up_ms = 3000;
  int absent_ms = 3000;
  int grace_ms = 2000;
  bool ended = false;
};
// Runs args[0] as the leader of a session and process group of its own whose
// controlling terminal, standard input, output and error are the terminal
// `tty`, set first to the mode a terminal starts in (line editing, echo, CR
// read as a line end, a line end sent as CR LF). The local terminal stays
// ours. Waits in poll(). A keeper process between us and the child is its
// subreaper: when the child ends, or the watch gives up on it, everything it
// started is ended too, also what left its group or session (a shell's
// background job, setsid, a double fork). Returns as RunChild does.
int RunChildOnTerminal(const std::vector<std::string>& args, const std::vector<std::string>& env,
                       const std::string& tty, ChildWatch& watch);

// The printer: bytes go through a pipe to the print command of
// ORVANTEX_PRINTER (lpr when the variable is absent), started on first use.
// A missing or failing command is the critical write fault ("Printer not
// responding"). Writing never blocks: text waits in a bounded buffer and goes
// on in blocks (or at a line end); a command that takes nothing for a few
// seconds, or falls a whole buffer behind, is ended and the write fails.
bool PrinterWrite(const std::string& data);
// Ends the print job (the command sees end of input once it has taken what
// waits); false when it failed or stopped taking.
bool ClosePrinter();
// How long a print command may take nothing (tests shorten it).
void SetPrinterStallMs(uint64_t ms);

// In a child between fork and exec: these signals back to their default
// action (we catch or ignore them) and none blocked. Async-signal-safe.
void DefaultSignalsForChild(std::initializer_list<int> signals);

// Test faults: every write operation (File::Write, Truncate, WriteFileAtomic,
// AppendFile) fails with this code until it is turned off with 0.
void InjectWriteError(int code);
// The code InjectWriteError set (kOk when none), for writers of their own.
int InjectedWriteError();

}  // namespace platform::dos
