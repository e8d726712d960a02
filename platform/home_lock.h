// One copy of the program at a time writes a home's files: the first holds a
// lock on a file there for its whole run. The kernel lets go of the lock
// however the copy ends, so the file a crashed copy leaves is no lock.
#pragma once

#include <string>

namespace platform {

// The copy that holds a home, as far as its lock file tells.
struct HomeHolder {
  int pid = 0;       // 0: not known
  std::string name;  // its program's name, empty when not known
};

// Takes the lock whose file is `path` (made when missing) for the rest of
// the run. False, with the holder, when another copy has it. Where no lock
// file can be made (a read-only home) there is nothing to guard: true.
bool LockHome(const std::string& path, HomeHolder& holder);

}  // namespace platform
