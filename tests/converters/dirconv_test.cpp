// dirconv on directory files built byte by byte from the published record
// layouts (97-byte version 2, 137-byte version 3), never from the program's
// own structs.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "converters/convert.h"
#include "converters/converter_fixture.h"
#include "lines/phone_book.h"

namespace {

using converters::DirconvMain;

// Overwrites as many bytes as the text has, so the record keeps its length while offset plus text
// stays inside it. Text running past the end would lengthen the string and shift the records that
// follow it in a Repeat.
void Put(std::string& rec, size_t offset, const std::string& text) { rec.replace(offset, text.size(), text); }
// The low byte goes first, which is the order Get16 reads: 2400 is 0x0960 and is stored as 0x60,
// 0x09.
void Put16(std::string& rec, size_t offset, unsigned v) {
  rec[offset] = static_cast<char>(v & 0xFF);
  rec[offset + 1] = static_cast<char>(v >> 8);
}
// Each byte passes through uint8_t before it is widened, because plain char may be signed: 1200 is
// 0x04B0, and its low byte 0xB0 would otherwise turn negative and spoil the result.
unsigned Get16(const std::string& rec, size_t offset) {
  return static_cast<uint8_t>(rec[offset]) | static_cast<uint8_t>(rec[offset + 1]) << 8;
}

// A version-2 record; n makes records differ. Text fields carry junk after
// their NUL, which must not reach the new file.
std::string V2(int n) {
  std::string r(97, '\0');
  // The NUL is added as a one-character string because a literal "\0junk" would end at its first
  // byte. For n = 1 this fills 12 of the field's 31 bytes: "Board 1", the NUL and "junk".
  Put(r, 0, "Board " + std::to_string(n) + std::string(1, '\0') + "junk");
  Put(r, 31, "555-01" + std::to_string(n));
  Put(r, 47, "secret" + std::to_string(n));
  Put(r, 64, "LOGON.SCR");
  Put16(r, 77, 2);                    // Prefix
  // Odd records get 2400 and even ones 1200, and the terminal below cycles through 0 to 2, so an
  // entry converted from its neighbour's data would show.
  Put16(r, 79, n % 2 ? 2400 : 1200);  // BaudRate
  Put16(r, 81, 7);                    // DataBits
  r[83] = 3;                          // Parity even
  Put16(r, 84, 2);                    // StopBits
  r[86] = 1;                          // Handshake
  r[87] = static_cast<char>(n % 3);   // Terminal
  r[88] = 'X';                        // Protocol
  r[89] = 1;                          // LocalEcho
  r[90] = 0;                          // AddLF
  r[91] = 1;                          // DestBS
  r[92] = 1;                          // Backspace
  Put16(r, 93, 100 + n);              // CharDelay
  Put16(r, 95, 300 + n);              // LineDelay
  return r;
}

// A version-3 record with plausible values.
std::string V3(int n) {
  std::string r(137, '\0');
  Put(r, 0, "Service " + std::to_string(n));
  Put(r, 31, std::to_string(n));
  Put16(r, 90, 1);
  Put16(r, 92, 38400);
  Put16(r, 94, 8);
  Put16(r, 97, 1);
  r[100] = 1;
  Put16(r, 107, 45);
  Put(r, 113, "28/06/89");
  Put(r, 122, "8:15 a.m.");
  Put16(r, 135, 7);
  return r;
}

// Calls make with 1 up to count, so record n starts at (n - 1) times the record size. A count of 0
// gives an empty file.
std::string Repeat(std::string (*make)(int), int count) {
  std::string s;
  for (int i = 1; i <= count; ++i) s += make(i);
  return s;
}

class DirconvTest : public ConverterTest {
 protected:
  // Runs the converter inside the test process, which is what lets an injected write error reach
  // it. out_ is replaced on each call, so a check sees the output of the latest run alone.
  int Run(std::vector<std::string> args) {
    std::ostringstream out;
    const int rc = DirconvMain(args, out);
    out_ = out.str();
    return rc;
  }
  std::string out_;
};

constexpr const char* kBanner = "Orvantex V2 to V3 Dialling Directory converter\n";

TEST_F(DirconvTest, ConvertsEveryFieldAndKeepsTheOldFileAsBackup) {
  const std::string old = Repeat(V2, 3);
  ASSERT_EQ(old.size(), 291u);
  Write(P("ORVANTEX.DIR"), old);
  // The mode Write leaves depends on the umask, so it is set here to a known value that the new
  // file must still have afterwards.
  chmod(P("ORVANTEX.DIR").c_str(), 0600);
  EXPECT_EQ(Run({P("ORVANTEX.DIR")}), 0);
  // The dots go with the number of entries: three here, two in the tests that convert two records.
  EXPECT_EQ(out_, std::string(kBanner) + "Converting...\nOK - Conversion completed.\n");
  EXPECT_EQ(ReadAll(P("ORVANTEX.OLD")), old);
  const std::string now = ReadAll(P("ORVANTEX.DIR"));
  ASSERT_EQ(now.size(), 411u);
  struct stat st;
  ASSERT_EQ(stat(P("ORVANTEX.DIR").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "a file holding passwords stays private";
  EXPECT_EQ(Names(), (std::vector<std::string>{"ORVANTEX.DIR", "ORVANTEX.OLD"}));

  for (int n = 1; n <= 3; ++n) {
    SCOPED_TRACE(n);
    const std::string e = now.substr((n - 1) * 137, 137), o = V2(n);
    // "Board n" takes 7 characters, so the other 24 bytes of the field must be NUL, which fails if
    // the junk was copied along. The count holds for one-digit n only.
    EXPECT_EQ(e.substr(0, 31), std::string("Board ") + std::to_string(n) + std::string(31 - 7, '\0'));
    EXPECT_EQ(e.substr(31, 16), o.substr(31, 16));
    EXPECT_EQ(e.substr(47, 17), o.substr(47, 17));
    EXPECT_EQ(e.substr(64, 13), o.substr(64, 13));
    EXPECT_EQ(e.substr(77, 13), std::string(13, '\0')) << "Macro empty";
    // The 13 bytes of Macro at 77 move what follows up by 13, so Prefix goes from 77 to 90 and
    // Protocol from 88 to 101. StripBit7 at 102 makes the shift 14 for the four flags, from 89 to
    // 103, and the two bytes of DialTime at 107 make it 16 for the delays, from 93 to 109.
    EXPECT_EQ(Get16(e, 90), 2u);
    EXPECT_EQ(Get16(e, 92), n % 2 ? 2400u : 1200u);
    EXPECT_EQ(Get16(e, 94), 7u);
    EXPECT_EQ(e[96], 3);
    EXPECT_EQ(Get16(e, 97), 2u);
    EXPECT_EQ(e[99], 1);
    EXPECT_EQ(e[100], n % 3);
    EXPECT_EQ(e[101], 'X');
    EXPECT_EQ(e[102], 0) << "StripBit7";
    // The length is given because the second byte is a NUL, where a plain literal would stop.
    EXPECT_EQ(e.substr(103, 4), std::string("\x01\x00\x01\x01", 4));
    EXPECT_EQ(Get16(e, 107), 50u) << "DialTime";
    EXPECT_EQ(Get16(e, 109), 100u + n);
    EXPECT_EQ(Get16(e, 111), 300u + n);
    EXPECT_EQ(e.substr(113), std::string(24, '\0')) << "dates and statistics empty";
  }

  // A second run changes nothing: first the backup is in the way, then,
  // without it, the file is seen to be converted already.
  EXPECT_EQ(Run({P("ORVANTEX.DIR")}), 1);
  EXPECT_EQ(out_, std::string(kBanner) + "Failed to rename xxxxx.DIR to xxxxx.OLD!\n");
  // With the backup gone the run gets as far as judging the layout: 411 bytes are 3 records of 137
  // but no multiple of 97.
  std::filesystem::remove(P("ORVANTEX.OLD"));
  EXPECT_EQ(Run({P("ORVANTEX.DIR")}), 1);
  EXPECT_EQ(out_, std::string(kBanner) + "xxxxx.DIR has already been converted!\n");
  EXPECT_EQ(ReadAll(P("ORVANTEX.DIR")), now);
  EXPECT_EQ(Names(), (std::vector<std::string>{"ORVANTEX.DIR"}));
}

TEST_F(DirconvTest, FilesThatAreNotVersionTwoAreLeftAsTheyWere) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string message;
  };
  // Size settles most cases: 5 * 137 = 685 is no multiple of 97, while 250 and 500 are multiples
  // of neither size. 13289 is 97 * 137 and fits both, so there the contents must decide, and zero
  // bytes give them nothing to decide by.
  const std::vector<Case> cases = {
      {"version 3, 5 entries", Repeat(V3, 5), "xxxxx.DIR has already been converted!"},
      {"version 3, 97 entries (13289 bytes)", Repeat(V3, 97), "xxxxx.DIR has already been converted!"},
      {"13289 zero bytes", std::string(13289, '\0'), "xxxxx.DIR fits both layouts and was left as it was!"},
      {"truncated version 2", Repeat(V2, 3).substr(0, 250), "xxxxx.DIR is not a dialling directory!"},
      {"no directory at all", std::string(500, 'z'), "xxxxx.DIR is not a dialling directory!"},
  };
  // The cases can share one name because Write truncates the file and a refused run leaves no
  // MY.OLD to stand in the way of the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Write(P("MY.DIR"), c.bytes);
    EXPECT_EQ(Run({P("MY.DIR")}), 1);
    EXPECT_EQ(out_, std::string(kBanner) + c.message + "\n");
    EXPECT_EQ(ReadAll(P("MY.DIR")), c.bytes);
    EXPECT_EQ(Names(), (std::vector<std::string>{"MY.DIR"}));
  }
}

TEST_F(DirconvTest, ConvertsWhatOnlyTheVersionTwoLayoutFits) {
  // 137 version-2 entries have the size of 97 version-3 ones.
  struct Case {
    const char* what;
    std::string bytes;
    size_t new_size;
  };
  // An empty file counts as a directory with no entries: it converts with exit code 0 and still
  // gets its backup.
  for (const Case& c : {Case{"137 entries", Repeat(V2, 137), 137u * 137}, Case{"empty", "", 0u}}) {
    SCOPED_TRACE(c.what);
    // The backup of the case before would make this run fail at the rename. Removing a file that
    // does not exist is no error, so the first pass is fine too.
    std::filesystem::remove(P("BIG.OLD"));
    Write(P("BIG.DIR"), c.bytes);
    EXPECT_EQ(Run({P("BIG.DIR")}), 0) << out_;
    EXPECT_EQ(std::filesystem::file_size(P("BIG.DIR")), c.new_size);
    EXPECT_EQ(ReadAll(P("BIG.OLD")), c.bytes);
  }
}

TEST_F(DirconvTest, ParametersAndMissingFiles) {
  Write(P("A.DIR"), V2(1));
  // One name is required, so both none and two are refused, before A.DIR is touched.
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {P("A.DIR"), P("A.DIR")}}) {
    EXPECT_EQ(Run(args), 1);
    EXPECT_EQ(out_, std::string(kBanner) + "Directory name required as a parameter!\n");
  }
  // A file named like its own backup keeps its data.
  Write(P("SAVED.OLD"), V2(2));
  // The backup name of SAVED.OLD is SAVED.OLD itself, so the target already exists and the rename
  // is refused.
  EXPECT_EQ(Run({P("SAVED.OLD")}), 1);
  EXPECT_EQ(out_, std::string(kBanner) + "Failed to rename xxxxx.DIR to xxxxx.OLD!\n");
  EXPECT_EQ(ReadAll(P("SAVED.OLD")), V2(2));
  // Removed so that the listing below can show that the run on a missing file created nothing
  // beside A.DIR.
  std::filesystem::remove(P("SAVED.OLD"));
  EXPECT_EQ(Run({P("NONE.DIR")}), 1);
  EXPECT_EQ(out_, std::string(kBanner) + "Failed to find file!\n");
  EXPECT_EQ(Names(), (std::vector<std::string>{"A.DIR"}));
  EXPECT_EQ(ReadAll(P("A.DIR")), V2(1));
}

TEST_F(DirconvTest, AFailedWritePutsTheOldFileBack) {
  const std::string old = Repeat(V2, 2);
  Write(P("ORVANTEX.DIR"), old);
  // The error strikes when the old file already bears its backup name, so the converter has to
  // rename it back as well as drop what it had begun to write.
  platform::dos::InjectWriteError(platform::dos::kDiskFull);
  EXPECT_EQ(Run({P("ORVANTEX.DIR")}), 1);
  platform::dos::InjectWriteError(0);
  EXPECT_EQ(out_, std::string(kBanner) + "Converting..\nFailed - writing new xxxxx.DIR!\n");
  EXPECT_EQ(ReadAll(P("ORVANTEX.DIR")), old);
  EXPECT_EQ(Names(), (std::vector<std::string>{"ORVANTEX.DIR"})) << "no backup, no temporary file left";
}

TEST_F(DirconvTest, TheRealProgramInAReadOnlyDirectory) {
  const std::string old = Repeat(V2, 2);
  Write(P("ORVANTEX.DIR"), old);
  // Renaming needs write permission on the directory, not on the file. Root passes over permission
  // bits, hence the run as nobody below.
  MakeReadOnlyForOthers();
  ProgramRun run = RunProgram("dirconv", {"ORVANTEX.DIR"}, dir_, true);
  // Comes before the checks so that the second run, and the clean-up after a failed check, can
  // change the directory again.
  MakeWritable();
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out, std::string(kBanner) + "Failed to rename xxxxx.DIR to xxxxx.OLD!\n");
  EXPECT_EQ(ReadAll(P("ORVANTEX.DIR")), old);

  run = RunProgram("dirconv", {"ORVANTEX.DIR"}, dir_);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, std::string(kBanner) + "Converting..\nOK - Conversion completed.\n");
  run = RunProgram("dirconv", {"--help"}, dir_);
  EXPECT_EQ(run.exit_code, 0);
  // rfind with position 0 can match at the very start only, so this asks whether the output begins
  // with the text.
  EXPECT_EQ(run.out.rfind("Usage: dirconv DIRECTORY.DIR\n", 0), 0u) << run.out;
  run = RunProgram("dirconv", {"--version"}, dir_);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out.rfind("dirconv (orvantex) ", 0), 0u) << run.out;
}

TEST(DirconvNames, TheBackupNameCutsTheFileNameOnly) {
  // The cut is at the first dot of the last path component: "x.tar.gz" becomes "x.OLD". A dot in a
  // directory name does not count, so "/a.b/NAME" has nothing to cut and gets .OLD appended.
  const std::pair<const char*, const char*> cases[] = {
      {"ORVANTEX.DIR", "ORVANTEX.OLD"},
      {"/home/u/.orvantex/ORVANTEX.DIR", "/home/u/.orvantex/ORVANTEX.OLD"},
      {"C:/COMMS/ORVANTEX.DIR", "C:/COMMS/ORVANTEX.OLD"},
      {"/a.b/NAME", "/a.b/NAME.OLD"},
      {"x.tar.gz", "x.OLD"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(converters::BackupName(in), out) << in;
}

// ---- --import ----

std::string BoardList(int count) {
  // Board i gets host bbs<i> and port 2300 + i, so a looked-up entry tells which board it came
  // from. The lines end in CR LF, unlike the lists written out in the tests below.
  std::string s = "; a published list\r\n";
  for (int i = 1; i <= count; ++i)
    s += "[Board " + std::to_string(i) + "]\r\nAddress=bbs" + std::to_string(i) +
         ".example.org\r\nPort=" + std::to_string(2300 + i) +
         "\r\nConnectionType=Telnet\r\nSysop=Someone\r\n\r\n";
  return s;
}

TEST_F(DirconvTest, ImportWritesADirectoryAndPhoneBookLines) {
  Write(P("LIST.INI"),
        "[The First Board]\nAddress=first.example.org\nPort=2323\nConnectionType=Telnet\n"
        "this line is nonsense\n"
        "[Second]\naddress = second.example.org\n"  // no port: telnet's 23
        "[Over SSH]\nAddress=ssh.example.org\nConnectionType=SSH\n"
        "[Evil]\nAddress=evil.org;rm -rf /\n"
        "[Third]\nAddress=10.0.0.3:6023\n");
  EXPECT_EQ(Run({"--import", P("LIST.INI"), P("BOARDS.DIR")}), 0) << out_;
  EXPECT_NE(out_.find("line 5: not understood, skipped"), std::string::npos) << out_;
  EXPECT_NE(out_.find("board \"Over SSH\" is not a telnet board, left out"), std::string::npos) << out_;
  EXPECT_NE(out_.find("board \"Evil\" has an address that cannot be dialled, left out"), std::string::npos);
  // Numbers are given to the boards that are kept, not to the sections read: Third is the fifth
  // section but gets number 3. Its port comes from the address itself.
  EXPECT_NE(
      out_.find("3 boards written to " + P("BOARDS.DIR") +
                "; phone book lines:\n1 first.example.org:2323\n2 second.example.org:23\n3 10.0.0.3:6023\n"),
      std::string::npos)
      << out_;
  const std::string dir = ReadAll(P("BOARDS.DIR"));
  ASSERT_EQ(dir.size(), 3u * 137);
  const char* names[] = {"The First Board", "Second", "Third"};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const std::string e = dir.substr(i * 137, 137);
    // c_str() makes the comparison stop at the field's first NUL, so the padding is left out of
    // it.
    EXPECT_EQ(std::string(e.c_str()), names[i]);
    EXPECT_EQ(std::string(e.c_str() + 31), std::to_string(i + 1));
    EXPECT_EQ(Get16(e, 94), 8u);
    EXPECT_EQ(e[96], 0);
    EXPECT_EQ(Get16(e, 97), 1u);
    EXPECT_EQ(e[100], 1) << "ANSI-BBS";
  }
  struct stat st;
  ASSERT_EQ(stat(P("BOARDS.DIR").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0077, 0u) << "a new directory is private";
  // A second import never replaces the directory.
  EXPECT_EQ(Run({"--import", P("LIST.INI"), P("BOARDS.DIR")}), 1);
  EXPECT_NE(out_.find("already exists; nothing written."), std::string::npos);
  EXPECT_EQ(ReadAll(P("BOARDS.DIR")), dir);
}

TEST_F(DirconvTest, ImportTakesTheFirst99BoardsAndAppendsToTheBook) {
  Write(P("LIST.INI"), BoardList(120));
  // The book has no newline at its end. An entry appended straight after it would run into the 555
  // line, which is why 555 is looked up again below.
  Write(P("PHONE.BOOK"), "# my own\n555 home.example.org:23");
  EXPECT_EQ(Run({"--import", P("LIST.INI"), P("MANY.DIR"), "--book", P("PHONE.BOOK")}), 0) << out_;
  EXPECT_NE(out_.find("the first 99 of 120 boards were taken, the other 21 left out."), std::string::npos)
      << out_;
  EXPECT_EQ(std::filesystem::file_size(P("MANY.DIR")), 99u * 137);
  lines::modem::HostPort hp;
  using lines::modem::LookupResult;
  ASSERT_EQ(lines::modem::LookUpNumberInFile(P("PHONE.BOOK"), "99", hp), LookupResult::kFound);
  // Board 99 has port 2300 + 99 = 2399; it is the last one taken, and number 100 must not be
  // listed.
  EXPECT_EQ(hp.host, "bbs99.example.org");
  EXPECT_EQ(hp.port, 2399);
  ASSERT_EQ(lines::modem::LookUpNumberInFile(P("PHONE.BOOK"), "555", hp), LookupResult::kFound);
  EXPECT_EQ(lines::modem::LookUpNumberInFile(P("PHONE.BOOK"), "100", hp), LookupResult::kNotListed);

  // A book that already has one of the numbers would dial the wrong board.
  const std::string book = ReadAll(P("PHONE.BOOK"));
  Write(P("SHORT.INI"), BoardList(3));
  // The three boards would get numbers 1 to 3, which the first import already put in the book. The
  // clash must be found before either file is written, so NEW.DIR may not exist afterwards.
  EXPECT_EQ(Run({"--import", P("SHORT.INI"), P("NEW.DIR"), "--book", P("PHONE.BOOK")}), 1);
  EXPECT_NE(out_.find("already lists number 1; nothing written."), std::string::npos) << out_;
  EXPECT_FALSE(std::filesystem::exists(P("NEW.DIR")));
  EXPECT_EQ(ReadAll(P("PHONE.BOOK")), book);
}

TEST_F(DirconvTest, ImportWithNothingToTake) {
  Write(P("EMPTY.INI"),
        "; nothing\nAddress=orphan.example.org\n[No address]\nPort=23\n[Bad "
        "port]\nAddress=x.org\nPort=99999\n");
  EXPECT_EQ(Run({"--import", P("EMPTY.INI"), P("OUT.DIR")}), 1);
  EXPECT_NE(out_.find("line 2: not understood, skipped"), std::string::npos) << out_;
  EXPECT_NE(out_.find("board \"No address\" has no Address=, left out"), std::string::npos) << out_;
  EXPECT_NE(out_.find("board \"Bad port\" has a port that is no number from 1 to 65535, left out"),
            std::string::npos)
      << out_;
  EXPECT_NE(out_.find("No boards to import; nothing written."), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(P("OUT.DIR")));
  // An import without a target name prints the usage text with exit code 1, where --help gives 0.
  EXPECT_EQ(Run({"--import", P("EMPTY.INI")}), 1);
  EXPECT_EQ(out_.rfind("Usage: dirconv", 0), 0u);
}

}  // namespace
