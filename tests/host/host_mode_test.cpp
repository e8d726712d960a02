// Host mode as a whole on the fake PC: its start checks, the waiting screen
// and whole calls on a loopback line.
#include <gtest/gtest.h>

#include "core/orvantex.h"
#include "dialling/logs.h"
#include "host/host_call.h"
#include "lines/loopback_device.h"
#include "platform/dos.h"
#include "platform/headless.h"
#include "screen/keys.h"
#include "serial/serial.h"
#include "settings/config.h"
#include "support/fake_pc.h"

namespace {

class HostModeTest : public FakePcTest {
 protected:
  void SetUp() override {
    FakePcTest::SetUp();
    setenv("ORVANTEX_COM1", "loopback", 1);
    lines::ResetLoopbacks();
    line = lines::LoopbackFarEnd();
    line->SetDcd(false);
    InitModules();
    SetHomeDirectory(TempDir());
    SetConfigDefaults();
    Config.Alarm = 0;
    SetFieldText(Config.ModemInit, "");
    SetFieldText(Config.AutoAnswer, "");
    SetFieldText(Config.ModemHangUp, "");
    fe().on_wait = [this] {
      const std::string s = platform::ScreenText();
      if (seen.empty() || seen.back() != s) seen.push_back(s);
      if (fe().tones.size() > boxes) {  // the error box: answered
        boxes = fe().tones.size();
        fe().QueueKey(27);
      }
      if (platform::NowMs() > 3600 * 1000) throw std::runtime_error("host mode never returned");
    };
  }
  void TearDown() override {
    fe().on_wait = nullptr;
    ClosePort();
    unsetenv("ORVANTEX_COM1");
    FakePcTest::TearDown();
  }
  bool Seen(const std::string& text) {
    for (const std::string& s : seen)
      if (s.find(text) != std::string::npos) return true;
    return false;
  }
  std::shared_ptr<lines::LoopbackLine> line;
  std::vector<std::string> seen;
  size_t boxes = 0;
};

TEST_F(HostModeTest, StartChecksLeaveHostModeWithTheirMessage) {
  SetFieldText(Config.HostMainPath, TempDir() + "/nowhere");
  HostMode();
  EXPECT_TRUE(Seen("Host Main Path not accessible!"));
  EXPECT_EQ(platform::dos::CurrentDir(), TempDir());
  SetFieldText(Config.HostMainPath, TempDir());
  SetFieldText(Config.HostMessagePath, TempDir() + "/nowhere");
  HostMode();
  EXPECT_TRUE(Seen("Host Message Path not accessible!"));
  EXPECT_EQ(TxBufferSize, kTxRingMax);
}

TEST_F(HostModeTest, LocalLogOnRegistersLogsOffAndExits) {
  Config.LogHostCalls = 1;
  // L, a new user at the keyboard, log off, then E on the waiting screen.
  // Hot keys are off: each answer needs RETURN.
  std::string keys =
      "L"
      "sam sysop\r"
      "y\r"
      "y\r"
      "secret\r"
      "y\r"
      "n\r"
      "g\r"
      "y\r"
      "n\r"
      "E";
  fe().on_wait = [this, keys, fed = false]() mutable {
    if (!fed) {
      fed = true;
      fe().QueueText(keys);
    }
    const std::string s = platform::ScreenText();
    if (seen.empty() || seen.back() != s) seen.push_back(s);
    if (platform::NowMs() > 3600 * 1000) throw std::runtime_error("host mode never returned");
  };
  HostMode();
  EXPECT_TRUE(Seen("ORVANTEX HOST MODE"));
  EXPECT_TRUE(Seen("Welcome Sam."));
  EXPECT_TRUE(Seen("Thank you for calling Sam - Goodbye."));
  EXPECT_TRUE(Seen(" Off-line "));
  // Whenever the waiting box shows, before the call and after it, so do the
  // sysop's keys on row 25.
  size_t waiting = 0;
  for (const std::string& s : seen) {
    if (s.find("      ORVANTEX HOST MODE      ") == std::string::npos) continue;
    ++waiting;
    const std::string row25 = s.substr(24 * (platform::kScreenCols + 1), platform::kScreenCols);
    EXPECT_EQ(row25.find(" Off-line "), 0u) << s;
    EXPECT_NE(row25.find("(L)ocal, (N)ull-modem, (C)hat on/off, (E)xit"), std::string::npos) << s;
  }
  EXPECT_GE(waiting, 2u);
  const std::string log = ReadAll(FileNames.HostLogFile);
  EXPECT_NE(log.find("SAM SYSOP"), std::string::npos) << log;
  EXPECT_NE(log.find(" - GOODBYE"), std::string::npos) << log;
  EXPECT_NE(log.find("* Host Log Closed"), std::string::npos) << log;
  EXPECT_EQ(TxBufferSize, kTxRingMax);
  EXPECT_EQ(line->Received().find("SECRET"), std::string::npos);  // nothing goes to the line locally
}

// Waiting for a call sleeps until something comes: the sysop's E 10 s later
// costs two wake-ups a second at most, with speed scanning and without.
TEST_F(HostModeTest, WaitingForACallSleepsUntilAKey) {
  for (const uint8_t scanning : {0, 1}) {
    Config.SpeedScanning = scanning;
    uint64_t box_at = 0, last = 0;
    int sleeps = 0;
    fe().on_wait = [&] {
      const uint64_t now = platform::NowMs();
      if (box_at == 0 && platform::ScreenText().find("ORVANTEX HOST MODE") != std::string::npos) {
        box_at = last = now;
        fe().QueueKey('E', now + 10000);
      } else if (box_at != 0 && now != last && now <= box_at + 10000) {
        ++sleeps;
        last = now;
      }
      if (now > 3600 * 1000) throw std::runtime_error("host mode never returned");
    };
    HostMode();
    ASSERT_NE(box_at, 0u);
    EXPECT_LE(sleeps, 21) << "speed scanning " << int(scanning);
  }
}

TEST_F(HostModeTest, ARemoteCallThatDropsIsLoggedAsNoCarrier) {
  Config.LogHostCalls = 1;
  Config.SpeedScanning = 0;  // a call is the carrier coming up
  // The first user, made at the keyboard; then a remote call that logs on and drops.
  std::string keys =
      "L"
      "ann user\r"
      "y\r"
      "y\r"
      "pw\r"
      "y\r"
      "n\r"
      "g\r"
      "y\r"
      "n\r";
  int phase = 0;
  fe().on_wait = [&, this]() {
    const std::string s = platform::ScreenText();
    if (seen.empty() || seen.back() != s) seen.push_back(s);
    if (phase == 0) {
      phase = 1;
      fe().QueueText(keys);
    } else if (phase == 1 && s.find("Goodbye.") != std::string::npos) {
      phase = 2;
    } else if (phase == 2 && s.find("ORVANTEX HOST MODE") != std::string::npos) {
      phase = 3;
      line->SetDcd(true);
    } else if (phase == 3 && line->Received().find("FIRST and LAST") != std::string::npos) {
      phase = 4;
      line->Send("ann user\rpw\r");
    } else if (phase == 4 && line->Received().find("MAIN MENU:") != std::string::npos) {
      phase = 5;
      line->SetDcd(false);  // the caller hangs up
    } else if (phase == 5 && s.find("ORVANTEX HOST MODE") != std::string::npos) {
      phase = 6;
      fe().QueueKey('E');
    }
    if (platform::NowMs() > 3600 * 1000) throw std::runtime_error("host mode never returned");
  };
  HostMode();
  EXPECT_EQ(phase, 6);
  EXPECT_TRUE(Seen("NO CARRIER"));
  const std::string log = ReadAll(FileNames.HostLogFile);
  EXPECT_NE(log.find(" - NO CARRIER"), std::string::npos) << log;
  EXPECT_EQ(line->Received().find("PW"), std::string::npos);
}

}  // namespace
