// ORVANTEX.PRO's format rules, the chooser's text, the file-name guess and
// whole transfers through small protocol scripts on the fake PC.
#include "automation/protocols.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "automation/run_program.h"
#include "automation_fixture.h"
#include "dialling/logs.h"
#include "screen/keys.h"
#include "term/term.h"
#include "util/text.h"

namespace {

// Builds one definition in the order the parser insists on: name, hotkey, upload, download. The
// last line carries its own CRLF, so calls can be chained with + to make a longer file. The
// commands, such as "down Xmodem", are fillers that no test here runs.
std::string Def(const std::string& name, const std::string& key) {
  return "name " + name + "\r\nhotkey " + key + "\r\nupload up " + name + "\r\ndownload down " + name +
         "\r\n";
}

TEST(ProtocolFormat, RulesOnSmallFiles) {
  const std::string ok = Def("Xmodem", "X");
  // Each case sits at or just past an edge: a name of 20 characters passes and one of 21 fails,
  // and a command of 129 characters fails. The last case gives hot keys "a" and "A", which clash
  // because letter case does not count.
  struct Case {
    std::string text;
    int count;          // definitions read, or -1 for an error
    const char* error;  // the fatal message
  } cases[] = {
      {"", 0, ""},
      {"; only comments\r\n\r\n  \t\r\n. dot\r\n/ slash\r\n", 0, ""},
      {ok, 1, ""},
      {"  " + ok, 1, ""},                                        // the name line is stripped
      {"NAME Xmodem\nHotKey x\nUPLOAD a\nDownLoad b\n", 1, ""},  // LF alone ends lines too
      {"Name " + std::string(20, 'n') + "\r\nhotkey 1\r\nupload a\r\ndownload b", 1, ""},
      {ok + "\x1A" + "garbage that is never read", 1, ""},
      {ok + "name Zmodem", 1, ""},  // a last name line without a line end is not read
      {"name\r\nhotkey X\r\nupload a\r\ndownload b\r\n", -1,
       "ORVANTEX.PRO - Line 1 Invalid \"Name\" length or format!"},
      {"; c\r\nnameXmodem\r\n", -1, "ORVANTEX.PRO - Line 2 Invalid \"Name\" length or format!"},
      {"name " + std::string(21, 'n') + "\r\n", -1,
       "ORVANTEX.PRO - Line 1 Invalid \"Name\" length or format!"},
      {"name X\r\nhotkey #\r\n", -1, "ORVANTEX.PRO - Line 2 Invalid \"Hotkey\" character or format!"},
      {"name X\r\nhotkey xy\r\n", -1, "ORVANTEX.PRO - Line 2 Invalid \"Hotkey\" character or format!"},
      {"name X\r\nhotkey x \r\n", -1, "ORVANTEX.PRO - Line 2 Invalid \"Hotkey\" character or format!"},
      {"name X\r\n; c\r\nhotkey X\r\n", -1, "ORVANTEX.PRO - Line 2 Invalid \"Hotkey\" character or format!"},
      {"name X\r\nhotkey X\r\nupload " + std::string(129, 'u') + "\r\n", -1,
       "ORVANTEX.PRO - Line 3 Invalid \"Upload\" length or format!"},
      {"name X\r\nhotkey X\r\nupload a\r\n", -1,
       "ORVANTEX.PRO - Line 4 Invalid \"Download\" length or format!"},
      {"name X\r\nhotkey X\r\nupload a", -1, "ORVANTEX.PRO definitions incomplete!"},
      {"name X\r\nhotkey X", -1, "ORVANTEX.PRO definitions incomplete!"},
      {"name X\r\nhotkey X\r\nupload a\r\ndownload " + std::string(129, 'd') + "\r\n", -1,
       "ORVANTEX.PRO - Line 4 Invalid \"Download\" length or format!"},
      {Def("A", "a") + Def("B", "A"), -1, "A Hotkey character has been duplicated in ORVANTEX.PRO !"},
  };
  for (const Case& c : cases) {
    std::vector<ProtocolDef> out;
    std::string error;
    const bool ok_parse = ParseProtocols(c.text, out, error);
    // After an error only the message is compared; what is left in out is not specified by this
    // test.
    if (c.count < 0) {
      EXPECT_FALSE(ok_parse) << c.text;
      EXPECT_EQ(error, c.error) << c.text;
    } else {
      EXPECT_TRUE(ok_parse) << c.text << error;
      EXPECT_EQ(out.size(), static_cast<size_t>(c.count)) << c.text;
    }
  }
}

// Only the name line is stripped before it is split. On each line the first space is the separator
// and any further ones belong to the value.
TEST(ProtocolFormat, ValuesAsWritten) {
  std::vector<ProtocolDef> out;
  std::string error;
  ASSERT_TRUE(ParseProtocols("name  Two  Spaces \r\nhotkey z\r\nupload   sz -b %FILE\r\ndownload rz \r\n",
                             out, error));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].Name, " Two  Spaces");  // stripped, then after the first space
  // A lower-case hot key is stored as a capital, which is why lookups elsewhere use capitals.
  EXPECT_EQ(out[0].Hotkey, 'Z');
  // Three spaces follow "upload": one separates, two stay in the value.
  EXPECT_EQ(out[0].Upload, "  sz -b %FILE");
  // The trailing space survives here, whereas the one after the name was stripped.
  EXPECT_EQ(out[0].Download, "rz ");
}

TEST(ProtocolFormat, SixteenAtMostEvenWhenTheSeventeenthIsValid) {
  // Seventeen letters: the loop uses the first sixteen, A to P, and Q is kept for the definition
  // that goes over the limit.
  const std::string keys = "ABCDEFGHIJKLMNOPQ";
  std::string text;
  for (int i = 0; i < 16; ++i) text += Def(std::string("P") + keys[i], std::string(1, keys[i]));
  std::vector<ProtocolDef> out;
  std::string error;
  EXPECT_TRUE(ParseProtocols(text, out, error));
  EXPECT_EQ(out.size(), 16u);
  // The extra definition is well formed and its hot key is unused, so only the count can make it
  // fail.
  EXPECT_FALSE(ParseProtocols(text + Def("PQ", "Q"), out, error));
  EXPECT_EQ(error, "Too many protocol definitions in ORVANTEX.PRO !");
}

// The menu text is one string with a backslash between lines. The first line is padded to 26
// columns, which is 5 for " X - ", 20 for the longest name and 1 blank, so it sets the width for
// the others, which are not padded. The text ends in a blank.
TEST(ProtocolFormat, MenuTextAndHotkeyList) {
  // The ";" in this name must not appear in the menu text.
  std::vector<ProtocolDef> one = {{"Xmodem;", 'X', "", ""}};
  EXPECT_EQ(ProtocolMenuText(one), " X - Xmodem" + std::string(15, ' '));
  EXPECT_EQ(ProtocolHotkeyList(one), "X");
  std::vector<ProtocolDef> two = {{"Xmodem", 'X', "", ""}, {"Zmodem", 'Z', "", ""}};
  EXPECT_EQ(ProtocolMenuText(two), " X - Xmodem" + std::string(15, ' ') + "\\ Z - Zmodem ");
  EXPECT_EQ(ProtocolHotkeyList(two), "X\\Z");
  std::vector<ProtocolDef> sixteen;
  std::string menu = " A - " + std::string(20, 'n'), list = "A";
  PadRight(menu, 26);
  sixteen.push_back({std::string(20, 'n'), 'A', "", ""});
  // Fifteen more keys to join A: the ten digits, then five steps past '9' that are mapped to B to
  // F. The first of those, '9' + 1, gives 'B' + 0, so A is not used twice.
  for (char k = '0'; k <= '9' + 5; ++k) {
    const char key = k <= '9' ? k : static_cast<char>('B' + (k - '9' - 1));
    sixteen.push_back({"P", key, "", ""});
    menu += std::string("\\ ") + key + " - P";
    list += std::string("\\") + key;
  }
  ASSERT_EQ(sixteen.size(), 16u);
  EXPECT_EQ(ProtocolMenuText(sixteen), menu + " ");
  // With one-letter names the text is 26 + 15 * 7 + 1 = 132 characters. Sixteen names of 20
  // characters would need 26 + 15 * 26 + 1 = 417, still under the bound.
  EXPECT_LE(ProtocolMenuText(sixteen).size(), 500u);
  EXPECT_EQ(ProtocolHotkeyList(sixteen), list);
}

TEST(ProtocolFormat, TheSampleFileLoads) {
  std::vector<ProtocolDef> out;
  std::string error;
  ASSERT_TRUE(ParseProtocols(ReadAll(FixturePath("../../samples/ORVANTEX.PRO")), out, error)) << error;
  EXPECT_EQ(ProtocolHotkeyList(out), "X\\M\\Y\\Z");
  // Parsing leaves the variables in the command as written; they are replaced when a transfer
  // runs.
  EXPECT_EQ(out[0].Download, "ktr R%PORT %FILE");
  for (const ProtocolDef& p : out) EXPECT_EQ(p.AutoStart, p.Hotkey == 'Z') << p.Hotkey;
}

// ".autostart" marks the definition above it; to a reader without it the
// line is a comment, so the same file loads the same definitions there.
TEST(ProtocolFormat, AutoStartMarksTheDefinitionAbove) {
  // Each text holds two definitions, and the size check below shows that the marker line is not
  // counted as a third or taken as a bad line. The marker ignores letter case and blanks around
  // it, and may follow other comments, but ".autostarts" is just a comment.
  struct Case {
    std::string text;
    std::string marked;  // hotkeys of the marked definitions
  } cases[] = {
      {Def("A", "A") + ".autostart\r\n" + Def("B", "B"), "A"},
      {Def("A", "A") + "; comment\r\n  .AutoStart \r\n\r\n" + Def("B", "B"), "A"},
      {Def("A", "A") + Def("B", "B") + ".autostart", "B"},  // the last line, no line end
      {".autostart\r\n" + Def("A", "A") + Def("B", "B"), ""},  // nothing above it
      {Def("A", "A") + ".autostarts\r\n" + Def("B", "B"), ""},
      {Def("A", "A") + ".autostart\r\n" + Def("B", "B") + ".autostart\r\n", "AB"},
  };
  for (const Case& c : cases) {
    std::vector<ProtocolDef> out;
    std::string error;
    ASSERT_TRUE(ParseProtocols(c.text, out, error)) << error;
    ASSERT_EQ(out.size(), 2u) << c.text;
    // Collects the marked hot keys in file order, so one comparison catches both a missing mark
    // and one on the wrong definition.
    std::string marked;
    for (const ProtocolDef& p : out)
      if (p.AutoStart) marked += p.Hotkey;
    EXPECT_EQ(marked, c.marked) << c.text;
  }
}

// The guess works around the last '.' that has name characters on both sides, taking up to eight
// before it and three after. From "VERYLONGNAME.ZIPPED" that leaves "LONGNAME.ZIP"; from
// "LONGFILENAME.TAR.GZ|" the last '.' gives "TAR.GZ", with '|' ending the extension.
TEST(ProtocolGuess, FileNameFromReceivedText) {
  struct Case {
    const char* received;
    const char* guess;
  } cases[] = {
      {"SENDING GAME.ZIP NOW", "GAME.ZIP"},
      {"SENDING LONGFILENAME.TAR.GZ|", "TAR.GZ"},
      {"SENDING VERYLONGNAME.ZIPPED", "LONGNAME.ZIP"},
      {"FILE: A$(X).Z", "A$(X).Z"},  // the quoting for the shell deals with these
      {"READY. ", ""},
      {"NAME.ZIP AND THEN .", "NAME.ZIP"},  // the last '.' has nothing before or after
      {"NO DOTS AT ALL", ""},
      {"@HOME~1.TXT", "@HOME~1.TXT"},
      {"X.Y", "X.Y"},
  };
  for (const Case& c : cases) {
    // Blanks go in front so that the text is 255 characters long with the newest character at the
    // end.
    std::string recent(255 - std::string(c.received).size(), ' ');
    recent += c.received;
    EXPECT_EQ(GuessFileName(recent), c.guess) << c.received;
  }
}

// Runs whole transfers. A test loads definitions, queues the keys for the chooser and the name
// question, calls TransferFiles and then reads out_, where the protocol program wrote its
// directory on the first line and one argument on each line after it. A missing out_ means that no
// program ran, provided it was absent or erased beforehand.
class TransferTest : public AutomationTest {
 protected:
  void SetUp() override {
    AutomationTest::SetUp();
    down_ = TempDir() + "/down";
    up_ = TempDir() + "/up";
    ASSERT_TRUE(platform::dos::MakeDir(down_));
    ASSERT_TRUE(platform::dos::MakeDir(up_));
    SetFieldText(Config.DownloadPath, down_);
    SetFieldText(Config.UploadPath, up_);
    SetFieldText(Config.ProtocolPath, TempDir());
    Config.LogCalls = true;
    OpenUsageLog();
    // Each protocol program records where it ran and its arguments.
    Script("RECORD", "pwd > \"$OUT\"; printf '%s\\n' \"$@\" >> \"$OUT\"\n");
    out_ = TempDir() + "/out";
    // The scripts expand $OUT when they run, not when they are written, so the variable must be in
    // the environment before the first transfer.
    setenv("OUT", out_.c_str(), 1);
    OpenLine();
  }
  void TearDown() override {
    // The environment belongs to the whole test process, so OUT has to go or later tests would
    // inherit it.
    unsetenv("OUT");
    AutomationTest::TearDown();
  }
  // Goes through the real file, as at start-up. LoadProtocols must return true, so this cannot be
  // used for a file without definitions. A failed ASSERT here leaves only this helper; the calling
  // test carries on.
  void Load(const std::string& text) {
    ASSERT_TRUE(platform::dos::WriteFileAtomic(FileNames.ProtocolFile, text));
    ASSERT_TRUE(LoadProtocols());
  }
  // Feeds the text one character at a time into the recent text from which the file name is
  // guessed.
  void Received(const std::string& text) {
    for (char c : text) AddRecentText(static_cast<uint8_t>(c));
  }
  // Returns the last complete log line without its CRLF. In "a\r\nb\r\n" the last line end is at 4
  // and the one before at 1, so one character from position 3 is taken: "b". The log must
  // therefore hold at least one line before the wanted one.
  std::string LogTail() {
    const std::string log = ReadAll(FileNames.LogFile);
    const size_t end = log.rfind("\r\n");
    const size_t start = log.rfind("\r\n", end - 1);
    return log.substr(start + 2, end - start - 2);
  }
  std::string down_, up_, out_;
  // As a member it is in place before SetUp and lasts until after TearDown. The batch file test
  // needs it, since its script is run by this interpreter.
  ScopedEnv comspec_{"COMSPEC", "/bin/sh"};
};

TEST_F(TransferTest, DownloadWithTheGuessedNameInTheDownloadPath) {
  Load(Def("Xmodem", "X") +
       "name Zmodem\r\nhotkey Z\r\nupload record %FILE\r\ndownload RECORD -p %PORT %FILE\r\n");
  // Xmodem is first in the file, so a plain Enter picks Z only because the entry's protocol is the
  // chooser's default.
  CurrentEntry.Protocol = 'Z';
  // The name is received in small letters and offered in capitals. Its apostrophe would break the
  // command if the name were not quoted for the shell.
  Received("SENDING it's.zip NOW\r");
  fe().QueueKey(key::Enter);  // the chooser offers Z
  fe().QueueKey(key::Enter);  // the guessed name
  TransferFiles(false);
  EXPECT_EQ(ReadAll(out_), down_ + "\n-p\n1\nIT'S.ZIP\n");
  EXPECT_EQ(FileVariable, "IT'S.ZIP");
  EXPECT_EQ(platform::dos::CurrentDir(), TempDir());
  EXPECT_EQ(LogTail(), std::string(13, ' ') + "| Download" + std::string(42, ' ') + " | [Z] IT'S.ZIP");
  EXPECT_TRUE(boxes.empty());
}

// A download the remote started: the given protocol runs in the Download
// Path with no chooser and no question, and the entry's choice stays.
TEST_F(TransferTest, AGivenProtocolRunsWithoutTheChooser) {
  // This download command has no %FILE, so there is no name to ask for and the log shows
  // <UNKNOWN>.
  Load(Def("Xmodem", "X") + "name Zmodem\r\nhotkey Z\r\nupload record %FILE\r\ndownload RECORD -p %PORT\r\n");
  CurrentEntry.Protocol = 'X';
  // No key is queued: a chooser or a question would find no answer.
  TransferFiles(false, 'Z');
  EXPECT_EQ(ReadAll(out_), down_ + "\n-p\n1\n");
  EXPECT_EQ(CurrentEntry.Protocol, 'X');
  EXPECT_EQ(platform::dos::CurrentDir(), TempDir());
  EXPECT_EQ(LogTail(), std::string(13, ' ') + "| Download" + std::string(42, ' ') + " | [Z] <UNKNOWN>");
  EXPECT_TRUE(boxes.empty());
}

// Downloads land in the home by default: none of the program's own files is
// a target (by name, in any case, or through a link), and another existing
// file goes only on a Yes, which the protocol program is told of.
TEST_F(TransferTest, ADownloadNeverReplacesOwnFilesAndAsksForOthers) {
  namespace dos = platform::dos;
  Load("name Zmodem\r\nhotkey Z\r\nupload RECORD %FILE\r\ndownload ENVREC %FILE\r\n");
  // Records the name and the replace variable with '|' between them, so "NEW.ZIP|" means that the
  // variable was empty or unset.
  Script("ENVREC", "printf '%s|%s' \"$1\" \"$ORVANTEX_REPLACE\" > \"$OUT\"\n");
  // Makes the home the download directory, where the program's own files are.
  SetFieldText(Config.DownloadPath, TempDir());
  ASSERT_TRUE(dos::WriteFileAtomic(FileNames.MacroFile, "keys"));
  ASSERT_TRUE(dos::WriteFileAtomic(TempDir() + "/Old.Zip", "old"));
  ASSERT_EQ(::symlink(FileNames.MacroFile.c_str(), (TempDir() + "/LINK.ZIP").c_str()), 0);
  const std::string own = " is one of Orvantex's own files!";
  struct Case {
    std::string typed;           // after the offered name is taken away
    // The answer to the Replace question is queued in advance. For OLD.ZIP the file on disk is
    // Old.Zip: Enter takes No and nothing runs, while Y passes the name as the disk has it, both
    // as argument and in the variable.
    std::vector<uint16_t> then;  // keys at the Replace question
    std::string ran;             // what ENVREC recorded, empty: not run
    std::string box;
  } cases[] = {
      {"orvantex.key", {}, "", "Download refused - ORVANTEX.KEY" + own},
      {"ORVANTEX.DIR", {}, "", "Download refused - ORVANTEX.DIR" + own},  // still to come
      {"LOGON.SCR", {}, "", "Download refused - LOGON.SCR" + own},
      {"link.zip", {}, "", "Download refused - LINK.ZIP" + own},
      {"OLD.ZIP", {key::Enter}, "", ""},  // No is the default
      {"OLD.ZIP", {'Y'}, "Old.Zip|Old.Zip", ""},
      {"NEW.ZIP", {}, "NEW.ZIP|", ""},
  };
  for (const Case& c : cases) {
    // Without this, a refused download would show the previous case's output and look as if it had
    // run.
    dos::Erase(out_);
    boxes.clear();
    fe().QueueKey(key::Enter);
    fe().QueueText(c.typed);
    fe().QueueKey(key::Enter);
    for (uint16_t k : c.then) fe().QueueKey(k);
    TransferFiles(false);
    EXPECT_EQ(dos::Exists(out_) ? ReadAll(out_) : "", c.ran) << c.typed;
    EXPECT_EQ(boxes, c.box.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.box}) << c.typed;
  }
  // The macro file is unchanged after both its own name and the link to it were tried.
  EXPECT_EQ(ReadAll(FileNames.MacroFile), "keys");

  // A name in the received text that is one of ours is not offered.
  Received("Your settings: ORVANTEX.KEY\r");
  // The first Enter picks the protocol and the second accepts whatever name is offered. With none
  // offered the answer is empty and nothing runs.
  fe().QueueKey(key::Enter);
  fe().QueueKey(key::Enter);
  dos::Erase(out_);
  TransferFiles(false);
  EXPECT_FALSE(dos::Exists(out_));
  // Newer text takes over the guess, so the same two Enters now start a download.
  Received("Sending NEWER.ZIP\r");
  fe().QueueKey(key::Enter);
  fe().QueueKey(key::Enter);
  TransferFiles(false);
  EXPECT_EQ(ReadAll(out_), "NEWER.ZIP|");
}

// The typed letter case need not match the disk. The program runs in the file's own directory and
// gets the bare name; a name typed without a directory is looked up in the Upload Path.
TEST_F(TransferTest, UploadGivesTheNameAsItIsOnDisk) {
  Load("name Zmodem\r\nhotkey Z\r\nupload RECORD %FILE\r\ndownload RECORD\r\n");
  ASSERT_TRUE(platform::dos::WriteFileAtomic(up_ + "/mixed_Case.txt", "data"));
  fe().QueueKey(key::Enter);
  fe().QueueText(up_ + "/Mixed_case.txt");
  fe().QueueKey(key::Enter);
  TransferFiles(true);
  EXPECT_EQ(ReadAll(out_), up_ + "\nmixed_Case.txt\n");
  ASSERT_TRUE(platform::dos::WriteFileAtomic(up_ + "/lower.txt", "data"));
  fe().QueueKey(key::Enter);
  fe().QueueText("lower.txt");
  fe().QueueKey(key::Enter);
  TransferFiles(true);
  EXPECT_EQ(ReadAll(out_), up_ + "\nlower.txt\n");
  // A protocol picked in the chooser becomes the entry's choice, unlike one handed to
  // TransferFiles.
  EXPECT_EQ(CurrentEntry.Protocol, 'Z');
}

// Spaces separate names; in an upload * and ? stand for the files they match
// in any letter case. Each name reaches the program as one argument, whatever
// it holds, and the program runs in the first name's directory.
TEST_F(TransferTest, SeveralNamesAndWildcardsInOneAnswer) {
  Load("name Zmodem\r\nhotkey Z\r\nupload RECORD %FILE\r\ndownload RECORD %FILE\r\n");
  const std::string other = TempDir() + "/other";
  ASSERT_TRUE(platform::dos::MakeDir(other));
  ASSERT_TRUE(platform::dos::MakeDir(up_ + "/dir.zip"));  // not a file: left out
  for (const std::string& f : {up_ + "/a.zip", up_ + "/B.ZIP", up_ + "/it's one.zip", up_ + "/$(touch X).zip",
                               up_ + "/.hidden.zip", up_ + "/c.txt", other + "/far.bin", other + "/g1.zip"})
    ASSERT_TRUE(platform::dos::WriteFileAtomic(f, "data"));
  // Matches come in byte order, so '$' precedes 'B' and 'B' precedes 'a'; the hidden file and the
  // directory are left out. The first name sets the working directory. In "../other/G?.ZIP C.TXT"
  // that is other, so g1.zip is passed bare and c.txt needs its full path.
  struct Case {
    bool upload;
    std::string typed, args;  // what the program gets, one per line
  } cases[] = {
      {true, "*.zip  c.txt", "$(touch X).zip\nB.ZIP\na.zip\nit's one.zip\nc.txt\n"},
      {true, "c.txt ../other/FAR.BIN", "c.txt\n" + up_ + "/../other/far.bin\n"},
      {true, "../other/G?.ZIP C.TXT", "g1.zip\n" + up_ + "/c.txt\n"},
      {false, "ONE.BIN  TWO.BIN", "ONE.BIN\nTWO.BIN\n"},
      {false, "*.BIN", "*.BIN\n"},  // nothing to match before it arrives
  };
  for (const Case& c : cases) {
    fe().QueueKey(key::Enter);
    fe().QueueText(c.typed);
    fe().QueueKey(key::Enter);
    TransferFiles(c.upload);
    // A typed name starting with '.' is one of the "../other" cases, whose first file lies outside
    // the Upload Path.
    const std::string dir = c.typed[0] == '.' ? other : c.upload ? up_ : down_;
    EXPECT_EQ(ReadAll(out_), dir + "\n" + c.args) << c.typed;
    // Turns the expected lines into the form kept in FileVariable and the log: names joined by
    // single blanks, with the final one dropped.
    std::string joined = c.args;
    std::replace(joined.begin(), joined.end(), '\n', ' ');
    joined.pop_back();
    EXPECT_EQ(FileVariable, joined) << c.typed;
    EXPECT_NE(LogTail().find("] " + joined), std::string::npos) << c.typed;
  }
  // Had a shell read the name "$(touch X).zip" as a command, X would now exist here.
  EXPECT_FALSE(platform::dos::Exists(up_ + "/X"));
  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(platform::dos::CurrentDir(), TempDir());
}

TEST_F(TransferTest, AWildcardThatMatchesNothingOrTooManyNamesRunNothing) {
  Load("name Zmodem\r\nhotkey Z\r\nupload RECORD %FILE\r\ndownload RECORD\r\n");
  // Starting at 10 keeps every name ten characters long. Joined by blanks, the twenty names take
  // 20 * 10 + 19 = 219 characters, too many for the substitution.
  for (int i = 0; i < 20; ++i)
    ASSERT_TRUE(platform::dos::WriteFileAtomic(up_ + "/FILE" + std::to_string(10 + i) + ".BIN", "data"));
  for (const char* typed : {"*.ARJ", "*.BIN"}) {
    fe().QueueKey(key::Enter);
    fe().QueueText(typed);
    fe().QueueKey(key::Enter);
    TransferFiles(true);
  }
  EXPECT_FALSE(platform::dos::Exists(out_));
  // "*.ARJ" gives the first box. "*.BIN" gives the other two, whose texts differ only in the
  // capital S.
  EXPECT_EQ(boxes, (std::vector<std::string>{"No matching files found!",
                                             "Variable substitution failed - String length exceeded!",
                                             "Variable substitution failed - string length exceeded!"}));
  EXPECT_EQ(platform::dos::CurrentDir(), TempDir());
}

TEST_F(TransferTest, WithoutFileNothingIsAskedAndTheLogSaysUnknown) {
  Load("name Zmodem\r\nhotkey Z\r\nupload RECORD\r\ndownload RECORD %SPEED %PARITY\r\n");
  // One Enter for the chooser is enough, since without %FILE no name question follows.
  fe().QueueKey(key::Enter);
  TransferFiles(false);
  EXPECT_EQ(ReadAll(out_), down_ + "\n2400\nN\n");
  EXPECT_EQ(LogTail(), std::string(13, ' ') + "| Download" + std::string(42, ' ') + " | [Z] <UNKNOWN>");
}

TEST_F(TransferTest, BatchFilesRunThroughTheCommandInterpreter) {
  // Not executable: the interpreter reads it.
  ASSERT_TRUE(platform::dos::WriteFileAtomic(TempDir() + "/dsz.sh", "echo \"$0 $*\" > \"$OUT\"\n"));
  // The command gives only the file name, yet the script's $0 is the full path, because the
  // program is looked up in the Protocol Path.
  Load("name Dsz\r\nhotkey D\r\nupload dsz.sh port %PORT sz %FILE\r\ndownload dsz.sh port %PORT rz\r\n");
  fe().QueueKey(key::Enter);
  TransferFiles(false);
  EXPECT_EQ(ReadAll(out_), TempDir() + "/dsz.sh port 1 rz\n");
  EXPECT_TRUE(boxes.empty());
}

TEST_F(TransferTest, FailuresShowTheirMessagesAndEndAtHome) {
  TransferFiles(false);  // nothing loaded
  Load("name Zmodem\r\nhotkey Z\r\nupload NOSUCH %FILE\r\ndownload RECORD\r\n");
  SetFieldText(Config.DownloadPath, TempDir() + "/gone");
  // No key is queued, because the Download Path is checked before the chooser opens.
  TransferFiles(false);
  SetFieldText(Config.DownloadPath, down_);
  fe().QueueKey(key::Enter);
  fe().QueueText("/no/such/dir/A.ZIP");
  fe().QueueKey(key::Enter);
  TransferFiles(true);
  fe().QueueKey(key::Enter);
  // A.ZIP is not in the Upload Path, but the box is about the program: a plain name that is not
  // there does not stop the upload by itself.
  fe().QueueText("A.ZIP");
  fe().QueueKey(key::Enter);
  TransferFiles(true);
  // A Protocol Path that does not exist: the program is not found there.
  SetFieldText(Config.ProtocolPath, TempDir() + "/no-such-dir");
  fe().QueueKey(key::Enter);
  TransferFiles(false);
  EXPECT_FALSE(platform::dos::Exists(out_));
  EXPECT_EQ(boxes, (std::vector<std::string>{"No protocols defined - File transfers not possible!",
                                             "Download path not accessible - Download aborted!",
                                             "File path not accessible!", "Executable file not found!",
                                             "Executable file not found!"}));
  EXPECT_EQ(platform::dos::CurrentDir(), TempDir());
}

TEST_F(TransferTest, LoadingAtStartUp) {
  InitProtocols();
  platform::dos::Erase(FileNames.ProtocolFile);
  // LoadProtocols has three outcomes: true with definitions, false for a missing file or one
  // without definitions, and a fatal error for a bad format.
  EXPECT_FALSE(LoadProtocols());  // no file: no protocols, no error
  ASSERT_TRUE(platform::dos::WriteFileAtomic(FileNames.ProtocolFile, "; none\r\n"));
  EXPECT_FALSE(LoadProtocols());
  EXPECT_TRUE(ProtocolTable.Protocols.empty());
  ASSERT_TRUE(platform::dos::WriteFileAtomic(FileNames.ProtocolFile, "name X\r\nhotkey ?\r\n"));
  // On the fake PC a fatal end arrives as an exception, so the line after the call is reached only
  // if the bad hot key was accepted.
  try {
    LoadProtocols();
    ADD_FAILURE() << "a format error must end the program";
  } catch (const platform::FatalError& e) {
    EXPECT_EQ(e.message, "ORVANTEX.PRO - Line 2 Invalid \"Hotkey\" character or format!");
  }
}

TEST_F(TransferTest, EscInTheChooserOrAtTheNameEndsQuietly) {
  Load("name Zmodem\r\nhotkey Z\r\nupload RECORD %FILE\r\ndownload RECORD %FILE\r\n");
  fe().QueueKey(key::Esc);
  TransferFiles(false);
  // Enter passes the chooser, so this Esc is met at the name question instead.
  fe().QueueKey(key::Enter);
  fe().QueueKey(key::Esc);
  TransferFiles(false);
  EXPECT_FALSE(platform::dos::Exists(out_));
  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(platform::dos::CurrentDir(), TempDir());
}

TEST_F(TransferTest, AMissingDefaultIsNotedAndTheFirstOffered) {
  Load(Def("Xmodem", "X") + Def("Zmodem", "Z"));
  std::vector<std::string> rows;
  // Rows are gathered at each wait and not cleared, so the note is found even if it is on screen
  // for only part of the time.
  on_wait = [&] {
    for (int r = 5; r <= 12; ++r) rows.push_back(platform::ScreenRow(r));
  };
  // The Esc is held back to 2000 on the fake clock, which leaves waits in which the note can be
  // seen.
  fe().QueueKey(key::Esc, 2000);
  EXPECT_EQ(ChooseProtocol(27, 6, 'Q'), 0);
  bool noted = false, framed = false;
  for (const std::string& r : rows) {
    noted = noted || r.find("NOTE: This protocol option no longer exists!") != std::string::npos;
    framed = framed || r.find("Protocol") != std::string::npos;
  }
  EXPECT_TRUE(noted);
  EXPECT_TRUE(framed);
  fe().QueueKey(key::Enter);
  EXPECT_EQ(ChooseProtocol(27, 6, 'Z'), 'Z');
  // A hot key chooses at once, in either letter case, and overrides the offered default.
  fe().QueueKey('x');
  EXPECT_EQ(ChooseProtocol(27, 6, 'Z'), 'X');
}

// Names are data: a "\\" or "^" in one changes neither the chooser's lines
// nor its hot keys, and each hot key gives its own protocol.
TEST_F(TransferTest, NamesAreShownAsWrittenAndEachHotKeyIsItsOwn) {
  // The backslash is also the separator in the menu text, so a name holding one would split into
  // two lines if it were not handled as data.
  Load(Def("A\\B", "A") + Def("C", "C") + Def("X^Yfer", "D") + Def("E^\x1b", "E"));
  std::vector<std::string> rows;
  // Clearing first keeps just the screen of the latest wait: four protocol lines and the row below
  // them.
  on_wait = [&] {
    rows.clear();
    for (int r = 7; r <= 11; ++r) rows.push_back(platform::ScreenRow(r));
  };
  // The letters b, x and y occur in the names but are not hot keys, so they do nothing and Esc
  // returns 0. Four Downs go from A through C, D and E and wrap round to A.
  struct Case {
    std::vector<uint16_t> keys;
    char chosen;
  } cases[] = {
      {{'a'}, 'A'}, {{'c'}, 'C'}, {{'d'}, 'D'}, {{'e'}, 'E'}, {{'b', 'x', 'y', key::Esc}, 0}, {{key::Down, key::Down, key::Down, key::Down, key::Enter}, 'A'},
  };
  for (const Case& c : cases) {
    for (uint16_t k : c.keys) fe().QueueKey(k);
    EXPECT_EQ(ChooseProtocol(27, 6, 0), c.chosen) << c.keys[0];
  }
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_NE(rows[0].find(" A - A\\B "), std::string::npos) << rows[0];
  EXPECT_NE(rows[1].find(" C - C "), std::string::npos) << rows[1];
  EXPECT_NE(rows[2].find(" D - X^Yfer "), std::string::npos) << rows[2];
  EXPECT_NE(rows[3].find(" E - E^\x1b "), std::string::npos) << rows[3];
  EXPECT_EQ(rows[4].find(" - "), std::string::npos) << rows[4];  // the frame, no fifth line
}

}  // namespace
