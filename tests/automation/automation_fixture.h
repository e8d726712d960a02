// The program's modules on the fake PC with a loopback line as COM1, a scratch
// home directory, and every error box recorded and answered (so a test queues
// no key for a box).
#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

#include "core/orvantex.h"
#include "lines/loopback_device.h"
#include "platform/dos.h"
#include "platform/headless.h"
#include "serial/serial.h"
#include "settings/config.h"
#include "support/fake_pc.h"

class AutomationTest : public FakePcTest {
 protected:
  void SetUp() override {
    FakePcTest::SetUp();
    setenv("ORVANTEX_COM1", "loopback", 1);
    lines::ResetLoopbacks();
    line = lines::LoopbackFarEnd();
    InitModules();
    SetHomeDirectory(TempDir());
    SetConfigDefaults();
    platform::dos::ChangeDir(TempDir());
    fe().on_wait = [this] {
      const std::string title = platform::ScreenRow(20);
      if (title.find("Error Message") != std::string::npos) {
        std::string text = platform::ScreenRow(21);
        const size_t start = text.find("\xB1 ");
        const size_t end = text.rfind('\xB1');
        if (start != std::string::npos && end > start) text = text.substr(start + 2, end - start - 2);
        while (!text.empty() && text.back() == ' ') text.pop_back();
        if (boxes.empty() || box_shown_ != platform::GetVideo().generation) boxes.push_back(text);
        box_shown_ = platform::GetVideo().generation;
        if (!platform::Keyboard().Full()) platform::Keyboard().Push({13, 0x1C});
      }
      if (on_wait) on_wait();
    };
  }
  void TearDown() override {
    fe().on_wait = nullptr;
    ClosePort();
    platform::dos::ChangeDir("/");
    unsetenv("ORVANTEX_COM1");
    FakePcTest::TearDown();
  }

  void OpenLine() {
    SelectPort(1);
    SetLine(2400, 8, 1, 0);
    SetHandshake(0);
    OpenPort();
    ASSERT_TRUE(SerialOpen());
  }

  // A shell script in the scratch directory, made executable.
  std::string Script(const std::string& name, const std::string& body) {
    const std::string path = TempDir() + "/" + name;
    EXPECT_TRUE(platform::dos::WriteFileAtomic(path, "#!/bin/sh\n" + body));
    chmod(path.c_str(), 0755);
    return path;
  }

  std::shared_ptr<lines::LoopbackLine> line;
  std::vector<std::string> boxes;  // the texts of the error boxes shown
  std::function<void()> on_wait;

 private:
  uint64_t box_shown_ = 0;
};
