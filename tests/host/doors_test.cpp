// Doors: DOORS.HST, the drop files against their published layouts, and
// opening a door (rights, directory, arguments, drop files while it runs).
#include "host/doors.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "host/users.h"
#include "host_fixture.h"
#include "serial/serial.h"
#include "settings/directory_entry.h"

namespace {

namespace fs = std::filesystem;

// Tests doors in three stages: reading the semicolon-separated door lines, building the drop files
// as strings, and running real shell scripts as doors. The first two need no call: Caller()
// supplies the values for the drop files, and Lines() cuts a built file into its lines for
// comparison. The last uses the DoorsTest fixture, where a test parses a line into Doors.Doors,
// opens it with OpenDoor(1), and then reads the files the script left in its directory, or checks
// that there are none.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t i; (i = text.find("\r\n", start)) != std::string::npos; start = i + 2)
    out.push_back(text.substr(start, i - start));
  // start now stands behind the last CR LF, so a tail without one is caught: "1\r\n2" leaves start
  // at 3 with a size of 4.
  EXPECT_EQ(start, text.size()) << "every line ends with CR LF";
  return out;
}

TEST(DoorsFile, LinesFollowTheRules) {
  const std::string long_title(61, 't'), long_command(101, 'c');
  // One bad line refuses the whole list, as does a seventeenth door. Blank lines are skipped, and
  // blanks around fields and a trailing CR are dropped. count matters only where ok is true.
  const struct {
    std::vector<std::string> lines;
    bool ok;
    size_t count;
  } cases[] = {
      {{}, true, 0},
      {{"", "  ", "5;y;1;Game;/doors/game.sh %FIRST", "0 ; N ; 2 ; Chat ; chat\r"}, true, 2},
      {{"5;Y;1;Game"}, false, 0},        // four fields
      {{"5;Y;1;Game;cmd;x"}, false, 0},  // six
      {{"5;Y;1;;cmd"}, false, 0},        // empty title
      {{"5;Y;1;Game;"}, false, 0},       // no command
      {{"10;Y;1;Game;cmd"}, false, 0},   // level of two digits
      {{"A;Y;1;Game;cmd"}, false, 0},
      {{"5;YES;1;Game;cmd"}, false, 0},
      {{"5; ;1;Game;cmd"}, false, 0},  // the flag is not optional here
      {{"s;N;1;Admin;cmd", "S;Y;2;Admin;cmd"}, true, 2},
      {{"SS;N;1;Admin;cmd"}, false, 0},
      {{"5;Y;3;Game;cmd"}, false, 0},
      {{"5;Y;1;" + long_title + ";cmd"}, false, 0},
      {{"5;Y;1;Game;" + long_command}, false, 0},
      {std::vector<std::string>(16, "1;N;2;T;c"), true, 16},
      {std::vector<std::string>(17, "1;N;2;T;c"), false, 0},
  };
  for (const auto& c : cases) {
    std::vector<Door> doors;
    // The first case has no lines at all, so lines[0] may be read for the message only after the
    // check for empty.
    EXPECT_EQ(ParseDoors(c.lines, doors), c.ok) << (c.lines.empty() ? "" : c.lines[0]);
    if (c.ok) EXPECT_EQ(doors.size(), c.count);
  }
  std::vector<Door> doors;
  ASSERT_TRUE(ParseDoors({"5;y;1;Game;/doors/Game.sh %FIRST"}, doors));
  EXPECT_EQ(doors[0].level, 5);
  EXPECT_TRUE(doors[0].watchdog);
  EXPECT_EQ(doors[0].kind, 1);
  EXPECT_EQ(doors[0].title, "Game");
  // A POSIX path keeps its case.
  EXPECT_EQ(doors[0].command, "/doors/Game.sh %FIRST");
  EXPECT_FALSE(doors[0].sysopOnly);
  // The same vector is used again: parsing replaces its contents, so index 0 is now the Admin
  // door. Its level is 0, the same as a door open to everyone, so only sysopOnly tells them apart.
  ASSERT_TRUE(ParseDoors({"S;N;1;Admin;cmd"}, doors));
  EXPECT_TRUE(doors[0].sysopOnly);
  EXPECT_EQ(doors[0].level, 0);
}

// The last byte is 0x80 plus the number of binary digits before the point; the others hold the
// digits, lowest byte first, with the leading 1 left out and its place used for the sign. 50400 is
// 0xC4E0, 16 digits: without the leading 1 it is 0x44E0, which gives 00 E0 44 90. Zero has no
// leading 1 and is four zero bytes.
TEST(DropFiles, MicrosoftBinaryFormat) {
  const struct {
    double value;
    std::array<uint8_t, 4> bytes;
  } cases[] = {
      {0, {0, 0, 0, 0}},
      {1, {0x00, 0x00, 0x00, 0x81}},
      {-1, {0x00, 0x00, 0x80, 0x81}},
      {0.5, {0x00, 0x00, 0x00, 0x80}},
      {15300, {0x00, 0x10, 0x6F, 0x8E}},
      {32000, {0x00, 0x00, 0x7A, 0x8F}},
      {50400, {0x00, 0xE0, 0x44, 0x90}},
  };
  for (const auto& c : cases) EXPECT_EQ(MbfSingle(c.value), c.bytes) << c.value;
}

// A caller whose values mostly differ, so that a field in the wrong place shows up. It is returned
// by value, and tests change their own copy.
DropInfo Caller() {
  DropInfo d;
  d.speed = 2400;
  d.name = "JOHN SMITH";
  d.firstName = "John";
  d.ansi = true;
  d.level = 5;
  d.logOnHour = 14;
  d.logOnTime = "14:35";
  d.port = 2;
  d.record = 3;
  d.minutesLeft = 100;
  d.timesOn = 42;
  d.lastCallDate = "06/28/90";
  d.lastCallTime = "09:15";
  d.today = "12/24/26";
  d.mainPath = "/srv/board";
  d.sysopName = "Sysop Name";
  return d;
}

TEST(DropFiles, PcboardSysLayout) {
  std::string s;
  ASSERT_TRUE(BuildPcboardSys(Caller(), s));
  // Must hold before the checks below, which read at fixed offsets and cover all 128 bytes without
  // a gap.
  ASSERT_EQ(s.size(), kPcboardSysSize);
  EXPECT_EQ(s.substr(0, 10), "-1-1 0 0  ");
  EXPECT_EQ(s.substr(10, 4), "2400");
  EXPECT_EQ(s.substr(14, 27), "JOHN SMITH" + std::string(17, ' '));
  EXPECT_EQ(s.substr(41, 15), "John" + std::string(11, ' '));
  EXPECT_EQ(s.substr(56, 2), "-1");
  EXPECT_EQ(s.substr(58, 12), std::string(12, ' ')) << "no password is handed over";
  EXPECT_EQ(s.substr(70, 2), std::string(2, '\0'));
  // 14:35 counts as 14 hours: 50400 seconds.
  EXPECT_EQ(s.substr(72, 4), std::string("\x00\xE0\x44\x90", 4));
  // The length has to be given: the literal begins with a zero byte and would otherwise make an
  // empty string. These are the bytes for 15300 in the table above.
  EXPECT_EQ(s.substr(76, 4), std::string("\x00\x10\x6F\x8E", 4));
  EXPECT_EQ(s.substr(80, 4), s.substr(72, 4));
  EXPECT_EQ(s.substr(84, 5), "14:35");
  EXPECT_EQ(s.substr(89, 28), std::string(28, '\0'));
  // The upper half of 32000 in the same number format; its two zero bytes are the last of the 28
  // checked just before.
  EXPECT_EQ(s.substr(117, 2), "\x7A\x8F");
  EXPECT_EQ(s.substr(119, 2), std::string(2, '\0'));
  EXPECT_EQ(s.substr(121, 7), "     0A");

  // The field has four characters: 300 is padded on the left, and 1275 and 7512 are written as
  // 1200. 19200 does not fit, and the build fails even for a local session.
  const struct {
    bool local;
    uint16_t speed;
    const char* text;  // nullptr: not written
  } speeds[] = {
      {false, 300, " 300"},  {false, 1200, "1200"}, {false, 1275, "1200"},   {false, 7512, "1200"},
      {false, 9600, "9600"}, {true, 2400, "Loca"},  {false, 19200, nullptr}, {true, 19200, nullptr},
  };
  for (const auto& c : speeds) {
    DropInfo d = Caller();
    d.local = c.local;
    d.speed = c.speed;
    std::string out;
    EXPECT_EQ(BuildPcboardSys(d, out), c.text != nullptr) << c.speed;
    if (c.text) EXPECT_EQ(out.substr(10, 4), c.text) << c.speed;
  }
  DropInfo plain = Caller();
  plain.ansi = false;
  ASSERT_TRUE(BuildPcboardSys(plain, s));
  EXPECT_EQ(s.substr(56, 2), " 0");
}

TEST(DropFiles, DoorSysAndDoor32Sys) {
  DropInfo d = Caller();
  d.name = "JOHN\r\nSMITH";  // a control character must not start a line of its own
  const std::vector<std::string> door = Lines(BuildDoorSys(d));
  // If the line break in the name were kept, there would be 53 lines and everything after the name
  // would be shifted.
  ASSERT_EQ(door.size(), 52u);
  // Line numbers count from 1, hence the minus one below. The time left appears twice, as 6000
  // seconds and as 100 minutes, and the path gains a closing slash.
  const std::pair<int, std::string> expect[] = {
      {1, "COM2:"}, {2, "2400"},         {3, "8"},           {4, "1"},      {10, "JOHNSMITH"}, {14, ""},
      {15, "5"},    {16, "42"},          {17, "06/28/90"},   {18, "6000"},  {19, "100"},       {20, "GR"},
      {26, "3"},    {33, "/srv/board/"}, {35, "Sysop Name"}, {44, "14:35"}, {45, "09:15"},
  };
  for (const auto& [line, text] : expect) EXPECT_EQ(door[line - 1], text) << "DOOR.SYS line " << line;

  const std::vector<std::string> door32 = Lines(BuildDoor32Sys(d));
  ASSERT_EQ(door32.size(), 11u);
  // These indexes count from 0, unlike the table above. The first line is 1 for a serial caller
  // and 0 for a local one.
  EXPECT_EQ(door32[0], "1");
  EXPECT_EQ(door32[2], "2400");
  EXPECT_EQ(door32[4], "3");
  EXPECT_EQ(door32[5], "JOHNSMITH");
  EXPECT_EQ(door32[7], "5");
  EXPECT_EQ(door32[8], "100");
  EXPECT_EQ(door32[9], "1");

  d.local = true;
  EXPECT_EQ(Lines(BuildDoorSys(d))[0], "COM0:");
  EXPECT_EQ(Lines(BuildDoor32Sys(d))[0], "0");
}

// Keeps two directories: doors holds the scripts, and start is the current directory before a door
// opens, to which OpenDoor must return. The session is local by default, so tests that look for a
// message to the caller switch that off.
class DoorsTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    InitDoors();
    HostIo.local = true;
    doors = TempDir() + "/doors";
    fs::create_directory(doors);
    start = TempDir() + "/start";
    fs::create_directory(start);
    ASSERT_TRUE(platform::dos::ChangeDir(start));
    SetFieldText(HostCall.User.name, "John Smith");
    HostCall.FirstName = "John";
    // Lies between the levels used below: a door of level 3 opens, one of level 5 is refused.
    HostCall.User.level = 4;
    SetLine(2400, 8, 1, 0);
  }
  // A door script that records where it ran, its arguments and the drop
  // files it found.
  void Script(const std::string& name) {
    const std::string path = doors + "/" + name;
    // The script writes to relative names, so its files land wherever it was started. Each
    // argument gets its own brackets, which shows where one ends and the next begins.
    ASSERT_TRUE(platform::dos::WriteFileAtomic(
        path, "#!/bin/sh\npwd > ran; for a in \"$@\"; do echo \"[$a]\"; done > args; ls > seen\n"));
    ::chmod(path.c_str(), 0755);
  }
  // A file that is not there reads as an empty string, so an empty "seen" means that the script
  // did not run.
  std::string Get(const std::string& name) {
    std::string s;
    platform::dos::ReadFile(doors + "/" + name, s);
    return s;
  }
  std::string doors, start;
};

TEST_F(DoorsTest, ADoorRunsInItsDirectoryWithItsDropFilesAndTheCallersWordsAsOneArgument) {
  Script("game.sh");
  ASSERT_TRUE(ParseDoors({"3;N;1;Game;" + doors + "/game.sh %FIRST -x"}, Doors.Doors));
  // A first name full of shell characters stays one word.
  HostCall.FirstName = "J$(touch PWNED);<x>|y";
  EXPECT_TRUE(RunCall([] { OpenDoor(1); }));
  EXPECT_EQ(Get("ran"), doors + "\n");
  // The characters <, > and | are taken out of the name, while the $, the brackets, the semicolon
  // and the blank stay. All of it arrives as one argument, apart from -x.
  EXPECT_EQ(Get("args"), "[J$(touch PWNED);xy]\n[-x]\n");
  // This file would appear in the door's directory if a shell had carried out the command inside
  // the name.
  EXPECT_FALSE(fs::exists(doors + "/PWNED"));
  // Listed by the script itself, so it proves that the drop files were there during the run and
  // not just before it.
  const std::string seen = Get("seen");
  for (const char* drop : {"PCBOARD.SYS", "DOOR.SYS", "DOOR32.SYS"})
    EXPECT_NE(seen.find(drop), std::string::npos) << drop;
  // Gone afterwards, and the directory is the one before.
  for (const char* drop : {"PCBOARD.SYS", "DOOR.SYS", "DOOR32.SYS"})
    EXPECT_FALSE(fs::exists(doors + "/" + drop));
  EXPECT_EQ(platform::dos::CurrentDir(), start);
}

TEST_F(DoorsTest, RefusalsComeBeforeAnythingRuns) {
  Script("game.sh");
  // The first two cases fail on rights. The others have level 0, so they pass that check and reach
  // the ones for the directory, the name and the program.
  const struct {
    std::string line;
    int level;
    const char* told;
  } cases[] = {
      {"5;N;2;Game;" + doors + "/game.sh", 4, "Restricted access!"},
      // Sysop rights are no level: the highest level does not open it.
      {"S;N;2;Admin;" + doors + "/game.sh", 9, "Restricted access!"},
      {"0;N;2;Game;" + TempDir() + "/nowhere/game.sh", 4, "Door path not accessible!"},
      {"0;N;2;Game;" + doors + "/", 4, "Invalid Door path name!"},
      {"0;N;2;Game;" + doors + "/missing.sh", 4, "Executable file not found!"},
  };
  HostIo.local = false;  // the caller is told
  HostCall.sysop = false;
  for (const auto& c : cases) {
    caller->output.clear();
    HostCall.User.level = c.level;
    ASSERT_TRUE(ParseDoors({c.line}, Doors.Doors)) << c.line;
    // A refusal returns in the ordinary way; it does not end the call.
    EXPECT_TRUE(RunCall([] { OpenDoor(1); }));
    EXPECT_NE(caller->output.find(c.told), std::string::npos) << c.line << ": " << caller->output;
    EXPECT_FALSE(fs::exists(doors + "/ran")) << c.line;
    EXPECT_EQ(platform::dos::CurrentDir(), start);
  }
}

TEST_F(DoorsTest, ASysopDoorOpensForSysopRightsWhateverTheLevel) {
  Script("admin.sh");
  ASSERT_TRUE(ParseDoors({"S;N;1;Admin;" + doors + "/admin.sh"}, Doors.Doors));
  HostCall.sysop = true;
  // The lowest level, so nothing but the sysop right can have opened the door.
  HostCall.User.level = 0;
  EXPECT_TRUE(RunCall([] { OpenDoor(1); }));
  EXPECT_EQ(Get("ran"), doors + "\n");
}

TEST_F(DoorsTest, ADropFileDoorAtAHighSpeedIsNotStarted) {
  Script("game.sh");
  HostIo.local = false;
  // PCBOARD.SYS cannot be built for this speed, and a door of kind 1 must not start without its
  // drop files.
  SetLine(19200, 8, 1, 0);
  ASSERT_TRUE(ParseDoors({"0;N;1;Game;" + doors + "/game.sh"}, Doors.Doors));
  EXPECT_TRUE(RunCall([] { OpenDoor(1); }));
  EXPECT_NE(caller->output.find("Unable to create PCBOARD.SYS!"), std::string::npos);
  EXPECT_FALSE(fs::exists(doors + "/ran"));
  EXPECT_TRUE(Get("seen").empty());
  // A failure must leave none of the three behind, whichever was being made when it happened.
  for (const char* drop : {"PCBOARD.SYS", "DOOR.SYS", "DOOR32.SYS"})
    EXPECT_FALSE(fs::exists(doors + "/" + drop));
  EXPECT_EQ(platform::dos::CurrentDir(), start);
}

TEST_F(DoorsTest, TheShellIsForTheSysopAlone) {
  // As a remote caller, so that the refusal can be found in the output.
  HostIo.local = false;
  HostCall.sysop = false;
  EXPECT_TRUE(RunCall([] { CallerShell(); }));
  EXPECT_NE(caller->output.find("Restricted access!"), std::string::npos);
}

}  // namespace
