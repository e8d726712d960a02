/*
 * Reads and changes fixed-size records under a file lock, with a journal that lets an interrupted
 * write be finished later. An operation resolves the path, takes the lock and runs Recover before
 * it looks at the file, so it sees a cut-short write already repaired. Write and Append both end
 * in Put, which journals the record, while Remove copies the other records to a new file and
 * renames it. Changes raise a shared generation number, by which RecordWalk knows that its buffer
 * is out of date.
 */
#include "platform/record_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/dos.h"
#include "platform/file_lock.h"

namespace platform {
namespace {

namespace dos = platform::dos;

// A walk reads this much at a time: big enough that a call per block costs
// nothing beside the records, small enough to stay in the cache.
constexpr size_t kBlockBytes = 64 * 1024;
constexpr char kJournalMagic[8] = {'O', 'R', 'V', 'X', 'J', 'N', 'L', '1'};
// 36 bytes. The record follows at 36 and the CRC after it, so a 100-byte record makes a 140-byte
// journal.
constexpr size_t kJournalHead = 8 + 8 + 8 + 8 + 4;  // magic, device, inode, offset, length

uint64_t g_reads = 0;
// Counts this process's changes. It starts at 1 and a RecordWalk at 0, so a new walk's first look
// loads a block.
uint64_t g_generation = 1;
// Bytes that may still be written; negative means no limit.
long g_budget = -1;

// The common reflected CRC-32, a bit at a time. 0 - (c & 1) is all ones when the low bit is set,
// so the polynomial is applied without a branch.
uint32_t Crc32(const uint8_t* p, size_t n) {
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}

// Low byte first whatever the host's order: 0x0102 is stored as 02 01 and six zeros.
void Put64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint64_t Get64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
  return v;
}
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t Get32(const uint8_t* p) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(p[i]) << (8 * i);
  return v;
}

bool Failed(int code) {
  dos::SetLastResult(code);
  return false;
}
// Call it before anything else can change errno.
bool FailedErrno() { return Failed(dos::FromErrno(errno)); }
bool Done() {
  dos::SetLastResult(dos::kOk);
  return true;
}

// "a/b.dat" gives "a", "b.dat" gives "." and "/b.dat" gives "/".
std::string DirOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// "data/users.dat" gives "data/.users.dat.jnl", in the same directory, so one SyncDir there covers
// the journal's entry.
std::string JournalOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  return dir + "." + path.substr(slash == std::string::npos ? 0 : slash + 1) + ".jnl";
}

bool SyncDir(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return FailedErrno();
  // EINVAL means that this kind of file cannot be synced, which is accepted; DataSync does the
  // same.
  const bool ok = ::fsync(fd) == 0 || errno == EINVAL;
  // close may change errno, so the sync's own error is kept for FailedErrno.
  const int err = errno;
  ::close(fd);
  errno = err;
  return ok || FailedErrno();
}

bool DataSync(int fd) { return ::fdatasync(fd) == 0 || errno == EINVAL || FailedErrno(); }

// pwrite of all n bytes, within the test budget: a write past it stops
// part-way, as a crash would.
bool WriteAt(int fd, const uint8_t* p, size_t n, off_t at) {
  if (const int fault = dos::InjectedWriteError(); fault != dos::kOk) return Failed(fault);
  size_t allowed = n;
  if (g_budget >= 0) allowed = std::min(n, static_cast<size_t>(g_budget));
  size_t done = 0;
  while (done < allowed) {
    const ssize_t w = ::pwrite(fd, p + done, allowed - done, at + static_cast<off_t>(done));
    if (w < 0) {
      if (errno == EINTR) continue;
      return FailedErrno();
    }
    // No progress is taken as a full disk; trying again could loop for ever.
    if (w == 0) return Failed(dos::kDiskFull);
    done += static_cast<size_t>(w);
  }
  if (g_budget >= 0) {
    g_budget -= static_cast<long>(allowed);
    // Using the budget up exactly is also a stop: with 140 left, a 140-byte journal is written
    // whole and still answers false. The next write then has 0 left and writes nothing.
    if (allowed < n || g_budget == 0) return Failed(dos::kCritWriteFault);
  }
  return true;
}

// Reaching the end of the file is a success with got below n, so callers must check got.
bool ReadAt(int fd, uint8_t* p, size_t n, off_t at, size_t& got) {
  got = 0;
  while (got < n) {
    ++g_reads;
    const ssize_t r = ::pread(fd, p + got, n - got, at + static_cast<off_t>(got));
    if (r < 0) {
      if (errno == EINTR) continue;
      return FailedErrno();
    }
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return true;
}

// Owns a descriptor and closes it at the end of the scope; it cannot be copied, so the close
// happens once.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_;
};

// Narrows a file that gave others access, for files that hold passwords.
void OwnerOnly(int fd) {
  struct stat st;
  if (::fstat(fd, &st) == 0 && (st.st_mode & 077) != 0) ::fchmod(fd, st.st_mode & 0600);
}

}  // namespace

uint64_t RecordFileReads() { return g_reads; }
uint64_t RecordFileGeneration() { return g_generation; }
void SetRecordWriteBudget(long bytes) { g_budget = bytes; }

RecordFile::RecordFile(std::string path, size_t record_size, bool owner_only)
    : path_(std::move(path)), size_(record_size), owner_only_(owner_only) {}

std::string RecordFile::Resolved() const { return dos::ResolveCase(path_); }

// A whole journal is written over the file again (the same bytes twice do no
// harm); a torn one, or one left for a file since replaced, is dropped.
bool RecordFile::Recover(const std::string& target) {
  const std::string journal = JournalOf(target);
  Fd j(::open(journal.c_str(), O_RDONLY | O_CLOEXEC));
  // No journal is the usual case: nothing was interrupted, and the answer is true.
  if (!j.ok()) return errno == ENOENT || FailedErrno();
  std::vector<uint8_t> data(kJournalHead + size_ + 4);
  size_t got = 0;
  if (!ReadAt(j.get(), data.data(), data.size(), 0, got)) return false;
  // A torn journal fails on its length or its CRC, which covers head and record; one made for
  // another record size fails on the stored length.
  bool whole = got == data.size() && std::memcmp(data.data(), kJournalMagic, 8) == 0 &&
               Get32(data.data() + 32) == size_ &&
               Get32(data.data() + kJournalHead + size_) == Crc32(data.data(), kJournalHead + size_);
  if (whole) {
    Fd f(::open(target.c_str(), O_RDWR | O_CLOEXEC));
    struct stat st;
    if (f.ok() && ::fstat(f.get(), &st) == 0 && Get64(data.data() + 8) == static_cast<uint64_t>(st.st_dev) &&
        Get64(data.data() + 16) == static_cast<uint64_t>(st.st_ino)) {
      // The replay runs without the test budget and does not use it up.
      const long saved = g_budget;
      g_budget = -1;
      const bool ok = WriteAt(f.get(), data.data() + kJournalHead, size_,
                              static_cast<off_t>(Get64(data.data() + 24))) &&
                      DataSync(f.get());
      g_budget = saved;
      // The journal is still there, so the next access tries again.
      if (!ok) return false;
      ++g_generation;
    }
  }
  if (::unlink(journal.c_str()) != 0 && errno != ENOENT) return FailedErrno();
  return true;
}

long RecordFile::Count() {
  const std::string target = Resolved();
  FileLock lock(target);
  if (!Recover(target)) return -1;
  struct stat st;
  if (::stat(target.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) {
      Done();
      return 0;
    }
    FailedErrno();
    return -1;
  }
  Done();
  return static_cast<long>(static_cast<uint64_t>(st.st_size) / size_);
}

long RecordFile::ReadBlock(long first, long count, void* out) {
  // Nothing is read here, and the DOS result stays as it was.
  if (first < 1 || count < 0) return 0;
  const std::string target = Resolved();
  FileLock lock(target);
  if (!Recover(target)) return -1;
  Fd f(::open(target.c_str(), O_RDONLY | O_CLOEXEC));
  if (!f.ok()) {
    if (errno == ENOENT) {
      Done();
      return 0;
    }
    FailedErrno();
    return -1;
  }
  size_t got = 0;
  if (!ReadAt(f.get(), static_cast<uint8_t*>(out), static_cast<size_t>(count) * size_,
              static_cast<off_t>(first - 1) * static_cast<off_t>(size_), got))
    return -1;
  Done();
  // Bytes of a short tail may have reached out, but are not counted as a record.
  return static_cast<long>(got / size_);
}

// False means no such record as well as a failed read; past the end the DOS result is kOk.
bool RecordFile::Read(long position, void* out) { return ReadBlock(position, 1, out) == 1; }

// The journal first, synced with its directory entry; then the record over
// the file, synced; then the journal goes (a lost unlink only replays the
// same bytes).
bool RecordFile::Put(long index, const void* record, bool append) {
  const std::string target = Resolved();
  FileLock lock(target);
  if (!Recover(target)) return false;
  const int flags = O_RDWR | O_CLOEXEC | (append ? O_CREAT : 0);
  Fd f(::open(target.c_str(), flags, owner_only_ ? 0600 : 0666));
  if (!f.ok()) return FailedErrno();
  struct stat st;
  if (::fstat(f.get(), &st) != 0) return FailedErrno();
  // The place is worked out under the lock. With 100-byte records a 250-byte file gives index 2,
  // so the new record starts at 200, over the 50-byte tail.
  if (append) index = static_cast<long>(static_cast<uint64_t>(st.st_size) / size_);
  if (owner_only_) OwnerOnly(f.get());
  const off_t at = static_cast<off_t>(index) * static_cast<off_t>(size_);

  std::vector<uint8_t> j(kJournalHead + size_ + 4);
  std::memcpy(j.data(), kJournalMagic, 8);
  Put64(j.data() + 8, static_cast<uint64_t>(st.st_dev));
  Put64(j.data() + 16, static_cast<uint64_t>(st.st_ino));
  Put64(j.data() + 24, static_cast<uint64_t>(at));
  Put32(j.data() + 32, static_cast<uint32_t>(size_));
  std::memcpy(j.data() + kJournalHead, record, size_);
  Put32(j.data() + kJournalHead + size_, Crc32(j.data(), kJournalHead + size_));

  const std::string journal = JournalOf(target);
  {
    // Owner only whatever the file's own mode, since the journal holds a copy of the record.
    Fd jf(::open(journal.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!jf.ok()) return FailedErrno();
    if (!WriteAt(jf.get(), j.data(), j.size(), 0) || !DataSync(jf.get()) || !SyncDir(DirOf(journal))) {
      // Nothing of the file was touched: a failure that is no crash takes
      // the journal back.
      if (g_budget < 0 || dos::LastResult() != dos::kCritWriteFault) ::unlink(journal.c_str());
      return false;
    }
  }
  // Raised before the write, because even a failed one may have changed bytes that a walk holds.
  ++g_generation;
  if (!WriteAt(f.get(), static_cast<const uint8_t*>(record), size_, at) || !DataSync(f.get())) {
    // The journal stays: the next access puts the record back whole.
    return false;
  }
  ::unlink(journal.c_str());
  return Done();
}

bool RecordFile::Write(long position, const void* record) {
  // Held across the range check and the write, so that no other copy changes the count in between.
  // Count and Put lock the same file again, so this relies on FileLock nesting.
  FileLock lock(Resolved());
  const long n = Count();
  if (n < 0) return false;
  if (position < 1 || position > n) return Failed(dos::kCritSeekError);
  return Put(position - 1, record, false);
}

bool RecordFile::Append(const void* record) { return Put(0, record, true); }

bool RecordFile::Remove(long position) {
  if (const int fault = dos::InjectedWriteError(); fault != dos::kOk) return Failed(fault);
  const std::string target = Resolved();
  FileLock lock(target);
  if (!Recover(target)) return false;
  Fd in(::open(target.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.ok()) return FailedErrno();
  struct stat st;
  if (::fstat(in.get(), &st) != 0) return FailedErrno();
  const long n = static_cast<long>(static_cast<uint64_t>(st.st_size) / size_);
  if (position < 1 || position > n) return Failed(dos::kCritSeekError);

  // The temporary file goes in the same directory, because rename cannot cross file systems.
  const size_t slash = target.rfind('/');
  std::string temp = (slash == std::string::npos ? std::string() : target.substr(0, slash + 1)) + "." +
                     target.substr(slash == std::string::npos ? 0 : slash + 1) + ".XXXXXX";
  Fd out(::mkostemp(temp.data(), O_CLOEXEC));
  if (!out.ok()) return FailedErrno();
  ::fchmod(out.get(), owner_only_ ? (st.st_mode & 0600) : (st.st_mode & 07777));
  // Whole records only: a short tail goes with the rewrite.
  const off_t skip = static_cast<off_t>(position - 1) * static_cast<off_t>(size_);
  const off_t end = static_cast<off_t>(n) * static_cast<off_t>(size_);
  std::vector<uint8_t> buf(kBlockBytes);
  off_t from = 0, to = 0;
  bool ok = true;
  // Copies all but the removed record. With five 100-byte records and position 3, bytes 0 to 200
  // are copied, from jumps to 300, and the rest lands at 200, leaving 400 bytes.
  while (ok && from < end) {
    if (from == skip) {
      from += static_cast<off_t>(size_);
      continue;
    }
    // A read stops at the removed record, so no block runs across it.
    const off_t limit = from < skip ? skip : end;
    size_t got = 0;
    ok = ReadAt(in.get(), buf.data(), std::min<size_t>(buf.size(), static_cast<size_t>(limit - from)), from, got);
    // The file ended before its measured size; without this the loop would never advance.
    if (ok && got == 0) ok = Failed(dos::kCritReadFault);
    if (ok) ok = WriteAt(out.get(), buf.data(), got, to);
    from += static_cast<off_t>(got);
    to += static_cast<off_t>(got);
  }
  // Synced before the rename, so the name does not come to stand for contents still unwritten.
  if (ok && ::fsync(out.get()) != 0 && errno != EINVAL) ok = FailedErrno();
  if (ok && ::rename(temp.c_str(), target.c_str()) != 0) ok = FailedErrno();
  if (!ok) {
    const int code = dos::LastResult();
    ::unlink(temp.c_str());
    return Failed(code);
  }
  ++g_generation;
  SyncDir(DirOf(target));
  return Done();
}

bool RecordFile::Erase() {
  const std::string target = Resolved();
  FileLock lock(target);
  // This also clears the journal away, so none is left beside an erased file.
  if (!Recover(target)) return false;
  if (::unlink(target.c_str()) != 0 && errno != ENOENT) return FailedErrno();
  ++g_generation;
  SyncDir(DirOf(target));
  return Done();
}

// The default block is 64 KB of records, 655 of 100 bytes, and at least one record however large.
// The walk keeps a reference, so the file object must outlive it.
RecordWalk::RecordWalk(RecordFile& file, long block_records)
    : file_(file),
      block_(block_records > 0 ? block_records
                               : std::max<long>(1, static_cast<long>(kBlockBytes / file.RecordSize()))) {}

// The pointer leads into the walk's buffer and holds only until a later call loads another block.
const uint8_t* RecordWalk::At(long position, int step) {
  failed_ = false;
  if (position < 1) return nullptr;
  const bool held = generation_ == g_generation && position >= first_ && position < first_ + count_;
  if (!held) {
    buf_.resize(static_cast<size_t>(block_) * file_.RecordSize());
    // Going backwards, the block ends at the wanted record: position 50 with blocks of 10 loads 41
    // to 50.
    first_ = step < 0 ? std::max<long>(1, position - block_ + 1) : position;
    count_ = file_.ReadBlock(first_, block_, buf_.data());
    // Taken after the read, since a replay inside ReadBlock may raise the generation.
    generation_ = g_generation;
    if (count_ < 0) {
      count_ = 0;
      failed_ = true;
      return nullptr;
    }
    // Past the last record is no failure, so failed_ stays false.
    if (position >= first_ + count_) return nullptr;
  }
  return buf_.data() + static_cast<size_t>(position - first_) * file_.RecordSize();
}

}  // namespace platform
