// The usage and host logs: marker lines, the host log's line for a new day,
// re-creation of a deleted log, and the messages for failures.
#include "dialling/logs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/dos.h"
#include "screen/errors.h"
#include "screen/window.h"
#include "settings/config.h"
#include "settings/config_fixture.h"
#include "support/fake_pc.h"

namespace {

// Runs the usage log and the host log on a simulated clock and compares the resulting files byte
// for byte with the expected text. SetUp initialises the logs after the base fixture and puts the
// clock one minute before midnight, so a test reaches the next day with a small step. Messages for
// the user gather in shown_, which stays empty when all goes well and is cleared between the
// stages of a failure test.
class LogsTest : public ConfigFixture {
 protected:
  LogsTest() : ConfigFixture({21}) {}
  void SetUp() override {
    ConfigFixture::SetUp();
    InitLogs();
    // Friday March 3, 2000, 23:59.
    fe().SetDateTime(platform::DateTime{2000, 3, 3, 23, 59, 0, 0, 5});
  }
};

// Lines for a closed log are dropped, and closing a log that is not open writes no marker, so
// neither file comes into being.
TEST_F(LogsTest, NothingIsWrittenWhileALogIsClosed) {
  WriteLogLine("Connected to SOMEWHERE");
  WriteHostLogLine("Caller: SOMEONE");
  CloseUsageLog();
  CloseHostLog();
  EXPECT_FALSE(std::filesystem::exists(FileNames.LogFile));
  EXPECT_FALSE(std::filesystem::exists(FileNames.HostLogFile));
}

TEST_F(LogsTest, UsageLogHasItsMarkerLines) {
  OpenUsageLog();
  OpenUsageLog();  // already open: no second marker
  WriteLogLine("Connected to THE BOARD");
  CloseUsageLog();
  WriteLogLine("after closing");
  EXPECT_EQ(ReadAll(FileNames.LogFile),
            "* Log Opened: Friday March 3, 2000\r\n"
            "Connected to THE BOARD\r\n"
            "* Log Closed\r\n"
            "\r\n");
  EXPECT_FALSE(UsageLogOpen());
  EXPECT_EQ(shown_, "");
}

TEST_F(LogsTest, AnExistingLogIsAppendedTo) {
  // The temporary stream is closed at the end of this statement, so the old line is on disk before
  // the log is opened.
  std::ofstream(FileNames.LogFile, std::ios::binary) << "old line\r\n";
  OpenUsageLog();
  CloseLogs();
  EXPECT_EQ(ReadAll(FileNames.LogFile),
            "old line\r\n"
            "* Log Opened: Friday March 3, 2000\r\n"
            "* Log Closed\r\n"
            "\r\n");
}

TEST_F(LogsTest, TheHostLogNamesCallersSoOnlyItsOwnerReadsIt) {
  // Gives 0 for a file that is not there, so a missing log fails the comparison instead of
  // matching a mode.
  auto mode = [](const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0u;
  };
  // Under this mask an ordinary new file gets 0666 & ~022 = 0644, so 0600 can only come from the
  // log code. The mask belongs to the whole process and is put back for later tests.
  const mode_t old_mask = ::umask(022);
  OpenHostLog();
  OpenUsageLog();
  CloseLogs();
  EXPECT_EQ(mode(FileNames.HostLogFile), 0600u);
  EXPECT_EQ(mode(FileNames.LogFile), 0644u);  // names no caller
  // One left readable by an older version is narrowed at its next line.
  ::chmod(FileNames.HostLogFile.c_str(), 0644);
  OpenHostLog();
  CloseHostLog();
  ::umask(old_mask);
  EXPECT_EQ(mode(FileNames.HostLogFile), 0600u);
  EXPECT_EQ(shown_, "");
}

TEST_F(LogsTest, HostLogWritesOneContinuationLineAfterMidnight) {
  OpenHostLog();
  WriteHostLogLine("first caller");
  OpenHostLog();  // the next call, same day
  WriteHostLogLine("second caller");
  fe().AdvanceMs(2 * 60 * 1000);  // now Saturday March 4, 0:01
  // The first open after the date changes writes the continuation line; the one after the third
  // caller finds the day already noted and writes nothing.
  OpenHostLog();
  WriteHostLogLine("third caller");
  OpenHostLog();
  CloseLogs();
  EXPECT_EQ(ReadAll(FileNames.HostLogFile),
            "* Host Log Opened: Friday March 3, 2000\r\n"
            "first caller\r\n"
            "second caller\r\n"
            "* Host Log Cont:   Saturday March 4, 2000\r\n"
            "third caller\r\n"
            "* Host Log Closed\r\n"
            "\r\n");
  EXPECT_FALSE(HostLogOpen());
}

TEST_F(LogsTest, AReopenedHostLogStartsWithItsOpenedLineAgain) {
  OpenHostLog();
  CloseHostLog();
  // A full day leads to Saturday 23:59. As the log was closed in between, the new day gets an
  // opened line, not a continuation.
  fe().AdvanceMs(24 * 3600 * 1000);
  OpenHostLog();
  EXPECT_EQ(ReadAll(FileNames.HostLogFile),
            "* Host Log Opened: Friday March 3, 2000\r\n"
            "* Host Log Closed\r\n"
            "\r\n"
            "* Host Log Opened: Saturday March 4, 2000\r\n");
}

TEST_F(LogsTest, ADeletedLogIsCreatedAgainByTheNextLine) {
  OpenUsageLog();
  WriteLogLine("one");
  // The log still counts as open here, so the next line makes a new file without an opened marker.
  std::filesystem::remove(FileNames.LogFile);
  WriteLogLine("two");
  EXPECT_EQ(ReadAll(FileNames.LogFile), "two\r\n");
  EXPECT_EQ(shown_, "");
}

TEST_F(LogsTest, FailuresAreShownAndLaterLinesStillTried) {
  OpenUsageLog();
  OpenHostLog();

  // The error stays in force until it is set to 0, so this one call makes both writes below fail.
  platform::dos::InjectWriteError(platform::dos::kDiskFull);
  WriteLogLine("lost");
  WriteHostLogLine("lost");
  platform::dos::InjectWriteError(0);
  EXPECT_NE(shown_.find("Failed to write to ORVANTEX.LOG !"), std::string::npos) << shown_;
  EXPECT_NE(shown_.find("Failed to write to HOST.LOG !"), std::string::npos) << shown_;

  // A directory in the log's place exists but cannot be opened for writing.
  shown_.clear();
  std::filesystem::remove(FileNames.LogFile);
  std::filesystem::create_directory(FileNames.LogFile);
  WriteLogLine("lost too");
  EXPECT_NE(shown_.find("Failed to open ORVANTEX.LOG !"), std::string::npos) << shown_;

  shown_.clear();
  // A failed write does not close the host log: its next line is written without a message.
  WriteHostLogLine("kept");
  EXPECT_EQ(shown_, "");
  EXPECT_NE(ReadAll(FileNames.HostLogFile).find("kept\r\n"), std::string::npos);
}

TEST_F(LogsTest, AMissingHomeDirectoryGivesTheDosErrorText) {
  SetHomeDirectory(TempDir() + "/gone");
  OpenUsageLog();
  EXPECT_EQ(shown_.find("Failed to open"), std::string::npos) << shown_;
  EXPECT_NE(shown_.find(FileErrorText(platform::dos::kPathNotFound)), std::string::npos) << shown_;
}

}  // namespace
