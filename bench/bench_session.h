// What the emulation benchmarks share: a fixture's bytes, and the session's
// screen as the session loop has it (terminal, capture, flash-back, windows).
#pragma once

#include <fstream>
#include <sstream>
#include <string>

#include "platform/headless.h"
#include "platform/pc.h"
#include "screen/window.h"
#include "term/capture.h"
#include "term/flashback.h"
#include "term/term.h"

namespace bench {

// A file of tests/fixtures, by its path below that folder.
inline std::string ReadFixture(const std::string& path) {
  std::ifstream in(std::string(ORVANTEX_FIXTURES) + "/" + path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Headless screen with the session's windows, `window` open; emulation
// errors are dropped so they cost what a session pays, not a report. By
// reference: the session windows are made here.
inline void StartSession(const Window& window) {
  platform::InstallHeadless();
  platform::SetFatalThrows(true);
  InitWindows();
  InitTerm();
  InitCapture();
  InitFlashBack();
  TermState.TermErrProc = [](const std::string&) {};
  CreateSessionWindows();
  OpenWindow(window);
}

}  // namespace bench
