/*
 * Runs the terminal code on a headless machine for the fuzz targets. FeedTextEmulation is one
 * whole round: StartEmulation, then TermChar and CheckCursor for each byte, then StopEmulation.
 * The machine is installed once per process, while the video state, windows, terminal, capture,
 * flashback and status line are set up again for each emulation. Every start is paired with a
 * stop, which closes the capture and disposes of the session windows.
 */
#include "fuzz/fuzz_support.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "platform/headless.h"
#include "platform/pc.h"
#include "screen/window.h"
#include "term/ansi.h"
#include "term/capture.h"
#include "term/flashback.h"
#include "term/status.h"
#include "term/term.h"
#include "term/viewdata.h"

namespace fuzz {

void StartMachine() {
  static bool started = false;
  if (started) return;
  started = true;
  platform::InstallHeadless();
  // A fatal error is a finding: it would end the program.
  platform::SetFatalThrows(false);
}

void StartEmulation(uint8_t terminal_type) {
  StartMachine();
  // The video state is replaced first, because the windows set up below draw on it.
  platform::GetVideo() = platform::Video();
  InitWindows();
  InitTerm();
  InitCapture();
  InitFlashBack();
  InitStatusLine();
  TermState.TermErrProc = [](const std::string&) {};
  CreateSessionWindows();
  OpenWindow(TermWindow);
  auto receive = [](uint8_t&, int) { return false; };
  if (terminal_type == kAnsiBbs) {
    SetEmulationInstaller(kAnsiBbs, ansi::InstallAnsiProcs);
    InitANSI(receive);
  } else if (terminal_type == kViewData) {
    OpenWindow(ViewdataWindow);
    InitViewData(receive);
  } else {
    InitTTY(receive);
  }
}

void StopEmulation() {
  CloseCapture();
  DisposeSessionWindows();
}

void CheckCursor() {
  const int x = platform::WhereX(), y = platform::WhereY();
  Require(x >= 1 && x <= platform::kScreenCols && y >= 1 && y <= platform::kScreenRows,
          "cursor off the screen");
}

const std::string& ScratchDir() {
  // The name is kept apart from the string, which is gone by the time the
  // exit handler removes the directory.
  static char made[64];
  static std::string dir = [] {
    // Memory-backed where there is one: the program syncs what it saves.
    std::snprintf(made, sizeof made, "/dev/shm/orvantex-fuzz-XXXXXX");
    // mkdtemp fills in the X's in place, so the second try needs its template written afresh.
    if (mkdtemp(made) == nullptr) {
      std::snprintf(made, sizeof made, "/tmp/orvantex-fuzz-XXXXXX");
      // This return comes before the exit handler is registered, so the shared /tmp itself is not
      // removed.
      if (mkdtemp(made) == nullptr) return std::string("/tmp");
    }
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(made, ec);
    });
    return std::string(made);
  }();
  return dir;
}

void FeedTextEmulation(uint8_t terminal_type, const uint8_t* data, size_t size) {
  if (size == 0) return;
  StartEmulation(terminal_type);
  const uint8_t options = data[0];
  // Bits 0 to 3 are one option each: 05h sets AddLF and Backspace and clears the other two.
  TermState.AddLF = options & 1;
  TermState.DestBS = (options >> 1) & 1;
  TermState.Backspace = (options >> 2) & 1;
  TermState.StripBit7 = (options >> 3) & 1;
  for (size_t i = 1; i < size; ++i) {
    TermChar(data[i]);
    CheckCursor();
  }
  StopEmulation();
}

}  // namespace fuzz
