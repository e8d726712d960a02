// The terminal session: the Terminal Mode command window, the on-line loop
// with its commands, IBM key mode, the help displays and the end-of-session
// records.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "automation/zmodem_start.h"
#include "platform/pc.h"
#include "screen/window.h"
#include "settings/directory_entry.h"

struct SessionRec {
  uint8_t SessionTerminalType = 0;  // the entry's Terminal field, fixed for the session
  int DialledEntry = 0;             // 0 for an undialled session
  bool IbmKeyMode = false;
  bool StatusBeforeIbm = false;
  bool XonXoffSession = false;
  uint16_t MacroDelay = 0;
  uint16_t OnlineMinutes = 0;
  std::vector<platform::Cell> Snapshot;  // the saved right half (40 x 24) while a snapshot is shown
  bool EntryMacroLoaded = false;
  std::string SavedMacroFile;
  bool InTerminalModeWindow = false;
  bool DirectConnection = false;  // carrier was present when the port was opened
  bool EndRequested = false;      // Alt+H answered Yes
  Window FullScreen = nullptr;    // VIEWDATA sessions: the full-screen window
  bool GraphicsPushed = false;    // a graphics display pushed the window stack
  uint64_t LastIdleMs = 0;        // the last idle of a busy receive
  uint64_t LastKeyPollMs = 0;     // the last look for typed keys while busy
  uint64_t LastCarrierMs = 0;     // the last look at the carrier while busy
  bool Busy = false;              // the last pass hit the burst limit
  ZmodemStartDetector ZmodemStart;  // a remote's ZMODEM start in what is received
  uint64_t HeldSinceMs = 0;         // when it began holding back a possible start
  bool AutoDownloading = false;     // the download it started runs
};
extern SessionRec Session;

// The session's seams, which tests replace (the program's wiring puts in the
// real ones); an empty hook makes its key do nothing.
struct SessionHooksRec {
  // The dialling engine: connects to the next entry of the dial queue, loads its
  // settings into CurrentEntry and returns its slot number, 0 when it gives up.
  std::function<int()> Dial;
  // Alt+C: the capture options.
  std::function<void()> CaptureSetup;
  // The dialling directory: an entry by slot number (nullptr when absent), and
  // marking it changed (a dialled entry's counters).
  std::function<DirectoryEntry*(int slot)> DirectorySlot;
  std::function<void()> MarkDirectoryChanged;
  // Whether the Alt key can be read (false: behave as with HAL=TRUE).
  std::function<bool()> HalMode;
};
extern SessionHooksRec SessionHooks;

// Resets the module (start-up and test fixtures). Keeps the hooks.
void InitSession();

// Main menu "Terminal": the Terminal Mode command window, then an undialled
// session once a connection is seen.
void TerminalMode();
// One terminal session; dialled: run the dialling engine first.
void RunSession(bool dialled);
// Alt+O anywhere: the full-screen list of on-line options.
void ShowOnlineOptions();
// A VIEWDATA graphics display gives way to the text display, so that text
// windows (the exit question of a closed window) can be seen; nothing when
// no graphics display is shown.
void LeaveGraphicsDisplay();

// The entry's terminal options (bit 7, echo, LF, BS, the upload delays).
void LoadTerminalOptions(const DirectoryEntry& e);

// The pieces of the session, for the main key filter and for tests.
// The key-handling step: returns the key still to be sent (0 when handled).
uint16_t HandleOnlineKey(uint16_t key);
// One pass of the session loop; false when the session ends.
bool SessionPass();
// The macro character delay for the current line settings.
uint16_t ComputeMacroDelay(uint32_t line_speed, int handshake, uint16_t char_delay);
// Whether the connect speed replaces the port speed after Terminal Mode.
bool ApplyConnectSpeed(bool fix_dte_rate, uint32_t connect_speed, uint32_t line_speed);
// The connect line and the prepared elapsed line of the call log.
std::string CallLogConnectLine(const std::string& time, const std::string& name, uint32_t line_speed);
std::string CallLogElapsedPrefix();
