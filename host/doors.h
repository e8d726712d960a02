// The doors of DOORS.HST and the D menu, the drop files a door reads
// (PCBOARD.SYS, DOOR.SYS, DOOR32.SYS), and the caller's shell.
//
// A door or the shell of a remote caller runs as the leader of a session of
// its own on the pty the caller's line is lent to: that pty is its terminal,
// standard input and output. When the caller hangs up and does not come back,
// the door's whole process group is ended (TERM, then KILL), the port taken
// back, and the call ends; nothing else is touched.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

constexpr int kMaxDoors = 16;
constexpr size_t kDoorTitleMax = 60, kDoorCommandMax = 100;
constexpr size_t kPcboardSysSize = 128;
// How long after the caller's carrier fell the door's terminal is hung up
// and, with the watchdog, the door ended (about 3 seconds; the door hears
// nothing more from the line meanwhile, a carrier back being another call),
// and how long a door without the watchdog gets to end by itself after the
// hang-up.
constexpr int kWatchdogAbsentMs = 3000;
constexpr int kUnwatchedAbsentMs = 30000;

struct Door {
  int level = 0;
  bool sysopOnly = false;  // level "S": for callers with sysop rights alone
  bool watchdog = false;
  int kind = 1;  // 1: reads the drop files; 2: talks through its console only
  std::string title;
  std::string command;  // case kept: a POSIX path is case-sensitive
};

struct DoorsRec {
  std::vector<Door> Doors;
};
extern DoorsRec Doors;

void InitDoors();
// The lines of DOORS.HST; false on any line that breaks the rules.
bool ParseDoors(const std::vector<std::string>& lines, std::vector<Door>& out);
bool LoadDoors();

// What the drop files say about the call.
struct DropInfo {
  bool local = false;
  uint16_t speed = 0;     // the line speed (1275 and 7512 are the split speeds)
  std::string name;       // from the user record, upper case
  std::string firstName;  // as typed, proper case
  bool ansi = false;
  bool expert = false;
  int level = 0;
  int logOnHour = 0;
  std::string logOnTime;  // HH:MM
  int port = 1;           // 1..4
  int record = 1;         // the user's record number (1-based)
  int minutesLeft = 0;
  int timesOn = 1;           // this call counted
  std::string lastCallDate;  // mm/dd/yy, the call before this one
  std::string lastCallTime;  // HH:MM
  std::string today;         // mm/dd/yy
  std::string mainPath;
  std::string sysopName;
};
// The call as it stands now.
DropInfo CurrentDropInfo();

// A number in the single-precision Microsoft binary format, least
// significant byte first.
std::array<uint8_t, 4> MbfSingle(double value);
// The 128 bytes of PCBOARD.SYS; false when the speed cannot be written in it
// (above 9600).
bool BuildPcboardSys(const DropInfo& info, std::string& out);
std::string BuildDoorSys(const DropInfo& info);
std::string BuildDoor32Sys(const DropInfo& info);

// Writes PCBOARD.SYS (kind 1 only), DOOR.SYS and DOOR32.SYS in dir, each
// through a temporary file. False when PCBOARD.SYS is wanted and cannot be
// written; the others are extras and never stop a door.
bool WriteDoorFiles(const std::string& dir, const DropInfo& info, bool pcboard);
void EraseDoorFiles(const std::string& dir);

// The door's command with the %variables filled in, each value quoted as one
// word for the command interpreter (the caller's own values lose "|", "<"
// and ">" first). False on overflow.
bool DoorCommandLine(const Door& door, std::string& line);

void DoorsMenu();
void OpenDoor(int n);
void CallerShell();

// Runs args on the caller's line (the lent port as its terminal): a carrier
// gone for kWatchdogAbsentMs hangs its terminal up, and one gone for
// absent_ms ends it. Returns the exit status (-1 when it did not run);
// ended: the watch ended it.
int RunOnCallerLine(const std::vector<std::string>& args, int absent_ms, bool& ended);
