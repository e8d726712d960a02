// Capture file and printer logging: what reaches the file and the printer,
// appending, suspension and the failure messages.
#include <cstdlib>
#include <string>

#include "ansi_fixture.h"
#include "platform/dos.h"

namespace {

class CaptureTest : public AnsiTest {
 protected:
  void TearDown() override {
    platform::dos::InjectWriteError(0);
    if (Capture.PrinterLogging) SetPrinterLogging(false);
    platform::dos::ClosePrinter();
    unsetenv("ORVANTEX_PRINTER");
    AnsiTest::TearDown();
  }
  static void Log(const std::string& s) {
    for (char c : s) LogChar(static_cast<uint8_t>(c));
  }
  static std::string Read(const std::string& path) {
    std::string data;
    platform::dos::ReadFile(path, data);
    return data;
  }
  std::string Path(const std::string& name) { return TempDir() + "/" + name; }
  // The printer is a command that copies what it is sent into a file.
  std::string UsePrinterFile() {
    const std::string out = Path("PRINTER.OUT");
    setenv("ORVANTEX_PRINTER", ("cat > '" + out + "'").c_str(), 1);
    return out;
  }
};

TEST_F(CaptureTest, OnlyPrintableCharactersAndLineEndsAreCaptured) {
  const std::string path = Path("NEW.CAP");
  ASSERT_TRUE(OpenCapture(path));
  EXPECT_TRUE(Capture.CaptureOpen);
  Log("ab\x07\x08\x09\x0a\x0c\x1a\x1b\r\xb0\xdb\r\r");
  ASSERT_TRUE(CloseCapture());
  EXPECT_FALSE(Capture.CaptureOpen);
  EXPECT_EQ(Read(path), "ab\r\n\xb0\xdb\r\n\r\n");
}

TEST_F(CaptureTest, AnExistingFileIsAppendedTo) {
  const std::string path = Path("OLD.CAP");
  ASSERT_TRUE(platform::dos::WriteFileAtomic(path, "earlier\r\n"));
  ASSERT_TRUE(OpenCapture(path));
  Log("later\r");
  ASSERT_TRUE(CloseCapture());
  EXPECT_EQ(Read(path), "earlier\r\nlater\r\n");
  EXPECT_EQ(Capture.CaptureName, path);
}

// Around an external program the file is closed and reopened with an empty
// name: same file, appended to, and a suspension survives.
TEST_F(CaptureTest, ReopeningUnderTheRememberedNameKeepsSuspension) {
  const std::string path = Path("RUN.CAP");
  ASSERT_TRUE(OpenCapture(path));
  Log("one\r");
  SetCaptureSuspended(true);
  Log("hidden\r");
  ASSERT_TRUE(CloseCapture());
  ASSERT_TRUE(OpenCapture(""));
  EXPECT_TRUE(Capture.CaptureOpen);
  EXPECT_TRUE(Capture.CaptureSuspended);
  Log("still hidden");
  SetCaptureSuspended(false);
  Log("two\r");
  ASSERT_TRUE(CloseCapture());
  EXPECT_EQ(Read(path), "one\r\ntwo\r\n");
  // A name given again clears the suspension.
  SetCaptureSuspended(true);
  ASSERT_TRUE(OpenCapture(path));
  EXPECT_FALSE(Capture.CaptureSuspended);
}

// A name relative to the directory it was opened in is the same file when
// reopened from elsewhere (a transfer runs its program in the Download Path).
TEST_F(CaptureTest, ARelativeNameReopensTheSameFileFromAnotherDirectory) {
  const std::string away = Path("away"), was = platform::dos::CurrentDir();
  ASSERT_TRUE(platform::dos::MakeDir(away));
  ASSERT_TRUE(platform::dos::ChangeDir(TempDir()));
  ASSERT_TRUE(OpenCapture("REL.CAP"));
  Log("before\r");
  ASSERT_TRUE(CloseCapture());
  ASSERT_TRUE(platform::dos::ChangeDir(away));
  ASSERT_TRUE(OpenCapture(""));
  Log("after\r");
  ASSERT_TRUE(CloseCapture());
  EXPECT_EQ(Read(Path("REL.CAP")), "before\r\nafter\r\n");
  EXPECT_FALSE(platform::dos::Exists(away + "/REL.CAP"));
  platform::dos::ChangeDir(was);
}

TEST_F(CaptureTest, OpenFailuresLeaveCaptureClosed) {
  EXPECT_FALSE(OpenCapture("")) << "no remembered name yet";
  EXPECT_FALSE(OpenCapture(Path("NO/SUCH/DIR.CAP")));
  EXPECT_FALSE(Capture.CaptureOpen);
  EXPECT_TRUE(CloseCapture()) << "closing a closed capture is not an error";
  EXPECT_TRUE(errors.empty());
}

// Text goes out in blocks of the buffer's size; the rest when closing.
TEST_F(CaptureTest, WritesGoThroughTheBuffer) {
  const std::string path = Path("BUF.CAP");
  ASSERT_TRUE(OpenCapture(path));
  Log(std::string(kCaptureBufferSize - 1, 'x'));
  EXPECT_EQ(Read(path).size(), 0u);
  Log("y");
  EXPECT_EQ(Read(path).size(), kCaptureBufferSize);
  Log("z");
  ASSERT_TRUE(CloseCapture());
  EXPECT_EQ(Read(path), std::string(kCaptureBufferSize - 1, 'x') + "yz");
}

TEST_F(CaptureTest, AWriteFailureSuspendsWithTheMessage) {
  const std::string path = Path("FULL.CAP");
  ASSERT_TRUE(OpenCapture(path));
  platform::dos::InjectWriteError(platform::dos::kDiskFull);
  Log(std::string(kCaptureBufferSize + 10, 'x'));
  ASSERT_EQ(errors.size(), 1u) << "reported once, then suspended";
  EXPECT_EQ(errors[0], "Capture failed - Suspending capture!");
  EXPECT_TRUE(Capture.CaptureSuspended);
  EXPECT_TRUE(Capture.CaptureOpen);
  platform::dos::InjectWriteError(0);
  Log("more");
  EXPECT_TRUE(CloseCapture());
  EXPECT_EQ(Read(path), "") << "the failed block is not retried, the suspended text not kept";
}

TEST_F(CaptureTest, AFailedFinalFlushIsAFailedClose) {
  const std::string path = Path("CLOSE.CAP");
  ASSERT_TRUE(OpenCapture(path));
  Log("pending");
  platform::dos::InjectWriteError(platform::dos::kDiskFull);
  EXPECT_FALSE(CloseCapture());
  EXPECT_TRUE(Capture.CaptureOpen);
  platform::dos::InjectWriteError(0);
  EXPECT_TRUE(CloseCapture());
}

// The printer line is 80 columns: a longer one goes on on the next line.
TEST_F(CaptureTest, PrinterWrapsALongLine) {
  const std::string out = UsePrinterFile();
  SetPrinterLogging(true);
  ASSERT_TRUE(Capture.PrinterLogging);
  std::string hundred;
  for (int i = 0; i < 100; ++i) hundred += static_cast<char>('0' + i % 10);
  Log(hundred + "\r" + std::string(80, 'x') + "\r" + "a\x07\x0a\x0c\x01" + "b\r");
  SetPrinterLogging(false);
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(Read(out), "\r\n" + hundred.substr(0, 80) + "\r\n" + hundred.substr(80) + "\r\n" +
                           std::string(80, 'x') + "\r\nab\r\n\r\n");
}

// What the screen shows of a TAB, the spaces it moved over, reaches both, in
// TELETYPE and ANSI-BBS.
TEST_F(CaptureTest, ATabIsTheSpacesItMovedOver) {
  for (const bool ansi : {true, false}) {
    const std::string out = UsePrinterFile();
    const std::string path = Path(ansi ? "ANSI.CAP" : "TTY.CAP");
    if (!ansi) InitTTY([](uint8_t&, int) { return false; });
    ASSERT_TRUE(OpenCapture(path));
    SetPrinterLogging(true);
    Receive("tab\there\r\n\tx\r\n");
    SetPrinterLogging(false);
    ASSERT_TRUE(CloseCapture());
    const std::string text = "tab     here\r\n        x\r\n";
    EXPECT_EQ(Read(path), text) << ansi;
    EXPECT_EQ(Read(out), "\r\n" + text + "\r\n") << ansi;
  }
}

TEST_F(CaptureTest, ReceivedTextReachesCaptureAndPrinterAlike) {
  const std::string out = UsePrinterFile();
  const std::string path = Path("BOTH.CAP");
  ASSERT_TRUE(OpenCapture(path));
  SetPrinterLogging(true);
  Receive("\x1b[1;31mRed\x1b[0m text\r\n\x1b[2Jnext");
  SetPrinterLogging(false);
  ASSERT_TRUE(CloseCapture());
  EXPECT_EQ(Read(path), "Red text\r\n\r\nnext");
  EXPECT_EQ(Read(out), "\r\nRed text\r\n\r\nnext\r\n");
}

TEST_F(CaptureTest, SwitchingOffWhenOffLeavesThePrinterAlone) {
  setenv("ORVANTEX_PRINTER", "", 1);  // any use of the printer would fail
  SetPrinterLogging(false);
  EXPECT_TRUE(errors.empty());
  EXPECT_FALSE(Capture.PrinterLogging);
}

TEST_F(CaptureTest, AMissingPrinterCancelsLogging) {
  setenv("ORVANTEX_PRINTER", "", 1);
  SetPrinterLogging(true);
  EXPECT_FALSE(Capture.PrinterLogging);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "Printer not responding - Printer logging cancelled!");
  Log("nothing\r");
  EXPECT_EQ(errors.size(), 1u);
}

// A print command that fails is found out at the latest when the job ends.
TEST_F(CaptureTest, AFailingPrintCommandIsReportedOnce) {
  setenv("ORVANTEX_PRINTER", "cat >/dev/null; exit 1", 1);
  SetPrinterLogging(true);
  if (Capture.PrinterLogging) {
    Log("text\r");
    SetPrinterLogging(false);
  }
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "Printer not responding - Printer logging cancelled!");
  EXPECT_FALSE(Capture.PrinterLogging);
}

}  // namespace
