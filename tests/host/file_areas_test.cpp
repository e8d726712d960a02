// Download areas: FILES.HST, the name rules against hostile names, listings,
// typing and the transfers through protocol programs.
#include "host/file_areas.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>

#include "automation/protocols.h"
#include "host/archives.h"
#include "host/host_call.h"
#include "host_fixture.h"
#include "screen/errors.h"
#include "settings/directory_entry.h"

namespace {

namespace fs = std::filesystem;

class FileAreasTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    InitFileAreas();
    InitProtocols();
    InitArchives();
    area = TempDir() + "/area";
    up = TempDir() + "/up";
    sent = TempDir() + "/sent";
    for (const auto& d : {area, up, sent}) fs::create_directory(d);
    Put(area + "/GAME.ZIP", std::string(1500, 'g'));
    Put(area + "/readme.txt", "hello\n");
    Put(area + "/XXXXXXXX.XXX", " GAME    .ZIP        a game\r\n");
    // The program's own files where a fresh board puts them: in the area.
    Put(area + "/ORVANTEX.CNF", "SYSOP-PASSWORD");
    Put(area + "/USER.HST", "USER-RECORDS");
    for (const char* own : {"PHONE.BOOK", "LOGIN.SCR", "F1.KEY", "DOOR.SYS", "HOST.LOG", "GO.BAT"})
      Put(area + "/" + own, "USER-RECORDS");
    Put(TempDir() + "/SECRET", "OUTSIDE-SECRET");
    fs::create_symlink(TempDir() + "/SECRET", area + "/LINK.TXT");
    FileNames.ConfigFile = area + "/ORVANTEX.CNF";
    SetFieldText(Config.HostDownloadPath, area);
    SetFieldText(Config.HostUploadPath, up);
    ASSERT_TRUE(LoadFileAreas());
    SelectArea(1);
    HostCall.User.level = 5;
    HostIo.hotKeys = true;  // menu keys without Return
  }
  static void Put(const std::string& path, const std::string& data) {
    ASSERT_TRUE(platform::dos::WriteFileAtomic(path, data));
  }
  // A protocol whose send and receive commands are the given shell scripts.
  void Protocol(const std::string& send, const std::string& receive) {
    const std::string s = TempDir() + "/send.sh", r = TempDir() + "/recv.sh";
    Put(s, "#!/bin/sh\n" + send);
    Put(r, "#!/bin/sh\n" + receive);
    ::chmod(s.c_str(), 0755);
    ::chmod(r.c_str(), 0755);
    ProtocolTable.Protocols.push_back({"Test", 'T', s + " %FILE", r + " %FILE"});
  }
  static std::vector<std::string> Names(const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  std::string area, up, sent;
};

TEST(FileAreasParse, LinesOfFilesHst) {
  struct Case {
    std::vector<std::string> lines;
    bool ok;
    size_t count;
  } cases[] = {
      {{}, true, 0},
      {{"  /srv/a ; 0 ; Games ; games ; y  ", "", "\t", "/srv/b;9;Sysop;;\r"}, true, 2},
      {{"/srv/a;1;T;;n"}, true, 1},
      {{"/srv/a;10;T;;N"}, false, 0},                            // level of two digits
      {{"/srv/a;x;T;;N"}, false, 0},                             // not a digit
      {{"/" + std::string(64, 'p') + ";1;T;;N"}, false, 0},      // path of 65
      {{"/srv/a;1;" + std::string(61, 't') + ";;N"}, false, 0},  // title of 61
      {{"/srv/a;1;T;NINECHARS;N"}, false, 0},
      {{"/srv/a;1;T;;X"}, false, 0},
      {{"/srv/a;1;T;N"}, false, 0},    // three ";"
      {{"/srv/a;1;T;;N;"}, false, 0},  // five
      {{";1;T;;N"}, false, 0},         // empty path
      {{"/srv/a;1;;;N"}, false, 0},    // empty title
  };
  for (const Case& c : cases) {
    std::vector<FileAreaRec> out;
    EXPECT_EQ(ParseFileAreas(c.lines, out), c.ok) << testing::PrintToString(c.lines);
    if (c.ok) EXPECT_EQ(out.size(), c.count);
  }
  std::vector<FileAreaRec> out;
  ASSERT_TRUE(ParseFileAreas({"/srv/Games ; 3 ; My games ; games ; y"}, out));
  EXPECT_EQ(out[0].path, "/srv/Games");  // keeps its case
  EXPECT_EQ(out[0].level, 3);
  EXPECT_EQ(out[0].title, "My games");
  EXPECT_EQ(out[0].displayName, "GAMES");
  EXPECT_TRUE(out[0].showAlways);
  std::vector<std::string> seventeen(17, "/srv/a;1;T;;N");
  EXPECT_FALSE(ParseFileAreas(seventeen, out));
  seventeen.pop_back();
  seventeen.insert(seventeen.begin() + 3, "   ");
  EXPECT_TRUE(ParseFileAreas(seventeen, out));
  EXPECT_EQ(out.size(), 16u);
}

TEST(FileAreasText, ListEntriesAndDescriptionLines) {
  EXPECT_EQ(ListEntry("GAME.ZIP", 0, false), "GAME.....ZIP^X9   1K  ^X8 ");
  EXPECT_EQ(ListEntry("GAME.ZIP", 1024, true), "GAME.....ZIP^X9   2K");
  EXPECT_EQ(ListEntry("README", 1023, true), "README      ^X9   1K");
  // Sizes keep to their four characters, in larger units where they must.
  const struct {
    long long size;
    const char* shown;
  } sizes[] = {{998 * 1024, " 999K"}, {999 * 1024, "   1M"}, {1024 * 1024, "   2M"},
               {10240000, "  10M"}, {998LL << 20, " 999M"}, {5LL << 30, "   6G"}};
  for (const auto& c : sizes) {
    EXPECT_EQ(ListEntry("A.ZIP", c.size, false), std::string("A........ZIP^X9") + c.shown + "  ^X8 ") << c.size;
    EXPECT_EQ(ListEntry("A.ZIP", c.size, true), std::string("A........ZIP^X9") + c.shown) << c.size;
  }
  EXPECT_EQ(DescriptionLine("ab.zip", "d"), " AB      .ZIP        d");
  EXPECT_EQ(DescriptionLine("readme", "d"), " README  .           d");
}

TEST_F(FileAreasTest, PlainNamesOnly) {
  struct Case {
    const char* name;
    bool plain, wild;
  } cases[] = {
      {"GAME.ZIP", true, true},
      {"a-b_c.TXT", true, true},
      {"*.ZIP", false, true},
      {"../../etc/passwd", false, false},
      {"/etc/passwd", false, false},
      {"A/../../B", false, false},
      {"..", false, false},
      {".", false, false},
      {".profile", false, false},
      {"-rf", false, false},
      {"A;rm X", false, false},
      {"$(id)", false, false},
      {"A`id`", false, false},
      {"A B", false, false},
      {"", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PlainCallerName(c.name, false), c.plain) << c.name;
    EXPECT_EQ(PlainCallerName(c.name, true), c.wild) << c.name;
  }
  EXPECT_FALSE(PlainCallerName(std::string(200, 'A'), false));
  std::vector<std::string> found;
  ASSERT_TRUE(FindInArea(area, "*", found));
  std::sort(found.begin(), found.end());
  // No link, no own file; the descriptions file is there for T.
  EXPECT_EQ(found, (std::vector<std::string>{"GAME.ZIP", "XXXXXXXX.XXX", "readme.txt"}));
  ASSERT_TRUE(FindInArea(area, "game.zip", found));
  EXPECT_EQ(found, std::vector<std::string>{"GAME.ZIP"});
}

TEST_F(FileAreasTest, ListingShowsAreaFilesButNeverOwnFilesOrLinks) {
  Types("*\r");
  ListFiles();
  const std::string& out = caller->output;
  EXPECT_NE(out.find("GAME.....ZIP"), std::string::npos) << out;
  EXPECT_NE(out.find("readme...txt"), std::string::npos) << out;
  for (const char* hidden : {"XXXXXXXX", "ORVANTEX", "USER", "LINK"})
    EXPECT_EQ(out.find(hidden), std::string::npos) << hidden;
  caller->output.clear();
  Types("*game\r");
  ListDescriptions();
  EXPECT_NE(caller->output.find("a game"), std::string::npos) << caller->output;
}

// Every path under root with its size and modification time.
std::map<std::string, std::pair<uintmax_t, long long>> Tree(const std::string& root) {
  std::map<std::string, std::pair<uintmax_t, long long>> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    struct stat st {};
    ::lstat(e.path().c_str(), &st);
    out[e.path().string()] = {static_cast<uintmax_t>(st.st_size),
                              static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec};
  }
  return out;
}

TEST_F(FileAreasTest, HostileNamesAtEveryPromptReachNothingOutside) {
  // Both directions write to `sent` if they ever run.
  Protocol("cp -- \"$1\" " + sent + "/\n", "printf x > \"$1\"; printf x > " + sent + "/received\n");
  ASSERT_TRUE(ParseViewers({"ZIP;unzip -l %ARC;unzip -p %ARC %FILE"}, Archives.Viewers));
  const std::string hostile[] = {"../../etc/passwd",
                                 "/etc/passwd",
                                 "A/../../B",
                                 "LINK.TXT",
                                 "ORVANTEX.CNF",
                                 "USER.HST",
                                 "*.CNF",
                                 "A;cp X",
                                 "$(id)",
                                 "`id`.ZIP",
                                 "A|B",
                                 "..",
                                 ".profile",
                                 "-rf",
                                 std::string(200, 'A'),
                                 "../SECRET",
                                 "MAILBAG.MSG",
                                 "HOST.LOG",
                                 "GO.BAT"};
  const auto before = Tree(TempDir());
  for (const std::string& name : hostile) {
    caller->output.clear();
    auto call = [this](auto f) {
      caller->empty_looks = 0;
      const bool returned = RunCall(f);
      caller->pos = caller->input.size();  // what a refused prompt left unread
      return returned;
    };
    Types(name + "\r");
    EXPECT_TRUE(call([] { TypeFile(); })) << name;
    Types("T" + name + "\r");
    EXPECT_TRUE(call([] { HostTransfer(TransferKind::kDownload); })) << name;
    Types(name + "\r");
    EXPECT_TRUE(call([] { ListFiles(); })) << name;
    Types(name + "\r");
    EXPECT_TRUE(call([] { ViewArchive(); })) << name;
    // A name that is fine for an upload (LINK.TXT is no link in the upload
    // path) gets an empty description, which abandons it.
    Types("NT" + name + "\r\r");
    EXPECT_TRUE(call([] { HostTransfer(TransferKind::kUpload); })) << name;
    for (const char* secret : {"OUTSIDE-SECRET", "SYSOP-PASSWORD", "USER-RECORDS", "root:"})
      EXPECT_EQ(caller->output.find(secret), std::string::npos) << name;
    for (const char* started : {"Waiting to send", "Waiting to receive", "Please wait"})
      EXPECT_EQ(caller->output.find(started), std::string::npos) << name << ": " << started;
  }
  EXPECT_TRUE(Names(sent).empty());
  // Not a file was written, changed or taken away anywhere the test can see.
  EXPECT_EQ(Tree(TempDir()), before);
  EXPECT_EQ(platform::dos::CurrentDir(), area);
  // An upload under a name of the board's own is told before anything is sent.
  caller->output.clear();
  Types("NTuser.hst\r");
  EXPECT_TRUE(RunCall([] { HostTransfer(TransferKind::kUpload); }));
  EXPECT_NE(caller->output.find("Invalid file name!"), std::string::npos);
  EXPECT_EQ(caller->output.find("Description:"), std::string::npos);
  // The same prompts do send an ordinary file, by its name on disk.
  Types("Tgame.zip\rN");
  EXPECT_TRUE(RunCall([] { HostTransfer(TransferKind::kDownload); }));
  EXPECT_EQ(Names(sent), std::vector<std::string>{"GAME.ZIP"});
}

TEST_F(FileAreasTest, TypedFilesLoseControlCharacters) {
  Put(area + "/ANSI.TXT", "one\x1b[2J\x07two\tthree\r\nfour\n");
  Types("ansi.txt\r");
  TypeFile();
  const std::string& out = caller->output;
  EXPECT_NE(out.find("one[2Jtwo\tthree"), std::string::npos) << out;
  EXPECT_NE(out.find("four"), std::string::npos);
  EXPECT_EQ(out.find('\x1b'), std::string::npos);
  EXPECT_EQ(out.find('\x07'), std::string::npos);
}

TEST_F(FileAreasTest, UploadsLandWholeInTheUploadPathAndNeverReplace) {
  Put(up + "/OLD.ZIP", "old");
  // The receiver writes the name asked for (with an execute bit), a name of
  // its own, a link and a dot name; it runs in a directory of its own.
  Protocol("exit 0\n",
           "printf new > \"$1\"; chmod 755 \"$1\"; printf x > EXTRA.TXT; ln -s /etc/passwd EVIL;"
           " printf h > .hidden; printf junk > OLD.ZIP; pwd > " +
               sent + "/where\n");
  Types("NTNEW.ZIP\rA new file\rN");
  EXPECT_TRUE(RunCall([] { HostTransfer(TransferKind::kUpload); }));
  EXPECT_EQ(Names(up), (std::vector<std::string>{"EXTRA.TXT", "NEW.ZIP", "OLD.ZIP", "XXXXXXXX.XXX"}));
  std::string data;
  ASSERT_TRUE(platform::dos::ReadFile(up + "/NEW.ZIP", data));
  EXPECT_EQ(data, "new");
  ASSERT_TRUE(platform::dos::ReadFile(up + "/OLD.ZIP", data));
  EXPECT_EQ(data, "old");
  struct stat st {};
  ASSERT_EQ(::stat((up + "/NEW.ZIP").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0111, 0u);
  ASSERT_TRUE(platform::dos::ReadFile(up + "/XXXXXXXX.XXX", data));
  EXPECT_EQ(data, " NEW     .ZIP        A new file\r\n");
  ASSERT_TRUE(platform::dos::ReadFile(sent + "/where", data));
  EXPECT_NE(data.rfind(up + "/.upload-", 0), std::string::npos) << data;
  EXPECT_EQ(platform::dos::CurrentDir(), area);

  // An existing name, also through wildcards, and an empty description stop
  // the upload before the protocol runs.
  struct Case {
    const char* input;
    const char* told;
  } refused[] = {{"NTold.zip\r", "File already exists!"},
                 {"NTOL?.*\r", "File already exists!"},
                 {"NTFRESH.ZIP\r\r", "Description: "}};
  for (const Case& c : refused) {
    caller->output.clear();
    Types(c.input);
    caller->empty_looks = 0;
    EXPECT_TRUE(RunCall([] { HostTransfer(TransferKind::kUpload); }));
    EXPECT_NE(caller->output.find(c.told), std::string::npos) << c.input;
    EXPECT_EQ(caller->output.find("Waiting to receive"), std::string::npos) << c.input;
  }
  EXPECT_EQ(Names(up).size(), 4u);
}

TEST_F(FileAreasTest, AreaLevelsAndHiddenProtocols) {
  std::vector<FileAreaRec> areas;
  ASSERT_TRUE(ParseFileAreas({area + ";9;Sysop files;;N", up + ";0;Uploads;;N"}, areas));
  FileAreas.Areas = areas;
  SelectArea(1);
  Types("LWTQ");
  FilesMenu();
  size_t refusals = 0;
  for (size_t at = 0; (at = caller->output.find("Restricted access!", at)) != std::string::npos; ++at)
    ++refusals;
  EXPECT_EQ(refusals, 3u);
  ProtocolTable.Protocols.push_back({"Hidden;", 'H', "x", "y"});
  caller->output.clear();
  EXPECT_EQ(ChooseHostProtocol(), 0);
  EXPECT_NE(caller->output.find("No Protocols are defined"), std::string::npos);
}

TEST_F(FileAreasTest, AMaskSendsEveryMatchingFileByItsName) {
  Put(area + "/TOOLS.ZIP", "tools");
  Put(area + "/it's.zip", "quoted");  // not a plain name: never offered
  Protocol("for f in \"$@\"; do cp -- \"$f\" " + sent + "/; done\necho \"$#\" > " + sent + "/count\n",
           "exit 0\n");
  Types("T*.zip\rN");
  ASSERT_TRUE(RunCall([] { HostTransfer(TransferKind::kDownload); }));
  EXPECT_EQ(Names(sent), (std::vector<std::string>{"GAME.ZIP", "TOOLS.ZIP", "count"}));
  EXPECT_EQ(ReadAll(sent + "/count"), "2\n");
}

TEST_F(FileAreasTest, AStarSendsTheWholeAreaOrSaysWhyNot) {
  // More names than the 129 characters of a command hold.
  for (int i = 0; i < 20; ++i) Put(area + "/FILE" + std::to_string(1000 + i) + ".ZIP", "f");
  // A variable after the names, as the sample protocols have.
  Protocol("for f; do [ -f \"$f\" ] && cp -- \"$f\" " + sent + "/; done; exit 0\n", "exit 0\n");
  ProtocolTable.Protocols[0].Upload += " %PORT";
  Types("T*\rN");
  ASSERT_TRUE(RunCall([] { HostTransfer(TransferKind::kDownload); }));
  EXPECT_EQ(Names(sent).size(), 23u) << caller->output;  // with GAME.ZIP, readme.txt and the descriptions
  // More than a command line can carry at all: the caller is told.
  for (int i = 0; i < 6000; ++i) std::ofstream(area + "/F" + std::to_string(1000000 + i) + ".ZIP") << "f";
  fs::remove_all(sent);
  fs::create_directory(sent);
  caller->output.clear();
  Types("T*\rN");
  ASSERT_TRUE(RunCall([] { HostTransfer(TransferKind::kDownload); }));
  EXPECT_NE(caller->output.find("Too many files match - please name fewer!"), std::string::npos);
  EXPECT_EQ(caller->output.find("Waiting to send"), std::string::npos);
  EXPECT_TRUE(Names(sent).empty());
}

TEST_F(FileAreasTest, UploadNamesFitTheListing) {
  EXPECT_TRUE(FitsListing("GAME.ZIP"));
  EXPECT_TRUE(FitsListing("ABCDEFGH.ABC"));
  EXPECT_TRUE(FitsListing("README"));
  EXPECT_TRUE(FitsListing("*.*"));
  for (const char* wrong : {"ABCDEFGHI", "ABCDEFGHI.ZIP", "A.ZIPS", "A.B.C", ".ZIP", ""})
    EXPECT_FALSE(FitsListing(wrong)) << wrong;
  // Typed: refused before anything is asked or sent.
  Protocol("exit 0\n", "printf x > \"$1\"\n");
  Types("NTABCDEFGHIJ\r");
  ASSERT_TRUE(RunCall([] { HostTransfer(TransferKind::kUpload); }));
  EXPECT_NE(caller->output.find("Invalid file name!"), std::string::npos);
  EXPECT_EQ(caller->output.find("Description:"), std::string::npos);
  // Named by the sender: a long name is not kept, and the caller hears why.
  ProtocolTable.Protocols.clear();
  const std::string long_name = "A_VERY_LONG_NAME_OF_THIRTY_SIX_CHARS";
  Protocol("exit 0\n", "printf x > \"$1\"; printf y > " + long_name + "\n");
  caller->output.clear();
  Types("NTSHORT.ZIP\rA file\rN");
  ASSERT_TRUE(RunCall([] { HostTransfer(TransferKind::kUpload); }));
  EXPECT_EQ(Names(up), (std::vector<std::string>{"SHORT.ZIP", "XXXXXXXX.XXX"}));
  EXPECT_EQ(ReadAll(up + "/XXXXXXXX.XXX"), " SHORT   .ZIP        A file\r\n");
  EXPECT_NE(caller->output.find("Not kept, the name is too long: " + long_name), std::string::npos)
      << caller->output;
}

TEST_F(FileAreasTest, WhatTheCallersProgramSendsAfterATransferIsNoCommand) {
  Put(up + "/OLD.ZIP", "old");
  Protocol("exit 0\n", "exit 0\n");
  int pages = 0;
  const auto page = HostMenuHooks.PageSysop;
  HostMenuHooks.PageSysop = [&pages] { ++pages; };
  struct Case {
    const char* typed;
    const char* told;
  } cases[] = {{"UNTOLD.ZIP\r", "File already exists!"},  // refused: the caller's sender has started
               {"DTgame.zip\rN", "Waiting to send"}};     // sent: the caller's receiver goes on
  for (const Case& c : cases) {
    caller->output.clear();
    pages = 0;
    Types(c.typed);
    // Protocol bytes that read as C (page the sysop), for six seconds, and
    // then, after a quiet line, the caller's Q.
    for (int ms = 100; ms <= 6000; ms += 600) caller->TypeLater(ms, "Cc");
    caller->TypeLater(20000, "Q");
    ASSERT_TRUE(RunCall([] { FilesMenu(); })) << c.typed << caller->output;
    EXPECT_NE(caller->output.find(c.told), std::string::npos) << c.typed;
    EXPECT_EQ(pages, 0) << c.typed;
    // The program still sending was told to stop, once.
    const size_t stop = caller->output.find(std::string(10, '\x18') + std::string(10, '\b'));
    EXPECT_NE(stop, std::string::npos) << c.typed;
    EXPECT_EQ(caller->output.find('\x18', stop + 20), std::string::npos) << c.typed;
  }
  HostMenuHooks.PageSysop = page;
  // A transfer after which the line is quiet sends no stop.
  caller->output.clear();
  Types("DTgame.zip\rN");
  caller->TypeLater(20000, "Q");
  ASSERT_TRUE(RunCall([] { FilesMenu(); }));
  EXPECT_EQ(caller->output.find('\x18'), std::string::npos);
}

TEST_F(FileAreasTest, UploadsNeverLandAmongTheProgramsOwnFiles) {
  // A fresh board: the upload path is the home directory.
  SetFieldText(Config.HostUploadPath, TempDir());
  Protocol("exit 0\n", "printf new > \"$1\"\n");
  Types("NTNEW.ZIP\rA new file\rN");
  ASSERT_TRUE(RunCall([] { HostTransfer(TransferKind::kUpload); }));
  EXPECT_EQ(ReadAll(TempDir() + "/UPLOADS/NEW.ZIP"), "new");
  EXPECT_FALSE(fs::exists(TempDir() + "/NEW.ZIP"));
}

TEST_F(FileAreasTest, AFailedUploadLeavesNothingBehind) {
  // The receiver is cut off half-way: a partial file and a failure status.
  Protocol("exit 0\n", "printf half > \"$1\"; exit 1\n");
  Types("NTHALF.ZIP\rHalf a file\rN");
  ASSERT_TRUE(RunCall([] { HostTransfer(TransferKind::kUpload); }));
  EXPECT_TRUE(Names(up).empty());  // neither the file, nor its description, nor the work directory
  EXPECT_NE(caller->output.find("Nothing was received!"), std::string::npos);
}

TEST_F(FileAreasTest, RelativeAreasAreInTheMainPath) {
  HostFiles.FileAreas = TempDir() + "/FILES.HST";
  HostFiles.MainPath = TempDir();
  Put(HostFiles.FileAreas, "area;0;Files;;N\nup;0;Uploads;;N\n");
  ASSERT_TRUE(LoadFileAreas());
  ASSERT_EQ(FileAreas.Areas.size(), 2u);
  SelectArea(2);
  SelectArea(1);  // from inside the other area
  EXPECT_EQ(FileAreas.Current, 1);
  EXPECT_EQ(platform::dos::CurrentDir(), area);
}

TEST_F(FileAreasTest, AProtocolThatCannotRunDoesNotHoldTheBoard) {
  // During a remote call an error is logged; no box waits for the sysop.
  ErrorBoxHook = HostErrorBox;
  ProtocolTable.Protocols.push_back({"Gone", 'G', TempDir() + "/no-such-program %FILE", "x"});
  StallAfter(60 * 1000);
  Types("Ggame.zip\rN");
  EXPECT_TRUE(RunCall([] { HostTransfer(TransferKind::kDownload); }));
  ErrorBoxHook = nullptr;
  EXPECT_NE(caller->output.find("Waiting to send"), std::string::npos);
}

TEST_F(FileAreasTest, ATransferDoesNotOutlastTheCall) {
  // A receiver that got part of a file and then hears nothing more.
  Protocol("exit 0\n", "printf half > \"$1\"; exec sleep 30\n");
  HostIo.CallDeadlineMs = platform::NowMs() + 300;
  Types("NTSLOW.ZIP\rA slow file\rN");
  CallEnded ended;
  RunCall([] { HostTransfer(TransferKind::kUpload); }, &ended);
  EXPECT_NE(caller->output.find("Nothing was received!"), std::string::npos) << caller->output;
  EXPECT_TRUE(Names(up).empty());
  // Lifted again for whatever runs next.
  EXPECT_EQ(platform::dos::RunChild({"/bin/sh", "-c", "sleep 0.5; exit 4"}, {}), 4);
}

TEST_F(FileAreasTest, UploadsNeedFreeSpaceAndAReceiverIsHeldToIt) {
  // Too little room: told before a protocol is even offered.
  FileAreas.UploadReserve = INT64_MAX;
  Protocol("exit 0\n", "printf x > \"$1\"\n");
  Types("NTFULL.ZIP\rA file\rN");
  ASSERT_TRUE(RunCall([] { HostTransfer(TransferKind::kUpload); }));
  EXPECT_NE(caller->output.find("< Disk Free Space: "), std::string::npos);
  EXPECT_NE(caller->output.find("Not enough disk space for an upload!"), std::string::npos);
  EXPECT_EQ(caller->output.find("Which protocol?"), std::string::npos);
  EXPECT_TRUE(Names(up).empty());

  // With room, the receiver runs with a file size limit below the free space,
  // and the limit goes with it.
  FileAreas.UploadReserve = kUploadReserve;
  ProtocolTable.Protocols.clear();
  Protocol("exit 0\n", "ulimit -f > " + sent + "/limit; printf x > \"$1\"\n");
  caller->output.clear();
  Types("NTROOM.ZIP\rA file\rN");
  ASSERT_TRUE(RunCall([] { HostTransfer(TransferKind::kUpload); }));
  EXPECT_EQ(ReadAll(up + "/ROOM.ZIP"), "x");
  const std::string limit = ReadAll(sent + "/limit");
  ASSERT_FALSE(limit.empty());
  ASSERT_NE(limit, "unlimited\n");
  const long long blocks = std::stoll(limit);  // of 512 bytes
  EXPECT_GT(blocks, 0);
  EXPECT_LT(blocks * 512, platform::dos::DiskFree(up) + 64 * 1024 * 1024);
  EXPECT_EQ(platform::dos::RunChild({"/bin/sh", "-c", "ulimit -f > " + sent + "/after"}, {}), 0);
  EXPECT_EQ(ReadAll(sent + "/after"), "unlimited\n");
}

}  // namespace

TEST_F(FileAreasTest, HardLinksToTheProgramsOwnFilesAreNeverServed) {
  // The configuration and a private message outside the area, each with a
  // hard link in it under an innocent name; a file linked into the area twice
  // is an ordinary file.
  const std::string home = TempDir() + "/home", msgs = TempDir() + "/msgs";
  fs::create_directory(home);
  fs::create_directory(msgs);
  Put(home + "/ORVANTEX.CNF", "SYSOP-PASSWORD");
  FileNames.ConfigFile = home + "/ORVANTEX.CNF";
  Put(msgs + "/5.MSG", "PRIVATE-WORDS");
  SetFieldText(Config.HostMessagePath, msgs + "/");
  ASSERT_EQ(::link((home + "/ORVANTEX.CNF").c_str(), (area + "/HARD.CNF").c_str()), 0);
  ASSERT_EQ(::link((msgs + "/5.MSG").c_str(), (area + "/NOTE.TXT").c_str()), 0);
  ASSERT_EQ(::link((area + "/GAME.ZIP").c_str(), (area + "/TWIN.ZIP").c_str()), 0);
  Protocol("cp -- \"$@\" " + sent + "/\n", "exit 0\n");
  ASSERT_TRUE(ParseViewers({"CNF;cat %ARC;cat %ARC", "TXT;cat %ARC;cat %ARC"}, Archives.Viewers));

  std::vector<std::string> found;
  ASSERT_TRUE(FindInArea(area, "*", found));
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{"GAME.ZIP", "TWIN.ZIP", "XXXXXXXX.XXX", "readme.txt"}));
  for (const std::string name : {"HARD.CNF", "NOTE.TXT"}) {
    caller->output.clear();
    Types(name + "\r");
    EXPECT_TRUE(RunCall([] { TypeFile(); })) << name;
    Types(name + "\r");
    EXPECT_TRUE(RunCall([] { ListFiles(); })) << name;
    Types(name + "\r");
    EXPECT_TRUE(RunCall([] { ViewArchive(); })) << name;
    Types("T" + name + "\r");
    EXPECT_TRUE(RunCall([] { HostTransfer(TransferKind::kDownload); })) << name;
    for (const char* secret : {"SYSOP-PASSWORD", "PRIVATE-WORDS", "HARD.....CNF", "NOTE.....TXT"})
      EXPECT_EQ(caller->output.find(secret), std::string::npos) << name << ": " << secret;
    EXPECT_EQ(caller->output.find("Waiting to send"), std::string::npos) << name;
  }
  EXPECT_TRUE(Names(sent).empty());
  Types("Ttwin.zip\rN");
  EXPECT_TRUE(RunCall([] { HostTransfer(TransferKind::kDownload); }));
  EXPECT_EQ(Names(sent), std::vector<std::string>{"TWIN.ZIP"});

  // The descriptions file, and a member that an extractor made a link.
  fs::remove(area + "/XXXXXXXX.XXX");
  ASSERT_EQ(::link((home + "/ORVANTEX.CNF").c_str(), (area + "/XXXXXXXX.XXX").c_str()), 0);
  ASSERT_TRUE(ParseViewers({"ZIP;echo listed;ln -- " + home + "/ORVANTEX.CNF %FILE"}, Archives.Viewers));
  caller->output.clear();
  Types("*\r");
  EXPECT_TRUE(RunCall([] { ListDescriptions(); }));
  caller->pos = caller->input.size();  // the search string was not asked for
  Types("game\rRreadme.txt\rQ");
  EXPECT_TRUE(RunCall([] { ViewArchive(); }));
  EXPECT_NE(caller->output.find("No file descriptions are available!"), std::string::npos) << caller->output;
  EXPECT_NE(caller->output.find("File cannot be found!"), std::string::npos) << caller->output;
  EXPECT_EQ(caller->output.find("SYSOP-PASSWORD"), std::string::npos) << caller->output;
}

// A listing looks at each file once: the program's own files are known
// before the walk, not looked up for every file.
TEST_F(FileAreasTest, AListingCostsLittleMoreThanTheDirectoryWalk) {
  const std::string big = TempDir() + "/big";
  fs::create_directory(big);
  for (int i = 0; i < 10000; ++i) std::ofstream(big + "/F" + std::to_string(i) + ".ZIP") << "x";
  using Clock = std::chrono::steady_clock;
  const auto walk = [&] {
    const auto t0 = Clock::now();
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(big)) {
      struct stat st {};
      n += ::lstat(e.path().c_str(), &st) == 0;
    }
    EXPECT_EQ(n, 10000u);
    return Clock::now() - t0;
  };
  const auto find = [&] {
    const auto t0 = Clock::now();
    std::vector<std::string> found;
    EXPECT_TRUE(FindInArea(big, "*", found));
    EXPECT_EQ(found.size(), 10000u);
    return Clock::now() - t0;
  };
  // The best of three of each, so that a busy machine does not decide.
  auto best_walk = walk(), best_find = find();
  for (int i = 0; i < 2; ++i) {
    best_walk = std::min(best_walk, walk());
    best_find = std::min(best_find, find());
  }
  EXPECT_LT(best_find, 4 * best_walk) << std::chrono::duration<double, std::milli>(best_find).count() << " ms against "
                                      << std::chrono::duration<double, std::milli>(best_walk).count() << " ms";
}
