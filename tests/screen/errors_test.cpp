/*
 * Checks that DOS result codes become the right messages, and that the error box and the file-name
 * prompt behave correctly on a fake PC. The I/O tests make an operation fail, for real or by
 * injection, then call IoFailed(), which reports the last result and sets LastErrorText to match.
 * The prompt tests queue keys before making the blocking call, since nothing can type while it
 * runs. What was on screen during the call is seen through a hook that runs at each wait.
 */
#include "screen/errors.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

#include "platform/dos.h"
#include "screen/keys.h"
#include "screen/window.h"
#include "support/fake_pc.h"

namespace {

namespace dos = platform::dos;

class ErrorsTest : public FakePcTest {
 protected:
  void SetUp() override {
    FakePcTest::SetUp();
    InitWindows();
    InitKeyInput();
    InitErrors();
    // The injected error and the last result are global to the dos layer, so both start at zero;
    // otherwise the first IoFailed() could report a leftover failure.
    dos::InjectWriteError(0);
    dos::SetLastResult(0);
    // A prompt left waiting for a key that never comes fails the test
    // instead of hanging it.
    fe().on_wait = [this] {
      // The count runs over the whole test, not per prompt, and is never reset.
      if (++waits_ > kMaxWaits) throw std::runtime_error("waiting for a key that was never queued");
      if (snapshot_) snapshot_();
    };
  }
  void TearDown() override {
    // The injection would outlive this fixture, so it is switched off before the base class cleans
    // up.
    dos::InjectWriteError(0);
    FakePcTest::TearDown();
  }
  static constexpr int kMaxWaits = 20000;
  int waits_ = 0;
  // Runs at each wait while a prompt is up. Tests use it to copy rows that are gone again once the
  // call returns.
  std::function<void()> snapshot_;
};

TEST(ErrorTexts, DeviceAndFileTables) {
  const char* device[] = {"Disk is write protected!",
                          "Unknown Unit! (Disk or other device)",
                          "Unit not ready! (Disk or other device)",
                          "Invalid command!",
                          "Data error!",
                          "Internal DOS error!",
                          "Disk seek error!",
                          "Unknown media! (Disk format error)",
                          "Sector not found! (Disk)",
                          "Printer error or out of paper!",
                          "Write error! (Disk or other output device)",
                          "Read error! (Disk or other input device)",
                          "General I/O error!"};
  // The array index is the code itself, so the order of the strings matters.
  for (int code = 0; code <= 12; ++code) EXPECT_STREQ(DeviceErrorText(code), device[code]) << code;
  // 13 is the first code past the table; it and anything higher share one fallback text.
  EXPECT_STREQ(DeviceErrorText(13), "General hardware error!");
  EXPECT_STREQ(DeviceErrorText(99), "General hardware error!");

  // Codes 1, 18 and 255 have no text of their own and get the file fallback, which differs from
  // the device fallback above.
  struct Case {
    int code;
    const char* text;
  } files[] = {
      {2, "File not found!"},
      {3, "Path not found!"},
      {4, "Too many files open!"},
      {5, "File access denied!"},
      {6, "Invalid file handle!"},
      {12, "Invalid file access mode!"},
      {15, "Invalid drive identifier!"},
      {16, "Cannot remove the current directory!"},
      {17, "Cannot rename across drives!"},
      {100, "Printer not responding!"},
      {240, "Disk or directory full!"},
      {1, "General I/O error!"},
      {18, "General I/O error!"},
      {255, "General I/O error!"},
  };
  for (const auto& c : files) EXPECT_STREQ(FileErrorText(c.code), c.text) << c.code;
}

TEST_F(ErrorsTest, IoFailedDescribesRealFailures) {
  const std::string dir = TempDir();
  ASSERT_TRUE(dos::WriteFileAtomic(dir + "/DATA.TXT", "x"));
  EXPECT_FALSE(IoFailed());
  EXPECT_EQ(LastErrorText, "");

  dos::File f;
  EXPECT_FALSE(f.Open(dir + "/MISSING.TXT", dos::Mode::kRead));
  EXPECT_TRUE(IoFailed());
  EXPECT_EQ(LastErrorText, "File not found!");

  EXPECT_FALSE(f.Open(dir + "/NODIR/X.TXT", dos::Mode::kRead));
  EXPECT_TRUE(IoFailed());
  EXPECT_EQ(LastErrorText, "Path not found!");

  // A directory where a file is expected: no one may write it, root included.
  EXPECT_FALSE(f.Create(dir));
  EXPECT_TRUE(IoFailed());
  EXPECT_EQ(LastErrorText, "File access denied!");

  // A success afterwards clears the text.
  ASSERT_TRUE(f.Open(dir + "/data.txt", dos::Mode::kRead));  // case fallback
  // IoFailed() rewrites LastErrorText on success too, so an old message does not linger.
  EXPECT_FALSE(IoFailed());
  EXPECT_EQ(LastErrorText, "");
  f.Close();
}

TEST_F(ErrorsTest, ReadOnlyFileIsAccessDenied) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes read-only files";
  const std::string path = TempDir() + "/RO.TXT";
  ASSERT_TRUE(dos::WriteFileAtomic(path, "x"));
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  dos::File f;
  EXPECT_FALSE(f.Open(path, dos::Mode::kWrite));
  EXPECT_TRUE(IoFailed());
  EXPECT_EQ(LastErrorText, "File access denied!");
}

TEST_F(ErrorsTest, FullDiskAndDeviceErrors) {
  // The kernel's always-full device: a real short write, for root as well.
  dos::File full;
  // Not every system has this device; where it cannot be opened, this part is passed over and the
  // injected cases below still run.
  if (full.Open("/dev/full", dos::Mode::kWrite)) {
    EXPECT_FALSE(full.Write("abc", 3));
    EXPECT_TRUE(IoFailed());
    EXPECT_EQ(LastErrorText, "Disk or directory full!");
    full.Close();
  }

  const std::string path = TempDir() + "/LOG.TXT";
  // The first two codes give texts from the file table, the others from the device table. One past
  // kCritGeneralFailure lands on the hardware fallback.
  struct Case {
    int injected;
    const char* text;
  } cases[] = {
      {dos::kDiskFull, "Disk or directory full!"},
      {dos::kAccessDenied, "File access denied!"},  // a read-only file, for root too
      {dos::kCritWriteProtected, "Disk is write protected!"},
      {dos::kCritDriveNotReady, "Unit not ready! (Disk or other device)"},
      {dos::kCritWriteFault, "Write error! (Disk or other output device)"},
      {dos::kCritGeneralFailure, "General I/O error!"},
      {dos::kCritGeneralFailure + 1, "General hardware error!"},
  };
  for (const auto& c : cases) {
    dos::InjectWriteError(c.injected);
    EXPECT_FALSE(dos::AppendFile(path, "line\r\n"));
    EXPECT_TRUE(IoFailed()) << c.injected;
    EXPECT_EQ(LastErrorText, c.text) << c.injected;
  }
  // The same append to the same path now succeeds, so the failures above came from the injection
  // alone.
  dos::InjectWriteError(0);
  EXPECT_TRUE(dos::AppendFile(path, "line\r\n"));
  EXPECT_FALSE(IoFailed());
}

TEST_F(ErrorsTest, ErrorBoxShowsBeepsWaitsAndRestores) {
  // Fills the row the box will cover with visible characters, so that a box which only blanked its
  // area on closing would fail the comparison with the saved screen.
  WriteAt(1, 21, std::string(80, '#'));
  const std::string before = platform::ScreenText();
  std::string row20, row21;
  snapshot_ = [&] {
    row20 = platform::ScreenRow(20);
    row21 = platform::ScreenRow(21);
  };
  // The key arrives at 500 ms on the fake clock, leaving time for the hook to see the box while it
  // waits.
  fe().QueueKey('x', 500);
  ErrorBox("File not found!");
  snapshot_ = nullptr;
  // The literal is split because E is a hex digit and would otherwise be read as part of the \xDD
  // escape.
  EXPECT_NE(row20.find("\xDD"
                       "Error Message\xDE"),
            std::string::npos)
      << row20;
  // Seventeen characters: the frame, a blank and the 15 of the message.
  EXPECT_EQ(row21.substr(3, 17), "\xB1 File not found!") << row21;
  EXPECT_EQ(row21[76], '\xB1');  // the frame just right of column 76
  ASSERT_EQ(fe().tones.size(), 1u);
  EXPECT_EQ(fe().tones[0], std::make_pair(400, 400));
  EXPECT_EQ(platform::ScreenText(), before);
  EXPECT_EQ(CurrentWindow(), nullptr);
  EXPECT_FALSE(KeyAvailable());  // the key was taken
}

TEST_F(ErrorsTest, AskFileNameRules) {
  struct Case {
    const char* start;
    const char* typed;  // then Enter
    // Added when the typed name has no extension, and compared with the one it has. An empty
    // string turns off both.
    const char* extension;
    const char* name;
    // False when the name ends up with an extension other than the default; the name is still
    // returned. An empty name counts as true.
    bool ok;
  } cases[] = {
      {"", "mydir", ".DIR", "MYDIR.DIR", true},
      {"", "MY DIR.TXT", ".DIR", "MYDIR.TXT", false},
      {"", "x.dir", ".DIR", "X.DIR", true},
      {"", "a.dir.txt", ".DIR", "A.DIR.TXT", false},  // the extension is .TXT
      {"", "x.dirt", ".DIR", "X.DIRT", false},
      {"", "sub\\list", ".DIR", "sub/LIST.DIR", true},  // a typed backslash; the directory keeps its case
      {"", "/Tmp/Comms/x", ".DIR", "/Tmp/Comms/X.DIR", true},
      {"", "", ".DIR", "", true},
      {"", "my file.cap", "", "MYFILE.CAP", true},  // no default extension: no check
      {"", "noext", "", "NOEXT", true},
      {"OLD.KEY", "", ".KEY", "OLD.KEY", true},  // Enter on the default text
      {"OLD", "x", ".KEY", "X.KEY", true},       // the first character replaces the default
      {"OLD", "\x01x", ".KEY", "OLDX.KEY", true},  // an editing key (End) keeps it: the cursor at the end
      {"OLD", "\x02x", ".KEY", "OLXD.KEY", true},  // ... and Left moves into it
      {"OLD", "\x03", ".KEY", "OL.KEY", true},     // Backspace edits it
      {"/tmp/", "x", ".DIR", "/tmp/X.DIR", true},  // a directory to start with: the name goes in it
  };
  for (const auto& c : cases) {
    std::string name = c.start;
    std::string typed = c.typed;
    // A leading control character stands for an editing key and is the index into the table below;
    // slot 0 is unused. "\x02x" on "OLD" sends Left, then x, giving OLXD.
    if (!typed.empty() && typed[0] < ' ') {
      static const uint16_t kEditingKeys[] = {0, key::End, key::Left, key::Backspace};
      fe().QueueKey(kEditingKeys[static_cast<int>(typed[0])]);
      typed.erase(0, 1);
    }
    fe().QueueText(typed);
    fe().QueueKey(key::Enter);
    // Starts as the opposite of the expected value, so a call that never sets it fails.
    bool ok = !c.ok;
    EXPECT_EQ(AskFileName(10, "Enter Directory File Name (ESC-Select)", name, c.extension, ok), key::Enter)
        << c.typed;
    EXPECT_EQ(name, c.name) << c.typed;
    EXPECT_EQ(ok, c.ok) << c.typed;
    EXPECT_EQ(CurrentWindow(), nullptr);
  }
}

TEST_F(ErrorsTest, AskFileNameWindowAndEsc) {
  std::string row9, row10;
  snapshot_ = [&] {
    row9 = platform::ScreenRow(9);
    row10 = platform::ScreenRow(10);
  };
  std::string name = "OLD.DIR";
  // Typing straight away would replace the default text; End first makes "zz" append to it.
  fe().QueueKey(key::End);
  fe().QueueText("zz");
  fe().QueueKey(key::Esc);
  bool ok = false;
  EXPECT_EQ(AskFileName(10, "Enter Name", name, ".DIR", ok), key::Esc);
  EXPECT_EQ(name, "OLD.DIR");  // Esc keeps the text it started with
  EXPECT_TRUE(ok);
  EXPECT_NE(row9.find("\xDD"
                      "Enter Name\xDE"),
            std::string::npos)
      << row9;
  // Twelve characters: the prompt and blank, the nine of the edited text, and one blank after it.
  EXPECT_EQ(row10.substr(9, 12), "> OLD.DIRzz ") << row10;
}

TEST_F(ErrorsTest, AskFileNameRefusesNamesThatDoNotFit) {
  // A 10-character name plus ".DIR" is no DOS file name: the box says so and
  // the user edits again.
  std::string box;
  // Keeps the last row that held the message, as later waits see the screen with the box gone.
  snapshot_ = [&] {
    const std::string r = platform::ScreenRow(21);
    if (r.find("too long") != std::string::npos) box = r;
  };
  std::string name;
  fe().QueueText("abcdefghij");
  fe().QueueKey(key::Enter);
  fe().QueueKey(' ', 1000);  // acknowledges the error box
  // "abcdefghij" with ".DIR" is 14 characters; three fewer make 11, within the limit of 12. The
  // backspaces remove letters, so the refused text comes back without the added extension.
  for (int i = 0; i < 3; ++i) fe().QueueKey(key::Backspace, 1000);
  fe().QueueKey(key::Enter, 1000);
  bool ok = false;
  EXPECT_EQ(AskFileName(10, "Name", name, ".DIR", ok), key::Enter);
  EXPECT_EQ(name, "ABCDEFG.DIR");
  EXPECT_TRUE(ok);
  EXPECT_NE(box.find("File name too long! (12 characters at most)"), std::string::npos) << box;

  // A path that only the default extension pushes past 64 characters.
  box.clear();
  // The path is 57 + 6 = 63 characters, and ".DIR" makes it 67. The name alone, "abcde.DIR", has
  // only 9, so the path limit is what refuses it.
  const std::string dir = "/" + std::string(56, 'd');
  name = dir + "/abcde";  // 63 characters
  fe().QueueKey(key::Enter);
  fe().QueueKey(' ', 2000);
  // The text still does not fit, so Esc is the way out of the prompt here.
  fe().QueueKey(key::Esc, 2000);
  EXPECT_EQ(AskFileName(10, "Name", name, ".DIR", ok), key::Esc);
  EXPECT_NE(box.find("Path and file name too long! (64 characters at most)"), std::string::npos) << box;
}

}  // namespace
