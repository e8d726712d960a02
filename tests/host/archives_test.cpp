// Archive viewing: VIEWS.HST, the names a caller may give for an archive and
// for a file inside one, and the VIEW menu on real zip and tar archives.
#include "host/archives.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "host/file_areas.h"
#include "host_fixture.h"
#include "platform/dos.h"
#include "settings/directory_entry.h"

namespace {

namespace fs = std::filesystem;

// Checks archive viewing from its configuration lines up to a caller's whole session. The
// ViewersParse tests call the parsing functions directly, with no files involved. ArchivesTest
// then builds real zip and tar archives, loads viewers through the same parser, queues the
// caller's keys and runs ViewArchive. The caller's output shows what was told, while the work
// directory, the file area and the mailbag show what was left on disk.
TEST(ViewersParse, LinesOfViewsHst) {
  const std::string cmd64(64, 'c');
  struct Case {
    std::vector<std::string> lines;
    bool ok;
    size_t count;
  } cases[] = {
      {{}, true, 0},
      {{" zip ; unzip -l %ARC ; unzip -p %ARC %FILE \r", "", "\t", "TAR;tar -tvf %ARC;tar -xOf %ARC %FILE"},
       true,
       2},
      {{"ZIP;" + cmd64 + ";" + cmd64}, true, 1},
      {{"ZIP;" + cmd64 + "c;x"}, false, 0},  // a command of 65
      {{"ZIPX;a;b"}, false, 0},              // an extension of four
      {{"ZIP;a"}, false, 0},
      {{"ZIP;a;b;c"}, false, 0},
      {{";a;b"}, false, 0},
      {{"ZIP;a; "}, false, 0},
      {{"A;a;b", "B;a;b", "C;a;b", "D;a;b", "E;a;b"}, true, 5},
      {{"A;a;b", "B;a;b", "C;a;b", "D;a;b", "E;a;b", "F;a;b"}, false, 0},
  };
  for (const Case& c : cases) {
    std::vector<ArchiveViewer> v;
    // The message names a case by its first line, which the empty list does not have.
    EXPECT_EQ(ParseViewers(c.lines, v), c.ok) << (c.lines.empty() ? "" : c.lines[0]);
    if (c.ok) EXPECT_EQ(v.size(), c.count);
  }
  std::vector<ArchiveViewer> v;
  // Blanks around each field are trimmed and the extension is put in capitals, so " zip " becomes
  // "ZIP"; the commands keep their case.
  ASSERT_TRUE(ParseViewers({" zip ; unzip -l %ARC ; unzip -p %ARC %FILE "}, v));
  EXPECT_EQ(v[0].ext, "ZIP");
  EXPECT_EQ(v[0].listCommand, "unzip -l %ARC");
  EXPECT_EQ(v[0].extractCommand, "unzip -p %ARC %FILE");
}

// A name is judged part by part between slashes: "docs/in.txt" passes, but "a/-d" fails on its
// second part and "a//b" on an empty one. A leading dash matters because an extraction program
// could take the name for an option.
TEST(ViewersParse, MemberNames) {
  for (const char* ok : {"readme.txt", "docs/in.txt", "a-b_c.1", "README"})
    EXPECT_TRUE(PlainMemberName(ok)) << ok;
  for (const char* bad : {"", "/etc/passwd", "../x", "a/../../b", "a/./b", "a//b", "a/", "-x", "a/-d", "a b",
                          "$(id)", "a;b", "[ab]", "x\x1b", "..", "."})
    EXPECT_FALSE(PlainMemberName(bad)) << bad;
  EXPECT_FALSE(PlainMemberName(std::string(65, 'm')));
}

// The command is split at blanks before the values go in, so a path with a space and a semicolon
// remains one word. Placeholders match in either case, and an inserted value is not expanded
// again: the member "%ARC $(id)" comes out as it went in.
TEST(ViewersParse, ValuesStayInsideTheirWords) {
  std::vector<std::string> w;
  ASSERT_TRUE(ViewerWords("  tar  -xOf %arc\t%FILE ", "/srv/my files/a;b.tar", "%ARC $(id)", w));
  EXPECT_EQ(w, (std::vector<std::string>{"tar", "-xOf", "/srv/my files/a;b.tar", "%ARC $(id)"}));
  // An overlong value makes the call fail; it is not cut to fit.
  EXPECT_FALSE(ViewerWords("x %FILE", "", std::string(600, 'f'), w));
}

class ArchivesTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    InitFileAreas();
    InitArchives();
    area = TempDir() + "/area";
    tmp = TempDir() + "/tmp";
    bag = TempDir() + "/MAILBAG.MSG";
    HostFiles.Mailbag = bag;
    for (const auto& d : {area, tmp, TempDir() + "/src/docs"}) fs::create_directories(d);
    // Work files go to a directory that starts empty, so a test can prove they were removed by
    // finding it empty again.
    env = std::make_unique<ScopedEnv>("TMPDIR", tmp.c_str());
    // The escape sequence and the bell are there to show that control characters do not reach the
    // caller.
    Put(TempDir() + "/src/readme.txt", "Read \x1b[2Jme\x07 first\r\n");
    Put(TempDir() + "/src/docs/in.txt", "inner text\n");
    Put(TempDir() + "/SECRET", "OUTSIDE-SECRET\n");
    fs::create_symlink(TempDir() + "/SECRET", TempDir() + "/src/link.txt");
    // With -y zip stores link.txt as a link; without it the archive would hold a copy of SECRET's
    // text and the link test would prove nothing.
    Sh("cd src && zip -qry " + area + "/TEST.ZIP readme.txt docs/in.txt link.txt && tar -cf " + area +
       "/BOOK.TAR readme.txt");
    Put(area + "/ORVANTEX.CNF", "SYSOP-PASSWORD");
    // The link leads to a good archive, so a refusal of LINK.ZIP can only be due to its being a
    // link.
    fs::create_symlink(area + "/TEST.ZIP", area + "/LINK.ZIP");
    SetFieldText(Config.HostDownloadPath, area);
    ASSERT_TRUE(LoadFileAreas());
    SelectArea(1);
    // Menu letters then act without Enter, which is why the scripts send "R" directly followed by
    // the member name.
    HostIo.hotKeys = true;
  }
  void TearDown() override {
    env.reset();
    HostTest::TearDown();
  }
  // A failed ASSERT leaves only this helper, not the test that called it; the test is still marked
  // as failed. The same holds for Sh and Viewers.
  static void Put(const std::string& path, const std::string& data) {
    ASSERT_TRUE(platform::dos::WriteFileAtomic(path, data));
  }
  // Also moves the test process itself to the temporary directory. The path goes into the shell
  // command unquoted, so it must not contain blanks.
  void Sh(const std::string& cmd) {
    platform::dos::ChangeDir(TempDir());
    ASSERT_EQ(std::system(("cd " + TempDir() + " && " + cmd).c_str()), 0) << cmd;
  }
  void Viewers(const std::vector<std::string>& lines) { ASSERT_TRUE(ParseViewers(lines, Archives.Viewers)); }
  std::string area, tmp, bag;
  std::unique_ptr<ScopedEnv> env;
};

TEST_F(ArchivesTest, ListShowAndAddToTheMailbag) {
  // The ARC viewer's commands are "false", which can list nothing, so a listing shows that the
  // search went on to ZIP.
  Viewers(
      {"ARC;false;false", "ZIP;unzip -l %ARC;unzip -p %ARC %FILE", "TAR;tar -tvf %ARC;tar -xOf %ARC %FILE"});
  // Without a dot the viewers are tried in order: TEST.ARC is absent, TEST.ZIP is there.
  Types("test\r");
  caller->TypeAfter(30, "Rreadme.txt\r");
  caller->TypeAfter(30, "!docs/in.txt\r");
  caller->TypeAfter(30, "Rmissing.txt\r");
  caller->TypeAfter(30, "Q");
  ASSERT_TRUE(RunCall([] { ViewArchive(); })) << caller->output;
  const std::string& out = caller->output;
  EXPECT_NE(out.find("docs/in.txt"), std::string::npos) << out;  // the listing
  // Only the escape byte and the bell are taken out; the printable rest of the sequence, "[2J",
  // remains.
  EXPECT_NE(out.find("Read [2Jme first"), std::string::npos) << out;
  EXPECT_EQ(out.find('\x1b'), std::string::npos);
  EXPECT_EQ(out.find('\x07'), std::string::npos);
  // The mailbag holds 12 + 79 + 2 = 93 bytes, so the size shown is rounded up to 1K.
  EXPECT_NE(out.find("File added to MAILBAG - now 1K in size!"), std::string::npos) << out;
  EXPECT_NE(out.find("File cannot be found!"), std::string::npos);
  // The member ends in a bare line feed, which becomes CR LF in the mailbag, and a rule of 79
  // dashes closes the entry.
  EXPECT_EQ(ReadAll(bag), "inner text\r\n" + std::string(79, '-') + "\r\n");
  // The work files went with the menu, and nothing was left in the area.
  EXPECT_TRUE(fs::is_empty(tmp));
  // The four are TEST.ZIP, BOOK.TAR, ORVANTEX.CNF and LINK.ZIP, all put there by SetUp.
  EXPECT_EQ(std::distance(fs::directory_iterator(area), fs::directory_iterator()), 4);

  // A dotted name picks the viewer by its extension.
  caller->output.clear();
  Types("book.tar\r");
  caller->TypeAfter(30, "Rreadme.txt\r");
  caller->TypeAfter(30, "Q");
  ASSERT_TRUE(RunCall([] { ViewArchive(); }));
  EXPECT_NE(caller->output.find("Read [2Jme first"), std::string::npos) << caller->output;
}

TEST_F(ArchivesTest, HostileNamesReachNothingOutside) {
  // This viewer writes what it extracts to disk, where an archive may hold a link.
  Viewers({"ZIP;unzip -l %ARC;unzip -o -qq %ARC %FILE"});
  struct Case {
    const char* typed;
    const char* told;
  } archive_names[] = {
      {"../../etc/passwd\r", "No paths or wild cards allowed!"},
      {"/etc/passwd\r", "No paths or wild cards allowed!"},
      {"*.zip\r", "No paths or wild cards allowed!"},
      {"a|b\r", "No paths or wild cards allowed!"},
      {"TOOLONGNAME\r", "Invalid file name!"},
      {"$(id).zip\r", "Invalid file name!"},
      {"ORVANTEX.CNF\r", "File does not exist!"},
      {"LINK.ZIP\r", "File does not exist!"},
      {"readme.doc\r", "File does not exist!"},
  };
  for (const Case& c : archive_names) {
    caller->output.clear();
    Types(c.typed);
    ASSERT_TRUE(RunCall([] { ViewArchive(); })) << c.typed;
    EXPECT_NE(caller->output.find(c.told), std::string::npos) << c.typed << caller->output;
    // A refused name must be turned away before the menu gets as far as its waiting message.
    EXPECT_EQ(caller->output.find("Please wait"), std::string::npos) << c.typed;
  }
  // Unlike readme.doc above, this file exists, so the answer is about its type: existence is
  // tested first.
  Put(area + "/NOTES.DOC", "x");
  Types("notes.doc\r");
  ASSERT_TRUE(RunCall([] { ViewArchive(); }));
  EXPECT_NE(caller->output.find("Unknown archive type!"), std::string::npos);

  caller->output.clear();
  Types("test.zip\r");
  // Four of these are refused as paths or wild cards and "-d/tmp" as an invalid name. Only
  // link.txt passes the name check and is really extracted.
  for (const char* member : {"../../etc/passwd", "/etc/passwd", "a/../../b", "-d/tmp", "*.txt", "link.txt"})
    caller->TypeAfter(30, std::string("R") + member + "\r");
  caller->TypeAfter(30, "Q");
  ASSERT_TRUE(RunCall([] { ViewArchive(); }));
  const std::string& out = caller->output;
  EXPECT_EQ(out.find("OUTSIDE-SECRET"), std::string::npos) << out;
  EXPECT_EQ(out.find("root:"), std::string::npos);
  size_t refused = 0;
  // Stepping on by one keeps find from returning the same match for ever.
  for (size_t at = 0; (at = out.find("No paths or wild cards allowed!", at)) != std::string::npos; ++at)
    ++refused;
  EXPECT_EQ(refused, 4u);  // and "-d/tmp" is no name at all
  EXPECT_NE(out.find("Invalid file name!"), std::string::npos);
  // The link was extracted as a link, and is not followed.
  EXPECT_NE(out.find("File cannot be found!"), std::string::npos);
  EXPECT_TRUE(fs::is_empty(tmp));
  // This is where "a/../../b" would lead when followed from the work directory's parent, tmp.
  EXPECT_FALSE(fs::exists(TempDir() + "/b"));
}

// SetUp loads no viewers, so ViewArchive gives its answer at once and leaves the queued "test"
// unread.
TEST_F(ArchivesTest, NoViewers) {
  Types("test\r");
  ViewArchive();
  EXPECT_NE(caller->output.find("No archive Viewing facilities are available!"), std::string::npos);
  EXPECT_EQ(caller->pos, 0u);  // nothing asked
}

}  // namespace
