// Shared set-up of the fuzz targets: the program's code on the headless PC,
// as the unit tests run it, and a check that stops the run on a broken rule.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzz {

// The headless machine, installed once per process.
void StartMachine();

// An emulation as a session starts it: a blank screen, the session windows,
// TermWindow (and for VIEWDATA its window) open, nothing on the line.
void StartEmulation(uint8_t terminal_type);
void StopEmulation();

// The cursor on the screen after every received byte.
void CheckCursor();

// A text emulation (TELETYPE or ANSI-BBS) fed one input: the first byte picks
// the session options, the rest arrives from the remote, and the cursor must
// stay on the screen after every byte.
void FeedTextEmulation(uint8_t terminal_type, const uint8_t* data, size_t size);

[[noreturn]] inline void Broken(const char* what) {
  std::fprintf(stderr, "broken: %s\n", what);
  std::abort();
}
inline void Require(bool ok, const char* what) {
  if (!ok) Broken(what);
}

// A scratch directory of this process, made once.
const std::string& ScratchDir();

}  // namespace fuzz
