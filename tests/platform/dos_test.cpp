#include "platform/dos.h"

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>

#include "platform/pixels.h"
#include "platform/png.h"
#include "platform/pty.h"
#include "support/fake_pc.h"

using namespace platform::dos;

namespace {

class DosTest : public FakePcTest {
 protected:
  std::string P(const std::string& name) { return TempDir() + "/" + name; }
  void Put(const std::string& name, const std::string& data) { std::ofstream(P(name)) << data; }
  std::string Get(const std::string& name) {
    std::string s;
    EXPECT_TRUE(ReadFile(P(name), s));
    return s;
  }
  void TearDown() override {
    InjectWriteError(0);
    FakePcTest::TearDown();
  }
};

}  // namespace

TEST(DosErrors, ErrnoMapsOntoDosCodes) {
  const struct {
    int err;
    int code;
  } cases[] = {
      {0, kOk},
      {ENOENT, kFileNotFound},
      {ENOTDIR, kPathNotFound},
      {EMFILE, kTooManyOpenFiles},
      {EACCES, kAccessDenied},
      {EPERM, kAccessDenied},
      {EBADF, kInvalidHandle},
      {ENOSPC, kDiskFull},
      {EROFS, kCritWriteProtected},
      {EIO, kCritGeneralFailure},
  };
  for (const auto& c : cases) EXPECT_EQ(FromErrno(c.err), c.code) << "errno " << c.err;
}

TEST_F(DosTest, MissingFileAndMissingDirectoryAreDifferentErrors) {
  File f;
  EXPECT_FALSE(f.Open(P("NOPE.TXT"), Mode::kRead));
  EXPECT_EQ(LastResult(), kFileNotFound);
  EXPECT_FALSE(f.Open(P("nodir/NOPE.TXT"), Mode::kRead));
  EXPECT_EQ(LastResult(), kPathNotFound);
  EXPECT_FALSE(f.Create(P("nodir/NEW.TXT")));
  EXPECT_EQ(LastResult(), kPathNotFound);
  EXPECT_FALSE(ChangeDir(P("nodir")));
  EXPECT_EQ(LastResult(), kPathNotFound);
  // Opening a directory as a file is refused as DOS does.
  EXPECT_FALSE(f.Open(TempDir(), Mode::kRead));
  EXPECT_EQ(LastResult(), kAccessDenied);
  // Success clears the result again.
  EXPECT_TRUE(f.Create(P("NEW.TXT")));
  EXPECT_EQ(LastResult(), kOk);
}

TEST_F(DosTest, FileReadWriteSeekTruncate) {
  File f;
  ASSERT_TRUE(f.Create(P("DATA.BIN")));
  ASSERT_TRUE(f.Write("hello world", 11));
  EXPECT_EQ(f.Size(), 11);
  ASSERT_TRUE(f.Seek(5));
  ASSERT_TRUE(f.Truncate());
  ASSERT_TRUE(f.SeekEnd());
  ASSERT_TRUE(f.Write("!", 1));
  ASSERT_TRUE(f.Seek(0));
  char buf[32];
  size_t got = 0;
  ASSERT_TRUE(f.Read(buf, sizeof buf, &got));
  EXPECT_EQ(std::string(buf, got), "hello!");
  ASSERT_TRUE(f.Read(buf, sizeof buf, &got));
  EXPECT_EQ(got, 0u);  // end of file is not an error
  EXPECT_TRUE(f.Close());
  EXPECT_FALSE(f.Close());
  EXPECT_EQ(LastResult(), kInvalidHandle);
}

TEST_F(DosTest, AFullDiskIsReportedAsDiskFull) {
  File f;
  ASSERT_TRUE(f.Open("/dev/full", Mode::kWrite));
  EXPECT_FALSE(f.Write("x", 1));
  EXPECT_EQ(LastResult(), kDiskFull);
}

TEST_F(DosTest, WriteFileAtomicReplacesAndKeepsPermissions) {
  Put("ORVANTEX.CNF", "old");
  ASSERT_EQ(chmod(P("ORVANTEX.CNF").c_str(), 0640), 0);
  ASSERT_TRUE(WriteFileAtomic(P("ORVANTEX.CNF"), std::string("new\0data", 8)));
  EXPECT_EQ(Get("ORVANTEX.CNF"), std::string("new\0data", 8));
  struct stat st;
  ASSERT_EQ(stat(P("ORVANTEX.CNF").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  std::vector<DirEntry> entries;
  ASSERT_TRUE(ListDir(TempDir(), entries));
  EXPECT_EQ(entries.size(), 1u);  // no temporary file left behind
}

TEST_F(DosTest, AFailedWriteLeavesTheOldFileWholeAndNoTemporary) {
  Put("ORVANTEX.DIR", "the old directory");
  InjectWriteError(kDiskFull);
  EXPECT_FALSE(WriteFileAtomic(P("ORVANTEX.DIR"), "half"));
  EXPECT_EQ(LastResult(), kDiskFull);
  EXPECT_FALSE(AppendFile(P("ORVANTEX.LOG"), "line\n"));
  EXPECT_EQ(LastResult(), kDiskFull);
  InjectWriteError(0);
  EXPECT_EQ(Get("ORVANTEX.DIR"), "the old directory");
  std::vector<DirEntry> entries;
  ASSERT_TRUE(ListDir(TempDir(), entries));
  for (auto& e : entries) EXPECT_EQ(e.name.find(".ORVANTEX.DIR"), std::string::npos) << e.name;
}

TEST_F(DosTest, PicturesTakeTheFirstFreeNameAndReplaceNothingThere) {
  // SNAP0001-0004 are taken by a file, a link to nowhere, a link to a file
  // and a directory; none may change.
  Put("SNAP0001.PNG", "mine");
  Put("target", "linked");
  ASSERT_EQ(::symlink(P("nowhere").c_str(), P("SNAP0002.PNG").c_str()), 0);
  ASSERT_EQ(::symlink(P("target").c_str(), P("SNAP0003.PNG").c_str()), 0);
  ASSERT_EQ(::mkdir(P("SNAP0004.PNG").c_str(), 0700), 0);
  platform::SetPixelMode(platform::kModeText80);
  EXPECT_EQ(platform::SaveScreenPicture(TempDir()), P("SNAP0005.PNG"));
  EXPECT_EQ(Get("SNAP0005.PNG").substr(1, 3), "PNG");
  EXPECT_EQ(Get("SNAP0001.PNG"), "mine");
  EXPECT_EQ(Get("target"), "linked");
  struct stat st;
  EXPECT_EQ(::lstat(P("nowhere").c_str(), &st), -1) << "the dangling link was followed";
  ASSERT_EQ(::lstat(P("SNAP0002.PNG").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  // A name taken is said so; another failure is not a taken name.
  bool taken = false;
  EXPECT_FALSE(WriteNewFileAtomic(P("SNAP0002.PNG"), "x", &taken));
  EXPECT_TRUE(taken);
  EXPECT_FALSE(WriteNewFileAtomic(P("missing/SNAP0001.PNG"), "x", &taken));
  EXPECT_FALSE(taken);
  // No temporaries left beside them.
  std::vector<DirEntry> entries;
  ASSERT_TRUE(ListDir(TempDir(), entries));
  EXPECT_EQ(entries.size(), 6u);
}

TEST_F(DosTest, WriteFileAtomicIntoAMissingDirectoryFails) {
  EXPECT_FALSE(WriteFileAtomic(P("nodir/X.CNF"), "x"));
  EXPECT_EQ(LastResult(), kPathNotFound);
}

TEST_F(DosTest, AppendFileAddsToTheEnd) {
  ASSERT_TRUE(AppendFile(P("CALLS.LOG"), "one\n"));
  ASSERT_TRUE(AppendFile(P("CALLS.LOG"), "two\n"));
  EXPECT_EQ(Get("CALLS.LOG"), "one\ntwo\n");
}

TEST_F(DosTest, ResolveCasePrefersTheExactNameThenTheFirstSorted) {
  Put("Foo.txt", "a");
  Put("fOO.TXT", "b");
  Put("exact.txt", "c");
  Put("EXACT.TXT", "d");
  ASSERT_EQ(mkdir(P("Down").c_str(), 0755), 0);
  Put("Down/File.Zip", "e");
  EXPECT_EQ(ResolveCase(P("exact.txt")), P("exact.txt"));
  EXPECT_EQ(ResolveCase(P("FOO.TXT")), P("Foo.txt"));  // 'F' sorts before 'f'
  EXPECT_EQ(ResolveCase(P("DOWN/FILE.ZIP")), P("Down/File.Zip"));
  EXPECT_EQ(ResolveCase(P("DOWN\\FILE.ZIP")), P("Down/File.Zip"));
  EXPECT_EQ(ResolveCase(P("MISSING.TXT")), P("MISSING.TXT"));
  // The file operations use the fallback.
  EXPECT_EQ(Get("DOWN/FILE.ZIP"), "e");
  EXPECT_TRUE(Exists(P("down/file.zip")));
  EXPECT_TRUE(IsDirectory(P("DOWN")));
}

TEST_F(DosTest, RenameNeverReplacesAnExistingFile) {
  Put("A.TXT", "a");
  Put("B.TXT", "b");
  EXPECT_FALSE(Rename(P("A.TXT"), P("B.TXT")));
  EXPECT_EQ(LastResult(), kAccessDenied);
  EXPECT_FALSE(Rename(P("A.TXT"), P("b.txt")));  // the same name to DOS
  EXPECT_EQ(Get("B.TXT"), "b");
  EXPECT_TRUE(Rename(P("A.TXT"), P("C.TXT")));
  EXPECT_EQ(Get("C.TXT"), "a");
  EXPECT_FALSE(Rename(P("A.TXT"), P("D.TXT")));
  EXPECT_EQ(LastResult(), kFileNotFound);
}

TEST_F(DosTest, DirectoriesListSortedWithoutDots) {
  Put("b.txt", "12345");
  Put("a.txt", "");
  ASSERT_TRUE(MakeDir(P("SUB")));
  EXPECT_FALSE(MakeDir(P("SUB")));
  EXPECT_EQ(LastResult(), kAccessDenied);
  std::vector<DirEntry> e;
  ASSERT_TRUE(ListDir(TempDir(), e));
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[0].name, "SUB");
  EXPECT_TRUE(e[0].directory);
  EXPECT_EQ(e[1].name, "a.txt");
  EXPECT_EQ(e[2].size, 5);
  EXPECT_FALSE(Erase(P("SUB")));
  EXPECT_TRUE(RemoveDir(P("SUB")));
  EXPECT_TRUE(Erase(P("a.txt")));
  EXPECT_FALSE(Erase(P("a.txt")));
  EXPECT_EQ(LastResult(), kFileNotFound);
  EXPECT_GT(DiskFree(TempDir()), 0);
}

TEST_F(DosTest, CurrentDirectoryFollowsChangeDir) {
  const std::string before = CurrentDir();
  ASSERT_TRUE(ChangeDir(TempDir()));
  char buf[4096];
  ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
  EXPECT_EQ(CurrentDir(), buf);
  ASSERT_TRUE(ChangeDir(before));
}

namespace {
struct CountingFrontEnd : platform::HeadlessFrontEnd {
  int suspends = 0, resumes = 0;
  void Suspend() override { ++suspends; }
  void Resume() override { ++resumes; }
};
}  // namespace

TEST_F(DosTest, RunCommandRunsTheInterpreterAndHandsOverTheTerminal) {
  auto owned = std::make_unique<CountingFrontEnd>();
  CountingFrontEnd& fe = *owned;
  platform::InstallFrontEnd(std::move(owned));
  ScopedEnv comspec("COMSPEC", "/bin/sh");
  EXPECT_EQ(RunCommand("echo hi > '" + P("OUT") + "'; exit 3"), 3);
  EXPECT_EQ(Get("OUT"), "hi\n");
  EXPECT_EQ(fe.suspends, 1);
  EXPECT_EQ(fe.resumes, 1);
}

TEST_F(DosTest, AChildFileLimitStopsAWriterAtTheLimitAndIsLiftedAgain) {
  const std::string writer = "head -c 5000 /dev/zero > '" + P("BIG") + "'";
  SetChildFileLimit(1000);
  const int status = RunChild({"/bin/sh", "-c", writer}, {});
  SetChildFileLimit(0);
  EXPECT_NE(status, 0);
  struct stat st {};
  ASSERT_EQ(::stat(P("BIG").c_str(), &st), 0);
  EXPECT_LE(st.st_size, 1000);
  // Lifted: the next child writes all of it.
  EXPECT_EQ(RunChild({"/bin/sh", "-c", writer}, {}), 0);
  ASSERT_EQ(::stat(P("BIG").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 5000);
}

TEST_F(DosTest, AChildPastItsTimeIsEndedAndOneThatIgnoresTermIsKilled) {
  ASSERT_EQ(std::system(("mkfifo '" + P("FIFO") + "'").c_str()), 0);
  struct Case {
    std::string script;
    int status;
    uint64_t within_ms;
  } cases[] = {
      {"exec sleep 30", 128 + SIGTERM, 1500},
      // Blocks in the shell itself, so nothing is left behind when it goes.
      {"trap '' TERM; exec 3<>'" + P("FIFO") + "'; read x <&3", 128 + SIGKILL, 3500},
  };
  SetChildTimeLimit(300);
  for (const Case& c : cases) {
    timespec t0{}, t1{};
    ::clock_gettime(CLOCK_MONOTONIC, &t0);
    EXPECT_EQ(RunChild({"/bin/sh", "-c", c.script}, {}), c.status) << c.script;
    ::clock_gettime(CLOCK_MONOTONIC, &t1);
    const long long ms = (t1.tv_sec - t0.tv_sec) * 1000LL + (t1.tv_nsec - t0.tv_nsec) / 1000000;
    EXPECT_GE(ms, 300) << c.script;
    EXPECT_LT(ms, static_cast<long long>(c.within_ms)) << c.script;
  }
  // A child done in time is not touched, and the limit goes when lifted.
  EXPECT_EQ(RunChild({"/bin/sh", "-c", "exit 3"}, {}), 3);
  SetChildTimeLimit(0);
  EXPECT_EQ(RunChild({"/bin/sh", "-c", "sleep 0.5; exit 4"}, {}), 4);
}

// A transfer program drains its terminal and throws the output away as it
// ends; on a pty the drain does not wait for the reader, so without the
// setting its last words are often gone. The input half still works.
TEST_F(DosTest, AChildKeepingTerminalOutputLosesNoLastWords) {
  const std::string helper = std::string(ORVANTEX_BUILD_DIR) + "/tests/flushing_writer";
  SetChildKeepsTerminalOutput(true);
  for (int round = 0; round < 20; ++round) {
    platform::PtyPair pty;
    std::string reason;
    ASSERT_TRUE(pty.Open(reason)) << reason;
    const std::string stale = "stale input";
    ASSERT_EQ(pty.Write(reinterpret_cast<const uint8_t*>(stale.data()), stale.size()), stale.size());
    ASSERT_EQ(RunChild({helper, pty.Path()}, {}), 0) << "round " << round;
    std::string got;
    uint8_t buf[64];
    for (size_t n; (n = pty.Read(buf, sizeof buf)) > 0;) got.append(reinterpret_cast<char*>(buf), n);
    EXPECT_EQ(got, "last words") << "round " << round;
  }
  SetChildKeepsTerminalOutput(false);
}

TEST_F(DosTest, CommandInterpreterFallsBackToShellThenBinSh) {
  {
    ScopedEnv comspec("COMSPEC", nullptr);
    ScopedEnv shell("SHELL", "/bin/bash");
    EXPECT_EQ(CommandInterpreter(), "/bin/bash");
  }
  {
    ScopedEnv comspec("COMSPEC", nullptr);
    ScopedEnv shell("SHELL", nullptr);
    EXPECT_EQ(CommandInterpreter(), "/bin/sh");
    EXPECT_EQ(RunCommand("exit 7"), 7);
  }
  ScopedEnv comspec("COMSPEC", "/no/such/shell");
  EXPECT_EQ(RunCommand("true"), -1);  // the interpreter itself could not start
  EXPECT_EQ(LastResult(), kFileNotFound);
}

TEST_F(DosTest, PrinterFeedsThePrintCommand) {
  ScopedEnv printer("ORVANTEX_PRINTER", ("cat > '" + P("PRN") + "'").c_str());
  ASSERT_TRUE(PrinterWrite("line one\r\n"));
  ASSERT_TRUE(PrinterWrite("line two\r\n"));
  ASSERT_TRUE(ClosePrinter());
  EXPECT_EQ(Get("PRN"), "line one\r\nline two\r\n");
}

// Text one character at a time, as printer logging sends it, far more than
// the pipe and the buffer hold: all of it arrives, in order.
TEST_F(DosTest, PrinterTakesMoreThanItsBufferFromAReaderThatKeepsUp) {
  ScopedEnv printer("ORVANTEX_PRINTER", ("cat > '" + P("PRN") + "'").c_str());
  std::string sent;
  for (int i = 0; sent.size() < 2 * 1024 * 1024; ++i) sent += "line " + std::to_string(i) + "\r\n";
  for (size_t i = 0; i < sent.size(); ++i) ASSERT_TRUE(PrinterWrite(std::string(1, sent[i]))) << "at " << i;
  ASSERT_TRUE(ClosePrinter());
  EXPECT_TRUE(Get("PRN") == sent);
}

uint64_t RealMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec / 1000000);
}

// A print command that reads nothing never holds the program: writes fail
// ("Printer not responding") once the buffer is full, or once the waiting
// text has not been taken for the stall time; the close does not wait on.
TEST_F(DosTest, APrinterThatReadsNothingIsGivenUp) {
  SetPrinterStallMs(300);
  ScopedEnv printer("ORVANTEX_PRINTER", "sleep 600");
  const std::string line(78, 'x');
  // A flood: the pipe and the buffer fill, then the write fails at once.
  uint64_t start = RealMs();
  size_t written = 0;
  while (written < 4 * 1024 * 1024 && PrinterWrite(line + "\r\n")) written += line.size() + 2;
  EXPECT_LT(written, 4u * 1024 * 1024);
  EXPECT_EQ(LastResult(), kCritWriteFault);
  EXPECT_LT(RealMs() - start, 2000u);

  // A trickle: enough to fill the pipe, then the stall time passes.
  for (int i = 0; i < 2000; ++i) ASSERT_TRUE(PrinterWrite(line + "\r\n"));
  usleep(400 * 1000);
  EXPECT_FALSE(PrinterWrite("y"));
  EXPECT_EQ(LastResult(), kCritWriteFault);

  // Ending the job of a stuck command gives up within the stall time.
  for (int i = 0; i < 2000; ++i) ASSERT_TRUE(PrinterWrite(line + "\r\n"));
  start = RealMs();
  EXPECT_FALSE(ClosePrinter());
  EXPECT_LT(RealMs() - start, 1500u);
  SetPrinterStallMs(5000);

  // One still at work after it has had the whole job is no failure, and the
  // end of the job does not wait for it.
  ScopedEnv busy("ORVANTEX_PRINTER", "cat >/dev/null; sleep 3");
  ASSERT_TRUE(PrinterWrite("job\r\n"));
  start = RealMs();
  EXPECT_TRUE(ClosePrinter());
  EXPECT_LT(RealMs() - start, 2500u);
}

TEST_F(DosTest, AFailingPrintCommandIsReported) {
  ScopedEnv printer("ORVANTEX_PRINTER", "exit 1");
  PrinterWrite("x");  // may succeed into the pipe before the command ends
  EXPECT_FALSE(ClosePrinter());
  EXPECT_EQ(LastResult(), kCritWriteFault);
  ScopedEnv none("ORVANTEX_PRINTER", "");
  EXPECT_FALSE(PrinterWrite("x"));
  EXPECT_EQ(LastResult(), kCritWriteFault);
}

TEST_F(DosTest, WithoutLprTheDefaultPrinterFailsAtOnce) {
  ScopedEnv printer("ORVANTEX_PRINTER", nullptr);
  ScopedEnv path("PATH", TempDir().c_str());
  EXPECT_FALSE(PrinterWrite("x"));
  EXPECT_EQ(LastResult(), kCritWriteFault);
}
