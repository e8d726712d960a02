// News bulletins: NEWS.HST and the N menu.
#include "host/news.h"

#include <gtest/gtest.h>

#include "host_fixture.h"
#include "platform/dos.h"

namespace {

// A row gives the lines of the file, whether they must parse and how many bulletins come out. In
// the second row four lines give three bulletins: the empty line is skipped, a lower-case flag
// counts and a carriage return at the end does no harm.
TEST(NewsFile, LinesFollowTheRules) {
  const std::string long_title(61, 't');
  const struct {
    std::vector<std::string> lines;
    bool ok;
    size_t count;
  } cases[] = {
      {{}, true, 0},
      {{"", " news.txt ; Board news ; y ", "RULES.TXT;Rules; ", "A;B;n\r"}, true, 3},
      {{"NEWS.TXT;News"}, false, 0},
      {{"NEWS.TXT;News;Y;X"}, false, 0},
      {{";News;Y"}, false, 0},
      {{"NEWS.TXT;;Y"}, false, 0},
      {{"NEWS.TXT;News;"}, true, 1},  // a blank flag
      {{"NEWS.TXT;News;X"}, false, 0},
      {{"LONGERNAME.TXT;News;Y"}, false, 0},  // 14 characters
      {{"../USER.HST;News;N"}, false, 0},     // only files of the main path
      {{"NEWS.TXT;" + long_title + ";Y"}, false, 0},
      {std::vector<std::string>(16, "A;B;N"), true, 16},
      {std::vector<std::string>(17, "A;B;N"), false, 0},
  };
  for (const auto& c : cases) {
    std::vector<Bulletin> b;
    EXPECT_EQ(ParseBulletins(c.lines, b), c.ok) << (c.lines.empty() ? "" : c.lines[0]);
    // The count is compared only after success, so the test sets no rule for what a refused parse
    // leaves in the vector.
    if (c.ok) EXPECT_EQ(b.size(), c.count);
  }
  // The same lines are parsed again to look at the fields: outer blanks go, the file name becomes
  // upper case and the title keeps its case. ASSERT stops the test before b[0] and b[1] could be
  // read from an empty vector.
  std::vector<Bulletin> b;
  ASSERT_TRUE(ParseBulletins({" news.txt ; Board news ; y ", "RULES.TXT;Rules; "}, b));
  EXPECT_EQ(b[0].fileName, "NEWS.TXT");
  EXPECT_EQ(b[0].title, "Board news");
  EXPECT_TRUE(b[0].markup);
  EXPECT_FALSE(b[1].markup);  // blanks count as N
}

class NewsTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    InitNews();
    // The key scripts leave the menu with a bare Q, with no carriage return after it.
    HostIo.hotKeys = true;
  }
};

TEST_F(NewsTest, ReadingABulletinFollowsItsMarkupFlag) {
  // Both files hold the same bytes, so a difference on the screen can only come from the Y or N
  // flag in NEWS.HST.
  WriteFile("MARKED.TXT", "^X1Hello %FIRST\r\n");
  WriteFile("PLAIN.TXT", "^X1Hello %FIRST\r\n");
  WriteFile("NEWS.HST", "MARKED.TXT;Marked;Y\r\nPLAIN.TXT;Plain;N\r\n");
  ASSERT_TRUE(LoadBulletins());
  ASSERT_EQ(News.Bulletins.size(), 2u);
  HostCall.FirstName = "Ann";
  // Displays look for Ctrl-C after each line: the caller waits for the prompts.
  for (const char* keys : {"R1\r", "R2\r", "Q"}) caller->TypeAfter(5, keys);
  EXPECT_TRUE(RunCall([] { NewsMenu(); })) << caller->output;
  const std::string& out = caller->output;
  EXPECT_NE(out.find("News Bulletins"), std::string::npos);
  EXPECT_NE(out.find("Hello Ann"), std::string::npos);
  EXPECT_NE(out.find("^X1Hello %FIRST"), std::string::npos);  // shown as it is
}

TEST_F(NewsTest, ABulletinGoesIntoTheMailbagPlainOrAsItIs) {
  HostFiles.Mailbag = TempDir() + "/MAILBAG.MSG";
  WriteFile("MARKED.TXT", "^X1Hello %FIRST\r\n");
  WriteFile("PLAIN.TXT", "^X1Hello %FIRST\r\n");
  WriteFile("NEWS.HST", "MARKED.TXT;Marked;Y\r\nPLAIN.TXT;Plain;N\r\n");
  ASSERT_TRUE(LoadBulletins());
  HostCall.FirstName = "Ann";
  for (const char* keys : {"!1\r", "!2\r", "Q"}) caller->TypeAfter(5, keys);
  EXPECT_TRUE(RunCall([] { NewsMenu(); })) << caller->output;
  std::string bag;
  ASSERT_TRUE(platform::dos::ReadFile(HostFiles.Mailbag, bag));
  const std::string rule = std::string(79, '-') + "\r\n";
  // The marked bulletin is stored with its codes carried out, the plain one byte for byte, and a
  // rule follows each of them.
  EXPECT_EQ(bag, "Hello Ann\r\n" + rule + "^X1Hello %FIRST\r\n" + rule);
  // The bag holds 11 + 81 + 17 + 81 = 190 bytes, so a size below 1K is reported as 1K and not as
  // 0K.
  EXPECT_NE(caller->output.find("Bulletin added to MAILBAG - now 1K in size!"), std::string::npos);
}

TEST_F(NewsTest, NoBulletinsAndABrokenFile) {
  ASSERT_TRUE(LoadBulletins());  // missing: no bulletins
  EXPECT_TRUE(RunCall([] { NewsMenu(); }));
  EXPECT_NE(caller->output.find("No News bulletins available!"), std::string::npos);
  // Two fields instead of three: one bad line makes the whole load fail.
  WriteFile("NEWS.HST", "NEWS.TXT;News\r\n");
  EXPECT_FALSE(LoadBulletins());
  WriteFile("NEWS.HST", "NEWS.TXT;News;Y;" + std::string(300, 'x') + "\r\n");
  EXPECT_FALSE(LoadBulletins());
}

}  // namespace
