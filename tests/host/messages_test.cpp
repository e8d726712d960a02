// The message base: its two file layouts, the editor's commands, who may read
// and kill what, the reader menus, and files left whole when a save fails.
#include "host/messages.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <fstream>

#include "host/editor.h"
#include "host/users.h"
#include "host_fixture.h"
#include "platform/dos.h"

namespace {

// A record built from the published offsets, independent of the codec.
std::string IndexBytes(uint16_t number, uint16_t thread, const std::string& from, const std::string& to,
                       const std::string& subject, bool priv, bool received, bool fresh) {
  // The zero fill supplies the end and padding of the three texts, because the copies below write
  // no terminator. The texts start at 12, 53 and 94 and the flags at 135, which leaves 41 bytes
  // for a text. No length is checked here, so a caller must keep within that.
  std::string r(kMessageRecordSize, '\0');
  // Numbers go low byte first: 0x1234 is stored as 34, then 12.
  r[0] = static_cast<char>(number & 0xFF), r[1] = static_cast<char>(number >> 8);
  r[2] = static_cast<char>(thread & 0xFF), r[3] = static_cast<char>(thread >> 8);
  // The stamps are fixed, so two records built here differ only by the arguments. The time is a
  // count of seconds, 13 * 3600 + 7 * 60 = 47220, and the loop spreads both values over four
  // bytes, low byte first.
  const uint32_t date = 1261224, time = 13 * 3600 + 7 * 60;
  for (int i = 0; i < 4; ++i) {
    r[4 + i] = static_cast<char>(date >> (8 * i));
    r[8 + i] = static_cast<char>(time >> (8 * i));
  }
  std::memcpy(&r[12], from.data(), from.size());
  std::memcpy(&r[53], to.data(), to.size());
  std::memcpy(&r[94], subject.data(), subject.size());
  r[135] = priv;
  r[136] = received;
  r[137] = fresh;
  return r;
}

// Serves both for the records of USER.HST and for the caller set by As, so senders are spelled as
// in the user file. What is not set here keeps the defaults of UserRecord.
UserRecord User(const std::string& name) {
  UserRecord u;
  SetFieldText(u.name, name);
  u.level = 5;
  return u;
}

// Points the host's global paths at the temporary directory, then lets a test play several callers
// in turn. A test queues keys with Types, runs host code through RunCall and judges the output,
// the globals and the files left on disk. RunCall's result tells whether the call ran to its end,
// not what the host function returned, so return values are checked or captured inside the lambda.
class MessagesTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    SetFieldText(Config.HostMessagePath, TempDir() + "/");
    SetFieldText(Config.SysopName, "Sam Sysop");
    HostFiles.MessageIndex = TempDir() + "/MESSAGE.IDX";
    HostFiles.Mailbag = TempDir() + "/MAILBAG.MSG";
    HostIo.hotKeys = true;
    std::string users;
    // These four are the only valid recipients besides "all". The names are in capitals, while the
    // tests type them in small letters, so the lookup must ignore case.
    for (const char* n : {"ANN ABLE", "BOB BAKER", "CAT COLE", "SAM SYSOP"}) users += EncodeUser(User(n));
    WriteFile("USER.HST", users);
    // MessageBase is a global and would carry counts over from an earlier test. It is cleared
    // first and then counted again from the index path set above, where no file exists yet.
    MessageBase = MessageBaseRec{};
    RefreshMessageCount();
  }
  // Changes the caller and empties the output, so that later searches see only what this caller
  // was shown. Keys still waiting in the input are not touched.
  void As(const std::string& name, bool sysop = false) {
    HostCall.User = User(name);
    HostCall.TypedName = name;
    HostCall.sysop = sysop;
    caller->output.clear();
  }
  std::string Index() { return ReadAll(HostFiles.MessageIndex); }
  // Reads the index from disk again instead of relying on MessageBase. EXPECT is used because
  // ASSERT cannot stand in a function that returns a value.
  std::vector<MessageRecord> Records() {
    std::vector<MessageRecord> r;
    EXPECT_TRUE(ReadMessageIndex(r));
    return r;
  }
  // Posts as `from`: recipient, subject, private answer (empty for ALL), lines.
  void Post(const std::string& from, const std::string& to, const std::string& subject,
            const std::string& priv, const std::string& body) {
    // The sender stays the current caller after Post returns, so a test that wants another reader
    // must call As again.
    As(from);
    // A body must end with \r so that the full stop stands alone on its line, which ends the
    // typing; S then saves. The first message of Seed becomes "bob baker\rFor Bob\rYsecret
    // words\r.\rS". The Y needs no \r because hot keys are on.
    Types(to + "\r" + subject + "\r" + priv + body + ".\rS");
    ASSERT_TRUE(RunCall([] { PostMessage(false); }));
  }
  // Leaves message 1 private from Ann to Bob and message 2 public, both starting their own
  // conversation. Tests rely on these numbers and this order.
  void Seed() {
    Post("ANN ABLE", "bob baker", "For Bob", "Y", "secret words\r");
    Post("ANN ABLE", "all", "Hello everyone", "", "public words\r");
  }
};

TEST_F(MessagesTest, PostedFilesMatchTheLayoutsByteForByte) {
  Seed();
  const std::string idx = Index();
  ASSERT_EQ(idx.size(), 2 * kMessageRecordSize);
  // Dates and times come from the clock: take them from the file, check the rest.
  std::string first = IndexBytes(1, 1, "ANN ABLE", "BOB BAKER", "For Bob", true, false, true);
  std::string second = IndexBytes(2, 2, "ANN ABLE", "ALL", "Hello everyone", false, false, true);
  first.replace(4, 8, idx.substr(4, 8));
  second.replace(4, 8, idx.substr(kMessageRecordSize + 4, 8));
  EXPECT_EQ(idx.substr(0, kMessageRecordSize), first);
  EXPECT_EQ(idx.substr(kMessageRecordSize), second);
  EXPECT_EQ(ReadAll(TempDir() + "/1.MSG"), "secret words\r\n");
  // Callers' words are for the owner alone, whatever the umask.
  for (const char* name : {"1.MSG", "2.MSG", "MESSAGE.IDX"}) {
    struct stat st;
    ASSERT_EQ(::stat((TempDir() + "/" + name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
  }
  EXPECT_EQ(MessageBase.Count, 2);
  EXPECT_EQ(MessageBase.LastNumber, 2);
  // "all" in any case is stored as ALL and never asks the private question.
  EXPECT_EQ(caller->output.find("Private?"), std::string::npos);

  const std::string fixture = IndexBytes(0x1234, 0x0102, "X", "Y", "Z", true, true, false);
  const MessageRecord r = DecodeMessage(reinterpret_cast<const uint8_t*>(fixture.data()));
  EXPECT_EQ(r.number, 0x1234);
  EXPECT_EQ(r.thread, 0x0102);
  EXPECT_EQ(r.date, 1261224u);
  EXPECT_EQ(EncodeMessage(r), fixture);
}

TEST_F(MessagesTest, NamesWithCp437LettersAreStoredAsTheUserFileHasThem) {
  WriteFile("USER.HST", EncodeUser(User("ANN ABLE")) + EncodeUser(User("J\x9aRGEN M\x9aLLER")));
  // Typed in UTF-8 as today's terminals send it.
  Post("Ann Able", "j\xc3\xbcrgen m\xc3\xbcller",
       "Gr\xc3\xbc\xc3\x9f"
       "e",
       "N", "hallo\r");
  Post("J\x81rgen M\x81ller", "all", "Danke", "", "tsch\xc3\xbcss\r");
  const std::vector<MessageRecord> r = Records();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(FieldText(r[0].to), "J\x9aRGEN M\x9aLLER");
  EXPECT_EQ(FieldText(r[0].subject),
            "Gr\x81\xe1"
            "e");
  EXPECT_EQ(FieldText(r[1].from), "J\x9aRGEN M\x9aLLER");
}

TEST_F(MessagesTest, RecipientMustBeAUserAndEmptyAnswersStop) {
  As("ANN ABLE");
  Types("NOBODY HERE\r");
  RunCall([] { PostMessage(false); });
  EXPECT_NE(caller->output.find("Recipients name not found in the user file!"), std::string::npos);
  Types("bob baker\r\r");  // empty subject
  RunCall([] { PostMessage(false); });
  Types("bob baker\rsubj\r\r");  // RETURN at the private question
  RunCall([] { PostMessage(false); });
  // One check at the end covers all three attempts, since any one of them that saved would have
  // created the index.
  EXPECT_FALSE(platform::dos::Exists(HostFiles.MessageIndex));
}

// One script for EditMessage with the text it should leave. The expected result of the call is not
// stored separately: it is true exactly when lines is not empty.
struct EditorCase {
  const char* name;
  std::string keys;
  std::vector<std::string> lines;  // empty: not saved
};

TEST_F(MessagesTest, EditorCommands) {
  // Ninety-nine short lines are typed but only l1 to l98 are expected, as the editor holds 98
  // lines.
  std::string ninety_nine;
  for (int i = 1; i <= 99; ++i) ninety_nine += "l" + std::to_string(i) + "\r";
  std::vector<std::string> ninety_eight;
  for (int i = 1; i <= 98; ++i) ninety_eight.push_back("l" + std::to_string(i));
  // The text is 77 characters, too long for one line. The break falls at the space, which is
  // dropped, and the last word moves down whole. The case of 76 x's has no space to break at, so
  // it is cut hard after 75.
  const std::string long_words = std::string(70, 'a') + " bcdefg";  // 'g' arrives at a full line
  const std::vector<EditorCase> cases = {
      {"save", "one\rtwo  \r.\rS", {"one", "two"}},
      {"continue", "one\r.\rCtwo\r.\rS", {"one", "two"}},
      {"insert", "a\rc\r.\rI1\rz\r.\rI3\rb\r.\rS", {"z", "a", "b", "c"}},
      {"delete range", "a\rb\rc\rd\r.\rD2\r3\rS", {"a", "d"}},
      {"replace line", "a\rb\r.\rE2\rRnew\rS", {"a", "new"}},
      {"substitute", "hello world\r.\rE1\rSworld\rthere\r\rS", {"hello there"}},
      {"substitute not found", "hello\r.\rE1\rSxyz\rS", {"hello"}},
      {"word wrap", long_words + "\r.\rS", {std::string(70, 'a'), "bcdefg"}},
      {"full line without space", std::string(76, 'x') + "\r.\rS", {std::string(75, 'x'), "x"}},
      {"line 99 is refused", ninety_nine + ".\rS", ninety_eight},
      {"nothing to save, then abort", ".\rSAY", {}},
      {"abort", "one\r.\rAY", {}},
      {"abort refused then save", "one\r.\rANS", {"one"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = TempDir() + "/EDIT.MSG";
    // The cases share one path and one caller. The file, the keys with their read position and the
    // output are all reset, or a file or key left by one case would decide the next.
    platform::dos::Erase(path);
    caller->input.clear();
    caller->pos = 0;
    caller->output.clear();
    Types(c.keys);
    bool saved = false;
    ASSERT_TRUE(RunCall([&] { saved = EditMessage(path); }));
    EXPECT_EQ(saved, !c.lines.empty());
    // The editor keeps its lines after a save, so the text in memory and the text on disk can both
    // be checked against the same list.
    if (saved) EXPECT_EQ(Editor.Lines, c.lines);
    if (saved) EXPECT_EQ(ReadAll(path), EditorFileText(c.lines));
    if (!saved) EXPECT_FALSE(platform::dos::Exists(path));
    if (!saved && !c.keys.ends_with("SAY"))
      EXPECT_NE(caller->output.find("Message aborted!"), std::string::npos);
  }
}

TEST_F(MessagesTest, EditorRefusesLine99AndInsertPast98) {
  std::string keys;
  for (int i = 1; i <= 98; ++i) keys += "x\r";
  Types(keys + "overflow\r.\rIS");
  ASSERT_TRUE(RunCall([this] { EditMessage(TempDir() + "/E.MSG"); }));
  EXPECT_EQ(Editor.Lines.size(), 98u);
  size_t errors = 0;
  // Moving one character on after a hit keeps the search from finding the same place again.
  for (size_t at = 0; (at = caller->output.find("EDITOR LINE CAPACITY EXCEEDED", at)) != std::string::npos;
       ++at)
    ++errors;
  EXPECT_EQ(errors, 2u);  // the typed line 99 and the insert
}

struct RightsCase {
  bool priv;
  const char* reader;
  bool sysop;
  bool may_read, may_kill;
};

// The table as a rule: anybody may read a public message but only its sender may kill it, while a
// private one is open to sender and recipient for both. The sysop may do either.
TEST_F(MessagesTest, PrivacyAndKillRules) {
  // A message from ANN ABLE to BOB BAKER, public or private.
  const std::vector<RightsCase> cases = {
      {false, "ANN ABLE", false, true, true},    // the sender
      {false, "bob baker", false, true, false},  // recipient of a public message
      {false, "CAT COLE", false, true, false},   // anybody else
      {true, "ann able ", false, true, true},    // sender, any case and blanks
      {true, "BOB BAKER", false, true, true},    // recipient of a private one
      {true, "CAT COLE", false, false, false},   // anybody else
      {true, "CAT COLE", true, true, true},      // the sysop
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.reader) + (c.priv ? " private" : " public") + (c.sysop ? " sysop" : ""));
    const std::string b = IndexBytes(1, 1, "ANN ABLE", "BOB BAKER", "s", c.priv, false, true);
    const MessageRecord r = DecodeMessage(reinterpret_cast<const uint8_t*>(b.data()));
    EXPECT_EQ(MayReadMessage(r, c.reader, c.sysop), c.may_read);
    EXPECT_EQ(MayKillMessage(r, c.reader, c.sysop), c.may_kill);
  }
}

TEST_F(MessagesTest, OthersSeeOnlyTheHeaderLineOfAPrivateMessage) {
  Seed();
  As("CAT COLE");
  // The first N leaves the private message 1 for message 2, the second runs past the end, and Q
  // leaves the reader.
  Types("NNQ");
  ASSERT_TRUE(RunCall([] { ReadMessages(1, false, false); }));
  EXPECT_NE(caller->output.find("< PRIVATE >"), std::string::npos);
  EXPECT_EQ(caller->output.find("secret words"), std::string::npos);
  // The subject is hidden along with the text, since it can give away as much.
  EXPECT_EQ(caller->output.find("For Bob"), std::string::npos);
  EXPECT_NE(caller->output.find("public words"), std::string::npos);
  EXPECT_NE(caller->output.find("End of messages!"), std::string::npos) << caller->output;

  // FIND never lands on it, even with a mask that matches it.
  As("CAT COLE");
  // The second mask is the one filled in, and message 1 is the only one that mentions Bob, so any
  // message shown here would be the private one.
  Types("\rbob\r\rQQ");
  ASSERT_TRUE(RunCall([] {
    if (EnterFindMasks()) ReadMessages(1, false, true);
  }));
  EXPECT_EQ(caller->output.find("Message: 1"), std::string::npos);
  EXPECT_EQ(caller->output.find("secret"), std::string::npos);

  // Nor the header scan or the mailbag.
  As("CAT COLE");
  Types("1\r");
  ASSERT_TRUE(RunCall(ScanMessages));
  EXPECT_EQ(caller->output.find("For Bob"), std::string::npos);
  EXPECT_NE(caller->output.find("Hello everyone"), std::string::npos);
  ASSERT_TRUE(RunCall([] { MessagesToMailbag(1, 2); }));
  const std::string bag = ReadAll(HostFiles.Mailbag);
  EXPECT_EQ(bag.find("secret"), std::string::npos);
  EXPECT_NE(bag.find("public words\r\n"), std::string::npos);

  // Only private mail: the new mailbag is erased again.
  platform::dos::Erase(HostFiles.Mailbag);
  As("CAT COLE");
  // The inner check looks at the function's own answer, the outer one at whether the call ran
  // through.
  ASSERT_TRUE(RunCall([] { EXPECT_FALSE(MessagesToMailbag(1, 1)); }));
  EXPECT_FALSE(platform::dos::Exists(HostFiles.Mailbag));
}

// The reader's ! takes the message shown into the mailbag and tells its size
// in kilobytes; the messages menu's B is the BATCH menu.
TEST_F(MessagesTest, ReaderTakesAMessageIntoTheMailbagAndBOpensTheBatchMenu) {
  Seed();
  As("CAT COLE");
  // The first ! is pressed on the private message 1 and must add nothing; after N the second takes
  // the public message 2.
  Types("!N!Q");
  ASSERT_TRUE(RunCall([] { ReadMessages(1, false, false); }));
  // This is a reference, not a copy, so the next As empties it too. The second half therefore
  // reads caller->output afresh.
  const std::string& out = caller->output;
  EXPECT_NE(out.find("Only private messages found - MAILBAG remains empty!"), std::string::npos) << out;
  EXPECT_NE(out.find("Message added to MAILBAG - now 1K in size!"), std::string::npos) << out;
  const std::string bag = ReadAll(HostFiles.Mailbag);
  EXPECT_NE(bag.find("public words\r\n"), std::string::npos);
  EXPECT_EQ(bag.find("secret"), std::string::npos);

  As("CAT COLE");
  // B opens the batch menu, P lists the bag filled above, and the two Qs leave the batch menu and
  // then the messages menu. As has emptied the output, so the words found after "BATCH:" come from
  // that listing.
  Types("BPQQ");
  ASSERT_TRUE(RunCall(MessagesMenu));
  const size_t batch = caller->output.find("BATCH:");
  ASSERT_NE(batch, std::string::npos) << caller->output;
  EXPECT_NE(caller->output.find("public words", batch), std::string::npos) << caller->output;
}

TEST_F(MessagesTest, PersonalMailReplyAndKill) {
  Seed();
  As("BOB BAKER");
  // Told of one message, reads it, replies, kills it; Q leaves.
  Types(
      "Y"
      "R"
      "N"
      "thanks\r.\rS"
      "K"
      "Y"
      "Q");
  ASSERT_TRUE(RunCall(CheckPersonalMail));
  EXPECT_NE(caller->output.find("New message - Read it now?"), std::string::npos);
  EXPECT_NE(caller->output.find("secret words"), std::string::npos);
  EXPECT_NE(caller->output.find("Message erased!"), std::string::npos);
  // The kill closes the gap in the index without renumbering: message 2 is now first and the
  // reply, number 3, second. The reply took its recipient and subject from the original. Its
  // thread stays 1 although message 1 is gone, and its newMessage is 0 because it starts no
  // conversation.
  const auto recs = Records();
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(FieldText(recs[0].subject), "Hello everyone");
  EXPECT_EQ(FieldText(recs[1].to), "ANN ABLE");
  EXPECT_EQ(FieldText(recs[1].from), "BOB BAKER");
  EXPECT_EQ(FieldText(recs[1].subject), "For Bob");
  EXPECT_EQ(recs[1].number, 3);
  EXPECT_EQ(recs[1].thread, 1);
  EXPECT_EQ(recs[1].newMessage, 0);
  EXPECT_FALSE(platform::dos::Exists(TempDir() + "/1.MSG"));
  EXPECT_EQ(ReadAll(TempDir() + "/3.MSG"), "thanks\r\n");

  // Nothing left for Bob.
  As("BOB BAKER");
  ASSERT_TRUE(RunCall(CheckPersonalMail));
  EXPECT_NE(caller->output.find("No new mail for you."), std::string::npos);
}

TEST_F(MessagesTest, KillRulesAndTheLastMessage) {
  Post("ANN ABLE", "bob baker", "public", "N", "x\r");
  As("CAT COLE");
  // KillMessage(0) asks for the number, which this answers; the later calls pass 1 and are not
  // asked.
  Types("1\r");
  ASSERT_TRUE(RunCall([] { EXPECT_FALSE(KillMessage(0)); }));
  EXPECT_NE(caller->output.find("Not authorised to Kill this message!"), std::string::npos);
  As("BOB BAKER");  // recipient of a public message
  ASSERT_TRUE(RunCall([] { EXPECT_FALSE(KillMessage(1)); }));
  As("ANN ABLE");
  Types("Y");
  ASSERT_TRUE(RunCall([] { EXPECT_TRUE(KillMessage(1)); }));
  // Killing the last message removes the index file itself rather than leaving it empty, and
  // numbering then starts again at 1.
  EXPECT_FALSE(platform::dos::Exists(HostFiles.MessageIndex));
  EXPECT_EQ(MessageBase.Count, 0);
  RefreshMessageCount();
  Post("ANN ABLE", "all", "again", "", "y\r");
  EXPECT_EQ(Records().at(0).number, 1);
}

TEST_F(MessagesTest, AfterAKillNShowsTheMessageThatMovedUp) {
  for (const char* s : {"one", "two", "three"}) Post("ANN ABLE", "all", s, "", std::string(s) + " body\r");
  As("ANN ABLE");
  // K and Y erase "two" at position 2, and "three" moves into that place. N must stay at position
  // 2; stepping on to 3 would skip "three" and report the end.
  Types("KYNQ");
  ASSERT_TRUE(RunCall([] { ReadMessages(2, false, false); }));
  const size_t killed = caller->output.find("Message erased!");
  ASSERT_NE(killed, std::string::npos);
  EXPECT_NE(caller->output.find("three body", killed), std::string::npos);
  EXPECT_EQ(caller->output.find("End of messages!"), std::string::npos);
}

TEST_F(MessagesTest, DamagedIndexReadsWithoutACrash) {
  // A whole record whose text file is missing, then a torn tail.
  WriteFile("MESSAGE.IDX", IndexBytes(7, 7, "ANN ABLE", "ALL", "gone", false, false, true) + "short");
  // The five bytes of "short" are less than a record and are not counted. LastNumber comes from
  // the record, 7, not from the count of 1.
  RefreshMessageCount();
  EXPECT_EQ(MessageBase.Count, 1);
  EXPECT_EQ(MessageBase.LastNumber, 7);
  As("CAT COLE");
  Types("NQ");
  ASSERT_TRUE(RunCall([] { ReadMessages(1, false, false); }));
  EXPECT_NE(caller->output.find("Message text missing!"), std::string::npos);
  ASSERT_TRUE(RunCall([] { EXPECT_FALSE(MessagesToMailbag(1, 1)); }));
  EXPECT_NE(caller->output.find("Message text file not found!"), std::string::npos);
}

TEST_F(MessagesTest, FailedSavesLeaveNoHalfMessage) {
  // The index cannot be written: the text file is taken back.
  HostFiles.MessageIndex = TempDir() + "/no such dir/MESSAGE.IDX";
  Post("ANN ABLE", "all", "lost", "", "text\r");
  EXPECT_FALSE(platform::dos::Exists(TempDir() + "/1.MSG"));
  EXPECT_EQ(caller->output.find("Message Saved!"), std::string::npos);
  EXPECT_EQ(MessageBase.Count, 0);

  // The disk is full: nothing new, the old message whole.
  HostFiles.MessageIndex = TempDir() + "/MESSAGE.IDX";
  // The lost message used up no number, so this one is 1 and the next would be 2, which is why
  // 2.MSG is looked for below.
  Post("ANN ABLE", "all", "kept", "", "text\r");
  const std::string before = Index();
  platform::dos::InjectWriteError(28);
  Post("ANN ABLE", "all", "full", "", "text\r");
  // The error is switched off before the checks and the next post, so that a missing file there is
  // not the work of the injected error.
  platform::dos::InjectWriteError(0);
  EXPECT_EQ(Index(), before);
  EXPECT_FALSE(platform::dos::Exists(TempDir() + "/2.MSG"));
  EXPECT_NE(caller->output.find("Failed to save to disk!"), std::string::npos);

  // The line drops in the middle of the editor: nothing is written.
  As("ANN ABLE");
  // The keys run out in the middle of a line, which the host sees as a lost line; RunCall reports
  // it as false.
  Types("all\rdropped\rhalf a li");
  EXPECT_FALSE(RunCall([] { PostMessage(false); }));
  EXPECT_EQ(Index(), before);
  EXPECT_FALSE(platform::dos::Exists(TempDir() + "/2.MSG"));
}

TEST_F(MessagesTest, NewSinceLastCallAcrossDates) {
  std::string idx;
  // A message is new when its stamp is later than the previous call, by date first and by time
  // only on equal dates. A call at 1261222, 86399 has a larger time than message 1 but an earlier
  // date, so 1 is new. A call at exactly 1261223, 80000 makes 2 the first. At the stamp of message
  // 3 nothing is new and the answer is 0.
  const std::vector<std::pair<uint32_t, uint32_t>> stamps = {{1261223, 80000}, {1261224, 100}, {1270101, 5}};
  for (size_t i = 0; i < stamps.size(); ++i) {
    MessageRecord r;
    r.number = r.thread = static_cast<uint16_t>(i + 1);
    r.date = stamps[i].first;
    r.time = stamps[i].second;
    SetFieldText(r.to, "ALL");
    idx += EncodeMessage(r);
  }
  WriteFile("MESSAGE.IDX", idx);
  RefreshMessageCount();
  struct {
    uint32_t date, time;
    long first;
  } cases[] = {
      {1261222, 86399, 1}, {1261223, 79999, 1}, {1261223, 80000, 2},
      {1261224, 100, 3},   {1261231, 0, 3},     {1270101, 5, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.date) + " " + std::to_string(c.time));
    HostCall.PreviousCallDate = c.date;
    HostCall.PreviousCallTime = c.time;
    // The start value matches no expected answer, so a call that never sets it cannot pass.
    long got = -1;
    ASSERT_TRUE(RunCall([&] { got = FirstNewMessage(); }));
    EXPECT_EQ(got, c.first);
  }
}

// The reader's + and - on a base of two conversations: 1 with its replies 3
// (to the reader) and 4, and 2 alone.
TEST_F(MessagesTest, ThreadLinksFollowTheConversation) {
  std::string idx;
  // Indexed by number less one: messages 1, 3 and 4 share thread 1, and message 2 is its own
  // thread.
  const uint16_t threads[] = {1, 2, 1, 1};
  for (uint16_t n = 1; n <= 4; ++n) {
    MessageRecord r;
    r.number = n;
    r.thread = threads[n - 1];
    r.newMessage = r.number == r.thread;
    SetFieldText(r.from, "ANN ABLE");
    SetFieldText(r.to, n == 3 ? "CAT COLE" : "ALL");
    SetFieldText(r.subject, "s");
    idx += EncodeMessage(r);
    WriteFile(std::to_string(n) + ".MSG", "body " + std::to_string(n) + "\r\n");
  }
  WriteFile("MESSAGE.IDX", idx);
  RefreshMessageCount();
  As("CAT COLE");
  // From 1 the pluses go to 3 and 4 and then find nothing; the minuses go back to 3 and 1 and then
  // find nothing. A failed step leaves the reader where it was, so N from 1 shows 2, which the
  // links passed over.
  Types("+++---NQ");
  ASSERT_TRUE(RunCall([] { ReadMessages(1, false, false); }));
  // What each key showed, in order.
  std::vector<std::string> seen;
  const std::string& out = caller->output;
  for (size_t at = 0;;) {
    const size_t body = out.find("body ", at), none = out.find("No linked messages found!", at);
    if (body == std::string::npos && none == std::string::npos) break;
    // Takes whichever comes first in the output. A text not found gives npos, the largest value,
    // so the comparison also holds when only one is left.
    if (body < none) {
      seen.push_back(out.substr(body + 5, 1));
      at = body + 1;
    } else {
      seen.push_back("none");
      at = none + 1;
    }
  }
  const std::vector<std::string> expected = {"1", "3", "4", "none", "3", "1", "none", "2"};
  EXPECT_EQ(seen, expected) << out;
  // Reached through a link, the reader's message counts as read.
  EXPECT_EQ(Records()[2].received, 1);
}

// A long text asks More? every 16 lines; No or Ctrl-C stops it, and an answer
// typed while the lines come is the question's.
TEST_F(MessagesTest, LongTextPagesEvery16Lines) {
  std::string body;
  for (int i = 1; i <= 40; ++i) body += "t" + std::to_string(i) + ".\r";
  Post("ANN ABLE", "all", "long", "", body);
  struct Case {
    std::string asked;  // each typed when the program asks for it
    std::string ahead;  // then typed at once, while lines come
    int last_shown;
    size_t mores;
  } cases[] = {
      {"YN", "", 32, 2}, {"\r\r", "", 40, 2}, {"N", "", 16, 1},
      {"", "N", 16, 1},  {"", "\x03", 1, 0},  {"Y", "\x03", 17, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("asked " + c.asked + ", ahead " + c.ahead);
    As("CAT COLE");
    // The pauses set by TypeAfter are part of the script and must go with the keys and the read
    // position.
    caller->input.clear(), caller->pos = 0, caller->pauses.clear();
    Types("1\r");
    for (char a : c.asked) caller->TypeAfter(50, std::string(1, a));
    Types(c.ahead);
    Types("Q");
    ASSERT_TRUE(RunCall([] { ReadMessages(0, false, false); }));
    const std::string& out = caller->output;
    EXPECT_NE(out.find("t" + std::to_string(c.last_shown) + ".\r\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("t" + std::to_string(c.last_shown + 1) + ".\r\n"), std::string::npos) << out;
    size_t mores = 0;
    for (size_t at = 0; (at = out.find("More?", at)) != std::string::npos; ++at) ++mores;
    EXPECT_EQ(mores, c.mores);
    // Stopping the text does not leave the reader; its prompt still follows.
    EXPECT_NE(out.find("READ:"), std::string::npos);
  }
}

TEST_F(MessagesTest, EditorListPagesEvery21Lines) {
  // The question comes only while lines remain: 45 lines ask after 21 and 42, but 42 lines ask
  // once and 21 not at all.
  struct Case {
    int lines;
    std::string answers;  // to the More? questions
    int last_listed;
    size_t mores;
  } cases[] = {
      {45, "YN", 42, 2}, {45, "\r\r", 45, 2}, {45, "N", 21, 1}, {42, "Y", 42, 1}, {21, "", 21, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.lines) + " lines, answers " + c.answers);
    caller->input.clear();
    caller->pos = 0;
    caller->output.clear();
    std::string keys;
    for (int i = 1; i <= c.lines; ++i) keys += "t" + std::to_string(i) + ".\r";
    Types(keys + ".\rL" + c.answers + "AY");
    ASSERT_TRUE(RunCall([this] { EditMessage(TempDir() + "/L.MSG"); }));
    // Cuts off what was written while the lines were being typed, so that only the listing can
    // match. Were the prompt absent, substr would throw.
    const std::string listing = caller->output.substr(caller->output.find("EDITOR:"));
    size_t mores = 0;
    for (size_t at = 0; (at = listing.find("More?", at)) != std::string::npos; ++at) ++mores;
    EXPECT_EQ(mores, c.mores);
    EXPECT_NE(listing.find(": t" + std::to_string(c.last_listed) + ".\r\n"), std::string::npos);
    EXPECT_EQ(listing.find(": t" + std::to_string(c.last_listed + 1) + ".\r\n"), std::string::npos);
  }
  // A line is shown as typed, a leading digit included.
  caller->output.clear();
  // E1 shows the line for editing, the empty answer leaves it, and A with Y aborts. The search
  // starts at the edit prompt, so the line written during typing does not count.
  Types("5 apples\r.\rE1\r\rAY");
  ASSERT_TRUE(RunCall([this] { EditMessage(TempDir() + "/L.MSG"); }));
  EXPECT_NE(caller->output.find("01: 5 apples\r\n", caller->output.find("Edit line No:")), std::string::npos)
      << caller->output;
}

TEST_F(MessagesTest, ScanAsksMoreEveryFourEntriesOfOneHeight) {
  Post("ANN ABLE", "bob baker", "for bob", "Y", "x\r");  // private: CAT COLE sees one line of it
  for (int i = 2; i <= 9; ++i) Post("ANN ABLE", "all", "topic " + std::to_string(i), "", "x\r");
  // Nine entries give questions after the fourth and the eighth, so N stops at topic 4, YN at 8,
  // and YY reaches 9.
  struct Case {
    std::string answers;
    int last_shown;
  } cases[] = {{"YN", 8}, {"YY", 9}, {"N", 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answers);
    As("CAT COLE");
    Types("1\r");
    // Each answer comes once the question is out (a listing takes what is typed meanwhile).
    for (char a : c.answers) caller->TypeAfter(50, std::string(1, a));
    ASSERT_TRUE(RunCall(ScanMessages));
    const std::string& out = caller->output;
    EXPECT_NE(out.find("topic " + std::to_string(c.last_shown)), std::string::npos);
    EXPECT_EQ(out.find("topic " + std::to_string(c.last_shown + 1)), std::string::npos);
    // Every entry is four rows and its rule.
    const std::string rule = std::string(75, '-') + "\r\n";
    size_t start = out.find("Message: 1");
    // Steps back to the start of the line that holds the first entry. With no line break before
    // it, rfind gives npos, and adding 1 wraps to 0, the start of the output.
    start = out.rfind('\n', start) + 1;
    for (size_t end; (end = out.find(rule, start)) != std::string::npos; start = end + rule.size()) {
      std::string entry = out.substr(start, end - start);
      // A More? answered before this entry ends with a carriage return.
      if (const size_t more = entry.find("More?"); more != std::string::npos)
        entry = entry.substr(entry.find('\r', more) + 1);
      // The private entry is counted too: it shows this caller less but fills the same four rows,
      // which keeps four entries to a page of fixed height.
      EXPECT_EQ(std::count(entry.begin(), entry.end(), '\n'), 4) << entry;
    }
  }
}

// A large base: `n` public messages from Ann, with messages to Bob at the
// given positions.
std::string BigIndex(long n, std::initializer_list<long> to_bob) {
  std::string idx;
  idx.reserve(static_cast<size_t>(n) * kMessageRecordSize);
  for (long p = 1; p <= n; ++p) {
    const bool bob = std::find(to_bob.begin(), to_bob.end(), p) != to_bob.end();
    idx += IndexBytes(static_cast<uint16_t>(p), static_cast<uint16_t>(p), "ANN ABLE", bob ? "BOB BAKER" : "ALL",
                      "subject " + std::to_string(p), false, false, true);
  }
  return idx;
}

// Bytes this process has read from files so far.
uint64_t BytesRead() {
  std::ifstream io("/proc/thread-self/io");
  std::string key;
  uint64_t value = 0;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return 0;
}

constexpr long kBig = 3000;
constexpr uint64_t kIndexBytes = kBig * kMessageRecordSize;

// FIND and the MAIL reader read the index once; a record each time read the
// whole index again (quadratic: 1.3 GB here).
TEST_F(MessagesTest, WalksReadTheIndexOnce) {
  WriteFile("MESSAGE.IDX", BigIndex(kBig, {1, kBig}));
  RefreshMessageCount();
  As("BOB BAKER");
  Types("nobody\r\r\r");
  uint64_t read = BytesRead();
  ASSERT_TRUE(RunCall([] {
    ASSERT_TRUE(EnterFindMasks());
    ReadMessages(1, false, true);
  }));
  EXPECT_NE(caller->output.find("End of messages!"), std::string::npos);
  EXPECT_LE(BytesRead() - read, 2 * kIndexBytes);

  As("BOB BAKER");
  Types("NQ");
  read = BytesRead();
  ASSERT_TRUE(RunCall([] { ReadMessages(1, true, false); }));
  EXPECT_NE(caller->output.find("Message: " + std::to_string(kBig)), std::string::npos);
  EXPECT_LE(BytesRead() - read, 2 * kIndexBytes);
  const auto recs = Records();
  EXPECT_EQ(recs[0].received, 1);
  EXPECT_EQ(recs[kBig - 1].received, 1);
}

// A walk stops for the caller's or the sysop's break, and a dropped line ends
// the call in the middle of it.
TEST_F(MessagesTest, WalksStopForABreakOrALostLine) {
  WriteFile("MESSAGE.IDX", BigIndex(kBig, {1, kBig}));
  RefreshMessageCount();
  struct Case {
    const char* what;
    bool mail;
    std::string typed;   // after the masks
    uint16_t sysop_key;  // 0: none
    bool line_drops;
  } cases[] = {
      {"caller's Ctrl-C in FIND", false, "\3", 0, false},
      {"sysop's Esc in FIND", false, "", 27, false},
      {"sysop's Ctrl-C in FIND", false, "", 3, false},
      {"line lost in FIND", false, "", 0, true},
      {"caller's Ctrl-C in MAIL", true, "N\3", 0, false},
      {"line lost in MAIL", true, "N", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    As("BOB BAKER");
    caller->input.clear(), caller->pos = 0, caller->empty_looks = 0;
    caller->carrier = !c.line_drops;
    Types((c.mail ? "" : "nobody\r\r\r") + c.typed);
    if (c.sysop_key) fe().QueueKey(c.sysop_key);
    const uint64_t read = BytesRead();
    const bool mail = c.mail;
    const bool returned = RunCall([mail] {
      if (mail) {
        ReadMessages(1, true, false);
      } else if (EnterFindMasks()) {
        ReadMessages(1, false, true);
      }
    });
    EXPECT_EQ(returned, !c.line_drops);
    EXPECT_EQ(caller->output.find("End of messages!"), std::string::npos);
    EXPECT_EQ(caller->output.find("Message: " + std::to_string(kBig)), std::string::npos);
    EXPECT_LT(BytesRead() - read, kIndexBytes / 2);  // stopped early on
    platform::BiosKey k;
    while (platform::Keyboard().Pop(k)) {
    }
    // Nothing was marked received on the way.
    WriteFile("MESSAGE.IDX", BigIndex(kBig, {1, kBig}));
  }
}

// Posting adds a record at the end and reading one's mail changes its flag in
// place: the other records are never rewritten.
TEST_F(MessagesTest, PostsAppendAndFlagsChangeInPlace) {
  Seed();
  struct stat before, after;
  ASSERT_EQ(::stat(HostFiles.MessageIndex.c_str(), &before), 0);
  const std::string old = Index();
  Post("CAT COLE", "all", "Third", "", "more words\r");
  ASSERT_EQ(::stat(HostFiles.MessageIndex.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  As("BOB BAKER");
  Types("Q");
  ASSERT_TRUE(RunCall([] { ReadMessages(1, true, false); }));
  ASSERT_EQ(::stat(HostFiles.MessageIndex.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  const std::string now = Index();
  ASSERT_EQ(now.size(), 3 * kMessageRecordSize);
  EXPECT_EQ(now[136], 1);  // received
  EXPECT_EQ(now.substr(137, kMessageRecordSize * 2 - 137), old.substr(137));
  EXPECT_EQ(now.substr(0, 136), old.substr(0, 136));
  EXPECT_EQ(MessageBase.Count, 3);
  EXPECT_EQ(MessageBase.LastNumber, 3);
}

}  // namespace
