// DOS services: files with DOS error codes, names and directories, whole
// files and atomic files.
#include "platform/dos.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/dos_result.h"

namespace platform::dos {
namespace {

// The last operation's outcome, and a write fault a test asked for.
struct DosState {
  // Written by Ok and Fail, so it describes only the latest operation that reports through them.
  int last_result = kOk;
  // While this is not kOk, every WriteAll and Truncate on an open file fails with it; it stays set
  // until InjectWriteError(kOk).
  int injected_write_error = kOk;
};

// One record serves the whole process. A caller that wants an error code must read it before the
// next operation overwrites it.
DosState& S() {
  static DosState s;
  return s;
}

}  // namespace

bool Ok() {
  S().last_result = kOk;
  return true;
}

// Returns false so that a caller can record the code and leave in one statement, as Ok does with
// true.
bool Fail(int code) {
  S().last_result = code;
  return false;
}

// Must run before any other system call that could change errno.
bool FailErrno() { return Fail(FromErrno(errno)); }

namespace {

std::string DirName(const std::string& path);

// DOS tells a missing file (2) from a missing directory on its way (3).
bool FailPath(const std::string& path) {
  // Only ENOENT needs the second look. With X missing, X/A.TXT gives kPathNotFound; with X
  // present, it falls through to the table and gives kFileNotFound.
  if (errno == ENOENT) {
    struct stat st;
    const std::string dir = DirName(path);
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return Fail(kPathNotFound);
  }
  return FailErrno();
}

// EIO depends on the direction of the transfer.
bool FailIo(bool writing) {
  // FromErrno cannot know the direction and would turn EIO into kCritGeneralFailure, so it is
  // caught here first.
  if (errno == EIO) return Fail(writing ? kCritWriteFault : kCritReadFault);
  if (errno == ENOSPC || errno == EDQUOT) return Fail(kDiskFull);
  return FailErrno();
}

// A backslash typed by the user means a directory separator here.
std::string Native(const std::string& path) {
  std::string p = path;
  std::replace(p.begin(), p.end(), '\\', '/');
  return p;
}

// Uses lstat, so a symbolic link that points nowhere still counts as a name that is taken.
bool PathExists(const std::string& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

std::string Lower(std::string s) {
  // Folds ASCII letters only, whatever the locale; bytes from 80h up must match exactly.
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// The entry of dir whose name equals name ignoring case, first in sorted
// order; empty when there is none.
std::string FindCaseless(const std::string& dir, const std::string& name) {
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return {};
  const std::string want = Lower(name);
  std::string best;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    // readdir gives no fixed order, so the smallest name in byte order is kept. With README and
    // Readme both present, a search for readme gives README.
    if (Lower(n) == want && (best.empty() || n < best)) best = n;
  }
  ::closedir(d);
  return best;
}

// Applies the case fallback, then the path as the OS uses it.
std::string Resolved(const std::string& path) { return ResolveCase(Native(path)); }

int OpenFlags(Mode mode) {
  switch (mode) {
    case Mode::kRead:
      return O_RDONLY;
    case Mode::kWrite:
      return O_WRONLY;
    case Mode::kReadWrite:
      return O_RDWR;
  }
  return O_RDONLY;
}

mode_t NewFileMode() {
  // The umask can only be read by setting it, so it is set, put back at once and remembered; a
  // later change is not noticed. A umask of 022 gives 0644. Temporary files need this because
  // mkostemp creates them with 0600.
  static const mode_t mode = [] {
    mode_t mask = ::umask(0);
    ::umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
  }();
  return mode;
}

bool WriteAll(int fd, const void* buf, size_t n) {
  // Checked before the first byte, so an injected fault leaves the file untouched and even an
  // empty write fails.
  if (S().injected_write_error != kOk) return Fail(S().injected_write_error);
  const char* p = static_cast<const char*>(buf);
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return FailIo(true);
    }
    // Without this a write that makes no progress would loop forever.
    if (w == 0) return Fail(kDiskFull);
    p += w;
    n -= static_cast<size_t>(w);
  }
  return Ok();
}

// A.TXT gives ".", /A.TXT gives "/" and X/A.TXT gives X, so the result can always be opened as a
// directory name.
std::string DirName(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Syncing the directory makes a finished rename or link itself last through a crash. It is best
// effort: failures are ignored and the last result is left alone.
void SyncDir(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

// A new hidden file beside `target` in its directory `dir`, for writing the
// whole of it before it takes the target's place; its path goes to `temp`.
int OpenTempBeside(const std::string& target, const std::string& dir, std::string& temp) {
  // For X/FILE.DAT the pattern is X/.FILE.DAT.XXXXXX, and mkostemp fills in the last six
  // characters in place. It has to be the same directory because rename and link do not work
  // across file systems. On failure -1 is returned with errno left for the caller.
  const size_t slash = target.rfind('/');
  const std::string base = target.substr(slash == std::string::npos ? 0 : slash + 1);
  temp = (dir == "/" ? std::string("/") : dir + "/") + "." + base + ".XXXXXX";
  return ::mkostemp(temp.data(), O_CLOEXEC);
}

}  // namespace

// Many errno values fold into one DOS code, so a caller that must tell them apart has to look at
// errno itself, as WriteNewFileAtomic does for EEXIST.
int FromErrno(int err) {
  switch (err) {
    case 0:
      return kOk;
    case ENOENT:
      return kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return kPathNotFound;
    case EMFILE:
    case ENFILE:
      return kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EEXIST:
    case EISDIR:
    case ENOTEMPTY:
    case EBUSY:
    case EXDEV:
    case ETXTBSY:
      return kAccessDenied;
    case EBADF:
      return kInvalidHandle;
    case ENOMEM:
      return kInsufficientMemory;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return kDiskFull;
    case EROFS:
      return kCritWriteProtected;
    case ENXIO:
    case ENODEV:
    case ENOMEDIUM:
      return kCritDriveNotReady;
    case EIO:
      return kCritGeneralFailure;
    case EINVAL:
    case ENOSYS:
      return kInvalidFunction;
    default:
      return kCritGeneralFailure;
  }
}

int LastResult() { return S().last_result; }
void SetLastResult(int code) { S().last_result = code; }
void InjectWriteError(int code) { S().injected_write_error = code; }
int InjectedWriteError() { return S().injected_write_error; }

// --- File ---

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

// The source is left with -1, so its destructor does not close the descriptor that now belongs
// here.
File::File(File&& o) noexcept : fd_(o.fd_), path_(std::move(o.path_)) { o.fd_ = -1; }

File& File::operator=(File&& o) noexcept {
  // Without this test, assigning a file to itself would close its own descriptor and then lose it.
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    path_ = std::move(o.path_);
    o.fd_ = -1;
  }
  return *this;
}

bool File::Open(const std::string& path, Mode mode) {
  if (fd_ >= 0) Close();
  const std::string p = Resolved(path);
  int fd = ::open(p.c_str(), OpenFlags(mode) | O_CLOEXEC);
  if (fd < 0) return FailPath(p);
  struct stat st;
  // The system lets a directory be opened for reading, so it is turned away here, with the code
  // that EISDIR gives when opening one for writing.
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return Fail(kAccessDenied);
  }
  fd_ = fd;
  path_ = p;
  return Ok();
}

bool File::Create(const std::string& path) {
  if (fd_ >= 0) Close();
  const std::string p = Resolved(path);
  // The case fallback applies here too: creating readme.txt where only README.TXT exists empties
  // README.TXT and keeps its name.
  int fd = ::open(p.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return FailPath(p);
  fd_ = fd;
  path_ = p;
  return Ok();
}

bool File::RestrictToOwner() {
  struct stat st;
  if (fd_ < 0) return Fail(kInvalidHandle);
  // Keeps only the owner's read and write bits the file already has: 0644 becomes 0600 and 0444
  // becomes 0400.
  if (::fstat(fd_, &st) != 0 || ::fchmod(fd_, st.st_mode & (S_IRUSR | S_IWUSR)) != 0) return FailIo(true);
  return Ok();
}

// Keeps reading until n bytes have arrived or the file ends. A short read at the end is a success,
// so the caller must look at got; after an error got still tells how many bytes came in.
bool File::Read(void* buf, size_t n, size_t* got) {
  size_t total = 0;
  if (got) *got = 0;
  if (fd_ < 0) return Fail(kInvalidHandle);
  char* p = static_cast<char*>(buf);
  while (total < n) {
    ssize_t r = ::read(fd_, p + total, n - total);
    if (r < 0) {
      if (errno == EINTR) continue;
      if (got) *got = total;
      return FailIo(false);
    }
    if (r == 0) break;
    total += static_cast<size_t>(r);
  }
  if (got) *got = total;
  return Ok();
}

bool File::Write(const void* buf, size_t n) {
  if (fd_ < 0) return Fail(kInvalidHandle);
  return WriteAll(fd_, buf, n);
}

bool File::Seek(int64_t pos) {
  if (fd_ < 0) return Fail(kInvalidHandle);
  if (::lseek(fd_, static_cast<off_t>(pos), SEEK_SET) < 0) return Fail(kCritSeekError);
  return Ok();
}

bool File::SeekEnd() {
  if (fd_ < 0) return Fail(kInvalidHandle);
  if (::lseek(fd_, 0, SEEK_END) < 0) return Fail(kCritSeekError);
  return Ok();
}

// Returns -1 on failure with the code in the last result. The file position does not move.
int64_t File::Size() {
  if (fd_ < 0) {
    Fail(kInvalidHandle);
    return -1;
  }
  struct stat st;
  if (::fstat(fd_, &st) != 0) {
    FailErrno();
    return -1;
  }
  Ok();
  return static_cast<int64_t>(st.st_size);
}

// Cuts at the current position, so the caller seeks first: a 100-byte file at position 40 keeps 40
// bytes. A position past the end lengthens the file instead.
bool File::Truncate() {
  if (fd_ < 0) return Fail(kInvalidHandle);
  if (S().injected_write_error != kOk) return Fail(S().injected_write_error);
  off_t pos = ::lseek(fd_, 0, SEEK_CUR);
  if (pos < 0 || ::ftruncate(fd_, pos) != 0) return FailIo(true);
  return Ok();
}

bool File::Sync() {
  if (fd_ < 0) return Fail(kInvalidHandle);
  // EINVAL and EROFS mean this file cannot be synced at all, which is not counted as a failed
  // write.
  if (::fsync(fd_) != 0 && errno != EINVAL && errno != EROFS) return FailIo(true);
  return Ok();
}

bool File::Close() {
  if (fd_ < 0) return Fail(kInvalidHandle);
  int rc = ::close(fd_);
  // The descriptor is given up whatever close returned. Linux frees it even on an error, and
  // closing again could hit a number already reused.
  fd_ = -1;
  if (rc != 0 && errno != EINTR) return FailIo(true);
  return Ok();
}

// --- Names and directories ---

bool Exists(const std::string& path) {
  struct stat st;
  const std::string p = Resolved(path);
  // Follows links, unlike PathExists, so a link to nowhere does not exist here. Directories count
  // as existing.
  if (::stat(p.c_str(), &st) != 0) return FailPath(p);
  return Ok();
}

bool IsExecutable(const std::string& path) {
  struct stat st;
  // Takes the path exactly as given, without backslash or case handling, and leaves the last
  // result alone.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  // Compares device and inode, so two links to one file are the same. A path that cannot be read
  // gives false, and the last result is not set.
  return ::stat(Resolved(a).c_str(), &sa) == 0 && ::stat(Resolved(b).c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  const std::string p = Resolved(path);
  if (::stat(p.c_str(), &st) != 0) return FailPath(p);
  // A false return has two meanings: with kOk as last result the path exists but is no directory,
  // otherwise the lookup failed.
  Ok();
  return S_ISDIR(st.st_mode);
}

bool Erase(const std::string& path) {
  const std::string p = Resolved(path);
  struct stat st;
  // lstat sees a link to a directory as a link, so the link itself is removed and not refused.
  if (::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return Fail(kAccessDenied);
  if (::unlink(p.c_str()) != 0) return FailErrno();
  return Ok();
}

bool Rename(const std::string& from, const std::string& to) {
  const std::string f = Resolved(from);
  // The new name gets no case fallback, so the file ends up with the spelling the caller asked
  // for.
  const std::string t = Native(to);
  // As on DOS, a rename never replaces an existing file; the program erases
  // first where it means to replace.
  if (!PathExists(f)) return Fail(kFileNotFound);
  const std::string existing = ResolveCase(t);
  // A change of case alone is allowed: for readme.txt to README.TXT the fallback finds readme.txt
  // itself, which equals f.
  if (existing != f && PathExists(existing)) return Fail(kAccessDenied);
  if (::rename(f.c_str(), t.c_str()) != 0) return FailErrno();
  return Ok();
}

bool MakeDir(const std::string& path) {
  // An existing name gives kAccessDenied, by way of EEXIST.
  if (::mkdir(Native(path).c_str(), 0777) != 0) return FailErrno();
  return Ok();
}

bool RemoveDir(const std::string& path) {
  if (::rmdir(Resolved(path).c_str()) != 0) return FailErrno();
  return Ok();
}

std::string CurrentDir() {
  std::string buf(4096, '\0');
  // A path too long for the buffer fails with ERANGE, which the table turns into
  // kCritGeneralFailure, and an empty string comes back.
  if (!::getcwd(buf.data(), buf.size())) {
    FailErrno();
    return {};
  }
  buf.resize(std::strlen(buf.c_str()));
  Ok();
  return buf;
}

bool ChangeDir(const std::string& path) {
  const std::string p = Resolved(path);
  // The missing name is itself a directory, so ENOENT becomes kPathNotFound and not the table's
  // kFileNotFound.
  if (::chdir(p.c_str()) != 0) return errno == ENOENT ? Fail(kPathNotFound) : FailErrno();
  return Ok();
}

int64_t DiskFree(const std::string& path) {
  struct statvfs vfs;
  if (::statvfs(Resolved(path).c_str(), &vfs) != 0) {
    FailErrno();
    return -1;
  }
  Ok();
  // f_bavail counts what ordinary users may still use, in units of f_frsize: 1000 blocks of 4096
  // bytes give 4096000.
  return static_cast<int64_t>(vfs.f_bavail) * static_cast<int64_t>(vfs.f_frsize);
}

std::string ResolveCase(const std::string& path_in) {
  const std::string path = Native(path_in);
  // An exact match wins, so the directory searches below run only when the path as written is
  // missing.
  if (path.empty() || PathExists(path)) return path;
  // Walk the components, keeping each one that exists as written and
  // replacing a missing one by its case-insensitive match.
  std::string out;
  size_t pos = 0;
  if (path[0] == '/') {
    out = "/";
    pos = 1;
  }
  // With DOCS/README.TXT on disk, docs/readme.txt grows as DOCS/ and then DOCS/README.TXT. The
  // test allows pos to equal the size, so a path ending in a slash gets one last empty component
  // and stops there.
  while (pos <= path.size()) {
    size_t slash = path.find('/', pos);
    std::string comp = path.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
    const bool last = slash == std::string::npos;
    if (!comp.empty()) {
      std::string candidate = out + comp;
      if (!PathExists(candidate) && comp != "." && comp != "..") {
        std::string match = FindCaseless(out.empty() ? "." : out, comp);
        if (match.empty()) return path;  // nothing to fall back to
        candidate = out + match;
      }
      out = candidate;
      if (!last) out += '/';
    } else if (!last && !out.empty() && out.back() != '/') {
      out += '/';
    }
    if (last) break;
    pos = slash + 1;
  }
  return out;
}

bool ListDir(const std::string& dir, std::vector<DirEntry>& out) {
  out.clear();
  const std::string d = Resolved(dir.empty() ? std::string(".") : dir);
  DIR* h = ::opendir(d.c_str());
  if (!h) return errno == ENOENT ? Fail(kPathNotFound) : FailErrno();
  while (dirent* e = ::readdir(h)) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    DirEntry entry;
    entry.name = n;
    struct stat st;
    std::string full = d;
    if (full.empty() || full.back() != '/') full += '/';
    full += n;
    // An entry that cannot be examined, such as a link to nowhere, stays in the list with the
    // default values of DirEntry.
    if (::stat(full.c_str(), &st) == 0) {
      entry.directory = S_ISDIR(st.st_mode);
      entry.size = static_cast<int64_t>(st.st_size);
      entry.mtime = static_cast<int64_t>(st.st_mtime);
    }
    out.push_back(std::move(entry));
  }
  ::closedir(h);
  // Byte order, so B.TXT comes before a.txt; readdir itself promises no order.
  std::sort(out.begin(), out.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return Ok();
}

// --- Whole files ---

bool ReadFile(const std::string& path, std::string& out) {
  out.clear();
  File f;
  if (!f.Open(path, Mode::kRead)) return false;
  char buf[65536];
  for (;;) {
    size_t got = 0;
    // On an error out keeps what was read so far, and the destructor closes the file without
    // touching the recorded code.
    if (!f.Read(buf, sizeof buf, &got)) return false;
    if (got == 0) break;
    out.append(buf, got);
  }
  return f.Close();
}

bool WriteFileAtomic(const std::string& path, const std::string& data, const NewFileRights& rights) {
  const std::string target = Resolved(path);
  const std::string dir = DirName(target);
  std::string tmpl;
  int fd = OpenTempBeside(target, dir, tmpl);
  if (fd < 0) return FailPath(tmpl);
  // Keep the permissions of the file being replaced.
  struct stat st;
  mode_t mode = rights.owner_only ? (NewFileMode() & 0600) : NewFileMode();
  // The rights come from the file being replaced, else from rights.like, else from the umask.
  // owner_only then only takes bits away: an old 0644 ends as 0600.
  if (::stat(target.c_str(), &st) == 0 ||
      (!rights.like.empty() && ::stat(Resolved(rights.like).c_str(), &st) == 0))
    mode = st.st_mode & 07777;
  if (rights.owner_only) mode &= S_IRUSR | S_IWUSR;
  ::fchmod(fd, mode);
  bool ok = WriteAll(fd, data.data(), data.size());
  // The data must reach the disk before the rename, or a crash could leave the target's name on an
  // incomplete file. EINVAL means the file system cannot sync this file.
  if (ok && ::fsync(fd) != 0 && errno != EINVAL) ok = FailIo(true);
  if (::close(fd) != 0 && ok) ok = FailIo(true);
  if (ok && ::rename(tmpl.c_str(), target.c_str()) != 0) ok = FailErrno();
  if (!ok) {
    ::unlink(tmpl.c_str());  // the error code stays the one that failed
    return false;
  }
  SyncDir(dir);
  return Ok();
}

bool WriteNewFileAtomic(const std::string& path, const std::string& data, bool* taken) {
  if (taken) *taken = false;
  // Through the case fallback, LOG.TXT on disk also makes log.txt a taken name.
  const std::string target = Resolved(path);
  const std::string dir = DirName(target);
  std::string tmpl;
  int fd = OpenTempBeside(target, dir, tmpl);
  if (fd < 0) return FailPath(tmpl);
  ::fchmod(fd, NewFileMode());
  bool ok = WriteAll(fd, data.data(), data.size());
  if (ok && ::fsync(fd) != 0 && errno != EINVAL) ok = FailIo(true);
  if (::close(fd) != 0 && ok) ok = FailIo(true);
  // A hard link, unlike a rename, fails on any name already there (a link
  // to nowhere included).
  if (ok && ::link(tmpl.c_str(), target.c_str()) != 0) {
    // taken sets this case apart from other refusals, since EEXIST and EACCES both become
    // kAccessDenied. After a successful link the data has two names, and removing the temporary
    // one leaves the target.
    if (taken) *taken = errno == EEXIST;
    ok = FailErrno();
  }
  ::unlink(tmpl.c_str());
  if (!ok) return false;
  SyncDir(dir);
  return Ok();
}

bool AtomicFile::Create(const std::string& path) {
  // Drops an unfinished earlier file, so that its temporary is not left behind when the object is
  // used again.
  Discard();
  target_ = Native(path);
  const std::string dir = DirName(target_);
  fd_ = OpenTempBeside(target_, dir, temp_);
  if (fd_ < 0) {
    // No temporary was made, so temp_ must be empty or a later Discard would unlink a name that is
    // not ours. The copy lets FailPath look at the directory.
    const std::string failed = temp_;
    temp_.clear();
    return FailPath(failed);
  }
  // Keep the permissions of the file being replaced.
  struct stat st;
  ::fchmod(fd_, ::stat(target_.c_str(), &st) == 0 ? (st.st_mode & 07777) : NewFileMode());
  return Ok();
}

// Commit does not remember a failed write, so the caller must check each result and call Discard
// instead.
bool AtomicFile::Write(const void* buf, size_t n) {
  if (fd_ < 0) return Fail(kInvalidHandle);
  return WriteAll(fd_, buf, n);
}

bool AtomicFile::Commit() {
  if (fd_ < 0) return Fail(kInvalidHandle);
  bool ok = true;
  if (::fsync(fd_) != 0 && errno != EINVAL) ok = FailIo(true);
  if (::close(fd_) != 0 && ok) ok = FailIo(true);
  // Cleared before any Discard below, which would otherwise close the same descriptor twice.
  fd_ = -1;
  if (ok && ::rename(temp_.c_str(), target_.c_str()) != 0) ok = FailErrno();
  if (!ok) {
    Discard();  // the error code stays the one that failed
    return false;
  }
  // The temporary name is gone after the rename; clearing it keeps a later Discard from unlinking
  // anything.
  temp_.clear();
  SyncDir(DirName(target_));
  return Ok();
}

// Can be called in any state, also twice, as each step checks for something to release. It never
// sets the last result, which Commit relies on to keep its error code.
void AtomicFile::Discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
}

bool AppendFile(const std::string& path, const std::string& data) {
  const std::string p = Resolved(path);
  // O_APPEND makes the system place each write at the end of the file as it is then, even if
  // another process has added to it.
  int fd = ::open(p.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return FailPath(p);
  bool ok = WriteAll(fd, data.data(), data.size());
  int code = S().last_result;
  // A failed close is reported only when the write succeeded, so the first error is the one kept.
  if (::close(fd) != 0 && ok) return FailIo(true);
  S().last_result = code;
  return ok;
}

bool RandomBytes(void* buf, size_t n) {
  auto* p = static_cast<uint8_t*>(buf);
  while (n > 0) {
    // getrandom may deliver fewer bytes than asked for, so the loop goes on until the buffer is
    // full. On false the buffer may be partly filled and must not be used; the last result is not
    // set.
    const ssize_t got = ::getrandom(p, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

}  // namespace platform::dos
