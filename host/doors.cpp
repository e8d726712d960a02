// The doors, their drop files and the caller's shell.
#include "host/doors.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "automation/run_program.h"
#include "host/display.h"
#include "host/host_call.h"
#include "host/host_io.h"
#include "host/news.h"
#include "host/users.h"
#include "platform/dos.h"
#include "platform/pc.h"
#include "serial/serial.h"
#include "settings/config.h"
#include "settings/directory_entry.h"
#include "util/text.h"

namespace dos = platform::dos;

// Runs the sysop's outside programs for a caller and lends them the line. LoadDoors takes over a
// door list only when the whole of it parses. OpenDoor checks the caller's rights, changes to the
// door's directory, writes drop files made from CurrentDropInfo, runs the program, then erases the
// files and changes back. A local log-on runs through RunProgram and a caller on the line through
// RunOnCallerLine, which takes the port back afterwards; CallerShell uses the same two ways.
DoorsRec Doors;

namespace {

constexpr const char* kPcboardSys = "PCBOARD.SYS";
constexpr const char* kDoorSys = "DOOR.SYS";
constexpr const char* kDoor32Sys = "DOOR32.SYS";

// Only the last two digits count: 7 gives "07" and 124 gives "24".
std::string TwoDigits(int n) { return std::string(1, char('0' + n / 10 % 10)) + char('0' + n % 10); }

// A text for a drop file: no control character may start a forged line.
std::string Clean(const std::string& s) {
  std::string out;
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 32 && c != 127) out.push_back(c);
  return out;
}

// Left-aligned in a field of width, cut or padded with spaces.
std::string Field(const std::string& s, size_t width) {
  // Cleaned before it is cut, so dropped characters take no room and the width is exact, which the
  // fixed positions of PCBOARD.SYS need.
  std::string out = Clean(s).substr(0, width);
  out.resize(width, ' ');
  return out;
}

std::string Underline(int n) {
  return HostIo.ansi ? std::string(n, static_cast<char>(196)) + "^C0^M^J^J"
                     : std::string(n, '-') + "^C0^M^J^J";
}

std::string Shell() { return dos::CommandInterpreter(); }

// "mm/dd/yy" from a stored call date ((year - 1900) * 10000 + month * 100 + day).
std::string DateText(uint32_t date) {
  if (date == 0) return "01/01/80";
  // For example 1240315 gives month 03, day 15 and year 124, shown as "03/15/24".
  return TwoDigits(date / 100 % 100) + "/" + TwoDigits(date % 100) + "/" + TwoDigits(date / 10000 % 100);
}

void ListDoors() {
  HostSend("^L^X3Doors^M^J" + Underline(5));
  for (size_t i = 0; i < Doors.Doors.size(); ++i) {
    // Numbered from 1, as OpenDoor counts them. The title goes out raw, so a caret in it is not
    // taken as markup.
    HostListItem(std::to_string(i + 1));
    HostSendRaw(Doors.Doors[i].title);
    HostSend("^C0^M^J");
    if (HostCheckBreak()) break;
  }
}

// Puts the line back as it was set before it was lent.
void TakeLineBack() {
  // The port must be back before it can be set. A door may have left it with other settings, so
  // speed, format and handshake are all set again.
  TakeBackPort();
  SetLine(LineSpeed, LineDataBits, LineStopBits, LineParity);
  SetHandshake(LineHandshake);
}

}  // namespace

void InitDoors() { Doors = DoorsRec{}; }

bool ParseDoors(const std::vector<std::string>& lines, std::vector<Door>& out) {
  // A line holds five fields: a level digit or S, Y or N for the watchdog, 1 or 2 for the kind,
  // the title and the command. One bad line fails the whole list, and out then still holds the
  // doors before it.
  out.clear();
  for (std::string line : lines) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    Trim(line);
    if (line.empty()) continue;
    // Blank lines are passed over before this, so only real entries count; exactly kMaxDoors of
    // them are accepted.
    if (out.size() >= static_cast<size_t>(kMaxDoors)) return false;
    std::vector<std::string> f;
    if (!SplitListLine(line, 5, f)) return false;
    Door d;
    if (f[0] == "S" || f[0] == "s") {
      d.sysopOnly = true;
    } else {
      if (f[0].size() != 1 || f[0][0] < '0' || f[0][0] > '9') return false;
      d.level = f[0][0] - '0';
    }
    UpperCase(f[1]);
    if (f[1] != "Y" && f[1] != "N") return false;
    d.watchdog = f[1] == "Y";
    if (f[2] != "1" && f[2] != "2") return false;
    // Kind 1 gets PCBOARD.SYS besides DOOR.SYS and DOOR32.SYS; kind 2 gets only those two.
    d.kind = f[2][0] - '0';
    d.title = f[3];
    if (d.title.empty() || d.title.size() > kDoorTitleMax) return false;
    d.command = f[4];
    if (d.command.empty() || d.command.size() > kDoorCommandMax) return false;
    out.push_back(std::move(d));
  }
  return true;
}

bool LoadDoors() {
  // Emptied first, so after a missing or faulty file there are no doors, not the old ones. Parsing
  // goes to a local list, which keeps a half-read one out of Doors.
  Doors.Doors.clear();
  const std::string path =
      HostFiles.Doors.empty() ? JoinDirName(HostFiles.MainPath, "DOORS.HST") : HostFiles.Doors;
  std::vector<std::string> lines;
  std::vector<Door> doors;
  if (!ReadHostListFile(path, lines) || !ParseDoors(lines, doors)) return false;
  Doors.Doors = std::move(doors);
  return true;
}

DropInfo CurrentDropInfo() {
  DropInfo d;
  d.local = HostIo.local;
  d.speed = LineSpeed;
  d.name = FieldText(HostCall.User.name);
  UpperCase(d.name);
  d.firstName = HostCall.FirstName;
  d.ansi = HostIo.ansi;
  d.expert = HostCall.User.expert != 0;
  d.level = HostCall.User.level;
  d.logOnHour = HostCall.LogOnHour;
  d.logOnTime = HostCall.LogOnTime;
  d.port = PortNumber;
  // The record number is the caller's place in the user list, counted from 1. When the name is not
  // found it keeps the default.
  const std::vector<UserRecord> users = ReadUsers();
  for (size_t i = 0; i < users.size(); ++i)
    if (SameName(FieldText(users[i].name), FieldText(HostCall.User.name))) {
      d.record = static_cast<int>(i + 1);
      break;
    }
  const uint64_t now = platform::NowMs();
  // The times are unsigned, so they are compared before they are subtracted; otherwise a deadline
  // behind us would wrap to a huge number. Without a deadline ahead the full call limit is given.
  const uint64_t left = HostIo.CallDeadlineMs > now ? HostIo.CallDeadlineMs - now : kCallLimitMs;
  d.minutesLeft = static_cast<int>(left / 60000);
  d.timesOn = HostCall.User.timesOn;
  d.lastCallDate = DateText(HostCall.PreviousCallDate);
  // The stored time is in seconds: 45000 gives hour 12 and minute 30, so "12:30".
  d.lastCallTime =
      TwoDigits(HostCall.PreviousCallTime / 3600 % 24) + ":" + TwoDigits(HostCall.PreviousCallTime / 60 % 60);
  const platform::DateTime t = platform::Fe().Now();
  d.today = TwoDigits(t.month) + "/" + TwoDigits(t.day) + "/" + TwoDigits(t.year % 100);
  d.mainPath = HostFiles.MainPath;
  d.sysopName = FieldText(Config.SysopName);
  return d;
}

// Makes a four-byte number in Microsoft Binary Format, lowest byte first. 3600 is 0.87890625 times
// 2 to the 12th: the mantissa is E10000 hex, its top bit gives way to the sign, and the exponent
// byte is 12 + 128 = 140, so the bytes are 00 00 61 8C.
std::array<uint8_t, 4> MbfSingle(double value) {
  std::array<uint8_t, 4> b{};
  if (value == 0) return b;
  int exponent = 0;
  const double m = std::frexp(std::fabs(value), &exponent);  // 0.5 <= m < 1
  auto mantissa = static_cast<uint32_t>(std::lround(std::ldexp(m, 24)));
  // A fraction just below 1 can round to 2 to the 24th, which needs a 25th bit; halving it and
  // raising the exponent keeps the value.
  if (mantissa >= (1u << 24)) {  // rounded up to the next power of two
    mantissa >>= 1;
    ++exponent;
  }
  // The exponent has to fit a byte, and an exponent byte of 0 means zero in this format. A value
  // out of range, too large or too small, therefore comes out as zero.
  if (exponent + 128 > 255 || exponent + 128 < 1) return b;
  b[0] = static_cast<uint8_t>(mantissa);
  b[1] = static_cast<uint8_t>(mantissa >> 8);
  // The leading 1 is implied; its place holds the sign.
  b[2] = static_cast<uint8_t>(((mantissa >> 16) & 0x7F) | (value < 0 ? 0x80 : 0));
  b[3] = static_cast<uint8_t>(exponent + 128);
  return b;
}

bool BuildPcboardSys(const DropInfo& info, std::string& out) {
  // The speed has four places, so 19200 would be cut to 1920. Above 9600 the file is not made, and
  // OpenDoor then does not start a door of kind 1.
  if (info.speed > 9600) return false;
  std::string speed;
  if (info.local)
    speed = "Loca";
  else if (info.speed == 300)
    speed = " 300";
  else if (info.speed == 1200 || info.speed == 1275 || info.speed == 7512)
    speed = "1200";
  else
    speed = Field(std::to_string(info.speed), 4);
  std::string s;
  s += "-1-1 0 0  ";
  s += Field(speed, 4);
  s += Field(info.name, 27);
  s += Field(info.firstName, 15);
  s += info.ansi ? "-1" : " 0";
  // The password is never handed to a door.
  s += std::string(12, ' ');
  s += std::string(2, '\0');
  // The hour of the log-on in seconds, so 14 gives 50400. The same four bytes go in twice, with a
  // fixed number between them.
  const auto logon = MbfSingle(info.logOnHour * 3600.0);
  s.append(reinterpret_cast<const char*>(logon.data()), 4);
  // The length is given because the first byte is zero: without it the string would end there and
  // all later fields would move up.
  s += std::string("\x00\x10\x6F\x8E", 4);
  s.append(reinterpret_cast<const char*>(logon.data()), 4);
  s += Field(info.logOnTime, 5);
  s += std::string(2 + 26, '\0');
  s += "\x7A\x8F";
  s += std::string(2, '\0');
  s += "     0A";
  out = std::move(s);
  // The pieces above add up to 128 bytes. A width changed by mistake makes this false, so no door
  // is started with shifted fields.
  return out.size() == kPcboardSysSize;
}

std::string BuildDoorSys(const DropInfo& info) {
  const std::string speed = std::to_string(info.local ? 0 : info.speed);
  const std::string path = Clean(info.mainPath) + "/";
  // A door reads these 52 lines by position, so an empty value must keep its line, and one added
  // or removed shifts all that follow. The time left stands in seconds and then in minutes: 12
  // minutes give 720 and 12.
  const std::vector<std::string> lines = {
      info.local ? "COM0:" : "COM" + std::to_string(info.port) + ":",
      speed,
      "8",
      "1",  // node
      speed,
      "Y",
      "Y",
      "Y",
      "Y",
      Clean(info.name),
      "",
      "",
      "",  // calling from, phones
      "",  // the password is never handed to a door
      std::to_string(info.level),
      std::to_string(std::max(info.timesOn, 1)),
      info.lastCallDate,
      std::to_string(info.minutesLeft * 60),
      std::to_string(info.minutesLeft),
      info.ansi ? "GR" : "NG",
      "23",
      info.expert ? "Y" : "N",
      "1",
      "1",
      "12/31/99",
      std::to_string(info.record),
      "Z",
      "0",
      "0",
      "0",
      "999999",
      "01/01/80",
      path,
      path,
      Clean(info.sysopName),
      Clean(info.name),
      "00:00",
      "Y",
      "N",
      "Y",
      "7",
      "0",
      info.today,
      info.logOnTime,
      info.lastCallTime,
      "999",
      "0",
      "0",
      "0",
      "",
      "0",
      "0",
  };
  std::string out;
  for (const std::string& l : lines) out += l + "\r\n";
  return out;
}

std::string BuildDoor32Sys(const DropInfo& info) {
  // Eleven lines, also read by position. The caller's name fills both the real-name and the alias
  // line.
  const std::vector<std::string> lines = {
      // The door's console is the caller's line: comm type serial on
      // standard input (handle 0); 0 0 for a local log-on.
      info.local ? "0" : "1",
      "0",
      std::to_string(info.local ? 0 : info.speed),
      std::string("Orvantex ") + ORVANTEX_VERSION,
      std::to_string(info.record),
      Clean(info.name),
      Clean(info.name),
      std::to_string(info.level),
      std::to_string(info.minutesLeft),
      info.ansi ? "1" : "0",
      "1",
  };
  std::string out;
  for (const std::string& l : lines) out += l + "\r\n";
  return out;
}

bool WriteDoorFiles(const std::string& dir, const DropInfo& info, bool pcboard) {
  // Only PCBOARD.SYS decides the result. It is written first, so when it fails the other two are
  // not written; without it the result is always true.
  if (pcboard) {
    std::string bytes;
    if (!BuildPcboardSys(info, bytes) ||
        !dos::WriteFileAtomic(JoinDirName(dir, kPcboardSys), bytes, dos::kOwnerOnly))
      return false;
  }
  dos::WriteFileAtomic(JoinDirName(dir, kDoorSys), BuildDoorSys(info), dos::kOwnerOnly);
  dos::WriteFileAtomic(JoinDirName(dir, kDoor32Sys), BuildDoor32Sys(info), dos::kOwnerOnly);
  return true;
}

void EraseDoorFiles(const std::string& dir) {
  // PCBOARD.SYS is left out here, because OpenDoor erases it separately and reports a failure.
  for (const char* name : {kDoorSys, kDoor32Sys}) {
    const std::string path = JoinDirName(dir, name);
    if (dos::Exists(path)) dos::Erase(path);
  }
}

bool DoorCommandLine(const Door& door, std::string& line) {
  line = door.command;
  Trim(line);
  // The whole command is filled in here, program name included, while OpenDoor splits the program
  // off first. On false, line holds the trimmed command with its %names.
  return SubstituteHostVariables(line, kDisplayLineMax, SubstituteFor::kCommandLine);
}

int RunOnCallerLine(const std::vector<std::string>& args, int absent_ms, bool& ended) {
  ended = false;
  std::string pty, reason;
  if (!LendPortToChild(pty, reason, /*hang_up_at_carrier_loss=*/false)) {
    HostSystemError("COM" + std::to_string(PortNumber) + ": " + reason);
    return -1;
  }
  // The program learns from ORVANTEX_COM1, or the number of the port in use, which terminal stands
  // for the caller's line.
  const std::vector<std::string> env = {"ORVANTEX_COM" + std::to_string(PortNumber) + "=" + pty,
                                        std::string("TERM=") + (HostIo.ansi ? "ansi" : "dumb")};
  platform::Present();
  dos::ChildWatch watch;
  // A carrier that fell and came back is the next caller's, not this call's.
  watch.present = [] { return Carrier() && !(HostIo.Line && HostIo.Line->CarrierLost()); };
  watch.hang_up = [] { HangUpLentPort(); };
  // Kept at or below absent_ms, so the hang-up is not set for later than the end. For a watched
  // door and for the shell the two times are the same.
  watch.hang_up_ms = std::min(kWatchdogAbsentMs, absent_ms);
  watch.absent_ms = absent_ms;
  const int status = dos::RunChildOnTerminal(args, env, pty, watch);
  // Done before the status is looked at, so the line also comes back after a program that failed
  // to start.
  TakeLineBack();
  ended = watch.ended;
  // A program stopped by the watch may also give a negative status; that is no failure to start,
  // so no message is shown.
  if (status < 0 && !ended) HostSystemError("Executable file failed to execute correctly!");
  return status;
}

void OpenDoor(int n) {
  if (n < 1 || n > static_cast<int>(Doors.Doors.size())) return;
  // This refers into the list itself, so LoadDoors must not run until the door has ended.
  const Door& door = Doors.Doors[n - 1];
  // A level is no sysop right: a caller of level 9 is still a caller.
  if (door.sysopOnly && !HostCall.sysop) {
    HostSend("^M^J^X1Restricted access!^C0^M^J");
    return;
  }
  if (HostRestricted(door.level)) return;
  // The program is the sysop's and taken as written; only its arguments get
  // the %variables, so nothing a caller chose can become part of its path.
  std::string command = door.command;
  Trim(command);
  std::string program = command, arguments;
  // Split at the first space: "doors/chess/start.bat /n %FIRST" gives the program
  // "doors/chess/start.bat" and the arguments "/n %FIRST". A program path can therefore hold no
  // space.
  if (const size_t sp = command.find(' '); sp != std::string::npos) {
    program = command.substr(0, sp);
    arguments = command.substr(sp + 1);
    TrimLeft(arguments);
  }
  // Filled in before the directory changes, so %PATH names the directory the caller was in, not
  // the door's. Arguments that grow too long end it here, with nothing to undo yet.
  if (!SubstituteHostVariables(arguments, kDisplayLineMax, SubstituteFor::kCommandLine)) return;
  std::replace(program.begin(), program.end(), '\\', '/');
  std::string dir, file = program;
  if (const size_t slash = program.rfind('/'); slash != std::string::npos) {
    // For a program directly under the root, such as "/start", the part before the slash is empty
    // and would be taken for no directory at all.
    dir = slash == 0 ? "/" : program.substr(0, slash);
    file = program.substr(slash + 1);
  }
  // A command that ends in a slash leaves no file name, and "." and ".." name directories, so none
  // of them can be run.
  if (file.empty() || file == "." || file == "..") {
    HostSystemError("Invalid Door path name!");
    return;
  }
  // Noted before dir gets its default, as afterwards the two cases look the same.
  const bool found_by_path = dir.empty();
  // A door without a directory runs in the HostMainPath: its drop files must
  // not land in whatever download area is current.
  if (dir.empty()) dir = HostFiles.MainPath;
  const std::string saved = dos::CurrentDir();
  if (!dos::ChangeDir(dir)) {
    HostSystemError("Door path not accessible!");
    return;
  }
  // Read back as the full path: a relative "doors/chess" would no longer lead here from inside the
  // directory. Cleanup refers to this string, so it must not change from now on.
  dir = dos::CurrentDir();
  // However the door ends (also when the call ends under it), its drop files
  // go and the directory is put back; the messages are for the normal way out.
  struct Cleanup {
    const std::string& dir;
    const std::string& saved;
    // Set on the ways out that tidy up and report for themselves, so the destructor does not do it
    // a second time.
    bool done = false;
    ~Cleanup() {
      if (done) return;
      EraseDoorFiles(dir);
      dos::Erase(JoinDirName(dir, kPcboardSys));
      dos::ChangeDir(saved);
    }
  } cleanup{dir, saved};

  // The program: the file in the door's directory, or one found on the PATH.
  std::string target = file;
  // A door given with a directory must be there. One without is taken from MainPath when the file
  // exists there; otherwise the bare name stays, for the shell to look up on the PATH.
  if (!found_by_path || dos::Exists(JoinDirName(dir, file))) {
    target = dos::ResolveCase(JoinDirName(dir, file));
    if (!dos::Exists(target) || dos::IsDirectory(target)) {
      cleanup.done = true;
      HostSystemError("Executable file not found!");
      if (!dos::ChangeDir(saved)) HostSystemError("Original path not accessible!");
      return;
    }
  }
  if (!WriteDoorFiles(dir, CurrentDropInfo(), door.kind == 1)) {
    EraseDoorFiles(dir);
    cleanup.done = true;
    HostSystemError("Unable to create PCBOARD.SYS!");
    if (!dos::ChangeDir(saved)) HostSystemError("Original path not accessible!");
    return;
  }
  std::string line;
  // A batch file, or one without execute permission, is handed to the command interpreter; others
  // are run directly. With exec the program takes the shell's place, so the process that is
  // watched is the door itself.
  if (Match("*.BAT*", file) || (dos::Exists(target) && !dos::IsExecutable(target)))
    line = "exec " + ShellQuote(Shell()) + " " + ShellQuote(target);
  else
    line = "exec " + ShellQuote(target);
  // Added without further quoting: the values put in are already quoted one by one, and the
  // sysop's own words must still be split by the shell.
  if (!arguments.empty()) line += " " + arguments;

  if (HostIo.local) {
    RunProgram(Shell(), line, "");
  } else {
    bool ended = false;
    // The watchdog setting only chooses how long a lost carrier is put up with; an unwatched door
    // has a limit too.
    RunOnCallerLine({Shell(), "-c", line}, door.watchdog ? kWatchdogAbsentMs : kUnwatchedAbsentMs, ended);
  }
  cleanup.done = true;
  EraseDoorFiles(dir);
  if (door.kind == 1) {
    const std::string path = JoinDirName(dir, kPcboardSys);
    // The door may have erased the file itself, so only one that is still there and will not go is
    // reported.
    if (dos::Exists(path) && !dos::Erase(path)) HostSystemError("Failed to erase PCBOARD.SYS!");
  }
  if (!dos::ChangeDir(saved)) HostSystemError("Original path not accessible!");
}

void DoorsMenu() {
  if (Doors.Doors.empty()) {
    HostSend("^M^J^X1No Doors are available!^C0^M^J");
    return;
  }
  ListDoors();
  HostMenuDef menu;
  menu.Menu = "DOOR.MNU";
  menu.ExpertMenu = "XDOOR.MNU";
  menu.Help = "DOOR.HLP";
  menu.Prompt = "^X3DOOR: ^X6(^X7O,L,?,Q^X6): ";
  menu.Keys = {
      {'O',
       [] {
         long n = 0;
         if (HostAskNumber("Open Door No: ", 1, static_cast<long>(Doors.Doors.size()), 2, n))
           OpenDoor(static_cast<int>(n));
         HostPoll();  // a caller who dropped during the door ends the call here
         return true;
       }},
      {'L',
       [] {
         ListDoors();
         return true;
       }},
      {'Q', [] { return false; }},
  };
  RunHostMenu(menu);
}

void CallerShell() {
  // Checked here as well as in the main menu, so the shell stays the sysop's whatever menu or hook
  // calls it.
  if (!HostCall.sysop) {
    HostSend("^M^J^X1Restricted access!^C0^M^J");
    return;
  }
  if (HostIo.local) {
    RunProgram(Shell(), "", "");
    return;
  }
  HostSend("^M^JDOS Shell - Type 'EXIT' to return from shell...^M^J^J");
  // At 300 bits per second about 30 characters go out each second, so the 52 of this message need
  // some 1.7 seconds. The pause lets them leave before the line is lent.
  if (LineSpeed == 300) platform::Delay(2000);
  bool ended = false;
  RunOnCallerLine({Shell()}, kWatchdogAbsentMs, ended);
  HostPoll();
}
