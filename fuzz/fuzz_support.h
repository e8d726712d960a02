// Shared set-up of the fuzz targets: the program's code on the headless PC,
// as the unit tests run it, and a check that stops the run on a broken rule.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/host_io.h"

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

// ---- host mode ----

// A caller whose bytes are a fuzz input, taken one per look for input; once
// they are all read the caller waits a few looks more and hangs up.
class FuzzCaller : public CallerLine {
 public:
  FuzzCaller(const uint8_t* data, size_t size) : input_(reinterpret_cast<const char*>(data), size) {}
  std::string output;

  void Send(std::string_view bytes) override;
  bool Receive(uint8_t& c) override;
  bool CarrierLost() override { return pos_ >= input_.size() && empty_looks_ > kPatience; }
  bool TxFrozen() override { return false; }
  // What the caller typed is taken as typed after each discard: dropping the
  // rest of the input would end every call at its first transfer.
  void DiscardInput() override {}
  std::string_view input() const { return input_; }

 private:
  static constexpr int kPatience = 20;
  std::string input_;
  size_t pos_ = 0;
  int empty_looks_ = 0;
};

// The board a host call runs on: its main path (files and menus), message
// path, two download areas and upload path, all under ScratchDir(), with a
// secret (the configuration's and an outside file's) that no caller may see.
struct Board {
  std::string main, messages, files, more, uploads;
};
const Board& TheBoard();
constexpr const char* kSysopPassword = "Q7ZX-SYS-PASS";
constexpr const char* kAlicePassword = "SECRET1";
// Marks the files no caller may be shown: the configuration and one outside
// the areas that a link in an area points at.
constexpr const char* kSecretMark = "NEVER-SHOWN-4711";

// A fresh fake PC (clock at its start, no keys) with host mode's modules set
// up as host mode sets them for a remote call, the board's files written
// afresh (a name in `replace` gets that content in place of the board's; an
// empty content removes the file), the lists loaded, and the caller on the
// line. Returns the caller. Doors and viewers name programs that do not
// exist, and the caller's shell is a stub: nothing a caller types runs.
FuzzCaller& StartHostCall(const uint8_t* data, size_t size,
                          const std::vector<std::pair<std::string, std::string>>& replace = {});
// Runs f as a call does: true when it returned, false when the call ended.
bool RunHostCall(const std::function<void()>& f);
// The sysop's view of a call: the cursor in the host window, or one past its
// right edge (where the next character wraps, as on a caller's terminal).
void CheckHostCursor();
// The whole call from the logo on: log-on, the welcome, the main menu.
void ServeCall();
// The rules every call keeps whatever the caller sent: the user file and
// the message index hold whole records, and (with secrets, on the board's own
// lists) no secret reached the caller.
void CheckBoardAfterCall(const FuzzCaller& caller, bool secrets = true);
void StopHostCall();

}  // namespace fuzz
