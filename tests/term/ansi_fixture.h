// The terminal module on the fake PC with the ANSI-BBS emulation installed in
// TermWindow, as a session starts it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/pc.h"
#include "screen/window.h"
#include "support/fake_pc.h"
#include "term/ansi.h"
#include "term/capture.h"
#include "term/flashback.h"
#include "term/status.h"
#include "term/term.h"

class AnsiTest : public FakePcTest {
 protected:
  void SetUp() override {
    FakePcTest::SetUp();
    Start();
  }
  // The modules as a session starts them, on a blank screen.
  void Start() {
    platform::GetVideo() = platform::Video();
    InitWindows();
    InitTerm();
    InitCapture();
    InitFlashBack();
    TermState.TermErrProc = [this](const std::string& m) { errors.push_back(m); };
    CreateSessionWindows();
    OpenWindow(TermWindow);
    SetEmulationInstaller(kAnsiBbs, ansi::InstallAnsiProcs);
    InitANSI([](uint8_t&, int) { return false; });
  }
  void TearDown() override {
    Stop();
    FakePcTest::TearDown();
  }
  void Stop() {
    CloseCapture();
    DisposeSessionWindows();
  }
  void Restart() {
    Stop();
    Start();
  }
  static platform::HeadlessFrontEnd& Headless() {
    return static_cast<platform::HeadlessFrontEnd&>(platform::Fe());
  }
  static void Receive(const std::string& bytes) {
    for (char c : bytes) TermChar(static_cast<uint8_t>(c));
  }
  // Whole-screen snapshot: cells and cursor.
  struct Snapshot {
    std::vector<platform::Cell> cells;
    int col, row;
    bool operator==(const Snapshot&) const = default;
  };
  static Snapshot Snap() {
    Snapshot s{{}, platform::WhereX(), platform::WhereY()};
    const auto& v = platform::GetVideo();
    for (int r = 0; r < platform::kScreenRows; ++r)
      for (int c = 0; c < platform::kScreenCols; ++c) s.cells.push_back(v.cells[r][c]);
    return s;
  }
  // Flash-back line counted from the newest (1), as text without trailing blanks.
  static std::string Scrolled(int from_newest) {
    const uint8_t* line = FlashBackLine(FlashBack.Lines + 1 - from_newest);
    std::string s;
    for (int i = 0; i < 80; ++i) s += static_cast<char>(line[2 * i]);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    return s;
  }
  std::vector<std::string> errors;
};
