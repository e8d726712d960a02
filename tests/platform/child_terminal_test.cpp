// A child on a terminal of its own: its console is the pty, a hang-up of its
// line ends its whole process group, even when it ignores TERM.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <utility>

#include "platform/dos.h"
#include "platform/pty.h"
#include "support/fake_pc.h"

namespace {

using platform::dos::ChildWatch;
using platform::dos::RunChildOnTerminal;

class ChildTerminalTest : public FakePcTest {
 protected:
  void SetUp() override {
    FakePcTest::SetUp();
    std::string reason;
    ASSERT_TRUE(pty.Open(reason)) << reason;
  }
  std::string Read(const std::string& name) {
    std::ifstream in(TempDir() + "/" + name);
    std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return s;
  }
  // Gone, or dead and waiting for whoever inherited it to reap it.
  static bool Gone(pid_t pid) {
    if (pid <= 0) return false;
    if (::kill(pid, 0) != 0) return errno == ESRCH;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
  }
  // What the child wrote on its terminal so far.
  std::string Output() {
    std::string out;
    uint8_t buf[256];
    for (size_t n; (n = pty.Read(buf, sizeof buf)) > 0;) out.append(reinterpret_cast<char*>(buf), n);
    return out;
  }
  platform::PtyPair pty;
};

TEST_F(ChildTerminalTest, TheTerminalIsTheChildsConsoleAndControllingTerminal) {
  ChildWatch watch;
  const std::string script = "tty > " + TempDir() + "/tty; ps -o sid= -p $$ > " + TempDir() +
                             "/sid; echo $$ > " + TempDir() + "/pid; echo hello; exit 3";
  const int status = RunChildOnTerminal({"/bin/sh", "-c", script}, {"DOOR_TEST=1"}, pty.Path(), watch);
  EXPECT_EQ(status, 3);
  EXPECT_FALSE(watch.ended);
  EXPECT_EQ(Read("tty"), pty.Path() + "\n");
  // Its own session: the process is the leader.
  EXPECT_EQ(std::stoi(Read("sid")), std::stoi(Read("pid")));
  // A line end goes out as CR LF, as a caller's terminal needs.
  EXPECT_EQ(Output(), "hello\r\n");
}

TEST_F(ChildTerminalTest, LastingCarrierLossEndsTheWholeGroupEvenWhenItIgnoresTerm) {
  ChildWatch watch;
  watch.absent_ms = 300;
  watch.grace_ms = 300;
  watch.poll_ms = 50;
  // The child and a grandchild both shrug off HUP and TERM.
  const std::string script = "trap '' HUP TERM; sh -c \"trap '' HUP TERM; echo \\$\\$ > " + TempDir() +
                             "/grandchild; while :; do sleep 1; done\" & echo $$ > " + TempDir() +
                             "/pid; while :; do sleep 1; done";
  // The line drops once both have set their traps and said who they are,
  // however slowly a loaded machine gets them there.
  watch.present = [&] { return Read("pid").empty() || Read("grandchild").empty(); };
  const auto start = std::chrono::steady_clock::now();
  const int status = RunChildOnTerminal({"/bin/sh", "-c", script}, {}, pty.Path(), watch);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(watch.ended);
  EXPECT_EQ(status, 128 + SIGKILL);
  EXPECT_TRUE(Gone(std::stoi(Read("pid"))));
  EXPECT_TRUE(Gone(std::stoi(Read("grandchild"))));
  EXPECT_LT(took, std::chrono::seconds(5));
}

TEST_F(ChildTerminalTest, ABriefDropoutIsRiddenOut) {
  ChildWatch watch;
  watch.absent_ms = 400;
  watch.poll_ms = 50;
  int asked = 0;
  // Gone for about three looks (150 ms), then back.
  watch.present = [&] {
    ++asked;
    return asked < 3 || asked > 6;
  };
  bool hung_up = false;
  watch.hang_up = [&] { hung_up = true; };
  watch.hang_up_ms = watch.absent_ms;
  const int status = RunChildOnTerminal({"/bin/sh", "-c", "sleep 0.8; exit 0"}, {}, pty.Path(), watch);
  EXPECT_FALSE(watch.ended);
  EXPECT_FALSE(hung_up);
  EXPECT_EQ(status, 0);
}

TEST_F(ChildTerminalTest, AfterTheHangUpACarrierComingBackSavesNothing) {
  ChildWatch watch;
  watch.poll_ms = 50;
  watch.hang_up_ms = 200;
  watch.absent_ms = 700;
  watch.grace_ms = 200;
  const std::string script = "trap '' HUP TERM; echo $$ > " + TempDir() + "/pid; while :; do sleep 1; done";
  bool hung_up = false;
  watch.hang_up = [&] { hung_up = true; };
  // Gone once the child is under way; back right after the hang-up.
  watch.present = [&] { return hung_up || Read("pid").empty(); };
  const int status = RunChildOnTerminal({"/bin/sh", "-c", script}, {}, pty.Path(), watch);
  EXPECT_TRUE(hung_up);
  EXPECT_TRUE(watch.ended);
  EXPECT_EQ(status, 128 + SIGKILL);
  EXPECT_TRUE(Gone(std::stoi(Read("pid"))));
}

TEST_F(ChildTerminalTest, WhatTheChildLeftInItsGroupIsEndedWithIt) {
  ChildWatch watch;
  const std::string script = "sleep 60 & echo $! > " + TempDir() + "/left; exit 0";
  EXPECT_EQ(RunChildOnTerminal({"/bin/sh", "-c", script}, {}, pty.Path(), watch), 0);
  EXPECT_TRUE(Gone(std::stoi(Read("left"))));
}

TEST_F(ChildTerminalTest, JobsThatLeftItsGroupOrSessionAreEndedWithIt) {
  ChildWatch watch;
  watch.grace_ms = 300;
  // With job control on, as in an interactive shell, a background job gets
  // a group of its own; setsid a session of its own (and, forking, a parent
  // that is gone at once).
  const std::string dir = TempDir();
  const std::string script =
      "set -m; (trap '' HUP TERM; exec sleep 777) & echo $! > " + dir + "/job; setsid sh -c 'echo $$ > " +
      dir + "/escaped; exec sleep 778' & while [ ! -s " + dir + "/escaped ]; do sleep 0.05; done; exit 0";
  EXPECT_EQ(RunChildOnTerminal({"/bin/sh", "-c", script}, {}, pty.Path(), watch), 0);
  const pid_t job = std::stoi(Read("job")), escaped = std::stoi(Read("escaped"));
  const bool job_gone = Gone(job), escaped_gone = Gone(escaped);
  if (!job_gone) ::kill(job, SIGKILL);
  if (!escaped_gone) ::kill(escaped, SIGKILL);
  EXPECT_TRUE(job_gone);
  EXPECT_TRUE(escaped_gone);
}

TEST_F(ChildTerminalTest, NothingOfOursIsHeldOpenWhileTheChildRuns) {
  // As with the line or the pty's master: once we close our end, nobody
  // else has it.
  int p[2];
  ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
  ChildWatch watch;
  watch.poll_ms = 50;
  bool closed_for_all = false;
  watch.present = [&] {
    if (p[1] >= 0) ::close(std::exchange(p[1], -1));
    pollfd f{p[0], POLLIN, 0};
    if (::poll(&f, 1, 0) == 1 && (f.revents & POLLHUP)) closed_for_all = true;
    return true;
  };
  EXPECT_EQ(RunChildOnTerminal({"/bin/sh", "-c", "sleep 0.5"}, {}, pty.Path(), watch), 0);
  ::close(p[0]);
  EXPECT_TRUE(closed_for_all);
}

TEST_F(ChildTerminalTest, AProgramThatCannotStartIsReported) {
  ChildWatch watch;
  EXPECT_EQ(RunChildOnTerminal({TempDir() + "/missing"}, {}, pty.Path(), watch), -1);
  EXPECT_EQ(platform::dos::LastResult(), platform::dos::kFileNotFound);
}

}  // namespace
