// The sysop's console keys, paging and the shared chat line.
#include "host/console.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <vector>

#include "host/users.h"
#include "host_fixture.h"
#include "lines/loopback_device.h"
#include "platform/dos.h"
#include "screen/keys.h"
#include "serial/serial.h"

namespace {

constexpr uint16_t Alt(uint8_t scan) { return static_cast<uint16_t>(256 + scan); }

class ConsoleTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    HostIoHooks.SysopConsole = SysopConsole;
    HostCall.StatusMode = 2;
    HostCall.TypedName = "Ann Able";
    HostCall.StatusWindow = DefineWindow(1, 25, 80, 25, 0, 7, 0, 7, "", "", false, false);
    OpenWindow(HostCall.StatusWindow);
    // Every distinct text the status row shows while the program waits.
    auto stall = fe().on_wait;
    fe().on_wait = [this, stall] {
      const std::string row = platform::ScreenRow(25);
      if (rows.empty() || rows.back() != row) rows.push_back(row);
      if (also) also();
      stall();
    };
  }
  void TearDown() override {
    HostIoHooks.SysopConsole = nullptr;
    DisposeWindow(HostCall.StatusWindow);
    HostCall.StatusWindow = nullptr;
    HostTest::TearDown();
  }
  size_t HelpShown() const {
    size_t n = 0;
    for (const auto& r : rows) n += r.find(" HELP ") == 0;
    return n;
  }
  std::vector<std::string> rows;
  std::function<void()> also;  // more for each wait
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

// A terminal shows Alt only as Alt+key presses: the first shows the help line
// at once, and presses that follow within a second belong to the same hold.
TEST_F(ConsoleTest, HelpLineOnAPressedAlt) {
  struct Case {
    const char* what;
    std::vector<std::pair<uint16_t, uint64_t>> keys;  // key, ms after the start
    bool chat;                                        // afterwards, from off
    size_t helps;                                     // times the help line came up
    size_t tones;
  } cases[] = {
      {"Alt+C", {{Alt(0x2E), 0}}, true, 1, 0},
      {"Alt+C twice in one hold", {{Alt(0x2E), 0}, {Alt(0x2E), 600}}, false, 1, 0},
      {"Alt+X is no console key", {{Alt(0x2D), 0}}, false, 1, 0},
      {"Alt+V takes the row itself", {{Alt(0x2F), 0}}, false, 0, 1},
      {"Alt+C, then Alt+V in the hold", {{Alt(0x2E), 0}, {Alt(0x2F), 300}}, true, 1, 1},
  };
  for (const Case& c : cases) {
    HostCall.chat = false;
    fe().tones.clear();
    const uint64_t start = platform::NowMs();
    for (const auto& [key, at] : c.keys) fe().QueueKey(key, start + at);
    rows.clear();
    HostPoll();
    EXPECT_EQ(HostCall.chat, c.chat) << c.what;
    EXPECT_EQ(HelpShown(), c.helps) << c.what;
    EXPECT_EQ(fe().tones.size(), c.tones) << c.what;
    // The hold ends a second after the last press.
    EXPECT_LE(platform::NowMs() - start, c.keys.back().second + 1100) << c.what;
    EXPECT_EQ(platform::ScreenRow(25).find("  On-line"), 0u) << c.what;
    EXPECT_NE(platform::ScreenRow(25).find(c.chat ? "CHAT ON" : "CHAT OFF"), std::string::npos) << c.what;
    EXPECT_FALSE(KeyAvailable()) << c.what;
  }
  // A key with a character ends the hold at once and stays for the caller-input routines.
  const uint64_t start = platform::NowMs();
  fe().QueueKey(Alt(0x2E), start);
  fe().QueueKey('x', start + 200);
  HostPoll();
  EXPECT_LT(platform::NowMs() - start, 500u);
  ASSERT_TRUE(KeyAvailable());
  EXPECT_EQ(GetKey(), 'x');
}

// A window sees Alt held: the help line comes after a second and stays until Alt is let go.
TEST_F(ConsoleTest, HelpLineAfterASecondOfHeldAlt) {
  fe().sees_held_alt = true;
  for (const uint64_t hold : {500u, 2500u}) {
    rows.clear();
    const uint64_t release = platform::NowMs() + hold;
    fe().alt_held = true;
    also = [&] { fe().alt_held = platform::NowMs() < release; };
    HostPoll();
    EXPECT_FALSE(fe().alt_held);
    EXPECT_EQ(HelpShown(), hold > 1000 ? 1u : 0u) << hold;
    EXPECT_EQ(platform::ScreenRow(25).find("  On-line"), 0u) << hold;
  }
  // A key while held acts and closes the help line.
  rows.clear();
  HostCall.chat = false;
  fe().alt_held = true;
  const uint64_t press = platform::NowMs() + 1500;
  fe().QueueKey(Alt(0x2E), press);
  also = [&] { fe().alt_held = platform::NowMs() < press + 100; };
  HostPoll();
  EXPECT_TRUE(HostCall.chat);
  EXPECT_EQ(HelpShown(), 1u);
  EXPECT_NE(platform::ScreenRow(25).find("CHAT ON"), std::string::npos);
}

// The sysop's editor and shell run on the local terminal: the caller's port is
// lent to neither. While a host file is open, they and validation are ignored.
TEST_F(ConsoleTest, EditorAndShellKeepThePortFromTheChild) {
  ScopedEnv com1("ORVANTEX_COM1", "loopback");
  lines::ResetLoopbacks();
  SelectPort(1);
  SetLine(2400, 8, 1, 0);
  SetHandshake(0);
  OpenPort();
  struct ClosesPort {
    ~ClosesPort() { ClosePort(); }
  } closes_port;
  ASSERT_TRUE(SerialOpen());
  const std::string out = TempDir() + "/ran";
  ScopedEnv out_env("OUT", out.c_str());
  // The shell runs the editor's command line as /bin/sh would.
  auto script = [&](const std::string& name) {
    const std::string path = TempDir() + "/" + name;
    platform::dos::WriteFileAtomic(path,
                                   "#!/bin/sh\ntest \"$1\" = -c && exec /bin/sh \"$@\"\nif test -c "
                                   "\"$ORVANTEX_COM1\"; then w=lent; else w=local; fi\n"
                                   "echo \"" +
                                       name + " $w $#\" >> \"$OUT\"\n");
    chmod(path.c_str(), 0755);
    return path;
  };
  SetFieldText(Config.EditorCommand, script("EDITOR"));
  ScopedEnv comspec("COMSPEC", script("SHELL").c_str());

  fe().QueueKey(Alt(0x12));  // Alt+E
  HostPoll();
  fe().QueueKey(Alt(0x20));  // Alt+D
  HostPoll();
  EXPECT_EQ(ReadAll(out), "EDITOR local 0\nSHELL local 0\n");
  EXPECT_FALSE(PortLent());

  WriteFile("OPEN.TXT", "x");
  const int slot = OpenSlot(TempDir() + "/OPEN.TXT");
  ASSERT_GE(slot, 0);
  for (uint8_t scan : {0x12, 0x20, 0x2F}) {
    fe().QueueKey(Alt(scan));
    HostPoll();
  }
  CloseSlot(slot);
  EXPECT_EQ(ReadAll(out), "EDITOR local 0\nSHELL local 0\n");
  EXPECT_TRUE(fe().tones.empty());  // not even validation's beep for nobody logged on
}

}  // namespace
