// Host mode: its start checks, the waiting screen, the call cycle with its
// log-on dialogue, the end of a call and log-off, the host call log lines.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "host/users.h"
#include "screen/window.h"

// What host mode keeps for the call being served (reset at each restart) and
// for the whole of host mode.
struct HostCallRec {
  UserRecord User;  // the current record
  bool HaveUser = false;
  std::string TypedName;  // proper case, as typed
  std::string FirstName, LastName;
  bool sysop = false, visible = true, newUser = false;
  bool chat = false;  // for the whole of host mode
  bool FilesLogoShown = false, MessagesLogoShown = false;
  uint32_t PreviousCallDate = 0, PreviousCallTime = 0;
  std::string LogOnTime;  // HH:MM
  int LogOnHour = 0;
  std::string Elapsed = "00:00:00";
  std::string LogLine;  // the prepared end-of-call line; empty until log-on
  uint16_t Speed = 0;   // the connection speed (the port's when not detected)
  bool Online = false;  // a carrier was there when host mode started
  bool FirstCycle = true;
  int StatusMode = 0;
  // Where the call comes from, as the line reports it ("" on a serial line or
  // at the keyboard).
  std::string Peer;
  bool LoggingOn = false;  // from the connect until the caller is known
  Window HostWindow = nullptr, StatusWindow = nullptr;
};
extern HostCallRec HostCall;

// File names joined with the HostMainPath at the start of host mode.
struct HostFilesRec {
  std::string MainPath, StartDir;
  std::string Logo, Welcome, MessLogo, FileLogo, Users, News, MessageIndex, Doors, Views, Mailbag, FileAreas;
};
extern HostFilesRec HostFiles;
// Joins the board's file names with HostFiles.MainPath.
void NameHostFiles();

// What host mode would run on the machine, for the fuzz targets to replace
// (they run no program).
struct HostHooksRec {
  // Runs a batch file (default: through the command interpreter).
  std::function<void(const std::string& path)> RunBatch;
};
extern HostHooksRec HostHooks;

// Three wrong passwords end a call; this many from one address for one name
// lock that address out of the name for a while.
constexpr int kPasswordTries = 3;
constexpr int kLockoutFailures = 6;
constexpr uint64_t kLockoutMs = 15 * 60 * 1000;
// A remote call ends after this long.
constexpr uint64_t kCallLimitMs = 2 * 60 * 60 * 1000;
// Names that fail the "first and last" form before the log-on gives up (a
// caller sending noise must not hold the line for ever).
constexpr int kMalformedNamesMax = 10;

void InitHostCall();

void HostMode();
bool WaitForCall();
bool DetectConnectSpeed(uint16_t& speed);
bool LogOn();
void LogOff();
void RunHostBatch(const std::string& name);
// The error box during a remote call: logged, never waiting for a key that
// nobody may press (false for a local log-on: the sysop sees the box).
bool HostErrorBox(const std::string& text);
void PurgeMailbag();
// The same at a call's start and end, unless another node has a caller.
void PurgeMailbagUnshared();

// The status line (row 25): mode 1 waiting, 2 on line.
void ShowStatus(int mode);

// The host log lines.
// The caller's address (when the line reports one) follows the speed.
std::string HostLogLine1(int hour, int minute, const std::string& name, uint16_t speed,
                         const std::string& peer = "");
std::string HostLogLine2Prefix();
// "28 Jun 90" from a stored last-call date.
std::string LastCallText(uint32_t date);
// The first and last names in proper case, from a typed line.
void SplitName(const std::string& typed, std::string& first, std::string& last);
