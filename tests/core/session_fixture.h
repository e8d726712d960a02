// The fixture of the session tests: the fake PC with a loopback serial line.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/orvantex.h"
#include "dialling/logs.h"
#include "dialling/modem.h"
#include "lines/loopback_device.h"
#include "screen/keys.h"
#include "screen/window.h"
#include "serial/serial.h"
#include "settings/config.h"
#include "support/fake_pc.h"
#include "term/capture.h"
#include "term/flashback.h"
#include "term/status.h"
#include "term/term.h"
#include "core/session.h"

namespace {


const uint16_t kAltA = key::AltLetter('A'), kAltB = key::AltLetter('B'), kAltC = key::AltLetter('C'),
               kAltH = key::AltLetter('H'), kAltL = key::AltLetter('L'), kAltS = key::AltLetter('S'),
               kAltT = key::AltLetter('T'), kAltX = key::AltLetter('X');
constexpr uint16_t kAlt0 = 385;

class SessionTest : public FakePcTest {
 protected:
  void SetUp() override {
    FakePcTest::SetUp();
    setenv("ORVANTEX_COM1", "loopback", 1);
    lines::ResetLoopbacks();
    line = lines::LoopbackFarEnd();
    InitModules();
    SessionHooks = SessionHooksRec{};
    SessionHooks.HalMode = [] { return false; };
    TermState.TermErrProc = [this](const std::string& m) { errors.push_back(m); };
    CreateSessionWindows();
    // Every wait records what the screen shows, so brief messages can be seen.
    fe().on_wait = [this] {
      const std::string s = platform::ScreenText();
      if (seen.empty() || seen.back() != s) seen.push_back(s);
      if (remote) remote();
    };
  }
  void TearDown() override {
    fe().on_wait = nullptr;
    ClosePort();
    DisposeSessionWindows();
    unsetenv("ORVANTEX_COM1");
    FakePcTest::TearDown();
  }

  // The state a session has after its start, without running the start.
  void OnLine(uint8_t terminal, uint8_t handshake = 0) {
    SelectPort(1);
    OpenPort();
    SetLine(1200, 8, 1, 0);
    SetHandshake(handshake);
    OpenWindow(TermWindow);
    OpenWindow(StatusWindow);
    Session.SessionTerminalType = terminal;
    Session.XonXoffSession = handshake == 1;
    StatusLine.StatusLineOn = true;
    auto receive = [](uint8_t& c, int w) { return ReceiveByte(c, w); };
    if (terminal == kViewData)
      InitViewData(receive);
    else
      InitTTY(receive);
    TermState.Backspace = true;
    UseWindow(TermWindow);
  }
  bool Seen(const std::string& text) {
    for (const std::string& s : seen)
      if (s.find(text) != std::string::npos) return true;
    return false;
  }
  // What the program sent, after the driver had time to pass it on.
  std::string Sent(size_t at_least) {
    line->WaitReceived(at_least, 2000);
    return line->TakeReceived();
  }

  std::shared_ptr<lines::LoopbackLine> line;
  std::vector<std::string> errors;
  std::vector<std::string> seen;
  std::function<void()> remote;
};

}  // namespace
