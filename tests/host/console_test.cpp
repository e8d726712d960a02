// The sysop's console keys, paging and the shared chat line.
#include "host/console.h"

#include <gtest/gtest.h>

#include "host/users.h"
#include "host_fixture.h"
#include "platform/dos.h"

namespace {

constexpr uint16_t Alt(uint8_t scan) { return static_cast<uint16_t>(256 + scan); }

class ConsoleTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    HostIoHooks.SysopConsole = SysopConsole;
    HostCall.StatusMode = 2;
    HostCall.TypedName = "Ann Able";
  }
  void TearDown() override {
    HostIoHooks.SysopConsole = nullptr;
    HostTest::TearDown();
  }
  size_t Count(const std::string& what) {
    size_t n = 0;
    for (size_t at = 0; (at = caller->output.find(what, at)) != std::string::npos; at += what.size()) ++n;
    return n;
  }
};

TEST_F(ConsoleTest, PagingWithChatOffOrUnanswered) {
  HostCall.chat = false;
  ASSERT_TRUE(RunCall(PageSysop));
  EXPECT_NE(caller->output.find("Sorry - the Sysop is not available."), std::string::npos);
  EXPECT_TRUE(fe().tones.empty());

  HostCall.chat = true;
  caller->output.clear();
  caller->patience = 1 << 30;
  const uint64_t start = platform::NowMs();
  ASSERT_TRUE(RunCall(PageSysop));
  const uint64_t took = platform::NowMs() - start;
  EXPECT_NE(caller->output.find("Ann Able - Paging the Sysop"), std::string::npos);
  EXPECT_EQ(Count("."), static_cast<size_t>(kPageBeeps) + 1);  // and the full stop of the answer
  EXPECT_EQ(fe().tones.size(), static_cast<size_t>(kPageBeeps));
  EXPECT_GE(took, 27000u);
  EXPECT_LE(took, 29000u);
  EXPECT_NE(caller->output.find("Sorry - the Sysop is not available."), std::string::npos);
}

TEST_F(ConsoleTest, SpaceAnswersThePageAndBothSidesTalk) {
  HostCall.chat = true;
  caller->patience = 1 << 30;
  const uint64_t now = platform::NowMs();
  fe().QueueKey(' ', now + 3000);
  fe().QueueText("hi ann\r", now + 5000);
  fe().QueueKey(27, now + 6000);
  // The caller types once the chat has begun.
  auto stall = fe().on_wait;
  fe().on_wait = [&, stall] {
    if (platform::NowMs() > now + 4000 && caller->input.empty()) Types("hello^x\x08!");
    stall();
  };
  ASSERT_TRUE(RunCall(PageSysop));
  const std::string& out = caller->output;
  const size_t on = out.find("[Sysop on-line]");
  ASSERT_NE(on, std::string::npos);
  EXPECT_EQ(Count("."), 3u);  // three beeps before the answer
  // The caller's text (a caret is plain text in chat, a backspace erases).
  EXPECT_NE(out.find("hello^x\b \b!", on), std::string::npos) << out;
  EXPECT_NE(out.find("hi ann", on), std::string::npos);
  EXPECT_NE(out.find("[Sysop off-line]", on), std::string::npos);
  EXPECT_EQ(out.find("Sorry"), std::string::npos);
}

TEST_F(ConsoleTest, ChatWrapsTheLastWordOnBothScreens) {
  HostCall.chat = true;
  caller->patience = 1 << 30;
  fe().QueueKey(27, platform::NowMs() + 2000);
  const std::string words = std::string(70, 'a') + " wrapped!";  // 79 characters
  Types(words);
  ASSERT_TRUE(RunCall(Chat));
  const std::string& out = caller->output;
  // At 78 characters the 8 after the space go back, and on the next line.
  const size_t at = out.find(std::string(70, 'a') + " wrapped");
  ASSERT_NE(at, std::string::npos);
  const std::string after = out.substr(at + 78);
  std::string erase;
  for (int i = 0; i < 8; ++i) erase += "\b \b";
  EXPECT_EQ(after.substr(0, erase.size()), erase) << after;
  EXPECT_NE(after.find("\r\nwrapped!"), std::string::npos) << after;
}

TEST_F(ConsoleTest, AltKeysDuringACall) {
  HostCall.chat = false;
  fe().QueueKey(Alt(0x2E));  // Alt+C
  HostPoll();
  EXPECT_TRUE(HostCall.chat);

  // Alt+V with nobody logged on only beeps.
  fe().QueueKey(Alt(0x2F));
  HostPoll();
  EXPECT_EQ(fe().tones.size(), 1u);

  // Alt+V with a caller: a digit is the new level, written to the user file.
  AddUser("Ann Able", "pw", false);
  fe().QueueKey(Alt(0x2F));
  fe().QueueKey('7');
  HostPoll();
  EXPECT_EQ(HostCall.User.level, 7);
  UserRecord r;
  int n = 0;
  ASSERT_TRUE(FindUser("ANN ABLE", r, n));
  EXPECT_EQ(r.level, 7);

  // Alt+H drops the caller.
  fe().QueueKey(Alt(0x23));
  CallEnded ended;
  EXPECT_FALSE(RunCall([] { HostPoll(); }, &ended));
  EXPECT_FALSE(ended.goodbye);

  // Between calls the keys do nothing.
  HostCall.StatusMode = 1;
  fe().QueueKey(Alt(0x23));
  EXPECT_TRUE(RunCall([] { HostPoll(); }));
}

}  // namespace
