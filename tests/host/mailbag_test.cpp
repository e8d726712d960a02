// The mailbag: markup made plain, its size text, additions that keep the old
// bag on failure, and the BATCH menu through to the download.
#include "host/mailbag.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "automation/protocols.h"
#include "host/file_areas.h"
#include "host/messages.h"
#include "host_fixture.h"
#include "platform/dos.h"
#include "settings/directory_entry.h"

namespace {

namespace fs = std::filesystem;

TEST(StripMarkup, CaretCodesBecomePlainText) {
  struct Case {
    const char* in;
    bool ansi;
    std::string out;
  } cases[] = {
      {"^X1Hello^C0", false, "Hello"},
      {"^AColour^A^TPlain^T", true, "Colour"},
      {"^AColour^A^TPlain^T", false, "Plain"},
      {"^aColour^a^tPlain^t", false, "Plain"},
      {"^C12^D3x^X9y^Xz", false, "xyz"},  // ^X takes one digit at most
      {"^C123", false, "3"},              // ^C takes two digits at most
      {"a^^b^", false, "a^b"},            // a caret at the end is dropped
      {"ab^Hc^h", false, "a"},            // backspace removes what came before
      {"^Hx", false, "x"},
      {"^G^Lbell", false, "bell"},  // bell and form feed are dropped
      {"a^Ib", false, "a       b"},
      {"abcdefgh^Ix", false, "abcdefgh        x"},
      {"^M^J", false, "\r\n"},
      {"^Qq^Zz", false, "qz"},            // unknown codes: both characters go
      {"^TPlain without end", true, ""},  // an open section runs to the end
      {"tab\tin text", false, "tab     in text"},
  };
  for (const Case& c : cases) {
    HostIo.ansi = c.ansi;
    EXPECT_EQ(StripMarkup(c.in), c.out) << c.in << (c.ansi ? " (ANSI)" : " (plain)");
  }
  HostIo.ansi = false;
  // A tab never takes a line past 79 characters, and the result stops at 256.
  EXPECT_EQ(StripMarkup(std::string(78, 'x') + "\t|"), std::string(78, 'x') + " |");
  EXPECT_EQ(StripMarkup(std::string(79, 'x') + "\t|"), std::string(79, 'x') + "|");
  EXPECT_EQ(StripMarkup(std::string(300, 'y')).size(), 256u);
}

class MailbagTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    InitFileAreas();
    InitProtocols();
    HostFiles.Mailbag = TempDir() + "/MAILBAG.MSG";
    HostFiles.MessageIndex = TempDir() + "/MESSAGE.IDX";
    SetFieldText(Config.HostMessagePath, TempDir() + "/");
    area = TempDir() + "/area";
    fs::create_directory(area);
    SetFieldText(Config.HostDownloadPath, area);
    ASSERT_TRUE(LoadFileAreas());
    SelectArea(1);
    MessageBase = MessageBaseRec{};
    HostIo.hotKeys = true;
  }
  std::string Bag() { return fs::exists(HostFiles.Mailbag) ? ReadAll(HostFiles.Mailbag) : "<none>"; }
  // One public message from the caller, so the base is not empty.
  void PostOne() {
    SetFieldText(HostCall.User.name, "ANN ABLE");
    HostCall.TypedName = "Ann Able";
    Types("all\rGreetings\rhello board\r.\rS");
    ASSERT_TRUE(RunCall([] { PostMessage(false); }));
    RefreshMessageCount();
    ASSERT_EQ(MessageBase.Count, 1);
    caller->output.clear();
  }
  std::string area;
};

TEST_F(MailbagTest, SizeInKilobytesRoundedUp) {
  EXPECT_EQ(MailbagSize(), "");
  EXPECT_NE(caller->output.find("File not found!"), std::string::npos);
  for (auto [bytes, text] : {std::pair{0, "1K"}, {100, "1K"}, {1023, "1K"}, {1024, "2K"}, {2048, "3K"}}) {
    WriteFile("MAILBAG.MSG", std::string(bytes, 'm'));
    EXPECT_EQ(MailbagSize(), text) << bytes;
  }
}

TEST_F(MailbagTest, AdditionsAreLinesWithASeparatorAndMarkupMadePlain) {
  WriteFile("BULLETIN", "^X1News^C0 for %FIRST\r\nsecond\n\n" + std::string(300, 'L') + "\nlast");
  HostCall.FirstName = "Ann";
  ASSERT_TRUE(AppendToMailbag(TempDir() + "/BULLETIN", true));
  const std::string rule = std::string(79, '-') + "\r\n";
  const std::string first = "News for Ann\r\nsecond\r\n\r\n" + std::string(256, 'L') + "\r\n" +
                            std::string(44, 'L') + "\r\nlast\r\n" + rule;
  EXPECT_EQ(Bag(), first);
  struct stat st;
  ASSERT_EQ(::stat(HostFiles.Mailbag.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // it holds what the caller chose to read
  // Without markup the carets stay; a ^Z ends a DOS text file.
  WriteFile("PLAIN.TXT", "a ^X1 b\r\nend\x1a junk\r\nnever");
  ASSERT_TRUE(AppendToMailbag(TempDir() + "/PLAIN.TXT", false));
  EXPECT_EQ(Bag(), first + "a ^X1 b\r\nend\r\n" + rule);

  // A missing file or a failed write leaves the bag as it was.
  caller->output.clear();
  EXPECT_FALSE(AppendToMailbag(TempDir() + "/ABSENT", false));
  EXPECT_NE(caller->output.find("File not found!"), std::string::npos);
  platform::dos::InjectWriteError(platform::dos::kDiskFull);
  EXPECT_FALSE(AppendToMailbag(TempDir() + "/PLAIN.TXT", false));
  platform::dos::InjectWriteError(0);
  EXPECT_NE(caller->output.find("Failed - writing to MAILBAG.MSG!"), std::string::npos) << caller->output;
  EXPECT_EQ(Bag(), first + "a ^X1 b\r\nend\r\n" + rule);
}

TEST_F(MailbagTest, BatchMenuWithAnEmptyBaseAndAnEmptyBag) {
  Types("ANRCPDQ");
  BatchMenu();
  const std::string& out = caller->output;
  size_t refusals = 0;
  for (size_t at = 0; (at = out.find("No messages to Batch!", at)) != std::string::npos; ++at) ++refusals;
  EXPECT_EQ(refusals, 3u);
  EXPECT_NE(out.find("The MAILBAG is already empty!"), std::string::npos);
  EXPECT_EQ(out.find("Clear out the MAILBAG?"), std::string::npos);
  EXPECT_NE(out.find("The MAILBAG is empty!"), std::string::npos);
  EXPECT_EQ(Bag(), "<none>");
}

TEST_F(MailbagTest, BatchFillsShowsClearsAndDownloads) {
  PostOne();
  // A, then R 1-1: the message twice; P shows it with its escapes removed.
  Types("AR1\r1\rP");
  caller->TypeAfter(20, "Q");  // after the listing, which reads keys as it goes
  ASSERT_TRUE(RunCall([] { BatchMenu(); })) << caller->output;
  std::string out = caller->output;
  EXPECT_NE(out.find("Messages added to MAILBAG - now 1K in size!"), std::string::npos) << out;
  const std::string bag = Bag();
  const size_t once = bag.find("hello board");
  ASSERT_NE(once, std::string::npos) << bag;
  EXPECT_NE(bag.find("hello board", once + 1), std::string::npos);
  EXPECT_NE(out.find("Greetings"), std::string::npos);  // P listed it

  // C asks first: No keeps the bag, Yes clears every MAILBAG.* file.
  WriteFile("MAILBAG.ZIP", "zipped");
  caller->output.clear();
  Types("CNQ");
  BatchMenu();
  EXPECT_EQ(Bag(), bag);
  Types("CYQ");
  BatchMenu();
  EXPECT_NE(caller->output.find("The MAILBAG is now empty!"), std::string::npos);
  EXPECT_FALSE(fs::exists(TempDir() + "/MAILBAG.ZIP"));
  EXPECT_EQ(Bag(), "<none>");

  // D sends the bag by its name through the protocol and then erases it.
  const std::string sent = TempDir() + "/sent", script = TempDir() + "/send.sh";
  fs::create_directory(sent);
  WriteFile("send.sh", "#!/bin/sh\ncp -- \"$1\" " + sent + "/\n");
  ::chmod(script.c_str(), 0755);
  ProtocolTable.Protocols.push_back({"Test", 'T', script + " %FILE", "false"});
  caller->output.clear();
  // What came from the caller during the transfer (a P here) is no command;
  // a key after the line has been quiet is.
  Types("ADTNP");
  caller->TypeLater(20000, "Q");
  ASSERT_TRUE(RunCall([] { BatchMenu(); }));
  out = caller->output;
  const size_t waiting = out.find("Waiting to send MAILBAG.MSG ...");
  ASSERT_NE(waiting, std::string::npos) << out;
  EXPECT_EQ(out.find("The MAILBAG is empty!", waiting), std::string::npos) << "the P was taken as a key";
  EXPECT_EQ(ReadAll(sent + "/MAILBAG.MSG"), bag.substr(0, bag.find(std::string(79, '-')) + 81));
  EXPECT_EQ(Bag(), "<none>");
  EXPECT_EQ(platform::dos::CurrentDir(), area);
}

}  // namespace
