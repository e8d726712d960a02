// Locks that let several copies of the program share one home: a file that
// more than one of them changes is read, changed and written while its lock
// is held, so no change is lost or torn. The lock lives on a file beside
// the one it guards (".NAME.lck"), never on the file itself, so a file
// replaced by a rename keeps its lock. The kernel lets go of a lock when
// its holder dies, so a killed copy never leaves one behind.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// An exclusive lock over `path` for the life of the object; it waits for
// another holder. A lock this thread already holds on the same path is
// taken again without waiting (the outer one lets go). Another thread, like
// another process, waits.
class FileLock {
 public:
  explicit FileLock(const std::string& path);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  // False when the lock file could not be made (the work goes on unlocked:
  // a home on a file system without locks still works for one copy).
  bool Held() const { return held_; }

 private:
  std::string key_;
  bool held_ = false;
};

// A lock taken without waiting and kept (a user on line, a node): one byte,
// `slot`, of a lock file, so one file holds a lock per name or per node.
// Released by Release, the destructor, or the holder's death.
class HeldLock {
 public:
  HeldLock() = default;
  ~HeldLock() { Release(); }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;
  // True when taken; false when another holds it, or the file cannot be made.
  bool TryTake(const std::string& lock_path, int64_t slot = 0);
  void Release();
  bool Held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// The name of the lock file that guards `path`.
std::string LockPathOf(const std::string& path);
// True when somebody holds slot of lock_path (taken with HeldLock); looking
// takes nothing.
bool LockHeld(const std::string& lock_path, int64_t slot = 0);

}  // namespace platform
