// Programs whose output is read: no shell between, limits on size and time,
// and nothing of the child left running afterwards.
#include "platform/child_output.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

class ChildOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("child-output-" + std::to_string(::getpid()));
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string dir;
};

TEST_F(ChildOutputTest, OutputStatusAndWordsAsGiven) {
  std::string out;
  // Each value is one argument: no shell sees "$(id); *".
  auto run = platform::RunCaptured({"printf", "[%s]", "$(id); *", "two words"}, dir, 1000, 5000, out);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(out, "[$(id); *][two words]");
  // It runs in the directory given, with nothing on standard input.
  run = platform::RunCaptured({"sh", "-c", "pwd; cat; exit 3"}, dir, 1000, 5000, out);
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(out, fs::canonical(dir).string() + "\n");
  run = platform::RunCaptured({"no-such-program-here"}, dir, 1000, 5000, out);
  EXPECT_EQ(run.status, 127);
  EXPECT_TRUE(out.empty());
}

TEST_F(ChildOutputTest, SizeLimitOnOutputAndOnFilesWritten) {
  std::string out;
  auto run = platform::RunCaptured({"head", "-c", "100000", "/dev/zero"}, dir, 1000, 5000, out);
  EXPECT_TRUE(run.cut);
  EXPECT_EQ(out.size(), 1000u);
  run = platform::RunCaptured({"sh", "-c", "head -c 100000 /dev/zero > big"}, dir, 1000, 5000, out);
  EXPECT_LE(fs::file_size(dir + "/big"), 1000u);
}

TEST_F(ChildOutputTest, TimeLimitEndsTheWholeGroup) {
  std::string out;
  const auto start = std::chrono::steady_clock::now();
  // The child ignores TERM, closes its output and leaves a grandchild behind.
  auto run = platform::RunCaptured(
      {"sh", "-c", "trap '' TERM; sleep 30 & echo $! > pid; exec >/dev/null; sleep 30"}, dir, 1000, 300, out);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(run.timed_out);
  EXPECT_LT(took, std::chrono::seconds(5));
  std::ifstream f(dir + "/pid");
  pid_t grandchild = 0;
  ASSERT_TRUE(f >> grandchild);
  // Killed, and (re-parented) reaped soon after.
  for (int i = 0; i < 200 && ::kill(grandchild, 0) == 0; ++i) {
    std::ifstream stat("/proc/" + std::to_string(grandchild) + "/stat");
    std::string pid, comm, state;
    if (stat >> pid >> comm >> state && state == "Z") break;
    ::usleep(10000);
  }
  std::ifstream stat("/proc/" + std::to_string(grandchild) + "/stat");
  std::string pid, comm, state;
  if (stat >> pid >> comm >> state) EXPECT_EQ(state, "Z");
}

}  // namespace
