// The user file's layout, its damaged forms, the password hashes and the
// log-on dialogue.
#include "host/users.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>

#include "dialling/logs.h"
#include "host/call_guard.h"
#include "host_fixture.h"
#include "platform/dos.h"
#include "support/fake_pc.h"

namespace {

// A record built from the published offsets, independent of the codec.
std::string RecordBytes(const std::string& name, const std::string& password, uint8_t level) {
  // Starts as all NULs, so a text shorter than its field ends in NUL and bytes not set below stay
  // 0. The copies are capped at 41 and 17 bytes, which puts the level at 41 + 17 = 58. A name of
  // 41 or more fills its field and leaves no NUL.
  std::string r(kUserRecordSize, '\0');
  std::memcpy(&r[0], name.data(), std::min<size_t>(name.size(), 41));
  std::memcpy(&r[41], password.data(), std::min<size_t>(password.size(), 17));
  r[58] = static_cast<char>(level);
  r[59] = 1;  // ansi
  r[60] = 1;  // hot keys
  // The date is the decimal number yymmdd and the time counts seconds since midnight: 13 * 3600 +
  // 5 = 46805 is 13:00:05.
  const uint32_t date = 901228, time = 13 * 3600 + 5;
  // Low byte first, whatever the machine's own order: 901228 is 0x0DC06C, so bytes 61 to 64 become
  // 6C C0 0D 00.
  for (int i = 0; i < 4; ++i) {
    r[61 + i] = static_cast<char>(date >> (8 * i));
    r[65 + i] = static_cast<char>(time >> (8 * i));
  }
  r[69] = 1;  // expert
  // Three different values, so that a swapped or dropped byte shows: 70 is a reserved byte, and 71
  // and 72 are the low and high half of timesOn, read back as 0xCCBB.
  r[70] = '\xAA';
  r[71] = '\xBB';
  r[72] = '\xCC';
  return r;
}

// Gives the tests the user file as raw bytes, past the codec and AddUser. They can so plant clear
// passwords and damaged files, and compare what is on disk byte for byte.
class UsersTest : public HostTest {
 protected:
  std::string UserFile() { return ReadAll(HostFiles.Users); }
  void WriteUsers(const std::string& data) { platform::dos::WriteFileAtomic(HostFiles.Users, data); }
};

// Decodes bytes made by hand and encodes them again. Checking the fields first proves the offsets;
// a round trip alone would also pass if both directions shared a wrong one.
TEST_F(UsersTest, RecordLayoutRoundTrips) {
  const std::string bytes = RecordBytes("JOE BLOGGS", "SECRET", 5);
  const UserRecord r = DecodeUser(reinterpret_cast<const uint8_t*>(bytes.data()));
  EXPECT_EQ(FieldText(r.name), "JOE BLOGGS");
  EXPECT_EQ(FieldText(r.password), "SECRET");
  EXPECT_EQ(r.level, 5);
  EXPECT_EQ(r.ansi, 1);
  EXPECT_EQ(r.hotKeys, 1);
  EXPECT_EQ(r.lastCallDate, 901228u);
  EXPECT_EQ(r.lastCallTime, 13u * 3600 + 5);
  EXPECT_EQ(r.expert, 1);
  EXPECT_EQ(r.timesOn, 0xCCBB);
  EXPECT_FALSE(PasswordHashed(r));
  EXPECT_EQ(EncodeUser(r), bytes);  // reserved bytes and all
  EXPECT_EQ(LastCallText(r.lastCallDate), "28 Dec 90");
}

TEST_F(UsersTest, DamagedFilesAreReadAsFarAsTheyGo) {
  // A name filling all 41 bytes (no NUL), then a whole record, then a fragment.
  const std::string full_name(41, 'N');
  // The 30 bytes at the end are less than one record, so ReadUsers must leave them out and return
  // two users.
  WriteUsers(RecordBytes(full_name, "A", 0) + RecordBytes("JOE BLOGGS", "B", 0) + std::string(30, 'x'));
  const auto users = ReadUsers();
  ASSERT_EQ(users.size(), 2u);
  // Reading the name must stop at the field's 41 bytes; going on to the next NUL would add the
  // password "A".
  EXPECT_EQ(FieldText(users[0].name), full_name);
  UserRecord r;
  int n = 0;
  // The search ignores case and outer blanks, and n receives the record's position counted from 1,
  // the number RemoveUser takes.
  ASSERT_TRUE(FindUser(" joe bloggs ", r, n));
  EXPECT_EQ(n, 2);
  // A new record goes where the fragment was, so later records stay aligned.
  ASSERT_TRUE(RunCall([] { AddUser("New One", "PW", false); }));
  // Exactly three records: had the new one been put behind the fragment, the file would be 30
  // bytes longer and record 3 would start inside the fragment.
  EXPECT_EQ(UserFile().size(), 3 * kUserRecordSize);
  ASSERT_TRUE(FindUser("NEW ONE", r, n));
  EXPECT_EQ(n, 3);
  // Deleting the last record only shortens the file.
  EXPECT_TRUE(RemoveUser(3));
  EXPECT_EQ(UserFile(), RecordBytes(full_name, "A", 0) + RecordBytes("JOE BLOGGS", "B", 0));
  // Record 3 no longer exists, so nothing is removed and the call says so. Removing record 1 next
  // moves the later record down to the front.
  EXPECT_FALSE(RemoveUser(3));
  EXPECT_TRUE(RemoveUser(1));
  EXPECT_EQ(UserFile(), RecordBytes("JOE BLOGGS", "B", 0));
}

TEST_F(UsersTest, MissingFileHasNoUsersAndAFailedWriteKeepsTheOldFile) {
  UserRecord r;
  int n = 0;
  EXPECT_FALSE(FindUser("ANY ONE", r, n));
  WriteUsers(RecordBytes("JOE BLOGGS", "B", 0));
  platform::dos::InjectWriteError(platform::dos::kDiskFull);
  CallEnded ended;
  // AddUser reports the failed write by ending the call, so RunCall returns false and fills in how
  // it ended. The injected error is taken back before the file is looked at.
  EXPECT_FALSE(RunCall([] { AddUser("New One", "PW", false); }, &ended));
  platform::dos::InjectWriteError(0);
  EXPECT_TRUE(ended.goodbye);
  EXPECT_NE(caller->output.find("SYSTEM ERROR: Failed - writing to user file!"), std::string::npos);
  EXPECT_EQ(UserFile(), RecordBytes("JOE BLOGGS", "B", 0));
}

TEST_F(UsersTest, PasswordsAreStoredAsSaltedHashesOwnerOnly) {
  ASSERT_TRUE(RunCall([] {
    AddUser("Joe Bloggs", "secret", false);
    AddUser("Ann Other", "secret", false);
  }));
  const std::string data = UserFile();
  EXPECT_EQ(data.find("SECRET"), std::string::npos);
  const auto users = ReadUsers();
  ASSERT_EQ(users.size(), 2u);
  EXPECT_TRUE(PasswordHashed(users[0]));
  // Both users chose the same password, so equal fields would mean equal salts. All 17 bytes are
  // compared as raw memory, as a hash is not text that ends at a NUL.
  EXPECT_NE(std::memcmp(users[0].password, users[1].password, 17), 0);  // the salt differs
  // Case and outer blanks in the typed password do not matter, but a mere beginning of it or an
  // empty entry does not match.
  EXPECT_TRUE(PasswordMatches(users[0], " Secret "));
  EXPECT_FALSE(PasswordMatches(users[0], "secre"));
  EXPECT_FALSE(PasswordMatches(users[0], ""));
  struct stat st;
  ASSERT_EQ(stat(HostFiles.Users.c_str(), &st), 0);
  // The mask drops the file type bits from st_mode; 0600 leaves reading and writing to the owner
  // alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(UsersTest, SysopPasswordGrantsNothingWhileFactoryOrEmpty) {
  // The first pair spells out its type and the others take it from there. " host entry" is refused
  // like "HOST ENTRY", so the comparison with the factory password ignores case and outer blanks.
  for (auto [pw, usable] :
       {std::pair{"HOST ENTRY", false}, {"", false}, {" host entry", false}, {"Mine", true}}) {
    SetFieldText(Config.SysopPassword, pw);
    EXPECT_EQ(SysopPasswordUsable(), usable) << pw;
    // The very text that is configured is offered here, so a false result comes from the password
    // being unusable and not from a mismatch.
    EXPECT_EQ(IsSysopPassword(pw), usable) << pw;
  }
}

// ---- the log-on dialogue ----

class LogOnTest : public UsersTest {
 protected:
  // The sysop's name also has a user record, with a password of its own (MINE) beside the sysop
  // password (LETMEIN), so tests can tell which of the two grants rights. Joe Bloggs is added
  // first and Ann Admin second; a later test removes her as record 2.
  void SetUp() override {
    UsersTest::SetUp();
    SetFieldText(Config.SysopName, "Ann Admin");
    SetFieldText(Config.SysopPassword, "LETMEIN");
    Config.LogHostCalls = 1;
    ASSERT_TRUE(RunCall([] {
      AddUser("Joe Bloggs", "SECRET", true);
      AddUser("Ann Admin", "MINE", false);
    }));
  }
  // Runs the dialogue on a fresh call: the result, or false when the call ended.
  bool Dialogue(const std::string& typed, const std::string& peer = "192.0.2.1") {
    // The call record is replaced as a whole, so no name, right or flag of an earlier dialogue
    // lives on; only the window is carried over.
    Window window = HostCall.HostWindow;
    HostCall = HostCallRec{};
    HostCall.HostWindow = window;
    // A local session has no address, whatever the test passed as peer.
    HostCall.Peer = HostIo.local ? "" : peer;
    // Input is rewound and the old output dropped, so that Said looks at this dialogue alone.
    caller->input = typed, caller->pos = 0, caller->output.clear(), caller->empty_looks = 0;
    if (HostIo.local) fe().QueueText(typed);  // the sysop types at the keyboard
    StallAfter(10 * 60 * 1000);
    bool ok = false;
    // The && reads ok only after RunCall has returned, by which time LogOn has set it. If the call
    // ended inside LogOn, ok is still false and so is RunCall's result.
    return RunCall([&] { ok = LogOn(); }) && ok;
  }
  bool Said(const std::string& text) { return caller->output.find(text) != std::string::npos; }
};

// Runs whole log-ons from typed lines. An unknown name is confirmed first, then comes the new user
// question, then the password and two more answers: "nEW pERSON", y, y, pw, y, n. A known name
// goes straight to the password. The cases share one user file, so a user made by one case is
// still there for the next and for the checks after the loop.
TEST_F(LogOnTest, Dialogues) {
  struct Case {
    const char* what;
    std::string typed;
    bool open_system;
    bool ok, sysop, new_user;
    std::string said;
  } cases[] = {
      {"known user", "joe bloggs\rsecret\r", true, true, false, false, "Searching the user file..."},
      {"name without a space asks again", "joe\r\rjoe bloggs\rsecret\r", true, true, false, false,
       "Password: "},
      {"new user", "nEW pERSON\ry\ry\rpw\ry\rn\r", true, true, false, true, "Your name is New Person"},
      {"wrong password three times", "joe bloggs\ra\rb\rc\r", true, false, false, false, "Password: "},
      {"closed system", "other person\ry\ry\r", false, false, false, false,
       "Sorry - this is a closed system!"},
      {"sysop record with the sysop password", "ann admin\rletmein\ry\r", true, true, true, false,
       "Visible Log-in? Y/N: "},
      {"sysop record with its own password", "ann admin\rmine\r", true, true, false, false, "Password: "},
      {"another user with the sysop password", "joe bloggs\rletmein\rletmein\rletmein\r", true, false, false,
       false, "Password: "},
      {"three refused names", "a b\rn\rc d\rn\re f\rn\r", true, false, false, false, "Is that correct?"},
      {"not new four times", "a b\ry\rn\rc d\ry\rn\re f\ry\rn\rg h\ry\rn\r", true, false, false, false,
       "Are you a new user?"},
      {"empty passwords then one", "x y\ry\ry\r\r\rpw\ry\ry\r", true, true, false, true, "Do you want ANSI"},
  };
  for (const Case& c : cases) {
    Config.OpenSystem = c.open_system;
    EXPECT_EQ(Dialogue(c.typed), c.ok) << c.what << "\n" << caller->output;
    EXPECT_EQ(HostCall.sysop, c.sysop) << c.what;
    EXPECT_EQ(HostCall.newUser, c.new_user) << c.what;
    EXPECT_TRUE(Said(c.said)) << c.what << "\n" << caller->output;
    // Whatever the outcome, a typed password must not be echoed to the caller's screen.
    EXPECT_FALSE(Said("SECRET") || Said("secret") || Said("LETMEIN")) << c.what;
  }
  UserRecord r;
  int n = 0;
  // The caller is greeted as "New Person", but the record holds the name in capitals.
  ASSERT_TRUE(FindUser("NEW PERSON", r, n));
  EXPECT_EQ(FieldText(r.name), "NEW PERSON");
  EXPECT_TRUE(PasswordMatches(r, "pw"));
}

TEST_F(LogOnTest, NewCallersCannotTakeTheSysopsName) {
  // With her record gone the name is free in the user file, so only the reservation can refuse it.
  ASSERT_TRUE(RunCall([] { RemoveUser(2); }));
  EXPECT_FALSE(Dialogue("ann admin\rann admin\rANN ADMIN\r"));
  EXPECT_TRUE(Said("That name is reserved"));
  // Look-alikes: punctuation and blanks do not make another name.
  for (const char* name :
       {"Ann Admin.", "Ann  Ad-min", "A.nn Admin", "Ann Admin_", "S Ysop", "Sys Op!", "a ll"})
    EXPECT_TRUE(ReservedName(name)) << name;
  // The reservation compares whole names: one more letter, another first name or a further word
  // makes a different name.
  for (const char* name : {"Ann Admins", "Jo Admin", "Sysop Smith", "All Bright"})
    EXPECT_FALSE(ReservedName(name)) << name;
  EXPECT_FALSE(Dialogue("ann admin.\rAnn Admin!\rann -admin\r"));
  // The refusal comes before the name is read back for confirmation, so that question never
  // appears.
  EXPECT_FALSE(Said("Your name is"));
  UserRecord r;
  int n = 0;
  EXPECT_FALSE(FindUser("ANN ADMIN", r, n));
  // The sysop at the keyboard may.
  HostIo.local = true;
  EXPECT_TRUE(Dialogue("ann admin\ry\ry\rmine\ry\rn\r"));
  EXPECT_TRUE(HostCall.sysop);
}

TEST_F(LogOnTest, UnicodeLettersInNamesAreKeptInCp437) {
  // The caller types UTF-8: C3 BC is a small u umlaut and C3 9C the capital. In CP437 they are 81
  // and 9A, so case must be changed for these letters too: shown as M, 81, "ller" and stored as M,
  // 9A, "LLER".
  EXPECT_TRUE(Dialogue("j\xc3\xbcrgen M\xc3\x9cLLER\ry\ry\rpw\ry\rn\r")) << caller->output;
  EXPECT_TRUE(Said("Your name is J\x81rgen M\x81ller"));
  UserRecord r;
  int n = 0;
  ASSERT_TRUE(FindUser("J\x81rgen m\x81ller", r, n));
  EXPECT_EQ(FieldText(r.name), "J\x9aRGEN M\x9aLLER");
  // The umlauts now have the opposite case, and only a name and a password are typed: the log-on
  // succeeds only if the record made above is found.
  EXPECT_TRUE(Dialogue("J\xc3\x9cRGEN M\xc3\xbcller\rpw\r")) << caller->output;
  EXPECT_EQ(HostCall.TypedName, "J\x81rgen M\x81ller");
}

TEST_F(LogOnTest, FactorySysopPasswordGrantsNoRightsRemotely) {
  SetFieldText(Config.SysopPassword, "HOST ENTRY");
  EXPECT_FALSE(Dialogue("ann admin\rhost entry\rhost entry\rhost entry\r"));
  HostIo.local = true;
  // The record's own password is typed, and the n answers the question about a visible log-in,
  // hence visible is false below.
  EXPECT_TRUE(Dialogue("ann admin\rmine\rn\r"));
  EXPECT_TRUE(HostCall.sysop);  // the local log-on
  EXPECT_FALSE(HostCall.visible);
}

TEST_F(LogOnTest, ClearRecordFromAnOlderFileIsConvertedAtLogOn) {
  // This replaces the whole file, so the two users from SetUp are gone and exactly one record is
  // expected later.
  WriteUsers(RecordBytes("OLD TIMER", "OLDPASS", 3));
  EXPECT_TRUE(Dialogue("old timer\roldpass\r"));
  EXPECT_EQ(UserFile().find("OLDPASS"), std::string::npos);
  const auto users = ReadUsers();
  ASSERT_EQ(users.size(), 1u);
  EXPECT_TRUE(PasswordHashed(users[0]));
  EXPECT_EQ(users[0].level, 3);
  EXPECT_EQ(users[0].reserved1, 0xAA);  // the rest of the record is kept
  EXPECT_EQ(users[0].timesOn, 0xCCBB);
  // The record is hashed by now, so this log-on takes the hashed path, where case is ignored as it
  // was for the clear password.
  EXPECT_TRUE(Dialogue("OLD TIMER\rOldPass\r"));
  EXPECT_FALSE(Dialogue("old timer\rwrong\rwrong\rwrong\r"));
}

TEST_F(LogOnTest, RepeatedWrongPasswordsLockTheCallersAddressOutOfTheName) {
  HostLimits.FailedLogOns = 10;  // the address's own limit comes later than the name's
  const uint64_t start = platform::NowMs();
  EXPECT_FALSE(Dialogue("joe bloggs\ra\rb\rc\r", "192.0.2.66"));
  // The waits are measured on the platform's clock, over the three wrong guesses together.
  EXPECT_GE(platform::NowMs() - start, 3000u);  // each wrong guess waits longer
  EXPECT_FALSE(Dialogue("joe bloggs\ra\rb\rc\r", "192.0.2.66"));
  // Six wrong guesses have been made for this name from this address, still below the address
  // limit of 10. Now even the right password is refused.
  EXPECT_FALSE(Dialogue("joe bloggs\rsecret\r", "192.0.2.66"));
  EXPECT_TRUE(Said("Too many wrong passwords"));
  // The owner calling from elsewhere is not kept out.
  EXPECT_TRUE(Dialogue("joe bloggs\rsecret\r", "198.51.100.5")) << caller->output;
  // Moves the clock on by the length of the lock, after which the same address and name are let in
  // again.
  fe().AdvanceMs(kLockoutMs);
  EXPECT_TRUE(Dialogue("joe bloggs\rsecret\r", "192.0.2.66"));
}

TEST_F(LogOnTest, FailedLogOnsFromOneAddressRefuseItWhateverTheNames) {
  HostLimits.FailedLogOns = 4;
  EXPECT_FALSE(Dialogue("joe bloggs\ra\rb\rc\r", "192.0.2.70"));
  // Three failures are one short of the limit of 4; the single wrong password for the other name
  // below is the fourth.
  EXPECT_FALSE(Said("Too many failed log-ons"));
  EXPECT_EQ(AdmitCaller("192.0.2.70"), Admission::kAdmitted);
  EXPECT_FALSE(Dialogue("ann admin\rd\r", "192.0.2.70"));  // another name counts too
  EXPECT_TRUE(Said("Too many failed log-ons from your address"));
  EXPECT_EQ(AdmitCaller("192.0.2.70"), Admission::kRefused);
  EXPECT_EQ(AdmitCaller("192.0.2.71"), Admission::kAdmitted);
  EXPECT_EQ(AdmitCaller(""), Admission::kAdmitted);  // a serial line
  EXPECT_NE(ReadAll(FileNames.HostLogFile).find("Refusing calls for 900 s after 4 failed log-ons from 192.0.2.70"),
            std::string::npos);
  LeaveCaller();
}

TEST_F(LogOnTest, StrangersCannotLockTheSysopOut) {
  // Two rounds of three guesses from each of two callers: six wrong passwords with an address and
  // six without. Neither may count against the sysop calling from a third place.
  for (int call = 0; call < 2; ++call) {
    EXPECT_FALSE(Dialogue("ann admin\rx\ry\rz\r", "203.0.113.9"));
    EXPECT_FALSE(Dialogue("ann admin\rx\ry\rz\r", ""));  // a serial line: no address
  }
  EXPECT_TRUE(Dialogue("ann admin\rletmein\ry\r", "198.51.100.5"));
  EXPECT_TRUE(HostCall.sysop);
  // At the keyboard even after failures of its own.
  HostIo.local = true;
  for (int call = 0; call < 3; ++call) EXPECT_FALSE(Dialogue("ann admin\rx\ry\rz\r"));
  EXPECT_TRUE(Dialogue("ann admin\rmine\ry\r")) << caller->output;
  EXPECT_TRUE(HostCall.sysop);
}

TEST_F(LogOnTest, WrongPasswordsAreLoggedWithTheCallersAddress) {
  EXPECT_FALSE(Dialogue("joe bloggs\ra\rb\rc\r", "192.0.2.66"));
  CloseHostLog();
  std::string log;
  ASSERT_TRUE(platform::dos::ReadFile(FileNames.HostLogFile, log));
  EXPECT_NE(log.find("| Wrong password for Joe Bloggs from 192.0.2.66"), std::string::npos) << log;
  // The hour is turned into the 12-hour form, 14:05 to 2:05 p.m., and the name is padded to 35
  // columns: 10 letters and 25 blanks. Without an address the last column goes together with its
  // separator.
  EXPECT_EQ(HostLogLine1(14, 5, "JOE BLOGGS", 2400, "192.0.2.66"),
            "   2:05 p.m. | JOE BLOGGS" + std::string(25, ' ') + " | 2400 BAUD | 192.0.2.66");
  EXPECT_EQ(HostLogLine1(14, 5, "JOE BLOGGS", 2400),
            "   2:05 p.m. | JOE BLOGGS" + std::string(25, ' ') + " | 2400 BAUD");
}

TEST_F(LogOnTest, NoiseGivesUpInsteadOfAskingForEver) {
  // A line without a space is no full name and gets the question again, so thirty of them would
  // keep an unlimited dialogue going.
  std::string noise;
  for (int i = 0; i < 30; ++i) noise += "xxxxxxxx\r";
  EXPECT_FALSE(Dialogue(noise));
}

TEST_F(LogOnTest, SysopCommandsNeedSysopRights) {
  HostCall.sysop = false;
  Types("joe bloggs\r");
  DeleteUser();
  UserRecord r;
  int n = 0;
  EXPECT_TRUE(FindUser("JOE BLOGGS", r, n));
  // Skips whatever the refused command left unread, so the next command does not take "joe bloggs"
  // as its answer.
  caller->pos = caller->input.size();
  HostCall.sysop = true;
  caller->output.clear();
  Types("sysop\r");  // stands for the SysopName
  ASSERT_TRUE(RunCall([] { DeleteUser(); }));
  EXPECT_TRUE(Said("User deleted!"));
  EXPECT_FALSE(FindUser("ANN ADMIN", r, n));
  // No return follows the 7: with hot keys on, the level is taken as a single key.
  Types("joe bloggs\r7");
  HostIo.hotKeys = true;
  ASSERT_TRUE(RunCall([] { ValidateUser(); }));
  ASSERT_TRUE(FindUser("JOE BLOGGS", r, n));
  EXPECT_EQ(r.level, 7);
}

TEST_F(LogOnTest, UserListShowsLevelsOnlyToTheSysop) {
  ASSERT_TRUE(RunCall([] { ListUsers(); }));
  EXPECT_TRUE(Said("JOE BLOGGS"));
  EXPECT_FALSE(Said("ANSI"));
  caller->output.clear();
  HostCall.sysop = true;
  ASSERT_TRUE(RunCall([] { ListUsers(); }));
  // Both words are expected because Joe Bloggs was added with true as AddUser's last argument and
  // Ann Admin with false.
  EXPECT_TRUE(Said("ANSI"));
  EXPECT_TRUE(Said("TTY"));
  // Ctrl-C from the caller stops the list after the line it came with.
  std::string many;
  for (char c = 'A'; c <= 'J'; ++c) many += RecordBytes(std::string("USER ") + c, "X", 0);
  WriteUsers(many);
  caller->output.clear();
  // The Ctrl-C is already waiting when the list starts, so the first of the ten users is printed
  // and the second is not.
  Types("\x03");
  ASSERT_TRUE(RunCall([] { ListUsers(); }));
  EXPECT_TRUE(Said("USER A"));
  EXPECT_FALSE(Said("USER B"));
}

// Bytes this process has read or written ("rchar:", "wchar:") so far.
uint64_t FileBytes(const std::string& which) {
  // Each line is a key with its colon and a number, so the key passed in must have the colon as
  // well. If the key is not found, the result is 0.
  std::ifstream io("/proc/thread-self/io");  // this thread: the test's own reads
  std::string key;
  uint64_t value = 0;
  while (io >> key >> value)
    if (key == which) return value;
  return 0;
}
uint64_t BytesWritten() { return FileBytes("wchar:"); }
// Bytes read since a mark. Looking at the count reads the count's own text,
// whose length grows with its digits, so the mark is the count after its
// own two looks (the second tells what a look costs).
uint64_t ReadMark() {
  const uint64_t first = FileBytes("rchar:");
  const uint64_t second = FileBytes("rchar:");
  // If the looks show 1000 and 1100, one look costs 100 bytes and the count stands at 1200 after
  // the second. A later look showing 1500 then means 300 bytes read in between.
  return second + (second - first);
}
uint64_t BytesReadSince(uint64_t mark) { return FileBytes("rchar:") - mark; }

// A log-on writes the caller's record in place and a new user's at the end:
// the rest of the file is neither rewritten nor moved.
TEST_F(UsersTest, ALogOnWritesOnlyItsOwnRecord) {
  std::string data;
  // With 2000 records, reading or rewriting the whole file would go far beyond the limit of four
  // records used below.
  for (int i = 0; i < 2000; ++i) data += RecordBytes("USER " + std::to_string(i), "PW", 1);
  WriteUsers(data);
  struct stat before, after;
  ASSERT_EQ(::stat(HostFiles.Users.c_str(), &before), 0);
  UserRecord r;
  int n = 0;
  ASSERT_TRUE(FindUser("user 1000", r, n));
  // The names count from 0 and the positions from 1, so USER 1000 is record 1001.
  ASSERT_EQ(n, 1001);
  // Puts the call in the state SaveLastCall needs, as no log-on dialogue has run here.
  HostCall.User = r;
  HostCall.HaveUser = true;
  uint64_t written = BytesWritten();
  const uint64_t read = ReadMark();
  ASSERT_TRUE(RunCall(SaveLastCall));
  EXPECT_LT(BytesWritten() - written, 4 * kUserRecordSize);  // the record and its journal
  // This count also includes the look at the write count just above, which reads the same kind of
  // text.
  EXPECT_LT(BytesReadSince(read), 4 * kUserRecordSize);        // found where the log-on found it
  written = BytesWritten();
  ASSERT_TRUE(RunCall([] { AddUser("New One", "PW", false); }));
  EXPECT_LT(BytesWritten() - written, 4 * kUserRecordSize);
  ASSERT_EQ(::stat(HostFiles.Users.c_str(), &after), 0);
  // The same inode means the file was changed in place and not replaced by a new one under its
  // name.
  EXPECT_EQ(after.st_ino, before.st_ino);

  const std::string now = UserFile();
  ASSERT_EQ(now.size(), data.size() + kUserRecordSize);
  // Offsets count from 0, so record 1001 starts after 1000 records. Everything before and after it
  // must be as it was; the length given to the second substr leaves out the record added at the
  // end.
  const size_t at = 1000 * kUserRecordSize;
  EXPECT_EQ(now.substr(0, at), data.substr(0, at));
  EXPECT_EQ(now.substr(at + kUserRecordSize, data.size() - at - kUserRecordSize), data.substr(at + kUserRecordSize));
  const UserRecord saved = DecodeUser(reinterpret_cast<const uint8_t*>(now.data() + at));
  EXPECT_EQ(saved.lastCallDate, HostCall.User.lastCallDate);
  EXPECT_NE(saved.lastCallDate, r.lastCallDate);
  ASSERT_TRUE(FindUser("NEW ONE", r, n));
  EXPECT_EQ(n, 2001);

  // The records moved since the log-on found this one: the update finds it again.
  ASSERT_TRUE(FindUser("user 1500", r, n));
  // USER 1500 was found as record 1501 and now is record 1500. Its old place holds USER 1501,
  // which an update by position alone would overwrite; the last check makes sure that user still
  // has level 1.
  ASSERT_TRUE(RemoveUser(1));
  r.level = 9;
  ASSERT_TRUE(RunCall([&] { UpdateUser(r); }));
  // Reads r afresh from the file, so the level 9 checked below is the stored one and not the value
  // set above.
  ASSERT_TRUE(FindUser("user 1500", r, n));
  EXPECT_EQ(n, 1500);
  EXPECT_EQ(r.level, 9);
  ASSERT_TRUE(FindUser("user 1501", r, n));
  EXPECT_EQ(r.level, 1);
}

}  // namespace
